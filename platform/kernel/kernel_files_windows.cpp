// SPDX-License-Identifier: MIT
// kernel_files_windows.cpp - the system calls behind the kernel's file handles on Windows.
//
// The handles themselves are kernel_handles.cpp's, as on POSIX. Reads and writes name their file
// offset (OVERLAPPED on a synchronous handle, the pread/pwrite of Win32).
//
// Names come as UTF-8 and are opened as UTF-16 through CreateFileW. Bytes are always raw: there
// is no text mode at this level, so KERN_O_TEXT and KERN_O_BINARY change nothing.
//
// A handle opened for writing a file on disk writes a new file beside it (kernel_handles.h),
// which MoveFileExW puts over the name, write-through. A read-only file, and a name that is no
// file on disk (a device such as NUL, a folder), are refused. Symlinks are not followed by hand:
// the rename replaces what the name is.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/kernel.h"
#include "kernel_handles.h"
#include "kernel_replace.h"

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

HANDLE createFile(const std::wstring& name, DWORD access, DWORD disposition, DWORD attributes) {
    // Other handles on the same file may read, write, rename or delete it, as on POSIX.
    return ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, attributes, nullptr);
}

// What an open for writing would find at the name: a file on disk that this process may write
// (existed), none where the open may create one, or something else (false).
bool checkTarget(const std::wstring& name, const OpenRequest& request, bool* existed) {
    // A read-only file is never replaced, whoever asks (an administrator may open it for writing).
    DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    HANDLE file = createFile(name, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        *existed = false;
        bool creates = request.disposition != OPEN_EXISTING && request.disposition != TRUNCATE_EXISTING;
        return creates && (error == ERROR_FILE_NOT_FOUND);
    }
    bool onDisk = ::GetFileType(file) == FILE_TYPE_DISK && !isDirectory(file);
    ::CloseHandle(file);
    *existed = true;
    return onDisk && request.disposition != CREATE_NEW;
}

// An open for writing without append: the handle's file is a new one beside the name.
int64_t openReplacing(const std::string& name, const std::wstring& wide, const OpenRequest& request,
                      bool truncates) {
    auto replacement = std::make_unique<kernhandles::Replacement>();
    replacement->target = name;
    replacement->truncates = truncates;
    if (!checkTarget(wide, request, &replacement->targetExisted)) return -1;
    HANDLE file = INVALID_HANDLE_VALUE;
    auto create = [&](const std::string& pendingName) {
        std::wstring pending;
        if (!toWide(pendingName.c_str(), &pending)) return kernreplace::Created::Failed;
        file = createFile(pending, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, request.attributes);
        if (file != INVALID_HANDLE_VALUE) return kernreplace::Created::Made;
        return ::GetLastError() == ERROR_FILE_EXISTS ? kernreplace::Created::NameTaken : kernreplace::Created::Failed;
    };
    if (!kernreplace::createPending(name, create, &replacement->pending, &replacement->listed)) return -1;
    return kernhandles::adoptFile(file, false, replacement.release());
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

bool flushFile(SystemFile file) { return ::FlushFileBuffers(file) != 0; }

namespace {

// Windows 10's values, which headers written for older systems lack.
const auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// The rename of Windows 10 that replaces a file other handles hold open (they shared delete, as
// the kernel's handles do), the way a POSIX rename does. False where the system lacks it.
bool renameReplacingOpenFile(const std::wstring& from, const std::wstring& to) {
    HANDLE file = createFile(from, DELETE | SYNCHRONIZE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) return false;
    size_t nameBytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // The first member is a DWORD of flags in this form of the call; older headers name only its
    // first byte (ReplaceIfExists).
    const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, to.c_str(), nameBytes);
    BOOL renamed = ::SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
    ::CloseHandle(file);
    return renamed != 0;
}

}  // namespace

// MOVEFILE_WRITE_THROUGH returns only when the rename is on the disk; Windows has no flush of a
// folder of its own. MoveFileExW refuses to replace a file that another handle holds open, and
// one that another rename is replacing at the same moment: the first is tried the POSIX way, the
// second again after a moment. A name held open where the system has no POSIX rename stays the
// old file, and the save fails.
// Planting a symlink needs a privilege there that a writer of the folder lacks; the rename below
// opens nothing by the name.
bool isStillAtName(SystemFile, const std::string&) { return true; }

bool renameOver(const std::string& pending, const std::string& target, bool flushFolder) {
    std::wstring from, to;
    if (!toWide(pending.c_str(), &from) || !toWide(target.c_str(), &to)) return false;
    DWORD how = MOVEFILE_REPLACE_EXISTING | (flushFolder ? MOVEFILE_WRITE_THROUGH : 0);
    constexpr int kAttempts = 50;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        if (::MoveFileExW(from.c_str(), to.c_str(), how)) return true;
        DWORD error = ::GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
        if (renameReplacingOpenFile(from, to)) return true;
        ::Sleep(2);
    }
    return false;
}

void removeFile(const std::string& name) {
    std::wstring wide;
    if (toWide(name.c_str(), &wide)) (void)::DeleteFileW(wide.c_str());
}

void closeFile(SystemFile file) { ::CloseHandle(file); }

}  // namespace kernhandles

namespace kernreplace {

// A console control handler runs on a thread of its own, where any call may be made.
void removeFromHandler(const char* name) { kernhandles::removeFile(name); }

uint32_t processId() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

std::string machineName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!::GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

// Process ids are reused at once on Windows, and a process that cannot be opened may still run:
// no file is taken for abandoned here.
bool isProcessGone(uint32_t) { return false; }

}  // namespace kernreplace

extern "C" {

KERN_API int64_t kernOpen(const char* name, uint32_t flags, uint32_t mode) {
    OpenRequest request;
    std::wstring wide;
    if (!name || !toOpenRequest(flags, mode, &request) || !toWide(name, &wide)) return -1;
    if (kernhandles::opensForReplacing(flags) && request.disposition != CREATE_NEW)
        return openReplacing(name, wide, request, (flags & KERN_O_TRUNC) != 0);
    HANDLE file = createFile(wide, request.access, request.disposition, request.attributes);
    if (file == INVALID_HANDLE_VALUE) return -1;
    if (isDirectory(file)) {
        ::CloseHandle(file);
        return -1;
    }
    if (request.disposition == CREATE_NEW && kernhandles::opensForReplacing(flags)) {
        // An exclusive create makes the file itself, so nothing was there to harm; a discard
        // removes it again.
        auto replacement = std::make_unique<kernhandles::Replacement>();
        replacement->target = name;
        replacement->pending = name;
        replacement->inPlace = true;
        replacement->listed = kernreplace::list(name);
        return kernhandles::adoptFile(file, false, replacement.release());
    }
    return kernhandles::adoptFile(file, request.append, nullptr);
}

// Every rename that a commit makes is written through (renameOver): there is nothing left to flush.
KERN_API int32_t kernFlushFolder(const char* name) { return name ? 1 : 0; }

}  // extern "C"

#endif  // _WIN32
