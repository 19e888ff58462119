// image_files.cpp - one entry for every format calstool reads or writes.
#include "tools/formats/image_files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "tools/formats/cals/cals_notes.h"
#include "tools/formats/header_facts.h"
#include "tools/host/output_file.h"
#include "tools/formats/raster_io.h"
#include "tools/formats/tiff/tiff_g4.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

constexpr size_t kSniffBytes = 16;

// The first bytes of a file and its length, for the format and for saying what it is.
struct FileStart {
    uint8_t bytes[kSniffBytes] = {};
    size_t count = 0;
    uint64_t size = 0;
};

Failure readFileStart(const std::string& path, FileStart* start) {
    std::error_code ignored;
    if (std::filesystem::is_directory(pathFromUtf8(path), ignored)) return {TOOL_ERR_OPEN, "it is a folder"};
    FILE* file = openFile(path, "rb");
    if (!file) return {TOOL_ERR_OPEN, std::strerror(errno)};
    start->count = std::fread(start->bytes, 1, sizeof start->bytes, file);
    std::fclose(file);
    std::error_code sizeError;
    uint64_t size = std::filesystem::file_size(pathFromUtf8(path), sizeError);
    start->size = sizeError ? start->count : size;
    return {};
}

// A CALS text header starts with a keyword and its colon ("srcdocid:"), a bare ODA document
// with 0xA0: the filter's reason stands for such a file. Anything else is none of the formats.
bool startsLikeCals(const FileStart& start) {
    if (start.count > 0 && start.bytes[0] == 0xA0) return true;
    size_t i = 0;
    while (i < start.count && std::islower(start.bytes[i])) i++;
    return i > 0 && i < start.count && start.bytes[i] == ':';
}

std::string whatTheFileIs(const FileStart& start) {
    if (start.size == 0) return "the file is empty";
    if (start.size < kSniffBytes) return "it holds only " + std::to_string(start.size) + (start.size == 1 ? " byte" : " bytes");
    bool text = true;
    for (size_t i = 0; i < start.count; i++) {
        uint8_t c = start.bytes[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') text = false;
        if (c == 0x7F) text = false;
    }
    if (text) return "it is text";
    std::string hex = "it begins";
    for (size_t i = 0; i < 8 && i < start.count; i++) {
        char pair[4];
        std::snprintf(pair, sizeof pair, " %02X", start.bytes[i]);
        hex += pair;
    }
    return hex;
}

// The filter's refusal of a file that starts like none of its formats, as none of calstool's.
Failure asNotAnImage(const Failure& failure, const FileStart& start) {
    bool refused = failure.code == FLT_ERR_FILE_FORMAT || failure.code == FLT_ERR_FILE_READ;
    if (!refused || startsLikeCals(start)) return failure;
    return {TOOL_ERR_NOT_AN_IMAGE, whatTheFileIs(start)};
}

Format filterFormat(uint32_t formatCode) {
    switch (formatCode) {
        case FMT_CALS_TYPE1: return Format::Cals1;
        case FMT_CALS_TYPE2: return Format::Cals2;
        case FMT_CT4: return Format::Ct4;
        default: return Format::None;
    }
}

Failure describeOwnFormat(const std::string& path, Format format, uint32_t page, HeaderFacts* facts) {
    FILE* file = openFile(path, "rb");
    if (!file) return {TOOL_ERR_OPEN, std::strerror(errno)};
    Failure failure;
    switch (format) {
        case Format::Png: failure = describePngHeader(file, facts); break;
        case Format::Tiff: failure = describeTiffHeader(file, page, facts); break;
        default: failure = describeNetpbmHeader(file, facts); break;
    }
    std::fclose(file);
    return failure;
}

// The page of a TIFF to read, from 0; the page count from the file's directories, with a note
// when the file has more pages than the one read. libtiff has the last word on a TIFF whose
// directories calstool's reading does not follow.
Failure chooseTiffPage(const std::string& path, ReadNotes* notes, uint32_t* page) {
    uint32_t asked = notes && notes->page ? notes->page : 1;
    *page = asked - 1;
    HeaderFacts facts;
    Failure described = describeOwnFormat(path, Format::Tiff, asked, &facts);
    if (described.code == TOOL_ERR_NO_PAGE) return described;
    if (!succeeded(described) || facts.pages < 2 || !notes) return {};
    if (notes->page == 0)
        notes->warnings.push_back("a TIFF of " + std::to_string(facts.pages) + " pages: page 1 read (--page N reads another)");
    return {};
}

// CT4's header holds both sides and the resolution in 16 bits.
Failure checkCt4Fits(const Image& image) {
    if (image.width > CT4_MAX_WIDTH || image.height > CT4_MAX_HEIGHT)
        return {TOOL_ERR_CANNOT_HOLD, "CT4 holds at most " + std::to_string(CT4_MAX_WIDTH) + " x " +
                                          std::to_string(CT4_MAX_HEIGHT) + " pixels; the image is " +
                                          std::to_string(image.width) + " x " + std::to_string(image.height)};
    if (image.xResolution > CT4_MAX_RESOLUTION)
        return {TOOL_ERR_CANNOT_HOLD, "CT4 holds at most " + std::to_string(CT4_MAX_RESOLUTION) +
                                          " dpi; the image has " + std::to_string(image.xResolution) + " dpi"};
    return {};
}

// CALS and CT4 headers hold one resolution: the x resolution is written, and a different y
// resolution would be lost in silence.
void noteOneResolution(const FormatEntry& entry, const Image& image, std::vector<std::string>* warnings) {
    if (!warnings || image.xResolution == image.yResolution) return;
    warnings->push_back("resolution " + std::to_string(image.xResolution) + " x " + std::to_string(image.yResolution) +
                        " dpi: " + entry.title + " holds one; " + std::to_string(image.xResolution) + " dpi written");
}

// The density that the CALS header was written with, as the filter reads it back.
void noteCalsDensity(const Filter& filter, const std::string& path, const Image& image,
                     std::vector<std::string>* warnings) {
    FileFacts written;
    if (!warnings || !succeeded(describeFile(filter, path, &written))) return;
    if (static_cast<int64_t>(written.info.xResolution) == image.xResolution) return;
    warnings->push_back("resolution " + std::to_string(image.xResolution) + " dpi written as " +
                        std::to_string(written.info.xResolution) + " dpi, the CALS density it rounds to");
}

}  // namespace

Failure formatSupport(Format format) {
    if (format == Format::Png || format == Format::Tiff) return rasterSupport(format);
    if (formatEntry(format).builtIn) return {};
    return {TOOL_ERR_UNKNOWN_FORMAT, {}};
}

Failure readImageFile(const Filter& filter, const std::string& path, uint64_t maxPixels, Image* image,
                      Format* format, ReadNotes* notes) {
    // What a killed save left beside its name is never taken for the output it was to become.
    if (isUnfinishedOutput(path)) return {TOOL_ERR_OPEN, "it is the new file of a save that never finished"};
    FileStart start;
    Failure failure = readFileStart(path, &start);
    if (!succeeded(failure)) return failure;
    Format sniffed = sniffFormat(start.bytes, start.count);
    *format = sniffed;
    if (sniffed == Format::Tiff) {
        uint32_t page = 0;
        failure = chooseTiffPage(path, notes, &page);
        if (!succeeded(failure)) return failure;
        return readTiffImage(path, maxPixels, page, image);
    }
    if (notes && notes->page > 1) return noSuchPage(notes->page, 1);
    if (sniffed == Format::Png) return readPng(path, maxPixels, image);
    if (sniffed == Format::Pbm) return readPbm(path, maxPixels, image);
    FileFacts facts;
    failure = loadThroughFilter(filter, path, maxPixels, image, &facts);
    if (!succeeded(failure)) return asNotAnImage(failure, start);
    *format = filterFormat(facts.info.formatCode);
    if (notes) noteCalsHeader(path, facts.info, &notes->warnings);
    return {};
}

Failure describeImageFile(const Filter& filter, const std::string& path, uint32_t page, ImageFacts* facts) {
    FileStart start;
    Failure failure = readFileStart(path, &start);
    if (!succeeded(failure)) return failure;
    Format sniffed = sniffFormat(start.bytes, start.count);
    if (page == 0) page = 1;
    if (sniffed != Format::Tiff && page > 1) return noSuchPage(page, 1);
    facts->format = sniffed;
    if (sniffed == Format::None) {
        FileFacts filterFacts;
        failure = describeFile(filter, path, &filterFacts);
        if (!succeeded(failure)) return asNotAnImage(failure, start);
        const FileInfo& info = filterFacts.info;
        facts->format = filterFormat(info.formatCode);
        facts->formatName = filterFormatName(info.formatCode);
        facts->formatCode = info.formatCode;
        facts->width = info.width;
        facts->height = info.height;
        facts->bitsPerPixel = info.bitsPerPixel;
        facts->xResolution = info.xResolution;
        facts->yResolution = info.yResolution;
        facts->viewPerspective = info.viewPerspective;
        facts->compression = filterFacts.compression;
        facts->imageSize = info.imageSize;
        noteCalsHeader(path, info, &facts->warnings);
        return {};
    }
    HeaderFacts header;
    failure = describeOwnFormat(path, sniffed, page, &header);
    if (!succeeded(failure)) return failure;
    facts->formatName = header.formatName;
    facts->width = header.width;
    facts->height = header.height;
    facts->bitsPerPixel = header.bitsPerPixel;
    facts->xResolution = header.xResolution;
    facts->yResolution = header.yResolution ? header.yResolution : header.xResolution;
    facts->viewPerspective = header.viewPerspective;
    facts->compression = header.compression;
    facts->pages = header.pages;
    uint64_t pixels = 0;
    if (header.width <= INT32_MAX && pixelCount(header.width, header.height, &pixels))
        facts->imageSize = uint64_t{paddedStride(static_cast<int32_t>(header.width))} * header.height;
    return {};
}

std::string unknownResolution(const std::string& path, Format format) {
    std::string why;
    switch (format) {
        case Format::Cals1:
        case Format::Cals2: {
            std::string rdensty = calsRecordValue(path, "rdensty");
            why = rdensty.empty() ? "no rdensty record" : "rdensty: " + rdensty;
            break;
        }
        case Format::Png: why = "no pHYs chunk in metres"; break;
        case Format::Tiff: why = "no resolution tags in inches or centimetres"; break;
        default: why = "none in the format"; break;
    }
    return "unknown (" + why + "); " + std::to_string(kDefaultResolution) + " dpi assumed";
}

void settleResolution(const std::string& path, Format format, int32_t dpi, Image* image,
                      std::vector<std::string>* warnings) {
    if (dpi > 0) {
        image->xResolution = dpi;
        image->yResolution = dpi;
    } else if (!image->resolutionKnown && format != Format::Pbm) {
        warnings->push_back("resolution " + unknownResolution(path, format));
    }
}

Failure writeImageFile(const Filter& filter, const std::string& path, Format format, const Image& image,
                       std::vector<std::string>* warnings) {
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
    if (format == Format::Ct4) {
        Failure fits = checkCt4Fits(*source);
        if (!succeeded(fits)) return fits;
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
            if (succeeded(failure)) noteOneResolution(entry, *source, warnings);
            break;
    }
    if (succeeded(failure) && keepsPerspective) noteCalsDensity(filter, path, *source, warnings);
    return failure;
}

}  // namespace calstool
