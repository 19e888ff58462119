// SPDX-License-Identifier: MIT
// cals_peers_test.cpp - CALS Type 1 files exchanged with other programs: files that ImageMagick,
// GraphicsMagick and GDAL write load with the filter to the pixels of their source, and files the
// filter writes are read by those programs to the same pixels.
//
// Images go to the programs as PBM (ImageMagick, GraphicsMagick) or as a 1-bit TIFF (GDAL) and
// come back as PBM or as an 8-bit grey PNM. A program that is not installed is skipped.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#ifdef CALS_HAVE_LIBTIFF
#include <tiffio.h>

#include "support/tiff_tags.h"
#endif

#include "filter/calsfilter.h"
#include "host/kernel.h"
#include "platform/kernel/kernel_testing.h"
#include "support/leak_check.h"
#include "support/requests.h"
#include "support/test_support.h"

using calstest::Bitmap;
using calstest::Pattern;
using calstest::TempDir;

namespace {

// ---- running the programs ----

std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// The peers are the Debian programs, run through a POSIX shell; a Windows build has none of them.
bool haveCommand(const std::string& name) {
#ifdef _WIN32
    (void)name;
    return false;
#else
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

bool exitedWithZero(int status) {
#ifdef _WIN32
    return status == 0;
#else
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

// Runs a shell command with its output in a log; true when it exits with 0.
bool run(const std::string& command, const std::string& log, std::string* output) {
    int status = std::system((command + " >" + shellQuoted(log) + " 2>&1").c_str());
    std::vector<uint8_t> bytes = calstest::readFile(log);
    *output = command + "\n" + std::string(bytes.begin(), bytes.end());
    return exitedWithZero(status);
}

// ---- images in the programs' formats ----

// PBM P4: 1 is black, rows padded to whole bytes, most significant bit first.
void writePbm(const std::string& path, const Bitmap& bitmap) {
    std::string head = "P4\n" + std::to_string(bitmap.desc.width) + " " + std::to_string(bitmap.desc.height) + "\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    const uint32_t rowBytes = static_cast<uint32_t>((bitmap.desc.width + 7) / 8);
    for (int32_t y = 0; y < bitmap.desc.height; y++) {
        const uint8_t* row = bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.desc.bytesPerLine;
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    calstest::writeFile(path, bytes);
}

struct PnmReader {
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    // The next header number, past blanks and comments; -1 when there is none.
    long number() {
        for (;;) {
            while (at < bytes.size() && std::isspace(bytes[at])) at++;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') at++;
                continue;
            }
            break;
        }
        if (at >= bytes.size() || !std::isdigit(bytes[at])) return -1;
        long value = 0;
        while (at < bytes.size() && std::isdigit(bytes[at]) && value < 1000000000) value = value * 10 + (bytes[at++] - '0');
        return value;
    }
};

// Reads a P4 bitmap, or a P5 grey image in which 0 is black and the maximum is white. False,
// with a reason, for anything else.
bool readPnm(const std::string& path, Bitmap* bitmap, std::string* reason) {
    std::vector<uint8_t> bytes = calstest::readFile(path);
    if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '4' && bytes[1] != '5')) {
        *reason = "no P4 or P5 file: " + path;
        return false;
    }
    bool grey = bytes[1] == '5';
    PnmReader reader{bytes, 2};
    long width = reader.number();
    long height = reader.number();
    long maximum = grey ? reader.number() : 1;
    if (width <= 0 || height <= 0 || maximum <= 0 || maximum > 255) {
        *reason = "bad PNM header";
        return false;
    }
    reader.at++;  // the one blank after the header
    size_t rowBytes = grey ? static_cast<size_t>(width) : static_cast<size_t>((width + 7) / 8);
    if (bytes.size() < reader.at || bytes.size() - reader.at < rowBytes * static_cast<size_t>(height)) {
        *reason = "PNM data too short";
        return false;
    }
    *bitmap = Bitmap(static_cast<int32_t>(width), static_cast<int32_t>(height));
    bitmap->desc.bits = bitmap->pixels.data();
    for (long y = 0; y < height; y++) {
        const uint8_t* row = bytes.data() + reader.at + static_cast<size_t>(y) * rowBytes;
        for (long x = 0; x < width; x++) {
            bool black = grey ? row[x] == 0 : ((row[x >> 3] >> (7 - (x & 7))) & 1);
            if (grey && row[x] != 0 && row[x] != maximum) {
                *reason = "grey value " + std::to_string(row[x]) + " in a bitonal image";
                return false;
            }
            if (black) bitmap->set(static_cast<int32_t>(x), static_cast<int32_t>(y));
        }
    }
    return true;
}

#ifdef CALS_HAVE_LIBTIFF
// Uncompressed 1-bit TIFF with 1 as black.
bool writeTiff(const std::string& path, const Bitmap& bitmap) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return false;
    calstest::setBilevelTags(tiff, static_cast<uint32_t>(bitmap.desc.width), static_cast<uint32_t>(bitmap.desc.height),
                             COMPRESSION_NONE);
    bool written = true;
    std::vector<uint8_t> row((bitmap.desc.width + 7) / 8);
    for (int32_t y = 0; y < bitmap.desc.height && written; y++) {
        std::memcpy(row.data(), bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.desc.bytesPerLine, row.size());
        written = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    TIFFClose(tiff);
    return written;
}
#endif

// ---- the programs ----

enum class Peer { ImageMagick, GraphicsMagick, Gdal };

struct PeerTool {
    const char* name;
    std::string program;  // empty when not installed
};

// ImageMagick is "magick" from version 7 on and "convert" before; GraphicsMagick may also
// provide a "convert", which is told apart by its version text.
std::string findImageMagick() {
    if (haveCommand("magick")) return "magick";
    if (!haveCommand("convert")) return "";
    return exitedWithZero(std::system("convert -version 2>/dev/null | grep -q ImageMagick")) ? "convert" : "";
}

const char* peerName(Peer peer) {
    switch (peer) {
    case Peer::ImageMagick:
        return "ImageMagick";
    case Peer::GraphicsMagick:
        return "GraphicsMagick";
    case Peer::Gdal:
        return "GDAL";
    }
    return "";
}

void PrintTo(Peer peer, std::ostream* out) { *out << peerName(peer); }

PeerTool peerTool(Peer peer) {
    switch (peer) {
    case Peer::ImageMagick:
        return {"ImageMagick", findImageMagick()};
    case Peer::GraphicsMagick:
        return {"GraphicsMagick", haveCommand("gm") ? "gm convert" : ""};
    case Peer::Gdal:
        // GDAL's own CALS driver, also where this project's GDAL plugin is installed in its place.
        return {"GDAL", haveCommand("gdal_translate") ? "GDAL_DRIVER_PATH=disable gdal_translate -q" : ""};
    }
    return {"", ""};
}

struct SourceImage {
    const char* what;
    int32_t width, height;
    Pattern pattern;
};

// From one pixel to a page, and one row wider than ImageMagick's default width limit.
const SourceImage kImages[] = {
    {"1x1 black", 1, 1, Pattern::Black},     {"13x7 noise", 13, 7, Pattern::Noise},
    {"64x64 checker", 64, 64, Pattern::Checker}, {"640x480 drawing", 640, 480, Pattern::Drawing},
    {"1728x2200 drawing", 1728, 2200, Pattern::Drawing}, {"17001x40 noise", 17001, 40, Pattern::Noise},
};

class CalsPeersTest : public calstest::LeakCheckedTest, public ::testing::WithParamInterface<Peer> {
protected:
    void SetUp() override {
        tool = peerTool(GetParam());
        if (tool.program.empty()) GTEST_SKIP() << tool.name << " is not installed; skipping its CALS exchange";
        startLeakCheck();
        writeImageMagickPolicy();
    }

    // ImageMagick's own policy caps width, height and area far below the sizes of drawings; the
    // test brings a policy of its own instead of shrinking its images.
    void writeImageMagickPolicy() {
        std::string policy =
            "<policymap>\n"
            "  <policy domain=\"resource\" name=\"width\" value=\"1MP\"/>\n"
            "  <policy domain=\"resource\" name=\"height\" value=\"1MP\"/>\n"
            "  <policy domain=\"resource\" name=\"area\" value=\"4GP\"/>\n"
            "  <policy domain=\"resource\" name=\"memory\" value=\"1GiB\"/>\n"
            "  <policy domain=\"resource\" name=\"map\" value=\"2GiB\"/>\n"
            "  <policy domain=\"resource\" name=\"disk\" value=\"4GiB\"/>\n"
            "</policymap>\n";
        calstest::writeFile(dir.path("policy.xml"), std::vector<uint8_t>(policy.begin(), policy.end()));
    }

    std::string command(const std::string& arguments) const {
        std::string prefix = GetParam() == Peer::Gdal ? "" : "MAGICK_CONFIGURE_PATH=" + shellQuoted(dir.root) + " ";
        return prefix + tool.program + " " + arguments;
    }

    // ImageMagick dithers every image that it writes as bilevel unless told not to: for an image
    // that is bitonal already that changes no pixel, but takes seconds per image beyond 16384
    // pixels in either direction.
    std::string bilevelOptions() const { return GetParam() == Peer::ImageMagick ? " +dither " : " "; }

    // Has the program write a CALS Type 1 file of the image.
    bool peerWrites(const Bitmap& image, const std::string& cals, std::string* output) {
        if (GetParam() == Peer::Gdal) {
#ifdef CALS_HAVE_LIBTIFF
            std::string tiff = dir.path("source.tif");
            if (!writeTiff(tiff, image)) {
                *output = "libtiff could not write " + tiff;
                return false;
            }
            return run(command("-of CALS " + shellQuoted(tiff) + " " + shellQuoted(cals)), dir.path("log"), output);
#else
            *output = "no libtiff to hand GDAL an image";
            return false;
#endif
        }
        std::string pbm = dir.path("source.pbm");
        writePbm(pbm, image);
        return run(command(shellQuoted(pbm) + bilevelOptions() + shellQuoted("cals:" + cals)), dir.path("log"), output);
    }

    // Has the program read a CALS file into a PNM file.
    bool peerReads(const std::string& cals, Bitmap* image, std::string* output) {
        std::string pnm = dir.path("read.pnm");
        std::remove(pnm.c_str());
        bool ran = GetParam() == Peer::Gdal
                       ? run(command("-of PNM -expand gray " + shellQuoted(cals) + " " + shellQuoted(pnm)), dir.path("log"), output)
                       : run(command(shellQuoted("cals:" + cals) + bilevelOptions() + shellQuoted("pbm:" + pnm)),
                             dir.path("log"), output);
        if (!ran) return false;
        std::string reason;
        if (!readPnm(pnm, image, &reason)) {
            *output += "\n" + reason;
            return false;
        }
        return true;
    }

    static Bitmap sourceImage(const SourceImage& source) {
        Bitmap image(source.width, source.height);
        fill(image, source.pattern, static_cast<uint32_t>(source.width + source.height));
        return image;
    }

    PeerTool tool;
    TempDir dir;
};

TEST_P(CalsPeersTest, FilesThePeerWritesLoadToTheirSourcePixels) {
#ifndef CALS_HAVE_LIBTIFF
    if (GetParam() == Peer::Gdal) GTEST_SKIP() << "built without libtiff, so GDAL cannot be handed an image";
#endif
    for (const SourceImage& source : kImages) {
        Bitmap image = sourceImage(source);
        std::string cals = dir.path("peer.cal");
        std::string output;
        ASSERT_TRUE(peerWrites(image, cals, &output)) << source.what << ": " << output;

        int64_t handle = kernOpen(cals.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
        ASSERT_NE(handle, -1);
        FileInfo fileInfo{};
        InfoRequest infoRequest{nullptr, handle, &fileInfo};
        int32_t result = fltInfo(&infoRequest);
        kernClose(handle);
        ASSERT_EQ(result, FLT_SUCCESS) << source.what;
        EXPECT_EQ(fileInfo.formatCode, static_cast<uint32_t>(FMT_CALS_TYPE1)) << source.what;
        ASSERT_EQ(fileInfo.width, static_cast<uint32_t>(source.width)) << source.what;
        ASSERT_EQ(fileInfo.height, static_cast<uint32_t>(source.height)) << source.what;

        Bitmap loaded(source.width, source.height);
        ASSERT_EQ(calstest::loadFile(cals, loaded, &fileInfo), FLT_SUCCESS) << source.what;
        EXPECT_EQ(calstest::firstDifference(image, loaded), "") << source.what;
    }
}

TEST_P(CalsPeersTest, FilesTheFilterWritesAreReadToTheSamePixels) {
    for (const SourceImage& source : kImages) {
        Bitmap image = sourceImage(source);
        std::string cals = dir.path("ours.cal");
        ASSERT_EQ(calstest::saveFile(cals, image, FMT_CALS_TYPE1), FLT_SUCCESS) << source.what;

        Bitmap read(1, 1);
        std::string output;
        ASSERT_TRUE(peerReads(cals, &read, &output)) << source.what << ": " << output;
        EXPECT_EQ(calstest::firstDifference(image, read), "") << source.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, CalsPeersTest,
                         ::testing::Values(Peer::ImageMagick, Peer::GraphicsMagick, Peer::Gdal),
                         [](const ::testing::TestParamInfo<Peer>& param) { return std::string(peerName(param.param)); });

}  // namespace
