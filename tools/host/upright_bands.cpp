// SPDX-License-Identifier: MIT
// upright_bands.cpp - the upright page in bands: the turn's parts (tools/host/upright.c) of two
// bands at once, the band above handed to the writer while the helpers turn the one below.
#include "tools/host/upright_bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "host/fax.h"
#include "tools/host/upright.h"

namespace calstool {

namespace {

// Bands whose memory is in use at once: the one being taken and the one being turned.
constexpr uint32_t kBandSlots = 2;

struct Band {
    int32_t firstRow;
    int32_t rowCount;
    uint32_t parts;
    uint32_t firstItem;  // the number of the band's first part among all the bands' parts
};

// The page's bands, their parts numbered through in order (items), and what the workers have done
// of them. Band b is turned into slot b % kBandSlots, so its parts wait until band b - kBandSlots
// has been taken. The calling thread takes the bands in order and turns parts while the next
// band is not complete; it claims a part only when that part's slot is free, so it never waits
// for itself. The helpers turn parts alone.
struct BandTurn {
    UprightBitmap stored;
    int32_t viewPerspective;
    int32_t width;
    uint32_t rowBytes;
    uint8_t* slots[kBandSlots];
    std::vector<Band> bands;
    uint32_t items = 0;
    const UprightBandTaker* take;
    Failure failure;

    std::atomic<uint32_t> nextItem{0};
    std::atomic<uint32_t> taken{0};  // bands handed to take
    std::atomic<bool> stop{false};
    std::unique_ptr<std::atomic<uint32_t>[]> done;  // parts turned, per band
    std::mutex lock;
    std::condition_variable changed;
};

// After a count changed: a waiter between its test and its sleep (under the lock) is asleep
// before it is woken.
void wakeWaiters(BandTurn* turn) {
    { std::lock_guard<std::mutex> guard(turn->lock); }
    turn->changed.notify_all();
}

template <class Condition>
void waitUntil(BandTurn* turn, Condition ready) {
    if (ready()) return;
    std::unique_lock<std::mutex> guard(turn->lock);
    while (!ready()) turn->changed.wait(guard);
}

uint32_t bandOfItem(const BandTurn* turn, uint32_t item) {
    auto after = std::upper_bound(turn->bands.begin(), turn->bands.end(), item,
                                  [](uint32_t k, const Band& band) { return k < band.firstItem; });
    return static_cast<uint32_t>(after - turn->bands.begin()) - 1;
}

void turnItem(BandTurn* turn, uint32_t item, uint32_t band) {
    const Band& rows = turn->bands[band];
    UprightBitmap into{turn->width, rows.rowCount, turn->rowBytes, turn->slots[band % kBandSlots]};
    uprightTransformBandPart(&turn->stored, turn->viewPerspective, rows.firstRow, &into, item - rows.firstItem);
    turn->done[band].fetch_add(1);
    wakeWaiters(turn);
}

bool bandComplete(const BandTurn* turn, uint32_t band) { return turn->done[band].load() == turn->bands[band].parts; }

void turnAsHelper(BandTurn* turn) {
    for (;;) {
        uint32_t item = turn->nextItem.fetch_add(1);
        if (item >= turn->items) return;
        uint32_t band = bandOfItem(turn, item);
        waitUntil(turn, [&] { return turn->stop.load() || turn->taken.load() + kBandSlots > band; });
        if (turn->stop.load()) return;
        turnItem(turn, item, band);
    }
}

// The part after the last one claimed, when its slot is free.
bool claimFreeItem(BandTurn* turn, uint32_t* item, uint32_t* band) {
    uint32_t next = turn->nextItem.load();
    while (next < turn->items) {
        uint32_t itsBand = bandOfItem(turn, next);
        if (turn->taken.load() + kBandSlots <= itsBand) return false;
        if (turn->nextItem.compare_exchange_weak(next, next + 1)) {
            *item = next;
            *band = itsBand;
            return true;
        }
    }
    return false;
}

void takeInOrder(BandTurn* turn) {
    for (uint32_t band = 0; band < turn->bands.size();) {
        uint32_t item = 0;
        uint32_t itsBand = 0;
        if (bandComplete(turn, band)) {
            turn->failure = (*turn->take)(turn->slots[band % kBandSlots], turn->bands[band].rowCount);
            if (!succeeded(turn->failure)) {
                turn->stop.store(true);
                wakeWaiters(turn);
                return;
            }
            turn->taken.store(++band);
            wakeWaiters(turn);
        } else if (claimFreeItem(turn, &item, &itsBand)) {
            turnItem(turn, item, itsBand);
        } else {
            waitUntil(turn, [&] { return bandComplete(turn, band); });
        }
    }
}

void turnBands(void* context, uint32_t worker) {
    auto* turn = static_cast<BandTurn*>(context);
    if (worker == 0)
        takeInOrder(turn);
    else
        turnAsHelper(turn);
}

}  // namespace

Failure turnUprightBands(const Image& stored, int32_t maxRows, uint32_t workers, const UprightBandTaker& take) {
    int32_t width = 0;
    int32_t height = 0;
    if (!uprightSize(stored.viewPerspective, stored.width, stored.height, &width, &height))
        return {TOOL_ERR_BAD_ORIENTATION, {}};
    BandTurn turn;
    turn.stored = {stored.width, stored.height, stored.stride, const_cast<uint8_t*>(stored.bits.data())};
    turn.viewPerspective = stored.viewPerspective;
    turn.width = width;
    turn.rowBytes = static_cast<uint32_t>((static_cast<uint64_t>(width) + 7) / 8);
    turn.take = &take;
    int32_t bandRows = std::clamp(maxRows, 1, height);
    for (int32_t first = 0; first < height;) {
        int32_t end = uprightBandEnd(&turn.stored, stored.viewPerspective, first, bandRows, workers);
        UprightBitmap rows{width, end - first, turn.rowBytes, nullptr};
        uint32_t parts = end > first ? uprightBandPartCount(&turn.stored, stored.viewPerspective, first, &rows) : 0;
        if (parts == 0) return {TOOL_ERR_BAD_ORIENTATION, {}};
        turn.bands.push_back({first, end - first, parts, turn.items});
        turn.items += parts;
        first = end;
    }
    size_t slotBytes = static_cast<size_t>(turn.rowBytes) * static_cast<size_t>(bandRows);
    BitmapBuffer memory;
    if (!memory.allocateZeroed(slotBytes * kBandSlots)) return {TOOL_ERR_OUT_OF_MEMORY, {}};
    for (uint32_t slot = 0; slot < kBandSlots; slot++) turn.slots[slot] = memory.data() + slot * slotBytes;
    turn.done = std::make_unique<std::atomic<uint32_t>[]>(turn.bands.size());
    faxRunOnHelpers(std::clamp(workers, 1u, turn.items), turnBands, &turn);
    return turn.failure;
}

}  // namespace calstool
