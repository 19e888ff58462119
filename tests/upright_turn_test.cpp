// SPDX-License-Identifier: MIT
// upright_turn_test.cpp - the upright turn of every view perspective on one thread and on
// several, against a turn made pixel by pixel from the placement's three flags, and in bands of
// rows against the whole page's turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "tools/host/image.h"
#include "tools/host/upright.h"
#include "tools/host/upright_bands.h"

namespace calstool {
namespace {

// A stored page whose rows are stride bytes apart, of pixels drawn at the given density
// (per 256), with every bit beyond the width black: the turn must never take those for pixels.
Image storedPage(int32_t width, int32_t height, uint32_t extraBytes, int32_t perspective, uint32_t density,
                 uint32_t seed) {
    Image page;
    page.width = width;
    page.height = height;
    page.stride = static_cast<uint32_t>((width + 7) / 8) + extraBytes;
    page.viewPerspective = perspective;
    page.xResolution = 300;
    page.yResolution = 150;
    EXPECT_TRUE(page.bits.allocateZeroed(static_cast<size_t>(page.stride) * static_cast<size_t>(height)));
    std::memset(page.bits.data(), 0xFF, static_cast<size_t>(page.stride) * static_cast<size_t>(height));
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            if (random() % 256 >= density) page.row(y)[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    return page;
}

// The upright page by its definition: upright pixel (u, v) is stored pixel (x, y) with x and y
// taken from u and v, exchanged when transposed, counted from the far side when mirrored.
Image turnedPixelByPixel(const Image& stored) {
    const UprightPlacement* placement = uprightPlacement(stored.viewPerspective);
    Image upright;
    int32_t width = placement->transposed ? stored.height : stored.width;
    int32_t height = placement->transposed ? stored.width : stored.height;
    EXPECT_TRUE(allocateImage(&upright, width, height));
    for (int32_t v = 0; v < height; v++) {
        for (int32_t u = 0; u < width; u++) {
            int32_t across = placement->mirrorX ? width - 1 - u : u;
            int32_t down = placement->mirrorY ? height - 1 - v : v;
            bool black = placement->transposed ? stored.get(down, across) : stored.get(across, down);
            if (black) upright.set(u, v);
        }
    }
    return upright;
}

bool sameBytes(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.stride == b.stride &&
           std::memcmp(a.bits.data(), b.bits.data(), static_cast<size_t>(a.stride) * static_cast<size_t>(a.height)) == 0;
}

TEST(UprightTurn, EveryPerspectiveAndSizeOnOneAndSeveralThreads) {
    const int32_t sides[] = {1, 7, 8, 9, 63, 64, 65, 130, 513};
    uint32_t seed = 1;
    for (int32_t perspective = 1; perspective <= 8; perspective++) {
        for (int32_t width : sides) {
            for (int32_t height : sides) {
                for (uint32_t extraBytes : {0u, 3u}) {
                    // Sparse pages leave most 8 x 8 blocks white, dense ones few.
                    uint32_t density = seed % 2 ? 3 : 128;
                    Image stored = storedPage(width, height, extraBytes, perspective, density, seed++);
                    Image expected = turnedPixelByPixel(stored);
                    for (uint32_t workers : {1u, 2u, 6u}) {
                        Image upright;
                        ASSERT_TRUE(makeUprightOn(stored, &upright, workers));
                        ASSERT_TRUE(sameBytes(upright, expected))
                            << "perspective " << perspective << ", " << width << " x " << height << ", stride "
                            << stored.stride << ", " << workers << " threads";
                        const UprightPlacement* placement = uprightPlacement(perspective);
                        EXPECT_EQ(upright.viewPerspective, 1);
                        EXPECT_EQ(upright.xResolution, placement->transposed ? 150 : 300);
                    }
                }
            }
        }
    }
}

TEST(UprightTurn, PartsInAnyOrderMakeThePageOfTheWholeTransform) {
    for (int32_t perspective = 1; perspective <= 8; perspective++) {
        Image stored = storedPage(1000, 700, 4, perspective, 40, 99u + static_cast<uint32_t>(perspective));
        Image whole;
        Image inParts;
        int32_t width = 0;
        int32_t height = 0;
        ASSERT_TRUE(uprightSize(perspective, stored.width, stored.height, &width, &height));
        ASSERT_TRUE(allocateImage(&whole, width, height));
        ASSERT_TRUE(allocateImage(&inParts, width, height));
        UprightBitmap from{stored.width, stored.height, stored.stride, stored.bits.data()};
        UprightBitmap wholeBits{whole.width, whole.height, whole.stride, whole.bits.data()};
        UprightBitmap partBits{inParts.width, inParts.height, inParts.stride, inParts.bits.data()};
        ASSERT_TRUE(uprightTransform(&from, perspective, &wholeBits));
        uint32_t parts = uprightPartCount(&from, perspective, &partBits);
        ASSERT_GT(parts, 1u);
        for (uint32_t part = parts; part-- > 0;) uprightTransformPart(&from, perspective, &partBits, part);
        EXPECT_TRUE(sameBytes(whole, inParts)) << "perspective " << perspective;
    }
}

// Bands that cut the parts anywhere, each part of a band turned into memory that holds garbage,
// the parts in reverse order: the rows of the whole page's turn.
TEST(UprightTurn, BandsAnywhereAreTheRowsOfTheWholePage) {
    const int32_t sides[] = {9, 65, 601};
    uint32_t seed = 500;
    for (int32_t perspective = 1; perspective <= 8; perspective++) {
        for (int32_t width : sides) {
            for (int32_t height : sides) {
                Image stored = storedPage(width, height, 2, perspective, seed % 2 ? 5 : 128, seed);
                seed++;
                Image whole;
                ASSERT_TRUE(makeUprightOn(stored, &whole, 1));
                UprightBitmap from{stored.width, stored.height, stored.stride, stored.bits.data()};
                uint32_t rowBytes = static_cast<uint32_t>((whole.width + 7) / 8);
                for (int32_t bandRows : {1, 7, 64, 259}) {
                    std::vector<uint8_t> memory(static_cast<size_t>(rowBytes) * static_cast<size_t>(bandRows));
                    for (int32_t first = 0; first < whole.height; first += bandRows) {
                        UprightBitmap band{whole.width, std::min(bandRows, whole.height - first), rowBytes,
                                           memory.data()};
                        std::memset(memory.data(), 0xA5, memory.size());
                        uint32_t parts = uprightBandPartCount(&from, perspective, first, &band);
                        ASSERT_GT(parts, 0u);
                        for (uint32_t part = parts; part-- > 0;)
                            uprightTransformBandPart(&from, perspective, first, &band, part);
                        for (int32_t v = 0; v < band.height; v++)
                            ASSERT_EQ(std::memcmp(memory.data() + static_cast<size_t>(v) * rowBytes,
                                                  whole.row(first + v), rowBytes),
                                      0)
                                << "perspective " << perspective << ", " << width << " x " << height << ", bands of "
                                << bandRows << ", upright row " << first + v;
                    }
                }
            }
        }
    }
}

// The page that turnUprightBands hands over, band after band, on one thread and on several, is
// the whole page's turn, in bands of no more rows than asked.
TEST(UprightTurn, BandsInTurnMakeTheWholePage) {
    uint32_t seed = 900;
    for (int32_t perspective = 1; perspective <= 8; perspective++) {
        for (int32_t side : {70, 613}) {
            Image stored = storedPage(side, 1013 - side, 1, perspective, seed % 2 ? 5 : 128, seed);
            seed++;
            Image whole;
            ASSERT_TRUE(makeUprightOn(stored, &whole, 1));
            size_t rowBytes = static_cast<size_t>((whole.width + 7) / 8);
            for (int32_t maxRows : {1, 100, 300, 100000}) {
                for (uint32_t workers : {1u, 2u, 6u}) {
                    std::vector<uint8_t> page;
                    Failure turned =
                        turnUprightBands(stored, maxRows, workers, [&](const uint8_t* rows, int32_t count) {
                            EXPECT_LE(count, maxRows);
                            page.insert(page.end(), rows, rows + rowBytes * static_cast<size_t>(count));
                            return Failure{};
                        });
                    ASSERT_TRUE(succeeded(turned));
                    ASSERT_EQ(page.size(), rowBytes * static_cast<size_t>(whole.height));
                    bool same = true;
                    for (int32_t v = 0; v < whole.height; v++)
                        same = same && std::memcmp(page.data() + static_cast<size_t>(v) * rowBytes, whole.row(v),
                                                   rowBytes) == 0;
                    EXPECT_TRUE(same) << "perspective " << perspective << ", " << stored.width << " x " << stored.height
                                      << ", bands of " << maxRows << ", " << workers << " threads";
                }
            }
        }
    }
}

// A taker's failure ends the turn: no band after it is turned or handed over, and the helpers
// that wait for its slot leave.
TEST(UprightTurn, ATakersFailureStopsTheBands) {
    Image stored = storedPage(500, 700, 0, 6, 50, 11);
    for (uint32_t workers : {1u, 6u}) {
        int32_t bands = 0;
        Failure turned = turnUprightBands(stored, 1, workers, [&](const uint8_t*, int32_t) {
            return ++bands == 3 ? Failure{TOOL_ERR_WRITE, "disk full"} : Failure{};
        });
        EXPECT_EQ(turned.code, TOOL_ERR_WRITE);
        EXPECT_EQ(turned.detail, "disk full");
        EXPECT_EQ(bands, 3);
    }
}

// Bands that hold more than one part end on the parts' edges, counted from the side where the
// stored rows (or for perspectives 5 to 8 the stored columns) begin, after a multiple of the
// workers where enough parts fit.
TEST(UprightTurn, BandsEndOnThePartsEdges) {
    struct Case {
        int32_t perspective, width, height, firstRow, maxRows;
        uint32_t workers;
        int32_t end;
    };
    const Case cases[] = {
        {2, 100, 1000, 0, 200, 1, 192},     // three parts of 64 rows
        {2, 100, 1000, 0, 200, 2, 128},     // two of them, one for each worker
        {2, 100, 1000, 10, 200, 1, 192},    // the part that the band starts in, and two more
        {3, 100, 1000, 0, 200, 1, 168},     // from the bottom: 1000 - 168 is 13 parts
        {3, 100, 1000, 0, 30, 1, 30},       // within one part
        {6, 1000, 100, 0, 600, 1, 512},     // 256 upright rows a part
        {5, 1000, 100, 0, 600, 1, 488},     // from the bottom: 1000 - 488 is 2 parts
        {5, 1000, 100, 900, 600, 6, 1000},  // the rest of the page
    };
    for (const Case& c : cases) {
        Image stored = storedPage(c.width, c.height, 0, c.perspective, 0, 1);
        UprightBitmap from{stored.width, stored.height, stored.stride, stored.bits.data()};
        EXPECT_EQ(uprightBandEnd(&from, c.perspective, c.firstRow, c.maxRows, c.workers), c.end)
            << "perspective " << c.perspective << ", from row " << c.firstRow << ", " << c.maxRows << " rows";
    }
}

TEST(UprightTurn, BandsOutsideThePageOrOfAnotherPerspectiveHaveNoParts) {
    Image stored = storedPage(20, 10, 0, 6, 50, 7);  // upright 10 x 20
    UprightBitmap from{stored.width, stored.height, stored.stride, stored.bits.data()};
    uint8_t rows[64] = {};
    UprightBitmap twoRows{10, 2, 2, rows};
    EXPECT_GT(uprightBandPartCount(&from, 6, 18, &twoRows), 0u);
    EXPECT_EQ(uprightBandPartCount(&from, 6, 19, &twoRows), 0u);
    EXPECT_EQ(uprightBandPartCount(&from, 6, -1, &twoRows), 0u);
    EXPECT_EQ(uprightBandPartCount(&from, 9, 0, &twoRows), 0u);
    UprightBitmap storedWidth{20, 2, 3, rows};
    EXPECT_EQ(uprightBandPartCount(&from, 6, 0, &storedWidth), 0u);
    stored.viewPerspective = 9;
    EXPECT_EQ(turnUprightBands(stored, 4, 2, [](const uint8_t*, int32_t) { return Failure{}; }).code,
              TOOL_ERR_BAD_ORIENTATION);
}

TEST(UprightTurn, WrongPerspectiveOrSizeHasNoParts) {
    Image stored = storedPage(20, 10, 0, 6, 50, 7);
    Image upright;
    ASSERT_TRUE(allocateImage(&upright, 20, 10));  // the stored size, not the turned one
    UprightBitmap from{stored.width, stored.height, stored.stride, stored.bits.data()};
    UprightBitmap to{upright.width, upright.height, upright.stride, upright.bits.data()};
    EXPECT_EQ(uprightPartCount(&from, 6, &to), 0u);
    EXPECT_FALSE(uprightTransform(&from, 6, &to));
    EXPECT_EQ(uprightPartCount(&from, 0, &to), 0u);
    EXPECT_EQ(uprightPartCount(&from, 9, &to), 0u);
    stored.viewPerspective = 9;
    EXPECT_FALSE(makeUprightOn(stored, &upright, 4));
}

}  // namespace
}  // namespace calstool
