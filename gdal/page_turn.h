// page_turn.h - the upright page of a file's stored rows: how a view perspective turns and mirrors
// them, and the Byte pixels of a block of the upright (or stored) page, composed from the stored
// 1-bit pixels that cover it.
//
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace calsgdal {

// How the upright page's pixel (u, v) is found among the stored rows: (a, b) = transposed ? (v, u)
// : (u, v), then the stored column is a (or width - 1 - a when mirroredX), the stored row b (or
// height - 1 - b when mirroredY).
struct PageTurn {
    bool transposed;
    bool mirroredX;
    bool mirroredY;
};

// The turn that makes the page upright for view perspective 1 to 8; another value is taken as 1.
PageTurn uprightTurn(int32_t viewPerspective);
// The stored rows as they are.
inline constexpr PageTurn kStoredRows{false, false, false};

// Stored 1-bit pixels (1 = black), held in up to 2 x 2 patches: patch (r, c) holds the stored
// columns from originX[c] and rows from originY[r], stride bytes a row; columns from splitX on
// lie in patch column 1, rows from splitY on in patch row 1.
struct StoredPatches {
    const uint8_t* bits[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    uint64_t stride = 0;
    int64_t originX[2] = {0, 0};
    int64_t originY[2] = {0, 0};
    int64_t splitX = INT64_MAX;
    int64_t splitY = INT64_MAX;
};

// A rectangle of the stored page: columns x0 to x1 and rows y0 to y1, both inclusive.
struct StoredRect {
    int64_t x0, y0, x1, y1;
};

// The stored pixels under the upright rectangle from (u0, v0), columns x rows, of a page whose
// stored size is width x height.
StoredRect storedRectOf(const PageTurn& turn, int64_t width, int64_t height, int64_t u0, int64_t v0,
                        int64_t columns, int64_t rows);

// Writes the upright pixels from (u0, v0), columns x rows of them, as Byte values (1 = black,
// 0 = white) into out, lineBytes apart; every stored pixel they need is in patches.
void composeBlock(const PageTurn& turn, int64_t width, int64_t height, const StoredPatches& patches, int64_t u0,
                  int64_t v0, int64_t columns, int64_t rows, uint8_t* out, uint64_t lineBytes);

}  // namespace calsgdal
