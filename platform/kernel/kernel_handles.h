// kernel_handles.h - the kernel library's file handles, the same on every system: the handle
// table and the reads, writes, seeks and closes built on it.
//
// A handle names a slot that holds the system's file, the handle's own position and the end of
// what was written through it. Reads and writes name their file offset, so a seek costs no system
// call. When a handle that wrote is closed, the file is cut at the end of what was written, so
// saving over a longer file leaves no stale tail; a handle that wrote nothing leaves the file as it
// was. The cut is made only when nothing failed while the handle was open: no read, write or seek
// through it came back short or refused, and no allocation was refused (by any thread, since a
// save's work may run on several). A save that failed so keeps every old byte past what it wrote.
// An appending handle writes at the end of the file, wherever its position was.
//
// kernOpen is each system's own (kernel_files_posix.cpp, kernel_files_windows.cpp): it opens the
// file and hands it to adoptFile. The same files supply the few system calls declared at the end.
#pragma once

#include <cstdint>

namespace kernhandles {

#if defined(_WIN32)
using SystemFile = void*;  // a Win32 HANDLE
#else
using SystemFile = int;  // a file descriptor
#endif

// False for flags with bits the kernel does not know, or with both access modes.
bool knownOpenFlags(uint32_t flags);

// Takes a file that kernOpen opened into the table and returns its handle (counting from 1; a
// closed handle's slot is reused).
int64_t adoptFile(SystemFile file, bool append);

// Called by the allocator for every block it refuses: no file open at that moment is cut at close.
void allocationRefused();

// ---- supplied by each system ----

// Moves up to count bytes at position; stops early only at end of file or on an error.
uint32_t transfer(SystemFile file, void* buffer, uint32_t count, int64_t position, bool writing);

// The file's size; false when the system cannot tell.
bool fileSize(SystemFile file, int64_t* size);

// Shortens a regular file that is longer than end to end; leaves any other file alone.
void cutAfter(SystemFile file, int64_t end);

void closeFile(SystemFile file);

}  // namespace kernhandles
