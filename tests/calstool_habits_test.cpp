// SPDX-License-Identifier: MIT
// calstool_habits_test.cpp - calstool as people use command-line tools: "-" for standard input
// and output, info on every format that convert reads, PGM and PPM input, pages of a TIFF,
// -n and -q, and every value that a conversion would change said or refused (resolutions that
// CT4 cannot hold or CALS rounds, unknown and odd header records). Last, the manual page and the
// bash completion against the options of each command's --help.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(CALS_HAVE_LIBTIFF)
#include <tiffio.h>

#include "support/tiff_tags.h"
#endif

#include "support/cals_records.h"
#include "support/calstool_runs.h"
#include "support/test_support.h"

using calstest::Bitmap;
using namespace calstest::tool;

namespace {

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class CalstoolHabitsTest : public CalstoolTest {
protected:
    // A CALS Type 1 file of the drawing whose header records rorient and rdensty hold the texts
    // given; the G4 data is what calstool wrote for the drawing.
    std::string calsWithRecords(const std::string& name, const std::string& rorient, const std::string& rdensty) {
        std::string saved = dir.path("saved.cal");
        runOk({"convert", source(), saved});
        std::vector<uint8_t> bytes = readBytes(saved);
        std::vector<uint8_t> header =
            calstest::calsHeaderBytes(calstest::calsType1Records("000064,000048", rorient, rdensty));
        std::copy(header.begin(), header.end(), bytes.begin());
        std::string path = dir.path(name);
        writeBytes(path, bytes);
        return path;
    }

    std::string source() {
        std::string path = dir.path("source.pbm");
        if (!calstest::fileExists(path)) writePbm(path, drawingBitmap(64, 48));
        return path;
    }
};

// ---- pipes ----

// "-" reads standard input and writes standard output; the bytes are those of a named file.
TEST_F(CalstoolHabitsTest, DashIsStandardInputAndOutput) {
    for (const char* format : {"cals1", "cals2", "ct4", "pbm", "png", "tiff"}) {
        if (!builtIn(format)) continue;
        SCOPED_TRACE(format);
        std::string named = dir.path(std::string("named.") + format);
        runOk({"convert", source(), named, "--format", format});
        std::string piped = dir.path(std::string("piped.") + format);
        ToolRun out = runTool({"convert", "-", "-", "--format", format}, piped, dir.path("err"), source());
        EXPECT_EQ(out.status, 0) << slurp(dir.path("err"));
        EXPECT_EQ(readBytes(piped), readBytes(named));
        // Read back from standard input: the same pixels.
        std::string back = dir.path("back.pbm");
        ToolRun read = run({"convert", "-", back}, piped);
        EXPECT_EQ(read.status, 0) << read.err;
        Bitmap original(1, 1), result(1, 1);
        ASSERT_TRUE(readPbm(source(), &original));
        ASSERT_TRUE(readPbm(back, &result));
        EXPECT_TRUE(calstest::samePixels(original, result));
        ToolRun info = run({"info", "--json", "-"}, piped);
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(jsonField(info.out, "width"), "64");
        EXPECT_EQ(jsonField(info.out, "file"), "(standard input)");
    }
    ToolRun noFormat = run({"convert", source(), "-"});
    EXPECT_EQ(noFormat.status, 2);
    EXPECT_NE(noFormat.err.find("give --format"), std::string::npos) << noFormat.err;
    EXPECT_FALSE(calstest::fileExists(dir.path("-")));
    EXPECT_EQ(run({"convert", "--to", "ct4", "-o", dir.path("batch"), "-"}).status, 2);
    calstest::writeFile(dir.path("nothing"), {});
    ToolRun empty = run({"convert", "-", dir.path("out.cal")}, dir.path("nothing"));
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("(standard input): not a CALS Type 1"), std::string::npos) << empty.err;
}

// ---- info on every format ----

TEST_F(CalstoolHabitsTest, InfoDescribesEveryFormatThatConvertReads) {
    std::string pgm16 = "P5\n3 2\n1000\n";
    for (int i = 0; i < 6; i++) pgm16 += std::string{static_cast<char>(0x01), static_cast<char>(0xF4)};
    calstest::writeFile(dir.path("plain.pgm"), bytesOf("P2\n# a comment\n3 2\n255\n0 128 255\n1 2 3\n"));
    calstest::writeFile(dir.path("wide.pgm"), bytesOf(pgm16));
    calstest::writeFile(dir.path("plain.ppm"), bytesOf("P3\n2 1\n255\n0 0 0 255 255 255\n"));
    calstest::writeFile(dir.path("raw.ppm"), bytesOf(std::string("P6\n1 1\n255\n") + std::string(3, '\0')));
#if defined(CALS_HAVE_LIBTIFF)
    // Colour TIFFs, whose BitsPerSample of three or four values lies outside its entry.
    for (uint16_t samples : {3, 4}) {
        TIFF* tiff = TIFFOpen(dir.path(samples == 3 ? "rgb.tif" : "rgba.tif").c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 5u);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2u);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (samples == 4) {
            uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<uint8_t> row(5u * samples, 0x80);
        for (uint32_t y = 0; y < 2; y++) TIFFWriteScanline(tiff, row.data(), y, 0);
        TIFFClose(tiff);
    }
#endif
    struct Case {
        std::string file;
        std::string format;  // the --format that makes the file, or "" for the files above
        std::string name, width, height, bits, resolution, compression;
    };
    std::vector<Case> cases = {
        {"drawing.pbm", "pbm", "PBM", "64", "48", "1", "unknown (none in the format); 200 dpi assumed", "none"},
        {"drawing.png", "png", "PNG", "64", "48", "1", "300 x 300 dpi", "Deflate"},
        {"drawing.tif", "tiff", "TIFF", "64", "48", "1", "300 x 300 dpi", "CCITT G4"},
        {"plain.pgm", "", "PGM", "3", "2", "8", "unknown (none in the format); 200 dpi assumed", "none (plain text)"},
        {"wide.pgm", "", "PGM", "3", "2", "16", "unknown (none in the format); 200 dpi assumed", "none"},
        {"plain.ppm", "", "PPM", "2", "1", "24", "unknown (none in the format); 200 dpi assumed", "none (plain text)"},
        {"raw.ppm", "", "PPM", "1", "1", "24", "unknown (none in the format); 200 dpi assumed", "none"},
        {"rgb.tif", "", "TIFF", "5", "2", "24", "300 x 300 dpi", "none"},
        {"rgba.tif", "", "TIFF", "5", "2", "32", "300 x 300 dpi", "none"},
    };
    for (const Case& c : cases) {
        if (!c.format.empty() && !builtIn(c.format)) continue;
        if (!calstest::fileExists(dir.path(c.file)) && c.format.empty()) continue;  // a TIFF without libtiff
        SCOPED_TRACE(c.file);
        std::string path = dir.path(c.file);
        if (!c.format.empty()) runOk({"convert", source(), path, "--dpi", "300"});
        ToolRun json = runOk({"info", "--json", path});
        EXPECT_EQ(jsonField(json.out, "format"), c.name);
        EXPECT_EQ(jsonField(json.out, "formatCode"), "0");
        EXPECT_EQ(jsonField(json.out, "width"), c.width);
        EXPECT_EQ(jsonField(json.out, "height"), c.height);
        EXPECT_EQ(jsonField(json.out, "bitsPerPixel"), c.bits);
        EXPECT_EQ(jsonField(json.out, "resolution"), c.resolution);
        EXPECT_EQ(jsonField(json.out, "compression"), c.compression);
        EXPECT_EQ(jsonField(json.out, "viewPerspective"), "1");
        ToolRun text = runOk({"info", path});
        EXPECT_NE(text.out.find("  format            " + c.name + "\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("  resolution        " + c.resolution + "\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("  compression       " + c.compression + "\n"), std::string::npos) << text.out;
    }
}

// ---- PGM and PPM ----

// Black where the grey (or colour's luminance) is below half of the maximum value.
TEST_F(CalstoolHabitsTest, ReadsPgmAndPpmThresholdedAtHalf) {
    std::string raw16 = "P5\n4 1\n1000\n";
    for (int value : {0, 499, 500, 1000}) raw16 += std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
    std::string raw8 = std::string("P6\n4 1\n255\n") + std::string("\x00\x00\x00", 3) + std::string("\xFF\xFF\xFF", 3) +
                       std::string("\xFF\x00\x00", 3) + std::string("\x00\xFF\x00", 3);
    struct Case {
        const char* name;
        std::string bytes;
        std::string blacks;  // "1" for each black pixel of the one row
    };
    const Case cases[] = {
        {"plain grey", "P2\n4 1\n255\n0 127 128 255\n", "1100"},
        {"plain grey, maximum 1", "P2\n4 1\n1\n0 1 0 1\n", "1010"},
        {"raw grey, 16 bits", raw16, "1100"},
        {"plain colour", "P3\n4 1\n255\n0 0 0  255 255 255  255 0 0  0 255 0\n", "1010"},
        {"raw colour", raw8, "1010"},  // red's luminance is 76, green's 150
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calstest::writeFile(dir.path("in.pnm"), bytesOf(c.bytes));
        runOk({"convert", dir.path("in.pnm"), dir.path("out.pbm")});
        Bitmap result(1, 1);
        ASSERT_TRUE(readPbm(dir.path("out.pbm"), &result));
        ASSERT_EQ(result.desc.width, 4);
        std::string blacks;
        for (int32_t x = 0; x < 4; x++) blacks += result.get(x, 0) ? "1" : "0";
        EXPECT_EQ(blacks, c.blacks);
    }
    const char* const malformed[] = {"P2\n2 1\n255\n0 256\n", "P5\n4 1\n255\n\x01", "P2\n2 1\n0\n0 0\n",
                                     "P3\n1 1\n255\n1 2\n"};
    for (const char* bytes : malformed) {
        SCOPED_TRACE(bytes);
        calstest::writeFile(dir.path("bad.pgm"), bytesOf(bytes));
        ToolRun result = run({"convert", dir.path("bad.pgm"), dir.path("bad.pbm")});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("(code -1020)"), std::string::npos) << result.err;
    }
}

// ---- pages of a TIFF ----

#if defined(CALS_HAVE_LIBTIFF)

// A TIFF of bilevel pages of the given sizes, each white with its first pixel black.
void writePages(const std::string& path, const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    for (auto [width, height] : sizes) {
        calstest::setBilevelTags(tiff, width, height, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<uint8_t> row((width + 7) / 8, 0);
        for (uint32_t y = 0; y < height; y++) {
            row[0] = y == 0 ? 0x80 : 0;
            TIFFWriteScanline(tiff, row.data(), y, 0);
        }
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

#endif

// A multi-page TIFF: a PDF or TIFF takes every page (or the one --page names); a format of one
// image needs --page N, or --page all for NAME-1.EXT, NAME-2.EXT...; info lists every page.
TEST_F(CalstoolHabitsTest, ReadsEveryPageOrTheChosenPageOfATiff) {
#if !defined(CALS_HAVE_LIBTIFF)
    GTEST_SKIP() << "the pages are written with libtiff";
#else
    if (!builtIn("tiff")) GTEST_SKIP() << "calstool is built without TIFF";
    std::string book = dir.path("book.tif");
    writePages(book, {{40, 30}, {24, 16}, {16, 16}});
    struct Case {
        const char* output;
        std::vector<std::string> options;
        int status;
        std::vector<std::string> widths;  // of the output's pages, or of each NAME-N output
        std::string said;                 // on standard error
    };
    const Case cases[] = {
        {"page.ct4", {}, 1, {},
         "book.tif: a file of several pages into a format of one image: the file has 3 pages; --page N converts "
         "page N, --page all each page into "},
        {"page.ct4", {"--page", "1"}, 0, {"40"}, ""},
        {"page.ct4", {"--page", "3"}, 0, {"16"}, ""},
        {"page.ct4", {"--page", "all"}, 0, {"40", "24", "16"}, ""},
        {"page.ct4", {"--page", "4"}, 1, {}, "no such page: page 4 asked for; the file has 3 pages (code -1016)"},
        {"page.ct4", {"--page", "0"}, 2, {}, "--page takes a page number from 1, or all"},
        {"page.tif", {}, 0, {"40", "24", "16"}, ""},
        {"page.tif", {"--page", "all"}, 0, {"40", "24", "16"}, ""},
        {"page.tif", {"--page", "2"}, 0, {"24"}, ""},
        {"page.pdf", {}, 0, {"40", "24", "16"}, ""},
        {"page.pdf", {"--page", "2"}, 0, {"24"}, ""},
        {"page.pdf", {"--page", "4"}, 1, {}, "page 4 asked for; the file has 3 pages (code -1016)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + ", " + (c.options.empty() ? "no --page" : c.options[1]));
        std::filesystem::remove_all(u8path(dir.path("out")));
        std::filesystem::create_directories(u8path(dir.path("out")));
        std::string output = dir.path("out/" + std::string(c.output));
        std::vector<std::string> arguments = {"convert", book, output};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ToolRun result = run(arguments);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.said.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        }
        if (c.status != 0) {
            EXPECT_EQ(calstest::folderListing(dir.path("out")), "");
            continue;
        }
        bool eachPage = c.options.size() == 2 && c.options[1] == "all" && std::string(c.output) == "page.ct4";
        for (size_t i = 0; i < c.widths.size(); i++) {
            std::string file = eachPage ? dir.path("out/page-" + std::to_string(i + 1) + ".ct4") : output;
            std::string page = eachPage ? "1" : std::to_string(i + 1);
            if (std::string(c.output) == "page.pdf") {
                // The PDF's pages come back through calstool's own reading of each input page.
                continue;
            }
            ToolRun described = runOk({"info", "--json", file, "--page", page});
            EXPECT_EQ(jsonField(described.out, "width"), c.widths[i]) << file << " page " << page;
        }
    }
    // info describes every page, or the one asked for.
    ToolRun all = runOk({"info", "--json", book});
    EXPECT_EQ(jsonField(all.out, "pages"), "3");
    EXPECT_NE(all.out.find("\"pageList\":[{\"page\":1,\"width\":40,"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("{\"page\":3,\"width\":16,"), std::string::npos) << all.out;
    ToolRun text = runOk({"info", book});
    EXPECT_NE(text.out.find("page 2 of 3"), std::string::npos) << text.out;
    ToolRun one = runOk({"info", "--json", book, "--page", "2"});
    EXPECT_EQ(jsonField(one.out, "width"), "24");
    EXPECT_EQ(one.out.find("pageList"), std::string::npos);
    // A format of one page has no second.
    ToolRun single = run({"convert", source(), dir.path("x.cal"), "--page", "2"});
    EXPECT_EQ(single.status, 1);
    EXPECT_NE(single.err.find("page 2 asked for; the file has 1 page (code -1016)"), std::string::npos) << single.err;
#endif
}

// An input that gives no resolution is said to assume the default, whatever the format: a PBM,
// PGM or PPM never gives one, a Group 4 TIFF without resolution tags (which the fax codec decodes)
// is said as a TIFF that libtiff decodes is. A resolution given with --dpi leaves nothing to say.
TEST_F(CalstoolHabitsTest, SaysWhenTheInputGivesNoResolution) {
    // Pages of 20 x 20 pixels: over PDF's 3 units a side at 300 dpi.
    calstest::writeFile(dir.path("grey.pgm"), bytesOf("P5\n20 20\n255\n" + std::string(400, '\x40')));
    calstest::writeFile(dir.path("colour.ppm"), bytesOf("P6\n20 20\n255\n" + std::string(1200, '\x40')));
    struct Case {
        std::string input;
        std::string said;
    };
    std::vector<Case> cases = {
        {source(), "resolution unknown (none in the format); 200 dpi assumed"},
        {dir.path("grey.pgm"), "resolution unknown (none in the format); 200 dpi assumed"},
        {dir.path("colour.ppm"), "resolution unknown (none in the format); 200 dpi assumed"},
    };
#if defined(CALS_HAVE_LIBTIFF)
    if (builtIn("tiff")) {
        std::string path = dir.path("nodpi.tif");
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        calstest::setBilevelTags(tiff, 64, 16, COMPRESSION_CCITTFAX4);
        std::vector<uint8_t> row(8, 0x0F);
        for (uint32_t y = 0; y < 16; y++) TIFFWriteScanline(tiff, row.data(), y, 0);
        TIFFClose(tiff);
        cases.push_back({path, "resolution unknown (no resolution tags in inches or centimetres); 200 dpi assumed"});
    }
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        for (const char* output : {"out.cal", "out.pdf"}) {
            ToolRun converted = runOk({"convert", c.input, dir.path(output)});
            EXPECT_EQ(countOf(converted.err, c.input + ": warning: " + c.said), 1u) << converted.err;
            EXPECT_EQ(runOk({"convert", c.input, dir.path(output), "--dpi", "300"}).err, "");
        }
    }
}

// A Group 4 TIFF that goes into CALS Type 1 with its data as they are says what the header
// cannot hold, as a Type 1 file coded from the pixels does.
TEST_F(CalstoolHabitsTest, SaysWhatACopyIntoType1Loses) {
#if !defined(CALS_HAVE_LIBTIFF)
    GTEST_SKIP() << "the pages are written with libtiff";
#else
    if (!builtIn("tiff")) GTEST_SKIP() << "calstool is built without TIFF";
    struct Case {
        float xDpi, yDpi;
        std::string said;  // "" when nothing is lost
    };
    const Case cases[] = {
        {150, 150, "resolution 150 dpi written as 200 dpi, the CALS density it rounds to"},
        {200, 100, "resolution 200 x 100 dpi: CALS Type 1 holds one; 200 dpi written"},
        {300, 300, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::string path = dir.path("g4.tif");
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        calstest::setBilevelTags(tiff, 64, 16, COMPRESSION_CCITTFAX4);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, c.xDpi);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, c.yDpi);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<uint8_t> row(8, 0x0F);
        for (uint32_t y = 0; y < 16; y++) TIFFWriteScanline(tiff, row.data(), y, 0);
        TIFFClose(tiff);
        std::string out = dir.path("copy.cal");
        ToolRun converted = runOk({"convert", path, out});
        if (c.said.empty()) {
            EXPECT_EQ(converted.err, "");
        } else {
            EXPECT_EQ(countOf(converted.err, out + ": warning: " + c.said), 1u) << converted.err;
        }
    }
#endif
}

// ---- values that a conversion would change ----

// CT4 holds the resolution and both sides in 16 bits: what does not fit is refused, with the
// value and the limit, and no file is left.
TEST_F(CalstoolHabitsTest, RefusesWhatCt4CannotHold) {
    std::string dense = calsWithRecords("dense.cal", "000,270", "99999999");
    writePbm(dir.path("long.pbm"), Bitmap(70000, 1));
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    const Case cases[] = {
        {{"convert", source(), dir.path("out.ct4"), "--dpi", "100000"},
         "CT4 holds at most 65535 dpi; the image has 100000 dpi (code -1019)"},
        {{"convert", source(), dir.path("out.ct4"), "--dpi", "65536"},
         "CT4 holds at most 65535 dpi; the image has 65536 dpi"},
        {{"convert", dense, dir.path("out.ct4")}, "CT4 holds at most 65535 dpi; the image has 99999999 dpi"},
        {{"convert", dir.path("long.pbm"), dir.path("out.ct4")},
         "CT4 holds at most 65528 x 65535 pixels; the image is 70000 x 1 (code -1019)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        ToolRun result = run(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(dir.path("out.ct4") + ": the output format cannot hold this image: " + c.said),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(calstest::fileExists(dir.path("out.ct4")));
    }
    runOk({"convert", source(), dir.path("out.ct4"), "--dpi", "65535"});
    EXPECT_EQ(jsonField(runOk({"info", "--json", dir.path("out.ct4")}).out, "xResolution"), "65535");
}

// CALS writes one of its densities: a resolution that it rounds is said once per file.
TEST_F(CalstoolHabitsTest, SaysWhenCalsRoundsTheResolution) {
    struct Case {
        const char* dpi;
        const char* written;  // "" when it is written as it is
    };
    const Case cases[] = {{"150", "200"}, {"72", "200"}, {"500", "400"}, {"1000", "1200"},
                          {"200", ""},    {"300", ""},   {"1200", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        for (const char* extension : {".cal", ".ct2"}) {
            std::string out = dir.path(std::string("out") + extension);
            ToolRun result = runOk({"convert", source(), out, "--dpi", c.dpi});
            std::string said = out + ": warning: resolution " + c.dpi + " dpi written as " + c.written + " dpi";
            if (!*c.written) {
                EXPECT_EQ(result.err, "");
                continue;
            }
            EXPECT_EQ(countOf(result.err, said), 1u) << result.err;
            EXPECT_EQ(jsonField(runOk({"info", "--json", out}).out, "xResolution"), c.written);
            EXPECT_EQ(runOk({"convert", "-q", source(), out, "--dpi", c.dpi}).err, "");
        }
    }
}

// An rdensty of 0, negative or not a number is unknown: info and convert say the same, and
// convert writes 200 dpi.
TEST_F(CalstoolHabitsTest, SaysAnUnknownResolutionAlikeInInfoAndConvert) {
    for (const char* rdensty : {"0", "-300", "abc", "0000"}) {
        SCOPED_TRACE(rdensty);
        std::string file = calsWithRecords("unknown.cal", "000,270", rdensty);
        std::string said = std::string("unknown (rdensty: ") + rdensty + "); 200 dpi assumed";
        ToolRun info = runOk({"info", file});
        EXPECT_NE(info.out.find("  resolution        " + said + "\n"), std::string::npos) << info.out;
        EXPECT_EQ(jsonField(runOk({"info", "--json", file}).out, "resolution"), said);
        ToolRun converted = runOk({"convert", file, dir.path("out.ct4")});
        EXPECT_NE(converted.err.find(file + ": warning: resolution " + said), std::string::npos) << converted.err;
        EXPECT_EQ(jsonField(runOk({"info", "--json", dir.path("out.ct4")}).out, "xResolution"), "200");
        // A resolution given on the command line leaves nothing to say.
        EXPECT_EQ(runOk({"convert", file, dir.path("out.ct4"), "--dpi", "300"}).err, "");
        // A PDF's page size comes from the resolution, so its document says the same.
        ToolRun document = runOk({"convert", file, dir.path("out.pdf")});
        EXPECT_NE(document.err.find(file + ": warning: resolution " + said), std::string::npos) << document.err;
        EXPECT_EQ(runOk({"convert", file, dir.path("out.pdf"), "--dpi", "300"}).err, "");
    }
}

// An rorient record that is none of the eight pairs reads as view perspective 4 (upside down):
// info and convert say so, naming the record.
TEST_F(CalstoolHabitsTest, WarnsOfAnRorientThatIsNoneOfTheEight) {
    struct Case {
        const char* rorient;
        bool odd;
        const char* readAs;  // the view perspective the filter reads
    };
    const Case cases[] = {{"045,270", true, "4"},  {"000,000", true, "4"},   {"360,270", true, "4"},
                          {"999,999", true, "4"},  {"180,000", true, "2"},   {"000,270", false, "1"},
                          {"270,270", false, "6"}, {"000,090", false, "4"},
                          // The filter reads a pair apart by spaces as by a comma, and no third value.
                          {"000 270", false, "1"}, {"090, 270", false, "8"}, {"000,270,090", true, "1"},
                          // A line feed is a delimiter to the filter too.
                          {"000,270\n", false, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rorient);
        std::string file = calsWithRecords("odd.cal", c.rorient, "0300");
        std::string viewPerspective = jsonField(runOk({"info", "--json", file}).out, "viewPerspective");
        std::string said = file + ": warning: rorient: " + c.rorient +
                           " is none of the eight orientations; read as view perspective " + viewPerspective;
        ToolRun info = runOk({"info", file});
        ToolRun converted = runOk({"convert", file, dir.path("out.pbm")});
        EXPECT_EQ(countOf(info.err, said), c.odd ? 1u : 0u) << info.err;
        EXPECT_EQ(countOf(converted.err, said), c.odd ? 1u : 0u) << converted.err;
        EXPECT_EQ(viewPerspective, c.readAs);
        EXPECT_EQ(runOk({"convert", "-q", file, dir.path("out.pbm")}).err, "");
    }
    // The filter reads a record up to a zero byte: a record padded with zeros holds its pair.
    std::string file = calsWithRecords("zeros.cal", "090,270", "0300");
    std::vector<uint8_t> bytes = readBytes(file);
    std::string text(bytes.begin(), bytes.begin() + 2048);
    size_t record = text.find("rorient: 090,270");
    ASSERT_NE(record, std::string::npos);
    size_t recordEnd = record / 128 * 128 + 128;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(record + 16), bytes.begin() + static_cast<std::ptrdiff_t>(recordEnd), 0);
    writeBytes(file, bytes);
    EXPECT_EQ(jsonField(runOk({"info", "--json", file}).out, "viewPerspective"), "8");
    EXPECT_EQ(runOk({"info", file}).err, "");
}

// Some writers store an all-white Type 1 page as the 2048-byte header alone.
TEST_F(CalstoolHabitsTest, ReadsAType1FileWithoutDataAsAWhitePage) {
    std::vector<uint8_t> header = calstest::calsType1Header(300, 200);
    calstest::writeFile(dir.path("white.cal"), header);
    runOk({"convert", dir.path("white.cal"), dir.path("white.pbm")});
    Bitmap result(1, 1);
    ASSERT_TRUE(readPbm(dir.path("white.pbm"), &result));
    EXPECT_TRUE(calstest::samePixels(result, Bitmap(300, 200)));
    // Data that is present but cannot hold the rows stays refused.
    header.push_back(0);
    calstest::writeFile(dir.path("short.cal"), header);
    EXPECT_EQ(run({"convert", dir.path("short.cal"), dir.path("short.pbm")}).status, 1);
}

// ---- habits ----

TEST_F(CalstoolHabitsTest, NoClobberLeavesAnExistingOutputAndFails) {
    for (const char* name : {"kept.cal", "kept.ct4", "kept.pbm"}) {
        SCOPED_TRACE(name);
        std::string out = dir.path(name);
        calstest::writeFile(out, bytesOf("what was there"));
        for (const char* option : {"-n", "--no-clobber"}) {
            ToolRun result = run({"convert", option, source(), out});
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find(out + ": the output exists and --no-clobber leaves it (code -1018)"),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(slurp(out), "what was there");
        }
        runOk({"convert", source(), out});  // replaced without it
        EXPECT_NE(slurp(out), "what was there");
    }
    // In a batch, the existing output fails and the others are written.
    std::string folder = dir.path("batch");
    runOk({"convert", "--to", "ct4", "-o", folder, source()});
    writePbm(dir.path("other.pbm"), drawingBitmap(20, 10));
    std::vector<uint8_t> before = readBytes(folder + "/source.ct4");
    ToolRun batch = run({"convert", "-n", "--to", "ct4", "-o", folder, source(), dir.path("other.pbm")});
    EXPECT_EQ(batch.status, 1);
    EXPECT_NE(batch.out.find("converted 1 of 2 files"), std::string::npos) << batch.out;
    EXPECT_EQ(readBytes(folder + "/source.ct4"), before);
    EXPECT_TRUE(calstest::fileExists(folder + "/other.ct4"));
}

TEST_F(CalstoolHabitsTest, WarnsWhenTheFormatDisagreesWithTheExtension) {
    struct Case {
        const char* format;
        const char* output;
        bool warned;
    };
    const Case cases[] = {{"ct4", "x.cal", true}, {"pbm", "x.ct4", true}, {"cals2", "x.ct2", false},
                          {"cals1", "x.ct1", false}, {"ct4", "x.out", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::string out = dir.path(c.output);
        ToolRun result = runOk({"convert", source(), out, "--format", c.format});
        EXPECT_EQ(result.err.find(out + ": warning: --format " + c.format + " writes ") != std::string::npos, c.warned)
            << result.err;
        EXPECT_EQ(runOk({"convert", "--quiet", source(), out, "--format", c.format}).err, "");
    }
}

// -q keeps the errors and drops the rest, the batch's summary included.
TEST_F(CalstoolHabitsTest, QuietKeepsOnlyTheErrors) {
    std::string odd = calsWithRecords("odd.cal", "045,270", "0");
    ToolRun loud = runOk({"convert", odd, dir.path("out.cal"), "--format", "ct4"});
    EXPECT_EQ(countOf(loud.err, "warning: "), 3u) << loud.err;
    EXPECT_EQ(runOk({"convert", "-q", odd, dir.path("out.cal"), "--format", "ct4"}).err, "");
    calstest::writeFile(dir.path("bad.cal"), bytesOf("text"));
    ToolRun batch = run({"convert", "-q", "--to", "cals1", "-o", dir.path("batch"), odd, dir.path("bad.cal")});
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.out, "");
    EXPECT_EQ(calstest::tool::lines(batch.err).size(), 1u) << batch.err;
    EXPECT_NE(batch.err.find("bad.cal: not a CALS Type 1"), std::string::npos) << batch.err;
}

// What calstool prints is its answer: a standard output that takes none of it (a full disk) fails
// the run instead of leaving an empty answer behind a success.
TEST_F(CalstoolHabitsTest, StandardOutputThatCannotBeWrittenFailsTheRun) {
#if defined(_WIN32)
    GTEST_SKIP() << "/dev/full is a Linux device";
#else
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string page = calsWithRecords("page.cal", "000,270", "0300");
    const std::vector<std::vector<std::string>> commands = {
        {"info", page}, {"info", "--json", page}, {"--version"}, {"convert", page, "-", "--format", "pbm"}};
    for (const std::vector<std::string>& arguments : commands) {
        std::string command = calstest::tool::shellQuoted(calstest::tool::toolPath());
        for (const std::string& argument : arguments) command += " " + calstest::tool::shellQuoted(argument);
        std::string errPath = dir.path("full.err");
        int status = std::system((command + " >/dev/full 2>" + calstest::tool::shellQuoted(errPath)).c_str());
        std::string err = calstest::tool::slurp(errPath);
        ASSERT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), 1) << command << "\n" << err;
        EXPECT_NE(err.find("calstool: "), std::string::npos) << command;
    }
#endif
}

// A name that is not UTF-8 is still JSON: U+FFFD for what is not, the bytes beside it.
TEST_F(CalstoolHabitsTest, JsonEscapesANameThatIsNotUtf8) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows file names are UTF-16: every name given to calstool is UTF-8";
#else
    std::string name = dir.path("caf\xE9-\xFF.cal");
    runOk({"convert", source(), name});
    ToolRun json = runOk({"info", "--json", name});
    for (unsigned char c : json.out) EXPECT_LT(c, 0x80) << json.out;  // \ufffd escaped, nothing raw
    EXPECT_NE(json.out.find("caf\\ufffd-\\ufffd.cal\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"fileBytes\":\"" + dir.root + "/caf\\\\xE9-\\\\xFF.cal\""), std::string::npos)
        << json.out;
    // A valid UTF-8 name has no second field.
    EXPECT_EQ(runOk({"info", "--json", source()}).out.find("fileBytes"), std::string::npos);
#endif
}

// ---- the manual page and the completion ----

// The words of text that start with "-", such as "-n" and "--no-clobber".
void addOptionWords(const std::string& text, std::set<std::string>* options) {
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        if (!word.empty() && word.back() == ',') word.pop_back();
        if (word.size() > 1 && word[0] == '-') options->insert(word);
    }
}

// The options of a command's --help: the names at the start of each option line, before the
// value and the two spaces that lead to the help.
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> options;
    for (const std::string& line : calstest::tool::lines(help)) {
        if (line.rfind("  -", 0) != 0) continue;
        addOptionWords(line.substr(0, line.find("  ", 2)), &options);
    }
    return options;
}

// The options of a manual page's section: the bold names on the line after each ".TP".
std::set<std::string> manualOptions(const std::string& section) {
    std::set<std::string> options;
    for (size_t at = section.find(".TP\n"); at != std::string::npos; at = section.find(".TP\n", at + 1)) {
        size_t start = at + 4;
        std::string line = section.substr(start, section.find('\n', start) - start);
        for (size_t bold = line.find("\\fB"); bold != std::string::npos; bold = line.find("\\fB", bold + 1)) {
            size_t end = line.find("\\fR", bold);
            std::string name = line.substr(bold + 3, end - bold - 3);
            if (name.size() > 1 && name[0] == '-') options.insert(name);
        }
    }
    return options;
}

// roff writes a minus as \-.
std::string withPlainMinus(std::string text) {
    for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) text.erase(at, 1);
    return text;
}

TEST_F(CalstoolHabitsTest, ManualPageAndCompletionNameEachCommandsOptions) {
    std::string man = withPlainMinus(slurp(std::string(CALS_SOURCE_DIR) + "/tools/cli/calstool.1"));
    std::string completion = slurp(std::string(CALS_SOURCE_DIR) + "/tools/cli/calstool.bash-completion");
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(completion.empty());
    for (const char* command : {"info", "convert", "demo"}) {
        SCOPED_TRACE(command);
        std::set<std::string> options = helpOptions(runOk({command, "--help"}).out);
        EXPECT_TRUE(options.count("--help")) << command;

        size_t start = man.find(std::string(".SS calstool ") + command);
        ASSERT_NE(start, std::string::npos);
        std::string section = man.substr(start, man.find("\n.S", start + 1) - start);
        if (std::string(command) != "demo") {
            EXPECT_EQ(manualOptions(section), options);
        }

        std::string marker = std::string(command) + ") options=\"";
        size_t listed = completion.find(marker);
        ASSERT_NE(listed, std::string::npos);
        listed += marker.size();
        std::set<std::string> completed;
        addOptionWords(completion.substr(listed, completion.find('"', listed) - listed), &completed);
        EXPECT_EQ(completed, options);
    }
}

}  // namespace
