// kernel_files_posix.cpp - kernel file handles on POSIX.
//
// A handle names a slot that holds the descriptor, the handle's own position and the end of what
// was written through it. Reads and writes go through pread/pwrite at that position, so a seek
// costs no system call. When a handle that wrote is closed, the file is cut at the end of what
// was written, so saving over a longer file leaves no stale tail; a handle that wrote nothing
// leaves the file as it was.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/kernel.h"
#include "kernel_faults.h"

namespace {

struct Slot {
    int fd = -1;
    int64_t position = 0;
    int64_t writeEnd = 0;
    bool wrote = false;
    bool append = false;  // every write goes to the end of the file, as O_APPEND would
};

// Handles count from 1; a closed slot is reused by a later open.
struct HandleTable {
    std::mutex lock;
    std::vector<Slot> slots;
};

HandleTable& table() {
    static HandleTable* instance = new HandleTable();
    return *instance;
}

constexpr uint32_t kKnownFlags = KERN_O_WRONLY | KERN_O_RDWR | KERN_O_APPEND | KERN_O_CREAT | KERN_O_TRUNC |
                                 KERN_O_EXCL | KERN_O_TEXT | KERN_O_BINARY;

bool toPosixFlags(uint32_t flags, int* posixFlags) {
    if (flags & ~kKnownFlags) return false;
    uint32_t access = flags & (KERN_O_WRONLY | KERN_O_RDWR);
    if (access == (KERN_O_WRONLY | KERN_O_RDWR)) return false;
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

// Copies the slot of a live handle; false for a handle that is not open.
bool lookUp(int64_t handle, Slot* slot) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (handle < 1 || static_cast<uint64_t>(handle) > t.slots.size()) return false;
    const Slot& s = t.slots[static_cast<size_t>(handle - 1)];
    if (s.fd < 0) return false;
    *slot = s;
    return true;
}

void storePosition(int64_t handle, int64_t position, bool wrote) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (handle < 1 || static_cast<uint64_t>(handle) > t.slots.size()) return;
    Slot& s = t.slots[static_cast<size_t>(handle - 1)];
    s.position = position;
    if (wrote) {
        s.wrote = true;
        if (position > s.writeEnd) s.writeEnd = position;
    }
}

int64_t addSlot(int fd, bool append) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    for (size_t i = 0; i < t.slots.size(); i++) {
        if (t.slots[i].fd < 0) {
            t.slots[i] = Slot{fd, 0, 0, false, append};
            return static_cast<int64_t>(i) + 1;
        }
    }
    t.slots.push_back(Slot{fd, 0, 0, false, append});
    return static_cast<int64_t>(t.slots.size());
}

bool takeSlot(int64_t handle, Slot* slot) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (handle < 1 || static_cast<uint64_t>(handle) > t.slots.size()) return false;
    Slot& s = t.slots[static_cast<size_t>(handle - 1)];
    if (s.fd < 0) return false;
    *slot = s;
    s = Slot{};
    return true;
}

// Moves up to count bytes; stops early only at end of file or on an error.
uint32_t transfer(int fd, void* buffer, uint32_t count, int64_t position, bool writing) {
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

}  // namespace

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
    kernfaults::handleOpened();
    return addSlot(fd, (flags & KERN_O_APPEND) != 0);
}

KERN_API void kernClose(int64_t handle) {
    Slot slot;
    if (!takeSlot(handle, &slot)) return;
    if (slot.wrote) {
        struct stat info;
        if (::fstat(slot.fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > slot.writeEnd)
            (void)::ftruncate(slot.fd, slot.writeEnd);
    }
    ::close(slot.fd);
    kernfaults::handleClosed();
}

KERN_API uint32_t kernRead(int64_t handle, void* buffer, uint32_t count) {
    Slot slot;
    if (!lookUp(handle, &slot) || (!buffer && count)) return 0;
    uint32_t asked = kernfaults::nextReadIsShort() ? count / 2 : count;
    uint32_t done = transfer(slot.fd, buffer, asked, slot.position, false);
    storePosition(handle, slot.position + done, false);
    return done;
}

KERN_API uint32_t kernWrite(int64_t handle, const void* buffer, uint32_t count) {
    Slot slot;
    if (!lookUp(handle, &slot) || (!buffer && count)) return 0;
    if (slot.append) {
        struct stat info;
        if (::fstat(slot.fd, &info) != 0) return 0;
        slot.position = info.st_size;
    }
    uint32_t asked = kernfaults::nextWriteIsShort() ? count / 2 : count;
    uint32_t done = transfer(slot.fd, const_cast<void*>(buffer), asked, slot.position, true);
    storePosition(handle, slot.position + done, done > 0);
    return done;
}

KERN_API int64_t kernSeek(int64_t handle, int64_t offset, int32_t origin) {
    kernfaults::countSeek();
    Slot slot;
    if (!lookUp(handle, &slot)) return -1;
    int64_t base;
    switch (origin) {
        case KERN_SEEK_SET: base = 0; break;
        case KERN_SEEK_CUR: base = slot.position; break;
        case KERN_SEEK_END: {
            struct stat info;
            if (::fstat(slot.fd, &info) != 0) return -1;
            base = info.st_size;
            break;
        }
        default: return -1;
    }
    // base is never negative, so base + offset cannot overflow for a negative offset; negating the
    // offset instead would, for INT64_MIN.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return -1;
    storePosition(handle, base + offset, false);
    return base + offset;
}

}  // extern "C"

#endif  // !_WIN32
