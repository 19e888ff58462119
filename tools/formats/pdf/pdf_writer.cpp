// SPDX-License-Identifier: MIT
// pdf_writer.cpp - the PDF objects of bitonal pages, with the cross-reference table's offsets
// counted as the bytes go out.
//
// Objects: 1 the catalog, 2 the page tree, 3 the document information, then for each page its
// image, its content stream and the page itself, then for an archival document its metadata and
// output profile. The catalog, the tree and the information are written last, once the pages
// are known; the table lists every object by number.
#include "tools/formats/pdf/pdf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tools/formats/pdf/grey_profile.h"
#include "tools/host/perspective.h"

namespace calstool {

namespace {

constexpr uint32_t kCatalogObject = 1;
constexpr uint32_t kPagesObject = 2;
constexpr uint32_t kInfoObject = 3;
constexpr uint32_t kFirstFreeObject = 4;

constexpr int64_t kPointsPerInch = 72;
// A resolution that a page can have, and an image side that a PDF reader takes.
constexpr int32_t kMaxResolution = 1000000;
constexpr int32_t kMaxSide = 1 << 24;
// PDF's page sizes in units (ISO 32000-1, Annex C): a side of 3 to 14400 units. A larger page
// is written in units of several points (/UserUnit, PDF 1.6).
constexpr int64_t kLeastUnits = 3;
constexpr int64_t kMostUnits = 14400;

// The header's second line holds bytes above 127, so that transfer programs take the file as
// binary. PDF/A-2 is PDF 1.7.
constexpr char kHeader[] = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
constexpr char kArchivalHeader[] = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";

// FNV-1a in two lanes of 64 bits over every byte written: the document ID, which names this
// document's bytes (ISO 32000-1, 14.4) without a clock or a random number.
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr uint64_t kFnvOffsets[2] = {0xCBF29CE484222325ull, 0x84222325CBF29CE4ull};

void digest(PdfWriter* writer, const uint8_t* bytes, size_t count) {
    uint64_t a = writer->digest[0], b = writer->digest[1];
    for (size_t i = 0; i < count; i++) {
        a = (a ^ bytes[i]) * kFnvPrime;
        b = (b ^ bytes[i]) * kFnvPrime;
    }
    writer->digest[0] = a;
    writer->digest[1] = b;
}

bool put(PdfWriter* writer, const void* bytes, size_t count) {
    if (writer->failed) return false;
    if (count && !writer->sink.write(writer->sink.context, static_cast<const uint8_t*>(bytes), count)) {
        writer->failed = true;
        return false;
    }
    digest(writer, static_cast<const uint8_t*>(bytes), count);
    writer->written += count;
    return true;
}

bool put(PdfWriter* writer, const std::string& text) { return put(writer, text.data(), text.size()); }

uint32_t newObject(PdfWriter* writer) {
    writer->objectOffsets.push_back(0);
    return static_cast<uint32_t>(writer->objectOffsets.size() - 1);
}

bool beginObject(PdfWriter* writer, uint32_t number) {
    writer->objectOffsets[number] = writer->written;
    return put(writer, std::to_string(number) + " 0 obj\n");
}

std::string reference(uint32_t number) { return std::to_string(number) + " 0 R"; }

// ---- extents: the shortest decimal that every reader takes for the exact number of pixels ----

// How poppler reads a real number: the digits after the point added one by one, each times a
// tenth that is itself a running product; its result can lie an ulp or two above the decimal's
// nearest double, and poppler rounds a page's size up.
double popplerReal(const std::string& text) {
    size_t point = text.find('.');
    double value = std::strtod(text.substr(0, point).c_str(), nullptr);
    if (point == std::string::npos) return value;
    double scale = 0.1;
    for (size_t i = point + 1; i < text.size(); i++) {
        value = value + scale * (text[i] - '0');
        scale *= 0.1;
    }
    return value;
}

// Within what a reader's own rounding leaves whole. An image's far edge: poppler's Splash takes
// the pixel after the one it falls in (floor + 1), so poppler's product (its side times dpi / 72)
// must fall just below the whole pixel; MuPDF multiplies in single precision and keeps an edge
// within a thousandth of a pixel where it is; Ghostscript multiplies in double precision. A
// page's side, which poppler rounds up, is then the same pixels.
constexpr double kBelowPixel = 0.0005;
constexpr double kMuPdfTolerance = 0.0009;

bool muPdfAndGhostscriptTake(const std::string& text, double n, double zoom) {
    double exact = std::strtod(text.c_str(), nullptr) * zoom;
    if (std::fabs(exact - n) > kBelowPixel) return false;
    float single = std::strtof(text.c_str(), nullptr) * static_cast<float>(zoom);
    return static_cast<double>(single) <= n + kMuPdfTolerance && static_cast<double>(single) >= n - 0.5;
}

bool readersTakeEdge(const std::string& text, int64_t pixels, int64_t dotsPerUnit) {
    double n = static_cast<double>(pixels);
    double zoom = static_cast<double>(dotsPerUnit) / kPointsPerInch;
    double poppler = popplerReal(text);
    for (double product : {poppler * zoom, poppler * static_cast<double>(dotsPerUnit) / kPointsPerInch})
        if (!(product < n && product >= n - kBelowPixel)) return false;
    return muPdfAndGhostscriptTake(text, n, zoom);
}

// The decimal of value / 10^digits, without trailing zeros.
std::string fixedDecimal(int64_t value, int digits) {
    std::string text = std::to_string(value);
    if (digits == 0) return text;
    if (static_cast<int>(text.size()) <= digits) text.insert(0, static_cast<size_t>(digits) + 1 - text.size(), '0');
    text.insert(text.size() - static_cast<size_t>(digits), 1, '.');
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

constexpr int kMostDigits = 9;

}  // namespace

namespace {

// The shortest decimal that the readers take, by the rule given: the exact value is pixels x 72 /
// dotsPerUnit; at each number of digits its decimal below and the one a step below that, then
// the one above, are tried. pixels x 72 x 10^9 stays within 63 bits.
std::string shortestDecimal(int64_t pixels, int64_t dotsPerUnit,
                            bool (*taken)(const std::string& text, int64_t pixels, int64_t dotsPerUnit)) {
    if (pixels <= 0 || dotsPerUnit <= 0) return "0";
    int64_t scale = 1;
    std::string nearest;
    for (int digits = 0; digits <= kMostDigits; digits++, scale *= 10) {
        int64_t below = pixels * kPointsPerInch * scale / dotsPerUnit;
        for (int64_t candidate : {below, below - 1, below + 1}) {
            if (candidate <= 0) continue;
            std::string text = fixedDecimal(candidate, digits);
            if (taken(text, pixels, dotsPerUnit)) return text;
            if (nearest.empty() && digits == kMostDigits) nearest = text;
        }
    }
    return nearest;
}

}  // namespace

std::string pdfExtent(int64_t pixels, int64_t dotsPerUnit) {
    return shortestDecimal(pixels, dotsPerUnit, readersTakeEdge);
}

namespace {

// A literal string: backslash and parentheses are escaped, anything outside printable ASCII is
// written as an octal escape.
std::string literal(const std::string& text) {
    std::string out = "(";
    for (unsigned char c : text) {
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32 || c > 126) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + ")";
}

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c < 32 || c > 126) return false;
    return true;
}

// A text string (ISO 32000-1, 7.9.2.2): ASCII as it is, anything else as UTF-16BE behind its
// byte order mark, in hex. Bytes that are not UTF-8 become U+FFFD.
std::string textString(const std::string& utf8) {
    if (isAscii(utf8)) return literal(utf8);
    std::string out = "<FEFF";
    auto unit = [&out](uint32_t value) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", value);
        out += hex;
    };
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t code = 0xFFFD;
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > utf8.size()) {
            length = 1;
        } else {
            code = length == 1 ? c : c & (0x7F >> length);
            for (size_t k = 1; k < length; k++) {
                unsigned char next = static_cast<unsigned char>(utf8[i + k]);
                if ((next >> 6) != 2) {
                    code = 0xFFFD;
                    length = k;
                    break;
                }
                code = (code << 6) | (next & 0x3F);
            }
        }
        i += length;
        if (code >= 0x10000 && code <= 0x10FFFF) {
            code -= 0x10000;
            unit(0xD800 + (code >> 10));
            unit(0xDC00 + (code & 0x3FF));
        } else {
            unit(code <= 0x10FFFF ? code : 0xFFFD);
        }
    }
    return out + ">";
}

// Text in XML: the five characters that mark up escaped.
std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// The document's time, in the two forms of one instant: PDF's D:YYYYMMDDHHmmSSZ and XMP's.
struct DocumentDate {
    std::string pdf;
    std::string xmp;
};

DocumentDate documentDate(int64_t seconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &time);
#else
    gmtime_r(&time, &utc);
#endif
    char pdf[96], xmp[96];
    std::snprintf(pdf, sizeof pdf, "D:%04d%02d%02d%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::snprintf(xmp, sizeof xmp, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return {pdf, xmp};
}

// ---- the page ----

// The upright page: its size in pixels, and its resolution, the stored rows' running across the
// page when they are transposed; and the unit it is written in.
struct UprightPage {
    int64_t width;
    int64_t height;
    int32_t xResolution;
    int32_t yResolution;
    int32_t userUnit;
};

UprightPage uprightOf(const PdfPage& page) {
    UprightPage upright = findPlacement(page.viewPerspective)->transposed
                              ? UprightPage{page.height, page.width, page.yResolution, page.xResolution, 1}
                              : UprightPage{page.width, page.height, page.xResolution, page.yResolution, 1};
    // The least whole number of points a unit that brings both sides within 14400 units.
    int64_t widthPoints = (upright.width * kPointsPerInch + upright.xResolution - 1) / upright.xResolution;
    int64_t heightPoints = (upright.height * kPointsPerInch + upright.yResolution - 1) / upright.yResolution;
    int64_t largest = std::max(widthPoints, heightPoints);
    upright.userUnit = static_cast<int32_t>((largest + kMostUnits - 1) / kMostUnits);
    return upright;
}

// A side in units, at the page's resolution times its unit. The MediaBox and the image's matrix
// write the same number: poppler places the image's top from the page's height, so the height
// that the MediaBox gives is an image edge too.
std::string sideText(int64_t pixels, int32_t resolution, int32_t userUnit) {
    return pdfExtent(pixels, static_cast<int64_t>(resolution) * userUnit);
}

// The image's unit square on the upright page, in pixels: from the stored image's pixel space
// (x to the right along the stored rows, y up from the last stored row), turned and mirrored by
// the view perspective. Each entry is 0 or plus or minus the page's width (entries 0, 2, 4) or
// height (1, 3, 5).
struct PixelMatrix {
    int64_t m[6];
};

PixelMatrix placementMatrix(const PdfPage& page) {
    const Placement& placement = *findPlacement(page.viewPerspective);
    int64_t w = page.width;
    int64_t h = page.height;
    if (!placement.transposed) {
        // Stored column u is upright column u (from the right when mirrored), stored row h - v
        // upright row h - v (from the bottom when mirrored).
        return {{placement.mirrorX ? -w : w, 0, 0, placement.mirrorY ? -h : h, placement.mirrorX ? w : 0,
                 placement.mirrorY ? h : 0}};
    }
    // Stored row h - v is upright column h - v (v when mirrored); stored column u is upright row u
    // (from the bottom when mirrored).
    return {{0, placement.mirrorY ? w : -w, placement.mirrorX ? h : -h, 0, placement.mirrorX ? 0 : h,
             placement.mirrorY ? 0 : w}};
}

// The matrix in units: every entry is the page's width or height as the MediaBox writes it, so
// that the image's edges fall on the page's own.
std::string contentOf(const PdfPage& page) {
    UprightPage upright = uprightOf(page);
    std::string width = sideText(upright.width, upright.xResolution, upright.userUnit);
    std::string height = sideText(upright.height, upright.yResolution, upright.userUnit);
    PixelMatrix matrix = placementMatrix(page);
    std::string text = "q";
    for (int i = 0; i < 6; i++) {
        int64_t value = matrix.m[i];
        text += " ";
        text += value == 0 ? "0" : (value < 0 ? "-" : "") + (i % 2 == 0 ? width : height);
    }
    return text + " cm /I0 Do Q\n";
}

// The image dictionary and its data. CCITT data decode to 0 for black, which /DeviceGray shows
// black (the filter's default /BlackIs1 false).
bool writeImage(PdfWriter* writer, uint32_t number, const PdfImage& image) {
    std::string dictionary =
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.columns) + " /Height " +
        std::to_string(image.rows) +
        " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1"
        " /Columns " +
        std::to_string(image.columns) + " /Rows " + std::to_string(image.rows) + " >> /Length " +
        std::to_string(image.size) + " >>\nstream\n";
    return beginObject(writer, number) && put(writer, dictionary) && put(writer, image.data, image.size) &&
           put(writer, "\nendstream\nendobj\n");
}

// A stream object of the given dictionary entries and data.
bool writeStream(PdfWriter* writer, uint32_t number, const std::string& entries, const std::string& data) {
    std::string head = "<< " + (entries.empty() ? "" : entries + " ") + "/Length " + std::to_string(data.size());
    return beginObject(writer, number) && put(writer, head + " >>\nstream\n") && put(writer, data) &&
           put(writer, "\nendstream\nendobj\n");
}

// ---- PDF/A ----

// The XMP packet of an archival document (ISO 19005-2, 6.6): its PDF/A identification, and its
// title, producer and dates as the document information holds them.
std::string xmpPacket(const PdfOptions& options, const DocumentDate& date) {
    std::string packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\""
        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
        " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
        "   <pdfaid:part>2</pdfaid:part>\n"
        "   <pdfaid:conformance>B</pdfaid:conformance>\n"
        "   <dc:format>application/pdf</dc:format>\n";
    if (!options.title.empty())
        packet += "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmlText(options.title) +
                  "</rdf:li></rdf:Alt></dc:title>\n";
    packet += "   <xmp:CreateDate>" + date.xmp + "</xmp:CreateDate>\n" + "   <xmp:ModifyDate>" + date.xmp +
              "</xmp:ModifyDate>\n" + "   <xmp:MetadataDate>" + date.xmp + "</xmp:MetadataDate>\n" +
              "   <pdf:Producer>" + xmlText(options.producer) + "</pdf:Producer>\n";
    packet +=
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
    return packet;
}

// The catalog's entries of an archival document: its metadata, and an output intent of the grey
// display profile in which its DeviceGray images are seen.
bool writeArchivalObjects(PdfWriter* writer, const DocumentDate& date, std::string* catalogEntries) {
    uint32_t metadata = newObject(writer);
    if (!writeStream(writer, metadata, "/Type /Metadata /Subtype /XML", xmpPacket(writer->options, date))) return false;
    std::vector<uint8_t> profile = greyDisplayProfile();
    uint32_t profileObject = newObject(writer);
    if (!writeStream(writer, profileObject, "/N 1", std::string(profile.begin(), profile.end()))) return false;
    *catalogEntries += " /Metadata " + reference(metadata) +
                       " /OutputIntents [ << /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (Grey)"
                       " /Info (calstool grey, gamma 2.2) /DestOutputProfile " +
                       reference(profileObject) + " >> ]";
    return true;
}

std::string hexDigest(const uint64_t digest[2]) {
    char text[40];
    std::snprintf(text, sizeof text, "%016llX%016llX", static_cast<unsigned long long>(digest[0]),
                  static_cast<unsigned long long>(digest[1]));
    return text;
}

}  // namespace

std::string pdfPageRefusal(const PdfPage& page) {
    if (page.width <= 0 || page.height <= 0 || page.width > kMaxSide || page.height > kMaxSide)
        return "the page's size is out of range";
    if (page.xResolution <= 0 || page.yResolution <= 0 || page.xResolution > kMaxResolution ||
        page.yResolution > kMaxResolution)
        return "the page's resolution is out of range";
    if (!findPlacement(page.viewPerspective)) return "the page's view perspective is out of range";
    const PdfImage& image = page.image;
    if (image.columns != page.width || image.rows != page.height || !image.data || image.size == 0)
        return "the page's image is not the whole page";
    UprightPage upright = uprightOf(page);
    double width = static_cast<double>(upright.width) * kPointsPerInch / upright.xResolution / upright.userUnit;
    double height = static_cast<double>(upright.height) * kPointsPerInch / upright.yResolution / upright.userUnit;
    if (width < kLeastUnits || height < kLeastUnits) {
        char text[160];
        std::snprintf(text, sizeof text, "the page would be %.3g x %.3g units, under PDF's least side of 3 units",
                      width, height);
        return text;
    }
    return "";
}

bool pdfPageSize(const PdfPage& page, double* widthPoints, double* heightPoints, int32_t* userUnit) {
    if (!pdfPageRefusal(page).empty()) return false;
    UprightPage upright = uprightOf(page);
    *widthPoints = static_cast<double>(upright.width) * kPointsPerInch / upright.xResolution;
    *heightPoints = static_cast<double>(upright.height) * kPointsPerInch / upright.yResolution;
    *userUnit = upright.userUnit;
    return true;
}

bool pdfBegin(PdfWriter* writer, ByteSink sink, const PdfOptions& options) {
    *writer = PdfWriter{};
    writer->sink = sink;
    writer->options = options;
    writer->digest[0] = kFnvOffsets[0];
    writer->digest[1] = kFnvOffsets[1];
    writer->objectOffsets.assign(kFirstFreeObject, 0);
    return options.archival ? put(writer, kArchivalHeader, sizeof kArchivalHeader - 1)
                            : put(writer, kHeader, sizeof kHeader - 1);
}

bool pdfAddPage(PdfWriter* writer, const PdfPage& page) {
    if (writer->failed || !pdfPageRefusal(page).empty()) return false;
    uint32_t imageNumber = newObject(writer);
    if (!writeImage(writer, imageNumber, page.image)) return false;
    uint32_t contentNumber = newObject(writer);
    if (!writeStream(writer, contentNumber, "", contentOf(page))) return false;

    UprightPage upright = uprightOf(page);
    std::string unit;
    if (upright.userUnit > 1) {
        unit = " /UserUnit " + std::to_string(upright.userUnit);
        writer->largeUnits = true;
    }
    uint32_t pageNumber = newObject(writer);
    std::string dictionary = "<< /Type /Page /Parent " + reference(kPagesObject) + unit + " /MediaBox [0 0 " +
                             sideText(upright.width, upright.xResolution, upright.userUnit) + " " +
                             sideText(upright.height, upright.yResolution, upright.userUnit) +
                             "] /Resources << /XObject << /I0 " + reference(imageNumber) + " >> >> /Contents " +
                             reference(contentNumber) + " >>\nendobj\n";
    if (!beginObject(writer, pageNumber) || !put(writer, dictionary)) return false;
    writer->pageObjects.push_back(pageNumber);
    return true;
}

std::string pdfProducer() { return std::string("calstool ") + CALSTOOL_VERSION; }

bool pdfFinish(PdfWriter* writer) {
    if (writer->failed || writer->pageObjects.empty()) return false;
    const PdfOptions& options = writer->options;
    DocumentDate date = documentDate(options.created);
    std::string catalogEntries;
    // /UserUnit is PDF 1.6; the catalog's version says so over a PDF 1.4 header.
    if (writer->largeUnits && !options.archival) catalogEntries += " /Version /1.6";
    if (options.archival && !writeArchivalObjects(writer, date, &catalogEntries)) return false;

    std::string kids;
    for (uint32_t page : writer->pageObjects) kids += reference(page) + " ";
    std::string info = "<< /Producer " + textString(options.producer);
    if (!options.title.empty()) info += " /Title " + textString(options.title);
    if (options.archival) info += " /CreationDate " + literal(date.pdf) + " /ModDate " + literal(date.pdf);
    info += " >>\nendobj\n";
    if (!beginObject(writer, kPagesObject) ||
        !put(writer, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(writer->pageObjects.size()) +
                         " >>\nendobj\n") ||
        !beginObject(writer, kCatalogObject) ||
        !put(writer, "<< /Type /Catalog /Pages " + reference(kPagesObject) + catalogEntries + " >>\nendobj\n") ||
        !beginObject(writer, kInfoObject) || !put(writer, info))
        return false;

    // Each entry of the table is exactly 20 bytes: ten digits of offset, five of generation, the
    // kind, and a two-byte end of line. The ID is the digest of every byte before the table.
    std::string id(1, '<');
    id += hexDigest(writer->digest);
    id += '>';
    uint64_t tableOffset = writer->written;
    size_t count = writer->objectOffsets.size();
    std::string table = "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f \n";
    for (size_t number = 1; number < count; number++) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(writer->objectOffsets[number]));
        table += entry;
    }
    table += "trailer\n<< /Size " + std::to_string(count) + " /Root " + reference(kCatalogObject) + " /Info " +
             reference(kInfoObject) + " /ID [" + id + " " + id + "] >>\nstartxref\n" + std::to_string(tableOffset) +
             "\n%%EOF\n";
    return put(writer, table);
}

}  // namespace calstool
