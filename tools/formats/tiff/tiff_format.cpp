// tiff_format.cpp - TIFF: its signatures, its directories for the facts and the page count, and
// a page read through the fax codec or libtiff.
//
// SPDX-License-Identifier: MIT
#include "tools/formats/tiff/tiff_format.h"

#include <cerrno>
#include <cstring>

#include "tools/formats/header_facts.h"
#include "tools/formats/raster_io.h"
#include "tools/formats/tiff/tiff_g4.h"
#include "tools/host/output_file.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

#if CALS_TOOL_HAVE_TIFF
constexpr bool kHaveTiff = true;
#else
constexpr bool kHaveTiff = false;
#endif

// Classic TIFF and BigTIFF, in either byte order.
bool sniffTiff(const uint8_t* bytes, size_t count) {
    static const uint8_t kTiffLittle[4] = {'I', 'I', 42, 0};
    static const uint8_t kTiffBig[4] = {'M', 'M', 0, 42};
    static const uint8_t kBigTiffLittle[4] = {'I', 'I', 43, 0};
    static const uint8_t kBigTiffBig[4] = {'M', 'M', 0, 43};
    return count >= 4 && (std::memcmp(bytes, kTiffLittle, 4) == 0 || std::memcmp(bytes, kTiffBig, 4) == 0 ||
                          std::memcmp(bytes, kBigTiffLittle, 4) == 0 || std::memcmp(bytes, kBigTiffBig, 4) == 0);
}

Failure describeTiffAt(const std::string& path, uint32_t page, ImageFacts* facts) {
    FILE* file = openFile(path, "rb");
    if (!file) return {TOOL_ERR_OPEN, std::strerror(errno)};
    Failure failure = describeTiffHeader(file, page, facts);
    closeReadStream(file);
    return failure;
}

Failure describeTiff(const Filter&, const std::string& path, uint32_t page, ImageFacts* facts) {
    return describeTiffAt(path, page, facts);
}

// The page of a TIFF to read, from 0; the page count from the file's directories, with a note
// when the file has more pages than the one read. libtiff has the last word on a TIFF whose
// directories calstool's reading does not follow.
Failure chooseTiffPage(const std::string& path, ReadNotes* notes, uint32_t* page) {
    uint32_t asked = notes->page ? notes->page : 1;
    *page = asked - 1;
    ImageFacts facts;
    Failure described = describeTiffAt(path, asked, &facts);
    if (described.code == TOOL_ERR_NO_PAGE) return described;
    if (!succeeded(described) || facts.pages < 2) return {};
    if (notes->page == 0)
        notes->warnings.push_back("a TIFF of " + std::to_string(facts.pages) +
                                  " pages: page 1 read (--page N reads another)");
    return {};
}

Failure readTiffFile(const Filter&, const std::string& path, uint64_t maxPixels, ReadNotes* notes, Image* image) {
    uint32_t page = 0;
    Failure failure = chooseTiffPage(path, notes, &page);
    if (!succeeded(failure)) return failure;
    return readTiffImage(path, maxPixels, page, image);
}

Failure writeTiffFile(const Filter&, const std::string& path, const Image& image, uint32_t, std::vector<std::string>*) {
    return writeOutputFile(path, [&](const FileSink& file) { return writeTiff(file, image); });
}

std::string tiffNoResolution(const std::string&) { return "no resolution tags in inches or centimetres"; }

Failure tiffSupport() { return rasterSupport(Format::Tiff); }

}  // namespace

// A row laid out by kind of field: names, code and flags, then the steps.
// clang-format off
const FormatRow kTiffFormat = {
    Format::Tiff, "tiff", "tif", ".tif .tiff", "TIFF", 0,
    FORMAT_MULTI_PAGE | FORMAT_NEEDS_MODULE | FORMAT_DOCUMENT, kHaveTiff,
    sniffTiff, describeTiff, readTiffFile, writeTiffFile, tiffNoResolution, tiffSupport,
};
// clang-format on

}  // namespace calstool
