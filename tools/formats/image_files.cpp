// SPDX-License-Identifier: MIT
// image_files.cpp - one entry for every format calstool reads or writes.
#include "tools/formats/image_files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "tools/formats/header_facts.h"
#include "tools/host/output_file.h"
#include "tools/host/pipes.h"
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
    std::string notAFile = whyNoInputFile(path);
    if (!notAFile.empty()) return {TOOL_ERR_OPEN, notAFile};
    FILE* file = openFile(path, "rb");
    if (!file) return {TOOL_ERR_OPEN, std::strerror(errno)};
    start->count = std::fread(start->bytes, 1, sizeof start->bytes, file);
    closeReadStream(file);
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
    if (start.size < kSniffBytes)
        return "it holds only " + std::to_string(start.size) + (start.size == 1 ? " byte" : " bytes");
    bool text = true;
    for (size_t i = 0; i < start.count; i++) {
        uint8_t c = start.bytes[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') text = false;
        if (c == 0x7F) text = false;
    }
    static constexpr char kPdf[] = "%PDF-";
    if (start.count >= sizeof kPdf - 1 && std::memcmp(start.bytes, kPdf, sizeof kPdf - 1) == 0)
        return "it is a PDF, which calstool writes but does not read";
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

// The row whose steps read a file of the sniffed format; for a file that no signature of
// calstool's names, the filter's, which knows its formats by their headers.
const FormatRow& rowToRead(Format sniffed) {
    if (sniffed != Format::None) return formatRow(sniffed);
    for (const FormatRow* row : formatRows())
        if (row->has(FORMAT_THROUGH_FILTER)) return *row;
    return formatRow(Format::None);
}

// The row that reads the file at path, from its first bytes (into *start) and sniffed format; a
// failure for what is never read: the new file of a save that never finished, a folder, a file
// that cannot be opened.
Failure rowReading(const std::string& path, FileStart* start, Format* sniffed, const FormatRow** row) {
    // What a killed save left beside its name is never taken for the output it was to become.
    if (isUnfinishedOutput(path)) return {TOOL_ERR_OPEN, "it is the new file of a save that never finished"};
    Failure failure = readFileStart(path, start);
    if (!succeeded(failure)) return failure;
    *sniffed = sniffFormat(start->bytes, start->count);
    *row = &rowToRead(*sniffed);
    return {};
}

}  // namespace

Failure readImageFile(const Filter& filter, const std::string& path, uint64_t maxPixels, Image* image, Format* format,
                      ReadNotes* notes) {
    FileStart start;
    Format sniffed = Format::None;
    const FormatRow* reader = nullptr;
    Failure failure = rowReading(path, &start, &sniffed, &reader);
    if (!succeeded(failure)) return failure;
    *format = sniffed;
    ReadNotes unasked;
    ReadNotes* asked = notes ? notes : &unasked;
    const FormatRow& row = *reader;
    if (!row.has(FORMAT_MULTI_PAGE) && asked->page > 1) return noSuchPage(asked->page, 1);
    if (!row.read) return {TOOL_ERR_UNKNOWN_FORMAT, {}};
    failure = row.read(filter, path, maxPixels, asked, image);
    if (!row.has(FORMAT_THROUGH_FILTER)) return failure;
    if (!succeeded(failure)) {
        // A file whose header the filter knows (a CT4 or an ODA document cut short) is a damaged
        // file of that format, and the load's reason stands, as it does in the desktop loaders.
        FileFacts facts;
        if (succeeded(describeFile(filter, path, &facts))) return failure;
        return asNotAnImage(failure, start);
    }
    *format = asked->format;
    return {};
}

bool readsThroughFilter(const std::string& path) {
    FileStart start;
    Format sniffed = Format::None;
    const FormatRow* row = nullptr;
    return succeeded(rowReading(path, &start, &sniffed, &row)) && row->has(FORMAT_THROUGH_FILTER);
}

Failure describeImageFile(const Filter& filter, const std::string& path, uint32_t page, ImageFacts* facts) {
    FileStart start;
    Failure failure = readFileStart(path, &start);
    if (!succeeded(failure)) return failure;
    Format sniffed = sniffFormat(start.bytes, start.count);
    if (page == 0) page = 1;
    const FormatRow& row = rowToRead(sniffed);
    if (!row.has(FORMAT_MULTI_PAGE) && page > 1) return noSuchPage(page, 1);
    if (!row.describe) return {TOOL_ERR_UNKNOWN_FORMAT, {}};
    facts->format = sniffed;
    failure = row.describe(filter, path, page, facts);
    if (row.has(FORMAT_THROUGH_FILTER)) return succeeded(failure) ? failure : asNotAnImage(failure, start);
    if (!succeeded(failure)) return failure;
    facts->format = sniffed;
    if (facts->yResolution == 0) facts->yResolution = facts->xResolution;
    uint64_t pixels = 0;
    if (facts->width <= INT32_MAX && pixelCount(facts->width, facts->height, &pixels))
        facts->imageSize = uint64_t{paddedStride(static_cast<int32_t>(facts->width))} * facts->height;
    return {};
}

std::string unknownResolution(const std::string& path, Format format) {
    const FormatRow& row = formatRow(format);
    std::string why = row.noResolution ? row.noResolution(path) : "none in the format";
    return "unknown (" + why + "); " + std::to_string(kDefaultResolution) + " dpi assumed";
}

void settleResolution(const std::string& path, Format format, int32_t dpi, Image* image,
                      std::vector<std::string>* warnings) {
    if (dpi > 0) {
        image->xResolution = dpi;
        image->yResolution = dpi;
    } else if (!image->resolutionKnown) {
        warnings->push_back("resolution " + unknownResolution(path, format));
    }
}

Failure writeImageFile(const Filter& filter, const std::string& path, Format format, const Image& image,
                       uint32_t threads, std::vector<std::string>* warnings) {
    const FormatRow& row = formatRow(format);
    Failure supported = formatSupport(format);
    if (!succeeded(supported)) return supported;
    if (!row.write) return {TOOL_ERR_UNKNOWN_FORMAT, {}};
    Image upright;
    const Image* source = &image;
    if (!row.has(FORMAT_TURNS_IN_BANDS)) {
        Failure turned = pageForOutput(image, row.has(FORMAT_KEEPS_PERSPECTIVE), threads, &upright, &source);
        if (!succeeded(turned)) return turned;
    }
    // Each row writes its file whole or not at all: a failure leaves what was at path as it was.
    return row.write(filter, path, *source, threads, warnings);
}

}  // namespace calstool
