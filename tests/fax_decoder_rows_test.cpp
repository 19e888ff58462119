// SPDX-License-Identifier: MIT
// fax_decoder_rows_test.cpp - the decoder follows b1 in two ways: under a reference row of long
// runs (drawings, text) and under one of short runs (a dithered picture, whose runs average under
// 16 pixels). The same boundaries are decoded under both: pass codes, runs of length 0, vertical
// codes before the row's start and onto its end, strings of V0 codes that run across a row's end,
// and the two runs of a horizontal code. Pictures whose rows change from one kind to the other
// decode to their own pixels, from our stream and from libtiff's.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "fax_test_helpers.h"

namespace {

using calstest::Bitmap;

using faxtest::bitsOf;

int32_t decodeExact(const std::vector<uint8_t>& stream, uint32_t width, uint32_t rows, Bitmap& into) {
    // An exact-size heap block: the sanitizer sees any byte read past the stream.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[stream.size() ? stream.size() : 1]);
    if (!stream.empty()) std::memcpy(exact.get(), stream.data(), stream.size());
    return faxtest::decodeOursFrom(exact.get(), stream.size(), width, rows, into);
}

using Spans = std::vector<std::pair<int32_t, int32_t>>;  // black from first to second (exclusive)

// The row as text, '#' black and '.' white.
std::string rowOf(const Bitmap& image, int32_t y) {
    std::string row;
    for (int32_t x = 0; x < image.desc.width; x++) row += image.get(x, y) ? '#' : '.';
    return row;
}

std::string rowOf(const Spans& spans, int32_t width) {
    std::string row(static_cast<size_t>(width), '.');
    for (auto [from, to] : spans)
        for (int32_t x = from; x < to; x++) row[static_cast<size_t>(x)] = '#';
    return row;
}

constexpr int32_t kRowEnd = -1;  // in a span: the row's width

// Row 1 of every case is H white 2, black 3, then V0 onto the row's end: its elements 2, 5 and the
// width are the reference of row 2. Three elements are short runs in a row of 8 and long runs in
// a row of 64, and every case below stays within the first 8 pixels or ends on a reference
// element, so that the same codes mean the same at both widths.
constexpr const char* kRowOne = "001 0111 10 1 ";
constexpr const char* kEofb = " 000000000001 000000000001";

struct Case {
    const char* what;
    std::string codes;
    int32_t result;
    std::vector<Spans> rows;  // the rows expected; a failed row and those after it are white
};

TEST(FaxDecoderRows, TheSameCodesUnderShortAndLongRuns) {
    const Spans one = {{2, 5}};
    const Case cases[] = {
        {"V0 codes copy the reference", std::string(kRowOne) + "1 1 1" + kEofb, FLT_SUCCESS, {one, one}},
        // P takes a0 to b2 = 5; b1 is then the width.
        {"pass code, then V0 onto the row's end", std::string(kRowOne) + "0001 1" + kEofb, FLT_SUCCESS, {one, {}}},
        {"pass code, then runs of length 0", std::string(kRowOne) + "0001 001 00110101 0000110111 1" + kEofb,
         FLT_SUCCESS, {one, {}}},
        // V0 stores 2, VL3 on b1 = 5 stores 2 again: the two cancel, and the row stays white. Row 3
        // is a single V0 code only if nothing of them is left in its reference.
        {"a vertical code onto the element before it", std::string(kRowOne) + "1 0000010 1 1" + kEofb, FLT_SUCCESS,
         {one, {}, {}}},
        {"VR1 then VL1: the run shrinks at both ends", std::string(kRowOne) + "011 010 1" + kEofb, FLT_SUCCESS,
         {one, {{3, 4}}}},
        // V0, V0, then VL1 on b1 = the width: black from the pixel before the row's end.
        {"VL1 onto the row's last pixel", std::string(kRowOne) + "1 1 010 1" + kEofb, FLT_SUCCESS,
         {one, {{2, 5}, {kRowEnd - 1, kRowEnd}}}},
        {"VR1 past the row's end", std::string(kRowOne) + "1 1 011", FLT_ERR_FILE_FORMAT, {one, {}}},
        // VR1 on b1 = 2 takes a0 to 3; VL3 on b1 = 5 would put a1 at 2.
        {"VL3 before a0", std::string(kRowOne) + "011 0000010", FLT_ERR_FILE_FORMAT, {one, {}}},
        // Six V0 codes in one lookup: three end row 2, three make row 3.
        {"a string of V0 codes across a row's end", std::string(kRowOne) + "111111" + kEofb, FLT_SUCCESS,
         {one, one, one}},
        // White 3, black 4 after H, both in one lookup; b1 is then the width.
        {"a horizontal code under the reference", std::string(kRowOne) + "001 1000 011 1" + kEofb, FLT_SUCCESS,
         {one, {{3, 7}}}},
        // After V0 the colour is black: H black 2, white 2; then V0 on b1 = the width.
        {"a horizontal code after a V0 code", std::string(kRowOne) + "1 001 11 0111 1" + kEofb, FLT_SUCCESS,
         {one, {{2, 4}, {6, kRowEnd}}}},
        // White make-up 64 and terminating 0, then black 1: past the end of either row.
        {"horizontal runs past the row's end", std::string(kRowOne) + "001 11011 00110101 010", FLT_ERR_FILE_FORMAT,
         {one, {}}},
        {"cut inside the second run", std::string(kRowOne) + "001 1000 00", FLT_ERR_FILE_READ, {one, {}}},
        {"EOFB where row 2 starts", std::string(kRowOne) + kEofb, FLT_ERR_FILE_READ, {one, {}}},
    };
    for (int32_t width : {8, 64}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", rows of " + std::to_string(width));
            uint32_t rows = static_cast<uint32_t>(c.rows.size());
            Bitmap image(width, static_cast<int32_t>(rows));
            std::fill(image.pixels.begin(), image.pixels.end(), 0x5A);
            EXPECT_EQ(decodeExact(bitsOf(c.codes), static_cast<uint32_t>(width), rows, image), c.result);
            for (uint32_t y = 0; y < rows; y++) {
                Spans spans = c.rows[y];
                for (auto& [from, to] : spans) {
                    if (from < 0) from += width + 1;
                    if (to < 0) to += width + 1;
                }
                EXPECT_EQ(rowOf(image, static_cast<int32_t>(y)), rowOf(spans, width)) << "row " << y + 1;
            }
        }
    }
}

// Bands of rows of different kinds, so that a row of short runs follows one of long runs and the
// other way round: noise of several densities (around 1 in 32, where rows fall to either side of
// the line between the kinds), blank and black rows, and a drawing.
Bitmap mixedPicture(int32_t width, int32_t height, uint32_t seed) {
    Bitmap image(width, height);
    Bitmap drawing(width, height);
    calstest::fill(drawing, calstest::Pattern::Drawing, seed);
    std::mt19937 random(seed);
    const double densities[] = {0.5, 0.03, 0.035, 0.1, 0.9};
    int32_t y = 0;
    while (y < height) {
        int32_t band = 1 + static_cast<int32_t>(random() % 12);
        uint32_t kind = random() % 8;
        for (int32_t row = y; row < std::min(height, y + band); row++)
            for (int32_t x = 0; x < width; x++) {
                bool black = false;
                if (kind < 5)
                    black = std::bernoulli_distribution(densities[kind])(random);
                else if (kind == 5)
                    black = drawing.get(x, row);
                else if (kind == 6)
                    black = true;
                image.set(x, row, black);
            }
        y += band;
    }
    return image;
}

TEST(FaxDecoderRows, PicturesOfBothKindsOfRows) {
    for (int32_t width : {31, 64, 512, 1500}) {
        SCOPED_TRACE("width " + std::to_string(width));
        Bitmap image = mixedPicture(width, 300, static_cast<uint32_t>(width));
        Bitmap decoded(width, 300);
        ASSERT_EQ(faxtest::decodeOurs(faxtest::encodeOurs(image), static_cast<uint32_t>(width), 300, decoded),
                  FLT_SUCCESS);
        EXPECT_EQ(calstest::firstDifference(image, decoded), "") << "our stream";
#if CALS_HAVE_LIBTIFF
        faxtest::silenceLibtiff();
        calstest::TempDir dir;
        std::vector<uint8_t> theirs = faxtest::encodeLibtiff(image, dir.path("theirs.tif"));
        ASSERT_FALSE(theirs.empty());
        Bitmap fromTheirs(width, 300);
        ASSERT_EQ(faxtest::decodeOurs(theirs, static_cast<uint32_t>(width), 300, fromTheirs), FLT_SUCCESS);
        EXPECT_EQ(calstest::firstDifference(image, fromTheirs), "") << "libtiff's stream";
#endif
    }
}

}  // namespace
