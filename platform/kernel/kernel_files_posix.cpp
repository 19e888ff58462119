// SPDX-License-Identifier: MIT
// kernel_files_posix.cpp - the system calls behind the kernel's file handles on POSIX.
//
// The handles themselves are kernel_handles.cpp's. Reads and writes go through pread/pwrite at
// the handle's own position.
//
// A handle opened for writing a regular file writes a new file beside it (kernel_handles.h). The
// new file takes the old one's permission bits, and its owner and group where the process may
// set them; a symlink at the name stays, and the file it leads to is replaced. A name that is
// not a regular file (a FIFO, a device, a folder) is refused, as it is for reading.
#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "host/kernel.h"
#include "kernel_handles.h"
#include "kernel_replace.h"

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

int openRetrying(const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens a regular file; -1 for anything else. Opened without blocking so that a FIFO named by a
// file cannot hang the caller; only regular files are handed out, and they never block.
int openRegular(const char* name, int posixFlags, mode_t mode, struct stat* info) {
    int fd = openRetrying(name, posixFlags | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Hops of symlinks followed to the file a name leads to, as the system's own limit.
constexpr int kMostLinks = 40;

// The name of the file that name leads to through its symlinks; a link to a missing file leads
// to that missing name, where an open that creates would make the file. False for a loop.
bool followLinksByText(const std::string& name, std::string* target) {
    std::string at = name;
    for (int hop = 0; hop <= kMostLinks; hop++) {
        struct stat info;
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            *target = at;
            return true;
        }
        char link[PATH_MAX];
        ssize_t length = ::readlink(at.c_str(), link, sizeof link);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof link) return false;
        std::string leadsTo(link, static_cast<size_t>(length));
        size_t slash = at.rfind('/');
        at = leadsTo[0] == '/' || slash == std::string::npos ? leadsTo : at.substr(0, slash + 1) + leadsTo;
    }
    return false;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// As followLinksByText, and false for a name whose file has no name of its own that the links'
// text leads to (a descriptor's link under /proc, a file already deleted): no new file can be put
// beside such a file.
bool followLinks(const std::string& name, std::string* target) {
    if (!followLinksByText(name, target)) return false;
    struct stat byName, byTarget;
    bool named = ::stat(name.c_str(), &byName) == 0;
    bool targeted = ::stat(target->c_str(), &byTarget) == 0;
    if (named != targeted) return false;
    return !named || sameFile(byName, byTarget);
}

// Whether this process may write the regular file name, as an open for writing finds out.
bool mayWrite(const char* name) {
    int fd = openRetrying(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Gives the new file the old one's owner, group and permission bits. The owner goes first: a
// change of owner clears the set-user-ID and set-group-ID bits that the mode then sets again.
void takeOldFilesKeeping(int fd, const struct stat& old) {
    struct stat now;
    // Only a privileged process may give a file another owner; any other takes at least the old
    // group where it belongs to it, and else the new file stays the process's.
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Neither could be given.
    }
    (void)::fchmod(fd, old.st_mode & 07777);
}

// Creates the new file beside target under a name no other file has, listed for
// kernRemoveUnfinished; -1 when the folder takes no new file. The name is listed before the file
// is made, so that a signal at any moment finds every file made.
int createPending(const std::string& target, mode_t mode, std::string* pending, int32_t* listed) {
    int fd = -1;
    auto create = [&](const std::string& name) {
        fd = openRetrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return kernreplace::Created::Made;
        return errno == EEXIST ? kernreplace::Created::NameTaken : kernreplace::Created::Failed;
    };
    return kernreplace::createPending(target, create, pending, listed) ? fd : -1;
}

// An open for writing without append: the name is checked as an open of it would check it (a
// regular file that this process may write, or none where the flags create one), and the
// handle's file is a new one beside it.
int64_t openReplacing(const char* name, int posixFlags, uint32_t mode) {
    // No name, or a folder's: no file to write.
    size_t length = std::strlen(name);
    if (length == 0 || name[length - 1] == '/') return -1;
    auto replacement = std::make_unique<kernhandles::Replacement>();
    replacement->truncates = (posixFlags & O_TRUNC) != 0;
    if (!followLinks(name, &replacement->target)) return -1;
    const char* target = replacement->target.c_str();
    // A name that is no regular file is refused before it is opened: opening a device may do
    // something of its own.
    struct stat old;
    if (::stat(target, &old) == 0) {
        if (!S_ISREG(old.st_mode) || (posixFlags & O_EXCL) || !mayWrite(target)) return -1;
        replacement->targetExisted = true;
    } else if (errno != ENOENT || !(posixFlags & O_CREAT)) {
        return -1;
    }
    int fd;
    if (posixFlags & O_EXCL) {
        // An exclusive create makes the file itself, so nothing was there to harm.
        struct stat made;
        fd = openRegular(target, posixFlags, toPosixMode(mode), &made);
        replacement->pending = replacement->target;
        replacement->inPlace = true;
        if (fd >= 0) replacement->listed = kernreplace::list(replacement->pending);
    } else {
        fd = createPending(replacement->target, replacement->targetExisted ? 0600 : toPosixMode(mode),
                           &replacement->pending, &replacement->listed);
        if (fd >= 0 && replacement->targetExisted) takeOldFilesKeeping(fd, old);
    }
    if (fd < 0) return -1;
    return kernhandles::adoptFile(fd, false, replacement.release());
}

// The folder that holds name.
std::string folderOf(const std::string& name) {
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// The folder of the file name flushed, so that the renames into it survive a power loss, the way
// git and SQLite make a rename durable.
bool flushFolderOf(const std::string& name) {
    int folder = openRetrying(folderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder < 0) return false;
    int result;
    do {
        result = ::fsync(folder);
    } while (result != 0 && errno == EINTR);
    ::close(folder);
    return result == 0;
}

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

bool flushFile(SystemFile fd) {
    int result;
    do {
        result = ::fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// The folder is flushed after the rename, so that the name is the new file's after a power loss.
// A failure there is not the save's: the name already holds the complete new file.
bool renameOver(const std::string& pending, const std::string& target, bool flushFolder) {
    if (::rename(pending.c_str(), target.c_str()) != 0) return false;
    if (flushFolder) (void)flushFolderOf(target);
    return true;
}

bool isStillAtName(SystemFile fd, const std::string& pending) {
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) != 0 || ::lstat(pending.c_str(), &named) != 0) return false;
    return S_ISREG(named.st_mode) && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void removeFile(const std::string& name) { (void)::unlink(name.c_str()); }

void closeFile(SystemFile fd) { ::close(fd); }

}  // namespace kernhandles

namespace kernreplace {

void removeFromHandler(const char* name) { (void)::unlink(name); }

uint32_t processId() { return static_cast<uint32_t>(::getpid()); }

std::string machineName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// Only ESRCH says that no such process runs; EPERM is a process of another user, still running.
bool isProcessGone(uint32_t pid) {
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

}  // namespace kernreplace

extern "C" {

KERN_API int64_t kernOpen(const char* name, uint32_t flags, uint32_t mode) {
    int posixFlags = 0;
    if (!name || !toPosixFlags(flags, &posixFlags)) return -1;
    if (kernhandles::opensForReplacing(flags)) return openReplacing(name, posixFlags, mode);
    struct stat info;
    int fd = openRegular(name, posixFlags, toPosixMode(mode), &info);
    if (fd < 0) return -1;
    return kernhandles::adoptFile(fd, (flags & KERN_O_APPEND) != 0, nullptr);
}

KERN_API int32_t kernFlushFolder(const char* name) { return name && flushFolderOf(name) ? 1 : 0; }

}  // extern "C"

#endif  // !_WIN32
