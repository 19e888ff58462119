// SPDX-License-Identifier: MIT
// stop_request.cpp - the signal handlers of a batch.
#include "tools/cli/stop_request.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace calstool {

namespace {

// Written by a signal handler: a lock-free atomic is safe to store there.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

#if defined(_WIN32)

BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    int expected = 0;
    // The first one is the request; the next goes on to the handlers before this one.
    return requested.compare_exchange_strong(expected, SIGINT) ? TRUE : FALSE;
}

#else

constexpr int kStopSignals[] = {SIGINT, SIGTERM};
struct sigaction formerActions[sizeof kStopSignals / sizeof kStopSignals[0]];

void restoreFormerActions() {
    for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; i++)
        sigaction(kStopSignals[i], &formerActions[i], nullptr);
}

void onStopSignal(int signal) {
    int expected = 0;
    requested.compare_exchange_strong(expected, signal);
    // sigaction is safe in a handler: the next signal finds the handling that calstool had before.
    restoreFormerActions();
}

#endif

}  // namespace

StopRequests::StopRequests() {
    requested.store(0);
#if defined(_WIN32)
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; i++) {
        sigaction(kStopSignals[i], nullptr, &formerActions[i]);
        // A signal that is ignored (a batch started with nohup) stays ignored.
        if (formerActions[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        for (int other : kStopSignals) sigaddset(&action.sa_mask, other);
        sigaction(kStopSignals[i], &action, nullptr);
    }
#endif
}

StopRequests::~StopRequests() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
#else
    restoreFormerActions();
#endif
}

int StopRequests::signal() const { return requested.load(); }

}  // namespace calstool
