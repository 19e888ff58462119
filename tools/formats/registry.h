/* SPDX-License-Identifier: MIT */
// registry.h - the file formats calstool reads and writes: one row each (tools/formats/format_row.h),
// looked up by name, by extension, by signature or by the filter's format code. Every list of
// formats that calstool prints comes from the rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/formats/format_row.h"

namespace calstool {

// Every row, in the order of the help texts: cals1, cals2, ct4, png, pbm, tiff, pdf.
const std::vector<const FormatRow*>& formatRows();

// The row of a format; None has a row too, named "none", with no steps.
const FormatRow& formatRow(Format format);

// The format whose FMT_ code the filter reports; None for a code the filter does not write.
Format formatFromFilterCode(uint32_t formatCode);

// The format's name for messages, such as "CALS Type 1"; "unknown" for a code the filter does not write.
const char* filterFormatName(uint32_t formatCode);

// By a row's name or one of its aliases, case-insensitive ("cals1", "cals", "tif"); None for
// anything else.
Format formatFromName(const std::string& name);

// By the file's extension, case-insensitive: .cal/.ct1, .ct2, .ct4, .png, .pbm, .tif/.tiff, .pdf.
Format formatFromExtension(const std::string& path);

// The extension that calstool gives a file of format, with the dot: the row's first.
std::string formatExtension(Format format);

// The rows' names joined by "|", "cals1|cals2|ct4|png|pbm|tiff|pdf", for help texts.
std::string formatNameList();

// The rows' names as a sentence names them, "cals1, cals2, ct4, png, pbm, tiff or pdf".
std::string formatChoiceList();

// Every format but None, in the order of the rows.
std::vector<Format> allFormats();

// What the first bytes of a file say it is, by the signatures of the rows that have one; None
// when none matches (left to the filter, which knows CALS and CT4 by their headers).
Format sniffFormat(const uint8_t* bytes, size_t count);

// Success when this calstool reads and writes format; for PNG or TIFF built without their
// library, or whose module cannot be loaded, the failure that says so.
Failure formatSupport(Format format);

}  // namespace calstool
