// tiff_g4.h - TIFF in: a bilevel Group 4 page is decoded by the fax codec, strip by strip or tile
// by tile, so that damaged data are refused as in a CALS file; any other TIFF goes to libtiff.
#pragma once

#include <cstdint>
#include <string>

#include "tools/image.h"
#include "tools/raster_io.h"
#include "tools/results.h"

namespace calstool {

// True when the codec decodes this layout: Group 4 without uncompressed mode, one bit per pixel,
// most significant bit first, min-is-white or min-is-black, strips or tiles of whole bytes.
bool codecDecodes(const TiffLayout& layout);

// The first page of a TIFF, upright: through the codec where codecDecodes holds, otherwise
// through libtiff (readTiff).
Failure readTiffImage(const std::string& path, uint64_t maxPixels, Image* image);

}  // namespace calstool
