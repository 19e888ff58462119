/* SPDX-License-Identifier: MIT */
// tile_claims.h - how the workers of a tiled load share out its tiles.
//
// Workers take the tiles in the order a tiled save writes them (left to right, then top to
// bottom), so that they decode the first tiles while the calling thread still reads the later
// ones. A claim is a few tiles side by side, decoded left to right, each finding the cache lines
// where its rows meet the tile before still at hand.
//
// Tiles differ in cost, so claims of the same size to the end would leave some workers idle
// while others finish their last claim. Each claim takes at most a 2 x workers-th part of the
// tiles left (and at least one), so the claims shrink to single tiles near the end and the workers
// finish close together.
#pragma once

#include <atomic>
#include <cstdint>

namespace calsfax {

inline constexpr uint32_t kClaimTiles = 4;

struct TileClaims {
    uint64_t count = 0;
    uint32_t workers = 1;
    std::atomic<uint64_t> next{0};
};

// Starts the claims of tiles 0 to count - 1 among the given number of workers.
void beginTileClaims(TileClaims& claims, uint64_t count, uint32_t workers);

// Takes the next claim: the tiles *first to *first + *taken - 1. False once every tile is taken.
bool claimTiles(TileClaims& claims, uint64_t* first, uint32_t* taken);

}  // namespace calsfax
