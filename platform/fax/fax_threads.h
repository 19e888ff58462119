// fax_threads.h - running the tiled calls' work on several threads.
//
// The calling thread is worker 0 and always runs; the others are started for the call and joined
// before it returns. If the system refuses a thread, the workers already running share the work
// (every worker takes its tiles from a common counter), so the result is the same.
#pragma once

#include <cstdint>
#include <thread>

#include "platform/fax/fax_calls.h"

namespace calsfax {

template <class Body>
void runOnWorkers(uint32_t workers, Body& body) {
    std::thread threads[kMaxThreads];
    uint32_t started = 1;
    for (uint32_t worker = 1; worker < workers && worker < kMaxThreads; worker++) {
        try {
            threads[worker] = std::thread([&body, worker] { body(worker); });
        } catch (...) {
            break;
        }
        started++;
    }
    body(0u);
    for (uint32_t worker = 1; worker < started; worker++) threads[worker].join();
}

}  // namespace calsfax
