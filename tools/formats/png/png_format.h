// png_format.h - the row of PNG: read and written through calstool's raster module (libpng).
//
// SPDX-License-Identifier: MIT
#pragma once

#include "tools/formats/format_row.h"

namespace calstool {

extern const FormatRow kPngFormat;

}  // namespace calstool
