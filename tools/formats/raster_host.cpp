// SPDX-License-Identifier: MIT
// raster_host.cpp - PNG and TIFF through calstool's raster module: the module found in
// calstool's own installation and loaded on the first PNG or TIFF call, the bitmap that its
// readers fill allocated here after the size check, and the rows that its writers take made here.
//
// The module stays loaded until the process ends: libtiff's message handlers point into it.
#include "tools/formats/raster_io.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "tools/formats/raster_module.h"
#include "tools/host/dynlib.h"

namespace calstool {

namespace {

// Atomic, so that it can be set and read on different threads without a lock. readThroughModule
// takes the value once as it starts, so a later change does not alter a read already under way.
std::atomic<uint64_t> byteLimit{kDefaultReadBytes};

}  // namespace

void setReadByteLimit(uint64_t bytes) { byteLimit.store(bytes); }

uint64_t readByteLimit() { return byteLimit.load(); }

// The bitmap borrows the image's rows and copies nothing: the image must outlive it, and its bits
// must not be resized meanwhile. The view perspective is set to 1 whatever the image says, so an
// image that is not upright has to be turned before it comes here.
RasterBitmap rasterBitmapOf(const Image& image) {
    RasterBitmap bitmap{};
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.stride = image.stride;
    bitmap.xResolution = image.xResolution;
    bitmap.yResolution = image.yResolution;
    bitmap.viewPerspective = 1;
    // The field is not const because readers fill their rows through the same struct; the writers
    // are handed it to read from.
    bitmap.bits = const_cast<uint8_t*>(image.bits.data());
    return bitmap;
}

namespace {

#if CALS_TOOL_HAVE_PNG || CALS_TOOL_HAVE_TIFF

// Holds either a table or a failure: loadModule returns with the table null only after it has set
// the failure, so a caller that finds no table can pass the failure on as it is.
struct LoadedModule {
    const RasterModule* table = nullptr;
    std::string path;
    Failure failure;  // why there is no table
};

LoadedModule loadModule() {
    LoadedModule loaded;
    // Only from calstool's own installation: unlike the filter, never through the system loader's
    // search.
    std::vector<std::string> candidates =
        librariesBesideExecutable(CALSTOOL_RASTER_MODULE_FILE_NAME, CALSTOOL_RASTER_MODULE_FOLDER);
    if (candidates.empty()) {
        loaded.failure = {TOOL_ERR_RASTER_MODULE, "the folder of calstool itself is unknown"};
        return loaded;
    }
    // Accepts a library only when it has the entry function and its table carries the version that
    // calstool was built with. The version is looked at before any other field, since the layout
    // of the rest depends on it.
    auto takeTable = [&](const DynamicLibrary& library, std::string* why) {
        auto entry = reinterpret_cast<RasterModuleEntry>(findFunction(library, kRasterModuleEntryName));
        loaded.table = entry ? entry() : nullptr;
        if (loaded.table && loaded.table->version == RASTER_MODULE_VERSION) return true;
        *why = loaded.table ? "has another table version" : std::string("lacks ") + kRasterModuleEntryName;
        // A refused table must not stay behind: callers take a table that is not null as proof
        // that the module is usable.
        loaded.table = nullptr;
        return false;
    };
    DynamicLibrary library;
    std::string errors;
    int chosen = openFirstAccepted(candidates, takeTable, &library, &errors);
    if (chosen < 0) {
        loaded.failure = {TOOL_ERR_RASTER_MODULE, errors};
        return loaded;
    }
    // Kept for error messages, which name the very module that was loaded.
    loaded.path = candidates[static_cast<size_t>(chosen)];
    return loaded;
}

// The local static runs loadModule once, even when several threads make the first call together;
// the others wait for it. A failure is kept just the same, so a module that could not be loaded is
// not looked for again in this process.
const LoadedModule& rasterModule() {
    static const LoadedModule loaded = loadModule();
    return loaded;
}

// What a read asks of calstool: the limit to check the size against, and the image that it fills.
struct ReadTarget {
    uint64_t maxPixels = 0;
    uint64_t maxBytes = 0;
    // The pixels belong to the target until the whole read has succeeded, so a read that fails
    // halfway leaves the caller's image as it was.
    Image image;
    Failure failure;  // calstool's reason when it refused the bitmap
};

// The bytes of the rows without any stride padding: 10 x 3 pixels take (10 + 7) / 8 = 2 bytes a
// row, 6 in all. The width is widened to 64 bits before the 7 is added, so the largest widths do
// not overflow. Both sizes must already have passed pixelCount, as a negative one would turn into
// a huge number here.
uint64_t bitmapBytes(int32_t width, int32_t height) {
    return (static_cast<uint64_t>(width) + 7) / 8 * static_cast<uint64_t>(height);
}

// The module's reader calls this once it has put the declared width and height into the bitmap.
// The checks run from size to pixel limit to byte limit, and memory is asked for only after all
// three. It returns 1 with stride and bits set, or the failure's code; the failure itself stays in
// the target, because its text cannot travel through the integer.
int32_t allocateForReader(void* context, RasterBitmap* bitmap) {
    auto* target = static_cast<ReadTarget*>(context);
    std::string size = std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height);
    uint64_t count = 0;
    if (!pixelCount(bitmap->width, bitmap->height, &count)) {
        target->failure = {TOOL_ERR_BAD_SIZE, size};
    } else if (count > target->maxPixels) {
        target->failure = {TOOL_ERR_TOO_LARGE, size};
    } else if (bitmapBytes(bitmap->width, bitmap->height) > target->maxBytes) {
        target->failure = {TOOL_ERR_OVER_MEMORY, size + ": its bitmap alone takes more"};
    } else if (!allocateImage(&target->image, bitmap->width, bitmap->height)) {
        target->failure = {TOOL_ERR_OUT_OF_MEMORY, {}};
    } else {
        bitmap->stride = target->image.stride;
        bitmap->bits = target->image.bits.data();
        return 1;
    }
    return target->failure.code;
}

using ModuleReader = int32_t (*)(const char*, const RasterAllocator*, RasterBitmap*, RasterMessage*);

// The stored rows that the module read, with their view perspective and calstool's defaults for
// what the file lacks.
Failure readThroughModule(ModuleReader reader, const std::string& path, uint64_t maxPixels, uint32_t page,
                          Image* image) {
    ReadTarget target;
    target.maxPixels = maxPixels;
    target.maxBytes = readByteLimit();
    RasterAllocator allocator{&target, allocateForReader, page, target.maxBytes};
    RasterBitmap bitmap{};
    RasterMessage message{};
    int32_t result = reader(path.c_str(), &allocator, &bitmap, &message);
    // Looked at before the module's result: when calstool refused the bitmap, the target holds the
    // reason with the size in it, while the result is only what the reader made of that refusal.
    if (!succeeded(target.failure)) return target.failure;
    if (result != 1) return {result, message.text};
    Image& stored = target.image;
    // A reader could report success without ever having asked for a bitmap; there would then be no
    // rows to hand on.
    if (stored.bits.empty()) return {TOOL_ERR_RASTER_MODULE, rasterModule().path + " read no image"};
    setFileResolution(&stored, bitmap.xResolution, bitmap.yResolution);
    stored.viewPerspective = bitmap.viewPerspective;
    clearPadding(&stored);
    if (stored.viewPerspective < 1 || stored.viewPerspective > 8) return {TOOL_ERR_BAD_ORIENTATION, {}};
    *image = std::move(stored);
    return {};
}

// A PNG of rows of grey, rowBytes apart, in the size and resolution of geometry.
Failure writeGreyRows(const FileSink& file, const Image& geometry, int32_t bitDepth,
                      const std::vector<uint8_t>& pixels, size_t rowBytes) {
    RasterGreyImage grey{};
    grey.width = geometry.width;
    grey.height = geometry.height;
    grey.bitDepth = bitDepth;
    grey.rowBytes = rowBytes;
    grey.xResolution = geometry.xResolution;
    grey.yResolution = geometry.yResolution;
    grey.pixels = pixels.data();
    RasterMessage message{};
    int32_t result = rasterModule().table->writeGreyPng(&file, &grey, &message);
    if (result != 1) return {result, message.text};
    return {};
}

#endif  // CALS_TOOL_HAVE_PNG || CALS_TOOL_HAVE_TIFF

}  // namespace

// The build is asked first, so a calstool without the format answers without loading anything. The
// other functions here call this before they use rasterModule().table, which may be null until
// this has succeeded.
Failure rasterSupport(Format format) {
    bool png = format == Format::Png;
    if (!png && format != Format::Tiff) return {TOOL_ERR_UNKNOWN_FORMAT, {}};
    Failure absent{png ? TOOL_ERR_NO_PNG : TOOL_ERR_NO_TIFF, {}};
    if (!formatRow(format).builtIn) return absent;
#if CALS_TOOL_HAVE_PNG || CALS_TOOL_HAVE_TIFF
    const LoadedModule& module = rasterModule();
    if (!module.table) return module.failure;
    // Every function of the format has to be there, not just one, so that the callers can use the
    // table's entries without testing each for null.
    bool present = png ? module.table->readPng && module.table->writeGreyPng && module.table->writeBitonalPng
                       : module.table->readTiff && module.table->writeTiff && module.table->readTiffLayout &&
                             module.table->writeG4Tiff;
    if (!present) return {absent.code, module.path + " was built without it"};
    return {};
#else
    return absent;
#endif
}

#if CALS_TOOL_HAVE_PNG || CALS_TOOL_HAVE_TIFF

// Page 0 is passed because the allocator struct is shared with TIFF, the one format here that
// takes a page number.
Failure readPng(const std::string& path, uint64_t maxPixels, Image* image) {
    Failure support = rasterSupport(Format::Png);
    if (!succeeded(support)) return support;
    return readThroughModule(rasterModule().table->readPng, path, maxPixels, 0, image);
}

Failure writePng(const FileSink& file, const Image& image, uint32_t threads) {
    return writePngOfBitmap(file, rasterBitmapOf(image), threads, nullptr);
}

// The bitmap's rows have to stay in place until this returns, also when another thread is still
// filling them. With rows null, all of them must be final before the call.
Failure writePngOfBitmap(const FileSink& file, const RasterBitmap& bitmap, uint32_t threads,
                         const RasterRowsReady* rows) {
    Failure support = rasterSupport(Format::Png);
    if (!succeeded(support)) return support;
    // The module inverts the rows as it filters them (PNG's grey 1 is white): no copy is made.
    RasterMessage message{};
    int32_t result = rasterModule().table->writeBitonalPng(&file, &bitmap, threads, rows, &message);
    if (result != 1) return {result, message.text};
    return {};
}

// Each output pixel is the average of a square of factor x factor input pixels: the black ones are
// counted per output column over a band of input rows, then the counts become grey. A factor below
// 1 is taken as 1.
Failure writePreviewPng(const FileSink& file, const Image& image, int32_t factor) {
    Failure support = rasterSupport(Format::Png);
    if (!succeeded(support)) return support;
    if (factor < 1) factor = 1;
    Image geometry;
    // Rounded up, so that a partial square at the right or bottom edge still gets a pixel: 10
    // pixels at factor 4 give (10 + 3) / 4 = 3.
    geometry.width = (image.width + factor - 1) / factor;
    geometry.height = (image.height + factor - 1) / factor;
    // Divided like the size, so the preview keeps about the same physical size (300 becomes 75 at
    // factor 4), but never below 1.
    geometry.xResolution = std::max(1, image.xResolution / factor);
    geometry.yResolution = std::max(1, image.yResolution / factor);
    size_t rowBytes = static_cast<size_t>(geometry.width);
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> blacks;
    try {
        pixels.resize(rowBytes * static_cast<size_t>(geometry.height));
        blacks.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return {TOOL_ERR_OUT_OF_MEMORY, {}};
    }
    uint32_t usedBytes = static_cast<uint32_t>((static_cast<uint64_t>(image.width) + 7) / 8);
    for (int32_t outY = 0; outY < geometry.height; outY++) {
        // The counts are shared by all bands, so they start again from zero for each output row.
        std::fill(blacks.begin(), blacks.end(), 0);
        int32_t firstRow = outY * factor;
        int32_t lastRow = std::min(image.height, firstRow + factor);
        for (int32_t y = firstRow; y < lastRow; y++) {
            const uint8_t* row = image.row(y);
            for (uint32_t byteIndex = 0; byteIndex < usedBytes; byteIndex++) {
                // A byte of eight white pixels adds nothing to the counts.
                if (row[byteIndex] == 0) continue;
                for (int32_t bit = 0; bit < 8; bit++) {
                    int32_t x = static_cast<int32_t>(byteIndex * 8) + bit;
                    // The highest bit is the leftmost pixel. The test against the width leaves out
                    // the padding bits of the last byte, which would also index past the counts:
                    // at width 10 and factor 4, x = 12 would be column 3 of 3.
                    if (x < image.width && (row[byteIndex] & (0x80 >> bit))) blacks[static_cast<size_t>(x / factor)]++;
                }
            }
        }
        uint8_t* target = pixels.data() + rowBytes * static_cast<size_t>(outY);
        for (int32_t outX = 0; outX < geometry.width; outX++) {
            // Only pixels that exist count towards the area, so edges do not come out too light:
            // at width 10 and factor 4 the last column has min(10, 12) - 8 = 2. It is at least 1,
            // because the output width was rounded up, so the division below never meets a zero.
            int32_t columns = std::min(image.width, (outX + 1) * factor) - outX * factor;
            uint32_t area = static_cast<uint32_t>(columns * (lastRow - firstRow));
            // Half the area is added to round to the nearest: 4 blacks of 16 give (1020 + 8) / 16
            // = 64, so grey 191; 16 of 16 give 255, so 0, full black.
            target[outX] = static_cast<uint8_t>(255 - (255 * blacks[static_cast<size_t>(outX)] + area / 2) / area);
        }
    }
    return writeGreyRows(file, geometry, 8, pixels, rowBytes);
}

Failure readTiff(const std::string& path, uint64_t maxPixels, uint32_t page, Image* image) {
    Failure support = rasterSupport(Format::Tiff);
    if (!succeeded(support)) return support;
    return readThroughModule(rasterModule().table->readTiff, path, maxPixels, page, image);
}

Failure writeTiff(const FileSink& file, const Image& image) {
    Failure support = rasterSupport(Format::Tiff);
    if (!succeeded(support)) return support;
    RasterBitmap bitmap = rasterBitmapOf(image);
    RasterMessage message{};
    int32_t result = rasterModule().table->writeTiff(&file, &bitmap, &message);
    if (result != 1) return {result, message.text};
    return {};
}

// The first try has room for 64 pieces. A page of 200 reports that count, and the second try reads
// it again with room for 200. *layout is assigned only on success.
Failure readTiffLayout(const std::string& path, uint32_t page, TiffLayout* layout) {
    Failure support = rasterSupport(Format::Tiff);
    if (!succeeded(support)) return support;
    const RasterModule& table = *rasterModule().table;
    RasterMessage message{};
    // Room for the pieces of most pages, so that one read of the directory is enough; a page of
    // more is read again with room for all.
    uint32_t capacity = 64;
    for (int attempt = 0; attempt < 2; attempt++) {
        TiffLayout found;
        try {
            found.offsets.resize(capacity);
            found.byteCounts.resize(capacity);
        } catch (const std::bad_alloc&) {
            return {TOOL_ERR_OUT_OF_MEMORY, {}};
        }
        int32_t result = table.readTiffLayout(path.c_str(), page, &found.tags, found.offsets.data(),
                                              found.byteCounts.data(), capacity, &message);
        if (result != 1) return {result, message.text};
        if (found.tags.pieceCount <= capacity) {
            // Cut down from the room offered to the pieces found, so the vectors' sizes agree with
            // pieceCount: 64 entries become 10 for a page of 10.
            found.offsets.resize(found.tags.pieceCount);
            found.byteCounts.resize(found.tags.pieceCount);
            *layout = std::move(found);
            return {};
        }
        capacity = found.tags.pieceCount;
    }
    // Reached only when the second read reports more pieces than the first one did.
    return {TOOL_ERR_TIFF, "the file changed while it was read"};
}

// The entries are handed over in the order of the vector; an empty vector reaches the module as a
// count of 0.
Failure writeG4Tiff(const FileSink& file, const std::vector<RasterG4Page>& pages) {
    Failure support = rasterSupport(Format::Tiff);
    if (!succeeded(support)) return support;
    RasterMessage message{};
    int32_t result =
        rasterModule().table->writeG4Tiff(&file, pages.data(), static_cast<uint32_t>(pages.size()), &message);
    if (result != 1) return {result, message.text};
    return {};
}

#else  // neither libpng nor libtiff: no module

// These stand-alone versions keep the signatures of the real ones, so callers need no conditions
// of their own. They touch neither the sink nor the output arguments.
Failure readPng(const std::string&, uint64_t, Image*) { return {TOOL_ERR_NO_PNG, {}}; }

Failure writePng(const FileSink&, const Image&, uint32_t) { return {TOOL_ERR_NO_PNG, {}}; }

Failure writePngOfBitmap(const FileSink&, const RasterBitmap&, uint32_t, const RasterRowsReady*) {
    return {TOOL_ERR_NO_PNG, {}};
}

Failure writePreviewPng(const FileSink&, const Image&, int32_t) { return {TOOL_ERR_NO_PNG, {}}; }

Failure readTiff(const std::string&, uint64_t, uint32_t, Image*) { return {TOOL_ERR_NO_TIFF, {}}; }

Failure writeTiff(const FileSink&, const Image&) { return {TOOL_ERR_NO_TIFF, {}}; }

Failure readTiffLayout(const std::string&, uint32_t, TiffLayout*) { return {TOOL_ERR_NO_TIFF, {}}; }

Failure writeG4Tiff(const FileSink&, const std::vector<RasterG4Page>&) { return {TOOL_ERR_NO_TIFF, {}}; }

#endif

}  // namespace calstool
