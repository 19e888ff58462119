/* SPDX-License-Identifier: MIT */
// header_facts.h - what the headers of the formats that calstool reads itself say about the
// image (PNG, TIFF, and the Netpbm family PBM, PGM and PPM), read without libpng or libtiff and
// without decoding a pixel: for info, and for the page count of a TIFF before it is converted.
// Every length and offset comes from a hostile file and is checked against the file's size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/formats/format_row.h"
#include "tools/host/results.h"

namespace calstool {

// The facts of the file's page'th image (from 1; only TIFF has more than one). A header that
// does not parse gives the format's result code with the reason.
Failure describePngHeader(FILE* file, ImageFacts* facts);
Failure describeNetpbmHeader(FILE* file, ImageFacts* facts);
Failure describeTiffHeader(FILE* file, uint32_t page, ImageFacts* facts);

// TOOL_ERR_NO_PAGE for page (from 1) of a file of pages.
Failure noSuchPage(uint32_t page, uint32_t pages);

}  // namespace calstool
