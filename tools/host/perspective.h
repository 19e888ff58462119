/* SPDX-License-Identifier: MIT */
// perspective.h - calstool's names for how the stored pixels of each view perspective lie on the
// upright page: the one table of tools/host/upright.c, shared with the desktop image loaders.
#pragma once

#include <cstdint>

#include "tools/host/upright.h"

namespace calstool {

// The transposed, mirrorX and mirrorY flags and the meaning of a perspective.
using Placement = UprightPlacement;

// The placement of a view perspective; null outside 1 to 8.
inline const Placement* findPlacement(int32_t viewPerspective) { return uprightPlacement(viewPerspective); }

}  // namespace calstool
