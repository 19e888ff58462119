// SPDX-License-Identifier: MIT
// batch.cpp - the batch's workers, the messages in input order, the progress line and the
// report.
#include "tools/cli/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host/fax.h"
#include "host/kernel.h"
#include "tools/cli/batch_plan.h"
#include "tools/cli/batch_report.h"
#include "tools/cli/stop_request.h"
#include "tools/host/output_file.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(_WIN32)
constexpr char kFolderSeparator = '\\';
#else
constexpr char kFolderSeparator = '/';
#endif

bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// The threads that one tiled call of the codec may use while jobs files are in flight: the
// processors shared out, so that the workers and the codec's helpers together ask for about as
// many processors as there are. Tiled files in a batch of as many jobs as processors go fastest
// with no helper at all; with fewer jobs the share still beats both one thread and every
// processor per call, whose helpers only take processors from the other files in flight.
uint32_t codecThreadsPerFile(uint32_t jobs, uint32_t processors) { return std::max(1u, processors / jobs); }

int64_t millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The "converted N of total (failed, skipped), rate, time left" line, redrawn in place on a terminal, at most ten times a second.
struct Progress {
    bool shown = false;
    size_t width = 0;
    double lastDrawn = -1;

    void draw(const BatchTotals& totals, uint64_t done, double seconds, bool last) {
        if (!shown) return;
        if (!last && lastDrawn >= 0 && seconds - lastDrawn < 0.1) return;
        lastDrawn = seconds;
        double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
        std::string line =
            "converted " + std::to_string(totals.converted) + " of " + std::to_string(totals.files) + " files";
        std::string besides;
        if (totals.failed) besides = std::to_string(totals.failed) + " failed";
        uint64_t skipped = totals.skippedExisting + totals.notImages;
        if (skipped) besides += (besides.empty() ? "" : ", ") + std::to_string(skipped) + " skipped";
        if (!besides.empty()) line += " (" + besides + ")";
        char tail[96];
        if (rate > 0 && done < totals.files)
            std::snprintf(tail, sizeof tail, ", %.1f files/s, %.0f s left", rate,
                          static_cast<double>(totals.files - done) / rate);
        else
            std::snprintf(tail, sizeof tail, ", %.1f files/s", rate);
        line += tail;
        std::fprintf(stderr, "\r%s", line.c_str());
        if (line.size() < width) std::fprintf(stderr, "%*s", static_cast<int>(width - line.size()), "");
        width = line.size();
        (void)std::fflush(stderr);  // the progress line: nothing is lost without it
    }
    void clear() {
        if (!shown || width == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(width), "");
        width = 0;
    }
    void finish() {
        if (shown && width > 0) std::fprintf(stderr, "\n");
    }
};

// Everything the workers and the printing thread share, under one lock.
struct BatchRun {
    const Filter& filter;
    const BatchSettings& settings;
    const ConvertOne& convert;
    const FilesWritten& filesWritten;
    const StopRequests& stop;
    std::vector<BatchItem> items;
    std::vector<FileRecord> records;
    std::vector<bool> finished;

    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    uint32_t workersLeft = 0;
    uint32_t threadsPerFile = 1;  // the share of each file in flight, passed to its conversion
    BatchTotals totals;
    ReportFile report;
    std::set<std::string> madeFolders;
    std::map<std::string, std::string> writtenFolders;  // a folder that outputs went to: one of them
    // The files of an output folder named as new files are, listed when the folder is first met.
    std::map<std::string, std::vector<std::string>> pendingInFolders;

    BatchRun(const Filter& f, const BatchSettings& s, const ConvertOne& c, const FilesWritten& w,
             const StopRequests& r)
        : filter(f), settings(s), convert(c), filesWritten(w), stop(r) {}
};

// The folder of a file found below an input folder, made once.
Failure makeOutputFolder(BatchRun& run, const std::string& output) {
    fs::path folder = pathFromUtf8(output).parent_path();
    std::string key = utf8FromPath(folder);
    std::lock_guard<std::mutex> guard(run.lock);
    if (run.madeFolders.count(key)) return {};
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return {TOOL_ERR_WRITE, "cannot make the folder " + key + ": " + error.message()};
    run.madeFolders.insert(key);
    return {};
}

// The names, as output's folder is named in output, of the regular files there that have the
// form of a save's new file; listed once for each folder.
std::vector<std::string> pendingBeside(BatchRun& run, const std::string& output) {
    size_t start = output.size();
    while (start > 0 && output[start - 1] != '/' && (kFolderSeparator == '/' || output[start - 1] != kFolderSeparator))
        start--;
    std::string folder = output.substr(0, start);
    std::lock_guard<std::mutex> guard(run.lock);
    auto listed = run.pendingInFolders.find(folder);
    if (listed != run.pendingInFolders.end()) return listed->second;
    std::vector<std::string>& names = run.pendingInFolders[folder];
    std::error_code error;
    fs::directory_iterator entries(pathFromUtf8(folder.empty() ? "." : folder), error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code kind;
        if (entries->symlink_status(kind).type() != fs::file_type::regular) continue;
        std::string name = folder + utf8FromPath(entries->path().filename());
        if (isUnfinishedOutput(name)) names.push_back(name);
    }
    return names;
}

// Removes the new files that killed saves of output left beside it; how many went.
uint64_t removeAbandonedBeside(BatchRun& run, const std::string& output) {
    uint64_t removed = 0;
    for (const std::string& name : pendingBeside(run, output)) {
        if (!isAbandonedOutput(name, output)) continue;
        std::error_code error;
        if (fs::remove(pathFromUtf8(name), error)) removed++;
    }
    return removed;
}

// Whether every file that item writes exists; removes, on the way, the new files that killed
// saves of them left, and adds how many to *removed.
bool allWrittenExist(BatchRun& run, const BatchItem& item, uint64_t* removed) {
    std::vector<std::string> written;
    if (run.filesWritten)
        written = run.filesWritten(item.input, item.output);
    else
        written.push_back(item.output);
    bool exist = !written.empty();
    for (const std::string& file : written) {
        *removed += removeAbandonedBeside(run, file);
        std::error_code error;
        exist = exist && fs::exists(pathFromUtf8(file), error);
    }
    return exist;
}

FileRecord processItem(BatchRun& run, const BatchItem& item) {
    Clock::time_point start = Clock::now();
    FileRecord record;
    std::error_code error;
    // The size and the format are the report's; a walked file's format also says whether it is
    // an image at all. The conversion finds the format again for itself.
    bool reporting = run.report.descriptor >= 0;
    if (reporting) {
        uintmax_t bytes = fs::file_size(pathFromUtf8(item.input), error);
        if (!error) record.inputBytes = static_cast<int64_t>(bytes);
    }
    if (!succeeded(item.refused)) {
        record.failure = item.refused;
        record.file = item.input;
        return record;
    }
    // Looked at before the input is, so that running a finished batch again costs little; a file
    // that the plan found to be no image takes no output name, whatever lies there.
    bool knownNoImage = item.walked && item.identified && item.format == Format::None;
    if (!knownNoImage && run.settings.skipExisting && allWrittenExist(run, item, &record.abandonedRemoved)) {
        record.status = FileStatus::SkippedExisting;
        record.milliseconds = millisecondsSince(start);
        return record;
    }
    if (item.identified) {
        record.inputFormat = item.format;
    } else if (item.walked || reporting) {
        record.inputFormat = identifyImage(run.filter, item.input);
    }
    if (item.walked && record.inputFormat == Format::None) {
        record.status = FileStatus::NotImage;
    } else {
        Failure folder = item.walked ? makeOutputFolder(run, item.output) : Failure{};
        FileOutcome outcome = succeeded(folder) ? run.convert(item.input, item.output, run.threadsPerFile)
                                                : FileOutcome{folder, item.output, {}};
        record.status = succeeded(outcome.failure) ? FileStatus::Converted : FileStatus::Failed;
        record.failure = outcome.failure;
        record.file = outcome.file;
        record.lines = std::move(outcome.lines);
    }
    record.milliseconds = millisecondsSince(start);
    return record;
}

void countRecord(BatchTotals& totals, const FileRecord& record) {
    totals.abandonedRemoved += record.abandonedRemoved;
    switch (record.status) {
        case FileStatus::Converted: totals.converted++; break;
        case FileStatus::Failed: totals.failed++; break;
        case FileStatus::SkippedExisting: totals.skippedExisting++; break;
        case FileStatus::NotImage: totals.notImages++; break;
    }
}

// Each save of the batch flushed its file before the rename, and leaves its folder to this one
// flush a folder: a flush a file would make the disk write as many times as there are files.
// Until it, a power loss leaves a name the old file (or none) or the new one whole.
bool flushWrittenFolders(const BatchRun& run) {
    bool flushed = true;
    for (const auto& [folder, file] : run.writtenFolders) {
        if (kernFlushFolder(file.c_str())) continue;
        std::fprintf(stderr, "calstool: %s: the folder could not be flushed to the disk\n",
                     folder.empty() ? "." : folder.c_str());
        flushed = false;
    }
    return flushed;
}

void sayReportFailed(ReportFile& report, const std::string& path) {
    if (report.failed) return;
    report.failed = true;
    std::fprintf(stderr, "calstool: %s: the report could not be written to its end (disk full?)\n", path.c_str());
}

// Takes the next file until none is left or a stop is asked for.
void work(BatchRun& run) {
    for (;;) {
        if (run.stop.signal() != 0) break;
        size_t index = run.next.fetch_add(1);
        if (index >= run.items.size()) break;
        FileRecord record = processItem(run, run.items[index]);
        std::string line = run.report.descriptor >= 0 ? reportLine(run.items[index], record) : std::string();
        std::lock_guard<std::mutex> guard(run.lock);
        countRecord(run.totals, record);
        if (record.status == FileStatus::Converted) {
            const std::string& output = run.items[index].output;
            run.writtenFolders.emplace(utf8FromPath(pathFromUtf8(output).parent_path()), output);
        }
        if (!line.empty() && !appendReportLine(&run.report, line)) sayReportFailed(run.report, run.settings.reportPath);
        run.records[index] = std::move(record);
        run.finished[index] = true;
        run.changed.notify_all();
    }
    std::lock_guard<std::mutex> guard(run.lock);
    run.workersLeft--;
    run.changed.notify_all();
}

// The file's warnings (not with --quiet), then its failure.
void printRecord(const FileRecord& record, bool quiet) {
    if (!quiet)
        for (const std::string& line : record.lines) std::fprintf(stderr, "calstool: %s\n", line.c_str());
    if (record.status == FileStatus::Failed)
        std::fprintf(stderr, "calstool: %s\n", failureLine(record.file, record.failure).c_str());
}

// Prints, on the calling thread, the messages of every file in input order as soon as the files
// before it have finished, and draws the progress line, until every worker has left.
void printInOrder(BatchRun& run, Clock::time_point start) {
    Progress progress;
    progress.shown = stderrIsTerminal() && !run.settings.quiet;
    size_t printed = 0;
    std::unique_lock<std::mutex> guard(run.lock);
    for (;;) {
        bool last = run.workersLeft == 0;
        for (; printed < run.items.size() && (run.finished[printed] || last); printed++) {
            if (!run.finished[printed]) continue;  // never started: the batch was stopped
            const FileRecord& record = run.records[printed];
            if ((record.lines.empty() || run.settings.quiet) && record.status != FileStatus::Failed) continue;
            progress.clear();
            printRecord(record, run.settings.quiet);
        }
        const BatchTotals& totals = run.totals;
        uint64_t done = totals.finished();
        progress.draw(totals, done, static_cast<double>(millisecondsSince(start)) / 1000.0, last);
        if (last) break;
        run.changed.wait_for(guard, std::chrono::milliseconds(100));
    }
    progress.finish();
}

std::string countsLine(const BatchTotals& totals, const BatchSettings& settings) {
    std::string line = "converted " + std::to_string(totals.converted) + " of " + std::to_string(totals.files) +
                       " files to " + formatRow(settings.format).title + " in " + settings.folder;
    std::string besides;
    auto add = [&](uint64_t count, const char* what) {
        if (count) besides += (besides.empty() ? "" : ", ") + std::to_string(count) + " " + what;
    };
    add(totals.failed, "failed");
    add(totals.skippedExisting, "skipped (the output exists)");
    add(totals.notImages, "skipped (no image)");
    add(totals.notStarted, "not started (interrupted)");
    add(totals.abandonedRemoved, "new files of killed saves removed");
    return besides.empty() ? line : line + "; " + besides;
}

bool readJobs(const std::string& text, uint32_t* jobs) {
    int32_t count = 0;
    if (!parsePositive(text, &count) || count > 4096) return false;
    *jobs = static_cast<uint32_t>(count);
    return true;
}

}  // namespace

bool readBatchOptions(const ParsedOptions& options, BatchSettings* settings, std::string* error) {
    auto jobs = options.values.find("--jobs");
    if (jobs != options.values.end() && !readJobs(jobs->second, &settings->jobs)) {
        *error = "--jobs takes a number of files at once, from 1";
        return false;
    }
    settings->recursive = options.has("--recursive");
    settings->skipExisting = options.has("--skip-existing");
    settings->flushes = !options.has("--no-sync");
    auto report = options.values.find("--report");
    if (report != options.values.end()) {
        if (report->second.empty()) {
            *error = "--report takes a file name";
            return false;
        }
        settings->reportPath = report->second;
    }
    return true;
}

int runBatch(const Filter& filter, const BatchSettings& settings, const ConvertOne& convert,
             const FilesWritten& filesWritten) {
    Clock::time_point start = Clock::now();
    StopRequests stop;
    BatchRun run(filter, settings, convert, filesWritten, stop);
    run.items = planBatch(filter, settings);
    run.records.resize(run.items.size());
    run.finished.assign(run.items.size(), false);
    run.totals.files = run.items.size();
    if (!settings.reportPath.empty()) {
        Failure opened = openReport(settings.reportPath, &run.report);
        if (!succeeded(opened)) {
            std::fprintf(stderr, "calstool: %s\n", failureLine(settings.reportPath, opened).c_str());
            return EXIT_FAILED;
        }
    }

    uint32_t processors = faxUsableProcessors();
    uint32_t jobs = settings.jobs ? settings.jobs : processors;
    jobs = static_cast<uint32_t>(std::max<size_t>(1, std::min<size_t>(jobs, run.items.size())));
    // The tool's own work on a file takes the share as a value; the codec's calls, which the
    // filter makes on the tool's behalf, can only be given it process-wide.
    run.threadsPerFile = codecThreadsPerFile(jobs, processors);
    faxSetThreadCount(run.threadsPerFile);
    if (settings.flushes) kernSetFlushOnCommit(KERN_FLUSH_FILE);

    std::vector<std::thread> workers;
    run.workersLeft = jobs;
    for (uint32_t i = 1; i < jobs; i++) {
        try {
            workers.emplace_back([&run] { work(run); });
        } catch (const std::system_error&) {
            // The system gives no more threads: the batch runs on those it has.
            std::lock_guard<std::mutex> guard(run.lock);
            run.workersLeft--;
        }
    }
    std::thread printer([&run, start] { printInOrder(run, start); });
    work(run);
    for (std::thread& worker : workers) worker.join();
    printer.join();
    bool flushed = !settings.flushes || flushWrittenFolders(run);
    if (settings.flushes) kernSetFlushOnCommit(KERN_FLUSH_ALL);

    BatchTotals& totals = run.totals;
    totals.notStarted = totals.files - totals.finished();
    totals.stopSignal = stop.signal();
    totals.milliseconds = millisecondsSince(start);
    if (run.report.descriptor >= 0 && !appendReportLine(&run.report, summaryLine(totals)))
        sayReportFailed(run.report, settings.reportPath);
    closeReport(&run.report);
    if (!settings.quiet) std::printf("%s\n", countsLine(totals, settings).c_str());
    if (totals.stopSignal) return kExitInterruptedBase + totals.stopSignal;
    return totals.failed == 0 && !run.report.failed && flushed ? EXIT_OK : EXIT_FAILED;
}

}  // namespace calstool
