// SPDX-License-Identifier: MIT
// pdf_writer.cpp - the PDF objects of bitonal pages, with the cross-reference table's offsets
// counted as the bytes go out.
//
// Objects: 1 the catalog, 2 the page tree, 3 the document information, then for each page its
// images, its content stream and the page itself. The catalog, the tree and the information are
// written last, once the pages are known; the table lists every object by number.
#include "tools/formats/pdf/pdf_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/host/perspective.h"

namespace calstool {

namespace {

constexpr uint32_t kCatalogObject = 1;
constexpr uint32_t kPagesObject = 2;
constexpr uint32_t kInfoObject = 3;
constexpr uint32_t kFirstFreeObject = 4;

constexpr double kPointsPerInch = 72;
// A resolution that a page can have, and an image side that a PDF reader takes.
constexpr int32_t kMaxResolution = 1000000;
constexpr int32_t kMaxSide = 1 << 24;

// The header's second line holds bytes above 127, so that transfer programs take the file as
// binary.
constexpr char kHeader[] = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

bool put(PdfWriter* writer, const void* bytes, size_t count) {
    if (writer->failed) return false;
    if (count && !writer->sink.write(writer->sink.context, static_cast<const uint8_t*>(bytes), count)) {
        writer->failed = true;
        return false;
    }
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

// Coordinates are whole upright pixels, written in points: n x 72 / dpi. Readers that work in
// single precision (MuPDF does) multiply the number by their own dpi / 72 for the device; when
// that product misses the whole pixel by a ten-thousandth, an image is widened by a pixel and
// resampled. So the number written is, among the floats nearest the exact value, one whose
// single-precision product with dpi / 72 is exactly n where there is one (at a dpi such as 144,
// always); nine significant digits give that float back.
float pointsValue(int64_t pixels, int32_t dpi) {
    if (pixels == 0) return 0;
    double exact = static_cast<double>(pixels) * kPointsPerInch / dpi;
    float scale = static_cast<float>(dpi) / static_cast<float>(kPointsPerInch);
    float up = static_cast<float>(exact);
    float down = up;
    for (int step = 0; step < 8; step++) {
        if (static_cast<double>(up * scale) == static_cast<double>(pixels)) return up;
        if (static_cast<double>(down * scale) == static_cast<double>(pixels)) return down;
        up = std::nextafter(up, HUGE_VALF);
        down = std::nextafter(down, -HUGE_VALF);
    }
    return static_cast<float>(exact);
}

std::string decimal(float value) {
    if (value == 0) return "0";
    char text[64];
    int integerDigits = std::fabs(value) < 1 ? 1 : static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
    std::snprintf(text, sizeof text, "%.*f", std::max(0, 9 - integerDigits), static_cast<double>(value));
    std::string out = text;
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    return out;
}

std::string points(int64_t pixels, int32_t dpi) { return decimal(pointsValue(pixels, dpi)); }

// A literal string: the producer and title are ASCII; backslash and parentheses are escaped,
// anything outside printable ASCII is written as an octal escape.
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

bool pageIsDrawable(const PdfPage& page) {
    if (page.width <= 0 || page.height <= 0 || page.width > kMaxSide || page.height > kMaxSide) return false;
    if (page.xResolution <= 0 || page.yResolution <= 0 || page.xResolution > kMaxResolution ||
        page.yResolution > kMaxResolution)
        return false;
    if (!findPlacement(page.viewPerspective)) return false;
    for (const PdfImage& image : page.images) {
        if (image.columns <= 0 || image.rows <= 0 || image.columns > kMaxSide || image.rows > kMaxSide) return false;
        if (image.x < 0 || image.y < 0 || image.x >= page.width || image.y >= page.height) return false;
        if (!image.data && image.size) return false;
        if (image.coding == PdfImageCoding::Raw) {
            uint64_t rowBytes = (static_cast<uint64_t>(image.columns) + 7) / 8;
            if (image.size < rowBytes * static_cast<uint64_t>(image.rows)) return false;
        }
    }
    return true;
}

// The image dictionary and its data. CCITT data decode to 0 for black, which /DeviceGray shows
// black (the filter's default /BlackIs1 false); raw rows hold 1 for black, so /Decode turns them.
bool writeImage(PdfWriter* writer, uint32_t number, const PdfImage& image) {
    std::string dictionary = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.columns) + " /Height " +
                             std::to_string(image.rows) + " /ColorSpace /DeviceGray /BitsPerComponent 1";
    size_t length = image.size;
    if (image.coding == PdfImageCoding::G4) {
        dictionary += " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + std::to_string(image.columns) +
                      " /Rows " + std::to_string(image.rows) + " >>";
    } else {
        length =
            static_cast<size_t>((static_cast<uint64_t>(image.columns) + 7) / 8 * static_cast<uint64_t>(image.rows));
        dictionary += " /Decode [1 0]";
    }
    dictionary += " /Length " + std::to_string(length) + " >>\nstream\n";
    return beginObject(writer, number) && put(writer, dictionary) && put(writer, image.data, length) &&
           put(writer, "\nendstream\nendobj\n");
}

// An affine matrix of whole pixels, [a b c d e f] as PDF writes it.
struct PixelMatrix {
    int64_t m[6];
};

// first, then second, in PDF's row-vector order.
PixelMatrix multiply(const PixelMatrix& first, const PixelMatrix& second) {
    const int64_t* a = first.m;
    const int64_t* b = second.m;
    return {{a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3],
             a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]}};
}

// The upright page: its size in pixels, and its resolution, the stored rows' running across the
// page when they are transposed.
struct UprightPage {
    int64_t width;
    int64_t height;
    int32_t xResolution;
    int32_t yResolution;
};

UprightPage uprightOf(const PdfPage& page) {
    if (findPlacement(page.viewPerspective)->transposed)
        return {page.height, page.width, page.yResolution, page.xResolution};
    return {page.width, page.height, page.xResolution, page.yResolution};
}

// From the stored image's pixel space (x to the right along the stored rows, y up from the last
// stored row) to the upright page's pixels (y up from its bottom): turned and mirrored by the
// view perspective.
PixelMatrix placementMatrix(const PdfPage& page) {
    const Placement& placement = *findPlacement(page.viewPerspective);
    int64_t w = page.width;
    int64_t h = page.height;
    if (!placement.transposed) {
        // Stored column u is upright column u (from the right when mirrored), stored row h - v
        // upright row h - v (from the bottom when mirrored).
        return {{placement.mirrorX ? -1 : 1, 0, 0, placement.mirrorY ? -1 : 1, placement.mirrorX ? w : 0,
                 placement.mirrorY ? h : 0}};
    }
    // Stored row h - v is upright column h - v (v when mirrored); stored column u is upright row u
    // (from the bottom when mirrored).
    return {{0, placement.mirrorY ? 1 : -1, placement.mirrorX ? 1 : -1, 0, placement.mirrorX ? 0 : h,
             placement.mirrorY ? 0 : w}};
}

// How a reader that works in single precision places an image, as MuPDF does it: every product
// and sum rounded to a float (done here in double, which holds a product of two floats exactly,
// then rounded once, so no compiler can fuse the steps). The content's first matrix undoes the
// page's flip exactly (y - height + height), so the images are placed in the top-down page in
// points; the image's unit square is turned to put its first row at the top, which adds its
// extent along its rows to its offset; MuPDF either multiplies by the zoom before that (drawing
// directly) or after it (drawing from its display list, as mutool draw does by default), and
// then moves each image edge onto whole pixels: an edge that lands a hair below a pixel
// boundary (as little as a float's step) takes the pixel before it, and the image is widened
// by a pixel and resampled.
struct FloatMatrix {
    float m[6];
};

float product(float x, float y) { return static_cast<float>(static_cast<double>(x) * y); }
float sum(float x, float y) { return static_cast<float>(static_cast<double>(x) + y); }

FloatMatrix concatenated(const FloatMatrix& first, const FloatMatrix& second) {
    const float* a = first.m;
    const float* b = second.m;
    return {{sum(product(a[0], b[0]), product(a[1], b[2])), sum(product(a[0], b[1]), product(a[1], b[3])),
             sum(product(a[2], b[0]), product(a[3], b[2])), sum(product(a[2], b[1]), product(a[3], b[3])),
             sum(sum(product(a[4], b[0]), product(a[5], b[2])), b[4]),
             sum(sum(product(a[4], b[1]), product(a[5], b[3])), b[5])}};
}

FloatMatrix imageSquare(FloatMatrix matrix) {
    float* m = matrix.m;
    m[4] = sum(m[4], m[2]);
    m[5] = sum(m[5], m[3]);
    m[2] = -m[2];
    m[3] = -m[3];
    return matrix;
}

// One edge and the extent from it, onto whole pixels: MuPDF's rule, within its 0.001.
void snapToPixels(float* edge, float* extent) {
    constexpr float kTolerance = 0.001f;
    if (*extent == 0) return;
    float snapped = static_cast<float>(static_cast<int64_t>(*edge));
    if (*extent > 0 && snapped - *edge > kTolerance) snapped -= 1;
    if (*extent < 0 && *edge - snapped > kTolerance) snapped += 1;
    *extent = sum(*extent, sum(*edge, -snapped));
    *edge = snapped;
    float whole = static_cast<float>(static_cast<int64_t>(*extent));
    if (*extent > 0 && *extent - whole > kTolerance) whole += 1;
    if (*extent < 0 && whole - *extent > kTolerance) whole -= 1;
    *extent = whole;
}

FloatMatrix onPixels(FloatMatrix matrix) {
    float* m = matrix.m;
    if (m[1] == 0 && m[2] == 0) {
        snapToPixels(&m[4], &m[0]);
        snapToPixels(&m[5], &m[3]);
    } else if (m[0] == 0 && m[3] == 0) {
        snapToPixels(&m[5], &m[1]);
        snapToPixels(&m[4], &m[2]);
    }
    return matrix;
}

// Where the image lands on the device by either way of drawing, onto whole pixels.
void placedByReader(const FloatMatrix& square, const FloatMatrix& zoom, FloatMatrix* direct, FloatMatrix* listed) {
    *direct = onPixels(imageSquare(concatenated(square, zoom)));
    *listed = onPixels(concatenated(imageSquare(square), zoom));
}

// Entries m[axis], m[axis + 2] and m[axis + 4] (0 for x, 1 for y) of both placements are the
// whole-pixel placement the image should have.
bool axisLands(const FloatMatrix& square, const FloatMatrix& zoom, const FloatMatrix& wanted, int axis) {
    FloatMatrix direct{}, listed{};
    placedByReader(square, zoom, &direct, &listed);
    for (int i = axis; i < 6; i += 2)
        if (direct.m[i] != wanted.m[i] || listed.m[i] != wanted.m[i]) return false;
    return true;
}

// The floats around a value, nearest first: the value, one step up, one down, two up...
float floatStep(float value, int step) {
    float moved = value;
    for (int i = 0; i < (step + 1) / 2; i++) moved = std::nextafter(moved, step % 2 ? HUGE_VALF : -HUGE_VALF);
    return moved;
}

// The image's matrix in points: each entry the nearest float of its value in points, then for
// each axis of the page the offset (e, or f) moved by a few float steps until the reader lands
// the image on the whole pixels it has, by both ways of drawing. Where no offset serves (the
// reader adds the extent along the image's rows to the offset, rounding, before or after the
// zoom; far from the origin a float's step is near the reader's tolerance), the image's extent
// on that axis is moved by a few float steps too: a ten-thousandth of a pixel. Where nothing
// serves, the nearest floats.
FloatMatrix matrixInPoints(const PixelMatrix& pixels, int32_t xResolution, int32_t yResolution) {
    const int64_t* p = pixels.m;
    FloatMatrix square{{pointsValue(p[0], xResolution), pointsValue(p[1], yResolution), pointsValue(p[2], xResolution),
                        pointsValue(p[3], yResolution), pointsValue(p[4], xResolution),
                        pointsValue(p[5], yResolution)}};
    FloatMatrix exactSquare{};
    for (int i = 0; i < 6; i++) exactSquare.m[i] = static_cast<float>(p[i]);
    FloatMatrix wanted = imageSquare(exactSquare);
    FloatMatrix zoom{{static_cast<float>(xResolution) / static_cast<float>(kPointsPerInch), 0, 0,
                      static_cast<float>(yResolution) / static_cast<float>(kPointsPerInch), 0, 0}};
    constexpr int kSteps = 16;
    for (int axis = 0; axis < 2; axis++) {
        float* offset = &square.m[4 + axis];
        float* extent = square.m[axis] != 0 ? &square.m[axis] : &square.m[2 + axis];
        float nearestOffset = *offset;
        float nearestExtent = *extent;
        bool landed = false;
        for (int extentStep = 0; !landed && extentStep <= (nearestExtent != 0 ? 2 * kSteps : 0); extentStep++) {
            *extent = floatStep(nearestExtent, extentStep);
            for (int offsetStep = 0; !landed && offsetStep <= 2 * kSteps; offsetStep++) {
                *offset = floatStep(nearestOffset, offsetStep);
                landed = axisLands(square, zoom, wanted, axis);
            }
        }
        if (!landed) {
            *offset = nearestOffset;
            *extent = nearestExtent;
        }
    }
    return square;
}

std::string matrixText(const FloatMatrix& matrix) {
    std::string text;
    for (float value : matrix.m) text += decimal(value) + " ";
    return text + "cm";
}

bool overhangs(const PdfPage& page, const PdfImage& image) {
    return static_cast<int64_t>(image.x) + image.columns > page.width ||
           static_cast<int64_t>(image.y) + image.rows > page.height;
}

std::string imageName(size_t index) { return "/I" + std::to_string(index); }

// Each image's matrix goes out whole, in points, rather than as a page matrix and an offset in
// the image's own: the reader's product of the two would not land on whole pixels (see
// matrixInPoints).
std::string contentOf(const PdfPage& page) {
    PixelMatrix placement = placementMatrix(page);
    UprightPage upright = uprightOf(page);
    // The top-down page, in points: the images' offsets are then the reader's own numbers.
    std::string content = "q\n1 0 0 -1 0 " + points(upright.height, upright.yResolution) + " cm\n";
    PixelMatrix topDown{{1, 0, 0, -1, 0, upright.height}};
    bool clipped = false;
    for (const PdfImage& image : page.images) clipped = clipped || overhangs(page, image);
    if (clipped) {
        // The stored image's rectangle, on the upright page.
        content += "0 0 " + points(upright.width, upright.xResolution) + " " +
                   points(upright.height, upright.yResolution) + " re W n\n";
    }
    for (size_t i = 0; i < page.images.size(); i++) {
        const PdfImage& image = page.images[i];
        // The image's unit square, its first row at the top: placed from the stored image's top.
        int64_t bottom = static_cast<int64_t>(page.height) - image.y - image.rows;
        PixelMatrix square{{image.columns, 0, 0, image.rows, image.x, bottom}};
        FloatMatrix matrix =
            matrixInPoints(multiply(multiply(square, placement), topDown), upright.xResolution, upright.yResolution);
        content += "q " + matrixText(matrix) + " " + imageName(i) + " Do Q\n";
    }
    return content + "Q\n";
}

}  // namespace

bool pdfPageSize(const PdfPage& page, double* widthPoints, double* heightPoints) {
    if (!pageIsDrawable(page)) return false;
    UprightPage upright = uprightOf(page);
    *widthPoints = static_cast<double>(upright.width) * kPointsPerInch / upright.xResolution;
    *heightPoints = static_cast<double>(upright.height) * kPointsPerInch / upright.yResolution;
    return true;
}

bool pdfBegin(PdfWriter* writer, ByteSink sink) {
    *writer = PdfWriter{};
    writer->sink = sink;
    writer->objectOffsets.assign(kFirstFreeObject, 0);
    return put(writer, kHeader, sizeof kHeader - 1);
}

bool pdfAddPage(PdfWriter* writer, const PdfPage& page) {
    if (writer->failed || !pageIsDrawable(page)) return false;
    std::string xObjects;
    for (size_t i = 0; i < page.images.size(); i++) {
        uint32_t number = newObject(writer);
        if (!writeImage(writer, number, page.images[i])) return false;
        xObjects += imageName(i) + " " + reference(number) + " ";
    }
    std::string content = contentOf(page);
    uint32_t contentNumber = newObject(writer);
    if (!beginObject(writer, contentNumber) || !put(writer, "<< /Length " + std::to_string(content.size()) +
                                                                " >>\nstream\n" + content + "endstream\nendobj\n"))
        return false;

    UprightPage upright = uprightOf(page);
    uint32_t pageNumber = newObject(writer);
    std::string dictionary = "<< /Type /Page /Parent " + reference(kPagesObject) + " /MediaBox [0 0 " +
                             points(upright.width, upright.xResolution) + " " +
                             points(upright.height, upright.yResolution) + "] /Resources << /XObject << " + xObjects +
                             ">> >> /Contents " + reference(contentNumber) + " >>\nendobj\n";
    if (!beginObject(writer, pageNumber) || !put(writer, dictionary)) return false;
    writer->pageObjects.push_back(pageNumber);
    return true;
}

std::string pdfProducer() { return std::string("calstool ") + CALSTOOL_VERSION; }

bool pdfFinish(PdfWriter* writer, const std::string& producer, const std::string& title) {
    if (writer->failed || writer->pageObjects.empty()) return false;
    std::string kids;
    for (uint32_t page : writer->pageObjects) kids += reference(page) + " ";
    std::string info = "<< /Producer " + literal(producer);
    if (!title.empty()) info += " /Title " + literal(title);
    info += " >>\nendobj\n";
    if (!beginObject(writer, kPagesObject) ||
        !put(writer, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(writer->pageObjects.size()) +
                         " >>\nendobj\n") ||
        !beginObject(writer, kCatalogObject) ||
        !put(writer, "<< /Type /Catalog /Pages " + reference(kPagesObject) + " >>\nendobj\n") ||
        !beginObject(writer, kInfoObject) || !put(writer, info))
        return false;

    // Each entry of the table is exactly 20 bytes: ten digits of offset, five of generation, the
    // kind, and a two-byte end of line.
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
             reference(kInfoObject) + " >>\nstartxref\n" + std::to_string(tableOffset) + "\n%%EOF\n";
    return put(writer, table);
}

}  // namespace calstool
