/* SPDX-License-Identifier: MIT */
// kernel_faults.h - the armed faults and operation counters behind kernel_testing.h.
#pragma once

#include <cstdint>

namespace kernfaults {

// Each returns true when this call is the one the test armed to fail.
bool nextAllocationFails();
bool nextReadIsShort();
bool nextWriteIsShort();
void countSeek();
// How many of count bytes written at position fit below the armed file size limit.
uint32_t bytesBelowSizeLimit(int64_t position, uint32_t count);

void handleOpened();
void handleClosed();

}  // namespace kernfaults
