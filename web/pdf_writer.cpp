// pdf_writer.cpp - a PDF 1.4 of one page that shows one G4 image.
//
// Objects: 1 the catalog, 2 the page tree, 3 the page, 4 the image, 5 the page's contents, 6 the
// document information. The image's samples come out of the CCITT filter with black as 0
// (BlackIs1 false, the default), which DeviceGray shows black: the G4 data of a bitmap whose
// 1 is black goes in unchanged.
#include "web/pdf_writer.h"

#include <cstdio>
#include <new>
#include <string>

namespace calsview {

namespace {

constexpr int kObjects = 6;

void append(std::vector<uint8_t>* out, const std::string& text) { out->insert(out->end(), text.begin(), text.end()); }

// Points (1/72 inch) for pixels at a resolution, with up to three decimals.
std::string points(uint32_t pixels, uint32_t resolution) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(pixels) * 72.0 / resolution);
    std::string value = text;
    while (value.back() == '0') value.pop_back();
    if (value.back() == '.') value.pop_back();
    return value;
}

}  // namespace

bool writePdf(const PdfImage& image, std::vector<uint8_t>* out) {
    if (image.width == 0 || image.height == 0 || image.xResolution == 0 || image.yResolution == 0) return false;
    try {
        std::string width = points(image.width, image.xResolution);
        std::string height = points(image.height, image.yResolution);
        std::string content = "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n";
        uint64_t offsets[kObjects + 1] = {};
        size_t start = out->size();
        auto object = [&](int number, const std::string& body) {
            offsets[number] = out->size() - start;
            append(out, std::to_string(number) + " 0 obj\n" + body + "\nendobj\n");
        };
        // The second line's bytes above 127 tell readers that the file is binary.
        append(out, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
        object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height +
                      "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>");
        offsets[4] = out->size() - start;
        append(out, "4 0 obj\n<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                        std::to_string(image.height) + " /ColorSpace /DeviceGray /BitsPerComponent 1" +
                        " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + std::to_string(image.width) +
                        " /Rows " + std::to_string(image.height) + " >> /Length " + std::to_string(image.g4Size) +
                        " >>\nstream\n");
        out->insert(out->end(), image.g4, image.g4 + image.g4Size);
        append(out, "\nendstream\nendobj\n");
        object(5, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
        object(6, "<< /Producer (calsfilter viewer) >>");
        uint64_t xref = out->size() - start;
        append(out, "xref\n0 " + std::to_string(kObjects + 1) + "\n0000000000 65535 f \n");
        for (int i = 1; i <= kObjects; i++) {
            char entry[24];
            std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets[i]));
            append(out, entry);
        }
        append(out, "trailer\n<< /Size " + std::to_string(kObjects + 1) + " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" +
                        std::to_string(xref) + "\n%%EOF\n");
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace calsview
