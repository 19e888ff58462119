/* SPDX-License-Identifier: MIT */
// batch.h - calstool's batch: many files converted into a folder, several at once.
//
// A batch is planned first (folders walked, output names made, two inputs that would write one
// output refused), then run by a few worker threads that take the files in order. Each file's
// messages are printed whole, in the order of the inputs, whichever worker finished first; the
// report gets a line per file as it finishes. Ctrl-C or SIGTERM stops the batch from taking more
// files: those in flight are finished, the report gets its summary, and the exit status says
// that the batch was interrupted. A second Ctrl-C ends calstool at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/formats/registry.h"
#include "tools/host/results.h"

namespace calstool {

struct Filter;  // tools/host/filter_host.h: the batch only passes it on

// What converting one file gave: success or the failure, with the file that it concerns (the
// input when reading failed, the output when writing did), and the other lines it has to say
// (warnings), each whole and without the "calstool: " lead.
struct FileOutcome {
    Failure failure;
    std::string file;
    std::vector<std::string> lines;
};

// Converts input into output, its own work (the turn upright, a PNG's deflate) on up to threads
// threads: the file's share of the processors. Called on several threads at once.
using ConvertOne = std::function<FileOutcome(const std::string& input, const std::string& output, uint32_t threads)>;

// The files that converting input into output writes (output itself, or a file for each page of
// a multi-page input). Called on several threads at once; null: output alone.
using FilesWritten = std::function<std::vector<std::string>(const std::string& input, const std::string& output)>;

struct BatchSettings {
    std::vector<std::string> inputs;  // files, and folders when recursive
    std::string folder;               // where the outputs go
    Format format = Format::None;
    uint32_t jobs = 0;  // files at once; 0: one per processor that calstool may run on
    bool recursive = false;
    bool skipExisting = false;
    bool quiet = false;
    bool flushes = true;     // outputs flushed to the disk (no --no-sync)
    std::string reportPath;  // empty: no report
};

// Exit status of a batch stopped by a signal: 128 + the signal's number, as a shell reports a
// program that the signal ended (130 for Ctrl-C, 143 for SIGTERM).
inline constexpr int kExitInterruptedBase = 128;

// The batch options of the command line (--jobs, --recursive, --skip-existing, --report)
// into settings; false with *error for a malformed value.
bool readBatchOptions(const ParsedOptions& options, BatchSettings* settings, std::string* error);

// Runs the batch and returns its exit status: EXIT_OK when every file was converted or skipped,
// EXIT_FAILED when one failed, kExitInterruptedBase + the signal when a signal stopped it.
// --skip-existing skips a file when every file that filesWritten names exists.
int runBatch(const Filter& filter, const BatchSettings& settings, const ConvertOne& convert,
             const FilesWritten& filesWritten = nullptr);

}  // namespace calstool
