// grey_profile.h - the ICC profile of a PDF/A document's output intent: a grey display profile
// of ICC version 2 with one tone curve, made here byte by byte rather than copied from a file.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

namespace calstool {

// The profile's bytes; the same bytes every time.
std::vector<uint8_t> greyDisplayProfile();

}  // namespace calstool
