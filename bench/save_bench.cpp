// SPDX-License-Identifier: MIT
// save_bench.cpp - what a save costs to be durable: fltSave over an existing file in each format,
// with the flushes of the commit (the new file's data, then its folder after the rename) and
// without them, on a sparse text page and a large drawing. The summary gives the flushes' cost per
// save, absolute and as a share of the save.
//
// The files are written in the folder given by --folder=DIR (default: the current folder), so that
// the flushes reach the disk that saves would use; a folder in memory (tmpfs) shows no cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "filter/calsfilter.h"
#include "host/kernel.h"

namespace {

struct Page {
    std::string name;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> bits;
    BitmapDesc desc{};
};

void setBlack(Page& page, int32_t x, int32_t y) {
    uint32_t stride = static_cast<uint32_t>((page.width + 7) / 8);
    page.bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

void box(Page& page, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = y0; y < y1 && y < page.height; y++)
        for (int32_t x = x0; x < x1 && x < page.width; x++) setBlack(page, x, y);
}

// Lines of words on a page (text400-01's kind) or a grid of framed parts (a drawing's kind).
Page makePage(const char* name, int32_t width, int32_t height, bool text) {
    Page page{name, width, height, {}, {}};
    uint32_t stride = static_cast<uint32_t>((width + 7) / 8);
    page.bits.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    if (text) {
        for (int32_t y = 300; y + 40 < height - 300; y += 70)
            for (int32_t x = 300; x < width - 300;) {
                int32_t word = 40 + static_cast<int32_t>(next() % 200);
                box(page, x, y, x + word, y + 36);
                x += word + 30;
            }
    } else {
        for (int32_t y = 100; y < height - 100; y += 600)
            for (int32_t x = 100; x < width - 100; x += 800) {
                int32_t w = 300 + static_cast<int32_t>(next() % 400), h = 200 + static_cast<int32_t>(next() % 350);
                box(page, x, y, x + w, y + 4);
                box(page, x, y + h, x + w, y + h + 4);
                box(page, x, y, x + 4, y + h);
                box(page, x + w, y, x + w + 4, y + h + 4);
                for (int32_t d = 0; d < w && d < h; d++) setBlack(page, x + d, y + d);
            }
    }
    page.desc.width = width;
    page.desc.height = height;
    page.desc.viewPerspective = 1;
    page.desc.xResolution = 400;
    page.desc.yResolution = 400;
    page.desc.bytesPerLine = stride;
    page.desc.bits = page.bits.data();
    return page;
}

std::string& folder() {
    static std::string value = ".";
    return value;
}

std::vector<Page>& pages() {
    static std::vector<Page> value;
    return value;
}

struct Format {
    const char* name;
    uint32_t code;
};
constexpr Format kFormats[] = {{"cals1", FMT_CALS_TYPE1}, {"cals2", FMT_CALS_TYPE2}, {"ct4", FMT_CT4}};

// Saves over the file of the previous iteration, as a save over an existing file does.
void saveOver(benchmark::State& state, const Page* page, Format format, bool flushes) {
    std::string path = (std::filesystem::path(folder()) / ("save-bench-" + page->name + "." + format.name)).string();
    BitmapDesc desc = page->desc;
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &desc;
    request.bitsPerPixel = 1;
    request.formatCode = format.code;
    kernSetFlushOnCommit(flushes ? 1 : 0);
    if (fltSave(&request) != FLT_SUCCESS) state.SkipWithError("the first save failed");
    for (auto _ : state) {
        if (fltSave(&request) != FLT_SUCCESS) {
            state.SkipWithError("a save failed");
            break;
        }
    }
    kernSetFlushOnCommit(1);
    std::error_code error;
    state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(path, error)) / 1024.0;
    std::filesystem::remove(path, error);
}

// Collects each run's time per save by name, for the summary.
class FlushReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                seconds[run.benchmark_name()] = run.GetAdjustedRealTime() * 1e-3;  // reported in ms
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

void printSummary(const FlushReporter& reporter) {
    std::printf("\nflush cost per save (in %s):\n", folder().c_str());
    std::printf("%-22s %-6s %12s %12s %12s %8s\n", "page", "format", "flushed ms", "unflushed ms", "flushes ms",
                "share");
    for (const Page& page : pages()) {
        for (const Format& format : kFormats) {
            std::string base = "Save/" + page.name + "/" + format.name;
            auto flushed = reporter.seconds.find(base + "/flushed/real_time");
            auto unflushed = reporter.seconds.find(base + "/unflushed/real_time");
            if (flushed == reporter.seconds.end() || unflushed == reporter.seconds.end()) continue;
            double with = flushed->second * 1e3, without = unflushed->second * 1e3;
            std::printf("%-22s %-6s %12.2f %12.2f %12.2f %7.0f%%\n", page.name.c_str(), format.name, with, without,
                        with - without, with > 0 ? 100.0 * (with - without) / with : 0.0);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--folder=", 9) == 0) {
            folder() = argv[i] + 9;
            for (int j = i; j + 1 < argc; j++) argv[j] = argv[j + 1];
            argc--;
            break;
        }
    }
    pages().push_back(makePage("text-page-3400x4400", 3400, 4400, true));
    pages().push_back(makePage("drawing-13244x9362", 13244, 9362, false));
    for (const Page& page : pages())
        for (const Format& format : kFormats)
            for (bool flushes : {true, false})
                benchmark::RegisterBenchmark(
                    ("Save/" + page.name + "/" + format.name + (flushes ? "/flushed" : "/unflushed")).c_str(),
                    saveOver, &page, format, flushes)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FlushReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
