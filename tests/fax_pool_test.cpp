// SPDX-License-Identifier: MIT
// fax_pool_test.cpp - the helper threads of the tiled calls: started only when a call has two
// tiles or more, kept between calls and never more than fifteen, shared by host threads that call
// at once; and the tiled calls' hand-overs between the calling thread and the helpers (a save's
// coders waiting for a slot when a write fails, a load's helpers waiting for a long read).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "host/fax.h"
#include "host/kernel.h"
#include "platform/fax/fax_calls.h"
#include "platform/fax/fax_pool.h"
#include "platform/fax/fax_testing.h"
#include "platform/kernel/kernel_testing.h"
#include "support/forked_child.h"
#include "support/leak_check.h"
#include "support/test_support.h"

namespace {

using calstest::Bitmap;

// Helpers after the first one are started by the helpers themselves, so the count settles a
// little after the call that asked for them.
uint32_t settledThreadCount(uint32_t expected) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calsfax::poolThreadCount() < expected && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return calsfax::poolThreadCount();
}

// Random bits, a 64-bit word at a time (a per-pixel fill of a large bitmap is slow under the
// sanitizers).
void fillRandomBits(Bitmap& image, uint64_t seed) {
    for (size_t i = 0; i < image.pixels.size(); i++) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        image.pixels[i] = static_cast<uint8_t>(seed >> 24);
    }
}

struct TileArrays {
    explicit TileArrays(const BitmapDesc& desc)
        : count(static_cast<uint32_t>(((desc.width + 511) / 512) * ((desc.height + 511) / 512))),
          offsets(count), sizes(count), flags(count) {}
    TileTable table() { return TileTable{512, 512, offsets.data(), sizes.data(), count}; }
    uint32_t count;
    std::vector<uint32_t> offsets, sizes;
    std::vector<uint8_t> flags;
};

FaxHeader headerOf(const BitmapDesc& desc) {
    FaxHeader header{};
    header.codecFormat = FMT_FAX_G4;
    header.width = desc.width;
    header.height = desc.height;
    header.bitsPerPixel = 1;
    return header;
}

// A flagged save through the codec's own entry (with an explicit thread count) and its load. The
// save starts at the file's start with no gaps: the offsets it fills are the load's.
int32_t saveWithThreads(const std::string& path, const BitmapDesc& desc, TileArrays& tiles, uint32_t threads,
                        bool flagged = true) {
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
    if (handle < 0) return -1000;
    TileTable table = tiles.table();
    int32_t result = calsfax::saveTiled(handle, &desc, &table, flagged ? tiles.flags.data() : nullptr, 0, threads);
    kernClose(handle);
    return result;
}

int32_t loadWithThreads(const std::string& path, TileArrays& tiles, BitmapDesc& desc, uint32_t threads) {
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    if (handle < 0) return -1000;
    TileTable table = tiles.table();
    FaxHeader header = headerOf(desc);
    int32_t result = calsfax::loadTiled(handle, &header, &table, &desc, tiles.flags.data(), threads);
    kernClose(handle);
    return result;
}

class FaxPool : public calstest::LeakCheckedTest {
protected:
    calstest::TempDir dir;
};

// The pool keeps its helpers for the life of the process, so each test counts from the helpers
// that the tests before it (in any order) left: the pool never shrinks, and grows only to what a
// call asks for.
TEST_F(FaxPool, OneTileCallsStartNoThreadAndTwoTilesStartOne) {
    const uint32_t helpers = calsfax::poolThreadCount();
    Bitmap small(300, 512);
    calstest::fill(small, calstest::Pattern::Drawing);
    TileArrays tiles(small.desc);
    ASSERT_EQ(saveWithThreads(dir.path("one.ct4"), small.desc, tiles, 16), FLT_SUCCESS);
    Bitmap loaded(300, 512);
    ASSERT_EQ(loadWithThreads(dir.path("one.ct4"), tiles, loaded.desc, 16), FLT_SUCCESS);
    EXPECT_EQ(calstest::firstDifference(small, loaded), "");

    // Two tiles in the file, one of them inside a narrower bitmap: still one worker.
    Bitmap wide(1024, 512);
    calstest::fill(wide, calstest::Pattern::Drawing);
    TileArrays two(wide.desc);
    ASSERT_EQ(saveWithThreads(dir.path("two.ct4"), wide.desc, two, 1), FLT_SUCCESS);
    Bitmap narrow(500, 512);
    int64_t handle = kernOpen(dir.path("two.ct4").c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    TileTable table = two.table();
    FaxHeader header = headerOf(wide.desc);
    EXPECT_EQ(calsfax::loadTiled(handle, &header, &table, &narrow.desc, two.flags.data(), 16), FLT_SUCCESS);
    kernClose(handle);
    EXPECT_EQ(calsfax::poolThreadCount(), helpers);

    ASSERT_EQ(saveWithThreads(dir.path("two.ct4"), wide.desc, two, 16), FLT_SUCCESS);
    EXPECT_EQ(settledThreadCount(std::max(helpers, 1u)), std::max(helpers, 1u));
}

TEST_F(FaxPool, HelpersAreKeptBetweenCallsAndNeverMoreThanFifteen) {
    struct Work {
        std::atomic<uint32_t> next{0};
        std::atomic<uint32_t> done{0};
    };
    auto share = [](void* context, uint32_t) {
        Work& work = *static_cast<Work*>(context);
        while (work.next.fetch_add(1) < 64) work.done.fetch_add(1);
    };
    uint32_t kept = calsfax::poolThreadCount();
    for (uint32_t workers : {4u, 16u}) {
        for (int call = 0; call < 50; call++) {
            Work work;
            calsfax::runOnPool(workers, share, &work);
            ASSERT_EQ(work.done.load(), 64u);
        }
        kept = std::max(kept, workers - 1);
        EXPECT_EQ(settledThreadCount(kept), kept);
    }
    Work work;
    calsfax::runOnPool(40, share, &work);  // more than a call ever asks for
    EXPECT_EQ(work.done.load(), 64u);
    EXPECT_EQ(settledThreadCount(calsfax::kMaxThreads - 1), calsfax::kMaxThreads - 1);
}

// A host's own work on the pool (calstool's PNG writer): worker 0 is the calling thread, the
// numbers stay below the codec's thread cap whatever the host asks, and a missing body does
// nothing.
TEST_F(FaxPool, HostWorkRunsOnTheSameHelpers) {
    struct Work {
        std::thread::id caller;
        std::atomic<uint32_t> next{0};
        std::atomic<uint32_t> done{0};
        std::atomic<bool> wrong{false};
    };
    auto share = [](void* context, uint32_t worker) {
        Work& work = *static_cast<Work*>(context);
        if (worker >= calsfax::kMaxThreads || (worker == 0) != (std::this_thread::get_id() == work.caller))
            work.wrong = true;
        while (work.next.fetch_add(1) < 500) work.done.fetch_add(1);
    };
    for (uint32_t workers : {0u, 1u, 4u, 40u}) {
        SCOPED_TRACE(workers);
        Work work;
        work.caller = std::this_thread::get_id();
        faxRunOnHelpers(workers, share, &work);
        EXPECT_EQ(work.done.load(), 500u);
        EXPECT_FALSE(work.wrong.load());
    }
    faxRunOnHelpers(4, nullptr, nullptr);
    EXPECT_LE(calsfax::poolThreadCount(), calsfax::kMaxThreads - 1);
}

// Host threads that call at once: every job's work is done exactly once, and each worker number
// below the job's count is used at most once (each numbers its own scratch memory).
TEST_F(FaxPool, JobsFromManyHostThreadsAtOnce) {
    constexpr uint32_t kUnits = 200;
    struct Job {
        uint32_t workers;
        std::atomic<uint32_t> next{0};
        std::atomic<uint32_t> units[kUnits] = {};
        std::atomic<uint32_t> numbers[40] = {};
        std::atomic<bool> badNumber{false};
    };
    auto share = [](void* context, uint32_t worker) {
        Job& job = *static_cast<Job*>(context);
        if (worker >= job.workers || job.numbers[worker].fetch_add(1) != 0) job.badNumber = true;
        for (uint32_t unit = job.next.fetch_add(1); unit < kUnits; unit = job.next.fetch_add(1))
            job.units[unit].fetch_add(1);
    };
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (uint32_t t = 0; t < 8; t++)
        callers.emplace_back([&, t] {
            for (uint32_t call = 0; call < 100; call++) {
                auto job = std::make_unique<Job>();
                job->workers = 1 + (t * 7 + call) % 16;
                calsfax::runOnPool(job->workers, share, job.get());
                bool good = !job->badNumber;
                for (const auto& unit : job->units) good = good && unit.load() == 1;
                if (!good) failures++;
            }
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(calsfax::poolThreadCount(), calsfax::kMaxThreads - 1);
}

// 64 tiles stored raw (32 KiB each) on a few threads: each coder's arena (room for 15) wraps
// several times, and the bytes are those of one thread.
TEST_F(FaxPool, SaveWhoseArenasWrapGivesTheBytesOfOneThread) {
    Bitmap noise(4096, 4096);
    fillRandomBits(noise, 7);
    TileArrays single(noise.desc);
    ASSERT_EQ(saveWithThreads(dir.path("one.ct4"), noise.desc, single, 1), FLT_SUCCESS);
    std::vector<uint8_t> oneThread = calstest::readFile(dir.path("one.ct4"));
    ASSERT_EQ(oneThread.size(), 64u * calsfax::kRawTileBytes);
    for (uint32_t threads : {2u, 3u, 5u}) {
        TileArrays tiles(noise.desc);
        ASSERT_EQ(saveWithThreads(dir.path("many.ct4"), noise.desc, tiles, threads), FLT_SUCCESS);
        EXPECT_EQ(calstest::readFile(dir.path("many.ct4")), oneThread) << threads << " threads";
        EXPECT_EQ(tiles.sizes, single.sizes);
        EXPECT_EQ(tiles.flags, single.flags);
    }
}

// Unflagged saves whose first 16 tiles are 1-pixel checkerboards, longer than a coder keeps (the
// writer codes each again, whole): while the writer codes them, the coders run ahead and wait,
// either for room in their arenas (the other tiles sparse noise of about 42 KiB each) or for the
// places of tiles far ahead (the other tiles white and tiny, two threads taking at most 128 tiles
// ahead). The first write (1 MiB gathered, at the eleventh tile) fails: the waiting coders are
// let go, the save ends with the write failure and keeps no block. A whole save gives the bytes of
// one thread.
TEST_F(FaxPool, SaveWhoseWriteFailsWhileCodersWait) {
    struct Case {
        const char* what;
        int32_t width, height;
        bool sparseNoise;
    } cases[] = {{"for room", 4096, 4096, true}, {"for places", 8192, 8192, false}};
    for (const Case& c : cases) {
        Bitmap image(c.width, c.height);
        if (c.sparseNoise) {
            fillRandomBits(image, 9);
            Bitmap more(c.width, c.height), still(c.width, c.height);
            fillRandomBits(more, 13);
            fillRandomBits(still, 17);
            for (size_t i = 0; i < image.pixels.size(); i++) image.pixels[i] &= more.pixels[i] & still.pixels[i];
        }
        int32_t longRows = 16 / (c.width / 512) * 512;
        for (int32_t y = 0; y < longRows; y++)
            std::memset(image.pixels.data() + static_cast<size_t>(y) * image.desc.bytesPerLine, y % 2 ? 0x55 : 0xAA,
                        image.desc.bytesPerLine);
        TileArrays single(image.desc);
        ASSERT_EQ(saveWithThreads(dir.path("one.ca2"), image.desc, single, 1, false), FLT_SUCCESS) << c.what;
        ASSERT_GT(single.sizes[15], 65536u);
        std::vector<uint8_t> oneThread = calstest::readFile(dir.path("one.ca2"));
        for (uint32_t threads : {2u, 5u}) {
            TileArrays tiles(image.desc);
            ASSERT_EQ(saveWithThreads(dir.path("many.ca2"), image.desc, tiles, threads, false), FLT_SUCCESS);
            EXPECT_EQ(calstest::readFile(dir.path("many.ca2")), oneThread) << c.what << ", " << threads << " threads";

            kernTestReset();
            kernTestShortWrite(1);
            EXPECT_EQ(saveWithThreads(dir.path("cut.ca2"), image.desc, tiles, threads, false), FLT_ERR_FILE_WRITE)
                << c.what << ", " << threads << " threads";
            kernTestReset();
            EXPECT_EQ(calstest::kernelCounts().liveBlocks, before.liveBlocks) << c.what << ", " << threads << " threads";
        }
    }
}

// Tile data of 8 MiB takes the reading thread longer than the helpers spin for it: they sleep and
// are woken, for the bytes or for the failed read. The data is read in pieces while the helpers
// decode the tiles already in; a read that fails at the first piece, the second, or halfway
// (helpers busy with tiles) leaves a white bitmap.
TEST_F(FaxPool, LoadWhoseReadOutlastsTheHelpersSpin) {
    Bitmap noise(8192, 8192);
    fillRandomBits(noise, 11);
    TileArrays tiles(noise.desc);
    ASSERT_EQ(saveWithThreads(dir.path("big.ct4"), noise.desc, tiles, 8), FLT_SUCCESS);
    for (uint32_t threads : {4u, 16u}) {
        Bitmap loaded(8192, 8192);
        ASSERT_EQ(loadWithThreads(dir.path("big.ct4"), tiles, loaded.desc, threads), FLT_SUCCESS);
        EXPECT_TRUE(loaded.pixels == noise.pixels) << threads << " threads";

        for (uint32_t shortRead : {1u, 2u, 64u}) {
            kernTestReset();
            kernTestShortRead(shortRead);
            Bitmap failed(8192, 8192);
            fillRandomBits(failed, 3);
            EXPECT_EQ(loadWithThreads(dir.path("big.ct4"), tiles, failed.desc, threads), FLT_ERR_FILE_READ)
                << "read " << shortRead << ", " << threads << " threads";
            kernTestReset();
            bool white = true;
            for (uint8_t byte : failed.pixels) white = white && byte == 0;
            EXPECT_TRUE(white) << "a load whose read " << shortRead << " fails leaves white, " << threads << " threads";
        }
    }
}

#if !defined(_WIN32)
// A host that forks while another of its threads loads tiles (its helpers taking and leaving the
// pool's lock, the kernel's locks taken for every file and block): each child loads on helpers of
// its own, with the same pixels, and does not hang on a lock that a thread of the parent held.
TEST_F(FaxPool, ChildOfAForkLoadsOnHelpersOfItsOwn) {
    if (!calstest::kForkBesideAllocatingThreadsTestable)
        GTEST_SKIP() << "the sanitizer's allocator keeps no lock usable in the child of a fork beside allocating threads";
    Bitmap image(2048, 1024);
    fillRandomBits(image, 5);
    TileArrays tiles(image.desc);
    ASSERT_EQ(saveWithThreads(dir.path("eight.ct4"), image.desc, tiles, 4), FLT_SUCCESS);
    std::string path = dir.path("eight.ct4");

    std::atomic<bool> stop{false};
    std::thread busy([&] {
        TileArrays mine = tiles;
        while (!stop.load()) {
            Bitmap loaded(2048, 1024);
            loadWithThreads(path, mine, loaded.desc, 16);
        }
    });
    for (int round = 0; round < 40; round++) {
        std::string failure = calstest::runInForkedChild([&] {
            Bitmap loaded(2048, 1024);
            bool same = loadWithThreads(path, tiles, loaded.desc, 16) == FLT_SUCCESS && loaded.pixels == image.pixels;
            return same && calsfax::poolThreadCount() > 0;
        });
        EXPECT_EQ(failure, "") << "fork " << round;
    }
    stop.store(true);
    busy.join();
}
#endif

}  // namespace
