/* SPDX-License-Identifier: MIT */
// requests.h - the entry points' requests as the tests make them: a save of a bitmap to a path,
// a load of a path into a bitmap, and fltInfo on a handle of its own.
#pragma once

#include <cstdint>
#include <string>

#include "filter/records.h"
#include "support/test_support.h"

namespace calstest {

// A save of the bitmap to path in the format, 1 bit per pixel, every other field 0. The request
// names path's characters: path must outlive it.
SaveRequest saveRequestFor(const std::string& path, Bitmap& bitmap, uint32_t formatCode);

// fltSave of saveRequestFor(path, bitmap, formatCode).
int32_t saveFile(const std::string& path, Bitmap& bitmap, uint32_t formatCode);

// The format's save handler on a new kernel handle of path, closed with kernClose, which puts what
// the handler wrote at path whatever its result: for tests of what a handler writes up to its
// failure. (fltSave removes what a failed save wrote.) FLT_ERR_FILE_CREATE when path cannot be
// opened, FLT_ERR_FORMAT_NOT_SUPPORTED for a format without a handler.
int32_t saveKeepingWrites(const std::string& path, Bitmap& bitmap, uint32_t formatCode);

// fltLoad of path into the bitmap, reporting into fileInfo, both codec values 0.
int32_t loadFile(const std::string& path, Bitmap& bitmap, FileInfo* fileInfo);

// The same with a file information record the caller does not look at.
int32_t loadFile(const std::string& path, Bitmap& bitmap);

// A bitmap description without pixels, as the header writers read it: width x height at
// resolution dots per inch (xResolution), view perspective 1.
BitmapDesc descOf(int32_t width, int32_t height, int32_t resolution);

// fltInfo on a fresh read-only kernel handle of path, closed again afterwards; expects the open
// to succeed, and gives FLT_ERR_FILE_OPEN where it did not.
int32_t infoFile(const std::string& path, FileInfo* fileInfo);

}  // namespace calstest
