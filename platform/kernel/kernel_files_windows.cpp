// kernel_files_windows.cpp - the system calls behind the kernel's file handles on Windows.
//
// The handles themselves are kernel_handles.cpp's, as on POSIX. Reads and writes name their file
// offset (OVERLAPPED on a synchronous handle, the pread/pwrite of Win32).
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
#include <string>

#include "host/kernel.h"
#include "kernel_handles.h"

namespace {

struct OpenRequest {
    DWORD access = 0;
    DWORD disposition = 0;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    bool append = false;
};

// The low-level open's flags as CreateFileW's access and disposition, the way the C runtime's
// _wopen maps them. Truncating needs write access, so a read-only open that truncates is refused.
bool toOpenRequest(uint32_t flags, uint32_t mode, OpenRequest* request) {
    if (!kernhandles::knownOpenFlags(flags)) return false;
    uint32_t access = flags & (KERN_O_WRONLY | KERN_O_RDWR);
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

}  // namespace

namespace kernhandles {

uint32_t transfer(SystemFile file, void* buffer, uint32_t count, int64_t position, bool writing) {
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

bool fileSize(SystemFile file, int64_t* size) {
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(file, &value)) return false;
    *size = value.QuadPart;
    return true;
}

void cutAfter(SystemFile file, int64_t end) {
    int64_t size = 0;
    if (::GetFileType(file) != FILE_TYPE_DISK || !fileSize(file, &size) || size <= end) return;
    FILE_END_OF_FILE_INFO endOfFile{};
    endOfFile.EndOfFile.QuadPart = end;
    (void)::SetFileInformationByHandle(file, FileEndOfFileInfo, &endOfFile, sizeof endOfFile);
}

void closeFile(SystemFile file) { ::CloseHandle(file); }

}  // namespace kernhandles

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
    return kernhandles::adoptFile(file, request.append);
}

}  // extern "C"

#endif  // _WIN32
