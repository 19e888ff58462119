// SPDX-License-Identifier: MIT
// pbm_bands_test.cpp - a PBM of a page in another view perspective than 1, which the writer turns
// band by band straight into the file: the bytes of the page that makeUpright turns whole and the
// writer writes as it is, in every perspective, for sizes that end inside a byte, a word and a
// band, on one thread and on several, with bands of the writer's own size and forced small.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tools/formats/raster_io.h"

namespace calstool {
namespace {

// A file in memory.
FileSink memorySink(std::string* bytes) {
    FileSink sink{};
    sink.context = bytes;
    sink.write = [](void* context, const void* data, size_t count) -> int32_t {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), count);
        return 1;
    };
    return sink;
}

// Stored rows of scattered pixels, two spare bytes a row and the bits beyond the width black:
// the turn must take none of them for pixels.
Image storedPage(int32_t width, int32_t height, int32_t perspective, uint32_t seed) {
    Image page;
    page.width = width;
    page.height = height;
    page.stride = static_cast<uint32_t>((width + 7) / 8) + 2;
    page.viewPerspective = perspective;
    size_t bytes = static_cast<size_t>(page.stride) * static_cast<size_t>(height);
    EXPECT_TRUE(page.bits.allocateZeroed(bytes));
    std::memset(page.bits.data(), 0xFF, bytes);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            if (random() % 16 != 0) page.row(y)[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    return page;
}

// What the writer wrote before it turned bands: the whole upright page, then its rows.
std::string wholePageFile(const Image& stored) {
    Image upright;
    const Image* page = &stored;
    if (stored.viewPerspective != 1) {
        EXPECT_TRUE(makeUprightOn(stored, &upright, 1));
        page = &upright;
    }
    std::string bytes;
    EXPECT_TRUE(succeeded(writePbm(memorySink(&bytes), *page)));
    return bytes;
}

TEST(PbmBands, EveryPerspectiveWritesTheBytesOfTheWholePageTurn) {
    struct Size {
        int32_t width, height;
    };
    // The last one is over the size that the turn shares among threads.
    const Size sizes[] = {{1, 1}, {13, 70}, {301, 67}, {77, 611}, {3001, 2803}};
    const size_t bandSizes[] = {kPbmBandBytes, 1, 1000, 100000};
    uint32_t seed = 1;
    for (int32_t perspective = 1; perspective <= 8; perspective++) {
        for (const Size& size : sizes) {
            Image stored = storedPage(size.width, size.height, perspective, seed++);
            std::string expected = wholePageFile(stored);
            for (uint32_t threads : {1u, 3u, 6u}) {
                for (size_t bandBytes : bandSizes) {
                    // Bands of a row each on several threads are upright_turn_test's; here they
                    // would be thousands of hand-overs.
                    if (size.width * size.height > 1000000 && bandBytes == 1) continue;
                    std::string written;
                    ASSERT_TRUE(succeeded(writePbm(memorySink(&written), stored, threads, bandBytes)));
                    ASSERT_TRUE(written == expected)
                        << "perspective " << perspective << ", " << size.width << " x " << size.height << ", "
                        << threads << " threads, bands of " << bandBytes << " bytes";
                }
            }
        }
    }
}

TEST(PbmBands, APerspectiveOutsideOneToEightIsRefused) {
    Image stored = storedPage(20, 10, 9, 3);
    std::string written;
    EXPECT_EQ(writePbm(memorySink(&written), stored, 2).code, TOOL_ERR_BAD_ORIENTATION);
    EXPECT_TRUE(written.empty());
}

}  // namespace
}  // namespace calstool
