// entry.cpp - the filter's three exported entry points.
//
// Each call is complete in itself: it opens (or, for fltInfo, is given) one handle, identifies or
// writes the file through the handler of its format, closes what it opened and returns a result
// code. Nothing is kept between calls.
#include "filter/calsfilter.h"

#include "Common/CT2Tools/orientation.h"
#include "Common/codec_results.h"
#include "filter/dispatch.h"
#include "host/bitmap_geometry.h"
#include "host/kernel.h"

namespace {

constexpr uint32_t kOpenForLoad = KERN_O_RDONLY;
constexpr uint32_t kModeForLoad = KERN_S_IREAD;

// Width padded up to a multiple of 32 bits, in bytes; 32-bit arithmetic as the host computes it.
uint32_t paddedRowBytes(uint32_t width, uint32_t bitsPerPixel) {
    return ((width * bitsPerPixel + 31) >> 3) & ~3u;
}

void copyCompressionName(char16_t* destination, const char16_t* name) {
    uint32_t i = 0;
    for (; i + 1 < FILE_INFO_NAME_CHARS && name[i] != 0; i++) destination[i] = name[i];
    destination[i] = 0;
}

void describeFile(const IdentifiedFile& file, FileInfo* info) {
    info->formatCode = file.formatCode;
    if (file.formatCode == FMT_CT4) {
        info->width = ct4HeaderWidth(&file.ct4Header);
        info->height = ct4HeaderHeight(&file.ct4Header);
        info->xResolution = ct4HeaderResolution(&file.ct4Header);
        info->yResolution = info->xResolution;
        info->viewPerspective = ct4HeaderHasOrientationMark(&file.ct4Header) ? 1 : 6;
    } else {
        info->width = static_cast<uint32_t>(file.faxHeader.width);
        info->height = static_cast<uint32_t>(file.faxHeader.height);
        info->xResolution = file.faxHeader.xResolution;
        info->yResolution = file.faxHeader.xResolution;
        info->viewPerspective = calsFlagsToPerspective(file.faxHeader.orientationFlags);
    }
    copyCompressionName(info->compressionName, fltFindHandler(file.formatCode)->compressionName);
    info->bitsPerPixel = 1;
    info->zeroField = 0;
    info->imageSize = static_cast<uint64_t>(info->height) * paddedRowBytes(info->width, info->bitsPerPixel);
}

}  // namespace

extern "C" {

FLT_API int32_t fltInfo(InfoRequest* infoRequest) {
    if (!infoRequest || !infoRequest->fileInfo) return FLT_ERR_INVALID_PARAMETER;
    IdentifiedFile file;
    (void)kernSeek(infoRequest->fileHandle, 0, KERN_SEEK_SET);
    int32_t result = fltIdentifyFile(infoRequest->fileHandle, &file);
    if (result != FLT_SUCCESS) return result;
    describeFile(file, infoRequest->fileInfo);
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
