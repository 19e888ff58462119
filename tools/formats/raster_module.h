/* SPDX-License-Identifier: MIT */
/*
 * raster_module.h - the table of functions through which calstool reaches its PNG and TIFF
 * module. The module (calstool-raster.so, calstool-raster.dll on Windows) is the only part of
 * calstool that links libpng and libtiff; calstool loads it the first time a PNG or TIFF file is
 * read or written, so that info, and every conversion between CALS, CT4 and PBM, starts without
 * the two libraries and the dozen libraries they bring. The module lies in calstool's own
 * installation (<libdir>/calstool/ beside bin/, or beside calstool.exe) and is looked for there
 * only.
 *
 * Only plain C types cross: the module allocates nothing that calstool frees, and calstool's
 * images reach it as a RasterBitmap that it reads or fills. Every function returns 1 for success
 * or one of calstool's result codes (tools/host/results.h), and puts what the library said into the
 * message.
 */
#ifndef CALSTOOL_RASTER_MODULE_H
#define CALSTOOL_RASTER_MODULE_H

#include <stddef.h>
#include <stdint.h>

#include "tools/host/file_sink.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The table's layout; a module of another layout is refused. */
enum { RASTER_MODULE_VERSION = 7 };

/* A bitonal bitmap: height rows of stride bytes, the first pixel of a row in the most
 * significant bit of its first byte, 1 = black. */
typedef struct RasterBitmap {
    int32_t width;
    int32_t height;
    uint32_t stride;
    int32_t xResolution; /* dots per inch; a reader gives 0 when the file holds none */
    int32_t yResolution;
    int32_t viewPerspective; /* how the stored rows lie on the upright page, 1 to 8 */
    uint8_t* bits;
} RasterBitmap;

/* Rows of 8-bit or 1-bit grey pixels for a PNG, 0 = black: height rows of rowBytes bytes. */
typedef struct RasterGreyImage {
    int32_t width;
    int32_t height;
    int32_t bitDepth; /* 1 or 8 */
    size_t rowBytes;
    int32_t xResolution; /* dots per inch */
    int32_t yResolution;
    const uint8_t* pixels;
} RasterGreyImage;

/* calstool's side of a read. Once the reader knows the size, it puts it in the bitmap and calls
 * allocate, before it allocates anything that the size decides; allocate checks the size
 * against calstool's pixel limit and gives white rows (stride and bits). A result other than 1
 * ends the read, and the reader returns it unchanged. The resolution and the view perspective
 * are read from the bitmap when the read has ended. The bits stay calstool's. */
typedef struct RasterAllocator {
    void* context;
    int32_t (*allocate)(void* context, RasterBitmap* bitmap);
    uint32_t page; /* the image of a multi-page file to read, from 0; only TIFF has more than one */
    /* The most bytes the read may take, the bitmap's included: the allocator refuses a bitmap
     * past it, and the reader checks its own buffers (and the library's that it can tell)
     * against what the bitmap leaves, before it allocates them. */
    uint64_t maxBytes;
} RasterAllocator;

/* Rows of a bitmap that another thread is still filling (a decode under way), for a writer that
 * starts on the rows at the top while the rows below are made. waitForRows(context, rows)
 * returns 1 once rows 0 to rows - 1 hold their final pixels, and 0 when they never will (the
 * fill failed): the writer then stops, and what it wrote is thrown away. It may block, and it is
 * called from the writer's threads, never from the filling one. */
typedef struct RasterRowsReady {
    void* context;
    int32_t (*waitForRows)(void* context, int32_t rows);
} RasterRowsReady;

enum { RASTER_MESSAGE_BYTES = 512 };

/* What libpng, libtiff or the system said when a call failed; empty when nothing was said. */
typedef struct RasterMessage {
    char text[RASTER_MESSAGE_BYTES];
} RasterMessage;

/* What a page of a TIFF is made of, for a caller that decodes its G4 data itself: the tags
 * that say how, and the strips or tiles with their offsets and byte counts. */
typedef struct RasterTiffLayout {
    uint32_t width;
    uint32_t height;
    int32_t xResolution; /* dots per inch; 0 when the file holds none */
    int32_t yResolution;
    int32_t viewPerspective; /* from the Orientation tag, 1 to 8 */
    uint16_t compression;    /* the Compression tag: 4 for CCITT Group 4 */
    uint16_t photometric;    /* 0 min-is-white, 1 min-is-black */
    uint16_t fillOrder;      /* 1 most significant bit first */
    uint16_t bitsPerSample;
    uint16_t samplesPerPixel;
    uint32_t faxOptions; /* T6Options (T4Options for Group 3) */
    uint32_t tileWidth;  /* 0 for strips */
    uint32_t tileLength;
    uint32_t rowsPerStrip; /* strips: at most the height */
    uint32_t pieceCount;   /* strips or tiles */
} RasterTiffLayout;

/* One page of a TIFF written from G4 data as they are: one strip of width x height pixels,
 * upright, coded with 1 = black (Photometric min-is-white). */
typedef struct RasterG4Page {
    int32_t width;
    int32_t height;
    int32_t xResolution;
    int32_t yResolution;
    const uint8_t* data;
    size_t size;
} RasterG4Page;

/* File names are UTF-8; writers write the new file that calstool created through its sink
 * (tools/host/file_sink.h), never by name. A reader gives the allocator's page of the file in its stored rows, with the
 * view perspective that its orientation tag gives (1 when it has none); the rows' bits beyond the
 * width are left as the allocator gave them or as the file had them. */
typedef struct RasterModule {
    uint32_t version; /* RASTER_MODULE_VERSION */
    /* Any PNG: palette, grey or colour, with or without alpha (composited on white),
     * thresholded by calstool's colour rule (tools/host/colour_rule.h); the pHYs chunk gives the
     * resolution. Null when built without libpng. */
    int32_t (*readPng)(const char* path, const RasterAllocator* allocator, RasterBitmap* bitmap,
                       RasterMessage* message);
    /* A greyscale PNG of the image's bit depth, with a pHYs chunk, through libpng (previews).
     * Null without libpng. */
    int32_t (*writeGreyPng)(const FileSink* file, const RasterGreyImage* image, RasterMessage* message);
    /* A page of a TIFF in any compression libtiff knows: bilevel and 8-bit grey strips
     * row by row, every other layout through libtiff's RGBA reader; grey and colour thresholded
     * by calstool's colour rule. Null when built without libtiff. */
    int32_t (*readTiff)(const char* path, const RasterAllocator* allocator, RasterBitmap* bitmap,
                        RasterMessage* message);
    /* A bilevel, Group 4 compressed TIFF, upright, with its resolution in dots per inch. Null
     * without libtiff. */
    int32_t (*writeTiff)(const FileSink* file, const RasterBitmap* bitmap, RasterMessage* message);
    /* The layout of page (from 0); with capacity at least layout->pieceCount (learnt by a first
     * call with capacity 0), the offsets and byte counts of its strips or tiles too. Null without
     * libtiff. */
    int32_t (*readTiffLayout)(const char* path, uint32_t page, RasterTiffLayout* layout, uint64_t* offsets,
                              uint64_t* byteCounts, uint32_t capacity, RasterMessage* message);
    /* A TIFF of count pages, each one strip of Group 4 data written as they are. Null without
     * libtiff. */
    int32_t (*writeG4Tiff)(const FileSink* file, const RasterG4Page* pages, uint32_t count, RasterMessage* message);
    /* A 1-bit greyscale PNG of the bitmap's rows, with a pHYs chunk, deflated on up to threads
     * threads (calstool's share of the processors for the file). With rows not null the bitmap
     * is still being filled, and each band of rows is deflated once rows says it is final; the
     * bytes are those of the finished bitmap. Null without libpng. */
    int32_t (*writeBitonalPng)(const FileSink* file, const RasterBitmap* bitmap, uint32_t threads,
                               const RasterRowsReady* rows, RasterMessage* message);
} RasterModule;

/* The module's one export, found by the name below: the table, which lives as long as the
 * module is loaded. */
typedef const RasterModule* (*RasterModuleEntry)(void);
static const char kRasterModuleEntryName[] = "calstoolRasterModule";

#ifdef __cplusplus
}
#endif

#endif /* CALSTOOL_RASTER_MODULE_H */
