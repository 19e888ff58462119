/* SPDX-License-Identifier: MIT */
// pdf_writer.h - calstool's PDF writer: bitonal pages whose pixels are CCITT G4 data (or raw
// rows) passed in as they are, each page upright at the image's resolution. A few objects and a
// cross-reference table with exact offsets; the bytes go to a ByteSink, never to a file of its
// own choosing.
//
// A page is the stored image (width x height pixels, its rows as the file holds them) and a view
// perspective: the perspective becomes the placement matrix of the images, so the stored rows
// are never touched. The images of a page tile the stored image: each is placed at its pixel
// position, and clipped to the image where it overhangs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/byte_sink.h"

namespace calstool {

enum class PdfImageCoding {
    G4,   // CCITT T.6 data of columns x rows, 1 = black as coded from a bitmap
    Raw,  // rows of (columns + 7) / 8 bytes, most significant bit first, 1 = black
};

struct PdfImage {
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t x = 0;  // the position of its first pixel in the stored image, from the top-left
    int32_t y = 0;
    PdfImageCoding coding = PdfImageCoding::G4;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

struct PdfPage {
    int32_t width = 0;  // the stored image, in pixels
    int32_t height = 0;
    int32_t xResolution = 0;  // dots per inch along the stored rows, and across them
    int32_t yResolution = 0;
    int32_t viewPerspective = 1;  // how the stored rows lie on the upright page, 1 to 8
    std::vector<PdfImage> images;
};

struct PdfWriter {
    ByteSink sink;
    uint64_t written = 0;
    bool failed = false;
    std::vector<uint64_t> objectOffsets;  // by object number; entry 0 is the free list's head
    std::vector<uint32_t> pageObjects;
};

// The PDF header. False when the sink refused the bytes.
bool pdfBegin(PdfWriter* writer, ByteSink sink);

// Writes the page's images, its content and the page object. False for a page that cannot be
// drawn (a size, resolution or perspective out of range, an image outside the page or whose data
// is too short for a raw image) or when the sink refused the bytes.
bool pdfAddPage(PdfWriter* writer, const PdfPage& page);

// The page tree, the catalog, the document information (the producer; title when not empty),
// the cross-reference table and the trailer. False when the sink refused the bytes or there are
// no pages.
bool pdfFinish(PdfWriter* writer, const std::string& producer, const std::string& title);

// The producer that calstool's PDFs name, "calstool VERSION": the viewer in the browser writes
// the same file.
std::string pdfProducer();

// The page's size in points, upright: for tests and messages.
bool pdfPageSize(const PdfPage& page, double* widthPoints, double* heightPoints);

}  // namespace calstool
