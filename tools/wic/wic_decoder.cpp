// SPDX-License-Identifier: MIT
// wic_decoder.cpp - IWICBitmapDecoder and IWICBitmapFrameDecode over the upright page.
//
// The decoder reads the whole page at Initialize and never changes it afterwards, so its one
// frame and any number of threads read it without a lock (the class is registered as "Both").
// Pixels go out as WIC's BlackWhite format, in which a set bit is white: the page's bits inverted.
#include <wincodec.h>
#include <windows.h>

#include <cstdint>
#include <new>

#include "tools/wic/wic_codec.h"
#include "tools/wic/wic_page.h"

namespace calswic {

namespace {

// The resolution WIC reports when the file gives none.
constexpr double kDefaultDpi = 96.0;

// Declared ahead because Frame holds a Decoder pointer. The Frame bodies that call into the
// decoder stand after Decoder's definition.
class Decoder;

// A read-only view of the decoder's page with no pixels of its own: size, resolution and bits are
// read through page_ at each call. Nothing but the reference count changes after construction.
class Frame final : public IWICBitmapFrameDecode {
public:
    explicit Frame(Decoder* decoder);
    ~Frame();
    // A copy would hold decoder_ without a reference of its own, and its destructor would release
    // one too many.
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override;
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override;
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;

    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override;
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override;

private:
    // Starts at 1, the reference that GetFrame hands to its caller.
    LONG references_ = 1;
    Decoder* decoder_;
    // Points into *decoder_, so it is valid only while the reference taken in the constructor is
    // held.
    const UprightPage* page_;
};

// Holds the page and the state that guards it. Initialize fills page_ once. GetFrameCount and
// GetFrame refuse until then, so a Frame can exist only over a loaded page.
class Decoder final : public IWICBitmapDecoder {
public:
    Decoder() { objectCreated(); }
    ~Decoder() {
        // The page is freed before the object is uncounted, so the count that DllCanUnloadNow asks
        // for covers this work. This also runs for a decoder that never loaded a page.
        freePage(&page_);
        objectReleased();
    }
    // A copy would free the same page a second time.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    const UprightPage& page() const { return page_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override;
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions options) override;
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override;
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override;
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override;
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override;
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override;

private:
    // Comparing with 0 and exchanging for 0 never alters the value, so this is an atomic read with
    // a full barrier. The const_cast is there only because the call takes a non-const pointer.
    bool initialized() const { return InterlockedCompareExchange(const_cast<LONG*>(&state_), 0, 0) == kReady; }

    // kEmpty goes to kLoading when Initialize starts, then to kReady on success or back to kEmpty
    // on failure. Nothing leaves kReady.
    static constexpr LONG kEmpty = 0, kLoading = 1, kReady = 2;
    LONG references_ = 1;
    LONG state_ = kEmpty;
    UprightPage page_;
};

// ---- shared answers ----

HRESULT noMetadata(IWICMetadataQueryReader** reader) {
    if (!reader) return E_INVALIDARG;
    *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

// The out pointer is cleared even though the call fails, so the caller is not left with an
// indeterminate interface pointer.
HRESULT noThumbnail(IWICBitmapSource** source) {
    if (!source) return E_INVALIDARG;
    *source = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
}

// A bitonal page has no colour profile.
HRESULT noColorContexts(UINT, IWICColorContext**, UINT* actual) {
    if (!actual) return E_INVALIDARG;
    *actual = 0;
    // Having no profiles is a success with a count of 0. The caller's array is not touched.
    return S_OK;
}

// Eight pixels of row from pixel x on, the bits past the row's end white.
uint8_t eightPixelsAt(const uint8_t* row, uint32_t rowBytes, uint64_t x) {
    // For x = 13, at is 1 and shift is 5: the result is the low three bits of row[1] followed by
    // the top five bits of row[2].
    size_t at = static_cast<size_t>(x >> 3);
    unsigned shift = static_cast<unsigned>(x & 7);
    unsigned high = row[at];
    // The next byte is read only when the eight pixels straddle two bytes and the row has one.
    // Without the bound, the last row would be read past its end.
    unsigned low = shift != 0 && at + 1 < rowBytes ? row[at + 1] : 0;
    return static_cast<uint8_t>(((high << 8 | low) << shift) >> 8);
}

// ---- the frame ----

Frame::Frame(Decoder* decoder) : decoder_(decoder), page_(&decoder->page()) {
    // Keeps the decoder, and with it the page, alive after the application has released its own
    // decoder pointer.
    decoder_->AddRef();
    objectCreated();
}

Frame::~Frame() {
    // This may be the last reference and delete the decoder, so page_ must not be used after it.
    decoder_->Release();
    objectReleased();
}

HRESULT Frame::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_INVALIDARG;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IWICBitmapSource) ||
        IsEqualIID(iid, IID_IWICBitmapFrameDecode)) {
        *object = static_cast<IWICBitmapFrameDecode*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Frame::Release() {
    LONG left = InterlockedDecrement(&references_);
    // The count is kept in a local because references_ is gone once the object is deleted.
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT Frame::GetSize(UINT* width, UINT* height) {
    if (!width || !height) return E_INVALIDARG;
    *width = static_cast<UINT>(page_->width);
    *height = static_cast<UINT>(page_->height);
    return S_OK;
}

HRESULT Frame::GetPixelFormat(WICPixelFormatGUID* format) {
    if (!format) return E_INVALIDARG;
    *format = GUID_WICPixelFormatBlackWhite;
    return S_OK;
}

HRESULT Frame::GetResolution(double* dpiX, double* dpiY) {
    // A horizontal value of 0 becomes 96, and a vertical value of 0 takes the horizontal result:
    // 300 and 0 give 300 x 300, 0 and 0 give 96 x 96.
    if (!dpiX || !dpiY) return E_INVALIDARG;
    *dpiX = page_->xResolution ? page_->xResolution : kDefaultDpi;
    *dpiY = page_->yResolution ? page_->yResolution : *dpiX;
    return S_OK;
}

// Copies a rectangle, or the whole page when rect is null, shifting it so that its left edge
// starts at the top bit of each output row. All checks come before the first write, so a refused
// call leaves the buffer as it was.
HRESULT Frame::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    if (!buffer) return E_INVALIDARG;
    WICRect whole = {0, 0, page_->width, page_->height};
    const WICRect& area = rect ? *rect : whole;
    // Subtracting from the page size cannot overflow once the signs are checked, whereas X + Width
    // could. A rectangle wider than the page makes the difference negative, and any X then exceeds
    // it.
    if (area.X < 0 || area.Y < 0 || area.Width < 0 || area.Height < 0 || area.X > page_->width - area.Width ||
        area.Y > page_->height - area.Height)
        return E_INVALIDARG;
    uint64_t rowBytes = (static_cast<uint64_t>(area.Width) + 7) / 8;
    if (stride < rowBytes) return E_INVALIDARG;
    // Must come before the arithmetic below, which takes 1 from the height, the width and
    // rowBytes.
    if (area.Height == 0 || area.Width == 0) return S_OK;
    // The last row needs only its own bytes, not a full stride: width 13, height 3 and stride 4
    // need 4 * 2 + 2 = 10 bytes. The sum is in 64 bits so that a large stride cannot wrap.
    if (uint64_t{stride} * static_cast<uint64_t>(area.Height - 1) + rowBytes > bufferSize) return E_INVALIDARG;
    // The last byte's bits beyond the rectangle are left 0, as WIC's own decoders leave them.
    uint8_t lastMask = static_cast<uint8_t>(0xFF00u >> (((area.Width - 1) & 7) + 1));
    // For width 13 the mask is 0xFF00 >> 5 cut to a byte, 0xF8, which keeps five pixels; for width
    // 16 it is 0xFF.
    for (int32_t y = 0; y < area.Height; y++) {
        const uint8_t* row = page_->bits + static_cast<size_t>(area.Y + y) * page_->stride;
        BYTE* out = buffer + static_cast<size_t>(y) * stride;
        for (uint64_t i = 0; i < rowBytes; i++)
            out[i] = static_cast<BYTE>(~eightPixelsAt(row, page_->stride, static_cast<uint64_t>(area.X) + 8 * i));
        // Masked after the inversion, which would otherwise leave the unused bits as ones.
        out[rowBytes - 1] &= lastMask;
    }
    return S_OK;
}

HRESULT Frame::GetMetadataQueryReader(IWICMetadataQueryReader** reader) { return noMetadata(reader); }

HRESULT Frame::GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) {
    return noColorContexts(count, contexts, actual);
}

HRESULT Frame::GetThumbnail(IWICBitmapSource** thumbnail) { return noThumbnail(thumbnail); }

// ---- the decoder ----

HRESULT Decoder::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_INVALIDARG;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IWICBitmapDecoder)) {
        *object = static_cast<IWICBitmapDecoder*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Decoder::Release() {
    LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT Decoder::QueryCapability(IStream* stream, DWORD* capability) {
    if (!stream || !capability) return E_INVALIDARG;
    // A success code other than S_OK means the stream is not one to decode: the call still
    // succeeds, with a capability of 0. The decoder's state is not touched.
    HRESULT hr = identifyStream(stream);
    if (FAILED(hr)) return hr;
    *capability = hr == S_OK ? WICBitmapDecoderCapabilityCanDecodeAllImages : 0;
    return S_OK;
}

HRESULT Decoder::Initialize(IStream* stream, WICDecodeOptions) {
    if (!stream) return E_INVALIDARG;
    // Only one caller can move the state from kEmpty to kLoading, so two threads never load into
    // page_ together. A second call during a load or after a success is refused.
    if (InterlockedCompareExchange(&state_, kLoading, kEmpty) != kEmpty) return WINCODEC_ERR_WRONGSTATE;
    HRESULT hr = loadUprightPage(stream, &page_);
    // Set only after the load has returned, so a thread that sees kReady also sees the finished
    // page. After a failure Initialize may be called again.
    InterlockedExchange(&state_, SUCCEEDED(hr) ? kReady : kEmpty);
    return hr;
}

HRESULT Decoder::GetContainerFormat(GUID* format) {
    if (!format) return E_INVALIDARG;
    *format = kContainerFormat;
    return S_OK;
}

// From WIC's own list of the registered codecs, as every decoder gives it.
HRESULT Decoder::GetDecoderInfo(IWICBitmapDecoderInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    // The calling thread must have COM initialised, and the lookup below works only when the
    // decoder is registered.
    IWICImagingFactory* factory = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    IWICComponentInfo* component = nullptr;
    hr = factory->CreateComponentInfo(kDecoderClass, &component);
    factory->Release();
    if (FAILED(hr)) return hr;
    // On success the caller receives its own reference from this query; the one held through
    // component is dropped next.
    hr = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
    component->Release();
    return hr;
}

HRESULT Decoder::GetMetadataQueryReader(IWICMetadataQueryReader** reader) { return noMetadata(reader); }

HRESULT Decoder::GetPreview(IWICBitmapSource** preview) {
    if (!preview) return E_INVALIDARG;
    *preview = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT Decoder::GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) {
    return noColorContexts(count, contexts, actual);
}

HRESULT Decoder::GetThumbnail(IWICBitmapSource** thumbnail) { return noThumbnail(thumbnail); }

HRESULT Decoder::GetFrameCount(UINT* count) {
    if (!count) return E_INVALIDARG;
    if (!initialized()) return WINCODEC_ERR_NOTINITIALIZED;
    *count = 1;
    return S_OK;
}

// Each call makes a new Frame over the same page, and the caller owns its single reference. Only
// index 0 exists.
HRESULT Decoder::GetFrame(UINT index, IWICBitmapFrameDecode** frame) {
    if (!frame) return E_INVALIDARG;
    *frame = nullptr;
    if (!initialized()) return WINCODEC_ERR_NOTINITIALIZED;
    if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
    *frame = new (std::nothrow) Frame(this);
    return *frame ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT createDecoder(REFIID iid, void** object) {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    // The nothrow form turns a failed allocation into an HRESULT, since no exception may cross a
    // COM call.
    Decoder* decoder = new (std::nothrow) Decoder;
    if (!decoder) return E_OUTOFMEMORY;
    HRESULT hr = decoder->QueryInterface(iid, object);
    // Drops the creation reference. After a successful query the count goes from 2 to 1, the
    // caller's; for an unsupported iid it goes from 1 to 0 and the decoder deletes itself.
    decoder->Release();
    return hr;
}

}  // namespace calswic
