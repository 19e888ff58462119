/* SPDX-License-Identifier: MIT */
/*
 * kernel.h - the kernel library: file handles and tagged memory.
 *
 * Every file the filter touches goes through these handles, and every block it uses comes from
 * this allocator, tagged with the source line and module of the caller.
 */
#ifndef CALSFILTER_HOST_KERNEL_H
#define CALSFILTER_HOST_KERNEL_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "host/api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags: the bit values of the platform's low-level open. */
enum {
    KERN_O_RDONLY = 0x0000,
    KERN_O_WRONLY = 0x0001,
    KERN_O_RDWR = 0x0002,
    KERN_O_APPEND = 0x0008,
    KERN_O_CREAT = 0x0100,
    KERN_O_TRUNC = 0x0200,
    KERN_O_EXCL = 0x0400,
    KERN_O_TEXT = 0x4000,  /* accepted and ignored: bytes are always raw */
    KERN_O_BINARY = 0x8000 /* accepted; bytes are always raw */
};

/* Permission modes for a created file: 0x80 means writable (and so also readable). */
enum {
    KERN_S_IREAD = 0x0100,
    KERN_S_IWRITE = 0x0080
};

/* Seek origins. */
enum {
    KERN_SEEK_SET = 0,
    KERN_SEEK_CUR = 1,
    KERN_SEEK_END = 2
};

/* Returns a handle, or -1 when the open failed.
 *
 * An open for writing (not appending) never touches the file at the name: the handle writes a
 * new, empty file beside it (".NAME.PID@HOST.XXXXXX.tmp" in the same folder), and the name holds
 * the old file, or none, until the handle is committed. A symlink at the name stays a symlink; the file
 * it leads to is the one replaced. The new file takes the old one's permission bits (and owner
 * and group where the process may set them). A name that is no regular file is refused, as is
 * an existing file that the process may not write, and a folder that takes no new file. An
 * exclusive create (KERN_O_EXCL) writes the file it creates in place. */
KERN_API int64_t kernOpen(const char* name, uint32_t flags, uint32_t mode);
/* Puts what the handle wrote at its name, as kernCommit does (without telling whether it could),
 * except that a name which held a file keeps it when nothing was written and the open did not
 * truncate. A caller that knows whether its work succeeded uses kernCommit or kernDiscard. */
KERN_API void kernClose(int64_t handle);
/* Closes the handle and puts what it wrote at its name: the new file's data is flushed to the
 * disk, the file renamed over the name, and the folder flushed, so that after a power loss the
 * name holds the old file or the new one, never a part. Returns 1 when the name now holds the
 * complete new file, 0 when it keeps what it held (the write or the rename failed, or a write
 * through the handle came back short); the new file is removed then. */
KERN_API int32_t kernCommit(int64_t handle);
/* Closes the handle and removes what it wrote: the name keeps what it held, and a name that held
 * nothing is left without a file. */
KERN_API void kernDiscard(int64_t handle);
/* The name of the new file that a handle opened for writing writes, for a writer that opens
 * files by name; its data there is committed or discarded with the handle. Copies the name with
 * its terminating zero when capacity holds it; returns the bytes that takes, or 0 for a handle
 * that writes in place or is not open. */
KERN_API uint32_t kernPendingName(int64_t handle, char* buffer, uint32_t capacity);
/* What commits flush to the disk, from now on, for the whole process:
 * KERN_FLUSH_NONE: neither the new file nor its folder, for a batch that would rather redo its
 *   work after a power loss than wait for the disk; the name still holds the old file or the
 *   complete new one while the system runs.
 * KERN_FLUSH_ALL, the default: the new file before the rename, its folder after it.
 * KERN_FLUSH_FILE: the new file only, for a caller that commits many files into a few folders and
 *   flushes each folder once, with kernFlushFolder, when its files are in. After a power loss
 *   before that, a name holds the old file (or none) or the complete new one. On Windows, which
 *   flushes no folder later, as KERN_FLUSH_ALL. */
#define KERN_FLUSH_NONE 0
#define KERN_FLUSH_ALL 1
#define KERN_FLUSH_FILE 2
KERN_API void kernSetFlushOnCommit(int32_t on);
/* Flushes the folder of name (a file's name, as given to kernOpen) to the disk, so that the
 * renames of the commits into it survive a power loss. 1 on success; on Windows always 1, its
 * renames being written through. */
KERN_API int32_t kernFlushFolder(const char* name);
/* Removes the new files of every handle still open for writing. Makes only async-signal-safe
 * calls: for a handler of SIGINT or SIGTERM (a console control handler on Windows) before the
 * process ends. Every handle open for writing is covered, however many are open at once. */
KERN_API void kernRemoveUnfinished(void);
/* 1 when the last part of name has the form of the new files above. */
KERN_API int32_t kernIsPendingName(const char* name);
/* 1 when name is a new file that a handle opened for writing target would write (in target's
 * folder, as target names it), left by a process of this machine that no longer runs: the file of
 * a writer that was killed, which nothing will commit or discard. The new files carry the
 * writer's process id and a tag of its machine in their names for this. 0 for a file of a
 * process still running or of another machine, for any other name, and always on a system that
 * cannot tell whether a process runs. */
KERN_API int32_t kernIsAbandonedPending(const char* name, const char* target);
/* Return the bytes moved; fewer than asked only at end of file or on an error. */
KERN_API uint32_t kernRead(int64_t handle, void* buffer, uint32_t count);
KERN_API uint32_t kernWrite(int64_t handle, const void* buffer, uint32_t count);
/* Returns the new position from the start of the file, or -1. */
KERN_API int64_t kernSeek(int64_t handle, int64_t offset, int32_t origin);

/* count x size bytes, or null (also when count x size overflows). */
KERN_API void* kernAlloc(uint64_t count, uint64_t size, int32_t line, const char16_t* module);
KERN_API void* kernAllocZeroed(uint64_t count, uint64_t size, int32_t line, const char16_t* module);
KERN_API void kernFree(void* block, int32_t line, const char16_t* module);

KERN_API int32_t kernMemCompare(const void* a, const void* b, uint64_t count);
KERN_API void kernMemCopy(void* destination, const void* source, uint64_t count);
KERN_API void kernMemSet(void* destination, int32_t value, uint64_t count);

#ifdef __cplusplus
}
#endif

#endif /* CALSFILTER_HOST_KERNEL_H */
