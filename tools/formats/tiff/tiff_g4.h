/* SPDX-License-Identifier: MIT */
// tiff_g4.h - TIFF in: a bilevel Group 4 page is decoded by the fax codec, strip by strip or tile
// by tile, so that damaged data are refused as in a CALS file; any other TIFF goes to libtiff.
#pragma once

#include <cstdint>
#include <string>

#include "tools/formats/raster_io.h"
#include "tools/host/image.h"
#include "tools/host/results.h"

namespace calstool {

// True when the codec decodes this layout: Group 4 without uncompressed mode, one bit per pixel,
// most significant bit first, min-is-white or min-is-black, strips or tiles of whole bytes.
bool codecDecodes(const TiffLayout& layout);

// A page (from 0) of a TIFF, its stored rows with the perspective of its Orientation tag: through the codec where codecDecodes holds, otherwise
// through libtiff (readTiff).
Failure readTiffImage(const std::string& path, uint64_t maxPixels, uint32_t page, Image* image);

// The page (from 0) of a Group 4 TIFF of one strip whose pixels need no change (upright, min-is-white) written as
// CALS Type 1 with its data as they are; image is what readTiffImage decoded from it (so the data
// are known to decode), and gives the header its size and resolution. False in *copied, and
// nothing written, for any other TIFF. A failed write leaves no new file behind.
Failure copyTiffToType1(const std::string& tiffPath, uint32_t page, const std::string& output, const Image& image,
                        bool* copied);

}  // namespace calstool
