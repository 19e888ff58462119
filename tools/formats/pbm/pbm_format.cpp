// pbm_format.cpp - the Netpbm family: its signatures, its header for the facts, and the image by
// calstool's own reader and writer.
//
// SPDX-License-Identifier: MIT
#include "tools/formats/pbm/pbm_format.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "tools/formats/header_facts.h"
#include "tools/formats/raster_io.h"
#include "tools/host/output_file.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

// PBM (P1, P4), PGM (P2, P5), PPM (P3, P6): the magic, then white space or a comment.
bool sniffNetpbm(const uint8_t* bytes, size_t count) {
    return count >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
           (std::isspace(bytes[2]) || bytes[2] == '#');
}

Failure describeNetpbm(const Filter&, const std::string& path, uint32_t, ImageFacts* facts) {
    FILE* file = openFile(path, "rb");
    if (!file) return {TOOL_ERR_OPEN, std::strerror(errno)};
    Failure failure = describeNetpbmHeader(file, facts);
    closeReadStream(file);
    return failure;
}

Failure readNetpbmFile(const Filter&, const std::string& path, uint64_t maxPixels, ReadNotes*, Image* image) {
    return readPbm(path, maxPixels, image);
}

Failure writePbmFile(const Filter&, const std::string& path, const Image& image, uint32_t threads,
                     std::vector<std::string>*) {
    return writeOutputFile(path, [&](const FileSink& file) { return writePbm(file, image, threads); });
}

}  // namespace

// A row laid out by kind of field: names, code and flags, then the steps.
// clang-format off
const FormatRow kPbmFormat = {
    Format::Pbm, "pbm", "", ".pbm", "PBM", 0, FORMAT_HOLDS_NO_RESOLUTION | FORMAT_TURNS_IN_BANDS, true,
    sniffNetpbm, describeNetpbm, readNetpbmFile, writePbmFile, nullptr, nullptr,
};
// clang-format on

}  // namespace calstool
