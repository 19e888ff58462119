// pbm_format.h - the row of the Netpbm family: PBM read and written, PGM and PPM read, by calstool itself.
//
// SPDX-License-Identifier: MIT
#pragma once

#include "tools/formats/format_row.h"

namespace calstool {

extern const FormatRow kPbmFormat;

}  // namespace calstool
