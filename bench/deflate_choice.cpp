// SPDX-License-Identifier: MIT
// deflate_choice.cpp - zlib against libdeflate on the filtered rows of a 1-bit PNG, one thread:
// how long each inflates the file's stream, and how long each deflates the same rows and into
// how many bytes, beside calstool's own run-length coder (in pieces of 256 KiB, as the writer
// deflates its bands of line work). The figures behind calstool's choice of its run coder and
// zlib (in bands on every core) for writing and libdeflate for reading.
//
// usage: deflate_choice FILE.png [RUNS]
#include <libdeflate.h>
#include <zlib.h>

#include "tools/formats/png/run_deflate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector, the same as an empty file; zlibStream then
// finds no chunks in it and main reports that there is no image data.
std::vector<uint8_t> readAll(const char* path) {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path, "rb");
    if (!file) return bytes;
    uint8_t buffer[1 << 16];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

// Each byte is widened before its shift, since a plain uint8_t promotes to int and a top byte of
// 0x80 or more would not fit there after shifting by 24. Bytes 00 00 01 02 give 258.
uint32_t bigEndian32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// The IDAT chunks' data end to end: the zlib stream.
std::vector<uint8_t> zlibStream(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> stream;
    // Chunks start after the 8-byte PNG signature. Each costs 12 bytes besides its data: length,
    // type and a trailing CRC, which is stepped over without being checked.
    for (size_t at = 8; at + 12 <= file.size();) {
        size_t length = bigEndian32(&file[at]);
        // A chunk that claims more data than the file has left ends the walk, keeping what was
        // gathered before it.
        if (at + 12 + length > file.size()) break;
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), file.begin() + static_cast<long>(at + 8),
                          file.begin() + static_cast<long>(at + 8 + length));
        at += 12 + length;
    }
    return stream;
}

// The best of runs, in milliseconds.
double bestOf(int runs, const std::function<void()>& work) {
    // The start value only has to exceed a real timing. It would be returned as it is for zero
    // runs, so callers pass at least one.
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Setup and teardown of the zlib state fall inside the timed work. The result is the compressed
// length; out keeps its full bound size, so repeat runs with the same settings find it already
// large enough.
size_t zlibDeflate(const std::vector<uint8_t>& rows, int level, int strategy, std::vector<uint8_t>* out) {
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, 15, 8, strategy);
    // The bound depends on the stream's settings, so it is asked for after deflateInit2. It leaves
    // room for one Z_FINISH call to write everything.
    out->resize(deflateBound(&stream, static_cast<uLong>(rows.size())));
    stream.next_in = const_cast<uint8_t*>(rows.data());
    stream.avail_in = static_cast<uInt>(rows.size());
    stream.next_out = out->data();
    stream.avail_out = static_cast<uInt>(out->size());
    deflate(&stream, Z_FINISH);
    size_t bytes = stream.total_out;
    deflateEnd(&stream);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: deflate_choice FILE.png [RUNS]\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number, so "abc" means one run.
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<uint8_t> stream = zlibStream(readAll(argv[1]));
    // A zlib stream has a 2-byte header and a 4-byte checksum, so anything shorter cannot be one.
    // This also keeps the first buffer below from being empty, which doubling could never enlarge.
    if (stream.size() < 6) {
        std::fprintf(stderr, "deflate_choice: %s holds no image data\n", argv[1]);
        return 1;
    }
    // The rows' size: inflate once with zlib, growing the buffer.
    std::vector<uint8_t> rows(stream.size() * 4);
    // A 1000-byte stream tries 4000 bytes, then 8000, 16000 and so on while zlib reports the
    // buffer too small.
    for (;;) {
        uLongf length = static_cast<uLongf>(rows.size());
        int status = uncompress(rows.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
        if (status == Z_OK) {
            rows.resize(length);
            break;
        }
        if (status != Z_BUF_ERROR) {
            std::fprintf(stderr, "deflate_choice: zlib cannot inflate the image data (%d)\n", status);
            return 1;
        }
        rows.resize(rows.size() * 2);
    }
    std::printf("%s: %zu bytes of image data, %zu bytes of filtered rows; best of %d runs, one thread\n", argv[1],
                stream.size(), rows.size(), runs);

    std::vector<uint8_t> out(rows.size());
    double zlibInflate = bestOf(runs, [&] {
        // uncompress reads the capacity from length and overwrites it with the size written, so it
        // is set afresh for each run.
        uLongf length = static_cast<uLongf>(out.size());
        uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
    });
    // Allocated once outside the timing, whereas uncompress sets up its own state in every run.
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    double libdeflateInflate = bestOf(runs, [&] {
        size_t got = 0;
        libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), out.data(), out.size(), &got);
    });
    libdeflate_free_decompressor(inflater);
    std::printf("inflate: zlib %.1f ms, libdeflate %.1f ms\n", zlibInflate, libdeflateInflate);

    std::vector<uint8_t> packed;
    struct ZlibWay {
        const char* name;
        int level;
        int strategy;
    };
    for (ZlibWay way : {ZlibWay{"zlib run-length", 6, Z_RLE}, ZlibWay{"zlib level 1", 1, Z_DEFAULT_STRATEGY},
                        ZlibWay{"zlib level 6", 6, Z_DEFAULT_STRATEGY}}) {
        size_t bytes = 0;
        double ms = bestOf(runs, [&] { bytes = zlibDeflate(rows, way.level, way.strategy, &packed); });
        std::printf("deflate: %-18s %9zu bytes %8.1f ms\n", way.name, bytes, ms);
    }
    for (int level : {1, 6}) {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
        // Sized to the worst case before timing starts, so the runs measure compression without
        // buffer growth.
        packed.resize(libdeflate_zlib_compress_bound(compressor, rows.size()));
        size_t bytes = 0;
        double ms = bestOf(runs, [&] {
            bytes = libdeflate_zlib_compress(compressor, rows.data(), rows.size(), packed.data(), packed.size());
        });
        libdeflate_free_compressor(compressor);
        std::printf("deflate: libdeflate level %d %9zu bytes %8.1f ms\n", level, bytes, ms);
    }
    constexpr size_t kPiece = size_t{256} * 1024;
    size_t bytes = 0;
    double ms = bestOf(runs, [&] {
        // Drops the previous run's output but keeps the capacity, so that bytes counts one run
        // only.
        packed.clear();
        for (size_t at = 0; at < rows.size(); at += kPiece) {
            // Rows of 600 KiB go as 256, 256 and 88 KiB, with the last flag true for the third
            // alone. At exactly 512 KiB the second piece is flagged, and no empty piece follows.
            size_t piece = std::min(kPiece, rows.size() - at);
            calstool::raster::deflateRuns(rows.data() + at, piece, at + piece == rows.size(), &packed);
        }
        bytes = packed.size();
    });
    std::printf("deflate: %-18s %9zu bytes %8.1f ms\n", "calstool run coder", bytes, ms);
    return 0;
}
