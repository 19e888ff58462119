// SPDX-License-Identifier: MIT
// calstool_pbm_test.cpp - the raw PBM paths of calstool where its bitmap is the input file's own
// pages (a private view) or fresh zero pages: free padding bits set in the file, a PBM converted
// onto itself (by its own name, a hard link or a batch into its own folder), a file that ends
// inside its raster, and bitmaps of several huge pages; and upright output, which calstool makes
// by words and 8 x 8 blocks, for sizes that end inside a byte, a word and a band of 64 rows. The
// pixels are checked with the test's own PBM reader and writer, never with calstool's code.
//
// calstool is started through the shell: on Windows the tests skip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "filter/calsfilter.h"
#include "support/test_support.h"

using calstest::TempDir;

namespace {

namespace fs = std::filesystem;

struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rows;  // (width + 7) / 8 bytes a row
    size_t rowBytes() const { return static_cast<size_t>((width + 7) / 8); }
};

// Lines, a box and a disc of scattered dots that depend on the size, with the padding bits clear.
Raster drawing(int32_t width, int32_t height) {
    Raster raster{width, height, {}};
    raster.rows.assign(raster.rowBytes() * static_cast<size_t>(height), 0);
    auto set = [&](int32_t x, int32_t y) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        raster.rows[static_cast<size_t>(y) * raster.rowBytes() + static_cast<size_t>(x / 8)] |=
            static_cast<uint8_t>(0x80 >> (x % 8));
    };
    for (int32_t y = 0; y < height; y++) {
        set(y * width / height, y);
        set(width - 1, y);
        if (y % 97 < 3)
            for (int32_t x = 0; x < width; x++) set(x, y);
        for (int32_t x = (y * 31) % 17; x < width; x += 211 + y % 5) set(x, y);
    }
    return raster;
}

std::vector<uint8_t> pbmBytes(const Raster& raster) {
    std::string header = "P4\n" + std::to_string(raster.width) + " " + std::to_string(raster.height) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), raster.rows.begin(), raster.rows.end());
    return bytes;
}

// The raster of a P4 file written by calstool ("P4\nW H\n"), its padding bits included.
bool readPbm(const std::string& path, Raster* raster) {
    std::vector<uint8_t> bytes = calstest::readFile(path);
    std::string text(bytes.begin(), bytes.end());
    size_t firstLine = text.find('\n');
    size_t secondLine = firstLine == std::string::npos ? firstLine : text.find('\n', firstLine + 1);
    if (text.rfind("P4\n", 0) != 0 || secondLine == std::string::npos) return false;
    if (std::sscanf(text.c_str() + 3, "%d %d", &raster->width, &raster->height) != 2) return false;
    raster->rows.assign(bytes.begin() + static_cast<std::ptrdiff_t>(secondLine + 1), bytes.end());
    return raster->rows.size() == raster->rowBytes() * static_cast<size_t>(raster->height);
}

class CalstoolPbmTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        GTEST_SKIP() << "calstool is started through a POSIX shell";
#endif
        tool = std::string(CALS_BINARY_DIR) + "/bin/calstool";
        if (!fs::exists(tool)) GTEST_SKIP() << "calstool was not built (" << tool << ")";
    }

    int run(const std::string& arguments) {
#if defined(_WIN32)
        (void)arguments;
        return -1;
#else
        std::string command = "'" + tool + "' " + arguments + " >/dev/null 2>'" + dir.path("stderr") + "'";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }
    std::string quoted(const std::string& name) { return "'" + dir.path(name) + "'"; }

    // The rows of name as calstool converts them back to a PBM.
    Raster backToPbm(const std::string& name) {
        Raster raster;
        EXPECT_EQ(run("convert " + quoted(name) + " " + quoted("back.pbm")), 0) << name;
        EXPECT_TRUE(readPbm(dir.path("back.pbm"), &raster)) << name;
        return raster;
    }

    std::string tool;
    TempDir dir;
};

// The bits after the width are free in a PBM: whatever they hold, every format gets the pixels
// and nothing of the padding, and the input file is left as it was.
TEST_F(CalstoolPbmTest, PaddingBitsSetInTheFileAreNotPixels) {
    for (int32_t width : {13, 4093, 13244}) {
        SCOPED_TRACE("width " + std::to_string(width));
        Raster clean = drawing(width, 700);
        Raster dirty = clean;
        uint8_t spare = static_cast<uint8_t>(0xFF >> (width % 8));
        for (int32_t y = 0; y < dirty.height; y += 2) dirty.rows[(y + 1) * dirty.rowBytes() - 1] |= spare;
        std::vector<uint8_t> dirtyBytes = pbmBytes(dirty);
        calstest::writeFile(dir.path("dirty.pbm"), dirtyBytes);
        for (const char* format : {"cal", "ct2", "ct4", "pbm"}) {
            std::string output = std::string("out.") + format;
            ASSERT_EQ(run("convert " + quoted("dirty.pbm") + " " + quoted(output)), 0) << format;
            Raster back = backToPbm(output);
            // CT4 keeps the width in whole bytes: its rows are the same bytes, a little wider.
            EXPECT_EQ(back.rows, clean.rows) << format;
        }
        EXPECT_EQ(calstest::readFile(dir.path("dirty.pbm")), dirtyBytes);
    }
}

// Writing the file that the bitmap is read from must not change the pixels under the writer.
TEST_F(CalstoolPbmTest, ConvertsAPbmOntoItself) {
    Raster image = drawing(4093, 900);
    std::vector<uint8_t> bytes = pbmBytes(image);
    calstest::writeFile(dir.path("page.pbm"), bytes);
    ASSERT_EQ(run("convert " + quoted("page.pbm") + " " + quoted("page.pbm")), 0);
    EXPECT_EQ(calstest::readFile(dir.path("page.pbm")), bytes);

    fs::create_hard_link(dir.path("page.pbm"), dir.path("link.pbm"));
    ASSERT_EQ(run("convert " + quoted("link.pbm") + " " + quoted("page.pbm")), 0);
    EXPECT_EQ(calstest::readFile(dir.path("page.pbm")), bytes);

    ASSERT_EQ(run("convert --to pbm -o " + quoted("") + " " + quoted("page.pbm")), 0);
    EXPECT_EQ(calstest::readFile(dir.path("page.pbm")), bytes);
}

// A raster that the file does not hold whole is a plain failure, whether a row or a byte is missing.
TEST_F(CalstoolPbmTest, FileEndingInsideItsRasterFails) {
    Raster image = drawing(4093, 300);
    std::vector<uint8_t> bytes = pbmBytes(image);
    for (size_t missing : {size_t{1}, image.rowBytes(), bytes.size() / 2}) {
        SCOPED_TRACE("missing " + std::to_string(missing));
        calstest::writeFile(dir.path("cut.pbm"), std::vector<uint8_t>(bytes.begin(), bytes.end() - missing));
        EXPECT_EQ(run("convert " + quoted("cut.pbm") + " " + quoted("cut.cal")), 1);
        EXPECT_NE(calstest::readFile(dir.path("stderr")).size(), 0u);
        EXPECT_FALSE(fs::exists(dir.path("cut.cal")));
    }
}

// Bitmaps of several huge pages, both ways through every filter format.
TEST_F(CalstoolPbmTest, LargeBitmapsRoundTripThroughEveryFormat) {
    Raster image = drawing(9000, 6000);  // 6.4 MiB as a bitmap
    calstest::writeFile(dir.path("large.pbm"), pbmBytes(image));
    for (const char* format : {"cal", "ct2", "ct4"}) {
        std::string output = std::string("large.") + format;
        ASSERT_EQ(run("convert " + quoted("large.pbm") + " " + quoted(output)), 0) << format;
        EXPECT_EQ(backToPbm(output).rows, image.rows) << format;
    }
}

// Where stored pixel (x, y) lies on the upright page, for each view perspective: whether the
// stored rows run up or down the page, and whether the upright column and row are counted from
// the right and the bottom (the table of the perspectives' rorient pairs).
struct Placement {
    bool transposed;
    bool fromRight;
    bool fromBottom;
};
constexpr Placement kPlacements[9] = {{}, {false, false, false}, {false, true, false}, {false, true, true},
                                      {false, false, true}, {true, true, true}, {true, true, false},
                                      {true, false, false}, {true, false, true}};

TEST_F(CalstoolPbmTest, UprightOutputForSizesThatEndInsideAByteAWordAndABand) {
    struct Size {
        int32_t width;
        int32_t height;
    };
    for (Size size : {Size{13, 7}, Size{65, 130}, Size{200, 129}, Size{517, 71}, Size{1000, 1}, Size{1, 1000}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        Raster image = drawing(size.width, size.height);
        for (int32_t y = 0; y < size.height; y++)  // more pixels, so that every block has some
            for (int32_t x = (y * 7) % 3; x < size.width; x += 3 + (x * y) % 5)
                image.rows[static_cast<size_t>(y) * image.rowBytes() + static_cast<size_t>(x / 8)] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
        std::string files;
        for (int32_t perspective = 1; perspective <= 8; perspective++) {
            BitmapDesc bitmap{};
            bitmap.width = size.width;
            bitmap.height = size.height;
            bitmap.viewPerspective = perspective;
            bitmap.xResolution = 300;
            bitmap.yResolution = 300;
            bitmap.bytesPerLine = static_cast<uint32_t>(image.rowBytes());
            bitmap.bits = image.rows.data();
            std::string path = dir.path("p" + std::to_string(perspective) + ".cal");
            SaveRequest request{};
            request.fileName = path.c_str();
            request.bitmap = &bitmap;
            request.bitsPerPixel = 1;
            request.formatCode = FMT_CALS_TYPE1;
            ASSERT_EQ(fltSave(&request), FLT_SUCCESS);
            files += " '" + path + "'";
        }
        ASSERT_EQ(run("convert --to pbm -o " + quoted("up") + files), 0);
        for (int32_t perspective = 1; perspective <= 8; perspective++) {
            SCOPED_TRACE("perspective " + std::to_string(perspective));
            const Placement& placement = kPlacements[perspective];
            Raster expected{placement.transposed ? size.height : size.width,
                            placement.transposed ? size.width : size.height, {}};
            expected.rows.assign(expected.rowBytes() * static_cast<size_t>(expected.height), 0);
            for (int32_t y = 0; y < size.height; y++) {
                for (int32_t x = 0; x < size.width; x++) {
                    if (!(image.rows[static_cast<size_t>(y) * image.rowBytes() + static_cast<size_t>(x / 8)] &
                          (0x80 >> (x % 8))))
                        continue;
                    int32_t u = placement.transposed ? y : x;
                    int32_t v = placement.transposed ? x : y;
                    if (placement.fromRight) u = expected.width - 1 - u;
                    if (placement.fromBottom) v = expected.height - 1 - v;
                    expected.rows[static_cast<size_t>(v) * expected.rowBytes() + static_cast<size_t>(u / 8)] |=
                        static_cast<uint8_t>(0x80 >> (u % 8));
                }
            }
            Raster upright;
            ASSERT_TRUE(readPbm(dir.path("up/p" + std::to_string(perspective) + ".pbm"), &upright));
            EXPECT_EQ(upright.width, expected.width);
            EXPECT_EQ(upright.height, expected.height);
            EXPECT_EQ(upright.rows, expected.rows);
        }
    }
}

}  // namespace
