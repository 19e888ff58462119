/* SPDX-License-Identifier: MIT */
// png_while_decoding.h - a CALS Type 1 page into a PNG while the filter decodes it.
//
// The conversion read-then-write deflates a PNG only once the whole page is decoded, and the
// deflate is most of its time. Here each band of rows goes to deflate as soon as the decode has
// finished it, on the file's share of the processors, so that the deflate runs beside the decode
// and little is left of it when the decode ends. The PNG's bytes are those of the other way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/filter_host.h"

namespace calstool {

struct PngWhileDecoding {
    uint64_t maxPixels = kDefaultMaxPixels;
    int32_t dpi = 0;  // 0: the file's own resolution
    uint32_t threads = 1;
};

// Converts the CALS Type 1 file at input into a PNG at output, as readImageFile then
// writeImageFile would, warnings about the input (without its name) into *warnings: the decode on
// the calling thread, the PNG on settings.threads - 1 others. Taken only with two threads or more,
// for a page whose stored rows are upright (view perspective 1) and an output that gets a new
// file of its own; false, with nothing written and no warning given, for any other file, and for
// any failure: the caller then converts the usual way, which says what is wrong.
bool writePngWhileDecoding(const Filter& filter, const std::string& input, const std::string& output,
                           const PngWhileDecoding& settings, std::vector<std::string>* warnings);

}  // namespace calstool
