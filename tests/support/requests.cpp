// SPDX-License-Identifier: MIT
// requests.cpp - the entry points' requests as the tests make them.
#include "support/requests.h"

#include <gtest/gtest.h>

#include "filter/calsfilter.h"
#include "filter/dispatch.h"
#include "host/kernel.h"

namespace calstest {

// Nothing is copied: the request points at bitmap.desc as well as at path's characters, so both
// have to stay alive until the call that takes the request returns. The two save helpers below
// build it as a local and use it at once.
SaveRequest saveRequestFor(const std::string& path, Bitmap& bitmap, uint32_t formatCode) {
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap.desc;
    request.bitsPerPixel = 1;
    request.formatCode = formatCode;
    return request;
}

int32_t saveFile(const std::string& path, Bitmap& bitmap, uint32_t formatCode) {
    SaveRequest request = saveRequestFor(path, bitmap, formatCode);
    return fltSave(&request);
}

int32_t saveKeepingWrites(const std::string& path, Bitmap& bitmap, uint32_t formatCode) {
    // The lookup comes before the open, so a format without a handler returns without creating or
    // truncating anything at path.
    const FormatHandler* handler = fltFindHandler(formatCode);
    if (!handler) return FLT_ERR_FORMAT_NOT_SUPPORTED;
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
    if (handle == -1) return FLT_ERR_FILE_CREATE;
    SaveRequest request = saveRequestFor(path, bitmap, formatCode);
    int32_t result = handler->save(&request, handle);
    kernClose(handle);
    return result;
}

int32_t loadFile(const std::string& path, Bitmap& bitmap, FileInfo* fileInfo) {
    LoadRequest request{path.c_str(), &bitmap.desc, 0, 0, fileInfo};
    return fltLoad(&request);
}

int32_t loadFile(const std::string& path, Bitmap& bitmap) {
    FileInfo fileInfo{};
    return loadFile(path, bitmap, &fileInfo);
}

BitmapDesc descOf(int32_t width, int32_t height, int32_t resolution) {
    // bits stays null and bytesPerLine and yResolution stay 0, so this suits only code that reads
    // the other fields.
    BitmapDesc desc{};
    desc.width = width;
    desc.height = height;
    desc.xResolution = resolution;
    desc.viewPerspective = 1;
    return desc;
}

int32_t infoFile(const std::string& path, FileInfo* fileInfo) {
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    // EXPECT_NE records the failure but does not leave the function, so the test below still has
    // to keep -1 from fltInfo and kernClose.
    EXPECT_NE(handle, -1) << path;
    if (handle == -1) return FLT_ERR_FILE_OPEN;
    InfoRequest request{nullptr, handle, fileInfo};
    int32_t result = fltInfo(&request);
    kernClose(handle);
    return result;
}

}  // namespace calstest
