// SPDX-License-Identifier: MIT
// load_fuzz.cpp - the whole load path on arbitrary bytes, as a host drives it: fltInfo on an open
// handle, then fltLoad into a bitmap of the size that fltInfo reported.
//
// Besides "no crash, no out-of-bounds access" each input must leave no block and no handle
// behind, answer with success or a failure code, and never load a file that fltInfo refused.
// A host may also hand over a bitmap of another size than the file's; the last byte of the input
// picks one (exact, narrower, shorter, larger), so that clipping is fuzzed too.
#include <cstdint>
#include <cstring>

#include "filter/calsfilter.h"
#include "fuzz/fuzz_support.h"

namespace {

// What a refused file is loaded into: identification fails before the bitmap is looked at, and a
// load that got further anyway must not write outside it.
constexpr int32_t kRefusedSide = 8;

// The bitmap's size for a file of width x height, chosen by the input's last byte.
void bitmapSizeFor(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
    uint8_t choice = size ? data[size - 1] & 3 : 0;
    switch (choice) {
        case 1: *width = *width / 2 + 1; break;
        case 2: *height = *height / 2 + 1; break;
        case 3:
            if (calsfuzz::fitsCap(int64_t{*width} + 17, int64_t{*height} + 9)) {
                *width += 17;
                *height += 9;
            }
            break;
        default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile file("load");
    file.store(data, size);
    calsfuzz::KernelBalance balance;

    FileInfo info;
    std::memset(&info, 0, sizeof info);
    int32_t infoResult = calsfuzz::infoOf(file.name(), &info);
    calsfuzz::checkResultCode(infoResult, "fltInfo");
    balance.check("fltInfo");

    bool identified = infoResult == FLT_SUCCESS;
    if (identified && !calsfuzz::fitsCap(info.width, info.height)) return 0;
    int32_t width = identified ? static_cast<int32_t>(info.width) : kRefusedSide;
    int32_t height = identified ? static_cast<int32_t>(info.height) : kRefusedSide;
    if (identified) bitmapSizeFor(data, size, &width, &height);

    calsfuzz::FuzzBitmap bitmap(width, height);
    FileInfo loadInfo = info;
    LoadRequest request{file.name(), &bitmap.desc, 0, 0, &loadInfo};
    int32_t loadResult = fltLoad(&request);
    calsfuzz::checkResultCode(loadResult, "fltLoad");
    balance.check("fltLoad");
    if (!identified && loadResult == FLT_SUCCESS) calsfuzz::fail("fltLoad loaded a file that fltInfo refused");
    return 0;
}
