/* SPDX-License-Identifier: MIT */
// stop_request.h - Ctrl-C and SIGTERM as a request to stop a batch between files.
//
// While a StopRequests lives, the first SIGINT or SIGTERM (Ctrl-C or Ctrl-Break on Windows) only
// records the request, which the batch reads before it takes each file; the signal's former
// handling is put back at once, so that a second one ends calstool as it would have.
#pragma once

namespace calstool {

class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // The signal that asked to stop (SIGINT, SIGTERM), or 0.
    int signal() const;
};

}  // namespace calstool
