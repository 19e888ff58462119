// png_format.cpp - PNG: its signature, its header for the facts, and the image through the raster
// module.
//
// SPDX-License-Identifier: MIT
#include "tools/formats/png/png_format.h"

#include <cerrno>
#include <cstring>

#include "tools/formats/header_facts.h"
#include "tools/formats/raster_io.h"
#include "tools/host/output_file.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

#if CALS_TOOL_HAVE_PNG
constexpr bool kHavePng = true;
#else
constexpr bool kHavePng = false;
#endif

bool sniffPng(const uint8_t* bytes, size_t count) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return count >= 8 && std::memcmp(bytes, kPngSignature, 8) == 0;
}

Failure describePng(const Filter&, const std::string& path, uint32_t, ImageFacts* facts) {
    FILE* file = openFile(path, "rb");
    if (!file) return {TOOL_ERR_OPEN, std::strerror(errno)};
    Failure failure = describePngHeader(file, facts);
    closeReadStream(file);
    return failure;
}

Failure readPngFile(const Filter&, const std::string& path, uint64_t maxPixels, ReadNotes*, Image* image) {
    return readPng(path, maxPixels, image);
}

Failure writePngFile(const Filter&, const std::string& path, const Image& image, uint32_t threads,
                     std::vector<std::string>*) {
    return writeOutputFile(path, [&](const FileSink& file) { return writePng(file, image, threads); });
}

std::string pngNoResolution(const std::string&) { return "no pHYs chunk in metres"; }

Failure pngSupport() { return rasterSupport(Format::Png); }

}  // namespace

// A row laid out by kind of field: names, code and flags, then the steps.
// clang-format off
const FormatRow kPngFormat = {
    Format::Png, "png", "", ".png", "PNG", 0, FORMAT_NEEDS_MODULE, kHavePng,
    sniffPng, describePng, readPngFile, writePngFile, pngNoResolution, pngSupport,
};
// clang-format on

}  // namespace calstool
