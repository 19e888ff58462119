// SPDX-License-Identifier: MIT
// png_while_decoding.cpp - the PNG's writer on a thread of its own, fed the rows that the
// filter's decode has finished.
//
// The decode runs on the calling thread inside fltLoad and tells the rows it has finished
// (tools/host/filter_host.h's LoadListener, from the codec's rows-done hook); the writer's
// threads wait for each band's rows, then deflate it. The writer writes into the new file that
// writeOutputFile made, so a load that fails, or a file that changed while it was read, leaves no
// PNG and the old output as it was, and the usual conversion then says what is wrong.
#include "tools/formats/png_while_decoding.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "host/records.h"
#include "tools/formats/cals/cals_notes.h"
#include "tools/formats/image_files.h"
#include "tools/formats/raster_io.h"
#include "tools/host/output_file.h"

namespace calstool {

namespace {

// The rows that the decode has finished, as the writer's threads wait for them. The decode
// thread is the one that sets the pace and must never wait for a lock that a writer's thread
// holds (one that the system has set aside holds it for a time slice): it only stores the count,
// and wakes the waiting threads, a system call that does not block, about once a band of rows.
// The waiting threads sleep on the count itself and look again whenever it changes.
struct RowsFinished {
    std::atomic<int32_t> rows{0};
    std::atomic<bool> lost{false};  // the load failed: the rows below will never come
    int32_t wakeEvery = 1;          // rows between wakings, about a band's
    int32_t woken = 0;              // the count at the last waking (the decode thread's own)
};

// Wakings about 256 KiB of rows apart, as the PNG writer cuts its bands.
constexpr size_t kWakeBytes = size_t{256} * 1024;

int32_t waitForRows(void* context, int32_t rows) {
    RowsFinished* finished = static_cast<RowsFinished*>(context);
    for (;;) {
        int32_t seen = finished->rows.load();
        if (finished->lost.load()) return 0;
        if (seen >= rows) return 1;
        finished->rows.wait(seen);
    }
}

void setRowsFinished(RowsFinished* finished, int32_t rows, bool last) {
    finished->rows.store(rows);
    if (!last && rows - finished->woken < finished->wakeEvery) return;
    finished->woken = rows;
    finished->rows.notify_all();
}

void loseRows(RowsFinished* finished) {
    finished->lost.store(true);
    // A count that no band waits for, so that every waiting thread wakes and looks.
    finished->rows.store(-1);
    finished->rows.notify_all();
}

struct Overlap {
    std::string input;
    PngWhileDecoding settings;
    const FileSink* file = nullptr;
    RowsFinished finished;
    RasterRowsReady ready{&finished, waitForRows};
    int32_t height = 0;
    std::thread writer;
    Failure written;
    std::vector<std::string> settled;  // what settling the resolution said
};

// Any failure here means only "not this way": the usual conversion takes the file.
constexpr int32_t kNotTaken = TOOL_ERR_UNKNOWN_FORMAT;

// A CALS Type 1 page whose stored rows are the PNG's rows.
bool isUprightType1(const FileInfo& info) { return info.formatCode == FMT_CALS_TYPE1 && info.viewPerspective == 1; }

// The listener's start: the PNG's writer on its own thread, once the page is one whose stored
// rows are the PNG's rows (looked at again: the file may have changed since it was described).
Failure startWriter(void* context, const Image& image, const FileFacts& facts) {
    Overlap* overlap = static_cast<Overlap*>(context);
    if (!isUprightType1(facts.info) || image.viewPerspective != 1) return {kNotTaken, {}};
    // The resolution as the conversion settles it, before the PNG's header is written.
    Image resolution;
    resolution.xResolution = image.xResolution;
    resolution.yResolution = image.yResolution;
    resolution.resolutionKnown = image.resolutionKnown;
    settleResolution(overlap->input, Format::Cals1, overlap->settings.dpi, &resolution, &overlap->settled);
    RasterBitmap bitmap = rasterBitmapOf(image);
    overlap->height = image.height;
    overlap->finished.wakeEvery =
        static_cast<int32_t>(std::max<size_t>(1, kWakeBytes / std::max<uint32_t>(image.stride, 1)));
    bitmap.xResolution = resolution.xResolution;
    bitmap.yResolution = resolution.yResolution;
    try {
        overlap->writer = std::thread([overlap, bitmap] {
            overlap->written = writePngOfBitmap(*overlap->file, bitmap, overlap->settings.threads - 1, &overlap->ready);
        });
    } catch (const std::system_error&) {
        return {kNotTaken, {}};
    }
    return {};
}

void tellRows(void* context, int32_t rows) {
    Overlap* overlap = static_cast<Overlap*>(context);
    setRowsFinished(&overlap->finished, rows, rows >= overlap->height);
}

// The load's end: a failed load stops the writer; either way it has let go of the image once it
// is joined.
void stopWriter(Overlap* overlap, bool loaded) {
    if (!loaded) loseRows(&overlap->finished);
    if (overlap->writer.joinable()) overlap->writer.join();
}

void endWriter(void* context, bool loaded) { stopWriter(static_cast<Overlap*>(context), loaded); }

}  // namespace

bool writePngWhileDecoding(const Filter& filter, const std::string& input, const std::string& output,
                           const PngWhileDecoding& settings, std::vector<std::string>* warnings) {
    // The decode takes one processor of the file's share and the writer the others: with a share
    // of one (a batch with a file a processor) the two would only take turns.
    if (settings.threads < 2) return false;
    // A device or FIFO keeps what is written to it, and a fallback would write it twice.
    if (isSpecialFile(output) || !readsThroughFilter(input)) return false;
    // Any other file is left to the usual way before a new file is made for it.
    FileFacts described;
    if (!succeeded(describeFile(filter, input, &described)) || !isUprightType1(described.info)) return false;
    // The module is loaded here, on the calling thread, before the writer's thread needs it.
    if (!succeeded(formatSupport(Format::Png))) return false;
    Overlap overlap;
    overlap.input = input;
    overlap.settings = settings;
    LoadListener listener{&overlap, startWriter, tellRows, endWriter};
    FileFacts facts;
    Image image;
    Failure failure = writeOutputFile(output, [&](const FileSink& file) {
        overlap.file = &file;
        Failure loaded = loadThroughFilterTelling(filter, input, settings.maxPixels, listener, &image, &facts);
        return succeeded(loaded) ? overlap.written : loaded;
    });
    stopWriter(&overlap, succeeded(failure));
    if (!succeeded(failure)) return false;
    noteCalsHeader(input, facts.info, warnings);
    warnings->insert(warnings->end(), overlap.settled.begin(), overlap.settled.end());
    return true;
}

}  // namespace calstool
