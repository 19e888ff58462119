// SPDX-License-Identifier: MIT
// kernel_faults.cpp - fault injection and operation counts for tests.
//
// A fault is armed as "the n-th call from now": the counter of that operation is compared with
// the armed number, so the sweep of a test can fail each call of a save or load in turn.
#include "kernel_faults.h"

#include <atomic>

#include "platform/kernel/kernel_testing.h"

namespace {

struct Fault {
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> armedAt{0};

    bool hit() {
        uint64_t call = calls.fetch_add(1, std::memory_order_relaxed) + 1;
        uint64_t armed = armedAt.load(std::memory_order_relaxed);
        return armed != 0 && call == armed;
    }
    void reset() {
        calls.store(0);
        armedAt.store(0);
    }
    void arm(uint64_t n) { armedAt.store(n == 0 ? 0 : calls.load() + n); }
};

Fault allocations;
Fault reads;
Fault writes;
std::atomic<uint64_t> seeks{0};
std::atomic<int64_t> openHandles{0};
std::atomic<int64_t> sizeLimit{-1};  // -1: none

}  // namespace

namespace kernfaults {

bool nextAllocationFails() { return allocations.hit(); }
bool nextReadIsShort() { return reads.hit(); }
bool nextWriteIsShort() { return writes.hit(); }
void countSeek() { seeks.fetch_add(1, std::memory_order_relaxed); }

uint32_t bytesBelowSizeLimit(int64_t position, uint32_t count) {
    int64_t limit = sizeLimit.load(std::memory_order_relaxed);
    if (limit < 0 || position + static_cast<int64_t>(count) <= limit) return count;
    return position >= limit ? 0 : static_cast<uint32_t>(limit - position);
}
void handleOpened() { openHandles.fetch_add(1); }
void handleClosed() { openHandles.fetch_sub(1); }

}  // namespace kernfaults

#if defined(CALS_TEST_HOOKS)
extern "C" {

KERN_API void kernTestReset(void) {
    allocations.reset();
    reads.reset();
    writes.reset();
    seeks.store(0);
    sizeLimit.store(-1);
}

KERN_API void kernTestFailAllocation(uint64_t n) { allocations.arm(n); }
KERN_API void kernTestShortRead(uint64_t n) { reads.arm(n); }
KERN_API void kernTestShortWrite(uint64_t n) { writes.arm(n); }
KERN_API void kernTestLimitFileSize(int64_t bytes) { sizeLimit.store(bytes < 0 ? -1 : bytes); }

KERN_API uint64_t kernTestAllocationCount(void) { return allocations.calls.load(); }
KERN_API uint64_t kernTestReadCount(void) { return reads.calls.load(); }
KERN_API uint64_t kernTestWriteCount(void) { return writes.calls.load(); }
KERN_API uint64_t kernTestSeekCount(void) { return seeks.load(); }
KERN_API uint64_t kernTestOpenHandles(void) {
    int64_t n = openHandles.load();
    return n < 0 ? 0 : static_cast<uint64_t>(n);
}

}  // extern "C"
#endif  // CALS_TEST_HOOKS
