/* SPDX-License-Identifier: MIT */
// batch_report.h - the batch's report: one JSON line per file as it finishes, a summary last.
//
// Each line goes to the file in one write of the whole line, in append mode, and nothing is held
// in a buffer between lines: a batch killed at any moment leaves every line it finished whole.
#pragma once

#include <cstdint>
#include <string>

#include "tools/cli/batch_plan.h"
#include "tools/host/results.h"

namespace calstool {

enum class FileStatus { Converted, Failed, SkippedExisting, NotImage };

// What became of one file of the batch.
struct FileRecord {
    FileStatus status = FileStatus::Failed;
    Failure failure;                 // for Failed
    std::string file;                // the file that the failure concerns
    std::vector<std::string> lines;  // messages to print with it
    Format inputFormat = Format::None;
    int64_t inputBytes = -1;  // -1: unknown
    int64_t milliseconds = 0;
    uint64_t abandonedRemoved = 0;  // new files of killed saves of its output removed (--skip-existing)
};

struct BatchTotals {
    uint64_t files = 0;
    uint64_t converted = 0;
    uint64_t failed = 0;
    uint64_t skippedExisting = 0;
    uint64_t notImages = 0;
    uint64_t notStarted = 0;  // left when a signal stopped the batch
    uint64_t abandonedRemoved = 0;
    int stopSignal = 0;       // the signal, or 0
    int64_t milliseconds = 0;

    uint64_t finished() const { return converted + failed + skippedExisting + notImages; }
};

struct ReportFile {
    int descriptor = -1;
    bool failed = false;  // a write failed (said once)
};

// Creates (or empties) the report at path.
Failure openReport(const std::string& path, ReportFile* report);
// Appends line and a line feed in one write; false when the write failed.
bool appendReportLine(ReportFile* report, const std::string& line);
void closeReport(ReportFile* report);

// {"input":..., "output":..., "inputFormat":..., "size":..., "status":..., "result":...,
// "reason":..., "ms":...}; a name that is not UTF-8 has its bytes beside it ("inputBytes").
std::string reportLine(const BatchItem& item, const FileRecord& record);
// {"summary":true, "files":..., ... "interrupted":..., "ms":..., "filesPerSecond":...}
std::string summaryLine(const BatchTotals& totals);

}  // namespace calstool
