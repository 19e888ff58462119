// SPDX-License-Identifier: MIT
// windows_same_bytes_test.cpp - a bitmap saved by the 64-bit Windows DLL and by the Linux library
// gives the same bytes, in every format, and each build reads the other's files.
//
// The same program is built on both sides. The Linux build saves every case of the table into
// the folder named by CALS_SAME_BYTES_DIR (its own build folder's same-bytes/ when unset). The
// Windows build's test run has the Linux program write its files first, hands their folder to
// the Windows program in CALS_SAME_BYTES_DIR, and the Windows program saves the same cases and
// compares the bytes; without that folder it skips.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "filter/calsfilter.h"
#include "host/kernel.h"
#include "support/requests.h"
#include "support/test_support.h"

using calstest::Bitmap;
using calstest::infoFile;
using calstest::loadFile;
using calstest::Pattern;
using calstest::saveFile;
using calstest::TempDir;

namespace {

struct SameBytesCase {
    const char* name;  // also the file name on both sides
    uint32_t formatCode;
    int32_t width;
    int32_t height;
    Pattern pattern;
    int32_t viewPerspective;
    int32_t resolution;
};

// Untiled and tiled, whole and partial tiles, every kind of run the codec writes, and header
// values that differ from the defaults.
const SameBytesCase kCases[] = {
    {"type1-drawing-1000x1500.cal", FMT_CALS_TYPE1, 1000, 1500, Pattern::Drawing, 1, 300},
    {"type1-noise-333x77-view6.cal", FMT_CALS_TYPE1, 333, 77, Pattern::Noise, 6, 200},
    {"type1-white-1x1.cal", FMT_CALS_TYPE1, 1, 1, Pattern::White, 1, 300},
    {"type2-drawing-1000x1500.cal", FMT_CALS_TYPE2, 1000, 1500, Pattern::Drawing, 1, 300},
    {"type2-checker-1024x512-view3.cal", FMT_CALS_TYPE2, 1024, 512, Pattern::Checker, 3, 400},
    {"type2-noise-513x513.cal", FMT_CALS_TYPE2, 513, 513, Pattern::Noise, 1, 200},
    {"ct4-drawing-1000x1500.ct4", FMT_CT4, 1000, 1500, Pattern::Drawing, 1, 300},
    {"ct4-black-600x40.ct4", FMT_CT4, 600, 40, Pattern::Black, 1, 200},
    {"ct4-noise-513x77.ct4", FMT_CT4, 513, 77, Pattern::Noise, 1, 400},
};

Bitmap bitmapOf(const SameBytesCase& c) {
    Bitmap bitmap(c.width, c.height);
    fill(bitmap, c.pattern, 7);
    bitmap.desc.viewPerspective = c.viewPerspective;
    bitmap.desc.xResolution = c.resolution;
    bitmap.desc.yResolution = c.resolution;
    return bitmap;
}

// Where the two files first differ, for the failure message.
std::string whereBytesDiffer(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return "first difference at byte " + std::to_string(i);
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", same up to the shorter";
    return "";
}

// Saves the case into path twice over (once into a scratch file) and fails unless both saves give
// the same bytes: a file that depends on anything but the bitmap cannot match across platforms.
std::vector<uint8_t> saveTwice(const SameBytesCase& c, const std::string& path, const TempDir& scratch) {
    Bitmap bitmap = bitmapOf(c);
    std::string again = scratch.path(std::string("again-") + c.name);
    EXPECT_EQ(saveFile(path, bitmap, c.formatCode), FLT_SUCCESS) << c.name;
    EXPECT_EQ(saveFile(again, bitmap, c.formatCode), FLT_SUCCESS) << c.name;
    std::vector<uint8_t> bytes = calstest::readFile(path);
    std::vector<uint8_t> second = calstest::readFile(again);
    EXPECT_FALSE(bytes.empty()) << c.name;
    EXPECT_TRUE(bytes == second) << c.name << ": two saves of one bitmap differ, " << whereBytesDiffer(bytes, second);
    return bytes;
}

std::string sameBytesDir() {
    const char* named = std::getenv("CALS_SAME_BYTES_DIR");
    if (named && *named) return named;
#if defined(_WIN32)
    return "";
#else
    return std::string(CALS_BINARY_DIR) + "/same-bytes";
#endif
}

#if !defined(_WIN32)

TEST(SameBytes, LinuxSideSavesEveryCase) {
    std::string dir = sameBytesDir();
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    ASSERT_FALSE(error) << dir << ": " << error.message();
    TempDir scratch;
    for (const SameBytesCase& c : kCases) saveTwice(c, (std::filesystem::path(dir) / c.name).string(), scratch);
}

#else

class SameBytesAsLinux : public ::testing::Test {
protected:
    void SetUp() override {
        linuxDir = sameBytesDir();
        if (linuxDir.empty())
            GTEST_SKIP() << "CALS_SAME_BYTES_DIR names no folder of files saved by the Linux build "
                            "(make test-windows provides one)";
    }
    std::string linuxFile(const SameBytesCase& c) const { return (std::filesystem::path(linuxDir) / c.name).string(); }
    std::string linuxDir;
    TempDir dir;
};

TEST_F(SameBytesAsLinux, EveryFormatSavesTheSameBytes) {
    for (const SameBytesCase& c : kCases) {
        std::vector<uint8_t> windows = saveTwice(c, dir.path(c.name), dir);
        std::vector<uint8_t> fromLinux = calstest::readFile(linuxFile(c));
        ASSERT_FALSE(fromLinux.empty()) << "no file " << linuxFile(c) << " from the Linux build";
        EXPECT_TRUE(windows == fromLinux) << c.name << ": " << whereBytesDiffer(windows, fromLinux);
    }
}

TEST_F(SameBytesAsLinux, LinuxFilesReadBackOnWindows) {
    for (const SameBytesCase& c : kCases) {
        std::string path = linuxFile(c);
        ASSERT_TRUE(calstest::fileExists(path)) << "no file " << path << " from the Linux build";
        FileInfo fromLinux{}, fromWindows{};
        ASSERT_EQ(infoFile(path, &fromLinux), FLT_SUCCESS) << c.name;
        Bitmap source = bitmapOf(c);
        std::string own = dir.path(c.name);
        ASSERT_EQ(saveFile(own, source, c.formatCode), FLT_SUCCESS) << c.name;
        ASSERT_EQ(infoFile(own, &fromWindows), FLT_SUCCESS) << c.name;
        EXPECT_EQ(std::memcmp(&fromLinux, &fromWindows, sizeof fromLinux), 0) << c.name << ": fltInfo differs";
        EXPECT_EQ(fromLinux.formatCode, c.formatCode) << c.name;

        // Pixels of the other perspectives are the round-trip tests' business.
        if (c.viewPerspective != 1) continue;
        Bitmap loaded(c.width, c.height);
        ASSERT_EQ(loadFile(path, loaded), FLT_SUCCESS) << c.name;
        EXPECT_EQ(calstest::firstDifference(source, loaded), "") << c.name;
    }
}

#endif

}  // namespace
