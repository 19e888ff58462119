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

/* Returns a handle, or -1 when the open failed. */
KERN_API int64_t kernOpen(const char* name, uint32_t flags, uint32_t mode);
KERN_API void kernClose(int64_t handle);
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
