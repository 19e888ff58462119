// cals_format.cpp - CALS Type 1, CALS Type 2 and CT4 through the filter: fltInfo for the facts,
// fltLoad for the image, fltSave for the file, with what calstool says of a CALS text header
// beside them.
//
// SPDX-License-Identifier: MIT
#include "tools/formats/cals/cals_format.h"

#include "filter/data_map.h"
#include "host/records.h"
#include "tools/formats/cals/cals_notes.h"
#include "tools/host/filter_host.h"
#include "tools/host/output_file.h"

namespace calstool {

namespace {

Format formatOfCode(uint32_t formatCode) {
    const FormatRow* row = filterFormatRow(formatCode);
    return row ? row->format : Format::None;
}

Failure describeThroughFilter(const Filter& filter, const std::string& path, uint32_t, ImageFacts* facts) {
    FileFacts filterFacts;
    Failure failure = describeFile(filter, path, &filterFacts);
    if (!succeeded(failure)) return failure;
    const FileInfo& info = filterFacts.info;
    facts->format = formatOfCode(info.formatCode);
    const FormatRow* row = filterFormatRow(info.formatCode);
    facts->formatName = row ? row->title : "unknown";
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

Failure readThroughFilter(const Filter& filter, const std::string& path, uint64_t maxPixels, ReadNotes* notes,
                          Image* image) {
    FileFacts facts;
    Failure failure = loadThroughFilter(filter, path, maxPixels, image, &facts);
    if (!succeeded(failure)) return failure;
    notes->format = formatOfCode(facts.info.formatCode);
    noteCalsHeader(path, facts.info, &notes->warnings);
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
void noteOneResolution(const FormatRow& row, const Image& image, std::vector<std::string>* warnings) {
    if (!warnings || image.xResolution == image.yResolution) return;
    warnings->push_back("resolution " + std::to_string(image.xResolution) + " x " + std::to_string(image.yResolution) +
                        " dpi: " + row.title + " holds one; " + std::to_string(image.xResolution) + " dpi written");
}

// The density that the CALS save wrote: the step of the filter's own table that the image's
// resolution falls in, which is what any reader of the new file finds.
void noteCalsDensity(const Image& image, std::vector<std::string>* warnings) {
    uint32_t written = 0;
    if (!warnings || fltSavedDensity(image.xResolution, &written) != FLT_SUCCESS) return;
    if (static_cast<int64_t>(written) == image.xResolution) return;
    warnings->push_back("resolution " + std::to_string(image.xResolution) + " dpi written as " +
                        std::to_string(written) + " dpi, the CALS density it rounds to");
}

// fltSave writes the file whole or not at all.
Failure saveAs(const FormatRow& row, const Filter& filter, const std::string& path, const Image& image,
               std::vector<std::string>* warnings) {
    Failure failure = saveThroughFilter(filter, path, row.filterCode, image);
    if (failure.code == FLT_ERR_FILE_CREATE && failure.detail.empty()) failure.detail = whyNoNewFile(path);
    if (!succeeded(failure)) return failure;
    noteOneResolution(row, image, warnings);
    if (row.has(FORMAT_KEEPS_PERSPECTIVE)) noteCalsDensity(image, warnings);
    return {};
}

Failure writeCals1(const Filter& filter, const std::string& path, const Image& image, uint32_t,
                   std::vector<std::string>* warnings) {
    return saveAs(kCals1Format, filter, path, image, warnings);
}

Failure writeCals2(const Filter& filter, const std::string& path, const Image& image, uint32_t,
                   std::vector<std::string>* warnings) {
    return saveAs(kCals2Format, filter, path, image, warnings);
}

Failure writeCt4(const Filter& filter, const std::string& path, const Image& image, uint32_t,
                 std::vector<std::string>* warnings) {
    Failure fits = checkCt4Fits(image);
    if (!succeeded(fits)) return fits;
    return saveAs(kCt4Format, filter, path, image, warnings);
}

std::string calsNoResolution(const std::string& path) {
    std::string rdensty = calsRecordValue(path, "rdensty");
    return rdensty.empty() ? "no rdensty record" : "rdensty: " + rdensty;
}

}  // namespace

const FormatRow* filterFormatRow(uint32_t formatCode) {
    for (const FormatRow* row : {&kCals1Format, &kCals2Format, &kCt4Format})
        if (row->filterCode == formatCode) return row;
    return nullptr;
}

const FormatRow* filterFormatRow(Format format) {
    for (const FormatRow* row : {&kCals1Format, &kCals2Format, &kCt4Format})
        if (row->format == format) return row;
    return nullptr;
}

// The rows laid out by kind of field: names, code and flags, then the steps.
// clang-format off
const FormatRow kCals1Format = {
    Format::Cals1, "cals1", "cals ct1", ".cal .ct1", "CALS Type 1", FMT_CALS_TYPE1,
    FORMAT_THROUGH_FILTER | FORMAT_KEEPS_PERSPECTIVE, true,
    nullptr, describeThroughFilter, readThroughFilter, writeCals1, calsNoResolution, nullptr,
};

const FormatRow kCals2Format = {
    Format::Cals2, "cals2", "ct2", ".ct2", "CALS Type 2", FMT_CALS_TYPE2,
    FORMAT_THROUGH_FILTER | FORMAT_KEEPS_PERSPECTIVE, true,
    nullptr, describeThroughFilter, readThroughFilter, writeCals2, calsNoResolution, nullptr,
};

const FormatRow kCt4Format = {
    Format::Ct4, "ct4", "", ".ct4", "CT4", FMT_CT4,
    FORMAT_THROUGH_FILTER, true,
    nullptr, describeThroughFilter, readThroughFilter, writeCt4, nullptr, nullptr,
};
// clang-format on

void noteType1Written(const Filter&, const std::string&, const Image& image, std::vector<std::string>* warnings) {
    noteOneResolution(kCals1Format, image, warnings);
    noteCalsDensity(image, warnings);
}

}  // namespace calstool
