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

namespace {

constexpr uint64_t kImageDataOffset = CALS_HEADER_SIZE;

// The codec always encodes the pixels as they lie in memory: the orientation travels in the
// header's rorient record instead.
constexpr int32_t kCodecViewPerspective = 1;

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
    int32_t result = faxLoadPlain(loadRequest, handle, faxHeader, fileInfo, bitmap, loadRequest->codecValue1,
                                  bitmap->codecParam, loadRequest->codecValue2);
    return plainLoadResult(result);
}
