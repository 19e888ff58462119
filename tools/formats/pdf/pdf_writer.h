/* SPDX-License-Identifier: MIT */
// pdf_writer.h - calstool's PDF writer: bitonal pages whose pixels are CCITT G4 data passed in as
// they are, each page upright at the image's resolution. A few objects and a
// cross-reference table with exact offsets; the bytes go to a ByteSink, never to a file of its
// own choosing.
//
// A page is the stored image (width x height pixels, its rows as the file holds them), one image
// of it, and a view perspective: the perspective becomes the image's placement matrix, so the
// stored rows are never touched. Every size is written as the shortest decimal that the readers
// people use (MuPDF, Ghostscript, poppler) take for exactly the page's pixels at its resolution.
// A page wider or taller than PDF's 14400 units is written in larger units (/UserUnit); one
// under PDF's 3 units is refused. With PdfOptions::archival the document is PDF/A-2b: XMP
// metadata, a grey output intent, a document ID.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/byte_sink.h"

namespace calstool {

// CCITT T.6 data of columns x rows, 1 = black as coded from a bitmap.
struct PdfImage {
    int32_t columns = 0;
    int32_t rows = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

struct PdfPage {
    int32_t width = 0;  // the stored image, in pixels
    int32_t height = 0;
    int32_t xResolution = 0;  // dots per inch along the stored rows, and across them
    int32_t yResolution = 0;
    int32_t viewPerspective = 1;  // how the stored rows lie on the upright page, 1 to 8
    PdfImage image;               // the whole stored image
};

struct PdfOptions {
    bool archival = false;  // PDF/A-2b
    std::string producer;
    std::string title;    // UTF-8; none when empty
    int64_t created = 0;  // seconds since 1970, UTC: the document's dates
};

struct PdfWriter {
    ByteSink sink;
    PdfOptions options;
    uint64_t written = 0;
    bool failed = false;
    bool largeUnits = false;              // some page has /UserUnit, a PDF 1.6 key
    uint64_t digest[2] = {};              // of every byte written: the document ID
    std::vector<uint64_t> objectOffsets;  // by object number; entry 0 is the free list's head
    std::vector<uint32_t> pageObjects;
};

// Why a page cannot be drawn in a PDF (a size, resolution or perspective out of range, a page
// under PDF's 3 units, an image that is not the whole page); empty when it can.
std::string pdfPageRefusal(const PdfPage& page);

// The PDF header. False when the sink refused the bytes.
bool pdfBegin(PdfWriter* writer, ByteSink sink, const PdfOptions& options);

// Writes the page's image, its content and the page object. False for a page that
// pdfPageRefusal refuses or when the sink refused the bytes.
bool pdfAddPage(PdfWriter* writer, const PdfPage& page);

// The page tree, the catalog, the document information (producer, title and dates), for an
// archival document its metadata and output intent, the cross-reference table and the trailer
// with the document ID. False when the sink refused the bytes or there are no pages.
bool pdfFinish(PdfWriter* writer);

// The producer that calstool's PDFs name, "calstool VERSION": the viewer in the browser writes
// the same file.
std::string pdfProducer();

// The page's size in points, upright, and the user unit it is written in: for tests and messages.
bool pdfPageSize(const PdfPage& page, double* widthPoints, double* heightPoints, int32_t* userUnit);

// The decimal written for pixels at dotsPerUnit (dpi times the user unit), in the MediaBox and
// the image's matrix alike: the shortest that every reader takes for exactly that many pixels,
// as a page's side and as an image's edge. For tests.
std::string pdfExtent(int64_t pixels, int64_t dotsPerUnit);

}  // namespace calstool
