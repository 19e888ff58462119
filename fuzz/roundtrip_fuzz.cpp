// SPDX-License-Identifier: MIT
// roundtrip_fuzz.cpp - save an arbitrary bitmap in one of the three formats, then identify and
// load the file: the pixels that come back must be the pixels that went in.
//
// Input: a format byte (0..2 by its value mod 3: Type 1, CT4, Type 2), width and height as two
// 16-bit numbers folded into 1..700 (up to two tiles a side, the second partial), a byte of row
// padding (0..3) and fill mode, then pixel bytes copied row by row into the bitmap; mode bit 2
// repeats them to the end of the bitmap, otherwise the rest stays white. Bytes of row padding are
// filled with noise, which the encoder must ignore.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Common/CT4Tools/ct4.h"
#include "filter/calsfilter.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kFormats[] = {FMT_CALS_TYPE1, FMT_CT4, FMT_CALS_TYPE2};
constexpr uint32_t kLargestSide = 700;

void fillPixels(calsfuzz::FuzzBitmap& bitmap, const uint8_t* bytes, size_t count, bool repeat) {
    uint32_t rowBytes = static_cast<uint32_t>((bitmap.desc.width + 7) / 8);
    size_t taken = 0;
    bool used = count == 0;
    for (int32_t y = 0; y < bitmap.desc.height; y++) {
        uint8_t* row = bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.desc.bytesPerLine;
        for (uint32_t x = 0; x < rowBytes && !used; x++) {
            row[x] = bytes[taken++];
            if (taken == count) {
                used = !repeat;
                taken = 0;
            }
        }
        for (uint32_t x = rowBytes; x < bitmap.desc.bytesPerLine; x++) row[x] = static_cast<uint8_t>(0xA5 ^ (x + y));
    }
}

// The first pixel inside the saved bitmap's width and height that differs.
bool samePixels(const calsfuzz::FuzzBitmap& saved, const calsfuzz::FuzzBitmap& loaded, int32_t* badX, int32_t* badY) {
    for (int32_t y = 0; y < saved.desc.height; y++)
        for (int32_t x = 0; x < saved.desc.width; x++)
            if (saved.get(x, y) != loaded.get(x, y)) {
                *badX = x;
                *badY = y;
                return false;
            }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile file("roundtrip", true);
    calsfuzz::InputReader input(data, size);
    uint32_t format = kFormats[input.byte() % 3];
    int32_t width = static_cast<int32_t>(1 + input.u16() % kLargestSide);
    int32_t height = static_cast<int32_t>(1 + input.u16() % kLargestSide);
    uint8_t layout = input.byte();
    uint32_t padding = layout & 3;
    bool repeat = layout & 4;

    calsfuzz::FuzzBitmap bitmap(width, height, padding);
    fillPixels(bitmap, input.rest(), input.restSize(), repeat);
    file.store(nullptr, 0);

    calsfuzz::KernelBalance balance;
    SaveRequest save{file.name(), &bitmap.desc, 1, format, 0, 0, 0};
    int32_t saveResult = fltSave(&save);
    calsfuzz::checkResultCode(saveResult, "fltSave");
    balance.check("fltSave");
    if (bitmap.desc.viewPerspective != 1) calsfuzz::fail("fltSave: view perspective not restored");
    // CT4 keeps each tile's size in 16 bits; a noisy tile that does not fit is refused.
    if (saveResult == FLT_ERR_INVALID_PARAMETER && format == FMT_CT4) return 0;
    if (saveResult != FLT_SUCCESS) {
        std::fprintf(stderr, "format %u, %d x %d: fltSave gave %d\n", format, width, height, saveResult);
        calsfuzz::fail("fltSave failed on a valid bitmap");
    }

    FileInfo info;
    std::memset(&info, 0, sizeof info);
    int32_t infoResult = calsfuzz::infoOf(file.name(), &info);
    balance.check("fltInfo");
    if (infoResult != FLT_SUCCESS) calsfuzz::fail("fltInfo refused a file that fltSave wrote");
    uint32_t savedWidth = format == FMT_CT4 ? ct4SavedWidth(&bitmap.desc) : static_cast<uint32_t>(width);
    if (info.formatCode != format || info.width != savedWidth || info.height != static_cast<uint32_t>(height))
        calsfuzz::fail("fltInfo: format or size differ from what was saved");

    calsfuzz::FuzzBitmap loaded(static_cast<int32_t>(info.width), static_cast<int32_t>(info.height));
    FileInfo loadInfo = info;
    LoadRequest load{file.name(), &loaded.desc, 0, 0, &loadInfo};
    int32_t loadResult = fltLoad(&load);
    balance.check("fltLoad");
    if (loadResult != FLT_SUCCESS) {
        std::fprintf(stderr, "format %u, %d x %d: fltLoad gave %d\n", format, width, height, loadResult);
        calsfuzz::fail("fltLoad failed on a file that fltSave wrote");
    }
    int32_t x = 0, y = 0;
    if (!samePixels(bitmap, loaded, &x, &y)) {
        std::fprintf(stderr, "format %u, %d x %d: pixel %d,%d differs\n", format, width, height, x, y);
        calsfuzz::fail("the loaded pixels differ from the saved ones");
    }
    return 0;
}
