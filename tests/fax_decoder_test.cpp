// SPDX-License-Identifier: MIT
// fax_decoder_test.cpp - the T.6 decoder on streams built code by code: the boundaries of the
// row (runs that end on it or pass it, make-up codes past the width, pass codes at the row's end,
// runs of length 0), and the ends of the data (cut inside a code, EOFB early, missing, or followed
// by other bytes). Each stream is decoded from a block of exactly its size, so that a read past
// it is caught by the address sanitizer.
#include <gtest/gtest.h>

#include <memory>

#include "fax_test_helpers.h"

namespace {

using calstest::Bitmap;

using faxtest::bitsOf;

// The row's pixels as text: '#' black, '.' white.
std::string rowOf(const Bitmap& image, int32_t y) {
    std::string row;
    for (int32_t x = 0; x < image.desc.width; x++) row += image.get(x, y) ? '#' : '.';
    return row;
}

int32_t decodeExact(const std::vector<uint8_t>& stream, uint32_t width, uint32_t rows, Bitmap& into) {
    // An exact-size heap block: the sanitizer sees any byte read past the stream.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[stream.size() ? stream.size() : 1]);
    if (!stream.empty()) std::memcpy(exact.get(), stream.data(), stream.size());
    return faxtest::decodeOursFrom(exact.get(), stream.size(), width, rows, into);
}

// The check of the data alone (checkRows), from an exact-size block too.
int32_t checkExact(const std::vector<uint8_t>& stream, uint32_t width, uint32_t rows) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[stream.size() ? stream.size() : 1]);
    if (!stream.empty()) std::memcpy(exact.get(), stream.data(), stream.size());
    std::vector<uint8_t> scratch(calsfax::decodeScratchBytes(width));
    calsfax::DecodeScratch lines = calsfax::carveDecodeScratch(scratch.data(), width);
    calsfax::BitReader reader;
    calsfax::initMemoryReader(reader, exact.get(), stream.size());
    return calsfax::checkRows(reader, width, rows, lines);
}

constexpr const char* kEofb = "000000000001 000000000001";

struct Case {
    const char* what;
    uint32_t width;
    std::string codes;
    int32_t result;
    std::vector<std::string> rows;  // the rows expected (a failed row and those after are white)
};

TEST(FaxDecoder, StreamsCodeByCode) {
    const Case cases[] = {
        {"white rows", 8, std::string("1 1 ") + kEofb, FLT_SUCCESS, {"........", "........"}},
        {"H white 2 black 3, then V0 codes", 8, std::string("001 0111 10 1  1 1 1") + kEofb, FLT_SUCCESS,
         {"..###...", "..###..."}},
        {"black from the first pixel (white run 0)", 8, std::string("001 00110101 0011 1 1 1 1") + kEofb, FLT_SUCCESS,
         {"#####...", "#####..."}},
        {"black to the row's end, then VL1", 8, std::string("001 1000 0011  010 1") + kEofb, FLT_SUCCESS,
         {"...#####", "..######"}},
        // Row 2: P takes a0 to b2 = 5, then H white 0 black 0 (a run of length 0) and V0 at the end.
        {"pass, then runs of length 0", 8, std::string("001 0111 10 1  0001 001 00110101 0000110111 1") + kEofb,
         FLT_SUCCESS, {"..###...", "........"}},
        {"runs adding up exactly to the width", 64, std::string("001 00110100 010  1 1") + kEofb, FLT_SUCCESS,
         {std::string(63, '.') + "#", std::string(63, '.') + "#"}},
        {"EOFB missing after the last row", 8, "001 0111 10 1  1 1 1", FLT_SUCCESS, {"..###...", "..###..."}},
        {"bytes after EOFB", 8, std::string("1 1") + kEofb + "1111 0101 1010", FLT_SUCCESS, {"........", "........"}},
        {"white run past the width", 8, "001 10011 010", FLT_ERR_FILE_FORMAT, {"........", "........"}},
        {"black run past the width", 8, "001 0111 000101", FLT_ERR_FILE_FORMAT, {"........", "........"}},
        // White make-up 64, twice, on a row of 100: the run stops as soon as it passes the width.
        {"make-up codes past the width", 100, "001 11011 11011 11011", FLT_ERR_FILE_FORMAT, {}},
        {"VR1 past the row's end", 8, "011", FLT_ERR_FILE_FORMAT, {"........"}},
        // Row 2 starts with VL1 on b1 = 0.
        {"VL1 before the row's start", 8, "001 00110101 11 1  010 1111 1111 1111", FLT_ERR_FILE_FORMAT,
         {"##......", "........"}},
        {"the extension codes", 8, "0000001111 1111", FLT_ERR_FILE_FORMAT, {"........"}},
        {"an EOL inside the image", 8, "1 000000000001 1111 1111 1111 1111 1111 1111", FLT_ERR_FILE_FORMAT, {"........", "........"}},
        {"EOFB before the last row", 8, std::string("1") + kEofb, FLT_ERR_FILE_READ, {"........", "........"}},
        {"cut inside a run code", 8, "001 0111 00", FLT_ERR_FILE_READ, {"........"}},
        {"cut after the first row", 8, "001 0111 10 1", FLT_ERR_FILE_READ, {"..###...", "........"}},
        {"no data", 8, "", FLT_ERR_FILE_READ, {"........"}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> stream = bitsOf(c.codes);
        uint32_t rows = std::max<uint32_t>(1, static_cast<uint32_t>(c.rows.size()));
        Bitmap image(static_cast<int32_t>(c.width), static_cast<int32_t>(rows));
        std::fill(image.pixels.begin(), image.pixels.end(), 0x5A);
        EXPECT_EQ(decodeExact(stream, c.width, rows, image), c.result) << c.what;
        EXPECT_EQ(checkExact(stream, c.width, rows), c.result) << "check: " << c.what;
        for (uint32_t y = 0; y < c.rows.size(); y++) EXPECT_EQ(rowOf(image, static_cast<int32_t>(y)), c.rows[y]) << c.what;
    }
}

// Random bytes of every short length: the decoder ends each with a result and reads nothing past
// it (the block is exact), and its work ends (each code takes bits).
TEST(FaxDecoder, ShortRandomStreams) {
    std::mt19937 random(77);
    for (uint32_t size = 0; size < 40; size++)
        for (int round = 0; round < 50; round++) {
            std::vector<uint8_t> stream(size);
            for (uint8_t& byte : stream) byte = static_cast<uint8_t>(random());
            Bitmap image(37, 20);
            int32_t result = decodeExact(stream, 37, 20, image);
            EXPECT_TRUE(result == FLT_SUCCESS || result == FLT_ERR_FILE_FORMAT || result == FLT_ERR_FILE_READ) << result;
            EXPECT_EQ(checkExact(stream, 37, 20), result) << "check of " << size << " random bytes";
        }
}

// The check of a page's data says what its decode says: whole streams of the generated images,
// and the same streams cut short or with a bit turned.
TEST(FaxDecoder, CheckGivesTheResultOfTheDecode) {
    std::mt19937 random(78);
    for (const faxtest::NamedImage& named : faxtest::generatedImages()) {
        const Bitmap& image = named.image;
        uint32_t width = static_cast<uint32_t>(image.desc.width), rows = static_cast<uint32_t>(image.desc.height);
        std::vector<uint8_t> whole = faxtest::encodeOurs(image);
        for (int variant = 0; variant < 6; variant++) {
            std::vector<uint8_t> stream = whole;
            if (variant == 1) stream.resize(stream.size() / 2);
            if (variant >= 2) stream[random() % stream.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            Bitmap decoded(image.desc.width, image.desc.height);
            int32_t result = decodeExact(stream, width, rows, decoded);
            if (variant == 0) {
                EXPECT_EQ(result, FLT_SUCCESS) << named.name;
            }
            EXPECT_EQ(checkExact(stream, width, rows), result) << named.name << ", variant " << variant;
        }
    }
}

// A coded width wider than the bitmap: the pixels past the bitmap's width are dropped, the bytes
// past it in its rows cleared.
TEST(FaxDecoder, CodedWiderThanTheBitmap) {
    Bitmap wide(700, 30);
    calstest::fill(wide, calstest::Pattern::Drawing);
    std::vector<uint8_t> stream = faxtest::encodeOurs(wide);
    Bitmap narrow(301, 30, 45);
    std::fill(narrow.pixels.begin(), narrow.pixels.end(), 0xFF);
    ASSERT_EQ(decodeExact(stream, 700, 30, narrow), FLT_SUCCESS);
    for (int32_t y = 0; y < 30; y++) {
        for (int32_t x = 0; x < 301; x++) ASSERT_EQ(narrow.get(x, y), wide.get(x, y)) << x << "," << y;
        for (uint32_t x = 301; x < 45 * 8; x++) ASSERT_FALSE(narrow.get(static_cast<int32_t>(x), y)) << x << "," << y;
    }
}

}  // namespace
