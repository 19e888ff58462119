// SPDX-License-Identifier: MIT
// results.cpp - the table of calstool's own result codes and their reasons; the filter's are in
// tools/host/filter_reasons.c.
#include "tools/host/results.h"

#include "host/records.h"
#include "tools/host/filter_reasons.h"

namespace calstool {

namespace {

// One row of the table below. The text is a string literal, so the pointer that describeResult
// returns stays valid for the whole run and is never freed.
struct Reason {
    int32_t code;
    const char* text;
};

// Searched from the top by code, so the order of rows is free. A new TOOL_ERR_ code needs a row
// here, or its messages read "unexpected result".
constexpr Reason kReasons[] = {
    {TOOL_ERR_FILTER_MISSING, "cannot load the calsfilter library"},
    {TOOL_ERR_TOO_LARGE, "image is larger than the pixel limit (see --max-pixels)"},
    {TOOL_ERR_BAD_SIZE, "image size is zero or too large for a bitmap"},
    {TOOL_ERR_UNKNOWN_FORMAT, "unknown output format (use --format or a known extension)"},
    {TOOL_ERR_PNG, "PNG error"},
    {TOOL_ERR_TIFF, "TIFF error"},
    {TOOL_ERR_PBM, "malformed PBM file"},
    {TOOL_ERR_OUT_OF_MEMORY, "out of memory"},
    {TOOL_ERR_WRITE, "cannot write the file"},
    {TOOL_ERR_OPEN, "cannot open the file"},
    {TOOL_ERR_PIXELS_DIFFER, "pixels read back differ from the original"},
    {TOOL_ERR_BAD_ORIENTATION, "view perspective outside 1 to 8"},
    {TOOL_ERR_NO_PNG, "PNG support is not built in"},
    {TOOL_ERR_NO_TIFF, "TIFF support is not built in"},
    {TOOL_ERR_RASTER_MODULE, "cannot load calstool's PNG and TIFF module"},
    {TOOL_ERR_NO_PAGE, "no such page"},
    {TOOL_ERR_NOT_AN_IMAGE, "not a CALS Type 1, CALS Type 2, CT4, PNG, PBM, PGM, PPM or TIFF file"},
    {TOOL_ERR_EXISTS, "the output exists and --no-clobber leaves it"},
    {TOOL_ERR_CANNOT_HOLD, "the output format cannot hold this image"},
    {TOOL_ERR_PGM, "malformed PGM or PPM file"},
    {TOOL_ERR_PAGE_NEEDED, "a file of several pages into a format of one image"},
    {TOOL_ERR_OVER_MEMORY, "reading the image takes more memory than the limit (see --max-memory)"},
    {TOOL_ERR_ROWS_LOST, "the image's read failed while it was being written"},
};

}  // namespace

const char* describeResult(int32_t code) {
    // A null from the filter's table means that it has no reason for the code, and only then is
    // kReasons searched.
    if (const char* reason = filterResultReason(code)) return reason;
    for (const Reason& reason : kReasons)
        if (reason.code == code) return reason.text;
    return "unexpected result";
}

// With TOOL_ERR_WRITE and the detail "disk full" this gives "cannot write the file: disk full"; an
// empty detail adds no colon.
std::string failureReason(const Failure& failure) {
    std::string reason = describeResult(failure.code);
    if (!failure.detail.empty()) reason += ": " + failure.detail;
    return reason;
}

// Page 9 of a shorter a.tif, with no detail, gives "a.tif: no such page (code -1016)". Success is
// not tested for: a Failure whose code is 1 is formatted like any other, so check succeeded()
// first.
std::string failureLine(const std::string& name, const Failure& failure) {
    return name + ": " + failureReason(failure) + " (code " + std::to_string(failure.code) + ")";
}

}  // namespace calstool
