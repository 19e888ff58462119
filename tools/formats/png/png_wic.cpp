// png_wic.cpp - PNG through the Windows Imaging Component, in the raster module's Windows build:
// any PNG that WIC decodes read into calstool's bitmap by the colour rule, its resolution from
// the pHYs chunk as the file holds it, and 8-bit grey previews written by WIC's PNG encoder.
// 1-bit pages are written by png_writer.cpp, as on every system.
//
// SPDX-License-Identifier: MIT
#include <wincodec.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/formats/module_parts.h"
#include "tools/formats/png/png_layout.h"
#include "tools/formats/wic_read.h"
#include "tools/host/big_endian.h"
#include "tools/host/results.h"
#include "tools/host/utf8.h"

namespace calstool::raster {

namespace {

namespace layout = calstool::png;

// The pHYs chunk before the image data, its CRC checked, as libpng takes it: WIC reports 96 dpi
// for a PNG without one, where calstool says that the file gives none. Returns whether one in
// metres was found.
bool readPhys(FILE* file, uint32_t* x, uint32_t* y) {
    uint8_t head[layout::kHeaderBytes];
    if (std::fread(head, 1, sizeof head, file) != sizeof head) return false;
    for (;;) {
        uint8_t chunk[layout::kChunkHeadBytes + layout::kPhysBytes + layout::kChunkCrcBytes];
        if (std::fread(chunk, 1, layout::kChunkHeadBytes, file) != layout::kChunkHeadBytes) return false;
        uint32_t length = bigEndian32(chunk);
        const uint8_t* type = chunk + layout::kChunkLengthBytes;
        if (length > layout::kMaxChunkData || std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            return false;
        if (std::memcmp(type, "pHYs", 4) == 0 && length == layout::kPhysBytes) {
            uint8_t* data = chunk + layout::kChunkHeadBytes;
            if (std::fread(data, 1, layout::kPhysBytes + layout::kChunkCrcBytes, file) !=
                layout::kPhysBytes + layout::kChunkCrcBytes)
                return false;
            if (layout::crcOf(0, type, layout::kChunkTypeBytes + layout::kPhysBytes) !=
                bigEndian32(data + layout::kPhysBytes))
                return false;
            if (data[layout::kPhysUnit] != layout::kPhysUnitMetre) return false;
            *x = bigEndian32(data + layout::kPhysX);
            *y = bigEndian32(data + layout::kPhysY);
            return true;
        }
        if (_fseeki64(file, int64_t{length} + int64_t{layout::kChunkCrcBytes}, SEEK_CUR) != 0) return false;
    }
}

int32_t pngTags(const char* path, IWICBitmapFrameDecode*, RasterBitmap* bitmap, RasterMessage*) {
    bitmap->xResolution = 0;
    bitmap->yResolution = 0;
    FILE* file = openFile(path, "rb");
    uint32_t x = 0, y = 0;
    if (file && readPhys(file, &x, &y)) {
        bitmap->xResolution = layout::dotsPerInch(x);
        bitmap->yResolution = layout::dotsPerInch(y);
    }
    if (file) std::fclose(file);
    return 1;
}

// The PNG into memory: calstool holds the output file open while a module writes it, which
// WIC's own file streams, opened without sharing, would not.
HRESULT encodeGrey(IWICImagingFactory* factory, const RasterGreyImage& image, IStream* stream) {
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    HRESULT hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, nullptr);
    if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
    if (SUCCEEDED(hr)) hr = frame->SetSize(static_cast<UINT>(image.width), static_cast<UINT>(image.height));
    WICPixelFormatGUID format = image.bitDepth == 1 ? GUID_WICPixelFormatBlackWhite : GUID_WICPixelFormat8bppGray;
    WICPixelFormatGUID asked = format;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && !IsEqualGUID(format, asked)) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr)) hr = frame->SetResolution(image.xResolution, image.yResolution);
    if (SUCCEEDED(hr) && image.rowBytes * static_cast<size_t>(image.height) > UINT32_MAX) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr))
        hr = frame->WritePixels(static_cast<UINT>(image.height), static_cast<UINT>(image.rowBytes),
                                static_cast<UINT>(image.rowBytes * static_cast<size_t>(image.height)),
                                const_cast<BYTE*>(image.pixels));
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    release(frame);
    release(encoder);
    return hr;
}

// The stream's bytes into the new file.
int32_t saveStream(IStream* stream, const FileSink* file, RasterMessage* message) {
    STATSTG facts{};
    HGLOBAL memory = nullptr;
    if (FAILED(stream->Stat(&facts, STATFLAG_NONAME)) || FAILED(GetHGlobalFromStream(stream, &memory))) {
        putMessage(message, "cannot reach the encoded PNG");
        return TOOL_ERR_PNG;
    }
    size_t size = static_cast<size_t>(facts.cbSize.QuadPart);
    const void* bytes = GlobalLock(memory);
    bool written = bytes && file->write(file->context, bytes, size) == 1;
    if (bytes) GlobalUnlock(memory);
    if (!written) {
        putMessage(message, std::strerror(errno));
        return TOOL_ERR_WRITE;
    }
    return 1;
}

}  // namespace

int32_t readPng(const char* path, const RasterAllocator* allocator, RasterBitmap* bitmap, RasterMessage* message) {
    return readThroughWic(path, GUID_ContainerFormatPng, TOOL_ERR_PNG, allocator, bitmap, message, pngTags);
}

int32_t writeGreyPng(const FileSink* file, const RasterGreyImage* image, RasterMessage* message) {
    ComScope com;
    IWICImagingFactory* factory = imagingFactory(com, message);
    if (!factory) return TOOL_ERR_PNG;
    IStream* stream = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (SUCCEEDED(hr)) hr = encodeGrey(factory, *image, stream);
    factory->Release();
    int32_t result = 1;
    if (FAILED(hr)) {
        putWicMessage(message, "writing the PNG", hr);
        result = hr == E_OUTOFMEMORY ? TOOL_ERR_OUT_OF_MEMORY : TOOL_ERR_PNG;
    } else {
        result = saveStream(stream, file, message);
    }
    release(stream);
    return result;
}

}  // namespace calstool::raster
