// cals_dataset.cpp - opening a file as a GDAL dataset, its band's blocks and the driver's
// registration.
//
// A tiled file's block is a 512 x 512 tile of the page as GDAL shows it; each block read decodes
// the stored tiles under it and no others (one, where the turned grid meets the stored one, up to
// four where the page's size is no multiple of 512), keeping the last ones decoded for the blocks
// beside it. A Type 1 page is one G4 stream: it is decoded once, on the first block read, into
// its stored 1-bit rows, from which every strip of GDAL's blocks is drawn.
//
// SPDX-License-Identifier: MIT
#include "gdal/cals_dataset.h"

#include <algorithm>
#include <cstring>

#include "Common/CT2Tools/orientation.h"
#include "cpl_string.h"

namespace calsgdal {

namespace {

constexpr const char* kOpenOptions =
    "<OpenOptionList>"
    "  <Option name='UPRIGHT' type='boolean' default='YES' description='Turn the page upright by its view "
    "perspective (NO: the stored rows as they are)'/>"
    "</OpenOptionList>";

constexpr const char* kCreationOptions =
    "<CreationOptionList>"
    "  <Option name='TYPE' type='string-select' default='1' description='CALS Type 1, CALS Type 2 or CT4'>"
    "    <Value>1</Value><Value>2</Value><Value>CT4</Value>"
    "  </Option>"
    "  <Option name='DPI' type='int' description='Resolution in dots per inch (default: the source&apos;s "
    "TIFFTAG_XRESOLUTION, else 200)'/>"
    "</CreationOptionList>";

// The most stored tiles kept decoded: two rows (or, turned, columns) of the stored grid, which
// the blocks of one row of GDAL's grid may span, and one more of each, so that reading the page
// block by block decodes each tile once; 32 MiB at most.
constexpr size_t kMostCachedTiles = 1024;

const char* formatName(uint32_t formatCode) {
    switch (formatCode) {
        case FMT_CALS_TYPE1: return "CALS Type 1";
        case FMT_CALS_TYPE2: return "CALS Type 2";
        default: return "CT4";
    }
}

}  // namespace

// ---- the band ----

CalsBand::CalsBand(CalsDataset* dataset) {
    poDS = dataset;
    nBand = 1;
    eDataType = GDT_Byte;
    if (dataset->file_.tiled()) {
        nBlockXSize = static_cast<int>(kTileSide);
        nBlockYSize = static_cast<int>(kTileSide);
    } else {
        nBlockXSize = dataset->GetRasterXSize();
        nBlockYSize = std::min(kStripRows, dataset->GetRasterYSize());
    }
    // As GDAL's own CALS and bilevel TIFF readers give a page: 0 white paper, 1 black ink.
    GDALColorEntry white{255, 255, 255, 255};
    GDALColorEntry black{0, 0, 0, 255};
    colours_.SetColorEntry(0, &white);
    colours_.SetColorEntry(1, &black);
    GDALPamRasterBand::SetMetadataItem("NBITS", "1", "IMAGE_STRUCTURE");
}

CPLErr CalsBand::IReadBlock(int blockX, int blockY, void* data) {
    auto* dataset = static_cast<CalsDataset*>(poDS);
    PageFile& file = dataset->file_;
    const int64_t u0 = int64_t{blockX} * nBlockXSize;
    const int64_t v0 = int64_t{blockY} * nBlockYSize;
    const int64_t columns = std::min<int64_t>(nBlockXSize, nRasterXSize - u0);
    const int64_t rows = std::min<int64_t>(nBlockYSize, nRasterYSize - v0);
    if (columns <= 0 || rows <= 0) return CE_Failure;
    if (columns < nBlockXSize || rows < nBlockYSize)
        std::memset(data, 0, static_cast<size_t>(nBlockXSize) * static_cast<size_t>(nBlockYSize));

    StoredPatches patches;
    if (file.tiled()) {
        StoredRect rect = storedRectOf(dataset->turn_, file.map.width, file.map.height, u0, v0, columns, rows);
        if (!dataset->gatherTiles(rect, &patches)) return CE_Failure;
    } else if (!pagePatches(&patches)) {
        return CE_Failure;
    }
    composeBlock(dataset->turn_, file.map.width, file.map.height, patches, u0, v0, columns, rows,
                 static_cast<uint8_t*>(data), static_cast<uint64_t>(nBlockXSize));
    return CE_None;
}

bool CalsBand::pagePatches(StoredPatches* patches) {
    auto* dataset = static_cast<CalsDataset*>(poDS);
    PageFile& file = dataset->file_;
    int32_t result = decodePage(&file);
    if (result != FLT_SUCCESS) {
        CPLError(CE_Failure, CPLE_FileIO, "%s: the page could not be decoded: %s", dataset->GetDescription(),
                 resultText(result));
        return false;
    }
    patches->bits[0][0] = file.page.get();
    patches->stride = file.pageStride;
    return true;
}

// A Type 1 page is held whole once decoded: a read of its pixels at full size goes from the stored
// rows straight into the caller's buffer, without a trip through GDAL's block cache (which would
// take the page's size again, as Byte blocks, to copy it once).
CPLErr CalsBand::IRasterIO(GDALRWFlag direction, int x, int y, int columns, int rows, void* data, int bufferColumns,
                           int bufferRows, GDALDataType bufferType, GSpacing pixelSpace, GSpacing lineSpace,
                           GDALRasterIOExtraArg* extra) {
    auto* dataset = static_cast<CalsDataset*>(poDS);
    const bool direct = direction == GF_Read && !dataset->file_.tiled() && bufferType == GDT_Byte &&
                        pixelSpace == 1 && lineSpace > 0 && columns == bufferColumns && rows == bufferRows &&
                        columns > 0 && rows > 0;
    if (!direct)
        return GDALPamRasterBand::IRasterIO(direction, x, y, columns, rows, data, bufferColumns, bufferRows,
                                            bufferType, pixelSpace, lineSpace, extra);
    StoredPatches patches;
    if (!pagePatches(&patches)) return CE_Failure;
    composeBlock(dataset->turn_, dataset->file_.map.width, dataset->file_.map.height, patches, x, y, columns, rows,
                 static_cast<uint8_t*>(data), static_cast<uint64_t>(lineSpace));
    return CE_None;
}

// ---- the dataset ----

const uint8_t* CalsDataset::storedTile(uint32_t tile) {
    useClock_++;
    for (CachedTile& cached : cache_) {
        if (cached.bits && cached.tile == tile) {
            cached.lastUse = useClock_;
            return cached.bits.get();
        }
    }
    CachedTile* slot = nullptr;
    if (cache_.size() < cacheCapacity_) {
        cache_.emplace_back();
        slot = &cache_.back();
        slot->bits.reset(new (std::nothrow) uint8_t[kTileBytes]);
        if (!slot->bits) {
            cache_.pop_back();
            CPLError(CE_Failure, CPLE_OutOfMemory, "%s: no memory for a tile", GetDescription());
            return nullptr;
        }
    } else {
        slot = &*std::min_element(cache_.begin(), cache_.end(),
                                  [](const CachedTile& a, const CachedTile& b) { return a.lastUse < b.lastUse; });
    }
    slot->tile = tile;
    slot->lastUse = useClock_;
    CPLDebug(kDriverName, "decoding tile %u", tile);
    int32_t result = decodeTile(&file_, tile, slot->bits.get());
    if (result < FLT_SUCCESS) {
        // A slot whose decode failed holds no tile.
        slot->lastUse = 0;
        slot->tile = UINT32_MAX;
        CPLError(CE_Failure, CPLE_FileIO, "%s: tile %u could not be decoded: %s", GetDescription(), tile,
                 resultText(result));
        return nullptr;
    }
    return slot->bits.get();
}

bool CalsDataset::gatherTiles(const StoredRect& rect, StoredPatches* patches) {
    const int64_t side = kTileSide;
    const int64_t tx0 = rect.x0 / side, tx1 = rect.x1 / side;
    const int64_t ty0 = rect.y0 / side, ty1 = rect.y1 / side;
    const int64_t columns = file_.map.tileColumns;
    patches->stride = kTileRowBytes;
    if (tx1 > tx0) patches->splitX = tx1 * side;
    if (ty1 > ty0) patches->splitY = ty1 * side;
    for (int64_t r = 0; r <= ty1 - ty0; r++) {
        patches->originY[r] = (ty0 + r) * side;
        for (int64_t c = 0; c <= tx1 - tx0; c++) {
            patches->originX[c] = (tx0 + c) * side;
            int64_t tile = (ty0 + r) * columns + tx0 + c;
            if (tile < 0 || tile >= file_.map.tileCount) return false;
            patches->bits[r][c] = storedTile(static_cast<uint32_t>(tile));
            if (!patches->bits[r][c]) return false;
        }
    }
    return true;
}

void CalsDataset::describe(bool upright) {
    const CodedDataMap& map = file_.map;
    uint32_t xResolution = upright && turn_.transposed ? map.yResolution : map.xResolution;
    uint32_t yResolution = upright && turn_.transposed ? map.xResolution : map.yResolution;
    SetMetadataItem("TIFFTAG_XRESOLUTION", CPLSPrintf("%u", xResolution));
    SetMetadataItem("TIFFTAG_YRESOLUTION", CPLSPrintf("%u", yResolution));
    SetMetadataItem("TIFFTAG_RESOLUTIONUNIT", "2 (pixels/inch)");
    SetMetadataItem("CALS_FORMAT", formatName(map.formatCode));
    SetMetadataItem("VIEW_PERSPECTIVE", CPLSPrintf("%d", map.viewPerspective));
    SetMetadataItem("UPRIGHT", upright ? "YES" : "NO");
    // The rorient of the rows as GDAL gives them, as GDAL's own CALS reader reports it (nothing for
    // 0,270), so that a copy to CALS writes the page the right way round.
    int32_t pelPath = 0, lineProgression = 270;
    if (!upright) calsPerspectiveToRorient(map.viewPerspective, &lineProgression, &pelPath);
    if (pelPath != 0 || lineProgression != 270) {
        SetMetadataItem("PIXEL_PATH", CPLSPrintf("%d", pelPath));
        SetMetadataItem("LINE_PROGRESSION", CPLSPrintf("%d", lineProgression));
    }
    SetMetadataItem("COMPRESSION", "CCITTFAX4", "IMAGE_STRUCTURE");
}

int CalsDataset::Identify(GDALOpenInfo* openInfo) {
    if (openInfo->fpL == nullptr || openInfo->nHeaderBytes <= 0 || openInfo->bIsDirectory) return FALSE;
    return isPageFile(openInfo->pszFilename) ? TRUE : FALSE;
}

GDALDataset* CalsDataset::Open(GDALOpenInfo* openInfo) {
    if (!Identify(openInfo)) return nullptr;
    if (openInfo->eAccess == GA_Update) {
        CPLError(CE_Failure, CPLE_NotSupported, "The %s driver does not update files; copy them with CreateCopy",
                 kDriverName);
        return nullptr;
    }
    auto dataset = std::make_unique<CalsDataset>();
    int32_t result = openPageFile(openInfo->pszFilename, &dataset->file_);
    if (result != FLT_SUCCESS) {
        CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", openInfo->pszFilename, resultText(result));
        return nullptr;
    }
    const CodedDataMap& map = dataset->file_.map;
    const bool upright = CPLTestBool(CSLFetchNameValueDef(openInfo->papszOpenOptions, "UPRIGHT", "YES"));
    dataset->turn_ = upright ? uprightTurn(map.viewPerspective) : kStoredRows;
    dataset->nRasterXSize = dataset->turn_.transposed ? map.height : map.width;
    dataset->nRasterYSize = dataset->turn_.transposed ? map.width : map.height;
    if (dataset->file_.tiled()) {
        uint64_t gridRows = map.tileColumns ? map.tileCount / map.tileColumns : 1;
        uint64_t longer = std::max<uint64_t>(map.tileColumns, gridRows);
        dataset->cacheCapacity_ = static_cast<size_t>(std::clamp<uint64_t>(2 * (longer + 1), 4, kMostCachedTiles));
    }
    dataset->describe(upright);
    dataset->SetBand(1, new CalsBand(dataset.get()));
    dataset->SetDescription(openInfo->pszFilename);
    dataset->TryLoadXML(openInfo->GetSiblingFiles());
    dataset->oOvManager.Initialize(dataset.get(), openInfo->pszFilename, openInfo->GetSiblingFiles());
    return dataset.release();
}

}  // namespace calsgdal

extern "C" void GDALRegister_CALS(void) {
    if (!GDAL_CHECK_VERSION(calsgdal::kDriverName)) return;
    // GDAL loads its plugins before it registers its own drivers; its own CALS reader steps aside
    // when a driver of this name exists, and so would this one.
    if (GDALGetDriverByName(calsgdal::kDriverName) != nullptr) return;
    auto* driver = new GDALDriver();
    driver->SetDescription(calsgdal::kDriverName);
    driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, calsgdal::kDriverLongName);
    driver->SetMetadataItem(GDAL_DMD_HELPTOPIC, CALS_GDAL_HELP_PAGE);
    driver->SetMetadataItem(GDAL_DMD_EXTENSIONS, "cal ct1 ct2 ct4");
    driver->SetMetadataItem(GDAL_DMD_CREATIONDATATYPES, "Byte");
    driver->SetMetadataItem(GDAL_DMD_OPENOPTIONLIST, calsgdal::kOpenOptions);
    driver->SetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST, calsgdal::kCreationOptions);
    driver->pfnIdentify = calsgdal::CalsDataset::Identify;
    driver->pfnOpen = calsgdal::CalsDataset::Open;
    driver->pfnCreateCopy = calsgdal::createCopy;
    GetGDALDriverManager()->RegisterDriver(driver);
}
