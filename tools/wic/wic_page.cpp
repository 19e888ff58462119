// SPDX-License-Identifier: MIT
// wic_page.cpp - the upright page of a WIC stream, through the filter's fltInfo and fltLoad.
//
// The filter reads files through kernel handles, by name, so the stream's bytes are copied into
// a file of the decoder's own first: one made exclusively under a new name in the user's
// temporary folder, removed as soon as the page is read.
#include "tools/wic/wic_page.h"

#include <wincodec.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "filter/calsfilter.h"
#include "host/kernel.h"
#include "tools/host/load_checks.h"
#include "tools/host/upright.h"

namespace calswic {

namespace {

// A viewer's limit on the page, as the desktop loaders keep it: 4 gigapixels are 500 MB of bits,
// far beyond any drawing (an A0 sheet at 400 dpi is 248 megapixels); a header that declares more
// is refused before anything is allocated.
constexpr uint64_t kMaxPixels = 4000000000ull;
constexpr ULONG kCopyChunk = 1u << 16;

struct CopiedStream {
    wchar_t name[MAX_PATH + 1] = {};
    std::string utf8Name;
    uint64_t size = 0;
};

HRESULT rewind(IStream* stream) {
    LARGE_INTEGER zero{};
    return stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

HRESULT utf8Of(const wchar_t* wide, std::string* out) {
    int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return E_FAIL;
    out->assign(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, out->data(), length, nullptr, nullptr) != length)
        return E_FAIL;
    out->resize(static_cast<size_t>(length) - 1);
    return S_OK;
}

HRESULT writeStreamTo(IStream* stream, HANDLE file, uint64_t* size) {
    static thread_local uint8_t chunk[kCopyChunk];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = stream->Read(chunk, kCopyChunk, &got);
        if (FAILED(hr)) return hr;
        if (got == 0) return S_OK;
        DWORD written = 0;
        if (!WriteFile(file, chunk, got, &written, nullptr) || written != got)
            return HRESULT_FROM_WIN32(GetLastError());
        *size += got;
    }
}

// The stream from offset 0 into a new file; on success the caller removes it (removeCopy).
HRESULT copyStream(IStream* stream, CopiedStream* copy) {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return E_FAIL;
    // GetTempFileNameW creates the file under a name that no file had, so nobody else's file is
    // ever written to or read as the page.
    if (GetTempFileNameW(folder, L"cal", 0, copy->name) == 0) return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = utf8Of(copy->name, &copy->utf8Name);
    HANDLE file = SUCCEEDED(hr) ? CreateFileW(copy->name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                              FILE_ATTRIBUTE_TEMPORARY, nullptr)
                                : INVALID_HANDLE_VALUE;
    if (SUCCEEDED(hr) && file == INVALID_HANDLE_VALUE) hr = HRESULT_FROM_WIN32(GetLastError());
    if (SUCCEEDED(hr)) hr = rewind(stream);
    if (SUCCEEDED(hr)) hr = writeStreamTo(stream, file, &copy->size);
    if (file != INVALID_HANDLE_VALUE && !CloseHandle(file) && SUCCEEDED(hr)) hr = HRESULT_FROM_WIN32(GetLastError());
    if (FAILED(hr)) DeleteFileW(copy->name);
    return hr;
}

void removeCopy(const CopiedStream& copy) { DeleteFileW(copy.name); }

int32_t describeCopy(const CopiedStream& copy, FileInfo* info) {
    int64_t handle = kernOpen(copy.utf8Name.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    if (handle == -1) return FLT_ERR_FILE_OPEN;
    InfoRequest request{};
    request.fileName = copy.utf8Name.c_str();
    request.fileHandle = handle;
    request.fileInfo = info;
    int32_t result = fltInfo(&request);
    kernClose(handle);
    return result;
}

// The stored rows, padded to 32 bits as the filter decodes them.
HRESULT loadStoredRows(const CopiedStream& copy, const FileInfo& info, UprightBitmap* stored) {
    stored->width = static_cast<int32_t>(info.width);
    stored->height = static_cast<int32_t>(info.height);
    stored->stride = static_cast<uint32_t>((uint64_t{info.width} + 31) / 32 * 4);
    stored->bits = static_cast<uint8_t*>(calloc(stored->stride, info.height));
    if (!stored->bits) return E_OUTOFMEMORY;
    BitmapDesc bitmap{};
    bitmap.width = stored->width;
    bitmap.height = stored->height;
    bitmap.viewPerspective = info.viewPerspective;
    bitmap.xResolution = static_cast<int32_t>(info.xResolution);
    bitmap.yResolution = static_cast<int32_t>(info.yResolution);
    bitmap.bytesPerLine = stored->stride;
    bitmap.bits = stored->bits;
    FileInfo loadInfo = info;
    LoadRequest request{};
    request.fileName = copy.utf8Name.c_str();
    request.bitmap = &bitmap;
    request.fileInfo = &loadInfo;
    int32_t result = fltLoad(&request);
    if (result == FLT_SUCCESS) return S_OK;
    free(stored->bits);
    stored->bits = nullptr;
    return result == FLT_ERR_NO_MEMORY ? E_OUTOFMEMORY : WINCODEC_ERR_BADIMAGE;
}

// The upright page of the stored rows, which it takes over or frees.
HRESULT turnUpright(UprightBitmap* stored, int32_t viewPerspective, UprightPage* page) {
    UprightBitmap upright{};
    if (!uprightSize(viewPerspective, stored->width, stored->height, &upright.width, &upright.height)) {
        free(stored->bits);
        return WINCODEC_ERR_BADIMAGE;
    }
    upright.stride = static_cast<uint32_t>((static_cast<uint64_t>(upright.width) + 7) / 8);
    upright.bits = static_cast<uint8_t*>(calloc(upright.stride, static_cast<size_t>(upright.height)));
    bool turned = upright.bits && uprightTransform(stored, viewPerspective, &upright);
    free(stored->bits);
    stored->bits = nullptr;
    if (!turned) {
        free(upright.bits);
        return E_OUTOFMEMORY;
    }
    page->width = upright.width;
    page->height = upright.height;
    page->stride = upright.stride;
    page->bits = upright.bits;
    return S_OK;
}

HRESULT loadCopy(const CopiedStream& copy, UprightPage* page) {
    FileInfo info{};
    int32_t result = describeCopy(copy, &info);
    if (result == FLT_ERR_NO_MEMORY) return E_OUTOFMEMORY;
    if (result != FLT_SUCCESS) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    if (info.width == 0 || info.height == 0 || info.width > INT32_MAX || info.height > INT32_MAX)
        return WINCODEC_ERR_BADIMAGE;
    if (uint64_t{info.width} * info.height > kMaxPixels) return E_OUTOFMEMORY;
    // Refused before the bitmap is allocated: a tiny file may declare a huge image.
    if (info.formatCode == FMT_CALS_TYPE1 && !type1DataHoldsRows(copy.size, info.height)) return WINCODEC_ERR_BADIMAGE;
    UprightBitmap stored{};
    HRESULT hr = loadStoredRows(copy, info, &stored);
    if (FAILED(hr)) return hr;
    hr = turnUpright(&stored, info.viewPerspective, page);
    if (FAILED(hr)) return hr;
    page->xResolution = info.xResolution;
    page->yResolution = info.yResolution;
    return S_OK;
}

}  // namespace

HRESULT identifyStream(IStream* stream) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &position);
    if (FAILED(hr)) return hr;
    CopiedStream copy;
    hr = copyStream(stream, &copy);
    if (SUCCEEDED(hr)) {
        FileInfo info{};
        hr = describeCopy(copy, &info) == FLT_SUCCESS ? S_OK : S_FALSE;
        removeCopy(copy);
    }
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
    HRESULT restored = stream->Seek(back, STREAM_SEEK_SET, nullptr);
    return FAILED(hr) ? hr : FAILED(restored) ? restored : hr;
}

HRESULT loadUprightPage(IStream* stream, UprightPage* page) {
    CopiedStream copy;
    HRESULT hr = copyStream(stream, &copy);
    if (FAILED(hr)) return hr;
    hr = loadCopy(copy, page);
    removeCopy(copy);
    return hr;
}

void freePage(UprightPage* page) {
    free(page->bits);
    *page = UprightPage{};
}

}  // namespace calswic
