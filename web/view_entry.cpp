// SPDX-License-Identifier: MIT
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
#include "host/fax.h"
#include "host/kernel.h"
#include "tools/host/byte_sink.h"
#include "tools/formats/cals/cals_format.h"
#include "tools/formats/pdf/coded_pages.h"
#include "tools/host/filter_host.h"
#include "tools/host/image.h"
#include "tools/host/json_text.h"
#include "tools/formats/pdf/pdf_writer.h"
#include "tools/host/results.h"
#include "tools/host/kernel_file.h"
#include "tools/host/upright.h"
#include "web/png_writer.h"
#include "web/tile_view.h"
#include "web/view_pixels.h"

namespace {

// The filter's formats by their codes: the only formats the viewer opens.
const char* filterFormatTitle(uint32_t formatCode) {
    const calstool::FormatRow* row = calstool::filterFormatRow(formatCode);
    return row ? row->title : "unknown";
}

calstool::Format filterFormatOf(uint32_t formatCode) {
    const calstool::FormatRow* row = calstool::filterFormatRow(formatCode);
    return row ? row->format : calstool::Format::None;
}

using calstool::Image;
using namespace calsview;

// A tiled sheet in the upright perspective whose bitmap would take more than this is drawn from
// its tiles, decoded as the view needs them, instead of loaded whole.
constexpr uint64_t kWholeBitmapLimit = 64ull << 20;

constexpr const char* kWarmUpFile = "/files/warm-up.ct4";
constexpr int32_t kWarmUpSide = 4 * TILE_SIDE;  // 16 tiles: work for as many helpers as a call takes

struct OpenPage {
    Image upright;  // the whole page; for a tiled page its size and resolution only
    bool tiled = false;
    TiledPage tiles;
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
    factsJson = std::string("{") + numbers + "\"format\":" + calstool::jsonString(filterFormatTitle(info.formatCode)) +
                ",\"perspective\":" + calstool::jsonString(calstool::perspectiveMeaning(info.viewPerspective)) +
                ",\"compression\":" + calstool::jsonString(page.facts.compression) + "}";
}

// The tiled file's map when the sheet is to be drawn from its tiles: asked for (tiles), or too
// large a bitmap to load whole.
bool drawnFromTiles(const char* path, int32_t tiles, CodedDataMap* map) {
    calstool::KernelFile file(path);
    if (!file.open() || fltMapCodedData(file.handle, map) != FLT_SUCCESS) return false;
    if (map->tileCount == 0) return false;
    uint64_t bitmapBytes = (static_cast<uint64_t>(map->width) + 7) / 8 * static_cast<uint64_t>(map->height);
    return tiles != 0 || bitmapBytes > kWholeBitmapLimit;
}

int32_t openFromTiles(const char* path, const char* name, const CodedDataMap& map) {
    calstool::Filter filter = linkedFilter();
    calstool::Failure failure = calstool::describeFile(filter, path, &page.facts);
    if (!calstool::succeeded(failure)) return fail(name, failure);
    double start = emscripten_get_now();
    int32_t result = openTiledPage(path, map, &page.tiles);
    if (result != FLT_SUCCESS) return fail(name, {result, {}});
    if (!uprightSize(map.viewPerspective, map.width, map.height, &page.upright.width, &page.upright.height)) {
        closeTiledPage(&page.tiles);
        return fail(name, {calstool::TOOL_ERR_BAD_ORIENTATION, {}});
    }
    page.tiled = true;
    page.upright.viewPerspective = map.viewPerspective;
    calstool::setFileResolution(&page.upright, map.xResolution, map.yResolution);
    page.loadMs = emscripten_get_now() - start;
    pageOpen = true;
    describeOpenPage();
    return FLT_SUCCESS;
}

void closeOpenPage() {
    if (page.tiled) closeTiledPage(&page.tiles);
    page = OpenPage{};
    pageOpen = false;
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

// Opens the file at path (in the module's file system) and keeps its page, upright; a tiled
// sheet too large to load whole, or any tiled file when tiles is not 0, keeps only its
// tile index, and its tiles are decoded as the view needs them. On failure nothing is open and
// viewMessage says why.
EMSCRIPTEN_KEEPALIVE int32_t viewOpen(const char* path, const char* name, int32_t tiles) {
    closeOpenPage();
    message.clear();
    CodedDataMap map{};
    if (drawnFromTiles(path, tiles, &map)) return openFromTiles(path, name, map);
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
        bool turned = calstool::makeUpright(stored, &page.upright, faxThreadCount());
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
    closeOpenPage();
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
    if (page.tiled) return renderTiledPage(&page.tiles, left, top, scale, width, height, rgba);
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
            putShare(out, black, static_cast<uint64_t>(rowTo - rowFrom) * (columnTo[i] - columnFrom[i]));
        }
    }
    return FLT_SUCCESS;
}

// Makes the open page's PNG (path is the open file's); viewOutput and viewOutputSize then give
// its bytes.
EMSCRIPTEN_KEEPALIVE int32_t viewMakePng(const char* path) {
    std::vector<uint8_t>().swap(output);
    if (!pageOpen) return FLT_ERR_INVALID_PARAMETER;
    if (page.tiled) {
        // Drawn from its tiles, the page is loaded whole for its PNG, if it can be.
        Image stored, turned;
        calstool::Failure failure =
            calstool::loadThroughFilter(linkedFilter(), path, calstool::kDefaultMaxPixels, &stored);
        if (!calstool::succeeded(failure)) return fail("the PNG", failure);
        if (stored.viewPerspective != 1 && !calstool::makeUpright(stored, &turned, faxThreadCount()))
            return fail("the PNG", {calstool::TOOL_ERR_BAD_ORIENTATION, {}});
        if (!calsview::writePng(stored.viewPerspective == 1 ? stored : turned, &output)) {
            message = "the PNG could not be made: out of memory";
            return calstool::TOOL_ERR_OUT_OF_MEMORY;
        }
        return FLT_SUCCESS;
    }
    if (!calsview::writePng(page.upright, &output)) {
        message = "the PNG could not be made: out of memory";
        return calstool::TOOL_ERR_OUT_OF_MEMORY;
    }
    return FLT_SUCCESS;
}

// Makes the open page's PDF from the file at path, the one open, as calstool writes it: the
// file is loaded again (so its data are decoded before they are trusted), and a CALS Type 1
// file's own G4 data go in as they are, a tiled file's page coded once, in any view perspective;
// the page's matrix turns them upright.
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
            failure = calstool::copyCodedData(path, filterFormatOf(page.facts.info.formatCode), stored,
                                              &coded, &copied);
        if (calstool::succeeded(failure) && !copied) failure = calstool::codeImage(filter, stored, &coded);
        if (!calstool::succeeded(failure)) return fail("the PDF", failure);
    }
    calstool::PdfWriter writer;
    calstool::PdfOptions options;
    options.producer = calstool::pdfProducer();
    bool written = calstool::pdfBegin(&writer, calstool::vectorSink(&output), options) &&
                   calstool::pdfAddPage(&writer, calstool::pdfPageOf(coded)) && calstool::pdfFinish(&writer);
    if (!written) {
        std::vector<uint8_t>().swap(output);
        return fail("the PDF", {calstool::TOOL_ERR_BAD_SIZE, "the page cannot be drawn in a PDF"});
    }
    return FLT_SUCCESS;
}

// How the open page is drawn: from its tiles or not, the tiles decoded since the open and those
// that could not be (drawn white, the first failure's code and message beside them).
EMSCRIPTEN_KEEPALIVE const char* viewDrawing() {
    static std::string text;
    const TiledPage& tiles = page.tiles;
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "{\"tiled\":%s,\"decodedTiles\":%llu,\"failedTiles\":%u,\"failure\":%d",
                  page.tiled ? "true" : "false", static_cast<unsigned long long>(tiles.decodedTiles), tiles.failedTiles,
                  tiles.firstFailure);
    text = numbers;
    if (tiles.failedTiles) text += ",\"message\":" + calstool::jsonString(calstool::failureLine("a tile", {tiles.firstFailure, {}}));
    text += "}";
    return text.c_str();
}

EMSCRIPTEN_KEEPALIVE const uint8_t* viewOutput() { return output.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t viewOutputSize() { return static_cast<uint32_t>(output.size()); }
EMSCRIPTEN_KEEPALIVE void viewReleaseOutput() { std::vector<uint8_t>().swap(output); }

}  // extern "C"
