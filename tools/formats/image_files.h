/* SPDX-License-Identifier: MIT */
// image_files.h - reading and writing an image in any of calstool's formats, through the rows of
// the registry: the file's format by its signature or by the filter, and the row's steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/formats/registry.h"
#include "tools/host/filter_host.h"
#include "tools/host/image.h"
#include "tools/host/results.h"

namespace calstool {

// Reads path in whatever format its first bytes show; *format receives it. Every image keeps
// its stored rows and the view perspective that the file gives them. Names are
// UTF-8 here and below. A file of none of calstool's formats gives TOOL_ERR_NOT_AN_IMAGE with
// what it is (empty, text, its first bytes).
Failure readImageFile(const Filter& filter, const std::string& path, uint64_t maxPixels, Image* image, Format* format,
                      ReadNotes* notes = nullptr);

// True when readImageFile reads path through the filter: no other format's signature, and not
// the new file of a save that never finished.
bool readsThroughFilter(const std::string& path);

// The facts of page (from 1) of path.
Failure describeImageFile(const Filter& filter, const std::string& path, uint32_t page, ImageFacts* facts);

// What info and convert say of a file of format at path that gives no resolution:
// "unknown (rdensty: 0); 200 dpi assumed".
std::string unknownResolution(const std::string& path, Format format);

// Gives image the resolution dpi when it is above 0; otherwise, when the file at path gave none
// (a PBM, PGM or PPM never does), adds the warning that the default is assumed.
void settleResolution(const std::string& path, Format format, int32_t dpi, Image* image,
                      std::vector<std::string>* warnings);

// Writes image to path in format. The formats whose rows keep the perspective (CALS) write the
// image's view perspective in their header; the others are written upright. The file at path is replaced whole or not at all
// (tools/host/output_file.h): a failed write leaves it as it was, and no new file behind. An image
// that the format cannot hold (CT4: over 65535 lines, 65528 pixels or 65535 dpi) is refused with
// the size and the limit; a resolution that CALS rounds to one of its densities is a warning.
// The turn upright and the writer's own work take up to threads threads (the codec's calls
// keep to faxSetThreadCount's).
Failure writeImageFile(const Filter& filter, const std::string& path, Format format, const Image& image,
                       uint32_t threads, std::vector<std::string>* warnings = nullptr);

}  // namespace calstool
