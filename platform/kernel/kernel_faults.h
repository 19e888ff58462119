// kernel_faults.h - the armed faults and operation counters behind kernel_testing.h.
#pragma once

#include <cstdint>

namespace kernfaults {

// Each returns true when this call is the one the test armed to fail.
bool nextAllocationFails();
bool nextReadIsShort();
bool nextWriteIsShort();
void countSeek();

void handleOpened();
void handleClosed();

}  // namespace kernfaults
