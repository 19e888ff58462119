/* SPDX-License-Identifier: MIT */
// cals_notes.h - what calstool says about a CALS text header beyond what fltInfo reports: an
// rorient record that is none of the eight orientations (the filter reads it as view perspective
// 4, upside down), and the rdensty record behind a resolution of 0.
#pragma once

#include <string>
#include <vector>

#include "filter/records.h"

namespace calstool {

// The text of the header's record named key ("rorient", "rdensty"), after its colon, as the
// filter reads it (up to a zero byte, without the delimiters around it), each byte that is no
// printable character shown as '?'; empty when the file has no text header or no such record.
std::string calsRecordValue(const std::string& path, const char* key);

// Warnings about the CALS file at path that fltInfo described as info; nothing for CT4 or a
// bare ODA document.
void noteCalsHeader(const std::string& path, const FileInfo& info, std::vector<std::string>* warnings);

}  // namespace calstool
