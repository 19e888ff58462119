// SPDX-License-Identifier: MIT
// filter_host.cpp - loading calsfilter and calling its entry points.
#include "tools/host/filter_host.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/fax.h"
#include "host/kernel.h"
#include "tools/host/load_checks.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

// The host opens files for fltInfo read-only; the filter opens its own for load and save.
constexpr uint32_t kInfoOpenFlags = KERN_O_RDONLY;
constexpr uint32_t kInfoOpenMode = KERN_S_IREAD;

// What tells one state of a file from another: its identity on the disk, its size and the time
// of its last change. On Windows, which gives no file number here, the size and the time.
struct FileStamp {
    uint64_t device = 0;
    uint64_t number = 0;
    uint64_t size = 0;
    int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};

bool stampFile(const std::string& path, FileStamp* stamp) {
#if defined(_WIN32)
    std::error_code error;
    std::filesystem::path name = pathFromUtf8(path);
    stamp->size = std::filesystem::file_size(name, error);
    if (error) return false;
    stamp->changed = static_cast<int64_t>(std::filesystem::last_write_time(name, error).time_since_epoch().count());
    return !error;
#else
    struct stat facts {};
    if (stat(path.c_str(), &facts) != 0) return false;
    stamp->device = static_cast<uint64_t>(facts.st_dev);
    stamp->number = static_cast<uint64_t>(facts.st_ino);
    stamp->size = static_cast<uint64_t>(facts.st_size);
    stamp->changed = static_cast<int64_t>(facts.st_mtim.tv_sec) * 1000000000 + facts.st_mtim.tv_nsec;
    return true;
#endif
}

Failure describeAndLoad(const Filter& filter, const std::string& path, uint64_t maxPixels, Image* image,
                        FileFacts* factsOut, const LoadListener* listener);

constexpr const char* kChangedWhileRead = "the file changed while it was read";

// The file at a name, held open so that later opens reach it even when another file takes the
// name: on Linux through /proc/self/fd; elsewhere the name itself.
class PinnedFile {
public:
    explicit PinnedFile(const std::string& path) : name_(path) {
#if defined(__linux__)
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor_ < 0) return;
        std::string held = "/proc/self/fd/" + std::to_string(descriptor_);
        if (::access(held.c_str(), R_OK) == 0) name_ = held;
#endif
    }
    ~PinnedFile() {
#if defined(__linux__)
        if (descriptor_ >= 0) ::close(descriptor_);
#endif
    }
    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;
    const std::string& name() const { return name_; }

private:
    std::string name_;
    [[maybe_unused]] int descriptor_ = -1;  // only Linux names open files
};

bool untiledDataHoldsRows(const std::string& path, uint64_t rows) {
    std::error_code error;
    uint64_t size = std::filesystem::file_size(pathFromUtf8(path), error);
    if (error) return true;  // the filter reports what is wrong with the file
    return type1DataHoldsRows(size, rows);
}

std::vector<std::string> filterCandidates() {
    std::vector<std::string> candidates = librariesBesideExecutable(CALSTOOL_FILTER_FILE_NAME);
#ifdef _WIN32
    for (std::string& path : librariesBesideExecutable("calsfilter.dll")) candidates.push_back(std::move(path));
#endif
    // Last, the loader's own search (an installed library on the system path).
    candidates.push_back(CALSTOOL_FILTER_FILE_NAME);
    return candidates;
}

std::string utf8FromUtf16(const char16_t* text, size_t capacity) {
    std::string out;
    for (size_t i = 0; i < capacity && text[i] != 0; i++) {
        char16_t c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // The compression names are ASCII; anything else is shown as its code point.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

BitmapDesc bitmapRecordOf(const Image& image) {
    BitmapDesc bitmap{};
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.viewPerspective = image.viewPerspective;
    bitmap.xResolution = image.xResolution;
    bitmap.yResolution = image.yResolution;
    bitmap.bytesPerLine = image.stride;
    bitmap.bits = const_cast<uint8_t*>(image.bits.data());
    return bitmap;
}

Failure loadFilter(Filter* filter) {
    std::vector<std::string> candidates = filterCandidates();
    auto takeEntryPoints = [&](const DynamicLibrary& library, std::string* why) {
        filter->info = reinterpret_cast<FltInfoFn>(findFunction(library, "fltInfo"));
        filter->load = reinterpret_cast<FltLoadFn>(findFunction(library, "fltLoad"));
        filter->save = reinterpret_cast<FltSaveFn>(findFunction(library, "fltSave"));
        if (filter->info && filter->load && filter->save) return true;
        *why = "lacks fltInfo, fltLoad or fltSave";
        return false;
    };
    std::string errors;
    int chosen = openFirstAccepted(candidates, takeEntryPoints, &filter->library, &errors);
    if (chosen < 0) return {TOOL_ERR_FILTER_MISSING, errors};
    filter->path = candidates[static_cast<size_t>(chosen)];
    return {};
}

void unloadFilter(Filter* filter) {
    closeLibrary(&filter->library);
    filter->info = nullptr;
    filter->load = nullptr;
    filter->save = nullptr;
}

Failure describeFile(const Filter& filter, const std::string& path, FileFacts* facts) {
    // A folder opens for reading on POSIX and then reads nothing; say what it is instead.
    std::error_code ignored;
    if (std::filesystem::is_directory(pathFromUtf8(path), ignored)) return {TOOL_ERR_OPEN, "it is a folder"};
    int64_t handle = kernOpen(path.c_str(), kInfoOpenFlags, kInfoOpenMode);
    if (handle == -1) return {FLT_ERR_FILE_OPEN, {}};
    FileInfo info{};
    InfoRequest request{};
    request.fileName = path.c_str();
    request.fileHandle = handle;
    request.fileInfo = &info;
    int32_t result = filter.info(&request);
    kernClose(handle);
    if (result != FLT_SUCCESS) return {result, {}};
    facts->info = info;
    facts->compression = utf8FromUtf16(info.compressionName, FILE_INFO_NAME_CHARS);
    return {};
}

Failure loadableFacts(const Filter& filter, const std::string& path, uint64_t maxPixels, FileFacts* factsOut) {
    FileFacts facts;
    Failure failure = describeFile(filter, path, &facts);
    if (!succeeded(failure)) return failure;
    if (factsOut) *factsOut = facts;
    const FileInfo& info = facts.info;
    uint64_t pixels = 0;
    if (info.width == 0 || info.height == 0 || info.width > INT32_MAX || info.height > INT32_MAX ||
        !pixelCount(info.width, info.height, &pixels))
        return {TOOL_ERR_BAD_SIZE, std::to_string(info.width) + " x " + std::to_string(info.height)};
    if (pixels > maxPixels)
        return {TOOL_ERR_TOO_LARGE, std::to_string(info.width) + " x " + std::to_string(info.height) + " is " +
                                        std::to_string(pixels) + " pixels, the limit " + std::to_string(maxPixels)};

    // Refused before the bitmap is allocated: a tiny file may declare a huge image.
    if (info.formatCode == FMT_CALS_TYPE1 && !untiledDataHoldsRows(path, info.height))
        return {FLT_ERR_FILE_READ, "its data cannot hold " + std::to_string(info.height) + " rows"};
    return {};
}

void setImageFacts(const FileInfo& info, Image* image) {
    image->width = static_cast<int32_t>(info.width);
    image->height = static_cast<int32_t>(info.height);
    setFileResolution(image, info.xResolution, info.yResolution);
    image->viewPerspective = info.viewPerspective;
}

namespace {

// One load of the file at name; *changed when the file changed while it was read, and the image
// is then not to be used.
Failure loadOnce(const Filter& filter, const std::string& name, uint64_t maxPixels, const LoadListener* listener,
                 Image* image, FileFacts* facts, bool* changed) {
    FileStamp before;
    bool stamped = stampFile(name, &before);
    Failure failure = describeAndLoad(filter, name, maxPixels, image, facts, listener);
    FileStamp after;
    *changed = stamped && (!stampFile(name, &after) || !(after == before));
    return failure;
}

}  // namespace

Failure loadThroughFilter(const Filter& filter, const std::string& path, uint64_t maxPixels, Image* image,
                          FileFacts* factsOut) {
    // fltInfo and fltLoad each open the file by name: a file replaced or rewritten in between
    // would give the bitmap of one file's size the other's pixels. Where the system names open
    // files, both open the one file that calstool holds open, whatever is put at the name; it
    // is unchanged when it stands as it stood before the description. A file that changed is
    // loaded once more, and then refused.
    PinnedFile pinned(path);
    for (int attempt = 0; attempt < 2; attempt++) {
        Image loaded;
        FileFacts facts;
        bool changed = false;
        Failure failure = loadOnce(filter, pinned.name(), maxPixels, nullptr, &loaded, &facts, &changed);
        if (changed) continue;
        if (!succeeded(failure)) return failure;
        if (factsOut) *factsOut = facts;
        *image = std::move(loaded);
        return {};
    }
    return {FLT_ERR_FILE_READ, kChangedWhileRead};
}

Failure loadThroughFilterTelling(const Filter& filter, const std::string& path, uint64_t maxPixels,
                                 const LoadListener& listener, Image* image, FileFacts* factsOut) {
    PinnedFile pinned(path);
    Image loaded;
    FileFacts facts;
    bool changed = false;
    Failure failure = loadOnce(filter, pinned.name(), maxPixels, &listener, &loaded, &facts, &changed);
    if (changed) return {FLT_ERR_FILE_READ, kChangedWhileRead};
    if (!succeeded(failure)) return failure;
    if (factsOut) *factsOut = facts;
    *image = std::move(loaded);
    return {};
}

namespace {

// The codec's rows-done hook of a load told to a listener: the rows' padding is cleared on the
// loading thread before the listener hears of them, so that no one writes a row it may read.
struct RowsTold {
    Image* image;
    const LoadListener* listener;
    int32_t rows = 0;  // rows whose padding is cleared and that the listener was told of
};

void tellRowsDone(void* context, uint32_t rows) {
    RowsTold* told = static_cast<RowsTold*>(context);
    int32_t done = static_cast<int32_t>(std::min<uint32_t>(rows, static_cast<uint32_t>(told->image->height)));
    if (done <= told->rows) return;
    clearPaddingOfRows(told->image, told->rows, done);
    told->rows = done;
    told->listener->rowsDone(told->listener->context, done);
}

// fltLoad into the image, its rows told to listener where there is one.
int32_t loadTelling(const Filter& filter, LoadRequest* request, Image* image, const LoadListener* listener) {
    if (!listener) {
        int32_t result = filter.load(request);
        clearPadding(image);
        return result;
    }
    RowsTold told{image, listener};
    faxSetRowsDoneHook(tellRowsDone, &told);
    int32_t result = filter.load(request);
    faxSetRowsDoneHook(nullptr, nullptr);
    // Rows the codec did not tell of (a page without data, whitened by the filter) are final now.
    tellRowsDone(&told, static_cast<uint32_t>(image->height));
    listener->ended(listener->context, result == FLT_SUCCESS);
    return result;
}

Failure describeAndLoad(const Filter& filter, const std::string& path, uint64_t maxPixels, Image* image,
                        FileFacts* factsOut, const LoadListener* listener) {
    FileFacts facts;
    Failure failure = loadableFacts(filter, path, maxPixels, &facts);
    if (!succeeded(failure)) return failure;
    if (factsOut) *factsOut = facts;
    const FileInfo& info = facts.info;
    Image loaded;
    if (!allocateImage(&loaded, static_cast<int32_t>(info.width), static_cast<int32_t>(info.height)))
        return {TOOL_ERR_OUT_OF_MEMORY, {}};
    // The decode writes the page on one thread: its pages are faulted in on the load's share.
    loaded.bits.faultIn(faxThreadCount());
    setImageFacts(info, &loaded);
    if (listener) {
        Failure started = listener->started(listener->context, loaded, facts);
        if (!succeeded(started)) return started;
    }

    BitmapDesc bitmap = bitmapRecordOf(loaded);
    FileInfo loadInfo = info;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.fileInfo = &loadInfo;
    int32_t result = loadTelling(filter, &request, &loaded, listener);
    // The page's size is what took the memory: say it.
    if (result == FLT_ERR_NO_MEMORY)
        return {result,
                "for a page of " + std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels"};
    if (result != FLT_SUCCESS) return {result, {}};
    *image = std::move(loaded);
    return {};
}

}  // namespace

Failure saveThroughFilter(const Filter& filter, const std::string& path, uint32_t formatCode, const Image& image) {
    BitmapDesc bitmap = bitmapRecordOf(image);
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.formatCode = formatCode;
    int32_t result = filter.save(&request);
    if (result < FLT_SUCCESS) return {result, {}};
    return {};
}

}  // namespace calstool
