// tiff_format.h - the row of TIFF: pages read through the fax codec or libtiff, written by libtiff.
//
// SPDX-License-Identifier: MIT
#pragma once

#include "tools/formats/format_row.h"

namespace calstool {

extern const FormatRow kTiffFormat;

}  // namespace calstool
