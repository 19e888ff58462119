/* SPDX-License-Identifier: MIT */
// cals_type1.h - CALS Type 1: the text header, then one untiled G4 stream at offset 2048.
#pragma once

#include <cstdint>

#include "host/fax.h"

int32_t calsSaveType1(const SaveRequest* saveRequest, int64_t handle);
int32_t calsLoadType1(const LoadRequest* loadRequest, int64_t handle, FaxHeader* faxHeader);
