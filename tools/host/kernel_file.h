/* SPDX-License-Identifier: MIT */
// kernel_file.h - a kernel library file handle that closes itself on every path.
#pragma once

#include <cstdint>
#include <string>

#include "host/kernel.h"

namespace calstool {

struct KernelFile {
    int64_t handle = -1;
    KernelFile() = default;
    explicit KernelFile(const std::string& path) : handle(kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD)) {}
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;
    ~KernelFile() {
        if (handle != -1) kernClose(handle);
    }
    bool open() const { return handle != -1; }
};

}  // namespace calstool
