/* SPDX-License-Identifier: MIT */
// raster_io.h - the formats that calstool reads and writes itself: PNG (libpng), TIFF (libtiff)
// and PBM. Readers give the stored rows with the view perspective that the file gives them;
// writers take upright images (tools/host/image.h's pageForOutput turns them), but for PBM's, which
// turns the stored rows itself band by band.
// Every reader checks the declared size against maxPixels before it allocates. File names are
// UTF-8. Writers write the new file through its sink (tools/host/output_file.h), never by name.
//
// PNG and TIFF go through calstool's raster module (tools/formats/raster_module.h), which the first of
// these calls loads; PBM is calstool's own. Built without libpng or libtiff, the PNG or TIFF
// functions fail with TOOL_ERR_NO_PNG or TOOL_ERR_NO_TIFF; when the module cannot be loaded,
// with TOOL_ERR_RASTER_MODULE and the loader's reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/formats/raster_module.h"
#include "tools/formats/registry.h"
#include "tools/host/file_sink.h"
#include "tools/host/image.h"
#include "tools/host/results.h"

namespace calstool {

// The most bytes that one read of a PNG or TIFF may take, its bitmap and the buffers of the read
// together, checked before each allocation: 2 GiB unless --max-memory says otherwise, so that
// a file that declares a huge colour page is refused before it takes the machine's memory (a
// batch reads one file a processor at once). For the whole process, set before the first read.
inline constexpr uint64_t kDefaultReadBytes = uint64_t{2} << 30;
void setReadByteLimit(uint64_t bytes);
uint64_t readByteLimit();

// Success when this calstool can read and write PNG or TIFF (format) now: built with the
// library, and its module loaded. The first call for either format loads the module.
Failure rasterSupport(Format format);

// Any PNG: palette, grey or colour, with or without alpha (composited on white), thresholded by
// calstool's colour rule (tools/host/colour_rule.h), row by row. The pHYs chunk gives the resolution.
Failure readPng(const std::string& path, uint64_t maxPixels, Image* image);
// A 1-bit greyscale PNG with a pHYs chunk, deflated on up to threads threads.
Failure writePng(const FileSink& file, const Image& image, uint32_t threads);
// The same of an upright bitmap that another thread may still be filling: rows, where not null,
// tells when its rows are final.
Failure writePngOfBitmap(const FileSink& file, const RasterBitmap& bitmap, uint32_t threads,
                         const RasterRowsReady* rows);
// The bitmap of an upright image as the PNG and TIFF writers take it, sharing its rows.
RasterBitmap rasterBitmapOf(const Image& image);
// An 8-bit greyscale PNG reduced by factor in each direction, each pixel the share of white.
Failure writePreviewPng(const FileSink& file, const Image& image, int32_t factor);

// A page (from 0) of a TIFF in any compression libtiff knows (G4, G3, LZW, PackBits, none, ...):
// bilevel and 8-bit grey strips row by row, any other layout through libtiff's RGBA reader;
// grey and colour thresholded by calstool's colour rule. The Orientation tag is applied.
Failure readTiff(const std::string& path, uint64_t maxPixels, uint32_t page, Image* image);
// A bilevel, Group 4 compressed TIFF with its resolution in dots per inch.
Failure writeTiff(const FileSink& file, const Image& image);

// The layout of a page (from 0) of a TIFF, with the offsets and byte counts of its strips or tiles.
struct TiffLayout {
    RasterTiffLayout tags{};
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> byteCounts;
};
Failure readTiffLayout(const std::string& path, uint32_t page, TiffLayout* layout);

// A TIFF of a page for each entry, each one strip of the G4 data as they are.
Failure writeG4Tiff(const FileSink& file, const std::vector<RasterG4Page>& pages);

// P1 (plain) and P4 (raw) PBM; P2, P5 PGM and P3, P6 PPM, thresholded at half the maximum value
// (colour by its luminance).
Failure readPbm(const std::string& path, uint64_t maxPixels, Image* image);
// P4 of the upright page. A page in another view perspective than 1 is turned on up to threads
// threads in bands of upright rows of at most bandBytes (two bands in memory at once), each
// written as soon as it is turned, never as a second whole page; the bytes are those of
// makeUpright's page whatever the band.
inline constexpr size_t kPbmBandBytes = size_t{4} << 20;
Failure writePbm(const FileSink& file, const Image& image, uint32_t threads = 1, size_t bandBytes = kPbmBandBytes);

}  // namespace calstool
