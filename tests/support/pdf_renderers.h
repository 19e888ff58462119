// pdf_renderers.h - the PDF readers people use, each drawing one page of a PDF as a bitonal
// image, for comparison with calstool's upright PBM of the same input: MuPDF through its display
// list and directly, Ghostscript's pbmraw device, poppler's Splash (pdftoppm -mono) and poppler's
// Cairo (pdftocairo, mono and grey, the grey thresholded at half). Debian's programs, run through
// the shell; on Windows none is available.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace calstest::pdf {

enum class Renderer { MuPdfDisplayList, MuPdfDirect, Ghostscript, PopplerSplash, PopplerCairoMono, PopplerCairoGray };

struct RendererInfo {
    Renderer renderer;
    const char* name;     // for messages: "mutool draw", "gs pbmraw", ...
    const char* program;  // what must be on the PATH
};

// Every renderer, in the order above.
const std::vector<RendererInfo>& renderers();
bool available(const RendererInfo& renderer);

// A page drawn at xDpi by yDpi. A renderer that takes one resolution only (MuPDF) is given the
// expected size in pixels instead when the two differ.
struct PageRender {
    bool ran = false;
    std::string error;  // the program's own words when it failed
    Bitmap bitmap{1, 1};
};
PageRender renderPage(const RendererInfo& renderer, const std::string& pdf, int32_t page, int32_t xDpi, int32_t yDpi,
                      const Bitmap& expected, const std::string& folder);

// Columns x to x + width of the page (poppler alone draws a part of a page; Cairo's surfaces hold
// at most 32767 pixels a side).
PageRender renderColumns(const RendererInfo& renderer, const std::string& pdf, int32_t page, int32_t xDpi, int32_t yDpi,
                         int32_t x, int32_t width, const std::string& folder);

// Columns x to x + width of a bitmap.
Bitmap columnsOf(const Bitmap& bitmap, int32_t x, int32_t width);

// How a drawn page compares with the expected one: the same size and pixels, or what differs
// (the sizes, or the count of differing pixels, the first of them and their bounding box).
struct Comparison {
    bool exact = false;
    uint64_t differing = 0;
    std::string detail;
};
Comparison compare(const Bitmap& expected, const Bitmap& rendered);

#if !defined(_WIN32)
// Runs a command line through the shell: its exit status, and its output and errors in *output.
int commandStatus(const std::string& command, std::string* output);
#endif

// A P4 file, comments in its header allowed (Ghostscript writes one).
bool readPortableBitmap(const std::string& path, Bitmap* bitmap);

}  // namespace calstest::pdf
