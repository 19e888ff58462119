// view_entry.cpp - the calls that the viewer's page makes into the WebAssembly module.
//
// The page writes the chosen file into the module's in-memory file system and opens it here:
// the filter identifies and loads it through the kernel library and the codec, as calstool
// does (the same host code), and the page is made upright once. The open page's bitonal bitmap
// is all that is kept; the page asks for the part of it that its window shows, at its zoom,
// as RGBA pixels of the window's size. One page is open at a time.
//
// Every call returns a result code (1 for success, a negative filter or calstool code) or a
// pointer that stays valid until the next call that changes what it points to.
#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filter/calsfilter.h"
#include "host/kernel.h"
#include "tools/host/byte_sink.h"
#include "tools/formats/pdf/coded_pages.h"
#include "tools/host/filter_host.h"
#include "tools/formats/formats.h"
#include "tools/host/image.h"
#include "tools/host/json_text.h"
#include "tools/formats/pdf/pdf_writer.h"
#include "tools/host/results.h"
#include "web/png_writer.h"

namespace {

using calstool::Image;

// The shades of the view. A page pixel is white to black by the share of black in the part of
// the page that the screen pixel covers; what lies beside the page is the desk.
constexpr uint8_t kDesk[3] = {0x4a, 0x4f, 0x57};

constexpr const char* kWarmUpFile = "/files/warm-up.ct4";
constexpr int32_t kWarmUpSide = 4 * TILE_SIDE;  // 16 tiles: work for as many helpers as a call takes

struct OpenPage {
    Image upright;
    calstool::FileFacts facts;
    double loadMs = 0;     // fltInfo and fltLoad, the bitmap's allocation included
    double uprightMs = 0;  // the view perspective applied
};

OpenPage page;
bool pageOpen = false;
std::string message;    // why the last call failed, for the page to show
std::string factsJson;
std::vector<uint8_t> output;  // the last download made

calstool::Filter linkedFilter() {
    calstool::Filter filter;
    filter.info = fltInfo;
    filter.load = fltLoad;
    filter.save = fltSave;
    return filter;
}

int32_t fail(const std::string& name, const calstool::Failure& failure) {
    message = calstool::failureLine(name, failure);
    return failure.code;
}

void describeOpenPage() {
    const FileInfo& info = page.facts.info;
    char numbers[512];
    std::snprintf(numbers, sizeof numbers,
                  "\"formatCode\":%u,\"storedWidth\":%u,\"storedHeight\":%u,\"width\":%d,\"height\":%d,"
                  "\"xResolution\":%d,\"yResolution\":%d,\"viewPerspective\":%d,\"loadMs\":%.3f,\"uprightMs\":%.3f,",
                  info.formatCode, info.width, info.height, page.upright.width, page.upright.height,
                  page.upright.xResolution, page.upright.yResolution, info.viewPerspective, page.loadMs,
                  page.uprightMs);
    factsJson = std::string("{") + numbers + "\"format\":" + calstool::jsonString(calstool::filterFormatName(info.formatCode)) +
                ",\"perspective\":" + calstool::jsonString(calstool::perspectiveMeaning(info.viewPerspective)) +
                ",\"compression\":" + calstool::jsonString(page.facts.compression) + "}";
}

// Black pixels of row among the columns [from, to): the bytes between counted whole, the two
// at the ends through masks of the pixels that are inside.
uint32_t blackIn(const uint8_t* row, uint32_t from, uint32_t to) {
    if (from >= to) return 0;
    uint32_t first = from >> 3;
    uint32_t last = (to - 1) >> 3;
    uint32_t headMask = 0xFFu >> (from & 7);
    uint32_t tailMask = (0xFF00u >> (((to - 1) & 7) + 1)) & 0xFFu;
    if (first == last) return static_cast<uint32_t>(__builtin_popcount(row[first] & headMask & tailMask));
    uint32_t count = static_cast<uint32_t>(__builtin_popcount(row[first] & headMask) + __builtin_popcount(row[last] & tailMask));
    for (uint32_t at = first + 1; at < last; at++) count += static_cast<uint32_t>(__builtin_popcount(row[at]));
    return count;
}

void putDesk(uint8_t* rgba) {
    rgba[0] = kDesk[0];
    rgba[1] = kDesk[1];
    rgba[2] = kDesk[2];
    rgba[3] = 255;
}

void putShade(uint8_t* rgba, uint8_t shade) {
    rgba[0] = rgba[1] = rgba[2] = shade;
    rgba[3] = 255;
}

// The page's columns (or rows) that screen column i covers: [floor(origin + i / scale),
// floor(origin + (i + 1) / scale)), at least one, cut to the page. False when none is on it.
bool coveredSpan(double origin, double scale, int32_t i, int32_t size, uint32_t* from, uint32_t* to) {
    double first = std::floor(origin + i / scale);
    double last = std::floor(origin + (i + 1) / scale);
    if (last <= first) last = first + 1;
    if (last <= 0 || first >= size) return false;
    *from = static_cast<uint32_t>(first < 0 ? 0 : first);
    *to = static_cast<uint32_t>(last > size ? size : last);
    return true;
}

}  // namespace

extern "C" {

// Has the codec start its helper threads while the page is idle, by saving and loading a blank
// page of 16 tiles. The codec starts its helpers one after another, each asking the page's
// thread for the next; during a load that thread is busy, so without this the first tiled file
// of a page would be decoded by one or two threads.
EMSCRIPTEN_KEEPALIVE int32_t viewStartThreads() {
    calstool::Filter filter = linkedFilter();
    Image blank;
    if (!calstool::allocateImage(&blank, kWarmUpSide, kWarmUpSide)) return calstool::TOOL_ERR_OUT_OF_MEMORY;
    calstool::Failure failure = calstool::saveThroughFilter(filter, kWarmUpFile, FMT_CT4, blank);
    if (calstool::succeeded(failure)) {
        Image loaded;
        failure = calstool::loadThroughFilter(filter, kWarmUpFile, calstool::kDefaultMaxPixels, &loaded);
    }
    std::remove(kWarmUpFile);
    return failure.code;
}

// Opens the file at path (in the module's file system) and keeps its page, upright. On failure
// nothing is open and viewMessage says why.
EMSCRIPTEN_KEEPALIVE int32_t viewOpen(const char* path, const char* name) {
    page = OpenPage{};
    pageOpen = false;
    message.clear();
    calstool::Filter filter = linkedFilter();
    Image stored;
    double start = emscripten_get_now();
    calstool::Failure failure =
        calstool::loadThroughFilter(filter, path, calstool::kDefaultMaxPixels, &stored, &page.facts);
    if (!calstool::succeeded(failure)) return fail(name, failure);
    double loaded = emscripten_get_now();
    if (stored.viewPerspective == 1) {
        page.upright = std::move(stored);
    } else {
        bool turned = calstool::makeUpright(stored, &page.upright);
        stored = Image{};  // the stored rows are not kept beside the upright page
        if (!turned) return fail(name, {calstool::TOOL_ERR_BAD_ORIENTATION, {}});
    }
    page.loadMs = loaded - start;
    page.uprightMs = emscripten_get_now() - loaded;
    pageOpen = true;
    describeOpenPage();
    return FLT_SUCCESS;
}

EMSCRIPTEN_KEEPALIVE void viewClose() {
    page = OpenPage{};
    pageOpen = false;
    std::vector<uint8_t>().swap(output);
}

EMSCRIPTEN_KEEPALIVE const char* viewMessage() { return message.c_str(); }

// The open page's facts as a JSON object: format, sizes (stored and upright), resolution,
// perspective, compression and the load's times.
EMSCRIPTEN_KEEPALIVE const char* viewFacts() { return pageOpen ? factsJson.c_str() : "null"; }

// Draws the page into width x height RGBA pixels: screen pixel (i, j) shows the page from
// (left + i / scale, top + j / scale). Above 1:1 each screen pixel takes the page pixel under
// it; below, the share of black in the page pixels it covers, so that thin lines stay visible.
EMSCRIPTEN_KEEPALIVE int32_t viewRender(double left, double top, double scale, int32_t width, int32_t height,
                                        uint8_t* rgba) {
    if (!pageOpen || !(scale > 0) || width <= 0 || height <= 0 || !rgba) return FLT_ERR_INVALID_PARAMETER;
    const Image& image = page.upright;
    std::vector<uint32_t> columnFrom(static_cast<size_t>(width)), columnTo(static_cast<size_t>(width));
    std::vector<uint8_t> columnOn(static_cast<size_t>(width));
    for (int32_t i = 0; i < width; i++)
        columnOn[i] = coveredSpan(left, scale, i, image.width, &columnFrom[i], &columnTo[i]);
    for (int32_t j = 0; j < height; j++) {
        uint8_t* out = rgba + static_cast<size_t>(j) * static_cast<size_t>(width) * 4;
        uint32_t rowFrom = 0, rowTo = 0;
        bool rowOn = coveredSpan(top, scale, j, image.height, &rowFrom, &rowTo);
        for (int32_t i = 0; i < width; i++, out += 4) {
            if (!rowOn || !columnOn[i]) {
                putDesk(out);
                continue;
            }
            uint32_t black = 0;
            for (uint32_t y = rowFrom; y < rowTo; y++) black += blackIn(image.row(static_cast<int32_t>(y)), columnFrom[i], columnTo[i]);
            uint64_t area = static_cast<uint64_t>(rowTo - rowFrom) * (columnTo[i] - columnFrom[i]);
            putShade(out, static_cast<uint8_t>(255 - (255 * static_cast<uint64_t>(black) + area / 2) / area));
        }
    }
    return FLT_SUCCESS;
}

// Makes the open page's PNG; viewOutput and viewOutputSize then give its bytes.
EMSCRIPTEN_KEEPALIVE int32_t viewMakePng() {
    std::vector<uint8_t>().swap(output);
    if (!pageOpen) return FLT_ERR_INVALID_PARAMETER;
    if (!calsview::writePng(page.upright, &output)) {
        message = "the PNG could not be made: out of memory";
        return calstool::TOOL_ERR_OUT_OF_MEMORY;
    }
    return FLT_SUCCESS;
}

// Makes the open page's PDF from the file at path, the one open, as calstool writes it: the
// file is loaded again (so its data are decoded before they are trusted), and its own G4 data go
// in as they are, in any view perspective; the page's matrix turns them upright.
EMSCRIPTEN_KEEPALIVE int32_t viewMakePdf(const char* path) {
    std::vector<uint8_t>().swap(output);
    if (!pageOpen) return FLT_ERR_INVALID_PARAMETER;
    calstool::Filter filter = linkedFilter();
    calstool::CodedPage coded;
    {
        Image stored;  // beside the upright page only while its data are found
        calstool::Failure failure = calstool::loadThroughFilter(filter, path, calstool::kDefaultMaxPixels, &stored);
        bool copied = false;
        if (calstool::succeeded(failure))
            failure = calstool::copyCodedData(path, calstool::formatFromFilterCode(page.facts.info.formatCode), stored,
                                              &coded, &copied);
        if (calstool::succeeded(failure) && !copied) failure = calstool::codeImage(filter, stored, &coded);
        if (!calstool::succeeded(failure)) return fail("the PDF", failure);
    }
    calstool::PdfWriter writer;
    bool written = calstool::pdfBegin(&writer, calstool::vectorSink(&output)) &&
                   calstool::pdfAddPage(&writer, calstool::pdfPageOf(coded)) &&
                   calstool::pdfFinish(&writer, calstool::pdfProducer(), "");
    if (!written) {
        std::vector<uint8_t>().swap(output);
        return fail("the PDF", {calstool::TOOL_ERR_BAD_SIZE, "the page cannot be drawn in a PDF"});
    }
    return FLT_SUCCESS;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* viewOutput() { return output.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t viewOutputSize() { return static_cast<uint32_t>(output.size()); }
EMSCRIPTEN_KEEPALIVE void viewReleaseOutput() { std::vector<uint8_t>().swap(output); }

}  // extern "C"
