// calstool_hostile_files_test.cpp - files made to hurt the reader: colour TIFFs and PNGs that
// declare pages of gigabytes in a hundred bytes, or whose data libtiff cannot decode. Each is
// refused with its reason, before the memory is taken, and never converted into a blank page;
// a large colour page that is whole is read, in bands, pixel for pixel.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(CALS_HAVE_LIBTIFF)
#include <tiffio.h>
#endif

#include "support/calstool_runs.h"
#include "support/test_support.h"

namespace {

using namespace calstest::tool;

void put16(std::vector<uint8_t>* out, uint32_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>* out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

struct Entry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    uint32_t count;
    uint32_t value;  // the value itself, or the offset of the values
};

// A little-endian TIFF of 8-bit RGB whose pixels are the few bytes of data (nothing a decoder
// takes for an image): one strip, or tiles of tile x tile that all point at the data.
std::vector<uint8_t> rgbTiffClaiming(uint32_t width, uint32_t height, uint32_t tile, uint16_t compression) {
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    const uint32_t dataOffset = 8;
    const uint8_t data[] = {0x78, 0x9C, 0xFF, 0xFF, 0x00, 0x01, 0x02, 0x03};
    out.insert(out.end(), data, data + sizeof data);
    uint32_t bitsOffset = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 3; i++) put16(&out, 8);
    std::vector<Entry> entries = {{256, 4, 1, width},     {257, 4, 1, height}, {258, 3, 3, bitsOffset},
                                  {259, 3, 1, compression}, {262, 3, 1, 2},      {277, 3, 1, 3}};
    if (tile == 0) {
        entries.push_back({273, 4, 1, dataOffset});
        entries.push_back({278, 4, 1, height});
        entries.push_back({279, 4, 1, sizeof data});
        entries.push_back({284, 3, 1, 1});
    } else {
        uint32_t tiles = ((width + tile - 1) / tile) * ((height + tile - 1) / tile);
        uint32_t offsets = static_cast<uint32_t>(out.size());
        for (uint32_t i = 0; i < tiles; i++) put32(&out, dataOffset);
        uint32_t counts = static_cast<uint32_t>(out.size());
        for (uint32_t i = 0; i < tiles; i++) put32(&out, sizeof data);
        entries.push_back({284, 3, 1, 1});
        entries.push_back({322, 4, 1, tile});
        entries.push_back({323, 4, 1, tile});
        entries.push_back({324, 4, tiles, tiles == 1 ? dataOffset : offsets});
        entries.push_back({325, 4, tiles, tiles == 1 ? static_cast<uint32_t>(sizeof data) : counts});
    }
    uint32_t directory = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + 4, &directory, 4);  // the test machines are little-endian
    put16(&out, static_cast<uint32_t>(entries.size()));
    for (const Entry& entry : entries) {
        put16(&out, entry.tag);
        put16(&out, entry.type);
        put32(&out, entry.count);
        if (entry.type == 3 && entry.count == 1) {
            put16(&out, entry.value);
            put16(&out, 0);
        } else {
            put32(&out, entry.value);
        }
    }
    put32(&out, 0);
    return out;
}

uint32_t crcOf(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < count; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

void putChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(data.size() >> shift));
    size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    uint32_t crc = crcOf(out->data() + start, out->size() - start);
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(crc >> shift));
}

// An 8-bit RGB PNG of width x 1 whose data is a few deflated zeros.
std::vector<uint8_t> rgbPngClaiming(uint32_t width) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    for (uint32_t value : {width, 1u})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<uint8_t>(value >> shift));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    putChunk(&out, "IHDR", header);
    // A zlib stream of one stored block of 100 zeros.
    std::vector<uint8_t> packed = {0x78, 0x01, 0x01, 100, 0, 0xFF - 100, 0xFF};
    packed.insert(packed.end(), 100, 0);
    packed.insert(packed.end(), {0x00, 0x64, 0x00, 0x01});  // the Adler-32 of 100 zeros
    putChunk(&out, "IDAT", packed);
    putChunk(&out, "IEND", {});
    return out;
}

class CalstoolHostileFiles : public CalstoolTest {};

TEST_F(CalstoolHostileFiles, BombsAndDamagedColourPagesAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        const char* format;
        std::vector<uint8_t> bytes;
        const char* reason;  // a part of the message
    };
    const Case cases[] = {
        {"3000^2 RGB deflate without data", "tiff", rgbTiffClaiming(3000, 3000, 0, 8), "ZIPDecode"},
        {"30000^2 RGB deflate without data", "tiff", rgbTiffClaiming(30000, 30000, 0, 8), "ZIPDecode"},
        {"63000^2 RGB in one tile", "tiff", rgbTiffClaiming(63000, 63000, 63008, 8), "--max-memory"},
        {"63000^2 RGB in tiles of 4096", "tiff", rgbTiffClaiming(63000, 63000, 4096, 8), "ZIPDecode"},
        {"2^31-1 x 1 RGB PNG", "png", rgbPngClaiming(0x7FFFFFFF), "--max-memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!builtIn(c.format)) continue;
        std::string input = dir.path(std::string("bomb.") + c.format);
        writeBytes(input, c.bytes);
        ToolRun result = run({"convert", input, dir.path("out.pbm")});
        EXPECT_EQ(result.status, 1) << result.err;
#if !defined(_WIN32)
        // Windows reads them through its own imaging component, with its own reasons.
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
#endif
        EXPECT_FALSE(calstest::fileExists(dir.path("out.pbm")));
    }
    // The limit is the caller's: a smaller one refuses what the default reads.
    if (builtIn("tiff")) {
        writeBytes(dir.path("wide.tif"), rgbTiffClaiming(3000, 3000, 0, 8));
        ToolRun limited = run({"convert", dir.path("wide.tif"), dir.path("out.pbm"), "--max-memory", "1M"});
        EXPECT_EQ(limited.status, 1);
        EXPECT_NE(limited.err.find("--max-memory"), std::string::npos) << limited.err;
    }
}

// A CT4 file or an ODA document cut short is a damaged file of its format to convert and to info
// alike, in the same words (those of the desktop loaders): never "none of the formats", and never
// described as whole.
TEST_F(CalstoolHostileFiles, ACalsFileCutShortIsDamagedNotUnknown) {
    writePbm(dir.path("page.pbm"), drawingBitmap(900, 700));
    struct Case {
        const char* output;
        size_t kept;  // bytes
    };
    const Case cases[] = {{"page.ct4", 100}, {"page.ct4", 2000}, {"page.ct2", 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " cut at " + std::to_string(c.kept));
        runOk({"convert", dir.path("page.pbm"), dir.path(c.output), "-q"});
        std::vector<uint8_t> bytes = readBytes(dir.path(c.output));
        ASSERT_GT(bytes.size(), c.kept);
        bytes.resize(c.kept);
        std::string cut = dir.path(std::string("cut-") + c.output);
        writeBytes(cut, bytes);
        ToolRun result = run({"convert", cut, dir.path("out.pbm")});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err.find("not a CALS"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("file ends early"), std::string::npos) << result.err;
        ToolRun described = run({"info", cut});
        EXPECT_EQ(described.status, 1) << described.out;
        EXPECT_EQ(described.out, "");
        EXPECT_EQ(described.err, result.err);
    }
}

#if !defined(_WIN32)

// A FIFO among the inputs is refused at once with its reason: an open of it would wait for a
// writer that never comes. A watchdog ends a calstool that waits all the same.
TEST_F(CalstoolHostileFiles, AFifoIsRefusedAtOnceAndNeverWaitedOn) {
    std::string fifo = dir.path("pipe.cal");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"info", fifo},
        {"info", "--json", fifo},
        {"convert", fifo, dir.path("out.png")},
        {"convert", fifo, dir.path("out.pdf")},
        {"convert", "--to", "pdf", "-o", dir.path("batch"), fifo},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front() + " " + command[1]);
        std::string line = "timeout -s KILL 20 " + shellQuoted(toolPath());
        for (const std::string& argument : command) line += " " + shellQuoted(argument);
        int raw = std::system((line + " >" + shellQuoted(dir.path("out.txt")) + " 2>&1 </dev/null").c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1) << "137 is the watchdog's: calstool waited on the FIFO";
        EXPECT_NE(slurp(dir.path("out.txt")).find("it is a FIFO"), std::string::npos) << slurp(dir.path("out.txt"));
    }
}

// Failures of the places calstool writes are said as theirs: an output that is a symlink into a
// folder that does not exist, and a temporary folder that takes no coded page (here the process's
// file size limit stands for a full disk), which is no fault of the input.
TEST_F(CalstoolHostileFiles, AFailedWriteNamesThePlaceThatFailed) {
    calstest::Bitmap noise(2000, 1500);
    calstest::fill(noise, calstest::Pattern::Noise, 5);  // a coded page of far more than 20 KiB
    writePbm(dir.path("page.pbm"), noise);
    ASSERT_EQ(symlink("/no/such/folder/page.cal", dir.path("link.cal").c_str()), 0);
    ToolRun linked = run({"convert", dir.path("page.pbm"), dir.path("link.cal")});
    EXPECT_EQ(linked.status, 1);
    EXPECT_NE(linked.err.find("whose folder does not exist"), std::string::npos) << linked.err;

    ASSERT_EQ(mkdir(dir.path("tmp").c_str(), 0700), 0);
    std::string line = "ulimit -f 20; TMPDIR=" + shellQuoted(dir.path("tmp")) + " " + shellQuoted(toolPath()) +
                       " convert " + shellQuoted(dir.path("page.pbm")) + " " + shellQuoted(dir.path("page.pdf"));
    int raw = std::system(("bash -c " + shellQuoted(line) + " >/dev/null 2>" + shellQuoted(dir.path("err.txt"))).c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
    EXPECT_NE(slurp(dir.path("err.txt")).find("the temporary folder took no coded page"), std::string::npos)
        << slurp(dir.path("err.txt"));
    EXPECT_EQ(calstest::folderListing(dir.path("tmp")), "");
}

#endif  // !_WIN32

#if defined(CALS_HAVE_LIBTIFF)

// A tiled colour page of more than one band of the RGBA reader (and a palette page in strips)
// reads pixel for pixel: black where the drawing is, in every band.
TEST_F(CalstoolHostileFiles, ALargeColourPageIsReadInBandsPixelForPixel) {
    if (!builtIn("tiff")) GTEST_SKIP() << "calstool was built without libtiff";
    const int32_t width = 4000;
    const int32_t height = 2300;  // 4 bytes a pixel: more than one band of 32 MiB
    calstest::Bitmap drawing = drawingBitmap(width, height, 3);
    std::string path = dir.path("tiled.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 256);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 112);
    std::vector<uint8_t> tileBytes(256 * 112 * 3);
    for (uint32_t top = 0; top < static_cast<uint32_t>(height); top += 112)
        for (uint32_t left = 0; left < static_cast<uint32_t>(width); left += 256) {
            for (uint32_t y = 0; y < 112; y++)
                for (uint32_t x = 0; x < 256; x++) {
                    bool inside = top + y < static_cast<uint32_t>(height) && left + x < static_cast<uint32_t>(width);
                    bool black = inside && drawing.get(static_cast<int32_t>(left + x), static_cast<int32_t>(top + y));
                    uint8_t* pixel = &tileBytes[(y * 256 + x) * 3];
                    pixel[0] = black ? 30 : 250;
                    pixel[1] = black ? 10 : 240;
                    pixel[2] = black ? 60 : 220;
                }
            ASSERT_GT(TIFFWriteTile(tiff, tileBytes.data(), left, top, 0, 0), 0);
        }
    TIFFClose(tiff);
    ToolRun result = run({"convert", path, dir.path("out.pbm")});
    ASSERT_EQ(result.status, 0) << result.err;
    calstest::Bitmap read(1, 1);
    ASSERT_TRUE(readPbm(dir.path("out.pbm"), &read));
    EXPECT_EQ(calstest::firstDifference(read, drawing), "");
}

#endif  // CALS_HAVE_LIBTIFF

}  // namespace
