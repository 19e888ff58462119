/* SPDX-License-Identifier: MIT */
// tiff_tags.h - the tags of a one-strip bilevel TIFF, for the tests and benchmarks that hand
// pixels to libtiff or take them from it. Header only: the benchmarks use it without the rest of
// the test support.
#pragma once

#include <cstdint>

#include <tiffio.h>

namespace calstest {

// Width, rows, one bit per pixel with 1 as black, the whole image in one strip, `compression`
// (COMPRESSION_CCITTFAX4 or COMPRESSION_NONE).
inline void setBilevelTags(TIFF* tiff, uint32_t width, uint32_t rows, uint16_t compression) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

}  // namespace calstest
