/* SPDX-License-Identifier: MIT */
// output_file.h - how calstool writes a file: whole, or not at all.
//
// Every output goes to a new file beside its name, which takes the name only once it is complete
// and on the disk; until then the name holds the old file, or none. A writer that fails, a
// conversion stopped by Ctrl-C, a disk that is full: the old file stays as it was, byte for byte,
// and the new one is removed. The kernel library does the work (kernOpen, kernCommit,
// kernDiscard in host/kernel.h); saves through the filter get it from fltSave itself, and every
// other writer of calstool goes through writeOutputFile.
#pragma once

#include <functional>
#include <string>

#include "tools/host/byte_sink.h"
#include "tools/host/file_sink.h"
#include "tools/host/results.h"

namespace calstool {

// Writes a complete file through the sink of a new, empty file, which it never opens by name.
using FileWriter = std::function<Failure(const FileSink& file)>;

// Has write write a new file beside path and puts it at path when write succeeded; removes it
// when write failed. path keeps the old file's permissions, and a symlink at path stays a symlink
// to the replaced file. A path that is no regular file (a device such as /dev/null, a FIFO)
// cannot take a new file beside it: write writes to it directly, as before, through a stream that
// calstool opened.
Failure writeOutputFile(const std::string& path, const FileWriter& write);

// True when path names something that exists and is no regular file once its symlinks are
// followed (a device, a FIFO): writeOutputFile writes to it directly, and what it writes stays.
bool isSpecialFile(const std::string& path);

// The sink as the byte sink of the PDF writer.
ByteSink byteSinkOf(const FileSink& file);

// What keeps a new file from being made for path, in a few words, for a save that failed with
// FLT_ERR_FILE_CREATE; empty when calstool cannot tell.
std::string whyNoNewFile(const std::string& path);

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE (Ctrl-C, Ctrl-Break and closing the console on
// Windows) remove the new file of every save still running, and calstool's temporary files
// (tools/host/pipes.h), before they end calstool, as they would have ended it.
// A file grown past the process's size limit (SIGXFSZ) fails its write instead of ending calstool
// with the new file left behind.
void removeUnfinishedOutputsOnInterrupt();

// True when path's last part has the form of the new files above: what a save that was killed
// left behind, never an image to read.
bool isUnfinishedOutput(const std::string& path);

// True when file is a new file of a save of output (in output's folder) that a killed calstool
// left: its writer, named in the file's name, ran on this machine and runs no more. Never true for
// the new file of a save still running, here or on another machine sharing the folder.
bool isAbandonedOutput(const std::string& file, const std::string& output);

}  // namespace calstool
