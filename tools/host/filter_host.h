/* SPDX-License-Identifier: MIT */
// filter_host.h - calstool as the filter's host: it loads calsfilter at run time, finds its
// three entry points by name and calls them as an imaging host does (fltInfo first, a bitmap
// allocated from what it reports, then fltLoad; fltSave with a 1-bit bitmap).
#pragma once

#include <cstdint>
#include <string>

#include "filter/calsfilter.h"
#include "tools/host/dynlib.h"
#include "tools/host/image.h"
#include "tools/host/results.h"

namespace calstool {

inline constexpr uint64_t kDefaultMaxPixels = 4000000000ull;  // 4 gigapixels

struct Filter {
    DynamicLibrary library;
    std::string path;
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;
};

// Loads the filter from the library folder beside the executable's folder (bin/../lib), or
// beside the executable itself on Windows, and resolves the three entry points.
Failure loadFilter(Filter* filter);
void unloadFilter(Filter* filter);

// What fltInfo reports, with the compression name in UTF-8.
// The filter's bitmap record of an image, the one place it is filled. The record's bits are
// writable, for loads; a save only reads them.
BitmapDesc bitmapRecordOf(const Image& image);

struct FileFacts {
    FileInfo info{};
    std::string compression;
};

// Opens the file through the kernel library and asks fltInfo about it.
Failure describeFile(const Filter& filter, const std::string& path, FileFacts* facts);

// fltInfo, the size check against maxPixels (before anything is allocated), a bitmap with
// padded rows, then fltLoad. The image keeps the file's stored rows and its view perspective.
// facts, when given, receives what fltInfo reported.
Failure loadThroughFilter(const Filter& filter, const std::string& path, uint64_t maxPixels, Image* image,
                          FileFacts* facts = nullptr);
// Told of a load while it runs, for a writer that starts on the image's top rows while the
// filter decodes the rows below them (a PNG's deflate). started: the image allocated, its size,
// resolution and perspective set from facts, before fltLoad; any failure it gives ends the load
// there. rowsDone, on the loading thread and quickly: rows 0 to rows - 1 hold their final pixels,
// padding cleared. ended: the load returned, loaded true when it succeeded; the listener lets go
// of the image before it returns, for the image may be freed right after.
struct LoadListener {
    void* context = nullptr;
    Failure (*started)(void* context, const Image& image, const FileFacts& facts) = nullptr;
    void (*rowsDone)(void* context, int32_t rows) = nullptr;
    void (*ended)(void* context, bool loaded) = nullptr;
};

// loadThroughFilter told to listener: one load, and a file that changed while it was read fails
// instead of being loaded again (what the listener made of it is of the changed file).
Failure loadThroughFilterTelling(const Filter& filter, const std::string& path, uint64_t maxPixels,
                                 const LoadListener& listener, Image* image, FileFacts* facts);
// What loadThroughFilter refuses before it loads: the facts of a file whose size it would load
// (its size within maxPixels, its data able to hold its rows), or the failure it gives.
Failure loadableFacts(const Filter& filter, const std::string& path, uint64_t maxPixels, FileFacts* facts);
// The size, resolution and view perspective that loadThroughFilter gives an image of the file.
void setImageFacts(const FileInfo& info, Image* image);

// fltSave of the image in formatCode (FMT_CALS_TYPE1, FMT_CALS_TYPE2 or FMT_CT4), with the
// image's view perspective and horizontal resolution. The filter reads the pixels and never
// writes them, so the image is handed over as it is, without a copy.
Failure saveThroughFilter(const Filter& filter, const std::string& path, uint32_t formatCode, const Image& image);

}  // namespace calstool
