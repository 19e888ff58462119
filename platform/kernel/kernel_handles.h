/* SPDX-License-Identifier: MIT */
// kernel_handles.h - the kernel library's file handles, the same on every system: the handle
// table and the reads, writes, seeks and closes built on it.
//
// A handle names a slot that holds the system's file and the handle's own position. Reads and
// writes name their file offset, so a seek costs no system call. An appending handle writes at
// the end of the file, wherever its position was.
//
// A handle opened for writing a regular file (not appending) writes a new file beside the name,
// and the name keeps the old file, or none, until the handle is committed: kernCommit flushes the
// new file, renames it over the name and flushes the folder; kernDiscard removes it. kernClose
// commits too, as a close of a file written in place would leave it, except that a name which
// held a file keeps it when nothing was written (and the open did not truncate). The pending files of the
// handles open at any moment are listed where kernRemoveUnfinished, in a signal handler, can
// find them (kernel_replace.h).
//
// kernOpen is each system's own (kernel_files_posix.cpp, kernel_files_windows.cpp): it opens the
// file and hands it to adoptFile. The same files supply the few system calls declared at the end.
#pragma once

#include <cstdint>
#include <string>

namespace kernhandles {

#if defined(_WIN32)
using SystemFile = void*;  // a Win32 HANDLE
#else
using SystemFile = int;  // a file descriptor
#endif

// What a handle that does not write in place knows of its names.
struct Replacement {
    std::string target;      // the name the file is for (a symlink's final target)
    std::string pending;     // the new file; the same as target for a file the open created
    bool targetExisted = false;
    bool inPlace = false;    // an exclusive create: the file is written where it lies
    bool truncates = false;  // opened with KERN_O_TRUNC: even a handle that wrote nothing replaces
    int32_t listed = -1;     // its place in the list of pending files, or -1 when not listed
};

// False for flags with bits the kernel does not know, or with both access modes.
bool knownOpenFlags(uint32_t flags);

// True when an open with these flags writes a new file beside the name.
bool opensForReplacing(uint32_t flags);

// Takes a file that kernOpen opened into the table and returns its handle (counting from 1; a
// closed handle's slot is reused). replacement, when given, becomes the handle's.
int64_t adoptFile(SystemFile file, bool append, Replacement* replacement);

// ---- supplied by each system ----

// Moves up to count bytes at position; stops early only at end of file or on an error.
uint32_t transfer(SystemFile file, void* buffer, uint32_t count, int64_t position, bool writing);

// The file's size; false when the system cannot tell.
bool fileSize(SystemFile file, int64_t* size);

// Writes the file's data through to the disk; false when the system reports a failure.
bool flushFile(SystemFile file);

// Puts the closed file pending at target, replacing what was there, and makes the rename durable;
// false when the rename failed (pending is then still there).
// True when the new file's name still leads to the open file itself: nothing (a symlink that a
// writer of the folder planted, another file) has been put at the name since the create.
bool isStillAtName(SystemFile file, const std::string& pending);
bool renameOver(const std::string& pending, const std::string& target, bool flushFolder);

// Removes a file by name; quietly does nothing when it cannot.
void removeFile(const std::string& name);

void closeFile(SystemFile file);

}  // namespace kernhandles
