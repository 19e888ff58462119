/* SPDX-License-Identifier: MIT */
// netpbm.h - the header rules that PBM, PGM and PPM share: numbers in decimal, separated by
// white space and "#" comments that run to the end of the line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tools/host/results.h"

namespace calstool {

// A decimal header number; false on anything but digits or a value above INT32_MAX. The one
// white space character after the digits is consumed, so that a raw raster starts right after
// the last header number.
bool readNetpbmNumber(FILE* file, int64_t* value);

// The header of a PBM, PGM or PPM: the magic's digit, the size, and the maximum sample value
// (1 for PBM, which has none).
struct NetpbmHeader {
    char kind = 0;  // '1' to '6'
    int64_t width = 0;
    int64_t height = 0;
    int64_t maxValue = 1;
    bool bitmap() const { return kind == '1' || kind == '4'; }
    bool colour() const { return kind == '3' || kind == '6'; }
    bool plain() const { return kind <= '3'; }
};

// The header of the file, read from its start up to the raster, for info's facts and for the
// read alike: a malformed one gives TOOL_ERR_PBM (PBM) or TOOL_ERR_PGM (PGM, PPM) with the reason.
// The size is checked against nothing here but its digits.
Failure readNetpbmHeader(FILE* file, NetpbmHeader* header);

// Skips white space and comments; returns the next character (EOF at the end).
int skipNetpbmSpace(FILE* file);

}  // namespace calstool
