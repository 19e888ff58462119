// kernel_files_windows.cpp - kernel file handles on Windows.
//
// The same handles as on POSIX: a handle names a slot that holds the Win32 file handle, the
// handle's own position and the end of what was written through it. Reads and writes name
// their file offset (OVERLAPPED on a synchronous handle, the pread/pwrite of Win32), so a seek
// costs no system call. When a handle that wrote is closed, the file is cut at the end of what
// was written; a handle that wrote nothing leaves the file as it was.
//
// Names come as UTF-8 and are opened as UTF-16 through CreateFileW. Bytes are always raw: there
// is no text mode at this level, so KERN_O_TEXT and KERN_O_BINARY change nothing.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/kernel.h"
#include "kernel_faults.h"

namespace {

struct Slot {
    HANDLE file = INVALID_HANDLE_VALUE;
    int64_t position = 0;
    int64_t writeEnd = 0;
    bool wrote = false;
    bool append = false;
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

struct OpenRequest {
    DWORD access = 0;
    DWORD disposition = 0;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    bool append = false;
};

// The low-level open's flags as CreateFileW's access and disposition, the way the C runtime's
// _wopen maps them. Truncating needs write access, so a read-only open that truncates is refused.
bool toOpenRequest(uint32_t flags, uint32_t mode, OpenRequest* request) {
    if (flags & ~kKnownFlags) return false;
    uint32_t access = flags & (KERN_O_WRONLY | KERN_O_RDWR);
    if (access == (KERN_O_WRONLY | KERN_O_RDWR)) return false;
    request->access = access == KERN_O_RDWR     ? GENERIC_READ | GENERIC_WRITE
                      : access == KERN_O_WRONLY ? GENERIC_WRITE
                                                : GENERIC_READ;
    bool create = flags & KERN_O_CREAT, truncate = flags & KERN_O_TRUNC, exclusive = flags & KERN_O_EXCL;
    if (truncate && access == 0) return false;
    if (create && exclusive) request->disposition = CREATE_NEW;
    else if (create && truncate) request->disposition = CREATE_ALWAYS;
    else if (create) request->disposition = OPEN_ALWAYS;
    else if (truncate) request->disposition = TRUNCATE_EXISTING;
    else request->disposition = OPEN_EXISTING;
    // The host's permission bits: a file created without 0x80 is read-only. Like the mode of
    // POSIX open, this applies to a file that the open creates, and this handle may still write.
    if (create && !(mode & KERN_S_IWRITE)) request->attributes = FILE_ATTRIBUTE_READONLY;
    request->append = flags & KERN_O_APPEND;
    return true;
}

// UTF-8 to UTF-16; false for a name that is not valid UTF-8.
bool toWide(const char* name, std::wstring* wide) {
    int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (length <= 1) return false;  // the count includes the terminator: 1 is the empty name
    wide->assign(static_cast<size_t>(length), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide->data(), length) != length)
        return false;
    wide->resize(static_cast<size_t>(length) - 1);
    return true;
}

bool isDirectory(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool fileSize(HANDLE file, int64_t* size) {
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(file, &value)) return false;
    *size = value.QuadPart;
    return true;
}

// Copies the slot of a live handle; false for a handle that is not open.
bool lookUp(int64_t handle, Slot* slot) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (handle < 1 || static_cast<uint64_t>(handle) > t.slots.size()) return false;
    const Slot& s = t.slots[static_cast<size_t>(handle - 1)];
    if (s.file == INVALID_HANDLE_VALUE) return false;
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

int64_t addSlot(HANDLE file, bool append) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    for (size_t i = 0; i < t.slots.size(); i++) {
        if (t.slots[i].file == INVALID_HANDLE_VALUE) {
            t.slots[i] = Slot{file, 0, 0, false, append};
            return static_cast<int64_t>(i) + 1;
        }
    }
    t.slots.push_back(Slot{file, 0, 0, false, append});
    return static_cast<int64_t>(t.slots.size());
}

bool takeSlot(int64_t handle, Slot* slot) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (handle < 1 || static_cast<uint64_t>(handle) > t.slots.size()) return false;
    Slot& s = t.slots[static_cast<size_t>(handle - 1)];
    if (s.file == INVALID_HANDLE_VALUE) return false;
    *slot = s;
    s = Slot{};
    return true;
}

// Moves up to count bytes at position; stops early only at end of file or on an error.
uint32_t transfer(HANDLE file, void* buffer, uint32_t count, int64_t position, bool writing) {
    uint32_t done = 0;
    while (done < count) {
        uint64_t at = static_cast<uint64_t>(position) + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        char* bytes = static_cast<char*>(buffer) + done;
        DWORD moved = 0;
        BOOL ok = writing ? ::WriteFile(file, bytes, count - done, &moved, &where)
                          : ::ReadFile(file, bytes, count - done, &moved, &where);
        if (!ok || moved == 0) break;  // a read at end of file fails with ERROR_HANDLE_EOF
        done += moved;
    }
    return done;
}

}  // namespace

extern "C" {

KERN_API int64_t kernOpen(const char* name, uint32_t flags, uint32_t mode) {
    OpenRequest request;
    std::wstring wide;
    if (!name || !toOpenRequest(flags, mode, &request) || !toWide(name, &wide)) return -1;
    // Other handles on the same file may read, write, rename or delete it, as on POSIX.
    HANDLE file = ::CreateFileW(wide.c_str(), request.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, request.disposition, request.attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    if (isDirectory(file)) {
        ::CloseHandle(file);
        return -1;
    }
    kernfaults::handleOpened();
    return addSlot(file, request.append);
}

KERN_API void kernClose(int64_t handle) {
    Slot slot;
    if (!takeSlot(handle, &slot)) return;
    int64_t size = 0;
    if (slot.wrote && ::GetFileType(slot.file) == FILE_TYPE_DISK && fileSize(slot.file, &size) &&
        size > slot.writeEnd) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = slot.writeEnd;
        (void)::SetFileInformationByHandle(slot.file, FileEndOfFileInfo, &end, sizeof end);
    }
    ::CloseHandle(slot.file);
    kernfaults::handleClosed();
}

KERN_API uint32_t kernRead(int64_t handle, void* buffer, uint32_t count) {
    Slot slot;
    if (!lookUp(handle, &slot) || (!buffer && count)) return 0;
    uint32_t asked = kernfaults::nextReadIsShort() ? count / 2 : count;
    uint32_t done = transfer(slot.file, buffer, asked, slot.position, false);
    storePosition(handle, slot.position + done, false);
    return done;
}

KERN_API uint32_t kernWrite(int64_t handle, const void* buffer, uint32_t count) {
    Slot slot;
    if (!lookUp(handle, &slot) || (!buffer && count)) return 0;
    uint32_t asked = kernfaults::nextWriteIsShort() ? count / 2 : count;
    // An append handle writes at the end of the file, wherever its position was.
    if (slot.append && !fileSize(slot.file, &slot.position)) return 0;
    uint32_t done = transfer(slot.file, const_cast<void*>(buffer), asked, slot.position, true);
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
        case KERN_SEEK_END:
            if (!fileSize(slot.file, &base)) return -1;
            break;
        default: return -1;
    }
    // base is never negative, so base + offset cannot overflow for a negative offset; negating the
    // offset instead would, for INT64_MIN.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return -1;
    storePosition(handle, base + offset, false);
    return base + offset;
}

}  // extern "C"

#endif  // _WIN32
