/* SPDX-License-Identifier: MIT */
// kernel_fork.h - the kernel's locks in the child of a fork().
//
// fork() copies only the thread that calls it. A lock that another thread held at that moment
// would stay held in the child for ever, and the child's next file or memory call would hang. So
// the parent holds each lock while the process is copied (no other thread is then half-way through
// the state the lock guards), and the child, where the parent's other threads do not exist, gets
// the lock back free. Windows has no fork.
#pragma once

#include <mutex>
#include <new>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kernfork {

// Registers the fork handlers of the lock that `lock` returns; called once, when the lock is built.
template <std::mutex& (*lock)()>
void keepUsableAcrossFork() {
#if !defined(_WIN32)
    pthread_atfork([] { lock().lock(); }, [] { lock().unlock(); }, [] { new (&lock()) std::mutex(); });
#endif
}

}  // namespace kernfork
