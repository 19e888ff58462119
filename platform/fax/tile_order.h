// tile_order.h - the order in which the workers of a tiled load take the tiles, and how many at a time.
//
// Tiles side by side share the cache lines where their rows meet. Workers take tiles in spans of
// kSpanTiles side by side, decoded left to right, so that each tile finds the lines the one before
// it left still at hand; the spans are taken down the grid, one span column after the other, so
// that the spans decoded at the same time lie one above the other and share no line. One worker
// takes the tiles in the file's order.
//
// Tiles differ in cost, so claims of whole spans to the end would leave some workers idle while
// others finish their last span. Each claim takes at most a 2 x workers-th part of the tiles left
// (and at least one), so the claims shrink to single tiles near the end and the workers finish
// close together.
#pragma once

#include <atomic>
#include <cstdint>

namespace calsfax {

inline constexpr uint32_t kSpanTiles = 4;

struct TileOrder {
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint32_t span = 0;  // tiles side by side in one span
    uint32_t workers = 1;
    uint64_t count = 0;  // positions in the order: every tile of the grid once
    std::atomic<uint64_t> next{0};
};

// Sets the order of a grid of columns x rows tiles for the given number of workers, from its start.
void beginTileOrder(TileOrder& order, uint32_t columns, uint32_t rows, uint32_t workers);

// Takes the next claim: the positions *first to *first + *taken - 1. False once every position is taken.
bool claimTiles(TileOrder& order, uint64_t* first, uint32_t* taken);

// The tile, counted in row-major order, at a position of the order.
uint64_t tileAt(const TileOrder& order, uint64_t position);

}  // namespace calsfax
