// SPDX-License-Identifier: MIT
// fax_plain.cpp - untiled images: one T.6 stream for the whole bitmap.
//
// The load reads the stream in chunks through the kernel and stops reading once the last row is
// decoded; the save codes rows into a buffer that goes to the file in large writes.
#include <algorithm>

#include "platform/fax/fax_calls.h"
#include "platform/fax/g4_codec.h"

namespace calsfax {

namespace {

// Bytes asked of each read of a stream, and the size the save's output buffer reaches before it
// goes to the file.
constexpr uint32_t kReadChunk = 1u << 20;
constexpr uint64_t kWriteChunk = uint64_t{1} << 20;

// The largest piece of one kernel write.
constexpr uint64_t kLargestWrite = uint64_t{1} << 30;

// Pages of fewer raw bytes are coded on the calling thread: below this, what the helpers save is
// less than what starting and handing them bands costs (bench/codec_bench, SavePlain).
constexpr uint64_t kBandedSaveMinBytes = uint64_t{2} << 20;
// Bands a worker: the bands' costs differ (white stretches code in no time, a dither slowly), and
// many small bands keep every worker busy to the end. A band holds at most kLargestBand raw
// bytes, which bounds the coders' slots, and at least kLeastBandRows rows.
constexpr uint32_t kBandsPerWorker = 8;
constexpr uint64_t kLargestBand = uint64_t{512} << 10;
constexpr uint32_t kLeastBandRows = 16;

}  // namespace

bool writeAll(int64_t handle, const uint8_t* data, uint64_t count) {
    while (count) {
        uint32_t piece = static_cast<uint32_t>(std::min(count, kLargestWrite));
        if (kernWrite(handle, data, piece) != piece) return false;
        data += piece;
        count -= piece;
    }
    return true;
}

namespace {

// The load's reading of the stream, painting into the bitmap or (bitmap null) only checking the
// data: the same reads and the same result either way. progress, where not null, is told of the
// rows painted as the decode goes.
int32_t readPlain(int64_t handle, const FaxHeader* header, BitmapDesc* bitmap, const RowProgress* progress) {
    const bool paint = bitmap != nullptr;
    if ((paint && !bitmapIsUsable(bitmap)) || !header || header->width <= 0 || header->height <= 0)
        return FLT_ERR_INVALID_PARAMETER;
    uint32_t codeWidth = static_cast<uint32_t>(header->width);
    uint32_t rows = static_cast<uint32_t>(header->height);
    DecodeTarget target{};
    if (paint) {
        uint32_t clipWidth = std::min(codeWidth, static_cast<uint32_t>(bitmap->width));
        rows = std::min(rows, static_cast<uint32_t>(bitmap->height));
        target = DecodeTarget{bitmap->bits, bitmap->bytesPerLine, clipWidth, rows, bitmap->bytesPerLine};
        DecodeTarget below{bitmap->bits, bitmap->bytesPerLine, 0, static_cast<uint32_t>(bitmap->height),
                           bitmap->bytesPerLine};
        // Rows under the image, if the bitmap is taller, are white whatever happens.
        whitenRows(below, rows);
    }

    // Reads ask only for bytes the file holds, so a short one is a failure, not the file's end.
    int64_t fileSize = kernSeek(handle, 0, KERN_SEEK_END);
    uint64_t bytesInFile = 0;
    bool positioned = fileSize >= 0;
    if (positioned && header->dataOffset < static_cast<uint64_t>(fileSize)) {
        bytesInFile = static_cast<uint64_t>(fileSize) - header->dataOffset;
        positioned = kernSeek(handle, static_cast<int64_t>(header->dataOffset), KERN_SEEK_SET) >= 0;
    }
    // A row costs at least one bit: data that cannot hold the rows is refused before decoding.
    if (!positioned || bytesInFile < (uint64_t{rows} + 7) / 8) {
        if (paint) whitenRows(target, 0);
        return FLT_ERR_FILE_READ;
    }

    // One block: the read buffer with its zero padding, then the decoder's lines and row.
    const uint64_t bufferBytes = roundUp16(uint64_t{kReadChunk} + kReaderPadding);
    const uint64_t scratchBytes = decodeScratchBytes(codeWidth);
    uint8_t* block = static_cast<uint8_t*>(allocateBlock(bufferBytes + scratchBytes, __LINE__));
    if (!block) {
        if (paint) whitenRows(target, 0);
        return FLT_ERR_NO_MEMORY;
    }
    StreamSource source{handle, block, kReadChunk, bytesInFile};
    DecodeScratch scratch = carveDecodeScratch(block + bufferBytes, codeWidth);
    BitReader reader;
    initStreamReader(reader, source);
    int32_t result = !paint     ? checkRows(reader, codeWidth, rows, scratch)
                     : progress ? decodeRowsTelling(reader, codeWidth, target, scratch, *progress)
                                : decodeRows(reader, codeWidth, target, scratch);
    if (result == FLT_SUCCESS && source.readFailed) result = FLT_ERR_FILE_READ;
    freeBlock(block, __LINE__);
    return result;
}

}  // namespace

int32_t loadPlain(int64_t handle, const FaxHeader* header, BitmapDesc* bitmap, const RowProgress* progress) {
    if (!bitmap) return FLT_ERR_INVALID_PARAMETER;
    int32_t result = readPlain(handle, header, bitmap, progress);
    // Every row is final now, decoded or white, whatever the result.
    if (progress && bitmapIsUsable(bitmap)) progress->rowsDone(progress->context, static_cast<uint32_t>(bitmap->height));
    return result;
}

int32_t checkPlain(int64_t handle, const FaxHeader* header) { return readPlain(handle, header, nullptr, nullptr); }

int32_t savePlain(int64_t handle, const BitmapDesc* bitmap, uint32_t threads) {
    if (!bitmapIsUsable(bitmap)) return FLT_ERR_INVALID_PARAMETER;
    const uint32_t width = static_cast<uint32_t>(bitmap->width);
    const uint32_t rows = static_cast<uint32_t>(bitmap->height);
    const uint64_t rowBytes = (uint64_t{width} + 7) / 8;
    if (threads > 1 && rowBytes * rows >= kBandedSaveMinBytes) {
        uint64_t workers = std::min(threads, kMaxThreads);
        uint64_t bandRows = (rows + kBandsPerWorker * workers - 1) / (kBandsPerWorker * workers);
        bandRows = std::max<uint64_t>(kLeastBandRows, std::min(bandRows, kLargestBand / rowBytes));
        return savePlainInBands(handle, bitmap, threads, static_cast<uint32_t>(std::min<uint64_t>(bandRows, rows)));
    }
    const uint64_t rowBound = rowCodeBound(width);
    // Room for a full chunk and one more row, so that a row never has to wait for a write.
    const uint64_t outputBytes = roundUp16(std::max(kWriteChunk, 2 * rowBound) + rowBound);
    uint8_t* block = static_cast<uint8_t*>(allocateBlock(outputBytes + encodeScratchBytes(width), __LINE__));
    if (!block) return FLT_ERR_NO_MEMORY;
    uint8_t* output = block;
    Encoder encoder;
    beginEncode(encoder, block + outputBytes, width, output);
    int32_t result = FLT_SUCCESS;
    for (uint32_t y = 0; y < rows; y++) {
        encodeRow(encoder, bitmap->bits + uint64_t{y} * bitmap->bytesPerLine, width);
        uint64_t pending = encodedBytes(encoder, output);
        if (outputBytes - pending < rowBound) {
            if (!writeAll(handle, output, pending)) {
                result = FLT_ERR_FILE_WRITE;
                break;
            }
            rewindEncoder(encoder, output);
        }
    }
    if (result == FLT_SUCCESS) {
        uint8_t* end = finishEncode(encoder);
        if (!writeAll(handle, output, static_cast<uint64_t>(end - output))) result = FLT_ERR_FILE_WRITE;
    }
    freeBlock(block, __LINE__);
    return result;
}

}  // namespace calsfax
