// pdf_writer.h - the viewer's PDF: one page, the image at its resolution, its G4 data as it is
// (CCITTFaxDecode, K -1), with a cross-reference table of exact offsets.
#pragma once

#include <cstdint>
#include <vector>

namespace calsview {

struct PdfImage {
    uint32_t width;         // pixels of the upright page
    uint32_t height;
    uint32_t xResolution;   // dots per inch
    uint32_t yResolution;
    const uint8_t* g4;      // the page's rows coded as one T.6 stream, 1 = black
    uint64_t g4Size;
};

// Appends the PDF of image to out. False when a size is zero or the bytes cannot be had.
bool writePdf(const PdfImage& image, std::vector<uint8_t>* out);

}  // namespace calsview
