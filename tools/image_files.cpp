// image_files.cpp - one entry for every format calstool reads or writes.
#include "tools/image_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "tools/output_file.h"
#include "tools/raster_io.h"
#include "tools/tiff_g4.h"
#include "tools/utf8.h"

namespace calstool {

namespace {

constexpr size_t kSniffBytes = 8;

Failure sniffFile(const std::string& path, Format* format) {
    std::error_code ignored;
    if (std::filesystem::is_directory(pathFromUtf8(path), ignored)) return {TOOL_ERR_OPEN, "it is a folder"};
    FILE* file = openFile(path, "rb");
    if (!file) return {TOOL_ERR_OPEN, std::strerror(errno)};
    uint8_t bytes[kSniffBytes] = {};
    size_t count = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    *format = sniffFormat(bytes, count);
    return {};
}

Format filterFormat(uint32_t formatCode) {
    switch (formatCode) {
        case FMT_CALS_TYPE1: return Format::Cals1;
        case FMT_CALS_TYPE2: return Format::Cals2;
        case FMT_CT4: return Format::Ct4;
        default: return Format::None;
    }
}

}  // namespace

Failure formatSupport(Format format) {
    if (format == Format::Png || format == Format::Tiff) return rasterSupport(format);
    if (formatEntry(format).builtIn) return {};
    return {TOOL_ERR_UNKNOWN_FORMAT, {}};
}

Failure readImageFile(const Filter& filter, const std::string& path, uint64_t maxPixels, Image* image,
                      Format* format) {
    // What a killed save left beside its name is never taken for the output it was to become.
    if (isUnfinishedOutput(path)) return {TOOL_ERR_OPEN, "it is the new file of a save that never finished"};
    Format sniffed = Format::None;
    Failure failure = sniffFile(path, &sniffed);
    if (!succeeded(failure)) return failure;
    *format = sniffed;
    switch (sniffed) {
        case Format::Png: return readPng(path, maxPixels, image);
        case Format::Tiff: return readTiffImage(path, maxPixels, image);
        case Format::Pbm: return readPbm(path, maxPixels, image);
        default: break;
    }
    FileFacts facts;
    failure = loadThroughFilter(filter, path, maxPixels, image, &facts);
    if (succeeded(failure)) *format = filterFormat(facts.info.formatCode);
    return failure;
}

Failure writeImageFile(const Filter& filter, const std::string& path, Format format, const Image& image) {
    const FormatEntry& entry = formatEntry(format);
    Failure supported = formatSupport(format);
    if (!succeeded(supported)) return supported;
    Image upright;
    const Image* source = &image;
    bool keepsPerspective = format == Format::Cals1 || format == Format::Cals2;
    if (!keepsPerspective && image.viewPerspective != 1) {
        if (image.viewPerspective < 1 || image.viewPerspective > 8) return {TOOL_ERR_BAD_ORIENTATION, {}};
        if (!makeUpright(image, &upright)) return {TOOL_ERR_OUT_OF_MEMORY, {}};
        source = &upright;
    }
    // A bitmap that is a view of the very file to be written (a PBM converted onto itself) is
    // copied first: writing the file would change the pixels under the writer.
    Image detached;
    if (source->bits.isViewOf(path)) {
        try {
            detached = *source;
        } catch (const std::bad_alloc&) {
            return {TOOL_ERR_OUT_OF_MEMORY, {}};
        }
        source = &detached;
    }
    // Each output is written whole or not at all: the filter's saves by fltSave, the others
    // through writeOutputFile. A failure leaves what was at path as it was.
    Failure failure;
    switch (format) {
        case Format::Png:
            failure = writeOutputFile(path, [&](const std::string& to) { return writePng(to, *source); });
            break;
        case Format::Pbm:
            failure = writeOutputFile(path, [&](const std::string& to) { return writePbm(to, *source); });
            break;
        case Format::Tiff:
            failure = writeOutputFile(path, [&](const std::string& to) { return writeTiff(to, *source); });
            break;
        default:
            failure = saveThroughFilter(filter, path, entry.filterCode, *source);
            if (failure.code == FLT_ERR_FILE_CREATE && failure.detail.empty()) failure.detail = whyNoNewFile(path);
            break;
    }
    return failure;
}

}  // namespace calstool
