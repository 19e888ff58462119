// png_read_fuzz.cpp - calstool's PNG reader (the quick read of plain 1-bit files and libpng's
// row-by-row read of every other kind) on any bytes: it must fail cleanly or read, never
// overrun, hang or allocate beyond the bitmap that the pixel limit allows.
//
// The reader takes a file name, so each input is written to a file of this process's own.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/raster/module_parts.h"

namespace {

// Small enough that a fuzzed IHDR cannot make the bitmap the run's cost.
constexpr uint64_t kMaxPixels = 4u * 1024 * 1024;

struct Target {
    std::vector<uint8_t> bits;
};

int32_t allocate(void* context, RasterBitmap* bitmap) {
    auto* target = static_cast<Target*>(context);
    if (bitmap->width <= 0 || bitmap->height <= 0 ||
        static_cast<uint64_t>(bitmap->width) * static_cast<uint64_t>(bitmap->height) > kMaxPixels)
        return -1002;  // calstool's "too large"
    bitmap->stride = static_cast<uint32_t>((static_cast<uint64_t>(bitmap->width) + 31) / 32 * 4);
    target->bits.assign(static_cast<size_t>(bitmap->stride) * static_cast<size_t>(bitmap->height), 0);
    bitmap->bits = target->bits.data();
    return 1;
}

const std::string& inputPath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("png_read_fuzz_" + std::to_string(::getpid()) + ".png")).string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(inputPath().c_str(), "wb");
    if (!file) return 0;
    bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;
    Target target;
    RasterAllocator allocator{&target, allocate};
    RasterBitmap bitmap{};
    RasterMessage message{};
    calstool::raster::readPng(inputPath().c_str(), &allocator, &bitmap, &message);
    return 0;
}
