// cals_copy.cpp - CreateCopy: a one-band raster thresholded to black and white by calstool's colour
// rule and saved through the filter as CALS Type 1, CALS Type 2 or CT4.
//
// The save writes a new file beside the name and puts it there only when it is whole, so a copy
// that fails or is stopped leaves the name as it was (no file, where there was none).
//
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Common/CT2Tools/orientation.h"
#include "cpl_string.h"
#include "filter/calsfilter.h"
#include "gdal/cals_dataset.h"
#include "host/fax.h"
#include "tools/host/colour_rule.h"

namespace calsgdal {

namespace {

// CALS and CT4 keep one density for both directions; GDAL's CALS writer takes the same default.
constexpr int32_t kDefaultDpi = 200;
constexpr int32_t kLargestDpi = 65535;

// Rows of the source read at once.
constexpr int kRowsPerRead = 256;

// Share of the progress that the reading of the source takes; the save takes the rest.
constexpr double kReadShare = 0.8;

bool formatCodeOf(const char* type, uint32_t* formatCode) {
    if (EQUAL(type, "1")) *formatCode = FMT_CALS_TYPE1;
    else if (EQUAL(type, "2")) *formatCode = FMT_CALS_TYPE2;
    else if (EQUAL(type, "CT4")) *formatCode = FMT_CT4;
    else return false;
    return true;
}

// DPI=, else the source's resolution in dots per inch where it gives one for both directions
// alike, else 200.
bool resolutionOf(GDALDataset* source, char** options, int32_t* dpi) {
    if (const char* given = CSLFetchNameValue(options, "DPI")) {
        *dpi = atoi(given);
        if (*dpi < 1 || *dpi > kLargestDpi) {
            CPLError(CE_Failure, CPLE_IllegalArg, "DPI=%s: a resolution is 1 to %d dots per inch", given, kLargestDpi);
            return false;
        }
        return true;
    }
    *dpi = kDefaultDpi;
    const char* x = source->GetMetadataItem("TIFFTAG_XRESOLUTION");
    const char* y = source->GetMetadataItem("TIFFTAG_YRESOLUTION");
    const char* unit = source->GetMetadataItem("TIFFTAG_RESOLUTIONUNIT");
    if (x && y && unit && atoi(unit) == 2 && CPLAtof(x) == CPLAtof(y)) {
        int32_t value = static_cast<int32_t>(CPLAtof(x) + 0.5);
        if (value >= 1 && value <= kLargestDpi) *dpi = value;
    }
    return true;
}

// The view perspective of the source's rows from their rorient pair (PIXEL_PATH, LINE_PROGRESSION,
// as GDAL's CALS readers report it); upright rows without one.
int32_t perspectiveOf(GDALDataset* source) {
    const char* pelPath = source->GetMetadataItem("PIXEL_PATH");
    const char* lineProgression = source->GetMetadataItem("LINE_PROGRESSION");
    if (!pelPath || !lineProgression) return 1;
    uint32_t flags = 0;
    calsRorientToFlags(atoi(lineProgression), atoi(pelPath), &flags);
    // The pair (0, 90) is the one without a flag; any other without one is none of the eight.
    if (flags == 0 && !(atoi(pelPath) == 0 && atoi(lineProgression) == 90)) {
        CPLError(CE_Warning, CPLE_AppDefined,
                 "PIXEL_PATH=%s LINE_PROGRESSION=%s is none of the eight rorient pairs; the rows are written as upright",
                 pelPath, lineProgression);
        return 1;
    }
    return calsFlagsToPerspective(flags);
}

// Which source values are black, one entry per Byte value: by the colour table's colours, by a
// 1-bit band's 0 (black) and 1 (white), or as grey levels.
void blackValues(GDALRasterBand* band, bool sixteenBits, bool black[256]) {
    GDALColorTable* table = band->GetColorTable();
    const char* nbits = band->GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
    for (int value = 0; value < 256; value++) {
        if (table && !sixteenBits) {
            const GDALColorEntry* entry = value < table->GetColorEntryCount() ? table->GetColorEntry(value) : nullptr;
            black[value] = entry && calstool::isBlackColour(static_cast<uint32_t>(std::clamp<short>(entry->c1, 0, 255)),
                                                            static_cast<uint32_t>(std::clamp<short>(entry->c2, 0, 255)),
                                                            static_cast<uint32_t>(std::clamp<short>(entry->c3, 0, 255)),
                                                            static_cast<uint32_t>(std::clamp<short>(entry->c4, 0, 255)));
        } else if (nbits && atoi(nbits) == 1 && !sixteenBits) {
            black[value] = value == 0;
        } else {
            black[value] = calstool::isBlack(static_cast<uint32_t>(value));
        }
    }
}

struct PageBits {
    std::unique_ptr<uint8_t[]> bits;
    uint64_t stride = 0;
};

// Reads the band row block by row block into 1-bit rows (1 = black).
bool thresholdSource(GDALRasterBand* band, int width, int height, PageBits* page, GDALProgressFunc progress,
                     void* progressData) {
    // Samples of 16 bits are taken by their high byte, as calstool takes them.
    const GDALDataType type = band->GetRasterDataType();
    const bool sixteenBits = type == GDT_UInt16 || type == GDT_Int16;
    bool black[256];
    blackValues(band, sixteenBits, black);
    page->stride = (static_cast<uint64_t>(width) + 7) / 8;
    page->bits.reset(new (std::nothrow) uint8_t[page->stride * static_cast<uint64_t>(height)]());
    const size_t sampleBytes = sixteenBits ? 2 : 1;
    std::vector<uint8_t> rows;
    if (page->bits) rows.resize(static_cast<size_t>(width) * kRowsPerRead * sampleBytes);
    if (!page->bits || rows.empty()) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "no memory for a page of %d x %d", width, height);
        return false;
    }
    for (int top = 0; top < height; top += kRowsPerRead) {
        const int count = std::min(kRowsPerRead, height - top);
        if (band->RasterIO(GF_Read, 0, top, width, count, rows.data(), width, count, sixteenBits ? GDT_UInt16 : GDT_Byte,
                           0, 0, nullptr) != CE_None)
            return false;
        for (int j = 0; j < count; j++) {
            uint8_t* out = page->bits.get() + static_cast<uint64_t>(top + j) * page->stride;
            for (int i = 0; i < width; i++) {
                size_t at = static_cast<size_t>(j) * width + i;
                uint32_t value = sixteenBits ? reinterpret_cast<const uint16_t*>(rows.data())[at] >> 8 : rows[at];
                if (black[value]) out[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
            }
        }
        if (!progress(kReadShare * (top + count) / height, nullptr, progressData)) {
            CPLError(CE_Failure, CPLE_UserInterrupt, "the copy was stopped");
            return false;
        }
    }
    return true;
}

// The page upright, for a format that keeps no view perspective (CT4): the same pixels turned as
// a reader turns them.
bool turnUpright(PageBits* page, int* width, int* height, int32_t viewPerspective) {
    const PageTurn turn = uprightTurn(viewPerspective);
    const int64_t storedWidth = *width, storedHeight = *height;
    const int64_t uprightWidth = turn.transposed ? storedHeight : storedWidth;
    const int64_t uprightHeight = turn.transposed ? storedWidth : storedHeight;
    PageBits upright;
    upright.stride = (static_cast<uint64_t>(uprightWidth) + 7) / 8;
    upright.bits.reset(new (std::nothrow) uint8_t[upright.stride * static_cast<uint64_t>(uprightHeight)]());
    if (!upright.bits) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "no memory to turn a page of %d x %d upright", *width, *height);
        return false;
    }
    for (int64_t v = 0; v < uprightHeight; v++) {
        uint8_t* out = upright.bits.get() + static_cast<uint64_t>(v) * upright.stride;
        for (int64_t u = 0; u < uprightWidth; u++) {
            const int64_t a = turn.transposed ? v : u, b = turn.transposed ? u : v;
            const int64_t x = turn.mirroredX ? storedWidth - 1 - a : a;
            const int64_t y = turn.mirroredY ? storedHeight - 1 - b : b;
            const uint8_t* row = page->bits.get() + static_cast<uint64_t>(y) * page->stride;
            if ((row[x >> 3] >> (7 - (x & 7))) & 1) out[u >> 3] |= static_cast<uint8_t>(0x80u >> (u & 7));
        }
    }
    *page = std::move(upright);
    *width = static_cast<int>(uprightWidth);
    *height = static_cast<int>(uprightHeight);
    return true;
}

}  // namespace

GDALDataset* createCopy(const char* name, GDALDataset* source, int strict, char** options, GDALProgressFunc progress,
                        void* progressData) {
    if (!progress) progress = GDALDummyProgress;
    const int bands = source->GetRasterCount();
    if (bands == 0 || (strict && bands != 1)) {
        CPLError(CE_Failure, CPLE_NotSupported, "The %s driver writes one band; the source has %d", kDriverName, bands);
        return nullptr;
    }
    if (bands != 1)
        CPLError(CE_Warning, CPLE_NotSupported, "The %s driver writes one band: the first of %d", kDriverName, bands);
    uint32_t formatCode = FMT_CALS_TYPE1;
    const char* type = CSLFetchNameValueDef(options, "TYPE", "1");
    if (!formatCodeOf(type, &formatCode)) {
        CPLError(CE_Failure, CPLE_IllegalArg, "TYPE=%s: the %s driver writes TYPE=1, 2 or CT4", type, kDriverName);
        return nullptr;
    }
    int32_t dpi = 0;
    if (!resolutionOf(source, options, &dpi)) return nullptr;
    int width = source->GetRasterXSize();
    int height = source->GetRasterYSize();
    if (width <= 0 || height <= 0) {
        CPLError(CE_Failure, CPLE_NotSupported, "The source has no pixels");
        return nullptr;
    }
    if (!progress(0.0, nullptr, progressData)) {
        CPLError(CE_Failure, CPLE_UserInterrupt, "the copy was stopped");
        return nullptr;
    }
    PageBits page;
    if (!thresholdSource(source->GetRasterBand(1), width, height, &page, progress, progressData)) return nullptr;
    int32_t viewPerspective = perspectiveOf(source);
    if (formatCode == FMT_CT4 && viewPerspective != 1) {
        if (!turnUpright(&page, &width, &height, viewPerspective)) return nullptr;
        viewPerspective = 1;
    }

    BitmapDesc bitmap{};
    bitmap.width = width;
    bitmap.height = height;
    bitmap.viewPerspective = viewPerspective;
    bitmap.xResolution = dpi;
    bitmap.yResolution = dpi;
    bitmap.bytesPerLine = static_cast<uint32_t>(page.stride);
    bitmap.bits = page.bits.get();
    SaveRequest request{};
    request.fileName = name;
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.formatCode = formatCode;
    int32_t result = fltSave(&request);
    page.bits.reset();
    if (result < FLT_SUCCESS) {
        CPLError(CE_Failure, CPLE_FileIO, "%s: %s", name, resultText(result));
        return nullptr;
    }
    // The file is whole at its name now: a stop asked for at this point comes too late to matter.
    progress(1.0, nullptr, progressData);
    GDALOpenInfo openInfo(name, GA_ReadOnly);
    return CalsDataset::Open(&openInfo);
}

}  // namespace calsgdal
