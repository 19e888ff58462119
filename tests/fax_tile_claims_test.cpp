// SPDX-License-Identifier: MIT
// fax_tile_claims_test.cpp - how a tiled load's workers share out the tiles: every tile exactly
// once, in the file's order, a few at a time, the claims shrinking to single tiles at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/fax/tile_claims.h"

namespace {

struct Case {
    uint64_t tiles;
    uint32_t workers;
};

TEST(TileClaimsTest, EveryTileOnceInOrderInClaimsThatShrinkAtTheEnd) {
    // One tile, fewer tiles than workers, the large drawing's 560 tiles, and one worker.
    for (Case c : {Case{1, 2}, Case{3, 16}, Case{15, 4}, Case{560, 15}, Case{560, 1}}) {
        calsfax::TileClaims claims;
        calsfax::beginTileClaims(claims, c.tiles, c.workers);
        uint64_t next = 0, first = 0;
        uint32_t taken = 0, last = 0;
        while (calsfax::claimTiles(claims, &first, &taken)) {
            ASSERT_EQ(first, next) << c.tiles << " tiles, " << c.workers << " workers";
            ASSERT_GE(taken, 1u);
            ASSERT_LE(taken, calsfax::kClaimTiles);
            next = first + taken;
            last = taken;
        }
        EXPECT_EQ(next, c.tiles) << c.tiles << " tiles, " << c.workers << " workers";
        EXPECT_EQ(last, 1u) << c.tiles << " tiles, " << c.workers << " workers";
    }
}

}  // namespace
