/* SPDX-License-Identifier: MIT */
// leak_check.h - the fixture of the test programs that call the filter: every test starts with
// no fault armed in the kernel library and must leave as many live blocks and open handles as
// it found.
#pragma once

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace calstest {

// A parameterised fixture derives from this and from ::testing::WithParamInterface. A fixture
// that may skip its test before the check starts overrides SetUp and calls startLeakCheck()
// itself; a test that skipped before it is not checked.
class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override { startLeakCheck(); }
    void TearDown() override { finishLeakCheck(); }

    // Resets the kernel's armed faults and counters and notes its live blocks and open handles.
    void startLeakCheck();
    // Expects the live blocks and open handles noted at the start, then resets the kernel's
    // armed faults and counters so that none outlives the test.
    void finishLeakCheck();

    KernelCounts before{};  // what the kernel held when the check started

private:
    bool checking = false;
};

}  // namespace calstest
