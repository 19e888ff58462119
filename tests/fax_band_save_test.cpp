// SPDX-License-Identifier: MIT
// fax_band_save_test.cpp - the untiled save in bands: bit strings joined at every bit offset, the
// bytes of the whole-page coder for every band height and thread count (rows that repeat across
// a band's edge, rows ending black, bands that code longer than their slot), and the faults.
#include <gtest/gtest.h>

#include <random>

#include "fax_test_helpers.h"
#include "host/fax.h"
#include "host/kernel.h"
#include "platform/fax/fax_calls.h"
#include "platform/kernel/kernel_testing.h"
#include "support/leak_check.h"

namespace {

using calstest::Bitmap;
using calstest::Pattern;

bool bitAt(const std::vector<uint8_t>& bytes, uint64_t bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }

// appendBits after a writer holding every pending count from 0 to 7, for lengths around the
// word and byte edges: the bits come out in order, and the writer is left as after putBits (its
// partial byte stored, fewer than 8 bits pending).
TEST(BandJoin, AppendBitsAtEveryBitOffset) {
    std::mt19937 random(5);
    std::vector<uint8_t> source(64), head(8);
    for (uint8_t& byte : source) byte = static_cast<uint8_t>(random());
    for (uint8_t& byte : head) byte = static_cast<uint8_t>(random());
    for (uint32_t pending = 0; pending < 8; pending++) {
        for (uint64_t length : {0, 1, 7, 8, 9, 56, 57, 63, 64, 65, 120, 127, 128, 129, 200, 511}) {
            std::vector<uint8_t> out(96, 0xEE);
            calsfax::BitWriter writer{out.data()};
            calsfax::appendBits(writer, head.data(), pending);
            calsfax::appendBits(writer, source.data(), length);
            const uint64_t total = pending + length;
            ASSERT_EQ(calsfax::writtenBits(writer, out.data()), total) << pending << " + " << length;
            ASSERT_LT(writer.count, 8u);
            for (uint64_t bit = 0; bit < total; bit++) {
                bool expected = bit < pending ? bitAt(head, bit) : bitAt(source, bit - pending);
                ASSERT_EQ(bitAt(out, bit), expected) << "bit " << bit << " of " << pending << " + " << length;
            }
            // The bits after the last are zero in the stored partial byte.
            for (uint64_t bit = total; bit % 8; bit++) ASSERT_FALSE(bitAt(out, bit)) << pending << " + " << length;
        }
    }
}

class BandSave : public calstest::LeakCheckedTest {
protected:
    void TearDown() override {
        faxSetThreadCount(0);
        calstest::LeakCheckedTest::TearDown();
    }
    int32_t saveInBands(const Bitmap& image, uint32_t threads, uint32_t bandRows, const std::string& name) {
        int64_t handle = kernOpen(dir.path(name).c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
        if (handle < 0) return -1000;
        int32_t result = calsfax::savePlainInBands(handle, &image.desc, threads, bandRows);
        kernClose(handle);
        return result;
    }
    calstest::TempDir dir;
};

// The pages: widths about the word and byte edges, rows ending black at the last pixel, runs of
// the same row across band edges (the coder's shortcut for a repeated row), noise that codes
// longer than its raw form (so its bands fill their slots), a white page.
std::vector<faxtest::NamedImage> bandPages() {
    std::vector<faxtest::NamedImage> pages;
    for (faxtest::NamedImage& image : faxtest::generatedImages())
        if (image.name.find("rowends") == 0 || image.name.find("noise") == 0 || image.name == "drawing" ||
            image.name == "longruns" || image.name == "runs3000" || image.name == "dense" || image.name == "blank9")
            pages.push_back(std::move(image));
    Bitmap repeated(700, 90);
    for (int32_t y = 0; y < 90; y++)
        for (int32_t x = (y / 10) * 7; x < 700; x += 13) repeated.set(x, y);  // ten rows alike, then another
    pages.push_back({"repeated", repeated});
    Bitmap blackEnds(129, 40);
    for (int32_t y = 0; y < 40; y++)
        for (int32_t x = 129 - 1 - y; x < 129; x++) blackEnds.set(x, y);
    pages.push_back({"blackends", blackEnds});
    // A copied Bitmap's description still points at the pixels it was copied from.
    for (faxtest::NamedImage& page : pages) page.image.desc.bits = page.image.pixels.data();
    return pages;
}

TEST_F(BandSave, GivesTheBytesOfTheWholePageCoder) {
    for (const faxtest::NamedImage& page : bandPages()) {
        const std::vector<uint8_t> whole = faxtest::encodeOurs(page.image);
        const uint32_t rows = static_cast<uint32_t>(page.image.desc.height);
        for (uint32_t bandRows : {1u, 2u, 3u, 7u, 10u, 11u, rows / 2, rows - 1, rows, rows + 5}) {
            if (bandRows == 0) continue;
            for (uint32_t threads : {1u, 2u, 4u, 6u}) {
                std::string what = page.name + ", bands of " + std::to_string(bandRows) + ", " + std::to_string(threads) +
                                   " threads";
                ASSERT_EQ(saveInBands(page.image, threads, bandRows, "band.cal"), FLT_SUCCESS) << what;
                ASSERT_EQ(calstest::readFile(dir.path("band.cal")), whole) << what;
            }
        }
    }
}

// A page large enough for the save to band it, with padding bytes that must not count.
TEST_F(BandSave, LargePagesAreBandedThroughTheCall) {
    Bitmap image(6001, 3000, 760);
    calstest::fill(image, Pattern::Drawing, 4);
    for (int32_t y = 0; y < 3000; y++) image.pixels[static_cast<size_t>(y) * 760 + 759] = 0xA5;
    const std::vector<uint8_t> whole = faxtest::encodeOurs(image);
    for (uint32_t threads : {1u, 3u, 8u}) {
        faxSetThreadCount(threads);
        int64_t handle = kernOpen(dir.path("call.cal").c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(faxSavePlain(nullptr, handle, &image.desc, 1, FMT_CALS_TYPE1, 0, 0, 0, 0, 0, 0, 0), FLT_SUCCESS);
        kernClose(handle);
        EXPECT_EQ(calstest::readFile(dir.path("call.cal")), whole) << threads << " threads";
    }
}

TEST_F(BandSave, FaultsEndTheSaveAndFreeEverything) {
    // Noise codes to about twice its raw size: several writes of the output buffer.
    Bitmap image(3000, 3000);
    calstest::fill(image, Pattern::Noise, 6);
    kernTestReset();
    ASSERT_EQ(saveInBands(image, 4, 40, "counted.cal"), FLT_SUCCESS);
    const uint64_t writes = kernTestWriteCount();
    ASSERT_GT(writes, 1u);
    for (uint64_t n = 1; n <= writes; n++) {
        kernTestReset();
        kernTestShortWrite(n);
        EXPECT_EQ(saveInBands(image, 4, 40, "cut.cal"), FLT_ERR_FILE_WRITE) << "write " << n << " of " << writes;
        EXPECT_EQ(calstest::kernelCounts().liveBlocks, before.liveBlocks);
    }
    kernTestReset();
    kernTestFailAllocation(1);
    EXPECT_EQ(saveInBands(image, 4, 40, "nomemory.cal"), FLT_ERR_NO_MEMORY);
    kernTestReset();
    EXPECT_EQ(saveInBands(image, 4, 0, "norows.cal"), FLT_ERR_INVALID_PARAMETER);
}

}  // namespace
