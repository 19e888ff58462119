// pdf_writer_test.cpp - the PDF writer's sides: the shortest decimal that every reader takes for
// exactly the page's pixels, at the boundaries that matter (exact decimals that poppler reads an
// ulp high, one that has none, a side past 14400 units in units of two points).
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "tools/formats/pdf/pdf_writer.h"

namespace calstool {
namespace {

// A side must fall just below its pixel in poppler's own arithmetic, where Splash takes the pixel
// after the one an image's edge falls in; the exact decimal serves only where poppler reads it so.
TEST(PdfWriter, SidesAreTheShortestDecimalsThatGiveTheExactPixels) {
    struct Row {
        int64_t pixels;
        int64_t dotsPerUnit;  // dpi times the user unit
        const char* text;
    };
    const Row rows[] = {
        {5081, 600, "609.71999"},                       // 609.72 x (600 / 72) is 5081.000000000001: Splash resamples
        {2000, 300, "479.9999"},                        // 480 x (300 / 72) is a hair above 2000
        {1037, 300, "248.8799"},                        // poppler reads 248.88 an ulp high
        {211, 200, "75.9599"},                          // poppler reads 75.96 as 75.96000000000001: 212 pixels
        {60000, 400, "10799.99999"},                    // 21600 points at /UserUnit 2
        {1, 72, "0.9999"},           {7, 77, "6.545"},  // no exact decimal: 6.545454...
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.pixels) + " at " + std::to_string(row.dotsPerUnit));
        EXPECT_EQ(pdfExtent(row.pixels, row.dotsPerUnit), row.text);
    }
}

}  // namespace
}  // namespace calstool
