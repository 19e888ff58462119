// image_files.h - reading and writing an image in any of calstool's formats: CALS and CT4
// through the filter, PNG, PBM and TIFF by calstool's own readers and writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/filter_host.h"
#include "tools/formats/formats.h"
#include "tools/host/image.h"
#include "tools/host/results.h"

namespace calstool {

// Success when this calstool reads and writes format; for PNG or TIFF built without their
// library, or whose module cannot be loaded, the failure that says so. Asked about PNG or TIFF,
// it loads the module.
Failure formatSupport(Format format);

// What a read was asked for, and what it has to say beside the image.
struct ReadNotes {
    uint32_t page = 0;                  // in: the page asked for, from 1; 0 when none was
    std::vector<std::string> warnings;  // out: what the file holds that a reader should know
};

// Reads path in whatever format its first bytes show; *format receives it. Images read through
// the filter keep their stored rows and view perspective; the others are upright. Names are
// UTF-8 here and below. A file of none of calstool's formats gives TOOL_ERR_NOT_AN_IMAGE with
// what it is (empty, text, its first bytes).
Failure readImageFile(const Filter& filter, const std::string& path, uint64_t maxPixels, Image* image,
                      Format* format, ReadNotes* notes = nullptr);

// What info shows of a file of any format that convert reads.
struct ImageFacts {
    Format format = Format::None;
    std::string formatName;  // "CALS Type 1", "PNG", "PGM"
    uint32_t formatCode = 0;  // the filter's format code; 0 for the formats outside the filter
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t xResolution = 0;  // 0: the file gives none, and convert takes kDefaultResolution
    uint32_t yResolution = 0;
    int32_t viewPerspective = 1;
    std::string compression;
    uint64_t imageSize = 0;  // the decoded bitonal bitmap, rows padded to 32 bits
    uint32_t pages = 1;
    std::vector<std::string> warnings;
};

// The facts of page (from 1) of path.
Failure describeImageFile(const Filter& filter, const std::string& path, uint32_t page, ImageFacts* facts);

// What info and convert say of a file of format at path that gives no resolution:
// "unknown (rdensty: 0); 200 dpi assumed".
std::string unknownResolution(const std::string& path, Format format);

// Gives image the resolution dpi when it is above 0; otherwise, when the file at path gave none
// (a PBM never does, and says nothing of it), adds the warning that the default is assumed.
void settleResolution(const std::string& path, Format format, int32_t dpi, Image* image,
                      std::vector<std::string>* warnings);

// Writes image to path in format. CALS files keep the image's view perspective in their header;
// CT4, PNG, PBM and TIFF are written upright. The file at path is replaced whole or not at all
// (tools/host/output_file.h): a failed write leaves it as it was, and no new file behind. An image
// that the format cannot hold (CT4: over 65535 lines, 65528 pixels or 65535 dpi) is refused with
// the size and the limit; a resolution that CALS rounds to one of its densities is a warning.
Failure writeImageFile(const Filter& filter, const std::string& path, Format format, const Image& image,
                       std::vector<std::string>* warnings = nullptr);

}  // namespace calstool
