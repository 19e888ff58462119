/* SPDX-License-Identifier: MIT */
/* upright.c - the placements of the eight view perspectives and the upright transform. */
#include "tools/host/upright.h"

#include <stdlib.h>
#include <string.h>

static const UprightPlacement kPlacements[8] = {
    {false, false, false, "top-left"},   /* 1: rows run right, stacked downwards */
    {false, true, false, "top-right"},   /* 2: rows run left, stacked downwards */
    {false, true, true, "bottom-right"}, /* 3: rows run left, stacked upwards */
    {false, false, true, "bottom-left"}, /* 4: rows run right, stacked upwards */
    {true, true, true, "right-bottom"},  /* 5: rows run up, stacked leftwards */
    {true, true, false, "right-top"},    /* 6: rows run down, stacked leftwards */
    {true, false, false, "left-top"},    /* 7: rows run down, stacked rightwards */
    {true, false, true, "left-bottom"},  /* 8: rows run up, stacked rightwards */
};

const UprightPlacement* uprightPlacement(int32_t viewPerspective) {
    if (viewPerspective < 1 || viewPerspective > 8) return NULL;
    return &kPlacements[viewPerspective - 1];
}

bool uprightSize(int32_t viewPerspective, int32_t width, int32_t height, int32_t* uprightWidth,
                 int32_t* uprightHeight) {
    const UprightPlacement* placement = uprightPlacement(viewPerspective);
    if (!placement) return false;
    *uprightWidth = placement->transposed ? height : width;
    *uprightHeight = placement->transposed ? width : height;
    return true;
}

/* The pixels move eight or 64 at a time, never one by one: a row's bytes reversed bit for
 * bit for the mirrors, blocks of 64 x 64 turned about their diagonal for the transposed
 * perspectives. */

static uint8_t* rowOf(const UprightBitmap* bitmap, int32_t y) { return bitmap->bits + (size_t)y * bitmap->stride; }

/* Where a part writes: rows [first, first + rows->height) of an upright page pageHeight rows
 * high, the whole page or a band of it. A band's memory holds the band before it, so a band's
 * parts write every used byte of their rows, white ones too (clear); the whole page is white on
 * entry. */
typedef struct UprightWindow {
    UprightBitmap* rows;
    int32_t first;
    int32_t pageHeight;
    bool clear;
} UprightWindow;

/* Upright row v of the page, which lies in the window. */
static uint8_t* windowRow(const UprightWindow* window, int32_t v) { return rowOf(window->rows, v - window->first); }

/* The stored rows (or for the transposed perspectives the stored columns) that the window's
 * upright rows come from: [*first, *end). */
static void windowSource(const UprightWindow* window, const UprightPlacement* placement, int32_t* first, int32_t* end) {
    int32_t top = window->first;
    int32_t bottom = window->first + window->rows->height;
    *first = placement->mirrorY ? window->pageHeight - bottom : top;
    *end = placement->mirrorY ? window->pageHeight - top : bottom;
}

/* Each byte's eight bits in reverse order, the bytes in place. */
static uint64_t reverseBitsOfBytes(uint64_t value) {
    value = ((value >> 1) & 0x5555555555555555ull) | ((value & 0x5555555555555555ull) << 1);
    value = ((value >> 2) & 0x3333333333333333ull) | ((value & 0x3333333333333333ull) << 2);
    return ((value >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((value & 0x0F0F0F0F0F0F0F0Full) << 4);
}

static uint8_t reversedByte(uint8_t value) { return (uint8_t)reverseBitsOfBytes(value); }

/* 64-bit words of pixels, the first pixel in the most significant bit. */
static uint64_t loadBigEndian64(const uint8_t* bytes) {
    return ((uint64_t)bytes[0] << 56) | ((uint64_t)bytes[1] << 48) | ((uint64_t)bytes[2] << 40) |
           ((uint64_t)bytes[3] << 32) | ((uint64_t)bytes[4] << 24) | ((uint64_t)bytes[5] << 16) |
           ((uint64_t)bytes[6] << 8) | (uint64_t)bytes[7];
}

static void storeBigEndian64(uint8_t* bytes, uint64_t value) {
    bytes[0] = (uint8_t)(value >> 56);
    bytes[1] = (uint8_t)(value >> 48);
    bytes[2] = (uint8_t)(value >> 40);
    bytes[3] = (uint8_t)(value >> 32);
    bytes[4] = (uint8_t)(value >> 24);
    bytes[5] = (uint8_t)(value >> 16);
    bytes[6] = (uint8_t)(value >> 8);
    bytes[7] = (uint8_t)value;
}

static void storeLittleEndian64(uint8_t* bytes, uint64_t value) {
    for (int i = 0; i < 8; i++) bytes[i] = (uint8_t)(value >> (8 * i));
}

/* The 64 pixels in reverse order: the bytes swapped end for end, then each byte's bits. */
static uint64_t reverse64(uint64_t value) {
    value = ((value >> 8) & 0x00FF00FF00FF00FFull) | ((value & 0x00FF00FF00FF00FFull) << 8);
    value = ((value >> 16) & 0x0000FFFF0000FFFFull) | ((value & 0x0000FFFF0000FFFFull) << 16);
    value = (value >> 32) | (value << 32);
    return reverseBitsOfBytes(value);
}

/* ORs 64 pixels into row from pixel x on; x may lie off a byte boundary and partly outside the
 * row, where the pixels are white: only bytes inside rowBytes are written. */
static void putPixels64(uint8_t* row, uint32_t rowBytes, int64_t x, uint64_t pixels) {
    int64_t firstByte = x >= 0 ? x / 8 : -((7 - x) / 8);
    uint32_t shift = (uint32_t)(x - firstByte * 8);
    uint64_t head = pixels >> shift;
    if (firstByte >= 0 && firstByte + (shift != 0 ? 9 : 8) <= (int64_t)rowBytes) {
        uint8_t* at = row + firstByte;
        storeBigEndian64(at, loadBigEndian64(at) | head);
        if (shift != 0) at[8] |= (uint8_t)(pixels << (8 - shift));
        return;
    }
    for (int64_t k = 0; k < 8; k++) {
        int64_t index = firstByte + k;
        if (index >= 0 && index < (int64_t)rowBytes) row[index] |= (uint8_t)(head >> (56 - 8 * k));
    }
    int64_t last = firstByte + 8;
    if (shift != 0 && last >= 0 && last < (int64_t)rowBytes) row[last] |= (uint8_t)(pixels << (8 - shift));
}

/* The page is turned in parts, each writing upright rows of its own, so that parts may run at
 * once on different threads: bands of MIRROR_PART_ROWS stored rows for the perspectives that keep
 * the rows, and for the transposed ones TURN_PART_BYTES bytes of every stored row, which are the
 * 8 * TURN_PART_BYTES upright rows that a part's writes stay within (16 KiB of cache lines, so
 * that the upright rows' lines stay in the cache from one band of stored rows to the next), a
 * whole number of 64-pixel words. */
enum { MIRROR_PART_ROWS = 64, TURN_BAND = 64, TURN_PART_BYTES = 32, TURN_PART_ROWS = 8 * TURN_PART_BYTES };

/* The upright rows of one part, counted from the side of the page where the stored rows (or
 * columns) begin. */
static int32_t partRows(const UprightPlacement* placement) {
    return placement->transposed ? TURN_PART_ROWS : MIRROR_PART_ROWS;
}

/* Perspectives 1 and 4: the rows as they are, top to bottom or bottom to top. */
static void copyRows(const UprightBitmap* stored, const UprightPlacement* placement, const UprightWindow* result,
                     int32_t firstRow, int32_t endRow) {
    uint32_t usedBytes = (uint32_t)(((uint64_t)stored->width + 7) / 8);
    uint32_t spareBits = usedBytes * 8 - (uint32_t)stored->width;
    uint8_t lastMask = (uint8_t)(0xFF << spareBits);
    for (int32_t y = firstRow; y < endRow; y++) {
        uint8_t* out = windowRow(result, placement->mirrorY ? result->pageHeight - 1 - y : y);
        memcpy(out, rowOf(stored, y), usedBytes);
        out[usedBytes - 1] &= lastMask;
    }
}

/* Perspectives 2 and 3: each row read from its end. Upright pixel u is stored pixel
 * width - 1 - u, so the upright word of pixels 64q to 64q + 63 is the stored word that starts at
 * pixel width - 64 (q + 1), reversed; the last upright bytes, whose stored pixels start before
 * the row, are made byte by byte from the reversed stored bytes moved by the row's padding bits. */
static void mirrorRows(const UprightBitmap* stored, const UprightPlacement* placement, const UprightWindow* result,
                       int32_t firstRow, int32_t endRow) {
    uint32_t width = (uint32_t)stored->width;
    uint32_t usedBytes = (width + 7) / 8;
    uint32_t padding = usedBytes * 8 - width;
    uint32_t words = width / 64;
    for (int32_t y = firstRow; y < endRow; y++) {
        const uint8_t* row = rowOf(stored, y);
        uint8_t* out = windowRow(result, placement->mirrorY ? result->pageHeight - 1 - y : y);
        for (uint32_t q = 0; q < words; q++) {
            uint32_t first = width - 64 * (q + 1);
            uint32_t shift = first & 7;
            uint64_t pixels = loadBigEndian64(row + first / 8);
            if (shift != 0) pixels = (pixels << shift) | (row[first / 8 + 8] >> (8 - shift));
            /* Stored in little-endian order, the bytes reversed bit for bit are the word reversed. */
            storeLittleEndian64(out + 8 * (size_t)q, reverseBitsOfBytes(pixels));
        }
        const uint8_t* end = row + usedBytes;
        for (uint32_t k = 8 * words; k + 1 < usedBytes; k++) {
            uint32_t pair = ((uint32_t)reversedByte(end[-1 - (int64_t)k]) << 8) | reversedByte(end[-2 - (int64_t)k]);
            out[k] = (uint8_t)(pair >> (8 - padding));
        }
        if (8 * words < usedBytes) out[usedBytes - 1] = (uint8_t)(reversedByte(row[0]) << padding);
    }
}

#if defined(__GNUC__) || defined(__clang__)
static void prefetchBytes(const uint8_t* bytes) { __builtin_prefetch(bytes); }
#else
static void prefetchBytes(const uint8_t* bytes) { (void)bytes; }
#endif

/* 64 x 64 pixels, word j a row with its first pixel in the most significant bit, turned about
 * the diagonal: word i of the result is column i, its most significant bit from word 0. Each of
 * the six rounds swaps the off-diagonal quarters of blocks half the size of the last round's. */
/* One round of the turn below, for blocks of 2 half rows: the top right quarter of each (the bits
 * of mask, shifted) exchanged with its bottom left. A constant half for each round lets the
 * compiler unroll and vectorise the loops. */
static inline void swapQuarters(uint64_t words[64], uint32_t half, uint64_t mask) {
    for (uint32_t block = 0; block < 64; block += 2 * half) {
        for (uint32_t k = block; k < block + half; k++) {
            uint64_t swap = (words[k] ^ (words[k + half] >> half)) & mask;
            words[k] ^= swap;
            words[k + half] ^= swap << half;
        }
    }
}

static void transpose64x64(uint64_t words[64]) {
    swapQuarters(words, 32, 0x00000000FFFFFFFFull);
    swapQuarters(words, 16, 0x0000FFFF0000FFFFull);
    swapQuarters(words, 8, 0x00FF00FF00FF00FFull);
    swapQuarters(words, 4, 0x0F0F0F0F0F0F0F0Full);
    swapQuarters(words, 2, 0x3333333333333333ull);
    swapQuarters(words, 1, 0x5555555555555555ull);
}

/* 64 pixels of a stored row from byte offset on, white past the row's used bytes. */
static uint64_t loadPixels64(const uint8_t* row, uint32_t offset, uint32_t usedBytes) {
    if (offset + 8 <= usedBytes) return loadBigEndian64(row + offset);
    uint64_t value = 0;
    for (uint32_t i = 0; i < 8; i++) value = (value << 8) | (offset + i < usedBytes ? row[offset + i] : 0u);
    return value;
}

/* Perspectives 5 to 8: stored column x becomes upright row x (counted from the bottom when
 * mirrorY), stored row y upright column y (from the right when mirrorX). The part's byte columns
 * from firstByte on, in blocks of 64 stored rows by 64 pixels, each turned about its diagonal
 * into one word of 64 pixels for each of 64 upright rows; white blocks, most of a drawing, cost
 * a test. The bands of stored rows are laid so that each fills one word of the upright rows
 * (mirrored, the first band starts before row 0); the rows outside the page are white. A word
 * that lies inside the upright row is stored as it is, since no other band writes it. Only the
 * stored columns whose upright rows lie in the window are turned. */
static void transposeRows(const UprightBitmap* stored, const UprightPlacement* placement, const UprightWindow* result,
                          uint32_t firstByte) {
    uint32_t usedBytes = (uint32_t)(((uint64_t)stored->width + 7) / 8);
    uint32_t outBytes = (uint32_t)(((uint64_t)result->rows->width + 7) / 8);
    uint32_t endByte = usedBytes - firstByte < TURN_PART_BYTES ? usedBytes : firstByte + TURN_PART_BYTES;
    int32_t firstColumn = 0;
    int32_t endColumn = 0;
    windowSource(result, placement, &firstColumn, &endColumn);
    if (firstColumn < (int32_t)(firstByte * 8)) firstColumn = (int32_t)(firstByte * 8);
    if (endColumn > stored->width) endColumn = stored->width;
    if ((int64_t)endColumn > (int64_t)endByte * 8) endColumn = (int32_t)(endByte * 8);
    if (firstColumn >= endColumn) return;
    /* The 64-pixel words of the part that hold the columns. */
    uint32_t startByte = (uint32_t)(firstColumn / 64) * 8;
    uint32_t stopByte = (uint32_t)(((int64_t)endColumn + 7) / 8);
    if (result->clear)
        for (int32_t x = firstColumn; x < endColumn; x++)
            memset(windowRow(result, placement->mirrorY ? result->pageHeight - 1 - x : x), 0, outBytes);
    int32_t height = stored->height;
    int32_t lastWordPixels = height % TURN_BAND;
    int32_t y0 = placement->mirrorX && lastWordPixels != 0 ? lastWordPixels - TURN_BAND : 0;
    for (; y0 < height; y0 += TURN_BAND) {
        int32_t firstRow = y0 < 0 ? 0 : y0;
        int32_t endRow = height - y0 < TURN_BAND ? height : y0 + TURN_BAND;
        /* Where the band's 64 pixels go in each upright row: a multiple of 64. */
        int64_t first = placement->mirrorX ? (int64_t)result->rows->width - TURN_BAND - y0 : y0;
        bool whole = first / 8 + 8 <= (int64_t)outBytes;
        /* The next band's rows are 64 streams too many for the processor to foresee. */
        for (int32_t j = endRow; j < height && j < endRow + TURN_BAND; j++) prefetchBytes(rowOf(stored, j) + startByte);
        for (uint32_t byteIndex = startByte; byteIndex < stopByte; byteIndex += 8) {
            uint64_t words[TURN_BAND] = {0};
            uint64_t any = 0;
            for (int32_t y = firstRow; y < endRow; y++) {
                words[y - y0] = loadPixels64(rowOf(stored, y), byteIndex, usedBytes);
                any |= words[y - y0];
            }
            if (any == 0) continue;
            transpose64x64(words);
            int32_t x0 = (int32_t)(byteIndex * 8);
            int32_t fromColumn = firstColumn > x0 ? firstColumn - x0 : 0;
            int32_t toColumn = endColumn - x0 < 64 ? endColumn - x0 : 64;
            for (int32_t i = fromColumn; i < toColumn; i++) {
                uint64_t pixels = words[i];
                if (pixels == 0) continue;
                if (placement->mirrorX) pixels = reverse64(pixels);
                uint8_t* out = windowRow(result, placement->mirrorY ? result->pageHeight - 1 - (x0 + i) : x0 + i);
                if (whole)
                    storeBigEndian64(out + first / 8, pixels);
                else
                    putPixels64(out, outBytes, first, pixels);
            }
        }
    }
}

/* The part numbers of the page whose upright rows meet rows [first, end): from *firstPart, *count
 * of them. */
static void partsOfRows(const UprightPlacement* placement, int32_t pageHeight, int32_t first, int32_t end,
                        uint32_t* firstPart, uint32_t* count) {
    int32_t low = placement->mirrorY ? pageHeight - end : first;
    int32_t high = placement->mirrorY ? pageHeight - 1 - first : end - 1;
    *firstPart = (uint32_t)(low / partRows(placement));
    *count = (uint32_t)(high / partRows(placement)) + 1 - *firstPart;
}

/* Part number part of the page into the window. */
static void transformPart(const UprightBitmap* stored, const UprightPlacement* placement, const UprightWindow* window,
                          uint32_t part) {
    if (placement->transposed) {
        transposeRows(stored, placement, window, part * TURN_PART_BYTES);
        return;
    }
    int32_t firstRow = 0;
    int32_t endRow = 0;
    windowSource(window, placement, &firstRow, &endRow);
    int32_t partFirst = (int32_t)(part * MIRROR_PART_ROWS);
    int32_t partEnd = stored->height - partFirst < MIRROR_PART_ROWS ? stored->height : partFirst + MIRROR_PART_ROWS;
    if (firstRow < partFirst) firstRow = partFirst;
    if (endRow > partEnd) endRow = partEnd;
    if (placement->mirrorX)
        mirrorRows(stored, placement, window, firstRow, endRow);
    else
        copyRows(stored, placement, window, firstRow, endRow);
}

uint32_t uprightPartCount(const UprightBitmap* stored, int32_t viewPerspective, const UprightBitmap* upright) {
    const UprightPlacement* placement = uprightPlacement(viewPerspective);
    if (!placement || stored->width <= 0 || stored->height <= 0) return 0;
    int32_t width = 0;
    int32_t height = 0;
    uprightSize(viewPerspective, stored->width, stored->height, &width, &height);
    if (upright->width != width || upright->height != height) return 0;
    uint32_t firstPart = 0;
    uint32_t count = 0;
    partsOfRows(placement, height, 0, height, &firstPart, &count);
    return count;
}

void uprightTransformPart(const UprightBitmap* stored, int32_t viewPerspective, UprightBitmap* upright,
                          uint32_t part) {
    UprightWindow window = {upright, 0, upright->height, false};
    transformPart(stored, uprightPlacement(viewPerspective), &window, part);
}

bool uprightTransform(const UprightBitmap* stored, int32_t viewPerspective, UprightBitmap* upright) {
    uint32_t parts = uprightPartCount(stored, viewPerspective, upright);
    if (parts == 0) return false;
    for (uint32_t part = 0; part < parts; part++) uprightTransformPart(stored, viewPerspective, upright, part);
    return true;
}

uint32_t uprightBandPartCount(const UprightBitmap* stored, int32_t viewPerspective, int32_t firstRow,
                              const UprightBitmap* band) {
    const UprightPlacement* placement = uprightPlacement(viewPerspective);
    if (!placement || stored->width <= 0 || stored->height <= 0) return 0;
    int32_t width = 0;
    int32_t height = 0;
    uprightSize(viewPerspective, stored->width, stored->height, &width, &height);
    if (band->width != width || band->height <= 0 || firstRow < 0 || firstRow > height - band->height) return 0;
    uint32_t firstPart = 0;
    uint32_t count = 0;
    partsOfRows(placement, height, firstRow, firstRow + band->height, &firstPart, &count);
    return count;
}

void uprightTransformBandPart(const UprightBitmap* stored, int32_t viewPerspective, int32_t firstRow,
                              UprightBitmap* band, uint32_t part) {
    const UprightPlacement* placement = uprightPlacement(viewPerspective);
    int32_t pageHeight = placement->transposed ? stored->width : stored->height;
    uint32_t firstPart = 0;
    uint32_t count = 0;
    partsOfRows(placement, pageHeight, firstRow, firstRow + band->height, &firstPart, &count);
    UprightWindow window = {band, firstRow, pageHeight, true};
    transformPart(stored, placement, &window, firstPart + part);
}

int32_t uprightBandEnd(const UprightBitmap* stored, int32_t viewPerspective, int32_t firstRow, int32_t maxRows,
                       uint32_t workers) {
    const UprightPlacement* placement = uprightPlacement(viewPerspective);
    if (!placement || stored->width <= 0 || stored->height <= 0) return firstRow;
    int64_t pageHeight = placement->transposed ? stored->width : stored->height;
    if (firstRow < 0 || firstRow >= pageHeight) return firstRow;
    int64_t limit = (int64_t)firstRow + (maxRows > 1 ? maxRows : 1);
    if (limit >= pageHeight) return (int32_t)pageHeight;
    /* The parts' edges lie a whole number of parts from the side where the stored rows begin. */
    int64_t rows = partRows(placement);
    int64_t edge = placement->mirrorY ? pageHeight % rows : 0;
    int64_t next = firstRow + rows - (((firstRow - edge) % rows + rows) % rows);
    if (next >= limit) return (int32_t)limit;
    int64_t parts = 1 + (limit - next) / rows;
    if (workers > 1 && parts > (int64_t)workers) parts -= parts % workers;
    return (int32_t)(next + (parts - 1) * rows);
}
