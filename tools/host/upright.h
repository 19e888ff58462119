/* SPDX-License-Identifier: MIT */
/*
 * upright.h - how the stored rows of each view perspective lie on the upright page, and the one
 * transform that turns stored rows into upright ones. Plain C, so that calstool and the desktop
 * image loader (tools/pixbuf/) make the same page of the same file.
 *
 * Bitmaps are rows of packed pixels, most significant bit first, 1 = black, as the filter's
 * bitmaps hold them.
 */
#ifndef CALSTOOL_UPRIGHT_H
#define CALSTOOL_UPRIGHT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The three flags follow from the view perspective's rorient pair (which the filter's table
 * gives, fltRorientPair of filter/data_map.h): transposed when the stored rows run up or down the
 * page (upright x comes from the stored row number), then mirrorX and mirrorY count the upright
 * column and row from the right and the bottom. */
typedef struct UprightPlacement {
    bool transposed;
    bool mirrorX;
    bool mirrorY;
    const char* meaning; /* the side of the first stored row, then that of its first pixel */
} UprightPlacement;

typedef struct UprightBitmap {
    int32_t width;
    int32_t height;
    uint32_t stride; /* bytes per row, at least (width + 7) / 8 */
    uint8_t* bits;
} UprightBitmap;

/* The placement of view perspective 1 to 8; null outside. */
const UprightPlacement* uprightPlacement(int32_t viewPerspective);

/* The upright page's width and height for stored rows of width x height: exchanged for the
 * transposed perspectives. False outside 1 to 8. */
bool uprightSize(int32_t viewPerspective, int32_t width, int32_t height, int32_t* uprightWidth, int32_t* uprightHeight);

/* Writes the upright page of the stored rows into upright, whose width and height are those of
 * uprightSize and whose bits are all white (zero) on entry; the bits beyond the width in each of
 * its rows stay zero. The stored bits beyond the width are never taken for pixels. False when the
 * perspective is outside 1 to 8 or the sizes do not match. */
bool uprightTransform(const UprightBitmap* stored, int32_t viewPerspective, UprightBitmap* upright);

/* The same transform in parts that may run at once on different threads, each part writing
 * upright rows that no other part writes: every part done once, in any order, makes the page of
 * uprightTransform. uprightPartCount is the number of parts, 0 where uprightTransform would
 * return false; uprightTransformPart turns part number part (below the count) of the same three. */
uint32_t uprightPartCount(const UprightBitmap* stored, int32_t viewPerspective, const UprightBitmap* upright);
void uprightTransformPart(const UprightBitmap* stored, int32_t viewPerspective, UprightBitmap* upright, uint32_t part);

/* A band of the upright page, rows [firstRow, firstRow + band->height), turned in the page's own
 * parts (those whose rows meet the band's), each clipped to the band: every part done once, in
 * any order, on any threads, makes those rows of uprightTransform's page. band's width is the
 * upright page's; each part writes every one of its rows' (width + 7) / 8 bytes, white ones too,
 * so that one band's memory can take the next band (the bytes past those are not touched).
 * uprightBandPartCount is 0 when the perspective is outside 1 to 8 or the band lies outside the
 * page. A band from the edge of a part to the edge of another costs what those parts cost in
 * the whole page's turn. */
uint32_t uprightBandPartCount(const UprightBitmap* stored, int32_t viewPerspective, int32_t firstRow,
                              const UprightBitmap* band);
void uprightTransformBandPart(const UprightBitmap* stored, int32_t viewPerspective, int32_t firstRow,
                              UprightBitmap* band, uint32_t part);

/* Where the band that starts at upright row firstRow and holds at most maxRows rows (at least
 * one) ends best: on the edge of a part when the band holds more than the part that it starts
 * in, and, when it holds more than workers parts, after a multiple of workers parts, so that
 * workers threads share it evenly. The page's height when the rest of the page fits. */
int32_t uprightBandEnd(const UprightBitmap* stored, int32_t viewPerspective, int32_t firstRow, int32_t maxRows,
                       uint32_t workers);

#ifdef __cplusplus
}
#endif

#endif
