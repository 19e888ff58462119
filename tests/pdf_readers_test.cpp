// pdf_readers_test.cpp - calstool's PDF pages in the readers people use: every format in several
// view perspectives and resolutions (300, 400 and 600 dpi, and unequal across and along the
// rows), every page of a multi-page TIFF, an A0 sheet and a 60000-pixel page, each drawn at its
// own resolution by MuPDF (display list and direct), Ghostscript, poppler's Splash and poppler's
// Cairo, and each the same pixels as calstool's upright PBM of that page.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "filter/calsfilter.h"
#include "support/calstool_runs.h"
#include "support/pdf_renderers.h"
#include "support/test_support.h"

#if defined(CALS_HAVE_LIBTIFF)
#include <tiffio.h>
#endif

namespace {

using calstest::Bitmap;
using calstest::tool::CalstoolTest;
using calstest::tool::drawingBitmap;
using calstest::tool::readPbm;
using calstest::tool::withFiles;
using calstest::tool::writePbm;

// One page of the document: the input it comes from (its page of a TIFF), and the resolution at
// which the page is drawn.
struct PageRow {
    std::string what;
    std::string input;
    int32_t page;  // of a multi-page TIFF; 0 for any other input
    int32_t xDpi;
    int32_t yDpi;
};

// What a reader cannot draw exactly on a page, and why: it is shown in the output, not failed. The
// page is drawn again at the resolution times redrawScale, where it must be exact unless the
// reader's own limits stop it (redrawExact false: what differs is shown).
struct KnownInexact {
    const char* page;
    calstest::pdf::Renderer renderer;
    int32_t redrawScale;
    bool redrawExact;
    const char* why;
};
constexpr char kNoUserUnit[] =
    "poppler ignores /UserUnit (a PDF 1.6 key) and draws the page in points: half its size at /UserUnit 2";
constexpr char kNoUserUnitCairo[] =
    "poppler ignores /UserUnit (a PDF 1.6 key) and draws the page in points: half its size at /UserUnit 2; drawn "
    "at twice the resolution the image is 60000 pixels wide, beyond the 32767 of a Cairo image surface, and Cairo "
    "resamples its last columns";
const KnownInexact kKnownInexact[] = {
    {"60000 pixels", calstest::pdf::Renderer::PopplerSplash, 2, true, kNoUserUnit},
    {"60000 pixels", calstest::pdf::Renderer::PopplerCairoMono, 2, false, kNoUserUnitCairo},
    {"60000 pixels", calstest::pdf::Renderer::PopplerCairoGray, 2, false, kNoUserUnitCairo},
};

const KnownInexact* knownInexact(const std::string& page, calstest::pdf::Renderer renderer) {
    for (const KnownInexact& known : kKnownInexact)
        if (page == known.page && renderer == known.renderer) return &known;
    return nullptr;
}

class PdfReadersTest : public CalstoolTest {
protected:
    std::string saveThroughFilter(const std::string& name, uint32_t formatCode, Bitmap bitmap, int32_t perspective,
                                  int32_t dpi) {
        return calstest::tool::saveThroughFilter(dir, name, formatCode, std::move(bitmap), perspective, dpi);
    }

#if defined(CALS_HAVE_LIBTIFF)
    // A G4 TIFF of one page per bitmap, each with its own resolutions and orientation tag.
    struct TiffPage {
        Bitmap bitmap;
        float xDpi;
        float yDpi;
        uint16_t orientation;
    };
    bool writeTiff(const std::string& path, const std::vector<TiffPage>& pages) {
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        if (!tiff) return false;
        bool ok = true;
        for (const TiffPage& page : pages) {
            const BitmapDesc& desc = page.bitmap.desc;
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(desc.width));
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(desc.height));
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, page.orientation);
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, page.xDpi);
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, page.yDpi);
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(desc.height));
            if (pages.size() > 1) TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            for (int32_t y = 0; ok && y < desc.height; y++) {
                std::vector<uint8_t> row(page.bitmap.pixels.begin() + static_cast<size_t>(y) * desc.bytesPerLine,
                                         page.bitmap.pixels.begin() + static_cast<size_t>(y + 1) * desc.bytesPerLine);
                ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
            }
            ok = ok && TIFFWriteDirectory(tiff) == 1;
        }
        TIFFClose(tiff);
        return ok;
    }
#endif

    // calstool's upright PBM of one page of an input.
    Bitmap uprightPage(const PageRow& row, const std::string& name) {
        std::string pbm = dir.path(name + ".pbm");
        std::vector<std::string> arguments = {"convert", row.input, pbm};
        if (row.page > 0) arguments.insert(arguments.end(), {"--page", std::to_string(row.page)});
        runOk(arguments);
        Bitmap upright(1, 1);
        EXPECT_TRUE(readPbm(pbm, &upright)) << pbm;
        std::remove(pbm.c_str());
        return upright;
    }
};

TEST_F(PdfReadersTest, EveryPageIsTheUprightImageInEveryReader) {
    std::vector<const calstest::pdf::RendererInfo*> readers;
    std::string missing;
    for (const calstest::pdf::RendererInfo& renderer : calstest::pdf::renderers()) {
        if (calstest::pdf::available(renderer))
            readers.push_back(&renderer);
        else
            missing += std::string(" ") + renderer.name;
    }
    if (readers.empty()) GTEST_SKIP() << "no PDF reader is installed (scripts/install-deps.sh test)";
    if (!missing.empty()) std::printf("not installed:%s\n", missing.c_str());

    std::vector<PageRow> rows;
    Bitmap stored = drawingBitmap(1037, 533, 3);  // 3 x 2 tiles, the last column and row mostly outside
    const int32_t resolutions[] = {300, 400, 600};
    for (uint32_t formatCode : {FMT_CALS_TYPE1, FMT_CALS_TYPE2, FMT_CT4}) {
        const char* extension = formatCode == FMT_CALS_TYPE1 ? ".cal" : formatCode == FMT_CALS_TYPE2 ? ".ct2" : ".ct4";
        for (int32_t perspective = 1; perspective <= 8; perspective++) {
            int32_t dpi = resolutions[perspective % 3];
            std::string name = "p" + std::to_string(perspective) + "-" + std::to_string(dpi) + extension;
            rows.push_back({name, saveThroughFilter(name, formatCode, stored, perspective, dpi), 0, dpi, dpi});
        }
    }
    // A bare ODA document: the Type 2 file of view perspective 1 without its text header.
    std::vector<uint8_t> type2 = calstest::readFile(rows[8].input);
    calstest::writeFile(dir.path("bare.oda"), std::vector<uint8_t>(type2.begin() + 2048, type2.end()));
    rows.push_back({"bare.oda", dir.path("bare.oda"), 0, 400, 400});    // the resolution its profile states
    rows.push_back({"coded.pbm", dir.path("coded.pbm"), 0, 200, 200});  // a PBM states none
    writePbm(rows.back().input, drawingBitmap(211, 97, 7));
    if (calstest::tool::builtIn("png")) {
        rows.push_back({"coded.png 600", dir.path("coded.png"), 0, 600, 600});
        runOk({"convert", dir.path("coded.pbm"), rows.back().input, "--dpi", "600"});
    }
#if defined(CALS_HAVE_LIBTIFF)
    if (calstest::tool::builtIn("tiff")) {
        std::string book = dir.path("book.tif");
        ASSERT_TRUE(writeTiff(book, {{drawingBitmap(640, 480, 11), 300, 600, ORIENTATION_TOPLEFT},
                                     {drawingBitmap(333, 777, 12), 400, 400, ORIENTATION_RIGHTTOP},
                                     {drawingBitmap(1200, 90, 13), 600, 300, ORIENTATION_BOTLEFT}}));
        rows.push_back({"book.tif page 1, 300 x 600 dpi", book, 1, 300, 600});
        rows.push_back({"book.tif page 2, right-top", book, 2, 400, 400});
        // Across the upright page the stored rows' 600 dpi become its height's.
        rows.push_back({"book.tif page 3, 600 x 300 dpi", book, 3, 600, 300});
    }
#endif
    // An A0 sheet at 200 dpi, and a page 60000 pixels long.
    rows.push_back(
        {"A0 sheet", saveThroughFilter("a0.ct4", FMT_CT4, drawingBitmap(6622, 9362, 21), 1, 200), 0, 200, 200});
    rows.push_back({"60000 pixels",
                    saveThroughFilter("long.cal", FMT_CALS_TYPE1, drawingBitmap(60000, 240, 22), 1, 200), 0, 200, 200});

    std::string pdf = dir.path("all.pdf");
    std::vector<std::string> inputs;
    for (const PageRow& row : rows)
        if (row.page <= 1) inputs.push_back(row.input);
    std::vector<std::string> arguments = withFiles({"convert"}, inputs);
    arguments.push_back(pdf);
    runOk(arguments);

    size_t exactPages = 0, inexactDraws = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        const PageRow& row = rows[i];
        SCOPED_TRACE(row.what);
        Bitmap expected = uprightPage(row, "upright" + std::to_string(i));
        bool allExact = true;
        for (const calstest::pdf::RendererInfo* reader : readers) {
            calstest::pdf::PageRender drawn = calstest::pdf::renderPage(*reader, pdf, static_cast<int32_t>(i + 1),
                                                                        row.xDpi, row.yDpi, expected, dir.root);
            ASSERT_TRUE(drawn.ran) << reader->name << ": " << drawn.error;
            calstest::pdf::Comparison comparison = calstest::pdf::compare(expected, drawn.bitmap);
            if (comparison.exact) continue;
            allExact = false;
            inexactDraws++;
            if (const KnownInexact* known = knownInexact(row.what, reader->renderer)) {
                // Drawn again at the scale, in parts of at most half Cairo's limit of 32767 pixels.
                std::string redrawn = "exact";
                constexpr int32_t kPart = 16384;
                for (int32_t x = 0; x < expected.desc.width; x += kPart) {
                    int32_t width = std::min(kPart, expected.desc.width - x);
                    calstest::pdf::PageRender part = calstest::pdf::renderColumns(
                        *reader, pdf, static_cast<int32_t>(i + 1), row.xDpi * known->redrawScale,
                        row.yDpi * known->redrawScale, x, width, dir.root);
                    ASSERT_TRUE(part.ran) << reader->name << ": " << part.error;
                    calstest::pdf::Comparison again =
                        calstest::pdf::compare(calstest::pdf::columnsOf(expected, x, width), part.bitmap);
                    if (!again.exact) redrawn = "columns from " + std::to_string(x) + ": " + again.detail;
                }
                if (known->redrawExact) {
                    EXPECT_EQ(redrawn, "exact") << row.what << " in " << reader->name;
                }
                std::printf("%s in %s: %s, because %s; at %d x the resolution: %s\n", row.what.c_str(), reader->name,
                            comparison.detail.c_str(), known->why, known->redrawScale, redrawn.c_str());
            } else {
                ADD_FAILURE() << row.what << " in " << reader->name << ": " << comparison.detail;
            }
        }
        if (allExact) exactPages++;
    }
    std::printf("%zu of %zu pages exact in all %zu readers; %zu drawings not exact\n", exactPages, rows.size(),
                readers.size(), inexactDraws);
}

// A solid black page of a tiled format, drawn by poppler's Cairo (GNOME's document viewer) below
// and at its resolution, is black in every pixel: the page is one image, with no tile edges to
// smooth into grey.
TEST_F(PdfReadersTest, TiledPagesShowNoSeamsInCairo) {
    calstest::pdf::RendererInfo cairo =
        calstest::pdf::renderers()[static_cast<size_t>(calstest::pdf::Renderer::PopplerCairoGray)];
    if (!calstest::pdf::available(cairo)) GTEST_SKIP() << "pdftocairo is missing (scripts/install-deps.sh test)";
    Bitmap black(1000, 1000);  // 2 x 2 tiles; 360 points a side
    calstest::fill(black, calstest::Pattern::Black);
    for (uint32_t formatCode : {FMT_CALS_TYPE2, FMT_CT4}) {
        SCOPED_TRACE(formatCode);
        std::string input = saveThroughFilter("black" + std::to_string(formatCode), formatCode, black, 1, 200);
        std::string pdf = dir.path("black.pdf");
        runOk({"convert", input, pdf});
        for (int32_t dpi : {72, 150, 200}) {
            SCOPED_TRACE(dpi);
            int32_t side = 1000 * dpi / 200;
            Bitmap allBlack(side, side);
            calstest::fill(allBlack, calstest::Pattern::Black);
            calstest::pdf::PageRender drawn = calstest::pdf::renderPage(cairo, pdf, 1, dpi, dpi, allBlack, dir.root);
            ASSERT_TRUE(drawn.ran) << drawn.error;
            calstest::pdf::Comparison comparison = calstest::pdf::compare(allBlack, drawn.bitmap);
            EXPECT_TRUE(comparison.exact) << comparison.detail;
        }
    }
}

}  // namespace
