// SPDX-License-Identifier: MIT
// entry.cpp - the filter's three exported entry points.
//
// Each call is complete in itself: it opens (or, for fltInfo, is given) one handle, identifies or
// writes the file through the handler of its format, closes what it opened and returns a result
// code. Nothing is kept between calls.
#include "filter/calsfilter.h"

#include "Common/codec_results.h"
#include "filter/dispatch.h"
#include "host/bitmap_geometry.h"
#include "host/kernel.h"

namespace {

constexpr uint32_t kOpenForLoad = KERN_O_RDONLY;
constexpr uint32_t kModeForLoad = KERN_S_IREAD;

}  // namespace

extern "C" {

FLT_API int32_t fltInfo(InfoRequest* infoRequest) {
    if (!infoRequest || !infoRequest->fileInfo) return FLT_ERR_INVALID_PARAMETER;
    IdentifiedFile file;
    (void)kernSeek(infoRequest->fileHandle, 0, KERN_SEEK_SET);
    int32_t result = fltIdentifyFile(infoRequest->fileHandle, &file);
    if (result != FLT_SUCCESS) return result;
    fltDescribeFile(file, infoRequest->fileInfo);
    return FLT_SUCCESS;
}

FLT_API int32_t fltLoad(LoadRequest* loadRequest) {
    if (!loadRequest || !loadRequest->fileName) return FLT_ERR_NO_FILE_NAME;
    if (!loadRequest->bitmap || !loadRequest->fileInfo) return FLT_ERR_INVALID_PARAMETER;
    int64_t handle = kernOpen(loadRequest->fileName, kOpenForLoad, kModeForLoad);
    if (handle == -1) return FLT_ERR_FILE_OPEN;
    IdentifiedFile file;
    int32_t result = fltIdentifyFile(handle, &file);
    // The handler's result is the answer: each handler decides itself which codec results count
    // as success (the untiled load any result of 1 or more, the tiled loads exactly 1).
    if (result == FLT_SUCCESS) result = fltFindHandler(file.formatCode)->load(loadRequest, handle, &file);
    kernClose(handle);
    return result;
}

FLT_API int32_t fltSave(SaveRequest* saveRequest) {
    if (!saveRequest) return FLT_ERR_INVALID_PARAMETER;
    if (saveRequest->bitsPerPixel != 1) return FLT_ERR_BITS_PER_PIXEL;
    if (!saveRequest->fileName) return FLT_ERR_NO_FILE_NAME;
    if (!bitmapIsUsable(saveRequest->bitmap)) return FLT_ERR_INVALID_PARAMETER;
    // Refused before the name is touched: a format the filter cannot write leaves no file.
    const FormatHandler* handler = fltFindHandler(saveRequest->formatCode);
    if (!handler) return FLT_ERR_FORMAT_NOT_SUPPORTED;
    int64_t handle = fltOpenForSave(saveRequest->fileName);
    if (handle == -1) return FLT_ERR_FILE_CREATE;
    // A save that failed removes what it wrote and leaves the old file as it was. A successful
    // save's result (the Type 1 codec's own, 1 or more) is returned unchanged.
    return fltFinishSave(handle, handler->save(saveRequest, handle));
}

}  // extern "C"
