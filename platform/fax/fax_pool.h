/* SPDX-License-Identifier: MIT */
// fax_pool.h - the helper threads of the tiled calls (and of hosts' own work, faxRunOnHelpers),
// kept for the life of the process.
//
// Starting a thread costs more than coding a few tiles (on Windows far more), so the threads are
// started once, when a call first needs them, and then wait for the next call. Several host
// threads may call the codec at once: each call is a job that idle helpers join while it still
// has work for them; a call never waits for another call's job, and a call that finds no idle
// helper does its work alone.
#pragma once

#include <cstdint>

namespace calsfax {

// One worker's share of a job. Worker 0 is the calling thread; helpers get the numbers 1 to
// workers - 1, each at most once per job, in the order they join. A helper may join late or not
// at all, so the workers must share the work through a common counter, not by their numbers.
using WorkerBody = void (*)(void* context, uint32_t worker);

// Runs body(context, 0) on the calling thread while up to workers - 1 helpers run their shares,
// and returns once every helper that joined has left. Helpers can join until worker 0 is done.
void runOnPool(uint32_t workers, WorkerBody body, void* context);

// Helper threads started so far in this process (the tests check that small calls start none).
uint32_t poolThreadCount();

}  // namespace calsfax
