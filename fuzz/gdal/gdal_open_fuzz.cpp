// gdal_open_fuzz.cpp - the GDAL driver's open and block reads on arbitrary bytes, as GDAL's
// programs drive them: GDALOpenEx with the CALS driver alone, then every block of the band (the
// first, a middle and the last for a page over the pixel cap), upright or, by the input's last
// byte, as stored.
//
// Besides "no crash, no out-of-bounds access", a block read answers CE_None or CE_Failure with
// GDAL's error set, and a closed dataset leaves no kernel block and no handle behind.
//
// SPDX-License-Identifier: MIT
#include <cstdint>
#include <cstring>

#include "cpl_error.h"
#include "fuzz/fuzz_support.h"
#include "gdal.h"

extern "C" void GDALRegister_CALS(void);

namespace {

bool registerDriverQuietly() {
    CPLSetErrorHandler(CPLQuietErrorHandler);
    GDALRegister_CALS();
    return GDALGetDriverByName("CALS") != nullptr;
}

void readBlock(GDALRasterBandH band, int x, int y, uint8_t* block) {
    CPLErrorReset();
    CPLErr result = GDALReadBlock(band, x, y, block);
    if (result == CE_None) return;
    if (result != CE_Failure || CPLGetLastErrorType() != CE_Failure)
        calsfuzz::fail("a block read failed without GDAL's error");
}

void readBlocks(GDALDatasetH dataset) {
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    if (!band || GDALGetRasterDataType(band) != GDT_Byte) calsfuzz::fail("the dataset has no Byte band");
    int blockWidth = 0, blockHeight = 0;
    GDALGetBlockSize(band, &blockWidth, &blockHeight);
    const int64_t width = GDALGetRasterXSize(dataset), height = GDALGetRasterYSize(dataset);
    if (blockWidth <= 0 || blockHeight <= 0 || width <= 0 || height <= 0) calsfuzz::fail("a dataset without blocks");
    if (!calsfuzz::fitsCap(blockWidth, blockHeight)) return;
    std::vector<uint8_t> block(static_cast<size_t>(blockWidth) * static_cast<size_t>(blockHeight));
    const int columns = static_cast<int>((width + blockWidth - 1) / blockWidth);
    const int rows = static_cast<int>((height + blockHeight - 1) / blockHeight);
    if (calsfuzz::fitsCap(width, height)) {
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < columns; x++) readBlock(band, x, y, block.data());
        return;
    }
    readBlock(band, 0, 0, block.data());
    readBlock(band, columns / 2, rows / 2, block.data());
    readBlock(band, columns - 1, rows - 1, block.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = registerDriverQuietly();
    if (!registered) calsfuzz::fail("the CALS driver did not register");
    static calsfuzz::ScratchFile file("gdal");
    file.store(data, size);
    calsfuzz::KernelBalance balance;

    const char* const drivers[] = {"CALS", nullptr};
    const char* const stored[] = {"UPRIGHT=NO", nullptr};
    const bool upright = size == 0 || (data[size - 1] & 1) == 0;
    GDALDatasetH dataset = GDALOpenEx(file.name(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers,
                                      upright ? nullptr : stored, nullptr);
    if (dataset) {
        readBlocks(dataset);
        GDALClose(dataset);
    }
    balance.check("GDAL's open and block reads");
    return 0;
}
