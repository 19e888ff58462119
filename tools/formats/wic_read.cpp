// wic_read.cpp - PNG and TIFF pages through WIC: the frame's pixels in bands of rows, as they are
// for a bilevel frame, converted to 8-bit RGBA with straight alpha and thresholded by the colour
// rule for every other one, so that the page holds only the bitmap and one band at a time.
//
// SPDX-License-Identifier: MIT
#include "tools/formats/wic_read.h"

#include <cstdio>
#include <vector>

#include "tools/formats/module_parts.h"
#include "tools/host/colour_rule.h"
#include "tools/host/results.h"
#include "tools/host/utf8.h"

namespace calstool::raster {

namespace {

// Rows converted at a time: a band of an A0 sheet's width (14,000 pixels) is 3.5 MB of RGBA.
constexpr UINT kBandRows = 64;
// Must match the four bytes per pixel of the 32bppRGBA target format, and makes isBlackPixel take
// its case with alpha.
constexpr uint32_t kRgbaChannels = 4;

// Rows of rowBytes a band holds: at most kBandRows, and no more than WIC's 32-bit buffer size
// counts; 0 when not even one row fits.
INT bandRows(uint64_t rowBytes) {
    // Dividing the 32-bit limit by the row size gives the rows whose byte count still fits:
    // 56,000-byte rows would allow 76,695 and are capped at 64, while 100,000,000-byte rows allow
    // only 42.
    if (rowBytes == 0 || rowBytes > UINT32_MAX) return 0;
    uint64_t rows = UINT32_MAX / rowBytes;
    return static_cast<INT>(rows < kBandRows ? rows : kBandRows);
}

// The last band is cut to what is left: with a height of 150 and bands of 64, y = 128 gives 22
// rows.
INT rowsFrom(const RasterBitmap& bitmap, int32_t y, INT band) {
    return bitmap.height - y < band ? bitmap.height - y : band;
}

// BlackWhite keeps 1 for white: the frame's rows inverted are the bitmap's.
HRESULT copyBilevel(IWICBitmapSource* source, const RasterBitmap& bitmap) {
    // Widened to 64 bits before the addition, so that a width near INT32_MAX cannot overflow; 13
    // pixels take 2 bytes.
    UINT rowBytes = static_cast<UINT>((static_cast<uint64_t>(bitmap.width) + 7) / 8);
    // Counted in strides, not in pixel bytes, because the rows lie a stride apart in the buffer
    // handed to CopyPixels.
    INT band = bandRows(bitmap.stride);
    if (band == 0) return E_OUTOFMEMORY;
    for (int32_t y = 0; y < bitmap.height; y += band) {
        INT rows = rowsFrom(bitmap, y, band);
        WICRect area = {0, y, bitmap.width, rows};
        // The last row counts only its pixel bytes, not its padding: 3 rows of 13 pixels at a
        // stride of 4 make 4 * 2 + 2 = 10 bytes.
        UINT bytes = static_cast<UINT>(uint64_t{bitmap.stride} * static_cast<uint64_t>(rows - 1) + rowBytes);
        HRESULT hr = source->CopyPixels(&area, bitmap.stride, bytes, rowOf(bitmap, y));
        if (FAILED(hr)) return hr;
        // Inverting also flips the unused low bits of a row's last byte, hence the mask after it:
        // for a width of 13, 0xFF00 >> 5 cut to a byte is 0xF8, which keeps the top five bits.
        for (INT r = 0; r < rows; r++) {
            uint8_t* row = rowOf(bitmap, y + r);
            for (UINT i = 0; i < rowBytes; i++) row[i] = static_cast<uint8_t>(~row[i]);
            // The bits beyond the width are left white.
            if (bitmap.width % 8) row[rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (bitmap.width % 8));
        }
    }
    return S_OK;
}

// Failures are carried in hr instead of returned at once, so that every path reaches the release
// of the converter. Only black pixels are written, so the bitmap has to be white on entry.
HRESULT thresholdColour(IWICImagingFactory* factory, IWICBitmapSource* frame, const RasterBitmap& bitmap) {
    IWICFormatConverter* converter = nullptr;
    HRESULT hr = factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(hr))
        hr = converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom);
    std::vector<uint8_t> band;
    size_t rowBytes = static_cast<size_t>(bitmap.width) * kRgbaChannels;
    INT bandHeight = bandRows(rowBytes);
    if (SUCCEEDED(hr) && bandHeight == 0) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        // The exception is turned into a result here; let through, it would skip the releases in
        // this function and in readThroughWic.
        try {
            band.resize(rowBytes * static_cast<size_t>(bandHeight));
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    for (int32_t y = 0; SUCCEEDED(hr) && y < bitmap.height; y += bandHeight) {
        INT rows = rowsFrom(bitmap, y, bandHeight);
        WICRect area = {0, y, bitmap.width, rows};
        hr = converter->CopyPixels(&area, static_cast<UINT>(rowBytes),
                                   static_cast<UINT>(rowBytes * static_cast<size_t>(rows)), band.data());
        for (INT r = 0; SUCCEEDED(hr) && r < rows; r++) {
            const uint8_t* pixel = band.data() + rowBytes * static_cast<size_t>(r);
            // Alpha is weighed in by isBlackPixel: black at alpha 100 gives 0 + 255 * 155 =
            // 39,525, not below 128 * 255 = 32,640, and stays white.
            for (int32_t x = 0; x < bitmap.width; x++, pixel += kRgbaChannels)
                if (isBlackPixel(pixel, kRgbaChannels)) setBlack(bitmap, x, y + r);
        }
    }
    release(converter);
    return hr;
}

// On success the caller owns the frame's reference. On failure the message is already set, and
// missing tells an absent page from a file that could not be read.
HRESULT openFrame(IWICImagingFactory* factory, const char* path, const GUID& container, uint32_t page,
                  IWICBitmapFrameDecode** frame, bool* missing, RasterMessage* message) {
    std::wstring name = pathFromUtf8(path).wstring();
    IWICBitmapDecoder* decoder = nullptr;
    HRESULT hr = factory->CreateDecoderFromFilename(name.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                    &decoder);
    if (FAILED(hr)) {
        putWicMessage(message, "opening the file", hr);
        return hr;
    }
    GUID found{};
    UINT frames = 0;
    hr = decoder->GetContainerFormat(&found);
    // The decoder is chosen by WIC, so a file of another format that it can read would open too;
    // it is turned down here.
    if (SUCCEEDED(hr) && !IsEqualGUID(found, container)) hr = WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    if (SUCCEEDED(hr)) hr = decoder->GetFrameCount(&frames);
    // Pages count from 0 but are reported from 1: page 3 of a three-page file gives "no page 4".
    // The sum is taken in 64 bits so that the highest page number does not wrap to 0.
    if (SUCCEEDED(hr) && page >= frames) {
        *missing = true;
        hr = WINCODEC_ERR_FRAMEMISSING;
        putMessage(message, "the file has no page " + std::to_string(uint64_t{page} + 1));
    }
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(page, frame);
    if (FAILED(hr) && !*missing) putWicMessage(message, "reading the file's frame", hr);
    release(decoder);
    return hr;
}

}  // namespace

// The phrase in what has to follow on from "failed", as "opening the file" or "to start" do. A
// text too long for the buffer is cut short, still terminated.
void putWicMessage(RasterMessage* message, const char* what, HRESULT result) {
    char text[RASTER_MESSAGE_BYTES];
    std::snprintf(text, sizeof text, "the Windows Imaging Component failed %s (0x%08lx)", what,
                  static_cast<unsigned long>(result));
    putMessage(message, text);
}

// The caller owns the factory and must release it before com goes out of scope.
IWICImagingFactory* imagingFactory(const ComScope& com, RasterMessage* message) {
    if (!com.ready()) {
        putWicMessage(message, "to start COM", com.result());
        return nullptr;
    }
    IWICImagingFactory* factory = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) putWicMessage(message, "to start", hr);
    return SUCCEEDED(hr) ? factory : nullptr;
}

// Accepts a null reader. When the result is false, value is left as it was, so a caller can preset
// a default.
bool wicNumber(IWICMetadataQueryReader* reader, const wchar_t* name, uint64_t* value) {
    PROPVARIANT found;
    PropVariantInit(&found);
    if (!reader || FAILED(reader->GetMetadataByName(name, &found))) return false;
    bool known = true;
    switch (found.vt) {
        case VT_UI1: *value = found.bVal; break;
        case VT_UI2: *value = found.uiVal; break;
        case VT_UI4: *value = found.ulVal; break;
        case VT_UI8: *value = found.uhVal.QuadPart; break;
        default: known = false;
    }
    // Needed for the types turned down as well, since a string or an array owns memory.
    PropVariantClear(&found);
    return known;
}

int32_t readThroughWic(const char* path, const GUID& container, int32_t failure, const RasterAllocator* allocator,
                       RasterBitmap* bitmap, RasterMessage* message, FrameTags tags) {
    // Declared first so that it is destroyed last: COM has to outlive the frame and the factory,
    // which are released before the return.
    ComScope com;
    IWICImagingFactory* factory = imagingFactory(com, message);
    if (!factory) return failure;
    IWICBitmapFrameDecode* frame = nullptr;
    bool missing = false;
    HRESULT hr = openFrame(factory, path, container, allocator->page, &frame, &missing, message);
    UINT width = 0, height = 0;
    WICPixelFormatGUID format{};
    if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&format);
    // The answer if opening or querying the frame failed; the branches below replace it once the
    // frame is usable.
    int32_t code = missing ? TOOL_ERR_NO_PAGE : failure;
    if (FAILED(hr)) {
        // A failure in openFrame has already left its own, more exact text, which must not be
        // overwritten.
        if (message->text[0] == 0) putWicMessage(message, "reading the frame's size", hr);
    } else if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
        putMessage(message, std::to_string(width) + " x " + std::to_string(height));
        code = TOOL_ERR_BAD_SIZE;
    } else {
        // The range check above makes these casts lossless. The size has to be set before the
        // allocator is called, which receives the bitmap with it.
        bitmap->width = static_cast<int32_t>(width);
        bitmap->height = static_cast<int32_t>(height);
        // A default that the tags callback may replace.
        bitmap->viewPerspective = 1;
        code = allocator->allocate(allocator->context, bitmap);
        // 1 is success; any other code from the allocator skips both the pixels and the tags and
        // is returned as it is.
        if (code == 1) {
            // Only the exact BlackWhite format is copied bit for bit. A one-bit frame with a
            // palette has another format and goes through the converter, which applies its
            // colours.
            hr = IsEqualGUID(format, GUID_WICPixelFormatBlackWhite) ? copyBilevel(frame, *bitmap)
                                                                    : thresholdColour(factory, frame, *bitmap);
            if (FAILED(hr)) {
                putWicMessage(message, "decoding the pixels", hr);
                code = hr == E_OUTOFMEMORY ? TOOL_ERR_OUT_OF_MEMORY : failure;
            }
        }
        // Runs only after the pixels are in, while the frame is still held; its result becomes
        // that of the whole read.
        if (code == 1) code = tags(path, frame, bitmap, message);
    }
    release(frame);
    release(factory);
    return code;
}

}  // namespace calstool::raster
