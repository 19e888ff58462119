/* SPDX-License-Identifier: MIT */
// fax_test_helpers.h - what the fax codec's tests share: our coder and decoder on memory buffers,
// libtiff's Group 4 codec on the same images, and the generated images both are checked on.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/fax/g4_codec.h"
#include "support/test_support.h"

#if CALS_HAVE_LIBTIFF
#include <tiffio.h>

#include "support/tiff_tags.h"
#endif

namespace faxtest {

// A stream written as its codes' bit strings, spaces ignored ("001 0111 11" is H, white 2,
// black 2); it ends with zero bits to the byte.
inline std::vector<uint8_t> bitsOf(const std::string& text) {
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (count % 8 == 0) bytes.push_back(0);
        if (c == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
        count++;
    }
    return bytes;
}

using calstest::Bitmap;

// Our stream for the whole bitmap.
inline std::vector<uint8_t> encodeOurs(const Bitmap& image) {
    uint32_t width = static_cast<uint32_t>(image.desc.width), rows = static_cast<uint32_t>(image.desc.height);
    std::vector<uint8_t> out(calsfax::streamBound(width, rows));
    std::vector<uint8_t> scratch(calsfax::encodeScratchBytes(width));
    calsfax::EncodeSource source{image.pixels.data(), image.desc.bytesPerLine, width, rows};
    uint64_t length = calsfax::encodeStream(source, width, rows, scratch.data(), out.data(), 0);
    out.resize(length);
    return out;
}

// Decodes the size bytes at data, coded codeWidth wide, into the bitmap (clipped to it); returns the
// result code.
inline int32_t decodeOursFrom(const uint8_t* data, size_t size, uint32_t codeWidth, uint32_t codeRows, Bitmap& into) {
    uint32_t clip = std::min(codeWidth, static_cast<uint32_t>(into.desc.width));
    std::vector<uint8_t> scratch(calsfax::decodeScratchBytes(codeWidth));
    calsfax::DecodeScratch lines = calsfax::carveDecodeScratch(scratch.data(), codeWidth);
    calsfax::DecodeTarget target{into.pixels.data(), into.desc.bytesPerLine, clip,
                                 std::min(codeRows, static_cast<uint32_t>(into.desc.height)), into.desc.bytesPerLine};
    calsfax::BitReader reader;
    calsfax::initMemoryReader(reader, data, size);
    return calsfax::decodeRows(reader, codeWidth, target, lines);
}

// The same for a stream in a vector.
inline int32_t decodeOurs(const std::vector<uint8_t>& stream, uint32_t codeWidth, uint32_t codeRows, Bitmap& into) {
    return decodeOursFrom(stream.data(), stream.size(), codeWidth, codeRows, into);
}

// ---- generated images ----

// Noise in which each pixel is black with the given probability.
inline void fillNoise(Bitmap& image, double black, uint32_t seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution pixel(black);
    for (int32_t y = 0; y < image.desc.height; y++)
        for (int32_t x = 0; x < image.desc.width; x++) image.set(x, y, pixel(random));
}

// Rows of alternating runs whose lengths walk through 0..limit, shifting from row to row, so that
// every run length and every mode code occurs.
inline void fillRunLengths(Bitmap& image, uint32_t limit, uint32_t seed) {
    std::mt19937 random(seed);
    for (int32_t y = 0; y < image.desc.height; y++) {
        int32_t x = 0;
        bool black = (y & 1) != 0;
        while (x < image.desc.width) {
            int32_t run = 1 + static_cast<int32_t>(random() % limit);
            for (int32_t i = 0; i < run && x < image.desc.width; i++, x++) image.set(x, y, black);
            black = !black;
        }
    }
}

struct NamedImage {
    std::string name;
    Bitmap image;
};

// The generated images of the differential tests: boundaries of width and of run length.
inline std::vector<NamedImage> generatedImages() {
    std::vector<NamedImage> images;
    auto add = [&images](std::string name, int32_t width, int32_t height) -> Bitmap& {
        images.push_back({std::move(name), Bitmap(width, height)});
        return images.back().image;
    };
    for (int32_t width : {1, 7, 8, 9, 63, 64, 65, 511, 512, 513}) {
        std::string w = std::to_string(width);
        add("blank" + w, width, 9);
        calstest::fill(add("black" + w, width, 9), calstest::Pattern::Black);
        calstest::fill(add("checker" + w, width, 17), calstest::Pattern::Checker);
        fillNoise(add("noise" + w, width, 40), 0.5, static_cast<uint32_t>(width));
        Bitmap& ends = add("rowends" + w, width, 6);
        ends.set(0, 1);
        ends.set(width - 1, 2);
        ends.set(0, 3);
        ends.set(width - 1, 3);
        ends.set(width - 1, 4);
    }
    calstest::fill(add("drawing", 1700, 1300), calstest::Pattern::Drawing);
    fillNoise(add("sparse", 2000, 300), 0.02, 7);
    fillNoise(add("dense", 2000, 300), 0.9, 8);
    fillRunLengths(add("runs70", 3000, 200), 70, 9);
    fillRunLengths(add("runs3000", 9000, 120), 3000, 10);
    // Runs over 2560 that need several make-up codes, of both colours, ending at the row's end.
    Bitmap& longRuns = add("longruns", 13000, 8);
    for (int32_t x = 2; x < 12999; x++) longRuns.set(x, 1);
    for (int32_t x = 5200; x < 13000; x++) longRuns.set(x, 3);
    for (int32_t x = 0; x < 7700; x++) longRuns.set(x, 5);
    longRuns.set(12999, 6);
    return images;
}

#if CALS_HAVE_LIBTIFF

// libtiff speaks through its own handlers; the tests only look at results.
inline void silenceLibtiff() {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

// Writes a one-strip Group 4 TIFF: pixels coded by libtiff, or (rawStrip) our stream as it is.
inline bool writeTiff(const std::string& path, uint32_t width, uint32_t rows, const Bitmap* image,
                      const std::vector<uint8_t>* rawStrip) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return false;
    calstest::setBilevelTags(tiff, width, rows, COMPRESSION_CCITTFAX4);
    bool written;
    if (rawStrip) {
        written = TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(rawStrip->data()),
                                    static_cast<tmsize_t>(rawStrip->size())) >= 0;
    } else {
        // libtiff takes rows of (width + 7) / 8 bytes.
        uint32_t rowBytes = (width + 7) / 8;
        std::vector<uint8_t> packed(static_cast<size_t>(rowBytes) * rows);
        for (uint32_t y = 0; y < rows; y++)
            std::memcpy(packed.data() + static_cast<size_t>(y) * rowBytes,
                        image->pixels.data() + static_cast<size_t>(y) * image->desc.bytesPerLine, rowBytes);
        written = TIFFWriteEncodedStrip(tiff, 0, packed.data(), static_cast<tmsize_t>(packed.size())) >= 0;
    }
    TIFFClose(tiff);
    return written;
}

// libtiff's Group 4 stream of the bitmap.
inline std::vector<uint8_t> encodeLibtiff(const Bitmap& image, const std::string& scratchPath) {
    uint32_t width = static_cast<uint32_t>(image.desc.width), rows = static_cast<uint32_t>(image.desc.height);
    if (!writeTiff(scratchPath, width, rows, &image, nullptr)) return {};
    TIFF* tiff = TIFFOpen(scratchPath.c_str(), "r");
    if (!tiff) return {};
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFRawStripSize(tiff, 0)));
    tmsize_t got = TIFFReadRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tiff);
    strip.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return strip;
}

// libtiff's pixels for a Group 4 stream; false when libtiff reports an error.
inline bool decodeLibtiff(const std::vector<uint8_t>& stream, uint32_t width, uint32_t rows,
                          const std::string& scratchPath, Bitmap& into) {
    if (!writeTiff(scratchPath, width, rows, nullptr, &stream)) return false;
    TIFF* tiff = TIFFOpen(scratchPath.c_str(), "r");
    if (!tiff) return false;
    uint32_t rowBytes = (width + 7) / 8;
    std::vector<uint8_t> packed(static_cast<size_t>(rowBytes) * rows);
    tmsize_t got = TIFFReadEncodedStrip(tiff, 0, packed.data(), static_cast<tmsize_t>(packed.size()));
    TIFFClose(tiff);
    if (got != static_cast<tmsize_t>(packed.size())) return false;
    into = Bitmap(static_cast<int32_t>(width), static_cast<int32_t>(rows));
    std::memcpy(into.pixels.data(), packed.data(), packed.size());
    return true;
}

// A single-strip Group 4 TIFF of the sample corpus: its stream as written, and its pixels.
struct CorpusPage {
    uint32_t width = 0, rows = 0;
    std::vector<uint8_t> stream;
    Bitmap pixels{1, 1};
};

inline bool readCorpusPage(const std::string& path, CorpusPage& page) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return false;
    uint16_t compression = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.rows);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    bool ok = compression == COMPRESSION_CCITTFAX4 && TIFFNumberOfStrips(tiff) == 1;
    if (ok) {
        page.stream.resize(static_cast<size_t>(TIFFRawStripSize(tiff, 0)));
        ok = TIFFReadRawStrip(tiff, 0, page.stream.data(), static_cast<tmsize_t>(page.stream.size())) > 0;
    }
    if (ok) {
        uint32_t rowBytes = (page.width + 7) / 8;
        page.pixels = Bitmap(static_cast<int32_t>(page.width), static_cast<int32_t>(page.rows));
        ok = TIFFReadEncodedStrip(tiff, 0, page.pixels.pixels.data(),
                                  static_cast<tmsize_t>(static_cast<size_t>(rowBytes) * page.rows)) > 0;
    }
    TIFFClose(tiff);
    return ok;
}

#endif  // CALS_HAVE_LIBTIFF

inline std::string corpusPath(const char* name) { return std::string(CALS_CORPUS_DIR) + "/" + name; }

}  // namespace faxtest
