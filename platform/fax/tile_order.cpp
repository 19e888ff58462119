// tile_order.cpp - spans of tiles down the grid, in claims that shrink towards the end.
#include "platform/fax/tile_order.h"

#include <algorithm>

namespace calsfax {

void beginTileOrder(TileOrder& order, uint32_t columns, uint32_t rows, uint32_t workers) {
    order.columns = columns;
    order.rows = rows;
    order.workers = std::max(workers, 1u);
    order.span = order.workers == 1 ? columns : std::min(kSpanTiles, columns);
    order.count = uint64_t{columns} * rows;
    order.next.store(0, std::memory_order_relaxed);
}

bool claimTiles(TileOrder& order, uint64_t* first, uint32_t* taken) {
    uint64_t at = order.next.load(std::memory_order_relaxed);
    for (;;) {
        if (at >= order.count) return false;
        uint64_t share = (order.count - at) / (2 * uint64_t{order.workers});
        uint32_t take = static_cast<uint32_t>(std::clamp<uint64_t>(share, 1, order.span));
        if (order.next.compare_exchange_weak(at, at + take, std::memory_order_relaxed)) {
            *first = at;
            *taken = take;
            return true;
        }
    }
}

uint64_t tileAt(const TileOrder& order, uint64_t position) {
    // Every span column but the last is span tiles wide; the last may be narrower.
    uint64_t spanColumnTiles = uint64_t{order.rows} * order.span;
    uint64_t spanColumn = position / spanColumnTiles;
    uint64_t within = position - spanColumn * spanColumnTiles;
    uint64_t firstColumn = spanColumn * order.span;
    uint64_t width = std::min<uint64_t>(order.span, order.columns - firstColumn);
    return within / width * order.columns + firstColumn + within % width;
}

}  // namespace calsfax
