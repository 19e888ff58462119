// SPDX-License-Identifier: MIT
// demo.cpp - calstool demo: a sample sheet through the filter in every format and back.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/formats/raster_io.h"
#include "tools/formats/registry.h"
#include "tools/host/drawing.h"
#include "tools/host/filter_host.h"
#include "tools/host/output_file.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

// Runs one generated drawing through a save and a load for each format whose registry row has
// FORMAT_THROUGH_FILTER, then reports sizes, times and whether the pixels came back the same.
// runDemo prepares the folder, the filter and the drawing, and hands them to runFormat with one
// DemoRow per format. Each DemoRow gathers the results, so the table, the error lines and the exit
// status are worked out from the rows after the filter has been unloaded.
constexpr int32_t kDemoDpi = 300;
constexpr int32_t kPreviewFactor = 4;  // previews at 75 dpi

// runDemo sets only the format; runFormat fills in the rest as far as it gets. A failed save
// therefore leaves bytes at 0, loadMs at 0 and equal false.
struct DemoRow {
    Format format;
    std::string file;
    uint64_t bytes = 0;
    double saveMs = 0;
    double loadMs = 0;
    bool equal = false;
    Failure failure;
};

// The steady clock never goes backwards, so a change of the system time during a save or load
// cannot distort the result.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return utf8FromPath(pathFromUtf8(folder) / name);
}

// previews: whether PNG previews can be written.
void runFormat(const Filter& filter, const std::string& folder, Image& drawing, bool previews, DemoRow* row) {
    const FormatRow& entry = formatRow(row->format);
    row->file = joinPath(folder, "drawing" + formatExtension(row->format));
    auto start = std::chrono::steady_clock::now();
    row->failure = saveThroughFilter(filter, row->file, entry.filterCode, drawing);
    row->saveMs = millisecondsSince(start);
    if (!succeeded(row->failure)) return;
    std::error_code ignored;
    row->bytes = std::filesystem::file_size(pathFromUtf8(row->file), ignored);

    Image loaded;
    start = std::chrono::steady_clock::now();
    row->failure = loadThroughFilter(filter, row->file, kDefaultMaxPixels, &loaded);
    row->loadMs = millisecondsSince(start);
    if (!succeeded(row->failure)) return;
    // A sheet that comes back in another view perspective counts as different even if its stored
    // pixels match.
    row->equal = loaded.viewPerspective == 1 && samePixels(loaded, drawing);
    // Recorded as a failure so that it reaches the error lines and the exit status. There is no
    // return here: the preview is still written, and shows what was loaded.
    if (!row->equal) row->failure = {TOOL_ERR_PIXELS_DIFFER, {}};
    if (!previews) return;
    Image upright;
    const Image* page = nullptr;
    if (succeeded(pageForOutput(loaded, false, oneFileThreads(), &upright, &page))) {
        Failure preview =
            writeOutputFile(joinPath(folder, std::string("drawing-") + entry.name + "-preview.png"),
                            [&](const FileSink& file) { return writePreviewPng(file, *page, kPreviewFactor); });
        // An earlier pixel difference is kept, as it matters more than a preview that could not be
        // written.
        if (!succeeded(preview) && succeeded(row->failure)) row->failure = preview;
    }
}

}  // namespace

int runDemo(const std::vector<std::string>& arguments) {
    OptionTable optionTable;
    ParsedOptions options;
    std::string error;
    if (!parseOptions(arguments, optionTable, &options, &error)) return usageError("demo", error);
    if (options.positional.size() > 1) return usageError("demo", "give at most one folder");
    std::string folder = options.positional.empty() ? "demo-out" : options.positional[0];

    // A folder that already exists sets no error here, so the demo can be run again into the same
    // one.
    std::error_code made;
    std::filesystem::create_directories(pathFromUtf8(folder), made);
    if (made) {
        std::fprintf(stderr, "calstool: %s: cannot make the folder: %s\n", folder.c_str(), made.message().c_str());
        return EXIT_FAILED;
    }
    Filter filter;
    Failure loaded = loadFilter(&filter);
    if (!succeeded(loaded)) {
        std::fprintf(stderr, "calstool: %s\n", failureLine("calsfilter", loaded).c_str());
        return EXIT_FAILED;
    }

    auto drawStart = std::chrono::steady_clock::now();
    Image drawing;
    if (!makeSampleDrawing(kDemoDpi, &drawing)) {
        std::fprintf(stderr, "calstool: %s\n", failureLine("drawing", {TOOL_ERR_OUT_OF_MEMORY, {}}).c_str());
        // From here on the filter is loaded, so an early return has to unload it first.
        unloadFilter(&filter);
        return EXIT_FAILED;
    }
    double drawMs = millisecondsSince(drawStart);
    // Rows are rounded up to whole bytes: a width of 3508 pixels takes (3508 + 7) / 8 = 439 bytes.
    // The casts make the product 64-bit.
    uint64_t bitmapBytes = static_cast<uint64_t>((drawing.width + 7) / 8) * static_cast<uint64_t>(drawing.height);
    std::printf(
        "calstool demo: an A3 sheet of %d x %d pixels at %d dpi (%.2f MB as a 1-bit bitmap, drawn in %.0f ms)\n",
        drawing.width, drawing.height, kDemoDpi, static_cast<double>(bitmapBytes) / 1e6, drawMs);
    std::printf("filter: %s\n\n", filter.path.c_str());

    // Lack of PNG support does not fail the demo: the previews are left out and the reason is
    // printed at the end.
    Failure previews = rasterSupport(Format::Png);
    std::vector<DemoRow> rows;
    for (const FormatRow* format : formatRows())
        if (format->has(FORMAT_THROUGH_FILTER)) rows.push_back({format->format});
    // A format that fails keeps its failure in its own row, and the remaining formats still run.
    for (DemoRow& row : rows) runFormat(filter, folder, drawing, succeeded(previews), &row);
    unloadFilter(&filter);

    std::printf("%-12s %-24s %12s %8s %9s %9s  %s\n", "format", "file", "bytes", "ratio", "save ms", "load ms",
                "pixels");
    bool allEqual = true;
    for (const DemoRow& row : rows) {
        std::string ratio = row.bytes ? std::to_string(bitmapBytes / row.bytes) + ":1" : "-";
        // A size of 0 keeps the dash and avoids a division by zero. Otherwise a bitmap of
        // 2,000,000 bytes against a file of 150,000 gives 13.3:1.
        if (row.bytes) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f:1",
                          static_cast<double>(bitmapBytes) / static_cast<double>(row.bytes));
            ratio = text;
        }
        std::string name = utf8FromPath(pathFromUtf8(row.file).filename());
        std::printf("%-12s %-24s %12llu %8s %9.1f %9.1f  %s\n", formatRow(row.format).title, name.c_str(),
                    static_cast<unsigned long long>(row.bytes), ratio.c_str(), row.saveMs, row.loadMs,
                    row.equal ? "equal" : "DIFFERENT");
        // Both tests are needed: a failed preview leaves equal true but still makes the command
        // fail.
        allEqual = allEqual && row.equal && succeeded(row.failure);
    }
    for (const DemoRow& row : rows)
        if (!succeeded(row.failure)) std::fprintf(stderr, "calstool: %s\n", failureLine(row.file, row.failure).c_str());
    if (succeeded(previews)) {
        std::printf("\nfiles and previews (*-preview.png, %d dpi) are in %s\n", kDemoDpi / kPreviewFactor,
                    folder.c_str());
    } else {
        std::string reason = describeResult(previews.code);
        if (!previews.detail.empty()) reason += ": " + previews.detail;
        std::printf("\nfiles are in %s; no previews: %s\n", folder.c_str(), reason.c_str());
    }
    return allEqual ? EXIT_OK : EXIT_FAILED;
}

}  // namespace calstool
