/* SPDX-License-Identifier: MIT */
// fax_threads.h - running the tiled calls' work on several threads.
//
// The calling thread is worker 0 and always runs; the others are helpers of the process's pool
// (fax_pool.h), which join while the call still has work. A call of one worker uses no helper and
// touches no thread. Since a helper may join late or not at all (the pool busy with other calls,
// a thread refused by the system), every worker takes its work from a common counter, so the
// result is the same whoever does it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/fax/fax_pool.h"

namespace calsfax {

// One step of a thread's short busy wait.
static inline void pauseSpin() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

template <class Body>
void runOnWorkers(uint32_t workers, Body& body) {
    if (workers <= 1) {
        body(0u);
        return;
    }
    runOnPool(
        workers, [](void* context, uint32_t worker) { (*static_cast<Body*>(context))(worker); }, &body);
}

// A save's threads: the calling thread, the only one to use the file, writes the pieces in
// order (and codes pieces itself while it waits); the helpers code. Returns the writer's result.
template <class Writer, class Coder>
int32_t runWriterAndCoders(uint32_t workers, Writer writeInOrder, Coder codeWorker) {
    int32_t result = 0;
    auto body = [&result, &writeInOrder, &codeWorker](uint32_t worker) {
        if (worker == 0)
            result = writeInOrder();
        else
            codeWorker(worker);
    };
    runOnWorkers(workers, body);
    return result;
}

// The calling thread's claim of the next piece of a call's work, made only where it would not
// wait: the piece lies below `count` and fewer than `window` pieces past `from`, the first piece
// not yet written out (whose places the calling thread's own writes free). False otherwise.
template <class Count>
bool claimWithinWindow(std::atomic<Count>& nextClaim, Count count, Count from, Count window, Count* claimed) {
    Count next = nextClaim.load(std::memory_order_relaxed);
    while (next < count && next - from < window) {
        if (nextClaim.compare_exchange_weak(next, next + 1)) {
            *claimed = next;
            return true;
        }
    }
    return false;
}

// Where the workers of one call wait for each other's progress, which they publish in atomic
// counts. A change costs its maker one load while nobody waits; a waiter sleeps on a condition
// variable. (std::atomic's own wait is not used: the MinGW runtime's can miss a wake-up.)
//
// The counts a waiter's condition reads must be stored, and read, in sequentially consistent
// order: a maker stores, then reads the number of waiters; a waiter counts itself, then reads the
// condition. One of the two sees the other.
class WaitPoint {
public:
    template <class Condition>
    void waitUntil(Condition ready) {
        if (ready()) return;
        std::unique_lock<std::mutex> guard(lock_);
        waiters_.fetch_add(1);
        while (!ready()) changed_.wait(guard);
        waiters_.fetch_sub(1);
    }
    // The same after a busy wait of at most `spin`: for a wait that is usually over within
    // microseconds, which a sleep would make tens of microseconds long (the time to wake a
    // thread, longer in a virtual machine).
    template <class Condition>
    void spinThenWaitUntil(Condition ready, std::chrono::microseconds spin) {
        auto until = std::chrono::steady_clock::now() + spin;
        for (uint32_t spins = 0; !ready(); spins++) {
            if (spins % 64 == 63 && std::chrono::steady_clock::now() > until) {
                waitUntil(ready);
                return;
            }
            pauseSpin();
        }
    }
    // Called after a change that a waiter's condition may be waiting for.
    void wake() {
        if (waiters_.load() == 0) return;
        // Taken and left so that a waiter between its test and its sleep (under the lock) is asleep
        // before it is woken.
        { std::lock_guard<std::mutex> guard(lock_); }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<uint32_t> waiters_{0};
};

}  // namespace calsfax
