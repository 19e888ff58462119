// image_files.h - reading and writing an image in any of calstool's formats: CALS and CT4
// through the filter, PNG, PBM and TIFF by calstool's own readers and writers.
#pragma once

#include <cstdint>
#include <string>

#include "tools/filter_host.h"
#include "tools/formats.h"
#include "tools/image.h"
#include "tools/results.h"

namespace calstool {

// Success when this calstool reads and writes format; for PNG or TIFF built without their
// library, or whose module cannot be loaded, the failure that says so. Asked about PNG or TIFF,
// it loads the module.
Failure formatSupport(Format format);

// Reads path in whatever format its first bytes show; *format receives it. Images read through
// the filter keep their stored rows and view perspective; the others are upright. Names are
// UTF-8 here and below.
Failure readImageFile(const Filter& filter, const std::string& path, uint64_t maxPixels, Image* image,
                      Format* format);

// Writes image to path in format. CALS files keep the image's view perspective in their header;
// CT4, PNG, PBM and TIFF are written upright. The file at path is replaced whole or not at all
// (tools/output_file.h): a failed write leaves it as it was, and no new file behind.
Failure writeImageFile(const Filter& filter, const std::string& path, Format format, const Image& image);

}  // namespace calstool
