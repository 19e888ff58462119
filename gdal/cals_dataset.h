// cals_dataset.h - the GDAL raster driver "CALS" over the filter's format readers and the fax codec:
// CALS Type 1, CALS Type 2 (with or without its text header) and CT4, read a block at a time and
// written through CreateCopy.
//
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gdal/page_file.h"
#include "gdal/page_turn.h"
#include "gdal_pam.h"

namespace calsgdal {

// The driver's names, as GDAL lists them.
inline constexpr const char* kDriverName = "CALS";
inline constexpr const char* kDriverLongName = "CALS Type 1, CALS Type 2 and CT4 (calsfilter)";

// The GDAL driver's block of a tiled file is a tile of the upright page; a Type 1 page is read in
// strips of this many rows.
inline constexpr int kStripRows = 256;

class CalsDataset final : public GDALPamDataset {
    friend class CalsBand;

public:
    CalsDataset() = default;
    ~CalsDataset() override = default;

    static int Identify(GDALOpenInfo* openInfo);
    static GDALDataset* Open(GDALOpenInfo* openInfo);

private:
    // A decoded tile of the stored grid, kept while blocks around it may still need it: a block of
    // a turned page whose size is no multiple of 512 lies across up to four stored tiles.
    struct CachedTile {
        uint32_t tile = 0;
        uint64_t lastUse = 0;
        std::unique_ptr<uint8_t[]> bits;
    };

    const uint8_t* storedTile(uint32_t tile);
    bool gatherTiles(const StoredRect& rect, StoredPatches* patches);
    void describe(bool upright);

    PageFile file_;
    PageTurn turn_{};
    std::vector<CachedTile> cache_;
    size_t cacheCapacity_ = 4;
    uint64_t useClock_ = 0;
};

class CalsBand final : public GDALPamRasterBand {
public:
    explicit CalsBand(CalsDataset* dataset);

    CPLErr IReadBlock(int blockX, int blockY, void* data) override;
    CPLErr IRasterIO(GDALRWFlag direction, int x, int y, int columns, int rows, void* data, int bufferColumns,
                     int bufferRows, GDALDataType bufferType, GSpacing pixelSpace, GSpacing lineSpace,
                     GDALRasterIOExtraArg* extra) override;
    GDALColorTable* GetColorTable() override { return &colours_; }
    GDALColorInterp GetColorInterpretation() override { return GCI_PaletteIndex; }

private:
    bool pagePatches(StoredPatches* patches);

    GDALColorTable colours_;
};

// The copy of a one-band raster into a new file: CREATE options TYPE=1|2|CT4 and DPI=.
GDALDataset* createCopy(const char* name, GDALDataset* source, int strict, char** options,
                        GDALProgressFunc progress, void* progressData);

}  // namespace calsgdal

extern "C" __attribute__((visibility("default"))) void GDALRegister_CALS(void);
