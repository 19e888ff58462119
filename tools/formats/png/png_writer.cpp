// SPDX-License-Identifier: MIT
// png_writer.cpp - 1-bit grey PNGs straight from calstool's bitmap, deflated on the codec's
// helper threads.
//
// The rows go to deflate as the bitmap holds them, inverted on the way (PNG's grey 1 is white,
// the bitmap's 1 is black) while each is filtered: no second bitmap is made. The image is cut
// into bands of rows; each band is deflated on its own (a fresh dictionary) and ends on a full
// flush, which closes it on a byte boundary with no final block, so that the bands laid end to
// end are one deflate stream: the last band finishes it. The zlib header goes before the first
// band and the Adler-32 of the whole, combined from the bands' own, after the last. This is how
// pigz deflates in parallel; it costs a few bytes a band.
//
// Filter and strategy, from measurements of drawings, text and dithers: a row takes "up" when
// that leaves fewer changes from one byte to the next than "none" (the cost of a run-length
// coder), and a band in which "up" wins on more rows than "none" is deflated by a run-length
// coder (run_deflate.h: zlib's run-length strategy, written for its one kind of match), many
// times faster than zlib's default and smaller on line work and text than libpng's default. A band where "none" wins (ordered and diffused dithers,
// whose patterns repeat at distances a run cannot reach) is deflated at zlib's default level
// and strategy, like libpng's output.
//
// A bitmap may still be filling while it is written (a decode that tells the rows it has
// finished): a band is deflated once its rows are final, so that the deflate of the rows at the
// top runs beside the decode of those below it. The bands, their filters and their strategies
// are the same either way, and so are the bytes.
//
// The chunk layer is written here; zlib's crc32 gives the chunk CRCs.
#include "tools/formats/png/png_writer.h"

#include "host/fax.h"

#if !defined(_WIN32)
#include <libdeflate.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <vector>

#include "tools/formats/png/png_layout.h"
#include "tools/formats/png/run_deflate.h"
#include "tools/host/results.h"
#include "tools/host/utf8.h"

namespace calstool::raster {

namespace {

// ---------------------------------------------------------------------------------------------
// The file's layout.

// The chunk layer, IHDR and pHYs: tools/formats/png/png_layout.h.
using namespace calstool::png;

// The filter type byte that leads each row.
constexpr uint8_t kFilterNone = 0;
constexpr uint8_t kFilterUp = 2;

// zlib's wrapper: 2 header bytes before the deflate stream, the Adler-32 (big-endian) after.
constexpr size_t kZlibHeaderBytes = 2;
constexpr size_t kAdlerBytes = 4;
constexpr int kDeflateWindowBits = 15;
constexpr int kDeflateMemLevel = 8;
constexpr int kPatternLevel = 6;  // zlib's and libpng's default

// A band holds about this many bytes of filtered rows: small enough that the bands in flight
// stay a few MiB on any image, large enough that a fresh dictionary per band costs little.
constexpr size_t kBandBytes = size_t{256} * 1024;
// Bands deflated but not yet written, per worker: the writer never waits for one late band.
constexpr size_t kBandsInFlightPerWorker = 2;

// The zlib header for a 32 KiB window, its level field from the level used: the check bits
// make the 16-bit value a multiple of 31.
void zlibHeader(int level, uint8_t header[kZlibHeaderBytes]) {
    uint32_t levelField = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    uint32_t value = (0x78u << 8) | (levelField << 6);
    value += 31 - value % 31;
    header[0] = static_cast<uint8_t>(value >> 8);
    header[1] = static_cast<uint8_t>(value);
}

// ---------------------------------------------------------------------------------------------
// Rows.

struct RowShape {
    size_t bytes = 0;      // the row's bytes in the PNG, without the filter byte
    uint8_t lastMask = 0;  // the bits of the last byte that are pixels
};

RowShape rowShapeOf(int32_t width) {
    RowShape shape;
    shape.bytes = (static_cast<size_t>(width) + 7) / 8;
    uint32_t used = static_cast<uint32_t>(width) % 8;
    shape.lastMask = used == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - used));
    return shape;
}

// The bitmap's byte i of a row as PNG grey, 1 = white; the bits past the width are white.
inline uint8_t pngByte(const uint8_t* row, size_t i, const RowShape& shape) {
    uint8_t bits = i + 1 == shape.bytes ? static_cast<uint8_t>(row[i] & shape.lastMask) : row[i];
    return static_cast<uint8_t>(~bits);
}

// How often a byte differs from the one before it in the row as "none" would write it, and as
// "up" would: what a run-length coder pays for each. Inverting both bytes changes neither
// answer, so every byte but the last is compared as the bitmap holds it, in a loop the compiler
// vectorises.
void runBreaks(const uint8_t* row, const uint8_t* above, const RowShape& shape, uint32_t* none, uint32_t* up) {
    uint32_t noneBreaks = 0;
    uint32_t upBreaks = 0;
    size_t whole = shape.bytes - 1;
    for (size_t i = 1; i < whole; i++) {
        noneBreaks += row[i] != row[i - 1];
        upBreaks += static_cast<uint8_t>(above[i] - row[i]) != static_cast<uint8_t>(above[i - 1] - row[i - 1]);
    }
    if (whole > 0) {
        uint8_t last = pngByte(row, whole, shape);
        uint8_t before = pngByte(row, whole - 1, shape);
        noneBreaks += last != before;
        upBreaks += static_cast<uint8_t>(last - pngByte(above, whole, shape)) !=
                    static_cast<uint8_t>(before - pngByte(above, whole - 1, shape));
    }
    *none = noneBreaks;
    *up = upBreaks;
}

// The filtered row, its filter type byte first, into out (1 + shape.bytes bytes).
void filterRow(const uint8_t* row, const uint8_t* above, uint8_t filter, const RowShape& shape, uint8_t* out) {
    out[0] = filter;
    uint8_t* target = out + 1;
    size_t whole = shape.bytes - 1;  // every byte but the last is all pixels
    if (filter == kFilterUp) {
        // (255 - row) - (255 - above): the bitmap's bytes subtracted the other way round.
        for (size_t i = 0; i < whole; i++) target[i] = static_cast<uint8_t>(above[i] - row[i]);
        target[whole] = static_cast<uint8_t>(pngByte(row, whole, shape) - pngByte(above, whole, shape));
    } else {
        for (size_t i = 0; i < whole; i++) target[i] = static_cast<uint8_t>(~row[i]);
        target[whole] = pngByte(row, whole, shape);
    }
}

// ---------------------------------------------------------------------------------------------
// Bands.

struct BandPlan {
    int32_t rowsPerBand = 1;
    int32_t bandCount = 1;
    int32_t workers = 1;
};

BandPlan planBands(const RasterBitmap& bitmap, const PngWriteOptions& options) {
    BandPlan plan;
    size_t rowBytes = rowShapeOf(bitmap.width).bytes + 1;
    size_t rows =
        options.rowsPerBand > 0 ? static_cast<size_t>(options.rowsPerBand) : std::max<size_t>(1, kBandBytes / rowBytes);
    rows = std::min(rows, static_cast<size_t>(bitmap.height));
    plan.rowsPerBand = static_cast<int32_t>(rows);
    plan.bandCount = static_cast<int32_t>((static_cast<size_t>(bitmap.height) + rows - 1) / rows);
    // The caller's share: one worker a processor, unless a batch that codes several files at
    // once has given each fewer.
    plan.workers = std::clamp(options.workers, 1, plan.bandCount);
    return plan;
}

// One band's deflated bytes and what the stream's trailer needs of it.
struct DeflatedBand {
    std::vector<uint8_t> bytes;
    size_t used = 0;
    uint32_t adler = 1;
    size_t filteredBytes = 0;
    int32_t code = 1;
};

// A worker's deflater and its row buffers, kept from band to band.
struct BandCoder {
    z_stream stream{};
    bool started = false;           // the zlib stream, made for the first band of patterns
    bool sized = false;             // the buffers below
    std::vector<uint8_t> filtered;  // one filtered row
    std::vector<uint8_t> filters;   // the filter of each row of the band
    std::vector<uint8_t> band;      // a band of runs' filtered rows, end to end
};

bool sizeCoder(BandCoder* coder, const RowShape& shape, int32_t rowsPerBand) {
    try {
        coder->filtered.resize(shape.bytes + 1);
        coder->filters.resize(static_cast<size_t>(rowsPerBand));
    } catch (const std::bad_alloc&) {
        return false;
    }
    coder->sized = true;
    return true;
}

bool startCoder(BandCoder* coder) {
    coder->started = deflateInit2(&coder->stream, kPatternLevel, Z_DEFLATED, -kDeflateWindowBits, kDeflateMemLevel,
                                  Z_DEFAULT_STRATEGY) == Z_OK;
    return coder->started;
}

void endCoder(BandCoder* coder) {
    if (coder->started) deflateEnd(&coder->stream);
    coder->started = false;
}

// Deflates what the stream holds as input with flush into band, growing its buffer as needed.
bool deflateInto(z_stream* stream, int flush, DeflatedBand* band) {
    for (;;) {
        if (band->used == band->bytes.size()) {
            try {
                band->bytes.resize(std::max<size_t>(band->bytes.size() * 2, size_t{64} * 1024));
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        stream->next_out = band->bytes.data() + band->used;
        stream->avail_out = static_cast<uInt>(std::min<size_t>(band->bytes.size() - band->used, 1u << 30));
        int status = deflate(stream, flush);
        band->used = static_cast<size_t>(stream->next_out - band->bytes.data());
        if (status == Z_STREAM_END) return true;
        if (status != Z_OK && status != Z_BUF_ERROR) return false;
        // Done when deflate had room left over: all input taken, and the flush complete.
        if (stream->avail_out != 0 && stream->avail_in == 0 && flush != Z_FINISH) return true;
    }
}

// The filter of each row of the band into coder->filters; true when "up" wins on at least as
// many rows as "none": the band is line work or text, whose runs the run-length coder takes.
bool chooseFilters(const RasterBitmap& bitmap, const RowShape& shape, int32_t first, int32_t count, BandCoder* coder) {
    int32_t upWins = 0;
    int32_t noneWins = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t y = first + i;
        uint8_t filter = kFilterNone;
        if (y > 0) {
            uint32_t none = 0;
            uint32_t up = 0;
            runBreaks(rowOf(bitmap, y), rowOf(bitmap, y - 1), shape, &none, &up);
            if (up < none) filter = kFilterUp;
            upWins += up < none;
            noneWins += none < up;
        }
        coder->filters[static_cast<size_t>(i)] = filter;
    }
    return upWins >= noneWins;
}

// The filtered row y, its filter type byte first, into out.
void filterBandRow(const RasterBitmap& bitmap, const RowShape& shape, int32_t y, uint8_t filter, uint8_t* out) {
    const uint8_t* row = rowOf(bitmap, y);
    filterRow(row, y > 0 ? rowOf(bitmap, y - 1) : row, filter, shape, out);
}

uint32_t adlerOf(uint32_t adler, const uint8_t* bytes, size_t count) {
    // libdeflate's Adler-32 is vectorised, zlib's is not: about a tenth of the write.
#if defined(_WIN32)
    // No libdeflate for MinGW: zlib's, the same sum.
    return static_cast<uint32_t>(adler32(adler, bytes, static_cast<uInt>(count)));
#else
    return libdeflate_adler32(adler, bytes, count);
#endif
}

// A band of runs: its filtered rows laid end to end, then the run-length coder over them.
bool deflateRunsBand(const RasterBitmap& bitmap, const RowShape& shape, int32_t first, int32_t count, bool last,
                     BandCoder* coder, DeflatedBand* band) {
    size_t rowBytes = shape.bytes + 1;
    try {
        coder->band.resize(rowBytes * static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t i = 0; i < count; i++)
        filterBandRow(bitmap, shape, first + i, coder->filters[static_cast<size_t>(i)],
                      coder->band.data() + rowBytes * static_cast<size_t>(i));
    band->filteredBytes = coder->band.size();
    band->adler = adlerOf(1, coder->band.data(), coder->band.size());
    band->bytes.clear();
    if (!deflateRuns(coder->band.data(), coder->band.size(), last, &band->bytes)) return false;
    band->used = band->bytes.size();
    return true;
}

// A band of patterns, row by row through zlib at its default level.
bool deflatePatternBand(const RasterBitmap& bitmap, const RowShape& shape, int32_t first, int32_t count, bool last,
                        BandCoder* coder, DeflatedBand* band) {
    if (!coder->started && !startCoder(coder)) return false;
    z_stream* stream = &coder->stream;
    if (deflateReset(stream) != Z_OK) return false;
    // Room for the band whole: zlib writes another flush marker when a flush fills the output
    // exactly, and the bytes would then depend on what the slot held before.
    size_t bound = deflateBound(stream, static_cast<uLong>((shape.bytes + 1) * static_cast<size_t>(count))) + 16;
    try {
        if (band->bytes.size() < bound) band->bytes.resize(bound);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t i = 0; i < count; i++) {
        filterBandRow(bitmap, shape, first + i, coder->filters[static_cast<size_t>(i)], coder->filtered.data());
        size_t length = coder->filtered.size();
        band->adler = adlerOf(band->adler, coder->filtered.data(), length);
        band->filteredBytes += length;
        stream->next_in = coder->filtered.data();
        stream->avail_in = static_cast<uInt>(length);
        if (!deflateInto(stream, Z_NO_FLUSH, band)) return false;
    }
    stream->next_in = nullptr;
    stream->avail_in = 0;
    return deflateInto(stream, last ? Z_FINISH : Z_FULL_FLUSH, band);
}

// Filters and deflates rows [first, first + count) of the bitmap into band; the last band of
// the image finishes the deflate stream, every other one ends on a full flush.
bool deflateBand(const RasterBitmap& bitmap, const RowShape& shape, int32_t first, int32_t count, bool last,
                 BandCoder* coder, DeflatedBand* band) {
    band->used = 0;
    band->adler = 1;  // the Adler-32 of no bytes
    band->filteredBytes = 0;
    bool runs = chooseFilters(bitmap, shape, first, count, coder);
    return runs ? deflateRunsBand(bitmap, shape, first, count, last, coder, band)
                : deflatePatternBand(bitmap, shape, first, count, last, coder, band);
}

// ---------------------------------------------------------------------------------------------
// The file.

struct ChunkWriter {
    const FileSink* file = nullptr;
    bool ok = true;
};

void writeBytes(ChunkWriter* writer, const void* bytes, size_t count) {
    if (writer->ok && count > 0) writer->ok = writer->file->write(writer->file->context, bytes, count) == 1;
}

// A chunk whose data is the pieces one after the other.
struct Piece {
    const uint8_t* bytes;
    size_t count;
};

void writeChunk(ChunkWriter* writer, const char type[kChunkTypeBytes + 1], std::initializer_list<Piece> pieces) {
    size_t length = 0;
    for (const Piece& piece : pieces) length += piece.count;
    if (length > kMaxChunkData) {
        writer->ok = false;
        return;
    }
    uint8_t head[kChunkLengthBytes + kChunkTypeBytes];
    putBigEndian32(head, static_cast<uint32_t>(length));
    std::memcpy(head + kChunkLengthBytes, type, kChunkTypeBytes);
    uLong crc = crc32(0, head + kChunkLengthBytes, kChunkTypeBytes);
    writeBytes(writer, head, sizeof head);
    for (const Piece& piece : pieces) {
        // crc32 takes at most 4 GiB a call; a chunk is below 2 GiB.
        crc = crc32(crc, piece.bytes, static_cast<uInt>(piece.count));
        writeBytes(writer, piece.bytes, piece.count);
    }
    uint8_t tail[kChunkCrcBytes];
    putBigEndian32(tail, static_cast<uint32_t>(crc));
    writeBytes(writer, tail, sizeof tail);
}

void writeHeaderChunks(ChunkWriter* writer, const RasterBitmap& bitmap) {
    writeBytes(writer, kSignature, sizeof kSignature);
    uint8_t ihdr[kIhdrBytes] = {};
    putBigEndian32(ihdr + kIhdrWidth, static_cast<uint32_t>(bitmap.width));
    putBigEndian32(ihdr + kIhdrHeight, static_cast<uint32_t>(bitmap.height));
    ihdr[kIhdrBitDepth] = 1;
    ihdr[kIhdrColourType] = 0;
    ihdr[kIhdrCompression] = 0;
    ihdr[kIhdrFilterMethod] = 0;
    ihdr[kIhdrInterlace] = 0;
    writeChunk(writer, "IHDR", {{ihdr, sizeof ihdr}});
    uint8_t phys[kPhysBytes] = {};
    putBigEndian32(phys + kPhysX, pixelsPerMetre(bitmap.xResolution));
    putBigEndian32(phys + kPhysY, pixelsPerMetre(bitmap.yResolution));
    phys[kPhysUnit] = kPhysUnitMetre;
    writeChunk(writer, "pHYs", {{phys, sizeof phys}});
}

// The bands as IDAT chunks, one a band, in order, the zlib header in the first and the
// combined Adler-32 in the last.
struct StreamWriter {
    ChunkWriter* chunks;
    uint8_t header[kZlibHeaderBytes];
    uint32_t adler = 1;
};

void writeBand(StreamWriter* stream, const DeflatedBand& band, bool first, bool last) {
    stream->adler = first ? band.adler
                          : static_cast<uint32_t>(
                                adler32_combine(stream->adler, band.adler, static_cast<z_off_t>(band.filteredBytes)));
    uint8_t trailer[kAdlerBytes];
    putBigEndian32(trailer, stream->adler);
    writeChunk(stream->chunks, "IDAT",
               {{stream->header, first ? kZlibHeaderBytes : 0},
                {band.bytes.data(), band.used},
                {trailer, last ? kAdlerBytes : 0}});
}

// The bands of the plan deflated by its workers, the codec's helpers, and written in order by
// worker 0, the calling thread, which deflates bands too whenever the next one to write is not
// ready: the helpers may join late or not at all. Band b is deflated in slot b % slots, which
// is freed once the band is written; a helper waits for its slot, so at most slots bands are
// held at once.
struct BandPipeline {
    const RasterBitmap* bitmap = nullptr;
    StreamWriter* stream = nullptr;
    RowShape shape;
    BandPlan plan;
    const RasterRowsReady* rows = nullptr;  // null: every row is final
    std::vector<DeflatedBand> slots;
    std::vector<int32_t> slotBand;  // the band a slot holds, deflated; -1 while it holds none
    std::mutex mutex;
    std::condition_variable changed;
    int32_t nextBand = 0;  // the next band for a worker to take
    int32_t written = 0;   // bands written
    bool failed = false;
    bool rowsLost = false;  // the bitmap's fill failed
};

// True once rows 0 to end - 1 are final: a band's filters look at the row above it too.
bool rowsAreFinal(const BandPipeline& pipeline, int32_t end) {
    return !pipeline.rows || pipeline.rows->waitForRows(pipeline.rows->context, end) == 1;
}

// Deflates band into its slot with coder (started on first use) and says so to the others.
void deflateClaimed(BandPipeline* pipeline, int32_t band, BandCoder* coder) {
    size_t slot = static_cast<size_t>(band) % pipeline->slots.size();
    int32_t first = band * pipeline->plan.rowsPerBand;
    int32_t count = std::min(pipeline->plan.rowsPerBand, pipeline->bitmap->height - first);
    bool final = rowsAreFinal(*pipeline, first + count);
    bool ok = final && (coder->sized || sizeCoder(coder, pipeline->shape, pipeline->plan.rowsPerBand)) &&
              deflateBand(*pipeline->bitmap, pipeline->shape, first, count, band + 1 == pipeline->plan.bandCount, coder,
                          &pipeline->slots[slot]);
    std::lock_guard<std::mutex> lock(pipeline->mutex);
    if (ok) {
        pipeline->slotBand[slot] = band;
    } else {
        pipeline->failed = true;
        pipeline->rowsLost = pipeline->rowsLost || !final;
    }
    pipeline->changed.notify_all();
}

// A helper's share: the next band, once its slot is free, until none is left.
void deflateBands(BandPipeline* pipeline) {
    BandCoder coder;
    size_t slots = pipeline->slots.size();
    for (;;) {
        int32_t band = 0;
        {
            std::unique_lock<std::mutex> lock(pipeline->mutex);
            if (pipeline->failed || pipeline->nextBand >= pipeline->plan.bandCount) break;
            band = pipeline->nextBand++;
            pipeline->changed.wait(
                lock, [&] { return pipeline->failed || static_cast<size_t>(band - pipeline->written) < slots; });
            if (pipeline->failed) break;
        }
        deflateClaimed(pipeline, band, &coder);
    }
    endCoder(&coder);
}

// Worker 0's share: each band written as soon as it is ready, and a band deflated whenever the
// next one is not and a slot is free; it waits only for a band that a helper is deflating.
void writeBandsInOrder(BandPipeline* pipeline) {
    BandCoder coder;
    size_t slots = pipeline->slots.size();
    std::unique_lock<std::mutex> lock(pipeline->mutex);
    while (!pipeline->failed && pipeline->written < pipeline->plan.bandCount) {
        int32_t band = pipeline->written;
        size_t slot = static_cast<size_t>(band) % slots;
        if (pipeline->slotBand[slot] == band) {
            lock.unlock();
            StreamWriter* stream = pipeline->stream;
            writeBand(stream, pipeline->slots[slot], band == 0, band + 1 == pipeline->plan.bandCount);
            lock.lock();
            pipeline->slotBand[slot] = -1;
            pipeline->written = band + 1;
            if (!stream->chunks->ok) pipeline->failed = true;
            pipeline->changed.notify_all();
        } else if (pipeline->nextBand < pipeline->plan.bandCount &&
                   static_cast<size_t>(pipeline->nextBand - pipeline->written) < slots) {
            int32_t claimed = pipeline->nextBand++;
            lock.unlock();
            deflateClaimed(pipeline, claimed, &coder);
            lock.lock();
        } else {
            pipeline->changed.wait(lock);
        }
    }
    lock.unlock();
    endCoder(&coder);
}

void runShare(void* context, uint32_t worker) {
    BandPipeline* pipeline = static_cast<BandPipeline*>(context);
    if (worker == 0) {
        writeBandsInOrder(pipeline);
    } else {
        deflateBands(pipeline);
    }
}

// The IDAT chunks of the bitmap: TOOL_ERR_WRITE when a write failed, TOOL_ERR_OUT_OF_MEMORY
// when deflating did.
int32_t writeImageData(ChunkWriter* chunks, const RasterBitmap& bitmap, const BandPlan& plan,
                       const RasterRowsReady* rows) {
    StreamWriter stream{chunks, {}, 1};
    BandPipeline pipeline;
    pipeline.bitmap = &bitmap;
    pipeline.rows = rows;
    pipeline.shape = rowShapeOf(bitmap.width);
    pipeline.plan = plan;
    size_t slots =
        std::min(static_cast<size_t>(plan.bandCount), static_cast<size_t>(plan.workers) * kBandsInFlightPerWorker);
    try {
        pipeline.slots.resize(slots);
        pipeline.slotBand.assign(slots, -1);
    } catch (const std::bad_alloc&) {
        return TOOL_ERR_OUT_OF_MEMORY;
    }
    // The zlib header names the level of most of the data; it is informative only.
    zlibHeader(kPatternLevel, stream.header);
    pipeline.stream = &stream;
    // The codec's helpers, kept for the life of the process: a thread started for each PNG
    // would cost more than deflating a band of a text page.
    faxRunOnHelpers(static_cast<uint32_t>(plan.workers), runShare, &pipeline);
    if (!pipeline.failed && pipeline.written == plan.bandCount) return 1;
    if (pipeline.rowsLost) return TOOL_ERR_ROWS_LOST;
    return chunks->ok ? TOOL_ERR_OUT_OF_MEMORY : TOOL_ERR_WRITE;
}

}  // namespace

int32_t writeBitonalPngWith(const FileSink* file, const RasterBitmap* bitmap, const PngWriteOptions& options,
                            RasterMessage* message) {
    if (bitmap->width <= 0 || bitmap->height <= 0 || !bitmap->bits) {
        putMessage(message, std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height));
        return TOOL_ERR_BAD_SIZE;
    }
    BandPlan plan = planBands(*bitmap, options);
    ChunkWriter chunks{file, true};
    writeHeaderChunks(&chunks, *bitmap);
    int32_t result = chunks.ok ? writeImageData(&chunks, *bitmap, plan, options.rows) : TOOL_ERR_WRITE;
    if (result == 1) writeChunk(&chunks, "IEND", {});
    if (result == 1 && !chunks.ok) result = TOOL_ERR_WRITE;
    if (result == TOOL_ERR_WRITE) putMessage(message, std::strerror(errno));
    if (result == TOOL_ERR_OUT_OF_MEMORY) putMessage(message, "cannot deflate the rows");
    return result;
}

int32_t writeBitonalPng(const FileSink* file, const RasterBitmap* bitmap, uint32_t threads, const RasterRowsReady* rows,
                        RasterMessage* message) {
    PngWriteOptions options;
    options.workers = static_cast<int32_t>(std::min<uint32_t>(threads, INT32_MAX));
    options.rows = rows;
    return writeBitonalPngWith(file, bitmap, options, message);
}

}  // namespace calstool::raster
