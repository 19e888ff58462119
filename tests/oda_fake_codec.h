/* SPDX-License-Identifier: MIT */
// oda_fake_codec.h - a stand-in for the fax codec's tiled calls, for the tests that must control
// what the codec does (fail, report tiles out of place) and see what it was given.
//
// Include it in exactly one source file of a test program: the program then defines faxSaveTiled
// and faxLoadTiled itself (support/codec_stand_in.h says how that works, and why the tests that
// need it skip on Windows). Programs that test with the real codec do not include it.
#pragma once

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "filter/records.h"
#include "host/fax.h"
#include "host/kernel.h"
#include "support/codec_stand_in.h"

namespace odatest {

enum class CodecFault {
    None,
    FailAfterFirstTile,  // writes tile 0, then returns saveResult (a failure)
    OffsetShifted,       // reports the last tile one byte further than it is
    OffsetsSwapped,      // reports tiles 0 and 1 in each other's places
    NoGap,               // writes no gap in front of the tiles
    TrailingByte,        // writes one byte after the last tile
    PositionBeyond32Bits,  // leaves the file position past what 32 bits hold
};

struct FakeCodec {
    // What faxSaveTiled does: tile i gets tileSizes[i] bytes (16 where not given), each byte
    // 0xD0 + i, behind tileGap zero bytes.
    std::vector<uint32_t> tileSizes;
    int32_t saveResult = 1;
    CodecFault fault = CodecFault::None;
    // What it was given.
    int saveCalls = 0;
    int32_t seenViewPerspective = 0;
    uint32_t seenTileGap = 0;
    bool seenNullFlags = false;
    uint32_t seenTileCount = 0;
    uint32_t seenFormatCode = 0;
    int64_t seenStartPosition = 0;

    // What faxLoadTiled returns, and what it was given.
    int32_t loadResult = 1;
    int loadCalls = 0;
    FaxHeader seenHeader{};
    uint32_t seenLoadTileCount = 0;
    std::vector<uint32_t> seenOffsets;
    std::vector<uint32_t> seenSizes;
    bool seenNullLoadFlags = false;
};

inline FakeCodec& fakeCodec() {
    static FakeCodec codec;
    return codec;
}

inline void resetFakeCodec() { fakeCodec() = FakeCodec{}; }

}  // namespace odatest

#if !defined(_WIN32)
extern "C" {

FAX_API int32_t faxSaveTiled(const SaveRequest*, int64_t handle, const BitmapDesc* bitmap, TileTable* tileTable,
                             uint8_t* tileFlags, uint32_t tileGap, uint32_t, uint32_t formatCode, uint32_t, uint64_t,
                             uint64_t, uint64_t, uint32_t) {
    odatest::FakeCodec& codec = odatest::fakeCodec();
    codec.saveCalls++;
    codec.seenViewPerspective = bitmap->viewPerspective;
    codec.seenTileGap = tileGap;
    codec.seenNullFlags = tileFlags == nullptr;
    codec.seenTileCount = tileTable->tileCount;
    codec.seenFormatCode = formatCode;
    codec.seenStartPosition = kernSeek(handle, 0, KERN_SEEK_CUR);
    uint32_t columns = (static_cast<uint32_t>(bitmap->width) + 511) / 512;
    uint32_t rows = (static_cast<uint32_t>(bitmap->height) + 511) / 512;
    uint32_t tiles = columns * rows;
    uint32_t gap = codec.fault == odatest::CodecFault::NoGap ? 0 : tileGap;
    for (uint32_t i = 0; i < tiles; i++) {
        std::vector<uint8_t> bytes(gap, 0x00);
        uint32_t size = i < codec.tileSizes.size() ? codec.tileSizes[i] : 16;
        bytes.insert(bytes.end(), size, static_cast<uint8_t>(0xD0 + i));
        int64_t start = kernSeek(handle, 0, KERN_SEEK_CUR);
        if (kernWrite(handle, bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size())
            return FLT_ERR_FILE_WRITE;
        tileTable->tileOffsets[i] = static_cast<uint32_t>(start + gap);
        tileTable->tileSizes[i] = size;
        if (codec.fault == odatest::CodecFault::FailAfterFirstTile) return codec.saveResult;
    }
    if (codec.fault == odatest::CodecFault::OffsetShifted) tileTable->tileOffsets[tiles - 1] += 1;
    if (codec.fault == odatest::CodecFault::OffsetsSwapped && tiles > 1) {
        std::swap(tileTable->tileOffsets[0], tileTable->tileOffsets[1]);
        std::swap(tileTable->tileSizes[0], tileTable->tileSizes[1]);
    }
    if (codec.fault == odatest::CodecFault::TrailingByte) {
        uint8_t extra = 0xEE;
        (void)kernWrite(handle, &extra, 1);
    }
    if (codec.fault == odatest::CodecFault::PositionBeyond32Bits)
        (void)kernSeek(handle, int64_t{INT32_MAX} + 100, KERN_SEEK_SET);
    return codec.saveResult;
}

FAX_API int32_t faxLoadTiled(const LoadRequest*, int64_t, const FaxHeader* faxHeader, const TileTable* tileTable,
                             FileInfo*, BitmapDesc*, uint64_t, uint32_t, uint64_t, const uint8_t* tileFlags) {
    odatest::FakeCodec& codec = odatest::fakeCodec();
    codec.loadCalls++;
    codec.seenHeader = *faxHeader;
    codec.seenLoadTileCount = tileTable->tileCount;
    codec.seenOffsets.assign(tileTable->tileOffsets, tileTable->tileOffsets + tileTable->tileCount);
    codec.seenSizes.assign(tileTable->tileSizes, tileTable->tileSizes + tileTable->tileCount);
    codec.seenNullLoadFlags = tileFlags == nullptr;
    return codec.loadResult;
}

}  // extern "C"
#endif  // !_WIN32
