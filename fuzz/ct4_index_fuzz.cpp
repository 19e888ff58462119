// SPDX-License-Identifier: MIT
// ct4_index_fuzz.cpp - the CT4 tile index walk alone, at tile counts a whole file cannot reach
// within the targets' pixel cap: the placement rule's move by 256 needs more than 256 tiles, and
// its edge lies at the end of the arrays.
//
// Input: the tile count T as a 16-bit number plus 1 (1..65536: a CT4 image of 65535 x 65535 pixels
// has 128 x 128 tiles, and the rule must hold beyond that too), then the index entries, 4 bytes
// each; an index shorter than T entries ends the walk where it ends, as a short read does.
// The arrays are exactly T long, so a slot placed past their end is caught by the address
// sanitizer.
#include <cstdint>
#include <vector>

#include "Common/CT4Tools/ct4.h"
#include "filter/calsfilter.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    calsfuzz::InputReader input(data, size);
    uint32_t tileCount = 1u + input.u16();
    const uint8_t* entries = input.rest();
    size_t entryCount = input.restSize() / CT4_INDEX_ENTRY_SIZE;

    std::vector<uint32_t> offsets(tileCount), sizes(tileCount);
    std::vector<uint8_t> flags(tileCount);
    Ct4IndexWalk walk;
    ct4StartIndexWalk(&walk, tileCount, offsets.data(), sizes.data(), flags.data());
    uint64_t bytesPlaced = 0;
    for (uint32_t i = 0; i < tileCount && i < entryCount; i++) {
        const uint8_t* entry = entries + static_cast<size_t>(i) * CT4_INDEX_ENTRY_SIZE;
        int32_t result = ct4PlaceIndexEntry(&walk, i, entry);
        calsfuzz::checkResultCode(result, "ct4PlaceIndexEntry");
        if (result != FLT_SUCCESS) {
            if (result != FLT_ERR_FILE_READ) calsfuzz::fail("ct4PlaceIndexEntry: a failure other than a bad number");
            return 0;
        }
        bytesPlaced += static_cast<uint64_t>(entry[2]) | static_cast<uint64_t>(entry[3]) << 8;
    }
    // Every tile the walk placed lies inside the data of the entries read so far.
    if (walk.runningOffset != bytesPlaced) calsfuzz::fail("ct4PlaceIndexEntry: running offset is not the sum of sizes");
    for (uint32_t slot = 0; slot < tileCount; slot++)
        if (static_cast<uint64_t>(offsets[slot]) + sizes[slot] > bytesPlaced)
            calsfuzz::fail("ct4PlaceIndexEntry: a tile placed past the data of its index");
    return 0;
}
