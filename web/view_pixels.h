// view_pixels.h - what the whole bitmap's view and the tiled view share: the page pixels that a
// screen pixel covers, the black among them, and the shades the view is drawn in.
// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>
#include <cstdint>

namespace calsview {

// The shades of the view. A page pixel is white to black by the share of black in the part of
// the page that the screen pixel covers; what lies beside the page is the desk.
inline constexpr uint8_t kDesk[3] = {0x4a, 0x4f, 0x57};

// Black pixels of row among the columns [from, to): the bytes between counted whole, the two
// at the ends through masks of the pixels that are inside.
inline uint32_t blackIn(const uint8_t* row, uint32_t from, uint32_t to) {
    if (from >= to) return 0;
    uint32_t first = from >> 3;
    uint32_t last = (to - 1) >> 3;
    uint32_t headMask = 0xFFu >> (from & 7);
    uint32_t tailMask = (0xFF00u >> (((to - 1) & 7) + 1)) & 0xFFu;
    if (first == last) return static_cast<uint32_t>(__builtin_popcount(row[first] & headMask & tailMask));
    uint32_t count = static_cast<uint32_t>(__builtin_popcount(row[first] & headMask) + __builtin_popcount(row[last] & tailMask));
    for (uint32_t at = first + 1; at < last; at++) count += static_cast<uint32_t>(__builtin_popcount(row[at]));
    return count;
}

inline void putDesk(uint8_t* rgba) {
    rgba[0] = kDesk[0];
    rgba[1] = kDesk[1];
    rgba[2] = kDesk[2];
    rgba[3] = 255;
}

// The shade of black pixels among area.
inline void putShare(uint8_t* rgba, uint64_t black, uint64_t area) {
    uint8_t shade = static_cast<uint8_t>(255 - (255 * black + area / 2) / area);
    rgba[0] = rgba[1] = rgba[2] = shade;
    rgba[3] = 255;
}

// The page's columns (or rows) that screen column i covers: [floor(origin + i / scale),
// floor(origin + (i + 1) / scale)), at least one, cut to the page. False when none is on it.
inline bool coveredSpan(double origin, double scale, int32_t i, int32_t size, uint32_t* from, uint32_t* to) {
    double first = std::floor(origin + i / scale);
    double last = std::floor(origin + (i + 1) / scale);
    if (last <= first) last = first + 1;
    if (last <= 0 || first >= size) return false;
    *from = static_cast<uint32_t>(first < 0 ? 0 : first);
    *to = static_cast<uint32_t>(last > size ? size : last);
    return true;
}

}  // namespace calsview
