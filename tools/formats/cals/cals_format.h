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

// The row of the filter's format of the FMT_ code, or of format; null for any other. For what
// knows only the filter's formats (the viewer, the coded pages), without the registry's others.
const FormatRow* filterFormatRow(uint32_t formatCode);
const FormatRow* filterFormatRow(Format format);

// What a CALS Type 1 file written at path from image has lost: a second resolution, or a
// resolution rounded to a CALS density. For a file whose data were copied rather than saved.
void noteType1Written(const Filter& filter, const std::string& path, const Image& image,
                      std::vector<std::string>* warnings);

}  // namespace calstool
