/* SPDX-License-Identifier: MIT */
// results.h - result codes and the human reason for each, for calstool's messages.
//
// The filter's codes (FLT_SUCCESS, FLT_ERR_*) come back from fltInfo, fltLoad and fltSave and
// from the codec through them; calstool adds its own failures, numbered below -1000 so that they
// never meet a filter code.
#pragma once

#include <cstdint>
#include <string>

namespace calstool {

enum : int32_t {
    TOOL_ERR_FILTER_MISSING = -1001,   // calsfilter could not be loaded
    TOOL_ERR_TOO_LARGE = -1002,        // declared size above --max-pixels
    TOOL_ERR_BAD_SIZE = -1003,         // a width or height that no bitmap can have
    TOOL_ERR_UNKNOWN_FORMAT = -1004,   // output format neither given nor known by extension
    TOOL_ERR_PNG = -1005,              // libpng failed
    TOOL_ERR_TIFF = -1006,             // libtiff failed
    TOOL_ERR_PBM = -1007,              // PBM malformed
    TOOL_ERR_OUT_OF_MEMORY = -1008,    // calstool's own allocation failed
    TOOL_ERR_WRITE = -1009,            // an output file could not be written
    TOOL_ERR_OPEN = -1010,             // an input file could not be opened
    TOOL_ERR_PIXELS_DIFFER = -1011,    // the demo's read-back differs from the drawing
    TOOL_ERR_BAD_ORIENTATION = -1012,  // a view perspective outside 1 to 8
    TOOL_ERR_NO_PNG = -1013,           // calstool was built without libpng
    TOOL_ERR_NO_TIFF = -1014,          // calstool was built without libtiff
    TOOL_ERR_RASTER_MODULE = -1015,    // calstool's PNG and TIFF module could not be loaded
    TOOL_ERR_NO_PAGE = -1016,          // --page beyond the pages of the file
    TOOL_ERR_NOT_AN_IMAGE = -1017,     // none of the formats that calstool reads
    TOOL_ERR_EXISTS = -1018,           // the output is there already and --no-clobber was given
    TOOL_ERR_CANNOT_HOLD = -1019,      // the output format cannot hold the image's size or resolution
    TOOL_ERR_PGM = -1020,              // PGM or PPM malformed
    TOOL_ERR_PAGE_NEEDED = -1021,      // a multi-page file into a format of one image, without --page
    TOOL_ERR_OVER_MEMORY = -1022,      // the read would take more bytes than --max-memory
    TOOL_ERR_ROWS_LOST = -1023,        // a writer's rows, still being read, will never come
};

// The reason for a result code in a few plain words, such as "file ends early"; every code that
// the table lacks reads "unexpected result".
const char* describeResult(int32_t code);

// A failure: the code, and what the library that failed said, when it said anything.
struct Failure {
    int32_t code = 1;
    std::string detail;
};

inline bool succeeded(const Failure& failure) { return failure.code == 1; }

// "NAME: reason (code N)", with the detail after the reason when there is one.
std::string failureLine(const std::string& name, const Failure& failure);
// The reason and the detail alone, as failureLine gives them after "NAME: " and before the code.
std::string failureReason(const Failure& failure);

}  // namespace calstool
