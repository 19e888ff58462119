// SPDX-License-Identifier: MIT
// calstool_test.cpp - end-to-end runs of the built calstool: info on every format and on files
// that are none, conversions between every pair of formats with pixel checks, a batch with a bad
// file in it, upright output for every view perspective, the size limit and the demo.
//
// The expected pixels come from the test's own PBM reader and writer, from libtiff, and from a
// geometric reading of each perspective's rorient pair, never from calstool's code.
//
// On Windows (under Wine when cross-built) the test, itself a Windows program, starts
// calstool.exe with CreateProcessW; elsewhere through the shell. PNG and TIFF cases run where
// calstool has them built in, as its --version lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#if defined(CALS_HAVE_LIBTIFF)
#include <tiffio.h>

#include "support/tiff_tags.h"
#endif

#include "Common/CT2Tools/orientation.h"
#include "filter/calsfilter.h"
#include "support/calstool_runs.h"
#include "support/test_support.h"

using calstest::Bitmap;
using calstest::Pattern;
using calstest::TempDir;
using namespace calstest::tool;

namespace {

namespace fs = std::filesystem;

struct FormatCase {
    const char* name;       // as --format takes it
    const char* extension;  // as calstool knows it
    const char* code;       // fltInfo's format code, "" for formats outside the filter
    const char* compression;
};

const FormatCase kFormats[] = {
    {"cals1", ".cal", "50", "CALS Raster"}, {"cals2", ".ct2", "130", "CCITT G4,Tiled"},
    {"ct4", ".ct4", "129", "CCITT G4"},     {"png", ".png", "", ""},
    {"pbm", ".pbm", "", ""},                {"tiff", ".tif", "", ""},
};

// The formats of kFormats that this calstool has; the ones left out are named once.
std::vector<FormatCase> builtInCases() {
    std::vector<FormatCase> cases;
    std::string missing;
    for (const FormatCase& format : kFormats) {
        if (builtIn(format.name)) cases.push_back(format);
        else missing += std::string(missing.empty() ? "" : ", ") + format.name;
    }
    static bool told = false;
    if (!missing.empty() && !told) {
        std::printf("note: calstool is built without %s; those formats are left out\n", missing.c_str());
        told = true;
    }
    return cases;
}

// ---- info ----

TEST_F(CalstoolTest, InfoDescribesEachFilterFormat) {
    Bitmap source = drawingBitmap(1000, 700);
    writePbm(dir.path("source.pbm"), source);
    for (const FormatCase& format : kFormats) {
        if (!*format.code) continue;
        SCOPED_TRACE(format.name);
        std::string file = dir.path(std::string("drawing") + format.extension);
        runOk({"convert", dir.path("source.pbm"), file, "--dpi", "300"});
        ToolRun json = runOk({"info", "--json", file});
        EXPECT_EQ(jsonField(json.out, "formatCode"), format.code);
        EXPECT_EQ(jsonField(json.out, "width"), "1000");
        EXPECT_EQ(jsonField(json.out, "height"), "700");
        EXPECT_EQ(jsonField(json.out, "bitsPerPixel"), "1");
        EXPECT_EQ(jsonField(json.out, "xResolution"), "300");
        EXPECT_EQ(jsonField(json.out, "yResolution"), "300");
        EXPECT_EQ(jsonField(json.out, "viewPerspective"), "1");
        EXPECT_EQ(jsonField(json.out, "orientation"), "top-left");
        EXPECT_EQ(jsonField(json.out, "compression"), format.compression);
        EXPECT_EQ(jsonField(json.out, "imageSize"), std::to_string(700 * 128));  // rows padded to 32 bits
        EXPECT_EQ(jsonField(json.out, "file"), file);

        ToolRun text = runOk({"info", file});
        EXPECT_NE(text.out.find(std::string("(") + format.code + ")"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("1000 x 700 pixels, 1 bit per pixel"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("1 (top-left)"), std::string::npos) << text.out;
    }
}

// Info and convert say the same of the same fault; a file that is none of the formats says what
// it is and names the formats tried.
TEST_F(CalstoolTest, InfoNamesTheFileAndTheReasonOfEachFailure) {
    calstest::writeFile(dir.path("notes.txt"), std::vector<uint8_t>(200, 'x'));
    std::string pdfText = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    calstest::writeFile(dir.path("document.pdf"), std::vector<uint8_t>(pdfText.begin(), pdfText.end()));
    calstest::writeFile(dir.path("short.bin"), std::vector<uint8_t>(10, 0));
    calstest::writeFile(dir.path("empty.cal"), {});
    calstest::writeFile(dir.path("one.cal"), {'x'});
    calstest::writeFile(dir.path("binary.bin"), {0x00, 0x01, 0x02, 0x03, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::string cutHeader = "srcdocid: NONE";
    cutHeader.resize(300, ' ');
    calstest::writeFile(dir.path("cut.cal"), std::vector<uint8_t>(cutHeader.begin(), cutHeader.end()));
    const std::string notAnImage = "not a CALS Type 1, CALS Type 2, CT4, PNG, PBM, PGM, PPM or TIFF file: ";
    struct Case {
        std::string file;
        std::string reason;
        std::string code;
    };
    const Case cases[] = {
        {dir.path("notes.txt"), notAnImage + "it is text", "-1017"},
        {dir.path("document.pdf"), notAnImage + "it is a PDF, which calstool writes but does not read", "-1017"},
        {dir.path("short.bin"), notAnImage + "it holds only 10 bytes", "-1017"},
        {dir.path("empty.cal"), notAnImage + "the file is empty", "-1017"},
        {dir.path("one.cal"), notAnImage + "it holds only 1 byte", "-1017"},
        {dir.path("binary.bin"), notAnImage + "it begins 00 01 02 03 FE FF 00 00", "-1017"},
        {dir.path("cut.cal"), "file ends early", "-7"},
        {dir.path("absent.cal"), "cannot open the file: ", "-1010"},
        {dir.root, "cannot open the file: it is a folder", "-1010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ToolRun result = run({"info", c.file});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.file + ": " + c.reason), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("(code " + c.code + ")"), std::string::npos) << result.err;
        // One line per failure.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;

        ToolRun json = run({"info", "--json", c.file});
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(jsonField(json.out, "code"), c.code);

        ToolRun converted = run({"convert", c.file, dir.path("out.pbm")});
        EXPECT_EQ(converted.status, 1);
        EXPECT_EQ(converted.err, result.err);
    }
}

TEST_F(CalstoolTest, InfoGoesOnAfterABadFileAndFailsAtTheEnd) {
    writePbm(dir.path("source.pbm"), drawingBitmap(64, 48));
    runOk({"convert", dir.path("source.pbm"), dir.path("good.cal")});
    calstest::writeFile(dir.path("bad.cal"), std::vector<uint8_t>(300, ' '));
    ToolRun result = run({"info", "--json", dir.path("bad.cal"), dir.path("good.cal")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("\"width\":64"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(dir.path("bad.cal")), std::string::npos) << result.err;
}

// ---- convert ----

// Batches keep the number of runs down: each second format takes all the first ones at once.
TEST_F(CalstoolTest, ConvertsBetweenEveryPairOfFormatsWithThePixelsKept) {
    Bitmap source = drawingBitmap(1000, 700);
    writePbm(dir.path("source.pbm"), source);
    const std::vector<FormatCase> formats = builtInCases();
    std::vector<std::string> firsts;
    for (const FormatCase& first : formats) {
        firsts.push_back(dir.path(std::string("a-") + first.name + first.extension));
        runOk({"convert", dir.path("source.pbm"), firsts.back(), "--dpi", "300"});
    }
    for (const FormatCase& second : formats) {
        std::string folder = dir.path(std::string("to-") + second.name);
        std::string backFolder = dir.path(std::string("back-") + second.name);
        runOk(withFiles({"convert", "--to", second.name, "-o", folder}, firsts));
        std::vector<std::string> seconds;
        for (const FormatCase& first : formats)
            seconds.push_back(folder + "/a-" + first.name + second.extension);
        runOk(withFiles({"convert", "--to", "pbm", "-o", backFolder}, seconds));
        std::vector<std::string> infos;
        if (*second.code) infos = lines(runOk(withFiles({"info", "--json"}, seconds)).out);
        for (size_t i = 0; i < formats.size(); i++) {
            SCOPED_TRACE(std::string(formats[i].name) + " -> " + second.name);
            Bitmap result(1, 1);
            ASSERT_TRUE(readPbm(backFolder + "/a-" + formats[i].name + ".pbm", &result));
            EXPECT_TRUE(calstest::samePixels(source, result)) << calstest::firstDifference(source, result);
            // The resolution travels through every format that holds one (PBM holds none).
            if (*second.code && std::string(formats[i].name) != "pbm") {
                ASSERT_EQ(infos.size(), seconds.size());
                EXPECT_EQ(jsonField(infos[i], "xResolution"), "300");
            }
        }
    }
}

// A CALS Type 1 page goes into a PNG while it decodes where its stored rows are upright: the
// file, the warnings and the failures are those of the conversion that decodes first, which a
// page in another perspective still takes (a PBM, converted to PNG at the resolution the first
// conversion gives, is the expected file). A damaged page leaves the old PNG as it was, and
// nothing beside it.
TEST_F(CalstoolTest, WritesAType1PageIntoAPngAsTheConversionThatDecodesFirst) {
    if (!builtIn("png")) GTEST_SKIP() << "calstool is built without PNG support";
    struct Case {
        const char* name;
        int32_t perspective;
        const char* dpi;     // --dpi, or "" for the file's own
        const char* pngDpi;  // the resolution the PNG holds
        bool noDensity;      // the rdensty record says 0: 200 dpi assumed, with a warning
        bool truncated;      // the G4 data cut short
    };
    const Case cases[] = {
        {"upright", 1, "", "300", false, false},
        {"upright, --dpi", 1, "150", "150", false, false},
        {"upright, no density", 1, "", "200", true, false},
        {"turned", 6, "", "300", false, false},
        {"upright, cut short", 1, "", "300", false, true},
    };
    Bitmap page = drawingBitmap(1403, 997, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = saveThroughFilter(dir, std::string("page-") + std::to_string(&c - cases) + ".cal",
                                              FMT_CALS_TYPE1, page, c.perspective, 300);
        std::vector<uint8_t> bytes = readBytes(input);
        if (c.noDensity) {
            std::string text(bytes.begin(), bytes.end());
            size_t at = text.find("rdensty: 0300");
            ASSERT_NE(at, std::string::npos);
            std::memcpy(bytes.data() + at, "rdensty: 0000", 13);
        }
        if (c.truncated) bytes.resize(bytes.size() - (bytes.size() - 2048) / 2);
        writeBytes(input, bytes);

        std::string folder = dir.path(std::string("png-") + std::to_string(&c - cases));
        fs::create_directories(u8path(folder));
        std::string png = folder + "/page.png";
        writeBytes(png, {'o', 'l', 'd'});
        std::vector<std::string> toPng = {"convert", input, png};
        std::vector<std::string> toPbm = {"convert", input, dir.path("page.pbm")};
        if (*c.dpi) {
            for (auto* arguments : {&toPng, &toPbm}) arguments->insert(arguments->end(), {"--dpi", c.dpi});
        }
        ToolRun streamed = run(toPng);
        ToolRun decoded = run(toPbm);
        EXPECT_EQ(streamed.status, decoded.status);
        EXPECT_EQ(streamed.err, decoded.err);
        if (c.truncated) {
            EXPECT_NE(streamed.status, 0);
            EXPECT_EQ(readBytes(png), std::vector<uint8_t>({'o', 'l', 'd'}));
            EXPECT_EQ(std::distance(fs::directory_iterator(u8path(folder)), fs::directory_iterator()), 1);
            continue;
        }
        ASSERT_EQ(streamed.status, 0) << streamed.err;
        std::string expected = dir.path("expected.png");
        runOk({"convert", dir.path("page.pbm"), expected, "--dpi", c.pngDpi});
        EXPECT_EQ(readBytes(png), readBytes(expected));
    }
}

TEST_F(CalstoolTest, TakesTheOutputFormatFromTheOptionOrTheExtension) {
    writePbm(dir.path("source.pbm"), drawingBitmap(80, 60));
    runOk({"convert", dir.path("source.pbm"), dir.path("typed.out"), "--format", "ct4"});
    EXPECT_EQ(jsonField(runOk({"info", "--json", dir.path("typed.out")}).out, "formatCode"), "129");
    runOk({"convert", dir.path("source.pbm"), dir.path("upper.CT2")});
    EXPECT_EQ(jsonField(runOk({"info", "--json", dir.path("upper.CT2")}).out, "formatCode"), "130");
    runOk({"convert", dir.path("source.pbm"), dir.path("other.ct1")});
    EXPECT_EQ(jsonField(runOk({"info", "--json", dir.path("other.ct1")}).out, "formatCode"), "50");

    ToolRun unknown = run({"convert", dir.path("source.pbm"), dir.path("picture.xyz")});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown output format (use --format or a known extension): the formats are cals1, "
                               "cals2, ct4, png, pbm, tiff or pdf"),
              std::string::npos)
        << unknown.err;
    EXPECT_FALSE(calstest::fileExists(dir.path("picture.xyz")));
    ToolRun badName = run({"convert", dir.path("source.pbm"), dir.path("x.cal"), "--format", "gif"});
    EXPECT_EQ(badName.status, 2);
}

TEST_F(CalstoolTest, NamesTheOutputWhenItCannotBeWritten) {
    writePbm(dir.path("source.pbm"), drawingBitmap(40, 30));
    struct Case {
        const char* format;
        const char* extension;
        const char* reason;
    };
    const Case cases[] = {
        {"cals1", ".cal", "cannot create the file: its folder does not exist (code -14)"},
        {"ct4", ".ct4", "cannot create the file: its folder does not exist (code -14)"},
        {"png", ".png", "cannot write the file: "},
        {"pbm", ".pbm", "cannot write the file: "},
        {"tiff", ".tif", "cannot write the file"},
    };
    for (const Case& c : cases) {
        if (!builtIn(c.format)) continue;  // refused before any file is tried; see below
        SCOPED_TRACE(c.extension);
        std::string output = dir.path(std::string("missing-folder/out") + c.extension);
        ToolRun result = run({"convert", dir.path("source.pbm"), output});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(output + ": " + c.reason), std::string::npos) << result.err;
    }
}

// CT4 holds widths in whole bytes: the filter widens the image with white columns.
TEST_F(CalstoolTest, Ct4KeepsAWidthOfPartBytesWithWhiteColumnsAdded) {
    Bitmap source = drawingBitmap(1001, 50);
    writePbm(dir.path("source.pbm"), source);
    runOk({"convert", dir.path("source.pbm"), dir.path("wide.ct4")});
    EXPECT_EQ(jsonField(runOk({"info", "--json", dir.path("wide.ct4")}).out, "width"), "1008");
    runOk({"convert", dir.path("wide.ct4"), dir.path("wide.pbm")});
    Bitmap result(1, 1);
    ASSERT_TRUE(readPbm(dir.path("wide.pbm"), &result));
    ASSERT_EQ(result.desc.width, 1008);
    ASSERT_EQ(result.desc.height, 50);
    for (int32_t y = 0; y < 50; y++)
        for (int32_t x = 0; x < 1008; x++)
            ASSERT_EQ(result.get(x, y), x < 1001 && source.get(x, y)) << x << "," << y;
}

TEST_F(CalstoolTest, ReadsPlainPbm) {
    calstest::writeFile(dir.path("plain.pbm"),
                        std::vector<uint8_t>{'P', '1', '\n', '#', ' ', 'c', '\n', '3', ' ', '2', '\n', '1', ' ', '0',
                                             ' ', '1', '\n', '0', '1', '0', '\n'});
    runOk({"convert", dir.path("plain.pbm"), dir.path("raw.pbm")});
    Bitmap result(1, 1);
    ASSERT_TRUE(readPbm(dir.path("raw.pbm"), &result));
    ASSERT_EQ(result.desc.width, 3);
    ASSERT_EQ(result.desc.height, 2);
    EXPECT_TRUE(result.get(0, 0));
    EXPECT_FALSE(result.get(1, 0));
    EXPECT_TRUE(result.get(2, 0));
    EXPECT_FALSE(result.get(0, 1));
    EXPECT_TRUE(result.get(1, 1));
    EXPECT_FALSE(result.get(2, 1));
}

// A stored bitmap saved by the filter in one of its formats and view perspectives, at its own
// resolution.
std::string saveStored(const TempDir& dir, const std::string& stem, uint32_t formatCode, Bitmap stored,
                       int32_t perspective) {
    int32_t dpi = static_cast<int32_t>(stored.desc.xResolution);
    return saveThroughFilter(dir, stem + (formatCode == FMT_CT4 ? ".ct4" : ".cal"), formatCode, std::move(stored),
                             perspective, dpi);
}

#if defined(CALS_HAVE_LIBTIFF)

// Writes bitmap as a TIFF in the given compression; bits 8 writes it as grey (black 0x20,
// white 0xE0) to be thresholded, or as colour for PHOTOMETRIC_RGB (dark red, light yellow).
bool writeTestTiff(const std::string& path, const Bitmap& bitmap, uint16_t compression, uint16_t photometric,
                   uint16_t bits, uint16_t orientation = ORIENTATION_TOPLEFT, float xResolution = 400,
                   float yResolution = 400) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return false;
    int32_t width = bitmap.desc.width;
    int32_t height = bitmap.desc.height;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    uint16_t samples = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, xResolution);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, yResolution);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(bits == 8 ? static_cast<size_t>(width) * samples : static_cast<size_t>((width + 7) / 8));
    bool ok = true;
    for (int32_t y = 0; ok && y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            bool black = bitmap.get(x, y);
            if (samples == 3) {
                static const uint8_t kDark[3] = {0x60, 0x10, 0x10};
                static const uint8_t kLight[3] = {0xF0, 0xF0, 0x90};
                for (int s = 0; s < 3; s++) row[static_cast<size_t>(x) * 3 + s] = black ? kDark[s] : kLight[s];
            } else if (bits == 8) {
                bool blackIsZero = photometric == PHOTOMETRIC_MINISBLACK;
                uint8_t dark = blackIsZero ? 0x20 : 0xE0;
                uint8_t light = blackIsZero ? 0xE0 : 0x20;
                row[static_cast<size_t>(x)] = black ? dark : light;
            } else {
                bool bit = photometric == PHOTOMETRIC_MINISWHITE ? black : !black;
                uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
                row[static_cast<size_t>(x >> 3)] = static_cast<uint8_t>(bit ? row[static_cast<size_t>(x >> 3)] | mask
                                                                            : row[static_cast<size_t>(x >> 3)] & ~mask);
            }
        }
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

TEST_F(CalstoolTest, ReadsTiffInEveryCompressionAndThresholdsGrey) {
    if (!builtIn("tiff")) GTEST_SKIP() << "calstool is built without TIFF support";
    Bitmap source = drawingBitmap(300, 200);
    struct Case {
        const char* name;
        uint16_t compression;
        uint16_t photometric;
        uint16_t bits;
    };
    const Case cases[] = {
        {"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1},
        {"g3", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 1},
        {"lzw", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 1},
        {"none", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 1},
        {"grey", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 8},
        {"grey-inverted", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 8},
        {"colour", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tiff = dir.path(std::string(c.name) + ".tif");
        ASSERT_TRUE(writeTestTiff(tiff, source, c.compression, c.photometric, c.bits));
        runOk({"convert", tiff, dir.path(std::string(c.name) + ".cal")});
        EXPECT_EQ(jsonField(runOk({"info", "--json", dir.path(std::string(c.name) + ".cal")}).out, "xResolution"),
                  "400");
        runOk({"convert", dir.path(std::string(c.name) + ".cal"), dir.path(std::string(c.name) + ".pbm")});
        Bitmap result(1, 1);
        ASSERT_TRUE(readPbm(dir.path(std::string(c.name) + ".pbm"), &result));
        EXPECT_TRUE(calstest::samePixels(source, result)) << calstest::firstDifference(source, result);
    }
}

TEST_F(CalstoolTest, WritesBilevelGroup4TiffThatLibtiffReads) {
    if (!builtIn("tiff")) GTEST_SKIP() << "calstool is built without TIFF support";
    Bitmap source = drawingBitmap(300, 200);
    writePbm(dir.path("source.pbm"), source);
    runOk({"convert", dir.path("source.pbm"), dir.path("out.tif"), "--dpi", "240"});
    TIFF* tiff = TIFFOpen(dir.path("out.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint32_t width = 0, height = 0;
    uint16_t compression = 0, photometric = 0, bits = 0;
    float resolution = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution);
    EXPECT_EQ(width, 300u);
    EXPECT_EQ(height, 200u);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(bits, 1);
    EXPECT_FLOAT_EQ(resolution, 240.0f);
    Bitmap result(300, 200);
    for (uint32_t y = 0; y < height; y++)
        ASSERT_EQ(TIFFReadScanline(tiff, result.pixels.data() + y * result.desc.bytesPerLine, y, 0), 1);
    TIFFClose(tiff);
    EXPECT_TRUE(calstest::samePixels(source, result)) << calstest::firstDifference(source, result);
}

// A tiled Group 4 TIFF, its tiles overhanging the image on the right and at the bottom.
bool writeTiledG4Tiff(const std::string& path, const Bitmap& bitmap, uint32_t tileWidth, uint32_t tileLength) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return false;
    uint32_t width = static_cast<uint32_t>(bitmap.desc.width);
    uint32_t height = static_cast<uint32_t>(bitmap.desc.height);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tileWidth);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, tileLength);
    uint32_t tileBytes = tileWidth / 8 * tileLength;
    std::vector<uint8_t> tile(tileBytes);
    bool ok = true;
    for (uint32_t y0 = 0; ok && y0 < height; y0 += tileLength) {
        for (uint32_t x0 = 0; ok && x0 < width; x0 += tileWidth) {
            std::fill(tile.begin(), tile.end(), 0);
            for (uint32_t y = 0; y < tileLength && y0 + y < height; y++)
                for (uint32_t x = 0; x < tileWidth && x0 + x < width; x++)
                    if (bitmap.get(static_cast<int32_t>(x0 + x), static_cast<int32_t>(y0 + y)))
                        tile[y * (tileWidth / 8) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            ok = TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, 0), tile.data(), tileBytes) >= 0;
        }
    }
    TIFFClose(tiff);
    return ok;
}

// Group 4 TIFF goes through the fax codec in strips, in tiles and in either photometric; a page
// whose data are damaged is refused (libtiff's own decoder repairs it with a warning and gives
// wrong rows).
TEST_F(CalstoolTest, ReadsGroup4TiffThroughTheCodecAndRefusesDamagedData) {
    if (!builtIn("tiff")) GTEST_SKIP() << "calstool is built without TIFF support";
    Bitmap source = drawingBitmap(301, 203);
    std::vector<std::string> files = {dir.path("white.tif"), dir.path("black.tif"), dir.path("tiled.tif")};
    ASSERT_TRUE(writeTestTiff(files[0], source, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1));
    ASSERT_TRUE(writeTestTiff(files[1], source, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK, 1));
    ASSERT_TRUE(writeTiledG4Tiff(files[2], source, 128, 64));
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        runOk({"convert", file, file + ".pbm"});
        Bitmap result(1, 1);
        ASSERT_TRUE(readPbm(file + ".pbm", &result));
        EXPECT_TRUE(calstest::samePixels(source, result)) << calstest::firstDifference(source, result);
    }

    // Bytes inside the third strip's data changed.
    TIFF* tiff = TIFFOpen(files[0].c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets), 1);
    ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts), 1);
    size_t start = static_cast<size_t>(offsets[2]), count = static_cast<size_t>(counts[2]);
    TIFFClose(tiff);
    std::vector<uint8_t> damaged = readBytes(files[0]);
    ASSERT_GT(count, 8u);
    for (size_t i = start + count / 4; i < start + count / 2; i++) damaged[i] ^= 0x5A;
    std::string bad = dir.path("damaged.tif");
    writeBytes(bad, damaged);
    for (const char* extension : {".pbm", ".cal", ".pdf"}) {
        ToolRun refused = run({"convert", bad, dir.path(std::string("damaged") + extension)});
        EXPECT_EQ(refused.status, 1) << extension;
        EXPECT_NE(refused.err.find("strip 2: damaged Group 4 data"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(u8path(dir.path(std::string("damaged") + extension))));
    }
}

// A TIFF of a page for each input, in order: a CALS Type 1 file in view perspective 1 gives its
// G4 data as they are, a turned one and the other formats are coded upright. A TIFF of one such
// strip gives its data to a CALS Type 1 file as they are.
TEST_F(CalstoolTest, WritesMultiPageTiffCopyingTheDataOfUprightType1) {
    if (!builtIn("tiff")) GTEST_SKIP() << "calstool is built without TIFF support";
    Bitmap stored = drawingBitmap(517, 333);
    std::vector<std::string> inputs = {saveStored(dir, "upright", FMT_CALS_TYPE1, stored, 1),
                                       saveStored(dir, "turned", FMT_CALS_TYPE1, stored, 6),
                                       saveStored(dir, "tiled", FMT_CT4, stored, 1)};
    inputs.push_back(dir.path("plain.pbm"));
    writePbm(inputs.back(), drawingBitmap(99, 77, 5));
    std::string output = dir.path("pages.tif");
    std::vector<std::string> arguments = withFiles({"convert"}, inputs);
    arguments.push_back(output);
    runOk(arguments);

    std::vector<uint8_t> data = readBytes(inputs[0]);
    data.erase(data.begin(), data.begin() + 2048);
    std::vector<uint8_t> bytes = readBytes(output);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), data.begin(), data.end()), bytes.end());
    // Back from a TIFF of that one page, the CALS Type 1 file holds the same data.
    runOk({"convert", inputs[0], dir.path("single.tif")});
    runOk({"convert", dir.path("single.tif"), dir.path("back.cal")});
    std::vector<uint8_t> back = readBytes(dir.path("back.cal"));
    ASSERT_GT(back.size(), 2048u);
    EXPECT_TRUE(std::equal(back.begin() + 2048, back.end(), data.begin(), data.end()));

    TIFF* tiff = TIFFOpen(output.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    for (size_t page = 0; page < inputs.size(); page++) {
        SCOPED_TRACE(inputs[page]);
        std::string upright = dir.path("upright" + std::to_string(page) + ".pbm");
        runOk({"convert", inputs[page], upright});
        Bitmap expected(1, 1);
        ASSERT_TRUE(readPbm(upright, &expected));
        uint32_t width = 0, height = 0;
        uint16_t compression = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
        ASSERT_EQ(width, static_cast<uint32_t>(expected.desc.width));
        ASSERT_EQ(height, static_cast<uint32_t>(expected.desc.height));
        Bitmap result(expected.desc.width, expected.desc.height);
        for (uint32_t y = 0; y < height; y++)
            ASSERT_EQ(TIFFReadScanline(tiff, result.pixels.data() + y * result.desc.bytesPerLine, y, 0), 1);
        EXPECT_TRUE(calstest::samePixels(expected, result)) << calstest::firstDifference(expected, result);
        EXPECT_EQ(TIFFReadDirectory(tiff), page + 1 < inputs.size() ? 1 : 0);
    }
    TIFFClose(tiff);
}

#endif  // CALS_HAVE_LIBTIFF

// ImageMagick, where it is installed, makes the grey, palette and transparent PNGs.
TEST_F(CalstoolTest, ReadsGreyPaletteAndTransparentPng) {
    if (!builtIn("png")) GTEST_SKIP() << "calstool is built without PNG support";
#if defined(_WIN32)
    GTEST_SKIP() << "ImageMagick is run through a POSIX shell";
#endif
    if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's convert is not installed";
    Bitmap source = drawingBitmap(120, 90);
    writePbm(dir.path("source.pbm"), source);
    struct Case {
        const char* name;
        const char* options;
        const char* prefix;  // ImageMagick's output format
    };
    const Case cases[] = {
        {"grey", "-type Grayscale -depth 8", "PNG:"},
        {"palette", "-type Palette", "PNG8:"},
        {"rgba", "-alpha on -type TrueColorAlpha", "PNG32:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string png = dir.path(std::string(c.name) + ".png");
        std::string command = "convert " + shellQuoted(dir.path("source.pbm")) + " " + c.options + " " +
                              shellQuoted(c.prefix + png) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        runOk({"convert", png, dir.path(std::string(c.name) + ".pbm")});
        Bitmap result(1, 1);
        ASSERT_TRUE(readPbm(dir.path(std::string(c.name) + ".pbm"), &result));
        EXPECT_TRUE(calstest::samePixels(source, result)) << calstest::firstDifference(source, result);
    }
}

// ---- batch ----

TEST_F(CalstoolTest, BatchReportsTheBadFileAndConvertsTheRest) {
    writePbm(dir.path("first.pbm"), drawingBitmap(200, 100, 1));
    writePbm(dir.path("second.pbm"), drawingBitmap(160, 120, 2));
    calstest::writeFile(dir.path("broken.cal"), std::vector<uint8_t>(500, 'z'));
    std::string out = dir.path("out");
    ToolRun result = run({"convert", "--to", "cals2", "-o", out, dir.path("first.pbm"), dir.path("broken.cal"),
                      dir.path("second.pbm")});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.err.find(dir.path("broken.cal") + ": not a CALS Type 1"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("converted 2 of 3 files"), std::string::npos) << result.out;
    EXPECT_FALSE(calstest::fileExists(out + "/broken.ct2"));
    for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        std::string converted = out + "/" + name + ".ct2";
        EXPECT_EQ(jsonField(runOk({"info", "--json", converted}).out, "formatCode"), "130");
        runOk({"convert", converted, dir.path(std::string(name) + "-back.pbm")});
        Bitmap original(1, 1), back(1, 1);
        ASSERT_TRUE(readPbm(dir.path(std::string(name) + ".pbm"), &original));
        ASSERT_TRUE(readPbm(dir.path(std::string(name) + "-back.pbm"), &back));
        EXPECT_TRUE(calstest::samePixels(original, back));
    }

    const std::string picture = builtIn("png") ? "png" : "pbm";
    ToolRun clean =
        run({"convert", "--to", picture, "-o", out, "--dpi", "200", dir.path("first.pbm"), dir.path("second.pbm")});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_TRUE(calstest::fileExists(out + "/first." + picture));
    // Not on a terminal: no progress line.
    EXPECT_EQ(clean.err, "");
}

// On a terminal (util-linux's script gives it one) the batch shows files done, of total, and rate.
TEST_F(CalstoolTest, BatchShowsProgressOnATerminal) {
#if defined(_WIN32)
    GTEST_SKIP() << "the terminal comes from util-linux's script, through a POSIX shell";
#endif
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script is not installed";
    writePbm(dir.path("one.pbm"), drawingBitmap(64, 32, 1));
    writePbm(dir.path("two.pbm"), drawingBitmap(64, 32, 2));
    calstest::writeFile(dir.path("bad.cal"), std::vector<uint8_t>(100, 'q'));
    std::string command = shellQuoted(toolPath()) + " convert --to cals1 -o " + shellQuoted(dir.path("out")) + " " +
                          shellQuoted(dir.path("one.pbm")) + " " + shellQuoted(dir.path("bad.cal")) + " " +
                          shellQuoted(dir.path("two.pbm"));
    std::string typescript = dir.path("typescript");
    std::string outer = "script -q -e -c " + shellQuoted(command) + " " + shellQuoted(typescript) +
                        " >/dev/null 2>&1 </dev/null";
    ASSERT_NE(std::system(outer.c_str()), -1);
    std::string screen = slurp(typescript);
    // The failed file is counted as failed, not as converted.
    EXPECT_NE(screen.find("converted 2 of 3 files (1 failed), "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" files/s"), std::string::npos) << screen;
    EXPECT_NE(screen.find(dir.path("bad.cal") + ": "), std::string::npos) << screen;
}

// ---- view perspectives ----

// Where each stored pixel lies on the upright page, read from the rorient pair alone: the pel
// path is the direction of a row's pixels, the line progression that of the next row, counted
// counter-clockwise from the pel path; the page's y axis points down.
Bitmap expectedUpright(const Bitmap& stored, int32_t viewPerspective) {
    int32_t lineProgression = 0, pelPath = 0;
    EXPECT_EQ(calsPerspectiveToRorient(viewPerspective, &lineProgression, &pelPath), FLT_SUCCESS);
    auto unit = [](int32_t degrees, int32_t* dx, int32_t* dy) {
        double radians = degrees * 3.14159265358979 / 180;
        *dx = static_cast<int32_t>(std::lround(std::cos(radians)));
        *dy = -static_cast<int32_t>(std::lround(std::sin(radians)));
    };
    int32_t pelX, pelY, lineX, lineY;
    unit(pelPath, &pelX, &pelY);
    unit(pelPath + lineProgression, &lineX, &lineY);
    int32_t w = stored.desc.width, h = stored.desc.height;
    bool turned = pelX == 0;
    Bitmap upright(turned ? h : w, turned ? w : h);
    // The far corner of each axis that runs backwards is the page's origin.
    int32_t originX = (pelX < 0 ? w - 1 : 0) * (pelX != 0) + (lineX < 0 ? h - 1 : 0) * (lineX != 0);
    int32_t originY = (pelY < 0 ? w - 1 : 0) * (pelY != 0) + (lineY < 0 ? h - 1 : 0) * (lineY != 0);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            if (stored.get(x, y)) upright.set(originX + x * pelX + y * lineX, originY + x * pelY + y * lineY);
    return upright;
}

TEST_F(CalstoolTest, WritesUprightImagesForEveryViewPerspective) {
    const char* meanings[9] = {"", "top-left", "top-right", "bottom-right", "bottom-left",
                               "right-bottom", "right-top", "left-top", "left-bottom"};
    Bitmap stored = drawingBitmap(96, 56);  // whole bytes both ways, as CT4 holds widths
    struct Saved {
        std::string stem;
        int32_t perspective;
    };
    std::vector<Saved> saved;
    std::vector<std::string> files;
    for (uint32_t formatCode : {FMT_CALS_TYPE1, FMT_CALS_TYPE2}) {
        for (int32_t perspective = 1; perspective <= 8; perspective++) {
            saved.push_back({"p" + std::to_string(perspective) + "-" + std::to_string(formatCode), perspective});
            files.push_back(dir.path(saved.back().stem + ".cal"));
            stored.desc.viewPerspective = perspective;
            SaveRequest request{};
            request.fileName = files.back().c_str();
            request.bitmap = &stored.desc;
            request.bitsPerPixel = 1;
            request.formatCode = formatCode;
            ASSERT_EQ(fltSave(&request), FLT_SUCCESS);
        }
    }
    std::vector<std::string> infos = lines(runOk(withFiles({"info", "--json"}, files)).out);
    ASSERT_EQ(infos.size(), files.size());
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(jsonField(infos[i], "viewPerspective"), std::to_string(saved[i].perspective));
        EXPECT_EQ(jsonField(infos[i], "orientation"), meanings[saved[i].perspective]);
    }

    // CALS to CALS keeps the stored rows and the view perspective; every other output is upright.
    for (const FormatCase& format : builtInCases()) {
        SCOPED_TRACE(format.name);
        std::string folder = dir.path(std::string("up-") + format.name);
        runOk(withFiles({"convert", "--to", format.name, "-o", folder}, files));
        std::vector<std::string> outputs;
        for (const Saved& file : saved) outputs.push_back(folder + "/" + file.stem + format.extension);
        std::string backFolder = folder + "-back";
        runOk(withFiles({"convert", "--to", "pbm", "-o", backFolder}, outputs));
        std::vector<std::string> outputInfos;
        if (*format.code) outputInfos = lines(runOk(withFiles({"info", "--json"}, outputs)).out);
        for (size_t i = 0; i < saved.size(); i++) {
            SCOPED_TRACE(saved[i].stem);
            Bitmap result(1, 1);
            ASSERT_TRUE(readPbm(backFolder + "/" + saved[i].stem + ".pbm", &result));
            Bitmap expected = expectedUpright(stored, saved[i].perspective);
            EXPECT_TRUE(calstest::samePixels(expected, result)) << calstest::firstDifference(expected, result);
            if (!outputInfos.empty()) {
                bool keeps = std::string(format.name) != "ct4";
                EXPECT_EQ(jsonField(outputInfos[i], "viewPerspective"),
                          keeps ? std::to_string(saved[i].perspective) : "1");
            }
        }
    }
}

// Files that carry no orientation record read in the perspective the filter gives them: a CT4
// file without the orientation mark as 6 (right-top), a bare ODA document as its page states (the
// writer's: 1) or, when its page states nothing, as 8 (left-bottom); the upright output turns
// them so.
TEST_F(CalstoolTest, TurnsFilesWithoutAnOrientationRecordUpright) {
    Bitmap stored = drawingBitmap(96, 56);
    auto saveAs = [&](const std::string& path, uint32_t formatCode) {
        stored.desc.viewPerspective = 1;
        SaveRequest request{};
        request.fileName = path.c_str();
        request.bitmap = &stored.desc;
        request.bitsPerPixel = 1;
        request.formatCode = formatCode;
        return fltSave(&request);
    };
    ASSERT_EQ(saveAs(dir.path("marked.ct4"), FMT_CT4), FLT_SUCCESS);
    std::vector<uint8_t> ct4 = calstest::readFile(dir.path("marked.ct4"));
    constexpr size_t kOrientationMark = 30;  // 4 bytes, little-endian 17768 when marked
    ASSERT_GT(ct4.size(), kOrientationMark + 4);
    std::fill(ct4.begin() + kOrientationMark, ct4.begin() + kOrientationMark + 4, 0);
    calstest::writeFile(dir.path("unmarked.ct4"), ct4);
    ASSERT_EQ(saveAs(dir.path("type2.ct2"), FMT_CALS_TYPE2), FLT_SUCCESS);
    std::vector<uint8_t> type2 = calstest::readFile(dir.path("type2.ct2"));
    constexpr size_t kTextHeaderSize = 2048;
    ASSERT_GT(type2.size(), kTextHeaderSize);
    std::vector<uint8_t> bare(type2.begin() + kTextHeaderSize, type2.end());
    calstest::writeFile(dir.path("bare.oda"), bare);
    constexpr size_t kPresentationAttributes = 283;  // the page's [6], renamed [7]: it states nothing
    ASSERT_EQ(bare[kPresentationAttributes], 0xA6);
    bare[kPresentationAttributes] = 0xA7;
    calstest::writeFile(dir.path("unstated.oda"), bare);

    struct Case {
        const char* file;
        int32_t perspective;
    };
    for (const Case& c : {Case{"unmarked.ct4", 6}, Case{"bare.oda", 1}, Case{"unstated.oda", 8}}) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(jsonField(runOk({"info", "--json", dir.path(c.file)}).out, "viewPerspective"),
                  std::to_string(c.perspective));
        runOk({"convert", dir.path(c.file), dir.path(c.file) + ".pbm"});
        Bitmap result(1, 1);
        ASSERT_TRUE(readPbm(dir.path(c.file) + ".pbm", &result));
        Bitmap expected = expectedUpright(stored, c.perspective);
        EXPECT_TRUE(calstest::samePixels(expected, result)) << calstest::firstDifference(expected, result);
    }
}

#if defined(CALS_HAVE_LIBTIFF)
// The x and y resolutions of a TIFF file, as libtiff reads them.
std::pair<float, float> tiffResolutions(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return {0, 0};
    float x = 0, y = 0;
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y);
    TIFFClose(tiff);
    return {x, y};
}

// TIFF names an orientation by the sides of row 0 and column 0, as the view perspectives do, but
// numbers left-top 5 and right-bottom 7 the other way round. The stored rows' x resolution is the
// upright page's y resolution wherever rows become columns.
TEST_F(CalstoolTest, AppliesTheTiffOrientationTag) {
    if (!builtIn("tiff")) GTEST_SKIP() << "calstool is built without TIFF support";
    Bitmap stored = drawingBitmap(96, 56);
    struct Case {
        uint16_t tiffOrientation;
        int32_t viewPerspective;
        bool turned;
    };
    const Case cases[] = {{ORIENTATION_TOPLEFT, 1, false},  {ORIENTATION_TOPRIGHT, 2, false},
                          {ORIENTATION_BOTRIGHT, 3, false}, {ORIENTATION_BOTLEFT, 4, false},
                          {ORIENTATION_LEFTTOP, 7, true},   {ORIENTATION_RIGHTTOP, 6, true},
                          {ORIENTATION_RIGHTBOT, 5, true},  {ORIENTATION_LEFTBOT, 8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("TIFF orientation " + std::to_string(c.tiffOrientation));
        std::string tiff = dir.path("oriented-" + std::to_string(c.tiffOrientation) + ".tif");
        ASSERT_TRUE(writeTestTiff(tiff, stored, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, c.tiffOrientation,
                                  300, 200));
        runOk({"convert", tiff, tiff + ".pbm"});
        Bitmap result(1, 1);
        ASSERT_TRUE(readPbm(tiff + ".pbm", &result));
        Bitmap expected = expectedUpright(stored, c.viewPerspective);
        EXPECT_TRUE(calstest::samePixels(expected, result)) << calstest::firstDifference(expected, result);
        runOk({"convert", tiff, tiff + ".upright.tif"});
        auto [x, y] = tiffResolutions(tiff + ".upright.tif");
        EXPECT_EQ(x, c.turned ? 200 : 300);
        EXPECT_EQ(y, c.turned ? 300 : 200);
        // CT4, written upright, holds one resolution: the upright rows' is written, and said.
        ToolRun ct4 = runOk({"convert", tiff, tiff + ".ct4"});
        std::string said = c.turned ? "resolution 200 x 300 dpi: CT4 holds one; 200 dpi written"
                                    : "resolution 300 x 200 dpi: CT4 holds one; 300 dpi written";
        EXPECT_NE(ct4.err.find(tiff + ".ct4: warning: " + said), std::string::npos) << ct4.err;
        EXPECT_EQ(jsonField(runOk({"info", "--json", tiff + ".ct4"}).out, "xResolution"), c.turned ? "200" : "300");
        // CALS keeps the perspective, as from a CALS file: the stored rows go in with their rorient.
        runOk({"convert", tiff, tiff + ".cal"});
        EXPECT_EQ(jsonField(runOk({"info", "--json", tiff + ".cal"}).out, "viewPerspective"),
                  std::to_string(c.viewPerspective));
        runOk({"convert", tiff + ".cal", tiff + ".cal.pbm"});
        Bitmap fromCals(1, 1);
        ASSERT_TRUE(readPbm(tiff + ".cal.pbm", &fromCals));
        EXPECT_TRUE(calstest::samePixels(expected, fromCals)) << calstest::firstDifference(expected, fromCals);
    }
}
#endif

// ---- the size limit ----

// Replaces the width and height in a CALS text header's "rpelcnt" record.
void declareSize(const std::string& path, const std::string& width, const std::string& height) {
    std::vector<uint8_t> bytes = calstest::readFile(path);
    std::string text(bytes.begin(), bytes.end());
    size_t at = text.find("rpelcnt: ");
    ASSERT_NE(at, std::string::npos);
    std::string value = width + "," + height;
    std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 9));
    calstest::writeFile(path, bytes);
}

TEST_F(CalstoolTest, RefusesImagesAboveThePixelLimitBeforeAllocating) {
    writePbm(dir.path("source.pbm"), drawingBitmap(100, 80));
    runOk({"convert", dir.path("source.pbm"), dir.path("small.cal")});
    runOk({"convert", dir.path("source.pbm"), dir.path("huge.cal")});
    declareSize(dir.path("huge.cal"), "100000", "100000");  // 10 gigapixels
    std::vector<uint8_t> hugePbm = {'P', '4', '\n'};
    for (char c : std::string("200000 100000\n")) hugePbm.push_back(static_cast<uint8_t>(c));
    hugePbm.resize(hugePbm.size() + 100, 0);
    calstest::writeFile(dir.path("huge.pbm"), hugePbm);

    struct Case {
        std::string input;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {dir.path("small.cal"), {"--max-pixels", "7999"}},
        {dir.path("source.pbm"), {"--max-pixels=1K"}},
        {dir.path("huge.cal"), {}},
        {dir.path("huge.pbm"), {}},
    };
    const std::string picture = builtIn("png") ? ".png" : ".pbm";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::string output = dir.path("refused" + picture);
        std::vector<std::string> arguments = {"convert", c.input, output};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ToolRun result = run(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.input + ": image is larger than the pixel limit"), std::string::npos) << result.err;
        EXPECT_FALSE(calstest::fileExists(output));
    }
    // At the limit itself the image is converted.
    runOk({"convert", dir.path("small.cal"), dir.path("fits" + picture), "--max-pixels", "8000"});
    // info reports the declared size without allocating anything.
    EXPECT_EQ(jsonField(runOk({"info", "--json", dir.path("huge.cal")}).out, "width"), "100000");
}

// ---- help, usage and the demo ----

TEST_F(CalstoolTest, EveryCommandHasHelpAndWrongUseExitsWithTwo) {
    for (const char* command : {"info", "convert", "demo"}) {
        SCOPED_TRACE(command);
        ToolRun help = runOk({command, "--help"});
        EXPECT_EQ(help.out.rfind(std::string("usage: calstool ") + command, 0), 0u) << help.out;
    }
    EXPECT_EQ(runOk({"--help"}).out.rfind("usage: calstool", 0), 0u);
    EXPECT_EQ(run({"frobnicate"}).status, 2);
    EXPECT_EQ(run({"info"}).status, 2);
    EXPECT_EQ(run({"info", "--colour", "x"}).status, 2);
    EXPECT_EQ(run({"convert", "only-one"}).status, 2);
    EXPECT_EQ(run({"convert", "--to", "png", "x.pbm"}).status, 2);  // no -o
    EXPECT_EQ(run({"convert", "a.pbm", "b.png", "--dpi", "0"}).status, 2);
}

#if defined(CALS_HAVE_LIBTIFF)
// Decodes a G4 stream of width x height with libtiff: the stream becomes the one strip of a TIFF
// file, read back as pixels.
bool decodeG4WithLibtiff(const std::vector<uint8_t>& stream, uint32_t width, uint32_t height,
                         const std::string& scratch, Bitmap* into) {
    TIFF* out = TIFFOpen(scratch.c_str(), "w");
    if (!out) return false;
    calstest::setBilevelTags(out, width, height, COMPRESSION_CCITTFAX4);
    bool ok = TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(stream.data()), static_cast<tmsize_t>(stream.size())) >= 0;
    TIFFClose(out);
    TIFF* in = ok ? TIFFOpen(scratch.c_str(), "r") : nullptr;
    if (!in) return false;
    *into = Bitmap(static_cast<int32_t>(width), static_cast<int32_t>(height));
    tmsize_t size = static_cast<tmsize_t>(into->pixels.size());
    ok = into->desc.bytesPerLine == (width + 7) / 8 && TIFFReadEncodedStrip(in, 0, into->pixels.data(), size) == size;
    TIFFClose(in);
    return ok;
}
#endif

TEST_F(CalstoolTest, DemoSavesReadsBackAndComparesEveryFormat) {
    std::string out = dir.path("demo");
    ToolRun result = runOk({"demo", out});
    for (const char* name : {"drawing.cal", "drawing.ct2", "drawing.ct4"})
        EXPECT_TRUE(calstest::fileExists(out + "/" + name)) << name;
    for (const char* name : {"drawing-cals1-preview.png", "drawing-cals2-preview.png", "drawing-ct4-preview.png"})
        EXPECT_EQ(calstest::fileExists(out + "/" + name), builtIn("png")) << name;
    if (!builtIn("png")) {
        EXPECT_NE(result.out.find("no previews: PNG support is not built in"), std::string::npos) << result.out;
    }
    EXPECT_NE(result.out.find("CALS Type 1"), std::string::npos);
    EXPECT_EQ(jsonField(runOk({"info", "--json", out + "/drawing.ct4"}).out, "xResolution"), "300");
#if defined(CALS_HAVE_LIBTIFF)
    // What the demo wrote, decoded without it: the Type 1 file's G4 data by libtiff, and the tiled
    // files must hold the same page (within the Type 1 width: CT4 pads it to whole bytes).
    std::vector<uint8_t> type1 = calstest::readFile(out + "/drawing.cal");
    std::string json = runOk({"info", "--json", out + "/drawing.cal"}).out;
    uint32_t width = static_cast<uint32_t>(std::stoul(jsonField(json, "width")));
    uint32_t height = static_cast<uint32_t>(std::stoul(jsonField(json, "height")));
    constexpr size_t kTextHeaderSize = 2048;
    ASSERT_GT(type1.size(), kTextHeaderSize);
    Bitmap page(1, 1);
    ASSERT_TRUE(decodeG4WithLibtiff(std::vector<uint8_t>(type1.begin() + kTextHeaderSize, type1.end()), width,
                                    height, dir.path("demo-g4.tif"), &page));
    size_t blackPixels = 0;
    for (int32_t y = 0; y < page.desc.height; y++)
        for (int32_t x = 0; x < page.desc.width; x++) blackPixels += page.get(x, y);
    EXPECT_GT(blackPixels, size_t{10000}) << "the demo's page is drawn";
    for (const char* name : {"drawing.ct2", "drawing.ct4"}) {
        SCOPED_TRACE(name);
        runOk({"convert", out + "/" + name, dir.path(std::string(name) + ".pbm")});
        Bitmap tiled(1, 1);
        ASSERT_TRUE(readPbm(dir.path(std::string(name) + ".pbm"), &tiled));
        ASSERT_GE(tiled.desc.width, page.desc.width);
        ASSERT_EQ(tiled.desc.height, page.desc.height);
        Bitmap clipped(page.desc.width, page.desc.height);
        for (int32_t y = 0; y < page.desc.height; y++)
            for (int32_t x = 0; x < page.desc.width; x++) clipped.set(x, y, tiled.get(x, y));
        EXPECT_EQ(calstest::firstDifference(page, clipped), "");
    }
#endif
}

// ---- what is built in ----

// A Linux build has every format; a Windows build may lack PNG and TIFF (no libpng or libtiff),
// and then refuses them plainly, with a failing exit status, whether they are asked for as the
// output, as a batch's format or met as an input.
TEST_F(CalstoolTest, ListsItsFormatsAndRefusesThoseNotBuiltIn) {
    ToolRun version = runOk({"--version"});
    EXPECT_EQ(version.out.rfind("calstool ", 0), 0u) << version.out;
    for (const char* format : {"cals1", "cals2", "ct4", "pbm"}) EXPECT_TRUE(builtIn(format)) << format;
#if !defined(_WIN32)
    EXPECT_TRUE(builtIn("png")) << version.out;
    EXPECT_TRUE(builtIn("tiff")) << version.out;
#endif
    writePbm(dir.path("source.pbm"), drawingBitmap(40, 30));
    calstest::writeFile(dir.path("in.png"), {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13});
    calstest::writeFile(dir.path("in.tif"), {'I', 'I', 42, 0, 8, 0, 0, 0});
    struct Case {
        const char* format;
        const char* extension;
        const char* message;
    };
    const Case cases[] = {
        {"png", ".png", "PNG support is not built in (code -1013)"},
        {"tiff", ".tif", "TIFF support is not built in (code -1014)"},
    };
    for (const Case& c : cases) {
        if (builtIn(c.format)) continue;
        SCOPED_TRACE(c.format);
        std::string output = dir.path(std::string("out") + c.extension);
        ToolRun one = run({"convert", dir.path("source.pbm"), output});
        EXPECT_EQ(one.status, 1);
        EXPECT_NE(one.err.find(output + ": " + c.message), std::string::npos) << one.err;
        EXPECT_FALSE(calstest::fileExists(output));

        ToolRun batch = run({"convert", "--to", c.format, "-o", dir.path("batch"), dir.path("source.pbm")});
        EXPECT_EQ(batch.status, 1);
        EXPECT_NE(batch.err.find(c.message), std::string::npos) << batch.err;

        std::string input = dir.path(std::string("in") + c.extension);
        ToolRun read = run({"convert", input, dir.path("from-input.cal")});
        EXPECT_EQ(read.status, 1);
        EXPECT_NE(read.err.find(input + ": " + c.message), std::string::npos) << read.err;
        EXPECT_FALSE(calstest::fileExists(dir.path("from-input.cal")));
    }
}

// ---- names beyond ASCII ----

// Folder and file names in UTF-8, with letters outside every ANSI code page and one beyond
// UTF-16's first plane, reach the filter's kernel and calstool's own readers and writers intact.
// On Windows they pass through the UTF-16 command line and the wide file functions: a narrow
// argv or fopen would turn them into question marks.
TEST_F(CalstoolTest, KeepsFileNamesBeyondAscii) {
    const std::string folderName = "Ordner-\xC3\xB8";                                          // ø
    const std::string stem = "Zeichnung-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9D\x84\x9E";  // äöü, 日本, 𝄞
    const std::string batchName = "\xC3\xA9tapes";                                             // é
    // Joined here: TempDir::path would take the name in the ANSI code page on Windows.
    std::string folder = dir.root + "/" + folderName;
    ASSERT_TRUE(fs::create_directory(u8path(folder)));
    Bitmap source = drawingBitmap(200, 150);
    std::string input = folder + "/" + stem + ".pbm";
    writePbm(input, source);

    std::set<std::string> expectedNames = {stem + ".pbm"};
    for (const FormatCase& format : builtInCases()) {
        if (std::string(format.name) == "pbm") continue;
        SCOPED_TRACE(format.name);
        std::string file = folder + "/" + stem + format.extension;
        std::string back = folder + "/" + stem + "-" + format.name + ".pbm";
        runOk({"convert", input, file});
        runOk({"convert", file, back});
        expectedNames.insert(stem + format.extension);
        expectedNames.insert(stem + "-" + format.name + ".pbm");
        Bitmap result(1, 1);
        ASSERT_TRUE(readPbm(back, &result));
        EXPECT_TRUE(calstest::samePixels(source, result)) << calstest::firstDifference(source, result);
        if (*format.code) {
            EXPECT_EQ(jsonField(runOk({"info", "--json", file}).out, "file"), file);
        }
    }
    // A batch names its output after the input, in a new folder named beyond ASCII too.
    std::string batchFolder = folder + "/" + batchName;
    runOk({"convert", "--to", "ct4", "-o", batchFolder, folder + "/" + stem + ".cal"});
    EXPECT_EQ(jsonField(runOk({"info", "--json", batchFolder + "/" + stem + ".ct4"}).out, "width"), "200");
    expectedNames.insert(batchName);

    // The names on disk are the very names given, not a code page's approximation of them.
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(u8path(folder)))
        names.insert(utf8Name(entry.path().filename()));
    EXPECT_EQ(names, expectedNames);
    std::set<std::string> batchNames;
    for (const fs::directory_entry& entry : fs::directory_iterator(u8path(batchFolder)))
        batchNames.insert(utf8Name(entry.path().filename()));
    EXPECT_EQ(batchNames, std::set<std::string>{stem + ".ct4"});

    // A failure names the file as it was given.
    std::string absent = folder + "/" + stem + "-absent.cal";
    ToolRun missing = run({"info", absent});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(absent + ": "), std::string::npos) << missing.err;
}

// ---- PDF ----

// Every object that the cross-reference table lists starts at its offset, the table at the
// offset that startxref gives, and the trailer counts the objects.
void expectExactCrossReferences(const std::vector<uint8_t>& pdf) {
    std::string text(pdf.begin(), pdf.end());
    size_t start = text.rfind("startxref\n");
    ASSERT_NE(start, std::string::npos);
    size_t table = std::stoul(text.substr(start + 10));
    ASSERT_EQ(text.compare(table, 5, "xref\n"), 0);
    std::istringstream in(text.substr(table + 5));
    size_t first = 0, count = 0;
    ASSERT_TRUE(in >> first >> count);
    EXPECT_EQ(first, 0u);
    EXPECT_NE(text.find("/Size " + std::to_string(count) + " "), std::string::npos);
    std::string line;
    std::getline(in, line);
    for (size_t number = 0; number < count; number++) {
        ASSERT_TRUE(std::getline(in, line));
        ASSERT_EQ(line.size(), 19u) << line;  // and the line feed: 20 bytes an entry
        if (number == 0) continue;
        size_t offset = std::stoul(line.substr(0, 10));
        EXPECT_EQ(text.compare(offset, std::to_string(number).size() + 6, std::to_string(number) + " 0 obj"), 0)
            << "object " << number << " at " << offset;
    }
}

#if !defined(_WIN32)
// The checkers people use: MuPDF's mutool, qpdf and poppler's pdfinfo, from Debian's packages.
bool havePdfTools() {
    return std::system("command -v mutool >/dev/null && command -v qpdf >/dev/null && command -v pdfinfo >/dev/null") == 0;
}

std::string commandOutput(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, count);
    int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}
#endif

// The pages of one PDF, one for each file of every filter format in every view perspective, with
// widths and heights that end inside a byte and grids of tiles that overhang the image; then
// PBM and PNG inputs, whose pixels calstool codes. MuPDF renders each page at the resolution of
// the page, where it samples the images 1:1, and each must be calstool's own upright PBM of the
// same input. 300 dpi is a scale that single-precision matrices do not hold (0.24 points a
// pixel), and a tall grid puts tiles thousands of pixels from the origin, where MuPDF widens a
// tile by a pixel and resamples it when its edge lands a float's step short of a pixel.
TEST_F(CalstoolTest, WritesPdfPagesThatRenderAsTheUprightImage) {
    Bitmap stored = drawingBitmap(1037, 533);  // 3 x 2 tiles, the last column and row mostly outside
    std::vector<std::string> inputs;
    for (uint32_t formatCode : {FMT_CALS_TYPE1, FMT_CALS_TYPE2, FMT_CT4})
        for (int32_t perspective = 1; perspective <= 8; perspective++)
            inputs.push_back(saveStored(dir, "p" + std::to_string(perspective) + "-" + std::to_string(formatCode),
                                        formatCode, stored, perspective));
    // A bare ODA document: the CALS Type 2 file without its text header.
    std::vector<uint8_t> type2 = readBytes(inputs[8]);
    ASSERT_GT(type2.size(), 2048u);
    inputs.push_back(dir.path("bare.oda"));
    writeBytes(inputs.back(), std::vector<uint8_t>(type2.begin() + 2048, type2.end()));
    // Noise codes larger than its raw rows: the CT4 writer stores such tiles raw.
    Bitmap noise(600, 520);
    calstest::fill(noise, Pattern::Noise, 3);
    inputs.push_back(saveStored(dir, "noise", FMT_CT4, noise, 1));
    Bitmap tall = drawingBitmap(1100, 4700, 5);  // 3 x 10 tiles
    for (int32_t perspective = 1; perspective <= 8; perspective++)
        inputs.push_back(saveStored(dir, "tall" + std::to_string(perspective), FMT_CALS_TYPE2, tall, perspective));
    std::string pbmInput = dir.path("coded.pbm");
    writePbm(pbmInput, drawingBitmap(211, 97, 7));
    inputs.push_back(pbmInput);
    if (builtIn("png")) {
        inputs.push_back(dir.path("coded.png"));
        runOk({"convert", pbmInput, inputs.back()});
    }

    std::string pdf = dir.path("all.pdf");
    std::vector<std::string> arguments = withFiles({"convert", "--dpi", "300"}, inputs);
    arguments.push_back(pdf);
    runOk(arguments);
    std::vector<uint8_t> bytes = readBytes(pdf);
    ASSERT_FALSE(bytes.empty());
    expectExactCrossReferences(bytes);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.compare(0, 8, "%PDF-1.4"), 0);
    EXPECT_NE(text.find("/Producer (calstool "), std::string::npos);

#if defined(_WIN32)
    GTEST_SKIP() << "MuPDF, qpdf and poppler run on the Linux build";
#else
    if (!havePdfTools()) GTEST_SKIP() << "mutool, qpdf or pdfinfo is missing (scripts/install-deps.sh test)";
    int status = -1;
    std::string checked = commandOutput("qpdf --check " + shellQuoted(pdf), &status);
    EXPECT_EQ(status, 0) << checked;
    std::string info = commandOutput("pdfinfo -f 1 -l 1000 " + shellQuoted(pdf), &status);
    EXPECT_EQ(status, 0) << info;
    // "Pages: N" and, for each page, "Page N size: W x H pts".
    size_t pageCount = 0;
    std::map<size_t, std::pair<double, double>> pageSizes;
    for (const std::string& line : lines(info)) {
        size_t number = 0;
        double width = 0, height = 0;
        if (std::sscanf(line.c_str(), "Pages: %zu", &number) == 1) pageCount = number;
        if (std::sscanf(line.c_str(), "Page %zu size: %lf x %lf", &number, &width, &height) == 3)
            pageSizes[number] = {width, height};
    }
    EXPECT_EQ(pageCount, inputs.size()) << info;
    std::string rendered = commandOutput("mutool draw -q -r 300 -c mono -o " + shellQuoted(dir.path("page%d.pbm")) +
                                             " " + shellQuoted(pdf),
                                         &status);
    ASSERT_EQ(status, 0) << rendered;
    for (size_t i = 0; i < inputs.size(); i++) {
        SCOPED_TRACE(inputs[i]);
        std::string upright = dir.path("upright" + std::to_string(i) + ".pbm");
        runOk({"convert", inputs[i], upright});
        Bitmap expected(1, 1), page(1, 1);
        ASSERT_TRUE(readPbm(upright, &expected));
        ASSERT_TRUE(readPbm(dir.path("page" + std::to_string(i + 1) + ".pbm"), &page));
        EXPECT_TRUE(calstest::samePixels(expected, page)) << calstest::firstDifference(expected, page);
        // The page is the upright image at 300 dpi: 0.24 points a pixel (pdfinfo gives two
        // decimals).
        std::pair<double, double> pageSize = pageSizes[i + 1];
        EXPECT_NEAR(pageSize.first, expected.desc.width * 0.24, 0.006);
        EXPECT_NEAR(pageSize.second, expected.desc.height * 0.24, 0.006);
    }
#endif
}

// The G4 data of a CALS Type 1 file in view perspective 1 go into the PDF byte for byte; a file
// whose data do not decode is refused, as a load refuses it, and leaves no PDF behind.
TEST_F(CalstoolTest, CopiesTheG4DataIntoThePdfAndRefusesDamagedData) {
    std::string input = saveStored(dir, "copied", FMT_CALS_TYPE1, drawingBitmap(701, 333), 1);
    std::vector<uint8_t> file = readBytes(input);
    ASSERT_GT(file.size(), 2048u + 100u);
    std::vector<uint8_t> data(file.begin() + 2048, file.end());
    std::string pdf = dir.path("copied.pdf");
    runOk({"convert", input, pdf});
    std::vector<uint8_t> bytes = readBytes(pdf);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), data.begin(), data.end()), bytes.end());
    expectExactCrossReferences(bytes);

    std::vector<uint8_t> damaged = file;
    for (size_t i = 2048 + 40; i < 2048 + 80; i++) damaged[i] = 0xFF;
    std::string bad = dir.path("damaged.cal");
    writeBytes(bad, damaged);
    std::string badPdf = dir.path("damaged.pdf");
    ToolRun refused = run({"convert", bad, badPdf});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(bad + ": "), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(u8path(badPdf)));

    // A Type 1 file of its header alone loads as a white page, which has no G4 data to copy: the
    // page is coded, and the document holds no empty stream.
    std::string white = dir.path("white.cal");
    writeBytes(white, std::vector<uint8_t>(file.begin(), file.begin() + 2048));
    std::string whitePdf = dir.path("white.pdf");
    runOk({"convert", white, whitePdf});
    std::vector<uint8_t> whiteBytes = readBytes(whitePdf);
    EXPECT_EQ(std::string(whiteBytes.begin(), whiteBytes.end()).find("/Length 0 >>"), std::string::npos);
    expectExactCrossReferences(whiteBytes);
    if (builtIn("tiff")) {
        runOk({"convert", white, dir.path("white.tif")});
        runOk({"convert", dir.path("white.tif"), dir.path("white.pbm")});
        Bitmap page(1, 1);
        ASSERT_TRUE(readPbm(dir.path("white.pbm"), &page));
        EXPECT_TRUE(calstest::samePixels(Bitmap(701, 333), page)) << calstest::firstDifference(Bitmap(701, 333), page);
    }

    // A batch writes a PDF for each input, and goes on after one that fails.
    std::string folder = dir.path("pdfs");
    ToolRun batch = run({"convert", "--to", "pdf", "-o", folder, bad, input});
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(readBytes(folder + "/copied.pdf"), bytes);
    EXPECT_FALSE(fs::exists(u8path(folder + "/damaged.pdf")));
}

// The G4 data of every CALS and CT4 file are checked for the PDF without the file being loaded:
// damaged data, in the middle or at the end, are refused with the words of a load (the same as
// the file's conversion to PBM), and a sound file's PDF is written.
TEST_F(CalstoolTest, PdfRefusesDamagedDataAsTheLoadDoes) {
    for (uint32_t formatCode : {FMT_CALS_TYPE1, FMT_CALS_TYPE2, FMT_CT4}) {
        std::string name = "f" + std::to_string(formatCode);
        std::string input = saveStored(dir, name, formatCode, drawingBitmap(1100, 900), 3);
        std::vector<uint8_t> file = readBytes(input);
        runOk({"convert", input, dir.path(name + ".pdf")});
        expectExactCrossReferences(readBytes(dir.path(name + ".pdf")));
        for (int damage = 0; damage < 2; damage++) {
            std::vector<uint8_t> damaged = file;
            if (damage == 0)
                for (size_t i = file.size() / 2; i < file.size() / 2 + 40; i++) damaged[i] = 0xFF;
            else
                damaged.resize(file.size() - 30);
            std::string bad = dir.path(name + "-bad" + std::to_string(damage) + (formatCode == FMT_CT4 ? ".ct4" : ".cal"));
            writeBytes(bad, damaged);
            ToolRun asPdf = run({"convert", bad, dir.path("bad.pdf")});
            ToolRun asPbm = run({"convert", bad, dir.path("bad.pbm")});
            EXPECT_EQ(asPdf.status, 1) << bad;
            EXPECT_EQ(asPdf.err, asPbm.err) << bad;
            EXPECT_FALSE(fs::exists(u8path(dir.path("bad.pdf"))));
        }
    }
}

}  // namespace
