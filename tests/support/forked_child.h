/* SPDX-License-Identifier: MIT */
// forked_child.h - work run in the child of a fork(), for the tests of what a forking host gets.
#pragma once

#include <functional>
#include <string>

namespace calstest {

// ThreadSanitizer does not follow a process with threads into the child of a fork.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kForkTestable = false;
#else
inline constexpr bool kForkTestable = true;
#endif

// AddressSanitizer's allocator as GCC 12 ships it takes no lock around a fork: a child forked while
// another thread of the parent held the lock of a block size (in the middle of a malloc or free)
// waits for that lock for ever at its first block of that size. A test that forks while other
// threads allocate tests the sanitizer's runtime there, not the kernel's or the codec's locks, which
// the other builds test.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kForkBesideAllocatingThreadsTestable = false;
#else
inline constexpr bool kForkBesideAllocatingThreadsTestable = true;
#endif

// Forks, runs `work` in the child and ends the child with its answer; waits at most
// `deadlineSeconds` for it. Returns "" when the child answered true, or what went wrong: it
// answered false, it hung (and was killed), or the fork failed. POSIX only.
std::string runInForkedChild(const std::function<bool()>& work, int deadlineSeconds = 30);

}  // namespace calstest
