// pdf_format.h - the row of PDF: written only, a page an input, from the inputs' own G4 data where they need no change.
//
// SPDX-License-Identifier: MIT
#pragma once

#include "tools/formats/format_row.h"

namespace calstool {

extern const FormatRow kPdfFormat;

}  // namespace calstool
