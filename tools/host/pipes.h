/* SPDX-License-Identifier: MIT */
// pipes.h - "-" as a file name: standard input read into a temporary file before anything is
// decoded (the formats are read with seeks: the CT4 index, the ODA lengths, TIFF directories),
// and an output assembled in a temporary file before it goes to standard output whole.
#pragma once

#include <cstdint>
#include <string>

#include "tools/host/results.h"

namespace calstool {

inline bool isStandardStream(const std::string& name) { return name == "-"; }

// A file of calstool's own in the system's temporary folder, removed when the object goes, and
// by removeTemporaryFiles when a signal ends calstool first.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Makes a new empty file; its name is path().
    Failure create();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int32_t place_ = -1;  // in the list that removeTemporaryFiles walks
};

// Removes every TemporaryFile that exists now. Makes only async-signal-safe calls: for a handler
// of the signals that end calstool (tools/host/output_file.h).
void removeTemporaryFiles();

// All of standard input into file, in binary.
Failure copyStandardInput(TemporaryFile* file);

// The file's bytes to standard output, in binary.
Failure copyToStandardOutput(const std::string& path);

// Why path cannot be read as an image file without blocking: a FIFO (or a socket) gives its
// bytes only when a writer comes, and an open of it waits for one. Empty for any other file.
std::string whyNoInputFile(const std::string& path);

}  // namespace calstool
