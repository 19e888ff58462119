// SPDX-License-Identifier: MIT
// output_file.cpp - calstool's outputs through the kernel's new files beside their names.
#include "tools/host/output_file.h"

#include <csignal>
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
#include "tools/host/utf8.h"

namespace calstool {

namespace {

// A name that exists and is no regular file, once its symlinks are followed.
bool isSpecialFile(const std::string& path) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(pathFromUtf8(path), error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
           !std::filesystem::is_directory(status);
}

std::string pendingNameOf(int64_t handle) {
    uint32_t needed = kernPendingName(handle, nullptr, 0);
    if (needed == 0) return {};
    std::vector<char> name(needed);
    if (kernPendingName(handle, name.data(), needed) != needed) return {};
    return std::string(name.data());
}

#if defined(_WIN32)

BOOL WINAPI onConsoleControl(DWORD) {
    kernRemoveUnfinished();
    return FALSE;  // the next handler, the system's own, ends the process
}

#else

void onTerminatingSignal(int signal) {
    kernRemoveUnfinished();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#endif

}  // namespace

Failure writeOutputFile(const std::string& path, const FileWriter& write) {
    if (isSpecialFile(path)) return write(path);
    // Truncating: even a writer that writes nothing makes an empty file of the output.
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
    if (handle == -1) return {TOOL_ERR_WRITE, whyNoNewFile(path)};
    std::string pending = pendingNameOf(handle);
    Failure failure = pending.empty() ? Failure{TOOL_ERR_WRITE, "the new file has no name"} : write(pending);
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
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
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

bool isUnfinishedOutput(const std::string& path) { return kernIsPendingName(path.c_str()) == 1; }

}  // namespace calstool
