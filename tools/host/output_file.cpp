// SPDX-License-Identifier: MIT
// output_file.cpp - calstool's outputs through the kernel's new files beside their names.
#include "tools/host/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "host/kernel.h"
#include "tools/host/pipes.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

// The kernel's handle of the new file with a buffer before it: the writers give many small
// pieces (PDF objects, PNG chunks), and each write through the handle is a system call.
struct BufferedHandle {
    int64_t handle = -1;
    std::vector<uint8_t> buffer;
    bool failed = false;
    int error = 0;  // errno of the write that failed
};

constexpr size_t kHandleBufferBytes = size_t{1} << 20;

bool sendToHandle(BufferedHandle* file, const uint8_t* bytes, size_t count) {
    while (count > 0 && !file->failed) {
        uint32_t piece = static_cast<uint32_t>(std::min<size_t>(count, UINT32_C(1) << 30));
        errno = 0;
        if (kernWrite(file->handle, bytes, piece) != piece) {
            file->failed = true;
            file->error = errno != 0 ? errno : EIO;
        }
        bytes += piece;
        count -= piece;
    }
    return !file->failed;
}

bool flushHandle(BufferedHandle* file) {
    bool sent = sendToHandle(file, file->buffer.data(), file->buffer.size());
    file->buffer.clear();
    return sent;
}

int32_t writeToHandle(void* context, const void* bytes, size_t count) {
    auto* file = static_cast<BufferedHandle*>(context);
    if (file->failed) return 0;
    const auto* data = static_cast<const uint8_t*>(bytes);
    if (file->buffer.size() + count > kHandleBufferBytes && !flushHandle(file)) return 0;
    // A piece the size of the buffer goes to the file as it is, not through the buffer.
    if (count >= kHandleBufferBytes) return sendToHandle(file, data, count) ? 1 : 0;
    file->buffer.insert(file->buffer.end(), data, data + count);
    return 1;
}

size_t readFromHandle(void* context, void* bytes, size_t count) {
    auto* file = static_cast<BufferedHandle*>(context);
    if (!flushHandle(file)) return 0;
    size_t done = 0;
    while (done < count) {
        uint32_t piece = static_cast<uint32_t>(std::min<size_t>(count - done, UINT32_C(1) << 30));
        uint32_t got = kernRead(file->handle, static_cast<uint8_t*>(bytes) + done, piece);
        done += got;
        if (got < piece) break;
    }
    return done;
}

int64_t seekHandle(void* context, int64_t offset, int32_t origin) {
    auto* file = static_cast<BufferedHandle*>(context);
    if (!flushHandle(file)) return -1;
    return kernSeek(file->handle, offset, origin);
}

FileSink sinkOf(BufferedHandle* file) {
    FileSink sink;
    sink.context = file;
    sink.write = writeToHandle;
    sink.read = readFromHandle;
    sink.seek = seekHandle;
    return sink;
}

// A device or a FIFO, written in place through a stream of calstool's own.
Failure writeSpecialFile(const std::string& path, const FileWriter& write) {
    FILE* stream = openFile(path, "wb");
    if (!stream) return {TOOL_ERR_WRITE, std::strerror(errno)};
    Failure failure = write(fileSinkOf(stream));
    bool closed = std::fclose(stream) == 0;
    if (succeeded(failure) && !closed) failure = {TOOL_ERR_WRITE, std::strerror(errno)};
    return failure;
}

#if defined(_WIN32)

BOOL WINAPI onConsoleControl(DWORD) {
    kernRemoveUnfinished();
    removeTemporaryFiles();
    return FALSE;  // the next handler, the system's own, ends the process
}

#else

void onTerminatingSignal(int signal) {
    kernRemoveUnfinished();
    removeTemporaryFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#endif

}  // namespace

bool isSpecialFile(const std::string& path) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(pathFromUtf8(path), error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
           !std::filesystem::is_directory(status);
}

Failure writeOutputFile(const std::string& path, const FileWriter& write) {
    if (isSpecialFile(path)) return writeSpecialFile(path, write);
    // Truncating: even a writer that writes nothing makes an empty file of the output.
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
    if (handle == -1) return {TOOL_ERR_WRITE, whyNoNewFile(path)};
    BufferedHandle file;
    file.handle = handle;
    file.buffer.reserve(kHandleBufferBytes);
    Failure failure = write(sinkOf(&file));
    if (succeeded(failure) && !flushHandle(&file)) failure = {TOOL_ERR_WRITE, std::strerror(file.error)};
    if (!succeeded(failure)) {
        kernDiscard(handle);
        return failure;
    }
    if (kernCommit(handle) != 1) return {TOOL_ERR_WRITE, "the new file could not be put in place; the old one is kept"};
    return {};
}

std::string whyNoNewFile(const std::string& path) {
    std::filesystem::path name = pathFromUtf8(path);
    std::filesystem::path folder = name.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return "its folder does not exist";
    if (std::filesystem::is_symlink(name, error) && !std::filesystem::exists(name, error)) {
        std::filesystem::path target = std::filesystem::read_symlink(name, error);
        if (!target.is_absolute()) target = folder / target;
        std::filesystem::path targetFolder = target.parent_path();
        if (!std::filesystem::is_directory(targetFolder, error))
            return "it is a symlink to " + utf8FromPath(target) + ", whose folder does not exist";
    }
    if (std::filesystem::is_directory(name, error)) return "it is a folder";
    if (std::filesystem::exists(name, error) && !std::filesystem::is_regular_file(name, error))
        return "it is no regular file";
#if !defined(_WIN32)
    if (::access(utf8FromPath(folder).c_str(), W_OK) != 0)
        return "the folder takes no new file, and a file is only ever replaced by a complete new one beside it";
    if (std::filesystem::exists(name, error) && ::access(path.c_str(), W_OK) != 0) return "the file is read-only";
#endif
    return {};
}

void removeUnfinishedOutputsOnInterrupt() {
#if defined(_WIN32)
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    // SIGPIPE too: a reader of standard output that goes away (| head) ends calstool as it
    // would have, status 141, with nothing left behind.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction action {};
        action.sa_handler = onTerminatingSignal;
        sigemptyset(&action.sa_mask);
        // A signal that is ignored (a job started with nohup) stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

ByteSink byteSinkOf(const FileSink& file) {
    ByteSink sink;
    sink.context = const_cast<FileSink*>(&file);
    sink.write = [](void* context, const uint8_t* bytes, size_t count) {
        const auto* target = static_cast<const FileSink*>(context);
        return target->write(target->context, bytes, count) == 1;
    };
    return sink;
}

bool isUnfinishedOutput(const std::string& path) { return kernIsPendingName(path.c_str()) == 1; }

bool isAbandonedOutput(const std::string& file, const std::string& output) {
    return kernIsAbandonedPending(file.c_str(), output.c_str()) == 1;
}

}  // namespace calstool
