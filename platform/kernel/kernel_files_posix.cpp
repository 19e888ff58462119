// kernel_files_posix.cpp - the system calls behind the kernel's file handles on POSIX.
//
// The handles themselves are kernel_handles.cpp's. Reads and writes go through pread/pwrite at
// the handle's own position.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "host/kernel.h"
#include "kernel_handles.h"

namespace {

bool toPosixFlags(uint32_t flags, int* posixFlags) {
    if (!kernhandles::knownOpenFlags(flags)) return false;
    uint32_t access = flags & (KERN_O_WRONLY | KERN_O_RDWR);
    int result = access == KERN_O_RDWR ? O_RDWR : access == KERN_O_WRONLY ? O_WRONLY : O_RDONLY;
    // Append is done by the handle itself: pwrite ignores the position under O_APPEND, which would
    // leave the handle's own position and the end of what it wrote wrong.
    if (flags & KERN_O_CREAT) result |= O_CREAT;
    if (flags & KERN_O_TRUNC) result |= O_TRUNC;
    if (flags & KERN_O_EXCL) result |= O_EXCL;
    *posixFlags = result | O_CLOEXEC;
    return true;
}

// The host's permission bits: 0x80 makes a created file writable. Files are always readable by
// their owner; the umask decides the rest, as for any file a program creates.
mode_t toPosixMode(uint32_t mode) { return (mode & KERN_S_IWRITE) ? 0666 : 0444; }

}  // namespace

namespace kernhandles {

uint32_t transfer(SystemFile fd, void* buffer, uint32_t count, int64_t position, bool writing) {
    uint32_t done = 0;
    while (done < count) {
        char* at = static_cast<char*>(buffer) + done;
        ssize_t n = writing ? ::pwrite(fd, at, count - done, position + done)
                            : ::pread(fd, at, count - done, position + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

bool fileSize(SystemFile fd, int64_t* size) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    *size = info.st_size;
    return true;
}

void cutAfter(SystemFile fd, int64_t end) {
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > end) (void)::ftruncate(fd, end);
}

void closeFile(SystemFile fd) { ::close(fd); }

}  // namespace kernhandles

extern "C" {

KERN_API int64_t kernOpen(const char* name, uint32_t flags, uint32_t mode) {
    int posixFlags = 0;
    if (!name || !toPosixFlags(flags, &posixFlags)) return -1;
    int fd;
    // Opened without blocking so that a FIFO named by a file cannot hang the caller; only regular
    // files are handed out, and they never block.
    do {
        fd = ::open(name, posixFlags | O_NONBLOCK, toPosixMode(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return kernhandles::adoptFile(fd, (flags & KERN_O_APPEND) != 0);
}

}  // extern "C"

#endif  // !_WIN32
