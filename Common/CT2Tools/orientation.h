/* SPDX-License-Identifier: MIT */
// orientation.h - view perspectives, rorient pairs and orientation flags.
#pragma once

#include <cstdint>

// View perspective 1..8 to the rorient pair; FLT_ERR_INVALID_PARAMETER (outputs untouched) otherwise.
int32_t calsPerspectiveToRorient(int32_t viewPerspective, int32_t* lineProgression, int32_t* pelPath);

// ORs at most one RORIENT_ flag for the pair into *flags; never clears a bit.
void calsRorientToFlags(int32_t lineProgression, int32_t pelPath, uint32_t* flags);

// The first flag present, in a fixed order, decides; no flag reads as view perspective 4.
int32_t calsFlagsToPerspective(uint32_t flags);
