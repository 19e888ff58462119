/* SPDX-License-Identifier: MIT */
// coded_pages.h - pages whose pixels are one G4 image, for the PDF and TIFF writers: a CALS Type 1
// file's own data, copied as they are once a load through the filter has decoded them (so a
// damaged file is refused as a load refuses it), or a bitmap coded by the filter's codec. The
// tiles of CALS Type 2 and CT4 files are decoded by the load and the page coded once, so that
// no reader draws a seam between tiles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/formats/format_row.h"
#include "tools/formats/pdf/pdf_writer.h"
#include "tools/host/filter_host.h"
#include "tools/host/image.h"
#include "tools/host/results.h"

namespace calstool {

// The stored image's G4 data: where they lie in CodedPage::data.
struct CodedPiece {
    int32_t columns = 0;
    int32_t rows = 0;
    size_t offset = 0;
    size_t size = 0;
};

struct CodedPage {
    int32_t width = 0;  // the stored image
    int32_t height = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    int32_t viewPerspective = 1;
    bool copied = false;             // the file's own data; false when the pixels were coded here
    std::vector<CodedPiece> pieces;  // one: the whole stored image
    std::vector<uint8_t> data;
};

// The G4 data of a file that the filter has just loaded into image (in format): copied for CALS
// Type 1, as the file's reader finds them; false in *copied (and the page empty) for any other
// format, and for a Type 1 file of its header alone, whose white page has no G4 data to copy.
Failure copyCodedData(const std::string& path, Format format, const Image& image, CodedPage* page, bool* copied);

// The same for a file that has not been loaded, whose facts are in image (its pixels none): the
// data are checked as the file's load would decode them, painting nothing (faxCheckPlain).
// False in *copied, and the page empty, wherever copyCodedData would not copy
// or anything fails: the caller then loads the file, whose load says what is wrong.
void copyCheckedCodedData(const std::string& path, Format format, const Image& image, CodedPage* page, bool* copied);

// The image's stored rows coded as one G4 stream by the filter's codec, with the image's view
// perspective.
Failure codeImage(const Filter& filter, const Image& image, CodedPage* page);

// The page as the PDF writer takes it; the images point into page.data.
PdfPage pdfPageOf(const CodedPage& page);

}  // namespace calstool
