// SPDX-License-Identifier: MIT
// batch_report.cpp - the report's lines and the file that takes them.
#include "tools/cli/batch_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "tools/host/json_text.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

// Turns what became of each file of a batch into a line of JSON and keeps the file that takes the
// lines. The order of calls is openReport, then appendReportLine with each text from reportLine or
// summaryLine, then closeReport. ReportFile's descriptor is the state they share: while it is -1
// no report is open, and appending then succeeds without writing. reportLine and summaryLine only
// build strings, without the line feed, which appendReportLine adds.
const char* statusName(FileStatus status) {
    switch (status) {
        case FileStatus::Converted: return "converted";
        case FileStatus::Failed: return "failed";
        case FileStatus::SkippedExisting: return "exists";
        case FileStatus::NotImage: return "not an image";
    }
    return "failed";
}

// The result code and reason of a file that did not fail: success, or why nothing was done.
Failure recordResult(const FileRecord& record) {
    // Both skips give code 1, so the status or the reason tells them apart; a converted file
    // leaves the switch and gets the default Failure.
    switch (record.status) {
        case FileStatus::Failed: return record.failure;
        case FileStatus::SkippedExisting: return {1, "skipped: the output exists"};
        case FileStatus::NotImage: return {1, "skipped: no image that calstool reads"};
        case FileStatus::Converted: break;
    }
    return {};
}

}  // namespace

Failure openReport(const std::string& path, ReportFile* report) {
#if defined(_WIN32)
    // Binary mode keeps the line feed from becoming CR LF, and the wide path lets a UTF-8 name
    // outside the code page open.
    int descriptor = _wopen(wideFromUtf8(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_APPEND | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
#else
    // O_APPEND puts each write at the file's end, and O_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
#endif
    // On failure *report stays as it was, and errno is read before another call can change it.
    if (descriptor < 0) return {TOOL_ERR_WRITE, std::strerror(errno)};
    report->descriptor = descriptor;
    report->failed = false;
    return {};
}

bool appendReportLine(ReportFile* report, const std::string& line) {
    if (report->descriptor < 0) return true;
    // The line feed is joined on first, so that text and line end go out in the same write.
    std::string whole = line + "\n";
    const char* at = whole.data();
    size_t left = whole.size();
    // A regular file takes the whole line in one write; the loop is for a pipe or a full disk.
    while (left > 0) {
#if defined(_WIN32)
        int written = _write(report->descriptor, at, static_cast<unsigned>(left));
#else
        ssize_t written = ::write(report->descriptor, at, left);
        // A signal came before a byte was written: the same bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
#endif
        // Zero bytes written counts as a failure too; otherwise the loop would not end.
        if (written <= 0) return false;
        at += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

void closeReport(ReportFile* report) {
    if (report->descriptor < 0) return;
#if defined(_WIN32)
    _close(report->descriptor);
#else
    ::close(report->descriptor);
#endif
    report->descriptor = -1;
}

std::string reportLine(const BatchItem& item, const FileRecord& record) {
    Failure result = recordResult(record);
    // Appended piece by piece: GCC 12 takes a literal put before a temporary string for an
    // overlapping copy.
    std::string line = "{";
    line += jsonNameFields("input", item.input);
    line += ',';
    line += item.output.empty() ? std::string("\"output\":null") : jsonNameFields("output", item.output);
    line += ",\"inputFormat\":";
    line += record.inputFormat == Format::None ? std::string("null") : jsonString(formatRow(record.inputFormat).name);
    line += ",\"size\":";
    // -1 becomes null, while an empty file keeps its true size of 0.
    line += record.inputBytes < 0 ? std::string("null") : std::to_string(record.inputBytes);
    line += ",\"status\":";
    line += jsonString(statusName(record.status));
    line += ",\"result\":";
    line += std::to_string(result.code);
    line += ",\"reason\":";
    line += jsonString(failureReason(result));
    line += ",\"ms\":";
    line += std::to_string(record.milliseconds);
    line += '}';
    return line;
}

std::string summaryLine(const BatchTotals& totals) {
    double seconds = static_cast<double>(totals.milliseconds) / 1000.0;
    uint64_t finished = totals.finished();
    char rate[32];
    // Skipped and failed files count as finished: 12 of them in 2500 ms give 4.8. A batch of 0 ms
    // gives 0.0 instead of a division by zero.
    std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? static_cast<double>(finished) / seconds : 0.0);
    std::string line = "{\"summary\":true";
    line += ",\"files\":" + std::to_string(totals.files);
    line += ",\"converted\":" + std::to_string(totals.converted);
    line += ",\"failed\":" + std::to_string(totals.failed);
    line += ",\"skippedExisting\":" + std::to_string(totals.skippedExisting);
    line += ",\"notImages\":" + std::to_string(totals.notImages);
    line += ",\"notStarted\":" + std::to_string(totals.notStarted);
    line += ",\"abandonedRemoved\":" + std::to_string(totals.abandonedRemoved);
    line += std::string(",\"interrupted\":") + (totals.stopSignal ? "true" : "false");
    // The signal field is present only when a signal stopped the batch.
    if (totals.stopSignal) line += ",\"signal\":" + std::to_string(totals.stopSignal);
    line += ",\"ms\":" + std::to_string(totals.milliseconds);
    line += std::string(",\"filesPerSecond\":") + rate + "}";
    return line;
}

}  // namespace calstool
