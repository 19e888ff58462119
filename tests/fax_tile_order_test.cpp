// fax_tile_order_test.cpp - the order in which a tiled load's workers take the tiles: every tile of the
// grid exactly once, in spans of at most four side by side, claims shrinking to single tiles at
// the end, and the file's order for one worker.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/fax/tile_order.h"

namespace {

struct Grid {
    uint32_t columns, rows, workers;
};

std::vector<uint32_t> claimSizes(calsfax::TileOrder& order, std::vector<uint64_t>* tiles) {
    std::vector<uint32_t> sizes;
    uint64_t first = 0;
    uint32_t taken = 0;
    while (calsfax::claimTiles(order, &first, &taken)) {
        sizes.push_back(taken);
        for (uint64_t position = first; position < first + taken; position++)
            tiles->push_back(calsfax::tileAt(order, position));
    }
    return sizes;
}

TEST(TileOrderTest, EveryTileOnceInSpansThatShrinkAtTheEnd) {
    // A last span column narrower than the others (7 and 30 columns), a grid narrower than a span,
    // one tile, and the large drawing's 28 x 20 grid.
    for (Grid grid : {Grid{1, 1, 2}, Grid{3, 5, 4}, Grid{7, 3, 2}, Grid{30, 9, 15}, Grid{28, 20, 15}, Grid{4, 1, 16}}) {
        calsfax::TileOrder order;
        calsfax::beginTileOrder(order, grid.columns, grid.rows, grid.workers);
        std::vector<uint64_t> tiles;
        std::vector<uint32_t> sizes = claimSizes(order, &tiles);
        std::vector<int> seen(uint64_t{grid.columns} * grid.rows, 0);
        for (uint64_t tile : tiles) {
            ASSERT_LT(tile, seen.size()) << grid.columns << " x " << grid.rows;
            seen[tile]++;
        }
        for (uint64_t tile = 0; tile < seen.size(); tile++)
            EXPECT_EQ(seen[tile], 1) << "tile " << tile << " of " << grid.columns << " x " << grid.rows;
        for (uint32_t size : sizes) EXPECT_LE(size, calsfax::kSpanTiles);
        EXPECT_EQ(sizes.back(), 1u) << grid.columns << " x " << grid.rows;
    }
}

TEST(TileOrderTest, SpansLieSideBySideAndGoDownTheGrid) {
    calsfax::TileOrder order;
    calsfax::beginTileOrder(order, 10, 3, 2);
    std::vector<uint64_t> expected = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 4, 5, 6, 7};
    for (uint64_t position = 0; position < expected.size(); position++)
        EXPECT_EQ(calsfax::tileAt(order, position), expected[position]) << "position " << position;
    // The last span column is two tiles wide.
    EXPECT_EQ(calsfax::tileAt(order, 24), 8u);
    EXPECT_EQ(calsfax::tileAt(order, 25), 9u);
    EXPECT_EQ(calsfax::tileAt(order, 26), 18u);
    EXPECT_EQ(calsfax::tileAt(order, 29), 29u);
}

TEST(TileOrderTest, OneWorkerTakesTheFilesOrder) {
    calsfax::TileOrder order;
    calsfax::beginTileOrder(order, 28, 20, 1);
    std::vector<uint64_t> tiles;
    claimSizes(order, &tiles);
    for (uint64_t i = 0; i < tiles.size(); i++) ASSERT_EQ(tiles[i], i);
}

}  // namespace
