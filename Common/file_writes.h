/* SPDX-License-Identifier: MIT */
// file_writes.h - how the format modules write: all of the bytes at the handle's position, or
// FLT_ERR_FILE_WRITE.
#pragma once

#include <cstdint>

#include "host/kernel.h"
#include "host/records.h"

inline int32_t writeAll(int64_t handle, const void* bytes, uint32_t count) {
    return kernWrite(handle, bytes, count) == count ? FLT_SUCCESS : FLT_ERR_FILE_WRITE;
}
