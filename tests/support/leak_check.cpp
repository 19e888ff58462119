// SPDX-License-Identifier: MIT
// leak_check.cpp - the kernel library's account around each test.
#include "support/leak_check.h"

#include "platform/kernel/kernel_testing.h"

namespace calstest {

// Takes the kernel library's counts before a test and compares them afterwards.
void LeakCheckedTest::startLeakCheck() {
    kernTestReset();
    before = kernelCounts();
    checking = true;
}

void LeakCheckedTest::finishLeakCheck() {
    // GoogleTest calls TearDown even when SetUp skipped, and then before holds no counts.
    if (!checking) return;
    KernelCounts after = kernelCounts();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks) << describeLiveBlocks();
    EXPECT_EQ(after.openHandles, before.openHandles);
    kernTestReset();
}

}  // namespace calstest
