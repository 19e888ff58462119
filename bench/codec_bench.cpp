// SPDX-License-Identifier: MIT
// codec_bench.cpp - the fax codec against libtiff's Group 4 codec, side by side in one run.
//
// Images: the three sample pages (a text page, a dense A1 drawing, a dithered photograph) when
// ../shared/corpus is present, and a generated large drawing of the same kind. Untiled decode and
// encode run on one thread from warm buffers: both decoders read the same stream (the page's own,
// or libtiff's for the generated drawing), both coders the same pixels. The tiled calls run on a
// file in the temporary folder at 1, 2, 4, ... threads, beside the same tiles decoded from memory
// and a loop of arithmetic on as many threads (what the machine gives). The run ends with a table
// of the ratios ours / libtiff, the tiled speed-up over one thread, and the codec's peak memory of
// a load.
//
//   build/<dir>/bin/codec_bench --benchmark_repetitions=7 --benchmark_min_time=0.2
//   build/<dir>/bin/codec_bench --benchmark_filter=Decode
//   CALS_CORPUS_DIR=DIR build/<dir>/bin/codec_bench   (the sample pages from DIR)
// The closing table takes each benchmark's best repetition.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/fax.h"
#include "host/kernel.h"
#include "platform/fax/fax_calls.h"
#include "platform/fax/fax_pool.h"
#include "platform/fax/fax_testing.h"
#include "platform/fax/g4_codec.h"
#include "platform/fax/tile_claims.h"

#if CALS_HAVE_LIBTIFF
#include <tiffio.h>

#include "tests/support/tiff_tags.h"
#endif

namespace {

// Measures a Group 4 codec and libtiff on the same one-bit images and prints how they compare.
// registerAll gathers the images, registers a benchmark for each operation and image, and measures
// load memory before anything is timed. The timed bodies receive bare pointers into images(),
// which owns the pages until the process ends. RatioReporter keeps the best rate under each
// benchmark's name, and printSummary looks the rates up again by rebuilding those names, so a name
// changed at registration must change there too. The function-local statics carry the images,
// thread counts and memory figures between these steps.
struct Image {
    std::string name;
    uint32_t width = 0, rows = 0, stride = 0;
    std::vector<uint8_t> bits;
    std::vector<uint8_t> stream;  // the stream both decoders read
    double megapixels() const { return double(width) * rows / 1e6; }
    // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x80 >> 2 = 0x20 in byte 1 of
    // the row. There is no range check here, so callers clip first.
    void set(uint32_t x, uint32_t y) { bits[size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8)); }
};

// ---- the generated drawing: frames, a grid of lines, circles, hatching and lettering blocks ----

void line(Image& image, int x0, int y0, int x1, int y1, int thickness) {
    // One step per pixel along the longer axis leaves no gaps: from (0, 0) to (10, 4) there are 10
    // steps, and step 5 lands on (5, 2). A line of length zero has no steps and still draws one
    // square, which is why the divisions below are guarded.
    int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; i++) {
        int x = x0 + (steps ? (x1 - x0) * i / steps : 0), y = y0 + (steps ? (y1 - y0) * i / steps : 0);
        for (int dy = 0; dy < thickness; dy++)
            for (int dx = 0; dx < thickness; dx++) {
                // The square brush grows right and down from the point, and each pixel is clipped
                // on its own, so a line may start or end outside the image.
                int px = x + dx, py = y + dy;
                if (px >= 0 && py >= 0 && px < int(image.width) && py < int(image.rows)) image.set(px, py);
            }
    }
}

// Scans the square around the circle and blackens pixels whose distance from the centre is at
// least radius and less than radius + thickness. With radius 40 and thickness 3, a pixel 42.9 away
// is black and one exactly 43 away stays white.
void ring(Image& image, int cx, int cy, int radius, int thickness) {
    for (int y = cy - radius - thickness; y <= cy + radius + thickness; y++)
        for (int x = cx - radius - thickness; x <= cx + radius + thickness; x++) {
            if (x < 0 || y < 0 || x >= int(image.width) || y >= int(image.rows)) continue;
            double d = std::sqrt(double(x - cx) * (x - cx) + double(y - cy) * (y - cy));
            if (d >= radius && d < radius + thickness) image.set(x, y);
        }
}

// Draws into a white bitmap whose rows are padded to whole bytes. The random ranges below go down
// to w - 1400 and h - 1000, and next needs a range above 0, so the page must be wider than 1400
// pixels and taller than 1000.
Image generatedDrawing(uint32_t width, uint32_t rows) {
    Image image;
    image.name = "generated drawing";
    image.width = width;
    image.rows = rows;
    image.stride = (width + 7) / 8;
    image.bits.assign(size_t(image.stride) * rows, 0);
    // A fixed seed gives the same drawing on each run of one build, so rates from separate runs
    // can be compared.
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
        // A linear congruential generator modulo 2^32. Its lowest bits repeat after very few
        // steps, so the shift drops eight of them before the remainder is taken.
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(range));
    };
    int w = int(width), h = int(rows);
    // Three rules at the top, each 30 pixels lower and 30 shorter at both ends than the one
    // before. The bottom and right edges below start at h - 45 and w - 45 because the brush adds 5
    // pixels down and right, which leaves the same margin of 40 on every side.
    for (int t = 0; t < 3; t++) line(image, 40 + t * 30, 40 + t * 30, w - 40 - t * 30, 40 + t * 30, 5);
    line(image, 40, h - 45, w - 40, h - 45, 5);
    line(image, 40, 40, 40, h - 40, 5);
    line(image, w - 45, 40, w - 45, h - 40, 5);
    for (int x = 300; x < w - 300; x += 600) line(image, x, 200, x, h - 200, 2);
    for (int y = 300; y < h - 300; y += 450) line(image, 200, y, w - 200, y, 2);
    for (int i = 0; i < 160; i++) ring(image, 400 + next(w - 800), 400 + next(h - 800), 40 + next(500), 3 + next(4));
    for (int i = 0; i < 500; i++) {
        int x = 200 + next(w - 400), y = 200 + next(h - 400);
        line(image, x, y, x + next(1200) - 600, y + next(1200) - 600, 2 + next(3));
    }
    // Hatched areas and blocks of lettering-like marks.
    for (int block = 0; block < 40; block++) {
        // Both kinds of block are nearly 1400 wide at most: hatching reaches 882 + 500 pixels to
        // the right, lettering 60 cells of 20. Whatever still crosses the page edge is clipped by
        // line.
        int x0 = 200 + next(w - 1400), y0 = 200 + next(h - 1000);
        if (block % 2 == 0) {
            for (int k = 0; k < 900; k += 18) line(image, x0 + k, y0, x0 + k + 500, y0 + 500, 2);
        } else {
            // Each mark is four random strokes in a cell of 20 by 40. Stroke ends vary by at most
            // 11 and 27 pixels and the brush adds 2, so a mark covers at most 14 by 30 and
            // neighbours never touch. About one cell in five stays empty, like a space between
            // words.
            for (int row = 0; row < 12; row++)
                for (int ch = 0; ch < 60; ch++)
                    if (next(5))
                        for (int s = 0; s < 4; s++)
                            line(image, x0 + ch * 20 + next(12), y0 + row * 40 + next(28), x0 + ch * 20 + next(12),
                                 y0 + row * 40 + next(28), 3);
        }
    }
    return image;
}

// A raw PBM (P4): its header of three numbers-and-spaces, then the rows.
bool readPbm(const std::string& path, Image& image) {
    // The stream operators skip whitespace between the header fields but know no comment lines: a
    // '#' where a number is due fails the read and the file is refused. The size limits apply
    // before the narrowing to 32 bits and before the bitmap is allocated.
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    uint64_t width = 0, rows = 0;
    if (!(in >> magic >> width >> rows) || magic != "P4" || width == 0 || rows == 0 || width > 1000000 ||
        rows > 1000000)
        return false;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow pixel bytes that happen to have a whitespace value; skipping none would shift every
    // row by a byte.
    in.get();
    image.name = "page " + std::filesystem::path(path).stem().string();
    image.width = uint32_t(width);
    image.rows = uint32_t(rows);
    image.stride = uint32_t((width + 7) / 8);
    image.bits.assign(size_t(image.stride) * image.rows, 0);
    // A file with fewer bytes than the header promises makes the read fail, so the caller drops
    // the image rather than timing a partly white page.
    return bool(in.read(reinterpret_cast<char*>(image.bits.data()), std::streamsize(image.bits.size())));
}

// ---- libtiff on memory ----

#if CALS_HAVE_LIBTIFF

struct MemoryFile {
    std::vector<uint8_t> bytes;
    // Shared by reads and writes, as in a real file. A seek may leave it past the end of bytes; a
    // read then returns 0 bytes and a write extends the vector, with zeros in the gap.
    uint64_t position = 0;
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& file = *static_cast<MemoryFile*>(handle);
    uint64_t available = file.position < file.bytes.size() ? file.bytes.size() - file.position : 0;
    uint64_t count = std::min<uint64_t>(uint64_t(size), available);
    std::memcpy(buffer, file.bytes.data() + file.position, count);
    file.position += count;
    return tmsize_t(count);
}

tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& file = *static_cast<MemoryFile*>(handle);
    // Grows only when the write passes the end, so a write in the middle keeps what follows it.
    // With 8 bytes held and the position at 6, writing 4 bytes resizes to 10. libtiff depends on
    // this when it goes back to fill in the directory's offset in the header.
    if (file.position + uint64_t(size) > file.bytes.size()) file.bytes.resize(file.position + uint64_t(size));
    std::memcpy(file.bytes.data() + file.position, buffer, size_t(size));
    file.position += uint64_t(size);
    return size;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& file = *static_cast<MemoryFile*>(handle);
    // libtiff's offset type is unsigned, so a negative offset arrives as a huge number, and the
    // wrapping sum still comes out right: 4 back from an end of 100 gives 96.
    uint64_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.bytes.size() : 0;
    file.position = base + offset;
    return file.position;
}

// Closing frees nothing: the bytes belong to the MemoryFile, so a finished TIFF can be read after
// TIFFClose.
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Returning 0 says that mapping is not available, so libtiff fetches its data through memoryRead.
int memoryMap(thandle_t, void**, toff_t*) { return 0; }
void memoryUnmap(thandle_t, void*, toff_t) {}

// libtiff keeps the address of file until TIFFClose, so the MemoryFile must neither move nor be
// destroyed while the handle is open. Contents are kept; a caller that wants an empty file clears
// bytes itself.
TIFF* openMemory(MemoryFile& file, const char* mode) {
    file.position = 0;
    return TIFFClientOpen("memory", mode, &file, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
                          memoryMap, memoryUnmap);
}

// libtiff codes the pixels into a one-strip TIFF in memory.
bool libtiffEncode(const Image& image, MemoryFile& file) {
    // Clearing keeps the vector's capacity, so repeated encodes into one MemoryFile do not pay for
    // growing it again.
    file.bytes.clear();
    TIFF* tiff = openMemory(file, "w");
    if (!tiff) return false;
    calstest::setBilevelTags(tiff, image.width, image.rows, COMPRESSION_CCITTFAX4);
    bool ok = TIFFWriteEncodedStrip(tiff, 0, const_cast<uint8_t*>(image.bits.data()), tmsize_t(image.bits.size())) >= 0;
    // The close writes the TIFF directory, so the bytes form a readable file only from here on.
    // Opening, tagging and closing all fall inside the encode time that encodeLibtiff measures.
    TIFFClose(tiff);
    return ok;
}

// A one-strip TIFF in memory holding the stream as it is.
MemoryFile tiffOfStream(const Image& image) {
    MemoryFile file;
    TIFF* tiff = openMemory(file, "w");
    calstest::setBilevelTags(tiff, image.width, image.rows, COMPRESSION_CCITTFAX4);
    // A raw strip is stored without being coded again, which is what gives libtiff's decoder the
    // very bytes that our decoder reads.
    TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(image.stream.data()), tmsize_t(image.stream.size()));
    TIFFClose(tiff);
    return file;
}

bool libtiffDecode(MemoryFile& file, std::vector<uint8_t>& into) {
    TIFF* tiff = openMemory(file, "r");
    if (!tiff) return false;
    // The whole strip must come out: into has to be exactly stride * rows bytes, and a shorter
    // result counts as a failure.
    bool ok = TIFFReadEncodedStrip(tiff, 0, into.data(), tmsize_t(into.size())) == tmsize_t(into.size());
    TIFFClose(tiff);
    return ok;
}

// Takes both the coded bytes and the decoded pixels from strip 0, so a page has to be stored as a
// single strip for the two to cover all of its rows. After a failure the image is only partly
// filled and the caller discards it.
bool readCorpusPage(const std::string& path, const std::string& name, Image& image) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return false;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &image.rows);
    image.name = name;
    image.stride = (image.width + 7) / 8;
    image.bits.assign(size_t(image.stride) * image.rows, 0);
    image.stream.resize(size_t(TIFFRawStripSize(tiff, 0)));
    bool ok = TIFFReadRawStrip(tiff, 0, image.stream.data(), tmsize_t(image.stream.size())) > 0 &&
              TIFFReadEncodedStrip(tiff, 0, image.bits.data(), tmsize_t(image.bits.size())) > 0;
    TIFFClose(tiff);
    return ok;
}

#endif  // CALS_HAVE_LIBTIFF

// ---- our codec on memory ----

struct OurDecoder {
    // Scratch and bitmap are allocated once here, so decode can be timed again and again without
    // an allocation. The object fits only images with the width and bitmap size it was built for.
    explicit OurDecoder(const Image& image)
        : scratch(calsfax::decodeScratchBytes(image.width)), bitmap(image.bits.size()) {}
    int32_t decode(const Image& image) {
        calsfax::DecodeScratch lines = calsfax::carveDecodeScratch(scratch.data(), image.width);
        calsfax::DecodeTarget target{bitmap.data(), image.stride, image.width, image.rows, image.stride};
        // A new reader for each call starts again at the first byte of the stream; the scratch is
        // carved anew from the same buffer.
        calsfax::BitReader reader;
        calsfax::initMemoryReader(reader, image.stream.data(), image.stream.size());
        return calsfax::decodeRows(reader, image.width, target, lines);
    }
    std::vector<uint8_t> scratch, bitmap;
};

// Holds the scratch lines and an output buffer of streamBound bytes, the room set aside for the
// coded page. encode returns the length actually used, and only that many bytes at the front of
// out belong to the stream.
struct OurEncoder {
    explicit OurEncoder(const Image& image)
        : scratch(calsfax::encodeScratchBytes(image.width)), out(calsfax::streamBound(image.width, image.rows)) {}
    uint64_t encode(const Image& image) {
        calsfax::EncodeSource source{image.bits.data(), image.stride, image.width, image.rows};
        return calsfax::encodeStream(source, image.width, image.rows, scratch.data(), out.data(), 0);
    }
    std::vector<uint8_t> scratch, out;
};

std::vector<uint32_t>& threadCounts() {
    static std::vector<uint32_t> counts;
    return counts;
}

// The images are held by pointer so that their addresses stay the same when the vector grows; the
// registered benchmarks keep those addresses. The last image also serves as the large one for the
// tiled runs.
std::vector<std::unique_ptr<Image>>& images() {
    static std::vector<std::unique_ptr<Image>> all;
    return all;
}

// The library multiplies this per-iteration figure by the iterations and divides by the time. The
// generated drawing has 14000 x 9900 = 138.6 megapixels, so 50 ms an iteration reads as 2772
// MPix/s.
void setRate(benchmark::State& state, const Image& image) {
    state.counters["MPix/s"] = benchmark::Counter(image.megapixels(), benchmark::Counter::kIsIterationInvariantRate);
}

void decodeOurs(benchmark::State& state, const Image* image) {
    OurDecoder decoder(*image);
    for (auto _ : state) {
        int32_t result = decoder.decode(*image);
        if (result != 1) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoder.bitmap.data());
    }
    setRate(state, *image);
}

// The decode without its painting: what the data's check costs, and the least a decode whose
// painting went to another thread could take.
void checkOurs(benchmark::State& state, const Image* image) {
    std::vector<uint8_t> scratch(calsfax::decodeScratchBytes(image->width));
    for (auto _ : state) {
        calsfax::DecodeScratch lines = calsfax::carveDecodeScratch(scratch.data(), image->width);
        calsfax::BitReader reader;
        calsfax::initMemoryReader(reader, image->stream.data(), image->stream.size());
        if (calsfax::checkRows(reader, image->width, image->rows, lines) != 1) state.SkipWithError("check failed");
    }
    setRate(state, *image);
}

void encodeOurs(benchmark::State& state, const Image* image) {
    OurEncoder encoder(*image);
    for (auto _ : state) {
        uint64_t length = encoder.encode(*image);
        benchmark::DoNotOptimize(length);
    }
    setRate(state, *image);
}

#if CALS_HAVE_LIBTIFF
void decodeLibtiff(benchmark::State& state, const Image* image) {
    MemoryFile file = tiffOfStream(*image);
    std::vector<uint8_t> bitmap(image->bits.size());
    for (auto _ : state) {
        if (!libtiffDecode(file, bitmap)) state.SkipWithError("libtiff decode failed");
        benchmark::DoNotOptimize(bitmap.data());
    }
    setRate(state, *image);
}

void encodeLibtiff(benchmark::State& state, const Image* image) {
    MemoryFile file;
    // Room for the uncompressed size up front keeps vector growth out of the timing as long as the
    // coded page is no larger than its bitmap.
    file.bytes.reserve(image->bits.size());
    for (auto _ : state) {
        if (!libtiffEncode(*image, file)) state.SkipWithError("libtiff encode failed");
        benchmark::DoNotOptimize(file.bytes.data());
    }
    setRate(state, *image);
}
#endif

// ---- tiled calls on a file ----

std::string tiledPath() {
    static std::string path = (std::filesystem::temp_directory_path() / "codec_bench_tiles.ct4").string();
    return path;
}

// Parallel arrays with one entry per tile, row by row from the top left. A TileTable points
// straight into them, so they must not be resized while a table is in use.
struct TiledFile {
    std::vector<uint32_t> offsets, sizes;
    std::vector<uint8_t> flags;
};

// The result only borrows bits, which must hold stride * rows bytes and outlive it. Passing the
// pixels separately lets the load benchmarks decode into a buffer of their own with the same
// geometry.
BitmapDesc bitmapOf(Image& image, std::vector<uint8_t>& bits) {
    BitmapDesc bitmap{};
    bitmap.width = int32_t(image.width);
    bitmap.height = int32_t(image.rows);
    bitmap.bytesPerLine = image.stride;
    bitmap.bits = bits.data();
    return bitmap;
}

// Partial tiles at the right and bottom count as whole ones: 14000 x 9900 pixels give 28 columns
// and 20 rows, 560 tiles.
uint32_t tileCountOf(const Image& image) { return ((image.width + 511) / 512) * ((image.rows + 511) / 512); }

// Saves the image's tiles from the start of the file with no gaps, so the offsets the save gives
// are also what a CT4 reader finds by adding up the sizes.
int32_t saveTiles(Image& image, TiledFile& tiles) {
    uint32_t count = tileCountOf(image);
    tiles.offsets.assign(count, 0);
    tiles.sizes.assign(count, 0);
    tiles.flags.assign(count, 0);
    BitmapDesc bitmap = bitmapOf(image, image.bits);
    TileTable table{512, 512, tiles.offsets.data(), tiles.sizes.data(), count};
    // Truncation matters because the path is shared: without it the tail of a larger earlier save
    // would stay behind the new tiles.
    int64_t handle = kernOpen(tiledPath().c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
    int32_t result = faxSaveTiled(nullptr, handle, &bitmap, &table, tiles.flags.data(), 0, 1, 129, 0, 0, 0, 0, 0);
    kernClose(handle);
    return result;
}

// The tiled calls are timed on a file opened once: opening with truncation gives the file's
// blocks back to the file system, which takes milliseconds on a disk mounted with discard, one
// thread's work that is the file system's, not the codec's. Each save writes over the last.
void saveTiled(benchmark::State& state, Image* image) {
    TiledFile tiles;
    uint32_t count = tileCountOf(*image);
    tiles.offsets.assign(count, 0);
    tiles.sizes.assign(count, 0);
    tiles.flags.assign(count, 0);
    BitmapDesc bitmap = bitmapOf(*image, image->bits);
    TileTable table{512, 512, tiles.offsets.data(), tiles.sizes.data(), count};
    int64_t handle = kernOpen(tiledPath().c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
    faxSetThreadCount(uint32_t(state.range(0)));
    for (auto _ : state) {
        // The save writes from the handle's position, so without going back each iteration would
        // append another copy and the file would keep growing.
        kernSeek(handle, 0, KERN_SEEK_SET);
        if (faxSaveTiled(nullptr, handle, &bitmap, &table, tiles.flags.data(), 0, 1, 129, 0, 0, 0, 0, 0) != 1)
            state.SkipWithError("tiled save failed");
    }
    // The thread count is a setting of the codec, not of this benchmark, so it goes back to 0 for
    // whatever runs next.
    faxSetThreadCount(0);
    kernClose(handle);
    setRate(state, *image);
}

void loadTiled(benchmark::State& state, Image* image) {
    TiledFile tiles;
    faxSetThreadCount(0);
    // The file is written afresh, outside the timing, because another benchmark may have left
    // different tiles at the same path.
    if (saveTiles(*image, tiles) != 1) {
        state.SkipWithError("tiled save failed");
        return;
    }
    std::vector<uint8_t> bits(image->bits.size());
    BitmapDesc bitmap = bitmapOf(*image, bits);
    // The data offset stays 0 because saveTiles puts the first tile at the very start of the file.
    FaxHeader header{};
    header.codecFormat = 70;
    header.width = int32_t(image->width);
    header.height = int32_t(image->rows);
    header.bitsPerPixel = 1;
    TileTable table{512, 512, tiles.offsets.data(), tiles.sizes.data(), tileCountOf(*image)};
    int64_t handle = kernOpen(tiledPath().c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    faxSetThreadCount(uint32_t(state.range(0)));
    for (auto _ : state) {
        int32_t result = faxLoadTiled(nullptr, handle, &header, &table, nullptr, &bitmap, 0, 0, 0, tiles.flags.data());
        if (result != 1) state.SkipWithError("tiled load failed");
    }
    faxSetThreadCount(0);
    kernClose(handle);
    // Compares the last iteration's pixels with the source, after the timing has ended. A mismatch
    // marks the run as an error, and RatioReporter then leaves it out of the closing table.
    if (bits != image->bits) state.SkipWithError("tiled load gave other pixels");
    setRate(state, *image);
}

// ---- the untiled save on N threads ----
// faxSavePlain codes a large page in bands on several threads; savePlainInBands is the same save
// at a band height of the benchmark's choosing (the figures behind the save's band height and the
// least page it bands).

std::string plainPath() {
    static std::string path = (std::filesystem::temp_directory_path() / "codec_bench_plain_save.cal").string();
    return path;
}

std::vector<uint32_t>& plainSaveThreads() {
    static std::vector<uint32_t> counts;
    return counts;
}

template <class Save>
void timePlainSave(benchmark::State& state, Image* image, Save save) {
    BitmapDesc bitmap = bitmapOf(*image, image->bits);
    int64_t handle = kernOpen(plainPath().c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
    for (auto _ : state) {
        kernSeek(handle, 0, KERN_SEEK_SET);
        // Any callable taking the handle and the bitmap will do, as long as it returns 1 for
        // success.
        if (save(handle, bitmap) != 1) state.SkipWithError("untiled save failed");
    }
    kernClose(handle);
    setRate(state, *image);
}

void savePlain(benchmark::State& state, Image* image) {
    faxSetThreadCount(uint32_t(state.range(0)));
    timePlainSave(state, image, [](int64_t handle, BitmapDesc& bitmap) {
        return faxSavePlain(nullptr, handle, &bitmap, 1, 50, 0, 0, 0, 0, 0, 0, 0);
    });
    faxSetThreadCount(0);
}

void savePlainInBands(benchmark::State& state, Image* image) {
    // The order matches the registration, which passes the band height first and the thread count
    // second.
    uint32_t rows = uint32_t(state.range(0)), threads = uint32_t(state.range(1));
    timePlainSave(state, image, [rows, threads](int64_t handle, BitmapDesc& bitmap) {
        return calsfax::savePlainInBands(handle, &bitmap, threads, rows);
    });
}

// ---- what the machine gives at N threads, without files ----
// The tiled calls' speed-up at many threads is bounded by the machine: the tiles' decode over
// memory (the same claims, straight into a bitmap, no file) and a loop of pure arithmetic, both
// shared among the codec's pool of helpers as the calls share their tiles, show that bound in the
// same run.

struct TilesInMemory {
    const Image* image = nullptr;
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets, sizes;
    std::vector<uint8_t> bits;
    // One buffer per worker, picked by the worker's number, so no two threads decode through the
    // same scratch lines.
    std::vector<std::vector<uint8_t>> scratch;
    uint32_t columns = 0, rows = 0;
    calsfax::TileClaims claims;
};

// Decodes one tile straight into its place in the page bitmap. Tiles are 512 pixels or 64 whole
// bytes wide, so workers on neighbouring tiles never write the same byte and need no lock.
void decodeTileInMemory(TilesInMemory& tiles, uint32_t row, uint32_t column, calsfax::DecodeScratch& lines) {
    const Image& image = *tiles.image;
    uint32_t tile = row * tiles.columns + column;
    uint32_t x = column * 512, y = row * 512;
    // The last column takes whatever is left of the row. At a width of 14000, column 27 starts at
    // x = 13824 and keeps 176 pixels, which are 1750 - 27 * 64 = 22 bytes.
    bool last = image.width - x <= 512;
    calsfax::DecodeTarget target{tiles.bits.data() + size_t(y) * image.stride + column * 64, image.stride,
                                 std::min(512u, image.width - x), std::min(512u, image.rows - y),
                                 last ? image.stride - column * 64 : 64u};
    calsfax::BitReader reader;
    calsfax::initMemoryReader(reader, tiles.data.data() + tiles.offsets[tile], tiles.sizes[tile]);
    // The width stays 512 even for an edge tile, since Group 4 rows can only be read at the width
    // they were coded with; the target cuts the surplus. A worker has no benchmark state to report
    // an error through, so a failure ends the process.
    if (calsfax::decodeRows(reader, 512, target, lines) != 1) std::abort();
}

// In the tiled load's order and claims.
void decodeTilesInMemory(void* context, uint32_t worker) {
    TilesInMemory& tiles = *static_cast<TilesInMemory*>(context);
    calsfax::DecodeScratch lines = calsfax::carveDecodeScratch(tiles.scratch[worker].data(), 512);
    uint64_t first = 0;
    uint32_t taken = 0;
    // Each claim hands this worker a run of consecutive tiles, until none are left; a faster
    // worker simply claims more often. With 28 columns, tile 60 is row 2, column 4.
    while (calsfax::claimTiles(tiles.claims, &first, &taken))
        for (uint64_t tile = first; tile < first + taken; tile++)
            decodeTileInMemory(tiles, uint32_t(tile / tiles.columns), uint32_t(tile % tiles.columns), lines);
}

void decodeTiledInMemory(benchmark::State& state, Image* image) {
    TiledFile file;
    faxSetThreadCount(0);
    if (saveTiles(*image, file) != 1) {
        state.SkipWithError("tiled save failed");
        return;
    }
    TilesInMemory tiles;
    tiles.image = image;
    tiles.columns = (image->width + 511) / 512;
    tiles.rows = (image->rows + 511) / 512;
    std::ifstream in(tiledPath(), std::ios::binary);
    tiles.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    tiles.sizes = file.sizes;
    // The file's offsets also index the copy in memory, because the whole file is read and the
    // tiles begin at its first byte.
    tiles.offsets = file.offsets;
    tiles.bits.assign(image->bits.size(), 0);
    uint32_t workers = uint32_t(state.range(0));
    tiles.scratch.assign(workers, std::vector<uint8_t>(calsfax::decodeScratchBytes(512)));
    for (auto _ : state) {
        // The claims have to start over in every iteration: once all tiles are taken, a further
        // pass would find nothing to decode.
        calsfax::beginTileClaims(tiles.claims, uint64_t{tiles.columns} * tiles.rows, workers);
        calsfax::runOnPool(workers, decodeTilesInMemory, &tiles);
    }
    if (tiles.bits != image->bits) state.SkipWithError("tiles in memory gave other pixels");
    setRate(state, *image);
}

struct ArithmeticLoop {
    // Hands out the pieces: each worker takes the next number until it reaches kArithmeticPieces.
    std::atomic<uint32_t> next{0};
    // Every worker adds its result here, and arithmeticLoop reads the total, so the compiler
    // cannot drop the arithmetic as having no effect.
    std::atomic<uint64_t> sink{0};
};

// The total work is the same for any number of threads, so the ratio of two rates is directly the
// speed-up.
constexpr uint32_t kArithmeticPieces = 2000;

// One chain of multiplications: each waits for the one before, so a core does little else
// meanwhile, and the loop shows what N threads get when they do not compete for a core's units.
void runArithmeticPieces(void* context, uint32_t worker) {
    ArithmeticLoop& loop = *static_cast<ArithmeticLoop*>(context);
    uint64_t x = worker + 1;
    while (loop.next.fetch_add(1) < kArithmeticPieces)
        for (int i = 0; i < 10000; i++) x = x * 6364136223846793005ull + 1442695040888963407ull;
    loop.sink += x;
}

// Several independent chains of shifts, adds and multiplications that keep a core's units busy,
// as the decoder does: on a machine whose threads share cores (or power) this loop falls off
// with N where the single chain does not.
void runWideArithmeticPieces(void* context, uint32_t worker) {
    ArithmeticLoop& loop = *static_cast<ArithmeticLoop*>(context);
    // The starting values matter little, but e must not be 0, or the shifts and exclusive-ors
    // would keep it 0. A piece here differs from one in the single chain, so each loop's rate
    // compares only with its own one-thread rate.
    uint64_t a = worker + 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;
    while (loop.next.fetch_add(1) < kArithmeticPieces)
        for (int i = 0; i < 2500; i++) {
            a = a * 3 + b;
            b = b * 5 + c;
            c = c * 7 + d;
            d = d * 9 + a;
            e ^= e << 13;
            e ^= e >> 7;
            f += e;
            g ^= f >> 3;
            h += g;
        }
    loop.sink += a ^ b ^ c ^ d ^ e ^ f ^ g ^ h;
}

void arithmeticLoop(benchmark::State& state, calsfax::WorkerBody pieces) {
    ArithmeticLoop loop;
    for (auto _ : state) {
        // Without the reset the counter would still be past the last piece and every later
        // iteration would time an empty loop.
        loop.next = 0;
        calsfax::runOnPool(uint32_t(state.range(0)), pieces, &loop);
    }
    benchmark::DoNotOptimize(loop.sink.load());
    state.counters["pieces/s"] = benchmark::Counter(kArithmeticPieces, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- peak memory of a load ----

struct MemoryFigure {
    std::string what;
    uint64_t bitmapBytes, dataBytes, codecBytes;
};

std::vector<MemoryFigure>& memoryFigures() {
    static std::vector<MemoryFigure> figures;
    return figures;
}

// The codec's peak count is a test hook: a build without them (release) leaves the figures out.
void measureLoadMemory(Image& image) {
#if !defined(CALS_TEST_HOOKS)
    (void)image;
#else
    std::string plainPath = (std::filesystem::temp_directory_path() / "codec_bench_plain.cal").string();
    {
        // The block around this stream closes and flushes it before the file is opened again for
        // the load.
        std::ofstream out(plainPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.stream.data()), std::streamsize(image.stream.size()));
    }
    std::vector<uint8_t> bits(image.bits.size());
    BitmapDesc bitmap = bitmapOf(image, bits);
    FaxHeader header{};
    header.width = int32_t(image.width);
    header.height = int32_t(image.rows);
    int64_t handle = kernOpen(plainPath.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    // The count restarts right before the load, so the peak holds nothing from earlier work. The
    // same is done after saveTiles below, which keeps the save's own blocks out of the tiled
    // figure.
    faxTestResetPeakBytes();
    int32_t result = faxLoadPlain(nullptr, handle, &header, nullptr, &bitmap, 0, 0, 0);
    uint64_t plainPeak = faxTestPeakBytes();
    kernClose(handle);
    std::filesystem::remove(plainPath);
    if (result == 1) memoryFigures().push_back({image.name + ", untiled load", bits.size(), image.stream.size(), plainPeak});

    TiledFile tiles;
    if (saveTiles(image, tiles) != 1) return;
    uint64_t data = 0;
    for (uint32_t size : tiles.sizes) data += size;
    TileTable table{512, 512, tiles.offsets.data(), tiles.sizes.data(), tileCountOf(image)};
    handle = kernOpen(tiledPath().c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    faxTestResetPeakBytes();
    result = faxLoadTiled(nullptr, handle, &header, &table, nullptr, &bitmap, 0, 0, 0, tiles.flags.data());
    uint64_t tiledPeak = faxTestPeakBytes();
    kernClose(handle);
    if (result == 1)
        memoryFigures().push_back({image.name + ", tiled load (" + std::to_string(faxThreadCount()) + " threads)",
                                   bits.size(), data, tiledPeak});
#endif
}

// ---- the closing table ----

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // UseRealTime makes the library add "/real_time" to the name. Cutting it off turns
    // "SaveTiled/threads:4/real_time" into the key that printSummary asks for.
    static std::string nameOf(const Run& run) {
        std::string name = run.benchmark_name();
        size_t suffix = name.find("/real_time");
        return suffix == std::string::npos ? name : name.substr(0, suffix);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto found = run.counters.find("MPix/s");
            if (found == run.counters.end()) found = run.counters.find("pieces/s");
            // Only single repetitions count: failed runs and the mean, median and deviation rows
            // are passed over. A name seen for the first time starts at 0, so the maximum needs no
            // special case.
            if (!run.error_occurred && found != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[nameOf(run)] = std::max(rates[nameOf(run)], found->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

void printSummary(const RatioReporter& reporter) {
    // A benchmark that was filtered out or failed has the rate 0. The tables below test for 0 to
    // leave out its line and to avoid dividing by it.
    auto rate = [&reporter](const std::string& name) {
        auto found = reporter.rates.find(name);
        return found == reporter.rates.end() ? 0.0 : found->second;
    };
    // Each figure is the best repetition: on a shared machine the least disturbed run.
    std::printf("\nUntiled, one thread (megapixels per second, best of the repetitions):\n");
    std::printf("  %-22s %-7s %10s %10s %8s\n", "image", "", "ours", "libtiff", "ratio");
    for (const auto& image : images()) {
        for (const char* op : {"Decode", "Encode"}) {
            double ours = rate(std::string(op) + "/ours/" + image->name);
            double theirs = rate(std::string(op) + "/libtiff/" + image->name);
            if (ours == 0) continue;
            std::printf("  %-22s %-7s %10.1f %10.1f %7.2fx\n", image->name.c_str(), op, ours, theirs,
                        theirs > 0 ? ours / theirs : 0.0);
        }
    }
    std::printf("\nDecode without painting (the data's check), one thread: its time against the decode's, the\n"
                "least that a decode parsing on one thread and painting on another could take:\n");
    for (const auto& image : images()) {
        // Time is the inverse of rate, so the check's share of the decode's time is decode /
        // check: rates of 500 and 1000 MPix/s print 0.50x.
        double decode = rate("Decode/ours/" + image->name), check = rate("Check/ours/" + image->name);
        if (decode > 0 && check > 0)
            std::printf("  %-22s %10.1f MPix/s  %5.2fx the decode's time\n", image->name.c_str(), check, decode / check);
    }
    std::printf("\nTiled, %s (speed-up over one thread; target 0.7 x N):\n", images().back()->name.c_str());
    for (const char* op : {"SaveTiled", "LoadTiled", "TiledDecodeInMemory", "TiledArithmetic", "TiledWideArithmetic"}) {
        // The one-thread run is the base for each operation, so filtering it out removes all lines
        // of that operation. For example, 250 at one thread and 800 at four give 3.20x and 0.80 of
        // N.
        double one = rate(std::string(op) + "/threads:1");
        for (uint32_t threads : threadCounts()) {
            double many = rate(std::string(op) + "/threads:" + std::to_string(threads));
            if (many == 0 || one == 0) continue;
            std::printf("  %-19s %2u threads %9.1f %-8s  %5.2fx  (%.2f of N)\n", op, threads, many,
                        std::string(op).find("Arithmetic") != std::string::npos ? "pieces/s" : "MPix/s", many / one,
                        many / one / threads);
        }
    }
    std::printf("\nUntiled save on N threads (time against one thread; pages of 2 MiB and more in bands):\n");
    for (const auto& image : images()) {
        // These lines show time, not speed-up, so the division is the other way round: 100 MPix/s
        // at one thread and 400 at several print 0.25x.
        double one = rate("SavePlain/" + image->name + "/threads:1");
        for (uint32_t threads : plainSaveThreads()) {
            double many = rate("SavePlain/" + image->name + "/threads:" + std::to_string(threads));
            if (many == 0 || one == 0 || threads == 1) continue;
            std::printf("  %-22s %2u threads %9.1f MPix/s  %5.2fx the time\n", image->name.c_str(), threads, many,
                        one / many);
        }
    }
    std::printf("\nPeak memory of a load (the codec's own blocks, beside the bitmap and the data):\n");
    if (memoryFigures().empty()) std::printf("  (counted in a build with the test hooks only, such as cmake --preset dev)\n");
    for (const MemoryFigure& figure : memoryFigures())
        std::printf("  %-45s bitmap %7.1f MiB, data %6.2f MiB, codec %6.2f MiB\n", figure.what.c_str(),
                    figure.bitmapBytes / 1048576.0, figure.dataBytes / 1048576.0, figure.codecBytes / 1048576.0);
}

void registerAll() {
#if CALS_HAVE_LIBTIFF
    TIFFSetWarningHandler(nullptr);
    // CALS_CORPUS_DIR in the environment names another folder, as for bench/compare.
    const char* named = std::getenv("CALS_CORPUS_DIR");
    // An empty variable counts as unset and falls back to the folder compiled in.
    const std::string corpus = named && *named ? named : CALS_CORPUS_DIR;
    const std::pair<const char*, const char*> pages[] = {
        {"text400-01.tif", "text page"}, {"drawing.tif", "A1 drawing"}, {"dither.tif", "dithered photo"}};
    for (const auto& [file, name] : pages) {
        auto image = std::make_unique<Image>();
        if (readCorpusPage(corpus + "/" + file, name, *image))
            images().push_back(std::move(image));
        else
            std::fprintf(stderr, "sample page %s not found in %s: skipped\n", file, corpus.c_str());
    }
#endif
    // Added whether or not sample pages were found, so images() is never empty and back() below is
    // valid.
    auto drawing = std::make_unique<Image>(generatedDrawing(14000, 9900));
#if CALS_HAVE_LIBTIFF
    MemoryFile file;
    libtiffEncode(*drawing, file);
    TIFF* tiff = openMemory(file, "r");
    drawing->stream.resize(size_t(TIFFRawStripSize(tiff, 0)));
    // Reads the strip's coded bytes back without decoding them, so that the stream holds only the
    // Group 4 data and none of the TIFF around it.
    TIFFReadRawStrip(tiff, 0, drawing->stream.data(), tmsize_t(drawing->stream.size()));
    TIFFClose(tiff);
#else
    drawing->stream.resize(calsfax::streamBound(drawing->width, drawing->rows));
    OurEncoder encoder(*drawing);
    // encode fills out and returns the length, which marks the end of the copied range; both
    // arguments are evaluated before assign starts copying.
    drawing->stream.assign(encoder.out.begin(), encoder.out.begin() + encoder.encode(*drawing));
#endif
    images().push_back(std::move(drawing));
    // CALS_BENCH_PAGE=FILE.pbm adds a page of one's own as the last (bench/cores_bench gives it
    // bench/compare's A0 drawing), coded by our coder for both decoders.
    if (const char* page = std::getenv("CALS_BENCH_PAGE"); page && *page) {
        auto own = std::make_unique<Image>();
        if (readPbm(page, *own)) {
            own->stream.resize(calsfax::streamBound(own->width, own->rows));
            OurEncoder encoder(*own);
            own->stream.assign(encoder.out.begin(), encoder.out.begin() + encoder.encode(*own));
            images().push_back(std::move(own));
        } else {
            std::fprintf(stderr, "%s is not a raw PBM (P4): skipped\n", page);
        }
    }

    for (const auto& image : images()) {
        const Image* raw = image.get();
        benchmark::RegisterBenchmark(("Decode/ours/" + image->name).c_str(), decodeOurs, raw)->Unit(benchmark::kMillisecond);
#if CALS_HAVE_LIBTIFF
        benchmark::RegisterBenchmark(("Decode/libtiff/" + image->name).c_str(), decodeLibtiff, raw)
            ->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark(("Check/ours/" + image->name).c_str(), checkOurs, raw)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Encode/ours/" + image->name).c_str(), encodeOurs, raw)->Unit(benchmark::kMillisecond);
#if CALS_HAVE_LIBTIFF
        benchmark::RegisterBenchmark(("Encode/libtiff/" + image->name).c_str(), encodeLibtiff, raw)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    Image* large = images().back().get();
    // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into 1
    // and also stops at 16.
    uint32_t cores = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    // Powers of two strictly below the core count, then the count itself, so none appears twice: 8
    // cores give 1, 2, 4, 8 and 12 give 1, 2, 4, 8, 12.
    for (uint32_t threads = 1; threads < cores; threads *= 2) threadCounts().push_back(threads);
    threadCounts().push_back(cores);
    for (const char* op : {"SaveTiled", "LoadTiled"}) {
        auto* bench = benchmark::RegisterBenchmark(op, op[0] == 'S' ? saveTiled : loadTiled, large);
        // Wall time is needed because the library's default is the calling thread's processor
        // time, which misses the work of the helpers. The argument name puts "threads:N" into the
        // benchmark's name, where printSummary looks for it.
        bench->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
        for (uint32_t threads : threadCounts()) bench->Arg(threads);
    }
    uint32_t six = std::min(cores, 6u);
    plainSaveThreads() = {1, 2, six};
    if (cores > six) plainSaveThreads().push_back(cores);
    for (const auto& image : images()) {
        auto* bench = benchmark::RegisterBenchmark(("SavePlain/" + image->name).c_str(), savePlain, image.get());
        bench->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
        for (uint32_t threads : plainSaveThreads()) bench->Arg(threads);
    }
    for (const auto& image : images()) {
        auto* bands = benchmark::RegisterBenchmark(("SavePlainBands/" + image->name).c_str(), savePlainInBands, image.get());
        bands->ArgNames({"rows", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
        for (int64_t rows : {32, 64, 128, 256, 512, 1024}) bands->Args({rows, six});
    }
    // The machine's own bound beside them (no file, the same helpers).
    auto* inMemory = benchmark::RegisterBenchmark("TiledDecodeInMemory", decodeTiledInMemory, large);
    auto* arithmetic = benchmark::RegisterBenchmark("TiledArithmetic", arithmeticLoop, runArithmeticPieces);
    auto* wide = benchmark::RegisterBenchmark("TiledWideArithmetic", arithmeticLoop, runWideArithmeticPieces);
    for (auto* bench : {inMemory, arithmetic, wide}) {
        bench->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
        for (uint32_t threads : threadCounts()) bench->Arg(threads);
    }
    // Runs during registration, so the figures appear whatever filter is given, and before any
    // benchmark has changed the thread count.
    for (const auto& image : images()) measureLoadMemory(*image);
}

}  // namespace

int main(int argc, char** argv) {
    // Registration must come before RunSpecifiedBenchmarks, which runs only what is registered by
    // then. The images are therefore loaded and drawn even when the arguments are refused
    // afterwards.
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    // Removing a file that does not exist is no error, so this also works when a filter left out
    // the benchmarks that create it.
    std::filesystem::remove(tiledPath());
    std::filesystem::remove(plainPath());
    benchmark::Shutdown();
    return 0;
}
