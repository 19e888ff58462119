// fax_threads.h - running the tiled calls' work on several threads.
//
// The calling thread is worker 0 and always runs; the others are helpers of the process's pool
// (fax_pool.h), which join while the call still has work. A call of one worker uses no helper and
// touches no thread. Since a helper may join late or not at all (the pool busy with other calls,
// a thread refused by the system), every worker takes its work from a common counter, so the
// result is the same whoever does it.
#pragma once

#include <cstdint>

#include "platform/fax/fax_pool.h"

namespace calsfax {

template <class Body>
void runOnWorkers(uint32_t workers, Body& body) {
    if (workers <= 1) {
        body(0u);
        return;
    }
    runOnPool(
        workers, [](void* context, uint32_t worker) { (*static_cast<Body*>(context))(worker); }, &body);
}

}  // namespace calsfax
