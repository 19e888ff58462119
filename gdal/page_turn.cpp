// page_turn.cpp - the eight view perspectives as a transpose and two mirrors, and the blocks of
// the upright page composed from stored 1-bit rows.
//
// SPDX-License-Identifier: MIT
#include "gdal/page_turn.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace calsgdal {

namespace {

// One row per view perspective 1 to 8, named by the side of the first stored row then that of its
// first pixel: the turn that brings it upright.
constexpr PageTurn kUprightTurns[8] = {
    {false, false, false},  // 1 top-left: rows run right, stacked downwards
    {false, true, false},   // 2 top-right: rows run left, stacked downwards
    {false, true, true},    // 3 bottom-right: rows run left, stacked upwards
    {false, false, true},   // 4 bottom-left: rows run right, stacked upwards
    {true, true, true},     // 5 right-bottom: rows run up, stacked leftwards
    {true, false, true},    // 6 right-top: rows run down, stacked leftwards
    {true, false, false},   // 7 left-top: rows run down, stacked rightwards
    {true, true, false},    // 8 left-bottom: rows run up, stacked rightwards
};

// The eight Byte values of each stored byte, most significant bit first.
using ByteExpansion = std::array<std::array<uint8_t, 8>, 256>;

constexpr ByteExpansion buildExpansion() {
    ByteExpansion table{};
    for (uint32_t value = 0; value < 256; value++)
        for (uint32_t bit = 0; bit < 8; bit++) table[value][bit] = static_cast<uint8_t>((value >> (7 - bit)) & 1);
    return table;
}

constexpr ByteExpansion kExpansion = buildExpansion();
static_assert(kExpansion[0x80][0] == 1 && kExpansion[0x80][1] == 0 && kExpansion[0x01][7] == 1);

inline uint8_t bitAt(const uint8_t* row, int64_t column) {
    return static_cast<uint8_t>((row[column >> 3] >> (7 - (column & 7))) & 1);
}

inline const uint8_t* patchRow(const StoredPatches& patches, int r, int c, int64_t y) {
    return patches.bits[r][c] + static_cast<uint64_t>(y - patches.originY[r]) * patches.stride;
}

// count stored pixels of one row from column `from` of a patch row, left to right.
void expandRun(const uint8_t* row, int64_t from, int64_t count, uint8_t* out) {
    int64_t done = 0;
    while (done < count && ((from + done) & 7)) {
        out[done] = bitAt(row, from + done);
        done++;
    }
    const uint8_t* bytes = row + ((from + done) >> 3);
    for (; done + 8 <= count; done += 8) std::memcpy(out + done, kExpansion[*bytes++].data(), 8);
    for (; done < count; done++) out[done] = bitAt(row, from + done);
}

// An upright row that is a stored row run left to right (no transpose, no mirror of columns).
void composeForwardRow(const StoredPatches& patches, int r, int64_t y, int64_t x0, int64_t count, uint8_t* out) {
    int64_t x = x0;
    while (count > 0) {
        int c = x >= patches.splitX ? 1 : 0;
        int64_t run = c == 0 ? std::min(count, patches.splitX - x) : count;
        expandRun(patchRow(patches, r, c, y), x - patches.originX[c], run, out);
        out += run;
        x += run;
        count -= run;
    }
}

}  // namespace

PageTurn uprightTurn(int32_t viewPerspective) {
    if (viewPerspective < 1 || viewPerspective > 8) viewPerspective = 1;
    return kUprightTurns[viewPerspective - 1];
}

StoredRect storedRectOf(const PageTurn& turn, int64_t width, int64_t height, int64_t u0, int64_t v0,
                        int64_t columns, int64_t rows) {
    int64_t a0 = turn.transposed ? v0 : u0, a1 = a0 + (turn.transposed ? rows : columns) - 1;
    int64_t b0 = turn.transposed ? u0 : v0, b1 = b0 + (turn.transposed ? columns : rows) - 1;
    StoredRect rect;
    rect.x0 = turn.mirroredX ? width - 1 - a1 : a0;
    rect.x1 = turn.mirroredX ? width - 1 - a0 : a1;
    rect.y0 = turn.mirroredY ? height - 1 - b1 : b0;
    rect.y1 = turn.mirroredY ? height - 1 - b0 : b1;
    return rect;
}

void composeBlock(const PageTurn& turn, int64_t width, int64_t height, const StoredPatches& patches, int64_t u0,
                  int64_t v0, int64_t columns, int64_t rows, uint8_t* out, uint64_t lineBytes) {
    for (int64_t j = 0; j < rows; j++) {
        const int64_t v = v0 + j;
        uint8_t* line = out + static_cast<uint64_t>(j) * lineBytes;
        if (!turn.transposed) {
            const int64_t y = turn.mirroredY ? height - 1 - v : v;
            const int r = y >= patches.splitY ? 1 : 0;
            if (!turn.mirroredX) {
                composeForwardRow(patches, r, y, u0, columns, line);
                continue;
            }
            for (int64_t i = 0; i < columns; i++) {
                const int64_t x = width - 1 - (u0 + i);
                const int c = x >= patches.splitX ? 1 : 0;
                line[i] = bitAt(patchRow(patches, r, c, y), x - patches.originX[c]);
            }
            continue;
        }
        // Transposed: the upright row is a stored column, read down (or up) the stored rows.
        const int64_t x = turn.mirroredX ? width - 1 - v : v;
        const int c = x >= patches.splitX ? 1 : 0;
        const int64_t column = x - patches.originX[c];
        for (int64_t i = 0; i < columns; i++) {
            const int64_t y = turn.mirroredY ? height - 1 - (u0 + i) : u0 + i;
            const int r = y >= patches.splitY ? 1 : 0;
            line[i] = bitAt(patchRow(patches, r, c, y), column);
        }
    }
}

}  // namespace calsgdal
