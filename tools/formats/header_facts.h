// header_facts.h - what the headers of the formats that calstool reads itself say about the
// image (PNG, TIFF, and the Netpbm family PBM, PGM and PPM), read without libpng or libtiff and
// without decoding a pixel: for info, and for the page count of a TIFF before it is converted.
// Every length and offset comes from a hostile file and is checked against the file's size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/host/results.h"

namespace calstool {

struct HeaderFacts {
    std::string formatName;         // "PNG", "TIFF", "PBM", "PGM", "PPM"
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;      // of the file's pixels: bit depth times samples
    uint32_t xResolution = 0;       // dots per inch; 0 when the file gives none
    uint32_t yResolution = 0;
    int32_t viewPerspective = 1;    // the TIFF Orientation tag as a view perspective
    std::string compression;
    uint32_t pages = 1;             // TIFF: the directories in the file
};

// The facts of the file's page'th image (from 1; only TIFF has more than one). A header that
// does not parse gives the format's result code with the reason.
Failure describePngHeader(FILE* file, HeaderFacts* facts);
Failure describeNetpbmHeader(FILE* file, HeaderFacts* facts);
Failure describeTiffHeader(FILE* file, uint32_t page, HeaderFacts* facts);

// TOOL_ERR_NO_PAGE for page (from 1) of a file of pages.
Failure noSuchPage(uint32_t page, uint32_t pages);

}  // namespace calstool
