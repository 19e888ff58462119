// tiff_wic.cpp - TIFF in the raster module's Windows build: pages read through the Windows
// Imaging Component (any TIFF that WIC decodes, thresholded by the colour rule), the layout of a
// page from WIC's reading of its directory, and Group 4 TIFFs written by the fax codec into the
// file layout of libtiff (tiff_g4_file.h), so that their bytes are those of the Linux build.
//
// SPDX-License-Identifier: MIT
#include <wincodec.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/fax.h"
#include "host/kernel.h"
#include "tools/formats/module_parts.h"
#include "tools/formats/tiff/tiff_g4_file.h"
#include "tools/formats/tiff/tiff_rules.h"
#include "tools/formats/wic_read.h"
#include "tools/host/results.h"
#include "tools/host/utf8.h"

namespace calstool::raster {

namespace {

// The directory's tags as WIC's metadata reader names them.
constexpr wchar_t kCompression[] = L"/ifd/{ushort=259}";
constexpr wchar_t kPhotometric[] = L"/ifd/{ushort=262}";
constexpr wchar_t kFillOrder[] = L"/ifd/{ushort=266}";
constexpr wchar_t kStripOffsets[] = L"/ifd/{ushort=273}";
constexpr wchar_t kOrientation[] = L"/ifd/{ushort=274}";
constexpr wchar_t kSamplesPerPixel[] = L"/ifd/{ushort=277}";
constexpr wchar_t kRowsPerStrip[] = L"/ifd/{ushort=278}";
constexpr wchar_t kStripByteCounts[] = L"/ifd/{ushort=279}";
constexpr wchar_t kXResolution[] = L"/ifd/{ushort=282}";
constexpr wchar_t kYResolution[] = L"/ifd/{ushort=283}";
constexpr wchar_t kGroup3Options[] = L"/ifd/{ushort=292}";
constexpr wchar_t kGroup4Options[] = L"/ifd/{ushort=293}";
constexpr wchar_t kResolutionUnit[] = L"/ifd/{ushort=296}";
constexpr wchar_t kTileWidth[] = L"/ifd/{ushort=322}";
constexpr wchar_t kTileLength[] = L"/ifd/{ushort=323}";
constexpr wchar_t kTileOffsets[] = L"/ifd/{ushort=324}";
constexpr wchar_t kTileByteCounts[] = L"/ifd/{ushort=325}";
constexpr wchar_t kBitsPerSample[] = L"/ifd/{ushort=258}";

constexpr uint64_t kGroup3 = 3;
constexpr uint64_t kGroup4 = 4;

uint64_t numberOr(IWICMetadataQueryReader* reader, const wchar_t* name, uint64_t otherwise) {
    uint64_t value = 0;
    return wicNumber(reader, name, &value) ? value : otherwise;
}

// A RATIONAL as WIC gives it: the numerator in the low 32 bits, the denominator in the high.
bool rational(IWICMetadataQueryReader* reader, const wchar_t* name, double* value) {
    uint64_t both = 0;
    if (!wicNumber(reader, name, &both)) return false;
    uint32_t denominator = static_cast<uint32_t>(both >> 32);
    *value = denominator ? static_cast<double>(static_cast<uint32_t>(both)) / denominator : 0;
    return true;
}

// The resolution tags in dots per inch, 0 where absent, and the perspective of the Orientation tag.
void placeFrame(IWICMetadataQueryReader* reader, int32_t* xResolution, int32_t* yResolution, int32_t* perspective) {
    double unit = static_cast<double>(numberOr(reader, kResolutionUnit, static_cast<uint64_t>(tiff::kUnitInch)));
    double x = 0, y = 0;
    *xResolution = rational(reader, kXResolution, &x) ? tiff::dotsPerInch(x, unit) : 0;
    *yResolution = rational(reader, kYResolution, &y) ? tiff::dotsPerInch(y, unit) : 0;
    *perspective = tiff::perspectiveFromOrientation(static_cast<double>(numberOr(reader, kOrientation, 1)));
}

int32_t tiffTags(const char*, IWICBitmapFrameDecode* frame, RasterBitmap* bitmap, RasterMessage*) {
    IWICMetadataQueryReader* reader = nullptr;
    if (FAILED(frame->GetMetadataQueryReader(&reader))) reader = nullptr;
    placeFrame(reader, &bitmap->xResolution, &bitmap->yResolution, &bitmap->viewPerspective);
    release(reader);
    return 1;
}

// A list of offsets or byte counts: SHORT, LONG or LONG8 values, one or several.
bool numbers(IWICMetadataQueryReader* reader, const wchar_t* name, std::vector<uint64_t>* out) {
    PROPVARIANT found;
    PropVariantInit(&found);
    if (FAILED(reader->GetMetadataByName(name, &found))) return false;
    bool known = true;
    switch (found.vt) {
        case VT_UI2: out->assign(1, found.uiVal); break;
        case VT_UI4: out->assign(1, found.ulVal); break;
        case VT_UI8: out->assign(1, found.uhVal.QuadPart); break;
        case VT_VECTOR | VT_UI2: out->assign(found.caui.pElems, found.caui.pElems + found.caui.cElems); break;
        case VT_VECTOR | VT_UI4: out->assign(found.caul.pElems, found.caul.pElems + found.caul.cElems); break;
        case VT_VECTOR | VT_UI8:
            out->clear();
            for (ULONG i = 0; i < found.cauh.cElems; i++) out->push_back(found.cauh.pElems[i].QuadPart);
            break;
        default: known = false;
    }
    PropVariantClear(&found);
    return known;
}

struct Pieces {
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> byteCounts;
};

HRESULT describeFrame(IWICBitmapFrameDecode* frame, RasterTiffLayout* layout, Pieces* pieces) {
    UINT width = 0, height = 0;
    HRESULT hr = frame->GetSize(&width, &height);
    IWICMetadataQueryReader* reader = nullptr;
    if (SUCCEEDED(hr)) hr = frame->GetMetadataQueryReader(&reader);
    if (FAILED(hr)) return hr;
    layout->width = width;
    layout->height = height;
    placeFrame(reader, &layout->xResolution, &layout->yResolution, &layout->viewPerspective);
    layout->compression = static_cast<uint16_t>(numberOr(reader, kCompression, 1));
    layout->photometric = static_cast<uint16_t>(numberOr(reader, kPhotometric, 0));
    layout->fillOrder = static_cast<uint16_t>(numberOr(reader, kFillOrder, 1));
    layout->bitsPerSample = static_cast<uint16_t>(numberOr(reader, kBitsPerSample, 1));
    layout->samplesPerPixel = static_cast<uint16_t>(numberOr(reader, kSamplesPerPixel, 1));
    if (layout->compression == kGroup4) layout->faxOptions = static_cast<uint32_t>(numberOr(reader, kGroup4Options, 0));
    if (layout->compression == kGroup3) layout->faxOptions = static_cast<uint32_t>(numberOr(reader, kGroup3Options, 0));
    bool tiled = numberOr(reader, kTileWidth, 0) != 0;
    if (tiled) {
        layout->tileWidth = static_cast<uint32_t>(numberOr(reader, kTileWidth, 0));
        layout->tileLength = static_cast<uint32_t>(numberOr(reader, kTileLength, 0));
    } else {
        uint64_t rows = numberOr(reader, kRowsPerStrip, UINT32_MAX);
        layout->rowsPerStrip = static_cast<uint32_t>(rows < height ? rows : height);
    }
    bool listed = numbers(reader, tiled ? kTileOffsets : kStripOffsets, &pieces->offsets) &&
                  numbers(reader, tiled ? kTileByteCounts : kStripByteCounts, &pieces->byteCounts) &&
                  pieces->offsets.size() == pieces->byteCounts.size() && pieces->offsets.size() <= UINT32_MAX;
    release(reader);
    if (!listed) return WINCODEC_ERR_BADMETADATAHEADER;
    layout->pieceCount = static_cast<uint32_t>(pieces->offsets.size());
    return S_OK;
}

HRESULT openPage(IWICImagingFactory* factory, const char* path, uint32_t page, IWICBitmapFrameDecode** frame,
                 bool* missing) {
    std::wstring name = pathFromUtf8(path).wstring();
    IWICBitmapDecoder* decoder = nullptr;
    HRESULT hr = factory->CreateDecoderFromFilename(name.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                    &decoder);
    GUID container{};
    UINT frames = 0;
    if (SUCCEEDED(hr)) hr = decoder->GetContainerFormat(&container);
    if (SUCCEEDED(hr) && !IsEqualGUID(container, GUID_ContainerFormatTiff)) hr = WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    if (SUCCEEDED(hr)) hr = decoder->GetFrameCount(&frames);
    if (SUCCEEDED(hr) && page >= frames) {
        *missing = true;
        hr = WINCODEC_ERR_FRAMEMISSING;
    }
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(page, frame);
    release(decoder);
    return hr;
}

// ---- writing ----

// A scratch name in the temporary folder that no other call of this process gives.
std::string scratchName() {
    static std::atomic<uint32_t> counter{0};
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    std::string name = "calstool-g4-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(counter.fetch_add(1)) + "-" + std::to_string(GetTickCount64()) + ".tmp";
    return utf8FromPath(error ? std::filesystem::path(name) : folder / name);
}

// The bitmap's G4 data, coded by the fax codec into a scratch file in the temporary folder
// (created exclusively, written in place, removed again): the codec writes through kernel
// handles only.
int32_t codePage(const RasterBitmap& bitmap, std::vector<uint8_t>* data, RasterMessage* message) {
    BitmapDesc desc{};
    desc.width = bitmap.width;
    desc.height = bitmap.height;
    desc.viewPerspective = 1;
    desc.xResolution = bitmap.xResolution;
    desc.yResolution = bitmap.yResolution;
    desc.bytesPerLine = bitmap.stride;
    desc.bits = bitmap.bits;
    std::string scratch = scratchName();
    int64_t handle = kernOpen(scratch.c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_EXCL, KERN_S_IREAD | KERN_S_IWRITE);
    if (handle == -1) {
        putMessage(message, "cannot create " + scratch);
        return TOOL_ERR_WRITE;
    }
    int32_t coded = faxSavePlain(nullptr, handle, &desc, 1, FMT_CALS_TYPE1, 0, 0, 0, 0, 0, 0, 0);
    int64_t size = coded >= 1 ? kernSeek(handle, 0, KERN_SEEK_END) : -1;
    int32_t result = 1;
    if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX) {
        result = coded == FLT_ERR_NO_MEMORY ? TOOL_ERR_OUT_OF_MEMORY : TOOL_ERR_WRITE;
        putMessage(message, "the fax codec could not code the page");
    } else {
        data->resize(static_cast<size_t>(size));
        if (kernSeek(handle, 0, KERN_SEEK_SET) != 0 ||
            kernRead(handle, data->data(), static_cast<uint32_t>(size)) != static_cast<uint32_t>(size)) {
            result = TOOL_ERR_WRITE;
            putMessage(message, "cannot read back the coded page");
        }
    }
    kernClose(handle);
    std::error_code ignored;
    std::filesystem::remove(pathFromUtf8(scratch), ignored);
    return result;
}

}  // namespace

int32_t readTiff(const char* path, const RasterAllocator* allocator, RasterBitmap* bitmap, RasterMessage* message) {
    return readThroughWic(path, GUID_ContainerFormatTiff, TOOL_ERR_TIFF, allocator, bitmap, message, tiffTags);
}

int32_t readTiffLayout(const char* path, uint32_t page, RasterTiffLayout* layout, uint64_t* offsets,
                       uint64_t* byteCounts, uint32_t capacity, RasterMessage* message) {
    ComScope com;
    IWICImagingFactory* factory = imagingFactory(com, message);
    if (!factory) return TOOL_ERR_TIFF;
    IWICBitmapFrameDecode* frame = nullptr;
    bool missing = false;
    HRESULT hr = openPage(factory, path, page, &frame, &missing);
    RasterTiffLayout found{};
    Pieces pieces;
    if (SUCCEEDED(hr)) hr = describeFrame(frame, &found, &pieces);
    release(frame);
    release(factory);
    if (missing) {
        putMessage(message, "the file has no page " + std::to_string(uint64_t{page} + 1));
        return TOOL_ERR_NO_PAGE;
    }
    if (FAILED(hr)) {
        putWicMessage(message, "reading the page's directory", hr);
        return TOOL_ERR_TIFF;
    }
    *layout = found;
    if (capacity >= found.pieceCount) {
        std::copy(pieces.offsets.begin(), pieces.offsets.end(), offsets);
        std::copy(pieces.byteCounts.begin(), pieces.byteCounts.end(), byteCounts);
    }
    return 1;
}

int32_t writeTiff(const FileSink* file, const RasterBitmap* bitmap, RasterMessage* message) {
    std::vector<uint8_t> data;
    int32_t result = codePage(*bitmap, &data, message);
    if (result != 1) return result;
    RasterG4Page page = {bitmap->width,       bitmap->height, bitmap->xResolution,
                         bitmap->yResolution, data.data(),    data.size()};
    return writeG4Tiff(file, &page, 1, message);
}

int32_t writeG4Tiff(const FileSink* file, const RasterG4Page* pages, uint32_t count, RasterMessage* message) {
    auto put = [file](const void* bytes, size_t size) { return file->write(file->context, bytes, size) == 1; };
    const uint8_t zero = 0;
    bool ok = true;
    bool fits = true;
    uint64_t at = tiff::kFileHeaderBytes;
    // Each page: its strip, then its directory, which names where the next page's directory goes.
    for (uint32_t i = 0; ok && fits && i < count; i++) {
        const RasterG4Page& page = pages[i];
        tiff::G4Placement placement = {static_cast<uint32_t>(at), static_cast<uint32_t>(page.size), i, count};
        uint64_t directory = tiff::g4DirectoryOffset(at + page.size);
        uint64_t end = directory + tiff::g4DirectoryBytes(placement);
        uint64_t next = i + 1 < count ? tiff::g4DirectoryOffset(end + pages[i + 1].size) : 0;
        fits = page.size <= UINT32_MAX && next <= UINT32_MAX && end <= UINT32_MAX;
        if (!fits) break;
        if (i == 0) {
            std::vector<uint8_t> header = tiff::g4FileHeader(static_cast<uint32_t>(directory));
            ok = put(header.data(), header.size());
        }
        ok = ok && put(page.data, page.size);
        if (directory > at + page.size) ok = ok && put(&zero, 1);
        tiff::G4Page facts = {static_cast<uint32_t>(page.width), static_cast<uint32_t>(page.height),
                              static_cast<uint32_t>(page.xResolution), static_cast<uint32_t>(page.yResolution)};
        std::vector<uint8_t> entries =
            tiff::g4Directory(facts, placement, static_cast<uint32_t>(directory), static_cast<uint32_t>(next));
        ok = ok && put(entries.data(), entries.size());
        at = end;
    }
    if (!fits) {
        putMessage(message, "the pages are more than a classic TIFF of 4 GiB holds");
        return TOOL_ERR_CANNOT_HOLD;
    }
    if (!ok) {
        putMessage(message, "cannot write the file");
        return TOOL_ERR_WRITE;
    }
    return 1;
}

}  // namespace calstool::raster
