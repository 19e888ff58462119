// netpbm.h - the header rules that PBM, PGM and PPM share: numbers in decimal, separated by
// white space and "#" comments that run to the end of the line.
#pragma once

#include <cstdint>
#include <cstdio>

namespace calstool {

// A decimal header number; false on anything but digits or a value above INT32_MAX. The one
// white space character after the digits is consumed, so that a raw raster starts right after
// the last header number.
bool readNetpbmNumber(FILE* file, int64_t* value);

// Skips white space and comments; returns the next character (EOF at the end).
int skipNetpbmSpace(FILE* file);

}  // namespace calstool
