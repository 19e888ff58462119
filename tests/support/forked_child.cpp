// SPDX-License-Identifier: MIT
// forked_child.cpp - a child process with a deadline.
#include "support/forked_child.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace calstest {

// Forks a child to run the work and polls it every millisecond, so that a hang ends as an error
// text rather than blocking the test.
std::string runInForkedChild(const std::function<bool()>& work, int deadlineSeconds) {
    pid_t child = fork();
    if (child < 0) return "fork failed";
    // _exit skips exit handlers and stdio flushing, so output the parent had buffered is not
    // written twice.
    if (child == 0) _exit(work() ? 0 : 1);
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            // Reaps the killed child, which would otherwise stay a zombie.
            waitpid(child, &status, 0);
            return "the child hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return "the child failed";
}

}  // namespace calstest
#endif
