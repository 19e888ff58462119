// SPDX-License-Identifier: MIT
// tile_claims.cpp - claims of a few tiles, shrinking towards the end.
#include "platform/fax/tile_claims.h"

#include <algorithm>

namespace calsfax {

// Must finish before workers start claiming, since count and workers are plain fields.
void beginTileClaims(TileClaims& claims, uint64_t count, uint32_t workers) {
    claims.count = count;
    // Zero workers would make claimTiles divide by zero.
    claims.workers = std::max(workers, 1u);
    claims.next.store(0, std::memory_order_relaxed);
}

bool claimTiles(TileClaims& claims, uint64_t* first, uint32_t* taken) {
    uint64_t at = claims.next.load(std::memory_order_relaxed);
    for (;;) {
        if (at >= claims.count) return false;
        uint64_t share = (claims.count - at) / (2 * uint64_t{claims.workers});
        // With 4 workers, 32 or more tiles left give 4, 20 left give 2, under 16 give 1.
        uint32_t take = static_cast<uint32_t>(std::clamp<uint64_t>(share, 1, kClaimTiles));
        // A failed exchange reloads at, so the next pass sizes its claim afresh.
        if (claims.next.compare_exchange_weak(at, at + take, std::memory_order_relaxed)) {
            *first = at;
            *taken = take;
            return true;
        }
    }
}

}  // namespace calsfax
