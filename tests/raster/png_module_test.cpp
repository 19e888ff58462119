// SPDX-License-Identifier: MIT
// png_module_test.cpp - calstool's PNG reader and writer (tools/formats/png/png_module.cpp and
// png_writer.cpp), called directly.
//
// The writer's bands joined into one zlib stream are decoded by libpng and inflated by zlib
// (which checks the combined Adler-32), for bands of one row, images smaller than a band and
// widths that end inside a byte. The reader is compared, for every colour type and bit depth,
// plain and interlaced, with libpng's own decoding of the whole image thresholded by the same
// colour rule. Bad files give an error, and the pixel limit is checked before the bitmap is
// allocated.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "tools/host/colour_rule.h"
#include "tools/formats/png/png_writer.h"
#include "tools/host/results.h"

namespace fs = std::filesystem;
using calstool::raster::PngWriteOptions;
using calstool::raster::readPng;
using calstool::raster::writeBitonalPngWith;
using namespace calstool;  // the result codes

namespace {

// A folder of the test process's own, removed when it ends.
std::string tempPath(const std::string& name) {
    // The folder is made on the first call and shared by the tests of this process, so the same
    // name gives the same path again. Tests reuse names such as "kind.png" and rely on each write
    // replacing the whole file.
    static calstest::TempDir dir;
    return dir.path(name);
}

// The writer's file at path, through the sink of a stream the test opened.
int32_t writeBitonalPngAt(const std::string& path, const RasterBitmap* bitmap, const PngWriteOptions& options,
                          RasterMessage* message) {
    FILE* stream = std::fopen(path.c_str(), "wb");
    if (!stream) return TOOL_ERR_WRITE;
    FileSink file = fileSinkOf(stream);
    int32_t result = writeBitonalPngWith(&file, bitmap, options, message);
    // fclose flushes what stdio still holds, so a full disk may show only here. Just a result of 1
    // is replaced; an error code the writer gave is passed on unchanged.
    if (std::fclose(stream) != 0 && result == 1) result = TOOL_ERR_WRITE;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Bitmaps.

struct TestBitmap {
    // desc.bits points into the bits vector beside it. Moving a TestBitmap keeps that pointer
    // good, because a moved vector hands over its buffer, but a copy would have a desc that still
    // points into the source's buffer.
    RasterBitmap desc{};
    std::vector<uint8_t> bits;
};

// Gives a white page: a set bit is black and the vector starts as zeros. The two resolutions
// differ, so a reader or writer that swapped the axes would be caught where the tests compare
// them.
TestBitmap makeBitmap(int32_t width, int32_t height) {
    TestBitmap bitmap;
    bitmap.desc.width = width;
    bitmap.desc.height = height;
    // Rows are rounded up to whole 32-bit words: width 37 gives (37 + 31) / 32 * 4 = 8 bytes, of
    // which the last 27 bits are padding.
    bitmap.desc.stride = static_cast<uint32_t>((width + 31) / 32 * 4);
    bitmap.desc.xResolution = 300;
    bitmap.desc.yResolution = 200;
    bitmap.desc.viewPerspective = 1;
    bitmap.bits.assign(static_cast<size_t>(bitmap.desc.stride) * static_cast<size_t>(height), 0);
    bitmap.desc.bits = bitmap.bits.data();
    return bitmap;
}

// The leftmost pixel is the top bit of its byte: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
// There is no bounds check, so x and y must lie inside the bitmap.
bool pixel(const RasterBitmap& bitmap, int32_t x, int32_t y) {
    return (bitmap.bits[static_cast<size_t>(y) * bitmap.stride + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
}

// Sets a pixel black and has no way to clear one, so pictures are painted on a fresh white bitmap.
// An x past the width is accepted as long as it is inside the stride, which dirtyPadding relies
// on.
void setPixel(RasterBitmap& bitmap, int32_t x, int32_t y) {
    bitmap.bits[static_cast<size_t>(y) * bitmap.stride + static_cast<size_t>(x >> 3)] |=
        static_cast<uint8_t>(0x80 >> (x & 7));
}

enum class Picture { White, Black, Noise, Lines, LinesThenNoise, Ordered };

// Lines favour the "up" filter and the run-length bands, noise and ordered dither the others;
// LinesThenNoise gives bands of both kinds in one stream.
void paint(TestBitmap* bitmap, Picture picture, uint32_t seed) {
    RasterBitmap& desc = bitmap->desc;
    // The standard fixes the sequence of mt19937 for a given seed, so the same size, picture and
    // seed give the same pixels in each run, and a failure can be repeated.
    std::mt19937 random(seed);
    for (int32_t y = 0; y < desc.height; y++) {
        for (int32_t x = 0; x < desc.width; x++) {
            bool black = false;
            bool lines = (x % 11 == 3) || (y % 17 == 0) || (x + y) % 29 == 0;
            switch (picture) {
                case Picture::White: break;
                case Picture::Black: black = true; break;
                case Picture::Noise: black = random() % 3 == 0; break;
                case Picture::Lines: black = lines; break;
                // The switch is at half the height, rounded down: with 23 rows, rows 0 to 10 are
                // lines and 11 to 22 noise. The generator is drawn from only in the noise half. An
                // image of one row would be noise throughout.
                case Picture::LinesThenNoise: black = y < desc.height / 2 ? lines : random() % 2 == 0; break;
                case Picture::Ordered: black = ((x ^ y) & 3) == 0 || (x * 3 + y) % 7 == 0; break;
            }
            if (black) setPixel(desc, x, y);
        }
    }
}

// The bits past the width in every row set: the writer must not let them reach the file.
void dirtyPadding(TestBitmap* bitmap) {
    // For width 37 with its 8-byte stride this sets bits 37 to 63 of each row. A width that is a
    // multiple of 32 has no padding, and the bitmap stays as it was.
    RasterBitmap& desc = bitmap->desc;
    for (int32_t y = 0; y < desc.height; y++)
        for (int32_t x = desc.width; x < static_cast<int32_t>(desc.stride * 8); x++) setPixel(desc, x, y);
}

// ---------------------------------------------------------------------------------------------
// libpng's and zlib's view of a file.

struct Decoded {
    // Stays false when the file cannot be opened, with error left empty, and when libpng reports
    // an error, whose text is then in error. The other fields count only when this is true.
    bool ok = false;
    std::string error;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    std::vector<uint8_t> rgba;  // 8-bit RGBA, width * 4 bytes a row
    int bitDepth = 0;
    int colourType = 0;
};

// libpng requires that its error handler does not return. This one saves the text in the string
// given to the create call, then jumps to the setjmp in runDecode or runEncode, which returns
// false.
void onError(png_structp png, png_const_charp text) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = text;
    png_longjmp(png, 1);
}
// Replaces libpng's default handler, which would print to stderr; a warning does not make the
// decoding or the encoding fail.
void onWarning(png_structp, png_const_charp) {}

// libpng's whole-image decoding: every kind of PNG expanded to 8-bit RGBA, the interlacing
// undone by libpng.
bool runDecode(png_structp png, png_infop info, FILE* file, Decoded* out, std::vector<png_bytep>* rows) {
    // An error in any libpng call below lands here. The pixel buffer and the row pointers belong
    // to the caller, so the jump skips no destructor of this function, and decodeWithLibpng still
    // frees the structs and closes the file.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    // Depth and colour type are taken before the transformations are set, so they describe the
    // file itself. After png_read_update_info the same calls would describe the expanded 8-bit
    // RGBA rows.
    out->bitDepth = png_get_bit_depth(png, info);
    out->colourType = png_get_color_type(png, info);
    // Turns palette entries into RGB, widens grey below 8 bits to 8 and turns a tRNS chunk into an
    // alpha channel. The calls after it bring what remains to the same four bytes a pixel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Gives opaque alpha to pictures without any, while one that has an alpha channel, its own or
    // from tRNS, keeps it. The 4 bytes a pixel allocated below depend on this.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Must come before png_read_update_info, which settles the transformations. With it
    // png_read_image runs all the Adam7 passes and leaves complete rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out->rgba.assign(static_cast<size_t>(out->width) * 4 * out->height, 0);
    // The row pointers lead into rgba, so rgba must keep its size from here until png_read_image
    // has filled it.
    rows->resize(out->height);
    for (png_uint_32 y = 0; y < out->height; y++) (*rows)[y] = out->rgba.data() + static_cast<size_t>(y) * out->width * 4;
    png_read_image(png, rows->data());
    // Reads on to IEND, so a file that breaks off after its last image row is still reported as a
    // failed decode.
    png_read_end(png, nullptr);
    return true;
}

Decoded decodeWithLibpng(const std::string& path) {
    Decoded out;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return out;
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &out.error, onError, onWarning);
    png_infop info = png_create_info_struct(png);
    out.ok = runDecode(png, info, file, &out, &rows);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
}

// The bytes 00 00 01 2C give 300. The upper bytes are widened to uint32_t before the shift,
// because a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t bigEndian32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// The IDAT chunks' data end to end, and the chunk types in file order.
std::vector<uint8_t> idatStream(const std::vector<uint8_t>& file, std::vector<std::string>* types) {
    std::vector<uint8_t> stream;
    // Starts after the 8 signature bytes, which are not checked here. An empty chunk takes 12
    // bytes (length, type and CRC), so the loop ends when fewer than that remain.
    size_t at = 8;
    while (at + 12 <= file.size()) {
        uint32_t length = bigEndian32(&file[at]);
        std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        types->push_back(type);
        // A chunk that claims more bytes than the file holds ends the walk before its data is
        // touched. Its type has already been listed, so the list may end with a chunk that was cut
        // off.
        if (at + 12 + length > file.size()) break;
        // PNG lets one zlib stream be split over several IDAT chunks at any byte, so the data can
        // be inflated only after it has been joined.
        if (type == "IDAT") stream.insert(stream.end(), file.begin() + static_cast<long>(at + 8),
                                          file.begin() + static_cast<long>(at + 8 + length));
        at += 12 + length;
    }
    return stream;
}

// zlib's inflate of the whole stream, which checks the Adler-32; "" when it decodes to exactly
// expected bytes.
std::string inflateProblem(const std::vector<uint8_t>& stream, size_t expected) {
    // The 16 spare bytes let a stream that is slightly too long inflate, so the message can give
    // its real length. One longer than that fails with zlib's buffer error instead.
    std::vector<uint8_t> out(expected + 16);
    uLongf length = static_cast<uLongf>(out.size());
    int status = uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
    if (status != Z_OK) return "zlib: status " + std::to_string(status);
    if (length != expected) return "zlib: " + std::to_string(length) + " bytes, not " + std::to_string(expected);
    return {};
}

// The second command only asks the shell whether the program can be found, so a pngcheck whose -h
// ends with a non-zero status still counts as installed.
bool havePngcheck() { return std::system("pngcheck -h >/dev/null 2>&1") == 0 || std::system("command -v pngcheck >/dev/null 2>&1") == 0; }

// ---------------------------------------------------------------------------------------------
// The writer.

struct WriteCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t rowsPerBand;  // 0: the writer's own
    int32_t workers;      // below 1: one
    Picture picture;
};

// The sizes are chosen around the edges of the band division: 301 rows in sevens make 43 bands for
// 3 workers, and 203 rows in tens leave a last band of 3 rows. Widths 7, 8 and 9 lie on both sides
// of a full byte.
const WriteCase kWriteCases[] = {
    {"bands of one row", 37, 23, 1, 4, Picture::LinesThenNoise},
    {"one row, one band", 9, 1, 0, 0, Picture::Noise},
    {"smaller than a band", 13, 5, 0, 0, Picture::Lines},
    {"one pixel", 1, 1, 0, 0, Picture::Black},
    {"one pixel white", 1, 1, 0, 0, Picture::White},
    {"width 7", 7, 40, 3, 2, Picture::Noise},
    {"width 8", 8, 40, 3, 2, Picture::Lines},
    {"width 9", 9, 40, 5, 3, Picture::Ordered},
    {"width 63, more bands than workers", 63, 301, 7, 3, Picture::LinesThenNoise},
    {"width 1000, last band short", 1000, 203, 10, 8, Picture::LinesThenNoise},
    {"one worker", 77, 90, 4, 1, Picture::Noise},
    {"white page in many bands", 513, 600, 16, 0, Picture::White},
    {"the writer's own bands", 3001, 700, 0, 8, Picture::LinesThenNoise},
};

// Each case is checked from several sides: the pixels through libpng, the order of the chunks by a
// plain walk over the file, and the exact length and checksum of the joined stream through zlib. A
// fault in how the bands are joined may show in just one of them.
TEST(PngWriter, BandsJoinIntoOneStreamThatLibpngAndZlibDecode) {
    bool pngcheck = havePngcheck();
    if (!pngcheck) std::fprintf(stderr, "pngcheck is not installed: the files are not checked with it\n");
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        TestBitmap bitmap = makeBitmap(c.width, c.height);
        paint(&bitmap, c.picture, 7);
        std::string path = tempPath("written.png");
        RasterMessage message{};
        ASSERT_EQ(writeBitonalPngAt(path, &bitmap.desc, PngWriteOptions{c.rowsPerBand, c.workers}, &message),
                  1)
            << message.text;

        Decoded decoded = decodeWithLibpng(path);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.bitDepth, 1);
        EXPECT_EQ(decoded.colourType, PNG_COLOR_TYPE_GRAY);
        // The size is asserted rather than expected, because the loops below index the decoded
        // pixels by the size of the case.
        ASSERT_EQ(decoded.width, static_cast<png_uint_32>(c.width));
        ASSERT_EQ(decoded.height, static_cast<png_uint_32>(c.height));
        int differences = 0;
        for (int32_t y = 0; y < c.height; y++)
            for (int32_t x = 0; x < c.width; x++) {
                // The red byte is enough, as grey was expanded to three equal channels. Black is 0
                // in the decoded PNG but a set bit in the bitmap, hence the comparison with zero.
                bool black = decoded.rgba[(static_cast<size_t>(y) * c.width + x) * 4] == 0;
                differences += black != pixel(bitmap.desc, x, y);
            }
        EXPECT_EQ(differences, 0);

        std::vector<uint8_t> file = calstest::readFile(path);
        std::vector<std::string> types;
        std::vector<uint8_t> stream = idatStream(file, &types);
        // The least is IHDR, pHYs, one IDAT and IEND. It is an assertion because the lines below
        // read the front, the second and the last entry.
        ASSERT_GE(types.size(), 4u);
        EXPECT_EQ(types.front(), "IHDR");
        EXPECT_EQ(types[1], "pHYs");
        EXPECT_EQ(types.back(), "IEND");
        size_t rowBytes = (static_cast<size_t>(c.width) + 7) / 8;
        // Each row in the stream has one filter byte before its pixels: width 37 takes 5 + 1
        // bytes, so 23 rows must inflate to exactly 138.
        EXPECT_EQ(inflateProblem(stream, (rowBytes + 1) * static_cast<size_t>(c.height)), "");

        if (pngcheck) {
            EXPECT_EQ(std::system(("pngcheck -q " + path + " >/dev/null").c_str()), 0);
        }

        // The bits past the width are no pixels: set, they change nothing in the file.
        dirtyPadding(&bitmap);
        std::string dirty = tempPath("dirty.png");
        // Written with the same band height and workers as before, so the padding is the only
        // thing that could make the two files differ.
        ASSERT_EQ(writeBitonalPngAt(dirty, &bitmap.desc, PngWriteOptions{c.rowsPerBand, c.workers}, &message),
                  1);
        EXPECT_EQ(calstest::readFile(dirty), file);
    }
}

// The same pixels give the same file whatever the number of workers.
TEST(PngWriter, TheFileDoesNotDependOnTheWorkers) {
    TestBitmap bitmap = makeBitmap(401, 333);
    paint(&bitmap, Picture::LinesThenNoise, 3);
    std::vector<uint8_t> first;
    // The band height stays at 9 while the workers change, giving 37 bands for 333 rows. The test
    // says nothing about files of different band heights, whose bytes may differ.
    for (int32_t workers : {1, 2, 5, 16}) {
        std::string path = tempPath("workers.png");
        RasterMessage message{};
        ASSERT_EQ(writeBitonalPngAt(path, &bitmap.desc, PngWriteOptions{9, workers}, &message), 1);
        std::vector<uint8_t> bytes = calstest::readFile(path);
        // The run with one worker supplies the reference, and the others are held against it.
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << workers << " workers";
    }
}

TEST(PngWriter, AFileThatRefusesItsBytesIsAWriteError) {
    TestBitmap bitmap = makeBitmap(8, 8);
    RasterMessage message{};
    FileSink full{};
    // A sink that takes no bytes: it returns 0 and sets errno as a full disk would. The lambda
    // captures nothing, so it converts to the plain function pointer the sink holds.
    full.write = [](void*, const void*, size_t) -> int32_t {
        errno = ENOSPC;
        return 0;
    };
    EXPECT_EQ(writeBitonalPngWith(&full, &bitmap.desc, PngWriteOptions{}, &message), TOOL_ERR_WRITE);
    // The message was zeroed before the call, so a first character other than 0 shows that the
    // writer put a text there.
    EXPECT_NE(message.text[0], 0);
}

// A bitmap that another thread fills, row by row, as a decode does: it tells the rows it has
// finished, or gives up part-way.
struct Filling {
    const TestBitmap* source = nullptr;
    TestBitmap* target = nullptr;
    // This, source and target are set before the filling thread starts and are only read
    // afterwards, so they need no lock. The mutex guards rows and lost.
    int32_t failAt = -1;  // the row at which the fill gives up; -1: never
    std::mutex mutex;
    std::condition_variable changed;
    // A count of finished rows from the top, not an index: 6 means that rows 0 to 5 may be read.
    int32_t rows = 0;
    bool lost = false;
    // Atomic because several workers may raise it at once, before they take the mutex.
    std::atomic<int32_t> waits{0};
};

// The writer's side of the filling: blocks until the first rows rows are complete and returns 1,
// or returns 0 once the fill has given up.
int32_t waitForFilledRows(void* context, int32_t rows) {
    Filling* filling = static_cast<Filling*>(context);
    filling->waits++;
    std::unique_lock<std::mutex> lock(filling->mutex);
    // The condition is tested under the lock before sleeping and after each wake, so rows told
    // before the call are not missed and a spurious wake does no harm.
    filling->changed.wait(lock, [&] { return filling->lost || filling->rows >= rows; });
    // A lost fill outweighs rows already there: after a failure at row 100, a call asking for 90
    // rows gets 0 although they were filled.
    return filling->lost ? 0 : 1;
}

void fillRows(Filling* filling) {
    const RasterBitmap& from = filling->source->desc;
    RasterBitmap& to = filling->target->desc;
    for (int32_t y = 0; y < from.height; y++) {
        if (y == filling->failAt) {
            std::lock_guard<std::mutex> lock(filling->mutex);
            // Set under the mutex and told to all waiters. Without the notification, workers
            // already asleep for rows that will not come could wait for good, and the test would
            // hang.
            filling->lost = true;
            filling->changed.notify_all();
            return;
        }
        // Copied without the lock, since a reader may touch a row only after it has been told.
        // Publishing the count under the mutex then makes these bytes visible to the thread that
        // waited for them.
        std::memcpy(to.bits + static_cast<size_t>(y) * to.stride, from.bits + static_cast<size_t>(y) * from.stride,
                    from.stride);
        // Told in uneven groups, as a decode's blank stretches and bands of rows come.
        if (y % 13 == 5 || y + 1 == from.height) {
            std::lock_guard<std::mutex> lock(filling->mutex);
            // Told after rows 5, 18, 31 and so on, and after the last one. Of 257 rows the last
            // regular report gives 253, so without the extra one a wait for all 257 would not end.
            filling->rows = y + 1;
            filling->changed.notify_all();
        }
        if (y % 41 == 0) std::this_thread::yield();
    }
}

// Written while another thread still fills the bitmap, the file is the file of the finished
// bitmap, for any number of workers; a fill that gives up ends the write with TOOL_ERR_ROWS_LOST
// instead of a file, whatever the workers were waiting for.
TEST(PngWriter, WritesRowsAsTheyAreFilledAndStopsWhenTheFillFails) {
    TestBitmap picture = makeBitmap(301, 257);
    paint(&picture, Picture::LinesThenNoise, 5);
    std::string whole = tempPath("whole.png");
    RasterMessage message{};
    // The reference comes from the finished bitmap, without a wait callback, in the same bands of
    // 7 rows that the cases below use, so the bytes can be compared directly.
    ASSERT_EQ(writeBitonalPngAt(whole, &picture.desc, PngWriteOptions{7, 1}, &message), 1);
    std::vector<uint8_t> expected = calstest::readFile(whole);

    struct Case {
        int32_t workers;
        int32_t failAt;
    };
    // The failures come at the first row, with nothing filled, in the middle and at the last row.
    // Failing at 100 leaves 97 rows told, and failing at 256 leaves 253, though more were copied.
    for (Case c : {Case{1, -1}, Case{3, -1}, Case{8, -1}, Case{1, 0}, Case{4, 100}, Case{8, 256}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, failing at " + std::to_string(c.failAt));
        TestBitmap target = makeBitmap(picture.desc.width, picture.desc.height);
        Filling filling;
        filling.source = &picture;
        filling.target = &target;
        filling.failAt = c.failAt;
        RasterRowsReady ready{&filling, waitForFilledRows};
        PngWriteOptions options{7, c.workers, &ready};
        std::thread filler(fillRows, &filling);
        std::string path = tempPath("filling.png");
        int32_t result = writeBitonalPngAt(path, &target.desc, options, &message);
        // Joined before anything is checked: an ASSERT that returned while the thread was still
        // joinable would end the process, and filling and target must outlive the thread that uses
        // them.
        filler.join();
        // Shows that the writer did ask for rows. Otherwise a right file could just mean that the
        // fill finished before the write began.
        EXPECT_GT(filling.waits.load(), 0);
        if (c.failAt < 0) {
            ASSERT_EQ(result, 1) << message.text;
            EXPECT_EQ(calstest::readFile(path), expected);
        } else {
            EXPECT_EQ(result, TOOL_ERR_ROWS_LOST);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The reader.

// calstool's side of a read, as raster_host.cpp gives it: the pixel limit, then white rows.
struct ReadTarget {
    uint64_t maxPixels = 100000000;
    int allocations = 0;
    TestBitmap bitmap;
};

int32_t allocateForTest(void* context, RasterBitmap* bitmap) {
    auto* target = static_cast<ReadTarget*>(context);
    // Multiplied in 64 bits, because 100,000 x 100,000 is 10,000,000,000 and does not fit in 32.
    // The limit itself is still allowed; only a greater count is refused.
    uint64_t count = static_cast<uint64_t>(bitmap->width) * static_cast<uint64_t>(bitmap->height);
    if (count > target->maxPixels) return TOOL_ERR_TOO_LARGE;
    // Counted only after the limit has been passed, so 0 tells the tests that no bitmap was made.
    target->allocations++;
    TestBitmap made = makeBitmap(bitmap->width, bitmap->height);
    // The vector moves into the target, which owns the pixels after the read, and the reader gets
    // a pointer into it. Only the stride is taken from the made description, so its preset 300 x
    // 200 cannot pass for a resolution read from the file.
    target->bitmap.bits = std::move(made.bits);
    bitmap->stride = made.desc.stride;
    bitmap->bits = target->bitmap.bits.data();
    target->bitmap.desc = *bitmap;
    return 1;
}

struct ReadResult {
    int32_t code = 0;
    std::string message;
    ReadTarget target;
};

ReadResult readWithModule(const std::string& path, uint64_t maxPixels = 100000000) {
    ReadResult result;
    result.target.maxPixels = maxPixels;
    RasterAllocator allocator{&result.target, allocateForTest, 0, uint64_t{2} << 30};
    RasterBitmap bitmap{};
    RasterMessage message{};
    result.code = readPng(path.c_str(), &allocator, &bitmap, &message);
    result.message = message.text;
    // Without an allocation the target keeps its empty bitmap. The pointer in desc stays good when
    // the result is returned, since the vector keeps its buffer when moved.
    if (result.target.allocations > 0) result.target.bitmap.desc = bitmap;  // with the resolution read after
    return result;
}

struct PngKind {
    const char* name;
    int colourType;
    int bitDepth;
    bool transparentColour;  // a tRNS chunk
    bool everyFilter = false;  // libpng chooses among the five filters row by row, not "none" only
};

const PngKind kKinds[] = {
    {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false},
    {"grey 1, every filter", PNG_COLOR_TYPE_GRAY, 1, false, true},
    {"grey 1, tRNS", PNG_COLOR_TYPE_GRAY, 1, true},
    {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false},
    {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false},
    {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false},
    {"grey 8, tRNS", PNG_COLOR_TYPE_GRAY, 8, true},
    {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false},
    {"grey 16, tRNS", PNG_COLOR_TYPE_GRAY, 16, true},
    {"grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
    {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false},
    {"rgb 8, tRNS", PNG_COLOR_TYPE_RGB, 8, true},
    {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false},
    {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
    {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
    {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false},
    {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, false},
    {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, true},
    {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false},
    {"palette 8, tRNS", PNG_COLOR_TYPE_PALETTE, 8, true},
};

// The samples stored for one pixel. The default covers grey and palette, where the one sample is
// an index.
int channelsOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

bool runEncode(png_structp png, png_infop info, FILE* file, const PngKind& kind, bool interlaced, png_uint_32 width,
               png_uint_32 height, std::vector<png_bytep>* rows, std::mt19937* random) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, kind.bitDepth, kind.colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A palette has one entry for each value an index can take, 4 at depth 2, so random samples
    // cannot point past its end. The cap keeps depth 16 at 256, though only palette kinds use
    // these entries.
    int entries = 1 << std::min(kind.bitDepth, 8);
    std::vector<png_color> palette(static_cast<size_t>(entries));
    std::vector<png_byte> alphas(static_cast<size_t>(entries));
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (png_color& colour : palette)
            colour = {static_cast<png_byte>((*random)()), static_cast<png_byte>((*random)()),
                      static_cast<png_byte>((*random)())};
        png_set_PLTE(png, info, palette.data(), entries);
    }
    png_color_16 transparent{};
    if (kind.transparentColour) {
        if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
            for (png_byte& alpha : alphas) alpha = static_cast<png_byte>((*random)());
            png_set_tRNS(png, info, alphas.data(), entries, nullptr);
        } else {
            // For depth 8 top is 255, so the transparent grey is 85 and the transparent colour is
            // 51, 36, 127. At depth 1 the grey is 0, which makes black pixels the transparent
            // ones.
            uint16_t top = static_cast<uint16_t>((1u << kind.bitDepth) - 1);
            transparent.gray = static_cast<uint16_t>(kind.bitDepth == 1 ? 0 : top / 3);
            transparent.red = static_cast<uint16_t>(top / 5);
            transparent.green = static_cast<uint16_t>(top / 7);
            transparent.blue = static_cast<uint16_t>(top / 2);
            png_set_tRNS(png, info, nullptr, 0, &transparent);
        }
    }
    // pHYs counts pixels a metre in whole numbers: 11811 x 0.0254 is 299.9994, so the reader has
    // to round to give the 300 that the test expects.
    png_set_pHYs(png, info, 11811, 7874, PNG_RESOLUTION_METER);  // 300 x 200 dpi
    if (kind.everyFilter) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    // Takes whole rows in either case; for an interlaced picture libpng picks the pixels of each
    // Adam7 pass out of them itself.
    png_write_image(png, rows->data());
    png_write_end(png, info);
    return true;
}

// A PNG of the kind with random samples (a few of them the transparent colour), written by
// libpng.
bool writeWithLibpng(const std::string& path, const PngKind& kind, bool interlaced, png_uint_32 width,
                     png_uint_32 height, uint32_t seed) {
    std::mt19937 random(seed);
    size_t bitsPerPixel = static_cast<size_t>(channelsOf(kind.colourType) * kind.bitDepth);
    // Rounded up to whole bytes: width 37 takes 5 bytes at 1 bit a pixel and 222 as 16-bit RGB.
    // The unused bits at the end of a row are random too, so a reader that took them for pixels
    // would be noticed.
    size_t rowBytes = (width * bitsPerPixel + 7) / 8;
    std::vector<uint8_t> pixels(rowBytes * height);
    for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(random());
    // A random byte equals the transparent grey only about once in 256, too seldom for the small
    // sizes. Every fifth sample is set to 85, the value runEncode declares transparent at this
    // depth.
    if (kind.colourType == PNG_COLOR_TYPE_GRAY && kind.bitDepth == 8 && kind.transparentColour)
        for (size_t i = 0; i < pixels.size(); i += 5) pixels[i] = 255 / 3;
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; y++) rows[y] = pixels.data() + rowBytes * y;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::string error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onError, onWarning);
    png_infop info = png_create_info_struct(png);
    // The same generator goes on from the pixels to the palette and its alphas, so one seed
    // settles the whole file.
    bool ok = runEncode(png, info, file, kind, interlaced, width, height, &rows, &random);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return ok;
}

TEST(PngReader, EveryColourTypeAndBitDepthMatchesLibpngsDecodingThresholded) {
    struct Size {
        png_uint_32 width;
        png_uint_32 height;
    };
    // Widths that end inside a byte; sizes whose interlace passes are partly or wholly empty; a
    // width of whole 32-bit words, whose bitmap rows have no byte to spare for the filter byte.
    const Size sizes[] = {{37, 11}, {1, 1}, {3, 2}, {9, 17}, {64, 3}, {200, 40}};
    uint32_t seed = 1;
    for (const PngKind& kind : kKinds) {
        for (bool interlaced : {false, true}) {
            // The small sizes matter for Adam7: 1 x 1 has a pixel in the first of the seven passes
            // only, and 3 x 2 leaves the second, third and fifth empty.
            for (const Size& size : sizes) {
                std::string trace = std::string(kind.name) + (interlaced ? ", interlaced, " : ", ") +
                                    std::to_string(size.width) + " x " + std::to_string(size.height);
                SCOPED_TRACE(trace);
                std::string path = tempPath("kind.png");
                // Each file gets its own seed, counted up in a fixed order, so the pictures differ
                // from one another but are the same in every run.
                ASSERT_TRUE(writeWithLibpng(path, kind, interlaced, size.width, size.height, seed++));
                Decoded reference = decodeWithLibpng(path);
                ASSERT_TRUE(reference.ok) << reference.error;
                ReadResult read = readWithModule(path);
                ASSERT_EQ(read.code, 1) << read.message;
                const RasterBitmap& bitmap = read.target.bitmap.desc;
                ASSERT_EQ(bitmap.width, static_cast<int32_t>(size.width));
                ASSERT_EQ(bitmap.height, static_cast<int32_t>(size.height));
                EXPECT_EQ(bitmap.xResolution, 300);
                EXPECT_EQ(bitmap.yResolution, 200);
                int differences = 0;
                for (png_uint_32 y = 0; y < size.height; y++)
                    for (png_uint_32 x = 0; x < size.width; x++) {
                        const uint8_t* p = &reference.rgba[(static_cast<size_t>(y) * size.width + x) * 4];
                        // The rule gets libpng's 8-bit samples with their alpha, which is 255
                        // where the file has none. For 16-bit kinds this expects the reader to
                        // decide from the high byte of each sample, as png_set_strip_16 leaves it.
                        bool black = calstool::isBlackColour(p[0], p[1], p[2], p[3]);
                        differences += black != pixel(bitmap, static_cast<int32_t>(x), static_cast<int32_t>(y));
                    }
                EXPECT_EQ(differences, 0);
            }
        }
    }
}

// The writer's own files read back, through the 1-bit rows.
TEST(PngReader, ReadsBackWhatTheWriterWrote) {
    // Width 1001 leaves a single pixel in the last of its 126 bytes, and 77 rows in bands of 5 end
    // with a band of 2.
    TestBitmap bitmap = makeBitmap(1001, 77);
    paint(&bitmap, Picture::LinesThenNoise, 5);
    std::string path = tempPath("back.png");
    RasterMessage message{};
    ASSERT_EQ(writeBitonalPngAt(path, &bitmap.desc, PngWriteOptions{5, 3}, &message), 1);
    ReadResult read = readWithModule(path);
    ASSERT_EQ(read.code, 1) << read.message;
    // The resolution set by makeBitmap has gone through the pHYs chunk in pixels a metre and must
    // come back as the same whole numbers.
    EXPECT_EQ(read.target.bitmap.desc.xResolution, 300);
    EXPECT_EQ(read.target.bitmap.desc.yResolution, 200);
    int differences = 0;
    for (int32_t y = 0; y < 77; y++)
        for (int32_t x = 0; x < 1001; x++) differences += pixel(read.target.bitmap.desc, x, y) != pixel(bitmap.desc, x, y);
    EXPECT_EQ(differences, 0);
}

// ---------------------------------------------------------------------------------------------
// Bad files.

void putBigEndian32(std::vector<uint8_t>* bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back(static_cast<uint8_t>(value >> shift));
}

// The length field counts the data alone, while the CRC covers type and data but not the length.
// The start of the type is kept as an index because the inserts may move the vector's buffer.
void appendChunk(std::vector<uint8_t>* file, const char* type, const std::vector<uint8_t>& data) {
    putBigEndian32(file, static_cast<uint32_t>(data.size()));
    size_t typeAt = file->size();
    file->insert(file->end(), type, type + 4);
    file->insert(file->end(), data.begin(), data.end());
    uLong crc = crc32(0, file->data() + typeAt, static_cast<uInt>(4 + data.size()));
    putBigEndian32(file, static_cast<uint32_t>(crc));
}

// Width and height are not checked, so the tests can build headers with sizes no reader should
// accept. The three zeros are the compression method, the filter method and no interlacing.
std::vector<uint8_t> ihdr(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType) {
    std::vector<uint8_t> data;
    putBigEndian32(&data, width);
    putBigEndian32(&data, height);
    data.insert(data.end(), {bitDepth, colourType, 0, 0, 0});
    return data;
}

std::vector<uint8_t> deflated(const std::vector<uint8_t>& raw) {
    // length goes in as the room available, the worst case for this input, and comes back as the
    // bytes used; the vector is then cut to that.
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(length);
    compress2(out.data(), &length, raw.data(), static_cast<uLong>(raw.size()), 9);
    out.resize(length);
    return out;
}

// A PNG of the given IHDR whose image data inflates to rawBytes zeros (filter "none", black).
std::vector<uint8_t> pngOf(uint32_t width, uint32_t height, size_t rawBytes,
                           const std::vector<std::pair<const char*, std::vector<uint8_t>>>& before = {}) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The picture is 1-bit grey in each case. rawBytes is independent of the size given here,
    // which lets a caller claim a large image and supply little data.
    appendChunk(&file, "IHDR", ihdr(width, height, 1, 0));
    for (const auto& chunk : before) appendChunk(&file, chunk.first, chunk.second);
    appendChunk(&file, "IDAT", deflated(std::vector<uint8_t>(rawBytes, 0)));
    appendChunk(&file, "IEND", {});
    return file;
}

TEST(PngReader, BadFilesGiveAClearErrorAndThePixelLimitComesBeforeTheBitmap) {
    // A row of 100 pixels takes 13 bytes and its filter byte, so 50 rows inflate to 700. This file
    // must read without error first, so that the failures below come from the damage done to its
    // copies.
    const std::vector<uint8_t> good = pngOf(100, 50, 50 * 14);
    ASSERT_EQ(readWithModule([&] {
                  std::string path = tempPath("good.png");
                  calstest::writeFile(path, good);
                  return path;
              }())
                  .code,
              1);
    std::vector<uint8_t> badHeaderCrc = good;
    // 8 bytes of signature, 8 of length and type and 13 of header data come before it, so index 29
    // is the first byte of the CRC.
    badHeaderCrc[8 + 8 + 13] ^= 1;  // IHDR's CRC
    std::vector<uint8_t> badDataCrc = good;
    // IEND takes the last 12 bytes of the file, so the byte before them closes the IDAT chunk.
    badDataCrc[good.size() - 12 - 1] ^= 0x40;  // the last byte of IDAT's CRC
    std::vector<uint8_t> badData = good;
    // The signature and the 25 bytes of IHDR put the IDAT chunk at 33 and its data at 41; two more
    // bytes step over the zlib header.
    badData[8 + 25 + 8 + 2] ^= 0xFF;  // inside the deflate stream, the CRC then wrong as well

    std::vector<uint8_t> zeroes(64 * 1024 * 1024 / 8, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t maxPixels;
        int32_t code;
        const char* says;  // in the message, or "" for any message
        // Tells early refusals from late ones: damage in or before IHDR must be found before a
        // bitmap is made, while damage in the image data shows only afterwards.
        bool allocates;
    };
    // The 1 x 4,000,000,000 case has a limit of exactly that many pixels, so the allocator would
    // not refuse it; the error must come from the size itself, which does not fit the bitmap's
    // int32_t height.
    std::vector<Case> cases = {
        {"empty", {}, 100000000, TOOL_ERR_PNG, "truncated", false},
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8), 100000000, TOOL_ERR_PNG, "truncated",
         false},
        {"cut inside IHDR", std::vector<uint8_t>(good.begin(), good.begin() + 20), 100000000, TOOL_ERR_PNG, "truncated",
         false},
        {"cut inside IDAT", std::vector<uint8_t>(good.begin(), good.begin() + 50), 100000000, TOOL_ERR_PNG,
         "truncated", true},
        {"no IEND", std::vector<uint8_t>(good.begin(), good.end() - 12), 100000000, TOOL_ERR_PNG, "truncated", true},
        {"not a PNG", std::vector<uint8_t>(100, 'x'), 100000000, TOOL_ERR_PNG, "", false},
        {"IHDR CRC", badHeaderCrc, 100000000, TOOL_ERR_PNG, "CRC", false},
        {"IDAT CRC", badDataCrc, 100000000, TOOL_ERR_PNG, "CRC", true},
        {"IDAT bytes", badData, 100000000, TOOL_ERR_PNG, "", true},
        {"1 x 4,000,000,000", pngOf(1, 4000000000u, 16), 4000000000ull, TOOL_ERR_BAD_SIZE, "1 x 4000000000", false},
        {"4,000,000,000 x 1", pngOf(4000000000u, 1, 16), 4000000000ull, TOOL_ERR_BAD_SIZE, "4000000000 x 1", false},
        {"0 x 1", pngOf(0, 1, 16), 4000000000ull, TOOL_ERR_BAD_SIZE, "0 x 1", false},
        // A few hundred bytes that claim 10 gigapixels: refused by the limit, nothing allocated.
        {"10 gigapixels", pngOf(100000, 100000, 1000), 4000000000ull, TOOL_ERR_TOO_LARGE, "", false},
        // Within the limit, but the data ends long before the image does.
        {"image data short", pngOf(20000, 20000, 1000), 4000000000ull, TOOL_ERR_PNG, "", true},
        // A compressed text of 64 MiB is skipped unread.
        {"zTXt bomb", pngOf(100, 50, 50 * 14, {{"zTXt", [&] {
                                                   // A zTXt chunk starts with its keyword, a zero byte
                                                   // that ends it and a zero for the compression
                                                   // method; the zlib stream follows.
                                                   std::vector<uint8_t> data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
                                                   std::vector<uint8_t> text = deflated(zeroes);
                                                   data.insert(data.end(), text.begin(), text.end());
                                                   return data;
                                               }()}}),
         100000000, 1, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tempPath("bad.png");
        calstest::writeFile(path, c.bytes);
        ReadResult read = readWithModule(path, c.maxPixels);
        EXPECT_EQ(read.code, c.code) << read.message;
        if (c.code == TOOL_ERR_PNG) {
            EXPECT_FALSE(read.message.empty());
        }
        // Searching for an empty string succeeds at position 0, so a case with "" passes with any
        // message, including none.
        EXPECT_NE(read.message.find(c.says), std::string::npos) << read.message;
        EXPECT_EQ(read.target.allocations > 0, c.allocates);
    }
}

// calstool itself: a bad PNG converts to nothing, and no file appears at the output's name.
TEST(PngReader, CalstoolWritesNothingFromABadPng) {
    std::string tool = std::string(CALS_BINARY_DIR) + "/bin/calstool";
    if (!fs::exists(tool)) GTEST_SKIP() << "no calstool at " << tool;
    std::vector<uint8_t> truncated = pngOf(640, 480, 480 * 81);
    // Half the file still holds the complete IHDR, so the tool gets past the header and meets the
    // damage in the image data.
    truncated.resize(truncated.size() / 2);
    std::string input = tempPath("cut.png");
    calstest::writeFile(input, truncated);
    for (const char* extension : {".cal", ".pbm", ".tif", ".png"}) {
        std::string output = tempPath(std::string("out") + extension);
        // A file left at this name by anything earlier would look like output of the tool, so it
        // is removed before the run.
        fs::remove(output);
        int status = std::system(("'" + tool + "' convert '" + input + "' '" + output + "' >/dev/null 2>&1").c_str());
        EXPECT_NE(status, 0) << extension;
        EXPECT_FALSE(fs::exists(output)) << extension;
    }
}

}  // namespace
