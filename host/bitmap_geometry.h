/* SPDX-License-Identifier: MIT */
// bitmap_geometry.h - what the filter and the codec both know of a bitmap: when its pixels can be
// coded, and how the grid of 512 x 512 tiles covers it. Header-only, so that neither library
// exports it; not installed.
#pragma once

#include <cstdint>

#include "host/fax.h"

// Pixels present, a positive size, rows at least as long as the width.
inline bool bitmapIsUsable(const BitmapDesc* bitmap) {
    if (!bitmap || !bitmap->bits || bitmap->width <= 0 || bitmap->height <= 0) return false;
    return uint64_t{bitmap->bytesPerLine} >= (static_cast<uint64_t>(bitmap->width) + 7) / 8;
}

// Tiles across a side of this many pixels; in 64 bits, so it never wraps.
inline constexpr uint64_t tileGridSpan(uint64_t pixels) { return (pixels + TILE_SIDE - 1) / TILE_SIDE; }

// Tiles that cover width x height; 0 when either is not positive.
inline constexpr uint64_t tileGridCount(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return 0;
    return tileGridSpan(static_cast<uint64_t>(width)) * tileGridSpan(static_cast<uint64_t>(height));
}
