// cals_format.h - the rows of the filter's formats: CALS Type 1, CALS Type 2 and CT4, read,
// described and written through the filter, which knows them by their headers.
//
// SPDX-License-Identifier: MIT
#pragma once

#include "tools/formats/format_row.h"

namespace calstool {

extern const FormatRow kCals1Format;
extern const FormatRow kCals2Format;
extern const FormatRow kCt4Format;

}  // namespace calstool
