// SPDX-License-Identifier: MIT
// test_support.cpp - helpers shared by the test programs.
#include "support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/kernel/kernel_testing.h"

namespace calstest {

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::random_device device;
    std::mt19937_64 random(device());
    for (;;) {
        fs::path candidate = fs::temp_directory_path() / ("calstest-" + std::to_string(random()));
        std::error_code error;
        // create_directory returns true only when it made the folder itself, so a name that is
        // already taken draws another number and no two objects share a folder.
        if (fs::create_directory(candidate, error)) {
            root = candidate.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code error;
    // The overload with an error code reports a failed removal without throwing a filesystem
    // error, which in a destructor would end the program.
    fs::remove_all(root, error);
}

std::string TempDir::path(const std::string& name) const { return (fs::path(root) / name).string(); }

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) { return fs::exists(path); }

std::string folderListing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that cannot be opened yields no entries, so the listing is ""
    // as for an empty folder.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        // UTF-8 on every platform, where string() would depend on the code page on Windows.
        std::u8string name = entry.path().filename().u8string();
        names.emplace_back(reinterpret_cast<const char*>(name.data()), name.size());
    }
    // Directory iteration has no specified order; sorting makes the listing comparable with a
    // fixed string.
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names) listing += (listing.empty() ? "" : " ") + name;
    return listing;
}

Bitmap::Bitmap(int32_t width, int32_t height, uint32_t bytesPerLine) {
    // Width 9 gives (9 + 7) / 8 = 2 bytes; a bytesPerLine other than 0 is taken as it is.
    uint32_t stride = bytesPerLine ? bytesPerLine : static_cast<uint32_t>((width + 7) / 8);
    pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(height > 0 ? height : 0), 0);
    desc.width = width;
    desc.height = height;
    desc.viewPerspective = 1;
    desc.xResolution = 300;
    desc.yResolution = 300;
    desc.bytesPerLine = stride;
    // This is the address of the vector's own buffer: resizing pixels can leave it dangling, and
    // in a copied Bitmap it still refers to the original's pixels.
    desc.bits = pixels.empty() ? nullptr : pixels.data();
}

// The leftmost pixel is the high bit: x = 10 is byte 1, shifted right by 7 - 2 = 5. Nothing checks
// the range, so x and y must lie inside the bitmap.
bool Bitmap::get(int32_t x, int32_t y) const {
    return (pixels[static_cast<size_t>(y) * desc.bytesPerLine + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
}

void Bitmap::set(int32_t x, int32_t y, bool black) {
    uint8_t& byte = pixels[static_cast<size_t>(y) * desc.bytesPerLine + static_cast<size_t>(x >> 3)];
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    byte = black ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

// Only Noise draws from the generator, once per pixel in row order, so the same seed and size
// repeat the same page. Pixels are only ever set, so the bitmap should come in white.
void fill(Bitmap& bitmap, Pattern pattern, uint32_t seed) {
    std::mt19937 random(seed);
    int32_t w = bitmap.desc.width, h = bitmap.desc.height;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            bool black = false;
            switch (pattern) {
                case Pattern::White: black = false; break;
                case Pattern::Black: black = true; break;
                // Squares of 8 x 8 pixels: (8, 0) gives 1 + 0, black, and (8, 8) gives 1 + 1,
                // white.
                case Pattern::Checker: black = ((x >> 3) + (y >> 3)) & 1; break;
                case Pattern::Noise: black = random() & 1; break;
                case Pattern::Drawing: {
                    // Lines, a frame and a few circles: the shapes of a technical drawing.
                    int32_t cx = x % 700 - 350, cy = y % 700 - 350;
                    int32_t r2 = cx * cx + cy * cy;
                    // The ring lies between radius 300 (90000 = 300 * 300) and just under 302,
                    // centred in each 700 x 700 cell.
                    black = (x % 97 == 0) || (y % 131 < 2) || (r2 > 90000 && r2 < 91200) || x == y ||
                            (x < 3 || y < 3 || x >= w - 3 || y >= h - 3);
                    break;
                }
            }
            if (black) bitmap.set(x, y);
        }
    }
}

std::string firstDifference(const Bitmap& a, const Bitmap& b) {
    if (a.desc.width != b.desc.width || a.desc.height != b.desc.height) return "size";
    uint32_t fullBytes = static_cast<uint32_t>(a.desc.width) / 8;
    uint32_t tailBits = static_cast<uint32_t>(a.desc.width) % 8;
    // Selects the used high bits of a row's last byte: width 300 has 37 full bytes and 4 tail
    // bits, and 0xFF00 >> 4 narrows to 0xF0.
    uint8_t tailMask = static_cast<uint8_t>(0xFF00 >> tailBits);
    for (int32_t y = 0; y < a.desc.height; y++) {
        const uint8_t* ra = a.pixels.data() + static_cast<size_t>(y) * a.desc.bytesPerLine;
        const uint8_t* rb = b.pixels.data() + static_cast<size_t>(y) * b.desc.bytesPerLine;
        // Without tail bits, ra[fullBytes] may lie past the row, and past the buffer in the last
        // one, so it is read only when there are some.
        bool same = std::memcmp(ra, rb, fullBytes) == 0 && (!tailBits || ((ra[fullBytes] ^ rb[fullBytes]) & tailMask) == 0);
        if (same) continue;
        // This slow search runs only in a row already known to differ, so it finds its pixel
        // there.
        for (int32_t x = 0; x < a.desc.width; x++)
            if (a.get(x, y) != b.get(x, y)) return std::to_string(x) + "," + std::to_string(y);
    }
    return "";
}

// Bitmaps of different sizes give "size", which is not empty, so they count as different.
bool samePixels(const Bitmap& a, const Bitmap& b) { return firstDifference(a, b).empty(); }

KernelCounts kernelCounts() { return KernelCounts{kernTestLiveBlocks(), kernTestOpenHandles()}; }

std::string describeLiveBlocks() {
    char buffer[4096];
    kernTestDescribeLiveBlocks(buffer, sizeof buffer);
    return buffer;
}

}  // namespace calstest
