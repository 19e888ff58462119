// pdf_archive_test.cpp - calstool's PDF/A-2b documents (--pdfa) and its page sizes: every PDF/A
// that the tests write passes the clause check of tests/pdfa/pdfa_check.py and OCRmyPDF, which
// keeps its G4 images; sizes past PDF's 14400 units are written in larger units, and pages
// under 3 units are refused.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "filter/calsfilter.h"
#include "support/calstool_runs.h"
#include "support/pdf_renderers.h"
#include "support/test_support.h"

namespace {

using calstest::Bitmap;
using calstest::tool::CalstoolTest;
using calstest::tool::drawingBitmap;
using calstest::tool::readBytes;
using calstest::tool::shellQuoted;
using calstest::tool::ToolRun;
using calstest::tool::writePbm;

#if !defined(_WIN32)
int shell(const std::string& command, std::string* output) { return calstest::pdf::commandStatus(command, output); }

bool have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}
#endif

class PdfArchiveTest : public CalstoolTest {
protected:
    std::string saveThroughFilter(const std::string& name, uint32_t formatCode, Bitmap bitmap, int32_t perspective,
                                  int32_t dpi) {
        return calstest::tool::saveThroughFilter(dir, name, formatCode, std::move(bitmap), perspective, dpi);
    }

    // The clause check on a PDF/A that calstool wrote; what failed, one clause a line.
    void expectArchival(const std::string& pdf) {
#if defined(_WIN32)
        (void)pdf;
#else
        if (!have("/usr/bin/python3")) return;
        std::string said;
        int status =
            shell("/usr/bin/python3 " + shellQuoted(std::string(CALS_SOURCE_DIR) + "/tests/pdfa/pdfa_check.py") + " " +
                      shellQuoted(pdf),
                  &said);
        EXPECT_EQ(status, 0) << said;
#endif
    }

    std::string text(const std::string& path) {
        std::vector<uint8_t> bytes = readBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(PdfArchiveTest, PdfaDocumentsPassTheClausesAndOcrmypdf) {
    Bitmap page = drawingBitmap(1037, 533, 3);
    std::vector<std::string> inputs = {
        saveThroughFilter("sheet.cal", FMT_CALS_TYPE1, page, 6, 300),
        saveThroughFilter("tiles.ct2", FMT_CALS_TYPE2, page, 1, 400),
        saveThroughFilter("tiles.ct4", FMT_CT4, page, 3, 600),
        saveThroughFilter("long.cal", FMT_CALS_TYPE1, drawingBitmap(60000, 240, 22), 1, 200)};
    writePbm(dir.path("plain.pbm"), drawingBitmap(211, 97, 7));
    inputs.push_back(dir.path("plain.pbm"));

    struct Row {
        const char* what;
        std::vector<std::string> options;
        std::string title;  // expected in the document information and the XMP
    };
    const Row rows[] = {
        {"title from the first input's name", {}, "sheet"},
        {"--title", {"--title", "Plan (rev. B) \xC3\xA9tage"}, "Plan (rev. B) \xC3\xA9tage"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string pdf = dir.path("archive.pdf");
        std::vector<std::string> arguments = calstest::tool::withFiles({"convert", "--pdfa"}, inputs);
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        arguments.push_back(pdf);
        runOk(arguments);
        std::string document = text(pdf);
        EXPECT_EQ(document.compare(0, 8, "%PDF-1.7"), 0);
        EXPECT_NE(document.find("<rdf:li xml:lang=\"x-default\">" + row.title + "</rdf:li>"), std::string::npos);
        EXPECT_NE(document.find("/S /GTS_PDFA1"), std::string::npos);
        expectArchival(pdf);
#if !defined(_WIN32)
        std::string said;
        if (have("qpdf")) {
            EXPECT_EQ(shell("qpdf --check " + shellQuoted(pdf), &said), 0) << said;
        }
        if (have("ocrmypdf") && have("pdfimages") && row.options.empty()) {
            // OCRmyPDF makes PDF/A through Ghostscript, which writes no /UserUnit: it refuses the
            // document of the 60000-pixel page for PDF/A output and takes it as plain PDF.
            std::vector<std::string> pages = inputs;
            pages.erase(pages.begin() + 3);
            std::string small = dir.path("small.pdf");
            std::vector<std::string> smallArguments = calstest::tool::withFiles({"convert", "--pdfa"}, pages);
            smallArguments.push_back(small);
            runOk(smallArguments);
            for (const auto& [made, type, count] :
                 {std::tuple{small, "pdfa", pages.size()}, std::tuple{pdf, "pdf", inputs.size()}}) {
                SCOPED_TRACE(made + " as " + type);
                std::string out = dir.path("ocr.pdf");
                said.clear();
                ASSERT_EQ(shell("ocrmypdf --skip-text --quiet --output-type " + std::string(type) + " " +
                                    shellQuoted(made) + " " + shellQuoted(out),
                                &said),
                          0)
                    << said;
                said.clear();
                ASSERT_EQ(shell("pdfimages -list " + shellQuoted(out), &said), 0) << said;
                // Every page's image is still CCITT data (Ghostscript writes the small ones
                // inline and the same data once).
                size_t images = 0;
                for (const std::string& line : calstest::tool::lines(said))
                    images += line.find(" ccitt ") != std::string::npos;
                EXPECT_EQ(images, count) << said;
            }
        }
#endif
    }

    // A batch writes a PDF/A for each input.
    std::string folder = dir.path("batch");
    runOk({"convert", "--to", "pdf", "--pdfa", "-o", folder, inputs[0], inputs[4]});
    expectArchival(folder + "/sheet.pdf");
    expectArchival(folder + "/plain.pdf");
    EXPECT_NE(text(folder + "/plain.pdf").find(">plain</rdf:li>"), std::string::npos);

    // --pdfa and --title are for PDF alone.
    ToolRun refused = run({"convert", "--pdfa", inputs[0], dir.path("x.ct4")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--pdfa and --title are for a PDF"), std::string::npos) << refused.err;
}

// Each page is written in units that PDF allows: over 14400 points in units of several points
// (/UserUnit, with the catalog's version 1.6), under 3 units refused with the limit named.
TEST_F(PdfArchiveTest, LargePagesInLargerUnitsAndTinyPagesRefused) {
    struct Row {
        const char* what;
        int32_t width, height, dpi;
        int status;
        std::string mediaBox;  // or the refusal
        const char* userUnit;
    };
    const Row rows[] = {
        {"A0 at 200 dpi", 6622, 9362, 200, 0, "[0 0 2383.9199 3370.3199]", nullptr},
        {"14400 units exactly", 40000, 100, 200, 0, "[0 0 14399.9999 35.9999]", nullptr},
        {"60000 pixels at 200 dpi: 21600 points", 60000, 240, 200, 0, "[0 0 10799.99999 43.19999]", "/UserUnit 2"},
        {"1000 pixels at 100000 dpi", 1000, 1000, 100000, 1, "under PDF's least side of 3 units", nullptr},
        {"a 60000 x 10 strip: its short side under 3 units at /UserUnit 2", 60000, 10, 200, 1,
         "under PDF's least side of 3 units", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string input =
            saveThroughFilter("page.cal", FMT_CALS_TYPE1, drawingBitmap(row.width, row.height, 5), 1, 300);
        std::string pdf = dir.path("page.pdf");
        std::remove(pdf.c_str());
        ToolRun result = run({"convert", input, pdf, "--dpi", std::to_string(row.dpi)});
        EXPECT_EQ(result.status, row.status) << result.err;
        if (row.status != 0) {
            EXPECT_NE(result.err.find(row.mediaBox), std::string::npos) << result.err;
            continue;
        }
        std::string document = text(pdf);
        EXPECT_NE(document.find("/MediaBox " + row.mediaBox), std::string::npos) << document.substr(0, 2000);
        if (row.userUnit) {
            EXPECT_NE(document.find(row.userUnit), std::string::npos);
            EXPECT_NE(document.find("/Version /1.6"), std::string::npos);
        } else {
            EXPECT_EQ(document.find("/UserUnit"), std::string::npos);
        }
    }
}

}  // namespace
