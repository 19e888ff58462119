/* SPDX-License-Identifier: MIT */
// coded_pages.h - pages whose pixels are G4 data, for the PDF and TIFF writers: a CALS or CT4
// file's own data, copied as they are once a load through the filter has decoded them (so a
// damaged file is refused as a load refuses it), or a bitmap coded by the filter's codec.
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

// A rectangle of the stored image and where its data lie in CodedPage::data.
struct CodedPiece {
    int32_t x = 0;  // its first pixel in the stored image, from the top-left
    int32_t y = 0;
    int32_t columns = 0;
    int32_t rows = 0;
    bool raw = false;  // rows of (columns + 7) / 8 bytes, 1 = black, instead of G4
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
    std::vector<CodedPiece> pieces;  // a white tile has none
    std::vector<uint8_t> data;
};

// The G4 data of a file that the filter has just loaded into image (in format): copied for CALS
// Type 1, CALS Type 2 and CT4, as the file's readers find them; false in *copied (and the page
// empty) for any other format, and for a Type 1 file of its header alone, whose white page has
// no G4 data to copy.
Failure copyCodedData(const std::string& path, Format format, const Image& image, CodedPage* page, bool* copied);

// The same for a file that has not been loaded, whose facts are in image (its pixels none): the
// data are checked as the file's load would decode them, painting nothing (faxCheckPlain,
// faxCheckTiled). False in *copied, and the page empty, wherever copyCodedData would not copy
// or anything fails: the caller then loads the file, whose load says what is wrong.
void copyCheckedCodedData(const std::string& path, Format format, const Image& image, CodedPage* page, bool* copied);

// The image's stored rows coded as one G4 stream by the filter's codec, with the image's view
// perspective.
Failure codeImage(const Filter& filter, const Image& image, CodedPage* page);

// The page as the PDF writer takes it; the images point into page.data.
PdfPage pdfPageOf(const CodedPage& page);

}  // namespace calstool
