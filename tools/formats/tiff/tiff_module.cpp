// SPDX-License-Identifier: MIT
// tiff_module.cpp - TIFF through libtiff, in calstool's raster module: a page read into
// calstool's bitmap (bilevel and grey row by row, anything else through the RGBA reader),
// bilevel Group 4 written.
#include "tools/formats/module_parts.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tools/formats/tiff/tiff_rules.h"
#include "tools/host/colour_rule.h"
#include "tools/host/results.h"

#ifdef _WIN32
#include "tools/host/utf8.h"
#endif

namespace calstool::raster {

namespace {

// libtiff's TIFFOpen takes the name in the ANSI code page on Windows; TIFFOpenW takes UTF-16.
// Inputs are opened with "rm", read and never mapped: a file cut short under a mapping would end
// the process with SIGBUS.
TIFF* openTiff(const char* path, const char* mode) {
#ifdef _WIN32
    return TIFFOpenW(wideFromUtf8(path).c_str(), mode);
#else
    return TIFFOpen(path, mode);
#endif
}

// libtiff writes the new file through its sink; it reads back and seeks in what it wrote.
tmsize_t readFromSink(thandle_t context, void* bytes, tmsize_t count) {
    const auto* file = static_cast<const FileSink*>(context);
    if (count <= 0) return 0;
    return static_cast<tmsize_t>(file->read(file->context, bytes, static_cast<size_t>(count)));
}

tmsize_t writeToSink(thandle_t context, void* bytes, tmsize_t count) {
    const auto* file = static_cast<const FileSink*>(context);
    if (count <= 0) return 0;
    return file->write(file->context, bytes, static_cast<size_t>(count)) == 1 ? count : 0;
}

toff_t seekInSink(thandle_t context, toff_t offset, int whence) {
    const auto* file = static_cast<const FileSink*>(context);
    int32_t origin = whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : 0;
    int64_t position = file->seek(file->context, static_cast<int64_t>(offset), origin);
    return position < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position);
}

int closeNothing(thandle_t) { return 0; }

toff_t sizeOfSink(thandle_t context) {
    const auto* file = static_cast<const FileSink*>(context);
    int64_t position = file->seek(file->context, 0, 1);
    int64_t end = file->seek(file->context, 0, 2);
    if (position >= 0) file->seek(file->context, position, 0);
    return end < 0 ? 0 : static_cast<toff_t>(end);
}

int mapNothing(thandle_t, void**, toff_t*) { return 0; }

void unmapNothing(thandle_t, void*, toff_t) {}

TIFF* openTiffForWriting(const FileSink* file) {
    return TIFFClientOpen("the new file", "w", const_cast<FileSink*>(file), readFromSink, writeToSink, seekInSink,
                          closeNothing, sizeOfSink, mapNothing, unmapNothing);
}

// libtiff's messages go to the caller's message instead of the terminal.
thread_local std::string tiffMessage;

void onTiffError(const char* module, const char* format, va_list arguments) {
    char text[RASTER_MESSAGE_BYTES];
    std::vsnprintf(text, sizeof text, format, arguments);
    tiffMessage = module ? std::string(module) + ": " + text : std::string(text);
}

// libtiff's fax decoders repair damaged data and only warn ("Line length mismatch", "Premature
// EOL"): a page read with such a warning is refused, as a damaged CALS file is.
thread_local std::string faxDamage;

void onTiffWarning(const char* module, const char* format, va_list arguments) {
    if (!module || std::strncmp(module, "Fax", 3) != 0) return;
    char text[RASTER_MESSAGE_BYTES];
    std::vsnprintf(text, sizeof text, format, arguments);
    if (faxDamage.empty()) faxDamage = std::string(module) + ": " + text;
}

void quietTiff() {
    static const bool installed = [] {
        TIFFSetErrorHandler(onTiffError);
        TIFFSetWarningHandler(onTiffWarning);
        return true;
    }();
    (void)installed;
    tiffMessage.clear();
    faxDamage.clear();
}

// code, with what libtiff said (or what, when it said nothing) in the message.
int32_t tiffFailure(int32_t code, const char* what, RasterMessage* message) {
    putMessage(message, tiffMessage.empty() ? std::string(what) : tiffMessage);
    return code;
}

// The Orientation and resolution tags: tools/formats/tiff/tiff_rules.h.
int32_t perspectiveFromTiffOrientation(uint16_t orientation) { return tiff::perspectiveFromOrientation(orientation); }

int32_t resolutionInDpi(float value, uint16_t unit) { return tiff::dotsPerInch(value, unit); }

// What a read row by row takes: the row, and libtiff's buffer of the strip's coded bytes, which
// it holds whole (no more than the file holds: libtiff reads no further than its end).
uint64_t scanlineBuffers(TIFF* tiff, tmsize_t scanline) {
    uint64_t coded = 0;
    const uint64_t* byteCounts = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &byteCounts) == 1 && byteCounts)
        for (uint32_t i = 0; i < TIFFNumberOfStrips(tiff); i++) coded = std::max(coded, byteCounts[i]);
    uint64_t fileBytes = static_cast<uint64_t>(TIFFGetSizeProc(tiff)(TIFFClientdata(tiff)));
    return static_cast<uint64_t>(scanline) + std::min(coded, fileBytes);
}

// The page's rows one scanline at a time, each handed to take(y, scanline) once read: a scanline
// of at least needed bytes, its buffers within bytesLeft, one row in memory however large the
// page. take returns 1 or the failure that ends the read.
template <typename TakeRow>
int32_t readScanlines(TIFF* tiff, uint64_t needed, int32_t height, uint64_t bytesLeft, RasterMessage* message,
                      TakeRow take) {
    tmsize_t scanline = TIFFScanlineSize(tiff);
    if (scanline <= 0 || static_cast<uint64_t>(scanline) < needed)
        return tiffFailure(TOOL_ERR_TIFF, "bad scanline size", message);
    uint64_t buffers = scanlineBuffers(tiff, scanline);
    if (buffers > bytesLeft) return overByteLimit("reading its rows", buffers, bytesLeft, message);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(static_cast<size_t>(scanline));
    } catch (const std::bad_alloc&) {
        return TOOL_ERR_OUT_OF_MEMORY;
    }
    for (int32_t y = 0; y < height; y++) {
        if (TIFFReadScanline(tiff, buffer.data(), static_cast<uint32_t>(y), 0) < 0 || !tiffMessage.empty())
            return tiffFailure(TOOL_ERR_TIFF, "cannot read a row", message);
        int32_t result = take(y, buffer.data());
        if (result != 1) return result;
    }
    return 1;
}

// Rows of one sample per pixel, 1 bit (packed) or 8 bits (thresholded by the colour rule), in
// strips.
int32_t readGreyRows(TIFF* tiff, uint16_t bitsPerSample, bool blackIsZero, const RasterBitmap& bitmap,
                     uint64_t bytesLeft, RasterMessage* message) {
    uint64_t needed =
        bitsPerSample == 8 ? static_cast<uint64_t>(bitmap.width) : (static_cast<uint64_t>(bitmap.width) + 7) / 8;
    return readScanlines(tiff, needed, bitmap.height, bytesLeft, message,
                         [&](int32_t y, const uint8_t* samples) -> int32_t {
                             if (!faxDamage.empty()) {
                                 putMessage(message, faxDamage);
                                 return TOOL_ERR_TIFF;
                             }
                             uint8_t* row = rowOf(bitmap, y);
                             if (bitsPerSample == 1) {
                                 for (size_t i = 0; i < needed; i++)
                                     row[i] = blackIsZero ? static_cast<uint8_t>(~samples[i]) : samples[i];
                                 return 1;
                             }
                             for (int32_t x = 0; x < bitmap.width; x++) {
                                 uint8_t sample = samples[static_cast<size_t>(x)];
                                 if (isBlack(blackIsZero ? sample : 255u - sample)) setBlack(bitmap, x, y);
                             }
                             return 1;
                         });
}

// Whether the page's pixels are 8-bit colour samples, or grey or colour samples with an
// unassociated (straight) alpha, interleaved, in strips: the samples as a PNG holds them, read
// row by row (one row in memory, however large the page) and decided by the same call, where
// libtiff's RGBA reader would need 4 bytes for every pixel and multiply the alpha in first,
// rounded.
bool hasInterleavedSampleRows(TIFF* tiff, uint16_t bitsPerSample, uint16_t samplesPerPixel, bool hasPhotometric,
                              uint16_t photometric) {
    if (bitsPerSample != 8 || TIFFIsTiled(tiff) || !hasPhotometric) return false;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    uint16_t colours = photometric == PHOTOMETRIC_MINISBLACK ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
    if (planar != PLANARCONFIG_CONTIG || colours == 0) return false;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    bool hasExtra = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) == 1 && extraCount > 0;
    if (colours == 3 && samplesPerPixel == 3 && !hasExtra) return true;
    return samplesPerPixel == colours + 1 && hasExtra && extraCount == 1 && extraTypes &&
           extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
}

int32_t readInterleavedSampleRows(TIFF* tiff, uint16_t samplesPerPixel, const RasterBitmap& bitmap, uint64_t bytesLeft,
                                  RasterMessage* message) {
    uint64_t needed = static_cast<uint64_t>(bitmap.width) * samplesPerPixel;
    return readScanlines(tiff, needed, bitmap.height, bytesLeft, message,
                         [&](int32_t y, const uint8_t* samples) -> int32_t {
                             for (int32_t x = 0; x < bitmap.width; x++, samples += samplesPerPixel)
                                 if (isBlackPixel(samples, samplesPerPixel)) setBlack(bitmap, x, y);
                             return 1;
                         });
}

// The rows a band of the RGBA reader holds: whole strips or tiles (each is decoded once), as
// many as fit in about kRgbaBandBytes, at least one.
constexpr uint64_t kRgbaBandBytes = uint64_t{32} << 20;

uint32_t rgbaBandRows(TIFF* tiff, const RasterBitmap& bitmap) {
    uint32_t height = static_cast<uint32_t>(bitmap.height);
    uint32_t unit = 0;
    if (TIFFIsTiled(tiff))
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
    unit = std::clamp<uint32_t>(unit, 1, height);
    uint64_t rowBytes = static_cast<uint64_t>(bitmap.width) * 4;
    uint64_t units = std::max<uint64_t>(1, kRgbaBandBytes / (rowBytes * unit));
    return static_cast<uint32_t>(std::min<uint64_t>(height, units * unit));
}

// Every other layout through libtiff's RGBA reader, in bands of rows: 4 bytes a pixel of the
// band, and libtiff's buffer of one strip or tile. A page that libtiff reports damaged is refused
// with its reason, not read as the white that stands in for what it could not decode.
int32_t readThroughRgba(TIFF* tiff, const RasterBitmap& bitmap, uint64_t bytesLeft, RasterMessage* message) {
    uint32_t bandRows = rgbaBandRows(tiff, bitmap);
    uint64_t bandBytes = static_cast<uint64_t>(bitmap.width) * 4 * bandRows;
    uint64_t piece = static_cast<uint64_t>(TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff));
    if (bandBytes + piece > bytesLeft)
        return overByteLimit("reading its colour", bandBytes + piece, bytesLeft, message);
    char reason[1024] = "";
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageOK(tiff, reason) || !TIFFRGBAImageBegin(&image, tiff, 1, reason)) {
        putMessage(message, tiffMessage.empty() ? std::string(reason) : tiffMessage);
        return TOOL_ERR_TIFF;
    }
    // Rows in stored order: the Orientation tag is applied afterwards, like every format's.
    image.req_orientation = ORIENTATION_TOPLEFT;
    // Left unset: libtiff writes every pixel of the band it reads, and a page refused at its
    // first tile touches no more of the band than that tile.
    std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[static_cast<size_t>(bandBytes / 4)]);
    if (!raster) {
        TIFFRGBAImageEnd(&image);
        return TOOL_ERR_OUT_OF_MEMORY;
    }
    int32_t result = 1;
    for (uint32_t top = 0; result == 1 && top < static_cast<uint32_t>(bitmap.height); top += bandRows) {
        uint32_t rows = std::min(bandRows, static_cast<uint32_t>(bitmap.height) - top);
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster.get(), static_cast<uint32_t>(bitmap.width), rows) ||
            !tiffMessage.empty()) {
            result = tiffFailure(TOOL_ERR_TIFF, "cannot read the image", message);
            break;
        }
        for (uint32_t r = 0; r < rows; r++) {
            const uint32_t* source = raster.get() + static_cast<size_t>(r) * static_cast<size_t>(bitmap.width);
            int32_t y = static_cast<int32_t>(top + r);
            for (int32_t x = 0; x < bitmap.width; x++) {
                uint32_t pixel = source[x];
                // libtiff's RGBA pixels carry their alpha multiplied in.
                if (isBlackColourPremultiplied(TIFFGetR(pixel), TIFFGetG(pixel), TIFFGetB(pixel), TIFFGetA(pixel)))
                    setBlack(bitmap, x, y);
            }
        }
    }
    TIFFRGBAImageEnd(&image);
    return result;
}

// The page's size and resolution into the bitmap, calstool's allocation, then the pixels.
int32_t readOpenTiff(TIFF* tiff, const RasterAllocator& allocator, RasterBitmap* bitmap, RasterMessage* message) {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t unit = RESUNIT_INCH;
    float xResolution = 0;
    float yResolution = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    bool hasPhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    bool hasXResolution = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution) == 1;
    bool hasYResolution = TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yResolution) == 1;

    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
        putMessage(message, std::to_string(width) + " x " + std::to_string(height));
        return TOOL_ERR_BAD_SIZE;
    }
    bitmap->width = static_cast<int32_t>(width);
    bitmap->height = static_cast<int32_t>(height);
    bitmap->xResolution = hasXResolution ? resolutionInDpi(xResolution, unit) : 0;
    bitmap->yResolution = hasYResolution ? resolutionInDpi(yResolution, unit) : 0;
    bitmap->viewPerspective = perspectiveFromTiffOrientation(orientation);
    int32_t allocated = allocator.allocate(allocator.context, bitmap);
    if (allocated != 1) return allocated;

    // The RGBA reader would flip rows by the tag itself; it is read in stored order instead.
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Bilevel and 8-bit grey strips, and 8-bit samples with a straight alpha, are read row by
    // row; every other layout, through the RGBA reader, which needs 4 bytes a pixel.
    bool grey = (bitsPerSample == 1 || bitsPerSample == 8) && samplesPerPixel == 1 && !TIFFIsTiled(tiff) &&
                (!hasPhotometric || photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
    bool blackIsZero = hasPhotometric ? photometric == PHOTOMETRIC_MINISBLACK : bitsPerSample == 8;
    uint64_t bytesLeft = bytesLeftBeside(allocator, *bitmap);
    // From here on, anything libtiff reports as an error is damage in the pixels.
    tiffMessage.clear();
    if (grey) return readGreyRows(tiff, bitsPerSample, blackIsZero, *bitmap, bytesLeft, message);
    if (hasInterleavedSampleRows(tiff, bitsPerSample, samplesPerPixel, hasPhotometric, photometric))
        return readInterleavedSampleRows(tiff, samplesPerPixel, *bitmap, bytesLeft, message);
    return readThroughRgba(tiff, *bitmap, bytesLeft, message);
}

// Makes page (from 0) the current directory; false, with the message said, when the file has none.
bool openPage(TIFF* tiff, uint32_t page, RasterMessage* message) {
    if (page <= UINT16_MAX && TIFFSetDirectory(tiff, static_cast<tdir_t>(page))) return true;
    putMessage(message, "the file has no page " + std::to_string(uint64_t{page} + 1));
    return false;
}

// The tags of one bilevel Group 4 page in one strip, 1 = black, upright, at its resolution.
bool setG4PageTags(TIFF* tiff, int32_t width, int32_t height, int32_t xResolution, int32_t yResolution) {
    return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
           TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
           TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
           TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
           TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height)) &&
           TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(xResolution)) &&
           TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(yResolution)) &&
           TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

}  // namespace

int32_t readTiff(const char* path, const RasterAllocator* allocator, RasterBitmap* bitmap, RasterMessage* message) {
    quietTiff();
    TIFF* tiff = openTiff(path, "rm");
    if (!tiff) return tiffFailure(TOOL_ERR_TIFF, "cannot open", message);
    if (!openPage(tiff, allocator->page, message)) {
        TIFFClose(tiff);
        return TOOL_ERR_NO_PAGE;
    }
    int32_t result = readOpenTiff(tiff, *allocator, bitmap, message);
    TIFFClose(tiff);
    return result;
}

int32_t writeTiff(const FileSink* file, const RasterBitmap* bitmap, RasterMessage* message) {
    quietTiff();
    TIFF* tiff = openTiffForWriting(file);
    if (!tiff) return tiffFailure(TOOL_ERR_WRITE, "cannot create", message);
    bool ok = setG4PageTags(tiff, bitmap->width, bitmap->height, bitmap->xResolution, bitmap->yResolution);
    std::vector<uint8_t> row;
    if (ok) {
        try {
            row.resize(static_cast<size_t>((static_cast<uint64_t>(bitmap->width) + 7) / 8));
        } catch (const std::bad_alloc&) {
            TIFFClose(tiff);
            return TOOL_ERR_OUT_OF_MEMORY;
        }
    }
    // TIFFWriteScanline takes a writable row, which some of libtiff's codecs change in place.
    for (int32_t y = 0; ok && y < bitmap->height; y++) {
        std::copy(rowOf(*bitmap, y), rowOf(*bitmap, y) + row.size(), row.begin());
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    if (ok) ok = TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    if (!ok) return tiffFailure(TOOL_ERR_WRITE, "cannot write", message);
    return 1;
}

int32_t readTiffLayout(const char* path, uint32_t page, RasterTiffLayout* layout, uint64_t* offsets,
                       uint64_t* byteCounts, uint32_t capacity, RasterMessage* message) {
    quietTiff();
    TIFF* tiff = openTiff(path, "rm");
    if (!tiff) return tiffFailure(TOOL_ERR_TIFF, "cannot open", message);
    if (!openPage(tiff, page, message)) {
        TIFFClose(tiff);
        return TOOL_ERR_NO_PAGE;
    }
    RasterTiffLayout found{};
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t unit = RESUNIT_INCH;
    float xResolution = 0;
    float yResolution = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &found.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &found.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &found.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &found.photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &found.fillOrder);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &found.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &found.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution) == 1)
        found.xResolution = resolutionInDpi(xResolution, unit);
    if (TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yResolution) == 1)
        found.yResolution = resolutionInDpi(yResolution, unit);
    found.viewPerspective = perspectiveFromTiffOrientation(orientation);
    if (found.compression == COMPRESSION_CCITTFAX4)
        TIFFGetFieldDefaulted(tiff, TIFFTAG_GROUP4OPTIONS, &found.faxOptions);
    if (found.compression == COMPRESSION_CCITTFAX3)
        TIFFGetFieldDefaulted(tiff, TIFFTAG_GROUP3OPTIONS, &found.faxOptions);
    bool tiled = TIFFIsTiled(tiff) != 0;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &found.tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &found.tileLength);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &found.rowsPerStrip);
        found.rowsPerStrip = std::min(found.rowsPerStrip, found.height);
    }
    found.pieceCount = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    int32_t result = 1;
    if (capacity >= found.pieceCount && found.pieceCount > 0) {
        const uint64_t* foundOffsets = nullptr;
        const uint64_t* foundCounts = nullptr;
        if (TIFFGetField(tiff, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &foundOffsets) != 1 ||
            TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &foundCounts) != 1 ||
            !foundOffsets || !foundCounts) {
            result = tiffFailure(TOOL_ERR_TIFF, "no strip or tile offsets", message);
        } else {
            std::copy(foundOffsets, foundOffsets + found.pieceCount, offsets);
            std::copy(foundCounts, foundCounts + found.pieceCount, byteCounts);
        }
    }
    TIFFClose(tiff);
    *layout = found;
    return result;
}

// Each page one strip of the caller's G4 data, which libtiff writes as they are.
int32_t writeG4Tiff(const FileSink* file, const RasterG4Page* pages, uint32_t count, RasterMessage* message) {
    quietTiff();
    TIFF* tiff = openTiffForWriting(file);
    if (!tiff) return tiffFailure(TOOL_ERR_WRITE, "cannot create", message);
    bool ok = count > 0;
    for (uint32_t i = 0; ok && i < count; i++) {
        const RasterG4Page& page = pages[i];
        ok = setG4PageTags(tiff, page.width, page.height, page.xResolution, page.yResolution);
        if (ok && count > 1)
            ok = TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
                 TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(i), static_cast<uint16_t>(count));
        // libtiff's raw write takes a writable buffer but does not change it.
        if (ok)
            ok = TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(page.data), static_cast<tmsize_t>(page.size)) ==
                 static_cast<tmsize_t>(page.size);
        if (ok) ok = TIFFWriteDirectory(tiff) == 1;
    }
    TIFFClose(tiff);
    if (!ok) return tiffFailure(TOOL_ERR_WRITE, "cannot write", message);
    return 1;
}

}  // namespace calstool::raster
