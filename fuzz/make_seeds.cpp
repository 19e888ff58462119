// SPDX-License-Identifier: MIT
// make_seeds.cpp - writes seed inputs for every fuzz target from files that the filter itself
// saves, so that the fuzzers start from valid files of each format rather than from nothing.
//
// Usage: fuzz_make_seeds OUTPUT [EXTRA_FILE...]
//   OUTPUT/<target>/ receives the seeds of each target, each in the input layout that its target
//   reads (see the comment at the top of each *_fuzz.cpp). EXTRA_FILE arguments are whole files
//   from elsewhere (other programs' CALS files, hand-built fixtures) that become seeds of the
//   whole load path and of the probe as they are.
// fuzz/make-seeds.sh runs it and merges the result into fuzz/corpus/.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "filter/calsfilter.h"

namespace fs = std::filesystem;

namespace {

struct Image {
    const char* name;
    int32_t width;
    int32_t height;
    int kind;  // 0 white, 1 lines and frames, 2 sparse noise, 3 checks
};

// Sizes at the boundaries that matter: one pixel, one tile, one tile and a pixel, several tiles,
// long thin images, widths that are and are not multiples of 8.
constexpr Image kImages[] = {
    {"one-pixel", 1, 1, 1},    {"white-tile", 512, 512, 0}, {"lines-513x512", 513, 512, 1},
    {"lines-600x530", 600, 530, 1}, {"noise-100x80", 100, 80, 2},  {"checks-64x64", 64, 64, 3},
    {"wide-1100x20", 1100, 20, 1},  {"tall-16x1030", 16, 1030, 1},
};

struct Pixels {
    BitmapDesc desc{};
    std::vector<uint8_t> bytes;
};

Pixels draw(const Image& image) {
    Pixels pixels;
    uint32_t stride = static_cast<uint32_t>((image.width + 7) / 8);
    pixels.bytes.assign(static_cast<size_t>(stride) * static_cast<size_t>(image.height), 0);
    std::mt19937 random(7);
    for (int32_t y = 0; y < image.height; y++) {
        for (int32_t x = 0; x < image.width; x++) {
            bool black = false;
            switch (image.kind) {
                case 1: black = x % 37 == 0 || y % 29 < 2 || x == y || x == 0 || y == image.height - 1; break;
                case 2: black = random() % 23 == 0; break;
                case 3: black = ((x >> 3) + (y >> 3)) & 1; break;
                default: break;
            }
            if (black) pixels.bytes[static_cast<size_t>(y) * stride + static_cast<size_t>(x / 8)] |= 0x80 >> (x % 8);
        }
    }
    pixels.desc.width = image.width;
    pixels.desc.height = image.height;
    pixels.desc.viewPerspective = 1;
    pixels.desc.xResolution = 300;
    pixels.desc.yResolution = 300;
    pixels.desc.bytesPerLine = stride;
    pixels.desc.bits = pixels.bytes.data();
    return pixels;
}

std::vector<uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeSeed(const fs::path& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void putU16(std::vector<uint8_t>& bytes, uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

std::vector<uint8_t> concat(std::vector<uint8_t> head, const std::vector<uint8_t>& tail, size_t from) {
    if (from < tail.size()) head.insert(head.end(), tail.begin() + static_cast<std::ptrdiff_t>(from), tail.end());
    return head;
}

constexpr size_t kTextHeaderSize = 2048;
constexpr size_t kCt4HeaderSize = 128;
constexpr size_t kCt4CellCount = 26;
constexpr size_t kCt4DataStart = 8;

// The seeds that each target makes of one file the filter saved.
void seedsOf(const fs::path& out, const std::string& name, uint32_t format, const Image& image,
             const std::vector<uint8_t>& file) {
    writeSeed(out / "load_fuzz", name, file);
    writeSeed(out / "probe_fuzz", name, std::vector<uint8_t>(file.begin(), file.begin() + std::min<size_t>(file.size(), 4096)));
    if (format == FMT_CALS_TYPE2 && file.size() > kTextHeaderSize) {
        std::vector<uint8_t> withHeader = {0};
        putU16(withHeader, static_cast<uint32_t>(image.width - 1));
        putU16(withHeader, static_cast<uint32_t>(image.height - 1));
        writeSeed(out / "oda_fuzz", name, concat(withHeader, file, kTextHeaderSize));
        std::vector<uint8_t> bare = {1, 0, 0, 0, 0};
        writeSeed(out / "oda_fuzz", name + "-bare", concat(bare, file, kTextHeaderSize));
        std::vector<uint8_t> bareFile(file.begin() + kTextHeaderSize, file.end());
        writeSeed(out / "load_fuzz", name + "-bare", bareFile);
        writeSeed(out / "probe_fuzz", name + "-bare", bareFile);
    }
    if (format == FMT_CT4 && file.size() > kCt4HeaderSize) {
        std::vector<uint8_t> fields;
        uint32_t widthBytes = static_cast<uint32_t>(file[6] | file[7] << 8);
        uint32_t height = static_cast<uint32_t>(file[4] | file[5] << 8);
        putU16(fields, widthBytes - 1);
        putU16(fields, height - 1);
        fields.push_back(static_cast<uint8_t>(file[kCt4CellCount] | 0x80));
        fields.push_back(file[kCt4DataStart + 2]);
        fields.push_back(file[kCt4DataStart + 3]);
        writeSeed(out / "ct4_fuzz", name, concat(fields, file, kCt4HeaderSize));
    }
}

// Round-trip seeds: the format, the size and a few pixel bytes, repeated or not.
void roundTripSeeds(const fs::path& out) {
    for (uint32_t format = 0; format < 3; format++) {
        for (const Image& image : kImages) {
            std::vector<uint8_t> bytes = {static_cast<uint8_t>(format)};
            putU16(bytes, static_cast<uint32_t>(image.width - 1));
            putU16(bytes, static_cast<uint32_t>(image.height - 1));
            bytes.push_back(static_cast<uint8_t>(image.kind == 2 ? 4 | 1 : 4));
            for (int i = 0; i < 16; i++) bytes.push_back(static_cast<uint8_t>(image.kind == 0 ? 0 : 0x81 >> (i % 3)));
            writeSeed(out / "roundtrip_fuzz", std::to_string(format) + "-" + image.name, bytes);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT [EXTRA_FILE...]\n", argv[0]);
        return 2;
    }
    fs::path out = argv[1];
    fs::create_directories(out);
    fs::path scratch = out / "scratch.bin";
    const struct {
        const char* name;
        uint32_t code;
    } formats[] = {{"type1", FMT_CALS_TYPE1}, {"ct4", FMT_CT4}, {"type2", FMT_CALS_TYPE2}};
    int failures = 0;
    for (const auto& format : formats) {
        for (const Image& image : kImages) {
            Pixels pixels = draw(image);
            fs::remove(scratch);
            std::string path = scratch.string();
            SaveRequest request{path.c_str(), &pixels.desc, 1, format.code, 0, 0, 0};
            int32_t result = fltSave(&request);
            if (result != FLT_SUCCESS) {
                std::fprintf(stderr, "%s %s: fltSave gave %d\n", format.name, image.name, result);
                failures++;
                continue;
            }
            seedsOf(out, std::string(format.name) + "-" + image.name, format.code, image, readAll(scratch));
        }
    }
    fs::remove(scratch);
    roundTripSeeds(out);
    for (int i = 2; i < argc; i++) {
        fs::path extra = argv[i];
        std::vector<uint8_t> bytes = readAll(extra);
        if (bytes.empty()) continue;
        writeSeed(out / "load_fuzz", "extra-" + extra.filename().string(), bytes);
        bytes.resize(std::min<size_t>(bytes.size(), 4096));
        writeSeed(out / "probe_fuzz", "extra-" + extra.filename().string(), bytes);
    }
    return failures ? 1 : 0;
}
