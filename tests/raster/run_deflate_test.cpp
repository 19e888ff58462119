// SPDX-License-Identifier: MIT
// run_deflate_test.cpp - the PNG writer's run-length deflate coder (tools/formats/png/
// run_deflate.cpp), its streams inflated by zlib and by libdeflate: whole, and in pieces coded
// apart and laid end to end as the writer joins its bands.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/formats/png/run_deflate.h"

using calstool::raster::deflateRuns;

namespace {

std::string zlibInflateProblem(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& expected) {
    z_stream inflater{};
    if (inflateInit2(&inflater, -15) != Z_OK) return "inflateInit2";
    std::vector<uint8_t> out(expected.size() + 64);
    inflater.next_in = const_cast<uint8_t*>(stream.data());
    inflater.avail_in = static_cast<uInt>(stream.size());
    inflater.next_out = out.data();
    inflater.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&inflater, Z_FINISH);
    size_t produced = inflater.total_out;
    size_t left = inflater.avail_in;
    inflateEnd(&inflater);
    if (status != Z_STREAM_END)
        return "zlib: status " + std::to_string(status) + " (" + std::to_string(produced) + " bytes)";
    if (left != 0) return "zlib: " + std::to_string(left) + " bytes after the stream's end";
    out.resize(produced);
    return out == expected ? "" : "zlib: other bytes";
}

std::string libdeflateProblem(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& expected) {
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out(expected.size() + 64);
    size_t consumed = 0;
    size_t produced = 0;
    libdeflate_result result = libdeflate_deflate_decompress_ex(decompressor, stream.data(), stream.size(), out.data(),
                                                                out.size(), &consumed, &produced);
    libdeflate_free_decompressor(decompressor);
    if (result != LIBDEFLATE_SUCCESS) return "libdeflate: result " + std::to_string(result);
    if (consumed != stream.size()) return "libdeflate: stopped after " + std::to_string(consumed) + " bytes";
    out.resize(produced);
    return out == expected ? "" : "libdeflate: other bytes";
}

enum class Kind { Zeros, SparseChanges, EveryRunLength, TwoSymbols, ThreeValues, Random, RowsOfALine };

std::vector<uint8_t> makeData(Kind kind, size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> data(count, 0);
    switch (kind) {
        case Kind::Zeros: break;
        case Kind::SparseChanges:
            for (uint8_t& byte : data)
                if (random() % 23 == 0) byte = static_cast<uint8_t>(random());
            break;
        case Kind::EveryRunLength: {
            // Runs of 1 to 300 bytes, each of a value other than the one before: every length
            // code and its extra bits, and runs past the longest match.
            size_t at = 0;
            uint8_t value = 1;
            for (size_t run = 1; at < count; run = run % 300 + 1) {
                for (size_t k = 0; k < run && at < count; k++) data[at++] = value;
                value = static_cast<uint8_t>(value * 7 + 3);
            }
            break;
        }
        case Kind::TwoSymbols:
            for (uint8_t& byte : data) byte = random() % 2 ? 0xFF : 0x00;
            break;
        case Kind::ThreeValues:
            for (uint8_t& byte : data) byte = static_cast<uint8_t>(random() % 3);
            break;
        case Kind::Random:
            for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
            break;
        case Kind::RowsOfALine:
            // Filtered rows of a page, each led by its filter byte: "up", then a line's edges.
            for (size_t at = 0; at < count; at++) {
                size_t x = at % 166;
                data[at] = x == 0 ? 2 : (x == 40 || x == 41) ? 0x0F : x == 120 ? 0xF0 : 0;
            }
            break;
    }
    return data;
}

struct CoderCase {
    const char* name;
    Kind kind;
    size_t count;
};

const CoderCase kCases[] = {
    {"one byte", Kind::Random, 1},
    {"two equal bytes", Kind::Zeros, 2},
    {"a run of 3", Kind::Zeros, 4},
    {"a run of the longest match", Kind::Zeros, 259},
    {"one byte past the longest match", Kind::Zeros, 260},
    {"two longest matches", Kind::Zeros, 517},
    {"a long white stretch", Kind::Zeros, 3 << 20},
    {"sparse changes over several blocks", Kind::SparseChanges, 1 << 20},
    {"every run length", Kind::EveryRunLength, 200000},
    {"two symbols", Kind::TwoSymbols, 50000},
    {"three values", Kind::ThreeValues, 70000},
    {"noise, stored", Kind::Random, 300000},
    {"rows of a line drawing", Kind::RowsOfALine, 166 * 2000},
};

TEST(RunDeflate, WholeStreamsInflateToTheirBytes) {
    for (const CoderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = makeData(c.kind, c.count, 11);
        std::vector<uint8_t> stream;
        ASSERT_TRUE(deflateRuns(data.data(), data.size(), true, &stream));
        EXPECT_EQ(zlibInflateProblem(stream, data), "");
        EXPECT_EQ(libdeflateProblem(stream, data), "");
        // Stored blocks where codes would not pay: never more than a stored block's 5 bytes
        // above the bytes themselves for each block of the coder (16384 symbols at most).
        EXPECT_LE(stream.size(), data.size() + 5 * (data.size() / 16384 + 1) + 16);
    }
}

// Pieces coded apart, with no dictionary between them, and laid end to end: one stream, as the
// writer's bands are; the bytes of a piece do not depend on what the output held before it.
TEST(RunDeflate, PiecesCodedApartJoinIntoOneStream) {
    std::mt19937 random(5);
    for (const CoderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = makeData(c.kind, c.count, 13);
        std::vector<uint8_t> joined;
        size_t at = 0;
        while (at < data.size()) {
            size_t piece = std::min<size_t>(data.size() - at, 1 + random() % 90000);
            bool last = at + piece == data.size();
            std::vector<uint8_t> alone;
            ASSERT_TRUE(deflateRuns(data.data() + at, piece, last, &alone));
            size_t before = joined.size();
            ASSERT_TRUE(deflateRuns(data.data() + at, piece, last, &joined));
            EXPECT_EQ(std::vector<uint8_t>(joined.begin() + static_cast<long>(before), joined.end()), alone);
            at += piece;
        }
        EXPECT_EQ(zlibInflateProblem(joined, data), "");
        EXPECT_EQ(libdeflateProblem(joined, data), "");
    }
}

// On the rows it is made for, the coder's streams are about as small as zlib's run-length
// strategy makes them.
TEST(RunDeflate, AsSmallAsZlibsRunLengthStrategyOnLineWork) {
    for (Kind kind : {Kind::SparseChanges, Kind::RowsOfALine, Kind::EveryRunLength}) {
        std::vector<uint8_t> data = makeData(kind, 1 << 20, 17);
        std::vector<uint8_t> ours;
        ASSERT_TRUE(deflateRuns(data.data(), data.size(), true, &ours));
        z_stream deflater{};
        ASSERT_EQ(deflateInit2(&deflater, 6, Z_DEFLATED, -15, 8, Z_RLE), Z_OK);
        std::vector<uint8_t> theirs(deflateBound(&deflater, static_cast<uLong>(data.size())));
        deflater.next_in = data.data();
        deflater.avail_in = static_cast<uInt>(data.size());
        deflater.next_out = theirs.data();
        deflater.avail_out = static_cast<uInt>(theirs.size());
        ASSERT_EQ(deflate(&deflater, Z_FINISH), Z_STREAM_END);
        size_t zlibSize = deflater.total_out;
        deflateEnd(&deflater);
        EXPECT_LE(ours.size(), zlibSize + zlibSize / 50) << static_cast<int>(kind);
    }
}

}  // namespace
