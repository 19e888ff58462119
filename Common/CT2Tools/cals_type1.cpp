// SPDX-License-Identifier: MIT
// cals_type1.cpp - CALS Type 1: the text header, then one untiled G4 stream at offset 2048.
//
// File layout (offset, length, content):
//      0   2048  text header, record 7 "rtype: 1"
//   2048   rest  G4 data of the whole image, written and read by the fax codec
//
// The filter writes and reads the header; the bytes after it are the codec's alone.
#include "Common/CT2Tools/cals_type1.h"

#include "Common/CT2Tools/cals_header.h"
#include "Common/codec_results.h"
#include "host/fax.h"
#include "host/kernel.h"

namespace {

constexpr uint64_t kImageDataOffset = CALS_HEADER_SIZE;

// The codec always encodes the pixels as they lie in memory: the orientation travels in the
// header's rorient record instead.
constexpr int32_t kCodecViewPerspective = 1;

// A white page is written by some writers as the whole text header alone, with no G4 data at all;
// a file that ends inside its header stays the codec's to refuse.
bool hasNoImageData(int64_t handle) {
    int64_t fileSize = kernSeek(handle, 0, KERN_SEEK_END);
    return fileSize >= 0 && static_cast<uint64_t>(fileSize) == kImageDataOffset;
}

int32_t whitenBitmap(BitmapDesc* bitmap) {
    if (!bitmap->bits || bitmap->height <= 0 || bitmap->width <= 0) return FLT_ERR_INVALID_PARAMETER;
    kernMemSet(bitmap->bits, 0, uint64_t{bitmap->bytesPerLine} * static_cast<uint64_t>(bitmap->height));
    return FLT_SUCCESS;
}

}  // namespace

int32_t calsSaveType1(const SaveRequest* saveRequest, int64_t handle) {
    BitmapDesc* bitmap = saveRequest->bitmap;
    const int32_t callersPerspective = bitmap->viewPerspective;
    int32_t result = calsWriteTextHeader(handle, bitmap, CALS_KIND_TYPE1);
    if (result < FLT_SUCCESS) return result;

    bitmap->viewPerspective = kCodecViewPerspective;
    result = faxSavePlain(saveRequest, handle, bitmap, saveRequest->bitsPerPixel, saveRequest->formatCode,
                          saveRequest->saveParam, saveRequest->codecValue1, saveRequest->codecValue2, 0, 0, 0, 0);
    bitmap->viewPerspective = callersPerspective;  // on success and on failure alike
    return result;  // the codec's own, unchanged
}

int32_t calsLoadType1(const LoadRequest* loadRequest, int64_t handle, FaxHeader* faxHeader) {
    faxHeader->codecFormat = FMT_FAX_G4;
    faxHeader->dataOffset = kImageDataOffset;
    BitmapDesc* bitmap = loadRequest->bitmap;
    FileInfo* fileInfo = loadRequest->fileInfo;
    // From the bitmap to the file information, never the other way: the rorient record reaches
    // the codec in faxHeader's orientation flags.
    fileInfo->viewPerspective = bitmap->viewPerspective;
    // Data that is present but too short for the rows stays the codec's to refuse.
    if (hasNoImageData(handle)) return whitenBitmap(bitmap);
    int32_t result = faxLoadPlain(loadRequest, handle, faxHeader, fileInfo, bitmap, loadRequest->codecValue1,
                                  bitmap->codecParam, loadRequest->codecValue2);
    return plainLoadResult(result);
}
