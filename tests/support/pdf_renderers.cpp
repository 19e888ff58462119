// pdf_renderers.cpp - one page of a PDF through each reader's own program, read back as a bitmap.
// SPDX-License-Identifier: MIT
#include "support/pdf_renderers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/calstool_runs.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif
#if defined(CALS_HAVE_LIBTIFF)
#include <tiffio.h>
#endif

namespace calstest::pdf {

using calstest::tool::readBytes;
using calstest::tool::shellQuoted;

#if !defined(_WIN32)
// Draws PDF pages by running external readers through the shell and loading the image file each
// leaves behind. renderPage() and renderColumns() only build the command line; drawnBy() runs it
// through commandStatus(), picks the TIFF or PBM loader and deletes the file once read. Failures
// come back as text in PageRender, and compare() then measures a drawn page against the expected
// one. File names are made from the renderer and page alone, so runs that share a folder must not
// overlap.
int commandStatus(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    // The pipe is drained to its end before pclose(), since a program that fills an unread pipe
    // would block and never exit.
    for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, count);
    int raw = pclose(pipe);
    // A shell ended by a signal has no exit status and gives -1, as a failed popen() does.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
#endif

const std::vector<RendererInfo>& renderers() {
    static const std::vector<RendererInfo> all = {
        {Renderer::MuPdfDisplayList, "mutool draw", "mutool"},
        {Renderer::MuPdfDirect, "mutool draw -D", "mutool"},
        {Renderer::Ghostscript, "gs pbmraw", "gs"},
        {Renderer::PopplerSplash, "pdftoppm -mono", "pdftoppm"},
        {Renderer::PopplerCairoMono, "pdftocairo -mono", "pdftocairo"},
        {Renderer::PopplerCairoGray, "pdftocairo -gray", "pdftocairo"},
    };
    return all;
}

namespace {

#if !defined(_WIN32)
bool tiffSupported() {
#if defined(CALS_HAVE_LIBTIFF)
    return true;
#else
    return false;
#endif
}

// pdftocairo writes TIFF: 1-bit (either photometric) or 8-bit grey, black below half.
bool readCairoTiff(const std::string& path, Bitmap* bitmap, std::string* error) {
#if defined(CALS_HAVE_LIBTIFF)
    // The handler is global to libtiff: warnings stay silent for the rest of the process, not just
    // for this file.
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
        *error = "cannot open " + path;
        return false;
    }
    // TIFFGetField leaves its variable alone when the tag is absent, so a missing width or height
    // stays 0 and is refused below.
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    bool ok = width > 0 && height > 0 && samples == 1 && (bits == 1 || bits == 8);
    if (ok) {
        *bitmap = Bitmap(static_cast<int32_t>(width), static_cast<int32_t>(height));
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
        bool whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
        for (uint32_t y = 0; ok && y < height; y++) {
            // A row that fails to decode clears ok, which ends both loops and still passes through
            // TIFFClose().
            ok = TIFFReadScanline(tiff, row.data(), y) == 1;
            for (uint32_t x = 0; ok && x < width; x++) {
                // Bits are packed from the high end: x = 10 is bit 5 of byte 1. A set bit is black
                // when white is zero, a clear bit otherwise. For 8-bit samples 127 is black and
                // 128 is white.
                bool black = bits == 1 ? ((row[x / 8] >> (7 - x % 8)) & 1) == (whiteIsZero ? 1 : 0) : row[x] < 128;
                if (black) bitmap->set(static_cast<int32_t>(x), static_cast<int32_t>(y));
            }
        }
    }
    TIFFClose(tiff);
    if (!ok) *error = "unexpected TIFF from pdftocairo: " + path;
    return ok;
#else
    (void)path;
    (void)bitmap;
    *error = "built without libtiff";
    return false;
#endif
}

#endif

std::string number(int32_t value) { return std::to_string(value); }

#if !defined(_WIN32)
// Runs a reader's command line and reads what it drew into output (TIFF from Cairo, else PBM).
PageRender drawnBy(const std::string& command, const std::string& output, bool tiff) {
    PageRender result;
    std::string said;
    int status = commandStatus(command, &said);
    if (status != 0) {
        result.error = command + ": status " + number(status) + ": " + said;
        return result;
    }
    result.ran =
        tiff ? readCairoTiff(output, &result.bitmap, &result.error) : readPortableBitmap(output, &result.bitmap);
    // readCairoTiff() explains its own failures, while readPortableBitmap() only returns false, so
    // the text for that case is supplied here.
    if (!result.ran && result.error.empty()) result.error = "no readable PBM from " + command;
    // Without this, a later run that exits with 0 but writes nothing could pass off the old
    // picture as its own.
    std::remove(output.c_str());
    return result;
}
#endif

}  // namespace

bool available(const RendererInfo& renderer) {
#if defined(_WIN32)
    (void)renderer;
    return false;
#else
    bool needsTiff = renderer.renderer == Renderer::PopplerCairoMono || renderer.renderer == Renderer::PopplerCairoGray;
    // An installed pdftocairo is no use when its TIFF output cannot be read back.
    if (needsTiff && !tiffSupported()) return false;
    std::string command = std::string("command -v ") + renderer.program + " >/dev/null 2>&1";
    // "command -v" is the shell's own lookup and exits with 0 only when it finds the name, so the
    // reader itself is not started.
    return std::system(command.c_str()) == 0;
#endif
}

bool readPortableBitmap(const std::string& path, Bitmap* bitmap) {
    std::vector<uint8_t> bytes = readBytes(path);
    size_t at = 0;
    // The header's tokens: magic, width, height, each after white space or a comment line.
    auto token = [&]() {
        // Skips white space and comments, then collects up to the next of either, which stays
        // unread. At the end of the file the token is empty.
        std::string text;
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') at++;
            } else if (std::isspace(bytes[at])) {
                at++;
            } else {
                break;
            }
        }
        while (at < bytes.size() && !std::isspace(bytes[at]) && bytes[at] != '#')
            text.push_back(static_cast<char>(bytes[at++]));
        return text;
    };
    std::string magic = token();
    std::string widthText = token();
    std::string heightText = token();
    // The last token stops on the white space after the height, so being at the end here means
    // that nothing follows the header.
    if (magic != "P4" || widthText.empty() || heightText.empty() || at >= bytes.size()) return false;
    long width = std::strtol(widthText.c_str(), nullptr, 10);
    long height = std::strtol(heightText.c_str(), nullptr, 10);
    // strtol gives 0 for text that is not a number, which is refused too. The upper limit keeps
    // both sizes within int32_t and the byte count below small enough for a 64-bit size_t.
    if (width <= 0 || height <= 0 || width > 1000000 || height > 1000000) return false;
    at++;  // the one white space before the rows
    // Rows are padded to whole bytes: a width of 9 takes 2.
    size_t rowBytes = static_cast<size_t>((width + 7) / 8);
    // at is no more than the file's size here, so the subtraction cannot wrap. Bytes after the
    // last row are ignored.
    if (bytes.size() - at < rowBytes * static_cast<size_t>(height)) return false;
    *bitmap = Bitmap(static_cast<int32_t>(width), static_cast<int32_t>(height));
    // Each side advances by its own row length, as the bitmap's bytesPerLine need not equal the
    // packed rowBytes of the file.
    for (long y = 0; y < height; y++)
        std::memcpy(bitmap->pixels.data() + static_cast<size_t>(y) * bitmap->desc.bytesPerLine,
                    bytes.data() + at + static_cast<size_t>(y) * rowBytes, rowBytes);
    return true;
}

PageRender renderPage(const RendererInfo& renderer, const std::string& pdf, int32_t page, int32_t xDpi, int32_t yDpi,
                      const Bitmap& expected, const std::string& folder) {
#if defined(_WIN32)
    (void)renderer, (void)pdf, (void)page, (void)xDpi, (void)yDpi, (void)expected, (void)folder;
    PageRender result;
    result.error = "no PDF readers on Windows";
    return result;
#else
    // The renderer's enum value and the page keep the outputs of one folder apart: MuPdfDirect on
    // page 3 writes render-1-3.pbm.
    std::string stem = folder + "/render-" + number(static_cast<int32_t>(renderer.renderer)) + "-" + number(page);
    std::string quoted = shellQuoted(pdf);
    std::string p = number(page);
    std::string command;
    std::string output = stem + ".pbm";
    bool tiff = false;
    switch (renderer.renderer) {
        case Renderer::MuPdfDisplayList:
        case Renderer::MuPdfDirect: {
            // MuPDF takes one resolution; a page of two is drawn to the expected size instead.
            std::string size =
                xDpi == yDpi ? "-r " + number(xDpi)
                             : "-w " + number(expected.desc.width) + " -h " + number(expected.desc.height) + " -f";
            // When the resolutions differ, the -f in size makes mutool meet the width and height
            // exactly instead of keeping the page's proportions.
            command = std::string("mutool draw -q") + (renderer.renderer == Renderer::MuPdfDirect ? " -D" : "") +
                      " -c mono " + size + " -o " + shellQuoted(output) + " " + quoted + " " + p;
            break;
        }
        case Renderer::Ghostscript:
            // The same first and last page limits the output to one image; -dBATCH and -dNOPAUSE
            // keep gs from waiting for input.
            command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r" + number(xDpi) + "x" + number(yDpi) +
                      " -dFirstPage=" + p + " -dLastPage=" + p + " -sOutputFile=" + shellQuoted(output) + " " + quoted;
            break;
        case Renderer::PopplerSplash:
            // poppler appends the extension itself, so it is given the stem, and -singlefile keeps
            // it from adding a page number. The result is then the name already in output.
            command = "pdftoppm -mono -rx " + number(xDpi) + " -ry " + number(yDpi) + " -f " + p + " -l " + p +
                      " -singlefile " + quoted + " " + shellQuoted(stem);
            break;
        case Renderer::PopplerCairoMono:
        case Renderer::PopplerCairoGray:
            tiff = true;
            // Must match the extension that pdftocairo gives its TIFF files, or drawnBy() would
            // look for a file that does not exist.
            output = stem + ".tif";
            command = std::string("pdftocairo -tiff ") +
                      (renderer.renderer == Renderer::PopplerCairoMono ? "-mono" : "-gray") + " -rx " + number(xDpi) +
                      " -ry " + number(yDpi) + " -f " + p + " -l " + p + " -singlefile " + quoted + " " +
                      shellQuoted(stem);
            break;
    }
    return drawnBy(command, output, tiff);
#endif
}

PageRender renderColumns(const RendererInfo& renderer, const std::string& pdf, int32_t page, int32_t xDpi, int32_t yDpi,
                         int32_t x, int32_t width, const std::string& folder) {
    PageRender result;
#if defined(_WIN32)
    (void)renderer, (void)pdf, (void)page, (void)xDpi, (void)yDpi, (void)x, (void)width, (void)folder;
    result.error = "no PDF readers on Windows";
    return result;
#else
    bool cairo = renderer.renderer == Renderer::PopplerCairoMono || renderer.renderer == Renderer::PopplerCairoGray;
    // Refused with an error before anything runs, so the caller gets ran = false as for a failed
    // program.
    if (!cairo && renderer.renderer != Renderer::PopplerSplash) {
        result.error = std::string(renderer.name) + " draws whole pages only";
        return result;
    }
    // A prefix of its own keeps these files apart from those of renderPage() for the same renderer
    // and page.
    std::string stem = folder + "/columns-" + number(static_cast<int32_t>(renderer.renderer)) + "-" + number(page);
    std::string p = number(page);
    // The slice starts at the top, and its height is far beyond a usual page because poppler cuts
    // it to the page, giving columns of full height. Column 0 of the result is column x of the
    // page, as in columnsOf().
    std::string command = std::string(cairo ? "pdftocairo -tiff " : "pdftoppm ") +
                          (renderer.renderer == Renderer::PopplerCairoGray ? "-gray" : "-mono") + " -rx " +
                          number(xDpi) + " -ry " + number(yDpi) + " -f " + p + " -l " + p + " -x " + number(x) +
                          " -y 0 -W " + number(width) + " -H 1000000 -singlefile " + shellQuoted(pdf) + " " +
                          shellQuoted(stem);
    return drawnBy(command, stem + (cairo ? ".tif" : ".pbm"), cairo);
#endif
}

Bitmap columnsOf(const Bitmap& bitmap, int32_t x, int32_t width) {
    // Pixels move left by x: with x = 100, column 120 of the source becomes column 20 of the part.
    Bitmap part(width, bitmap.desc.height);
    for (int32_t y = 0; y < bitmap.desc.height; y++)
        for (int32_t i = 0; i < width; i++)
            if (bitmap.get(x + i, y)) part.set(i, y);
    return part;
}

Comparison compare(const Bitmap& expected, const Bitmap& rendered) {
    Comparison result;
    int32_t width = expected.desc.width, height = expected.desc.height;
    if (rendered.desc.width != width || rendered.desc.height != height) {
        // Pages of different sizes are not compared by pixel: differing stays 0, so callers must
        // go by exact, not by the count.
        result.detail = "drawn " + number(rendered.desc.width) + " x " + number(rendered.desc.height) + ", expected " +
                        number(width) + " x " + number(height);
        return result;
    }
    // The box starts inside out, so the first differing pixel sets all four sides.
    int32_t left = width, top = height, right = -1, bottom = -1;
    size_t rowBytes = static_cast<size_t>(width + 7) / 8;
    // Covers the used bits of a row's last byte, so padding never counts as a difference. Width 10
    // shifts by 6 and gives 0xC0, two pixels; width 16 shifts by 0 and gives 0xFF, where the outer
    // % 8 prevents a shift by 8.
    uint8_t lastMask = static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* a = expected.pixels.data() + static_cast<size_t>(y) * expected.desc.bytesPerLine;
        const uint8_t* b = rendered.pixels.data() + static_cast<size_t>(y) * rendered.desc.bytesPerLine;
        // Rows are compared whole first: on a page of millions of pixels few rows differ.
        if (std::memcmp(a, b, rowBytes - 1) == 0 && ((a[rowBytes - 1] ^ b[rowBytes - 1]) & lastMask) == 0) continue;
        for (int32_t x = 0; x < width; x++)
            if (expected.get(x, y) != rendered.get(x, y)) {
                result.differing++;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    }
    result.exact = result.differing == 0;
    if (!result.exact) {
        std::ostringstream text;
        // Widened before multiplying, as the product of two int32_t sizes can overflow: 50000 x
        // 50000 is 2.5 billion.
        text << result.differing << " of " << uint64_t(width) * uint64_t(height) << " pixels differ, first at "
             << calstest::firstDifference(expected, rendered) << ", within x " << left << ".." << right << ", y " << top
             << ".." << bottom;
        result.detail = text.str();
    }
    return result;
}

}  // namespace calstest::pdf
