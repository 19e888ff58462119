/* SPDX-License-Identifier: MIT */
// png_writer.h - the viewer's PNG: a 1-bit grey image, upright, with its resolution, built in
// memory for a download. libpng has no build for the browser, so the chunks and the deflate
// stream are written here; the pixels and the pHYs values are those calstool writes.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/host/image.h"

namespace calsview {

// Appends the PNG of image (1 = black, as the filter's bitmaps hold it) to out. False when the
// image is empty or the bytes cannot be had.
bool writePng(const calstool::Image& image, std::vector<uint8_t>* out);

}  // namespace calsview
