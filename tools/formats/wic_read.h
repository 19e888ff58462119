// wic_read.h - a page of a PNG or TIFF read through the Windows Imaging Component, the system's
// own codecs, for the raster module's Windows build: any pixel format that WIC decodes,
// thresholded by calstool's colour rule.
//
// SPDX-License-Identifier: MIT
#pragma once

#include <wincodec.h>
#include <windows.h>

#include <cstdint>

#include "tools/formats/raster_module.h"

namespace calstool::raster {

// What a format knows of its frame beyond the pixels: the bitmap's resolution and view
// perspective, set once the pixels are read. Returns 1 or one of calstool's result codes.
using FrameTags = int32_t (*)(const char* path, IWICBitmapFrameDecode* frame, RasterBitmap* bitmap,
                              RasterMessage* message);

// The allocator's page (from 0) of the file, which must be of WIC's container format container,
// into the allocator's bitmap; failure is the format's own result code (TOOL_ERR_PNG or
// TOOL_ERR_TIFF), given with what WIC said.
int32_t readThroughWic(const char* path, const GUID& container, int32_t failure, const RasterAllocator* allocator,
                       RasterBitmap* bitmap, RasterMessage* message, FrameTags tags);

// A frame's metadata reader's value of name as an unsigned number (SHORT, LONG and the like);
// false when the frame has no such value.
bool wicNumber(IWICMetadataQueryReader* reader, const wchar_t* name, uint64_t* value);

// The message of a failed call: what was called and WIC's result.
void putWicMessage(RasterMessage* message, const char* what, HRESULT result);

// Gives up a COM object's reference, if any, and forgets it.
template <typename Interface>
void release(Interface*& object) {
    if (object) object->Release();
    object = nullptr;
}

// COM for the calling thread, for as long as the object lives.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    // A thread that runs COM in another model already has it: that is no failure.
    bool ready() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// The imaging factory on a thread whose COM com started, or null with the message set.
IWICImagingFactory* imagingFactory(const ComScope& com, RasterMessage* message);

}  // namespace calstool::raster
