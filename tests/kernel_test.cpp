// kernel_test.cpp - the kernel library: open modes, raw bytes, 64-bit seeks, the cut at close,
// the tagged allocator, the test-support interface, and its locks in the child of a fork.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel.h"
#include "platform/kernel/kernel_testing.h"
#include "support/forked_child.h"
#include "support/test_support.h"

using calstest::TempDir;

namespace {

const char16_t kModule[] = u".\\tests";

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { kernTestReset(); }
    void TearDown() override { kernTestReset(); }
    TempDir dir;
};

TEST_F(KernelTest, OpenModes) {
    std::string path = dir.path("a.bin");
    EXPECT_EQ(kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD), -1) << "read-only open never creates";
    EXPECT_EQ(kernOpen(nullptr, KERN_O_RDONLY, KERN_S_IREAD), -1);
    EXPECT_EQ(kernOpen(path.c_str(), 0x10000, KERN_S_IREAD), -1) << "unknown flag bits are refused";
#if !defined(_WIN32)
    std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(kernOpen(fifo.c_str(), KERN_O_RDONLY, KERN_S_IREAD), -1) << "a FIFO is refused, not waited on";
    EXPECT_EQ(kernOpen("/dev/zero", KERN_O_RDONLY, KERN_S_IREAD), -1) << "only regular files are opened";
#endif

    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    EXPECT_EQ(kernWrite(h, "abc", 3), 3u);
    kernClose(h);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IRUSR, S_IRUSR) << "a saved file is readable by its owner";
    EXPECT_EQ(info.st_mode & S_IWUSR, S_IWUSR) << "and writable";

    int64_t r = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    ASSERT_NE(r, -1);
    EXPECT_EQ(kernWrite(r, "x", 1), 0u) << "a read-only handle writes nothing";
    char buffer[8] = {};
    EXPECT_EQ(kernRead(r, buffer, 8), 3u) << "short only at end of file";
    EXPECT_EQ(std::string(buffer, 3), "abc");
    kernClose(r);
    EXPECT_EQ(calstest::readFile(path).size(), 3u);
}

TEST_F(KernelTest, BytesAreRawAndSeeksGoBothWays) {
    std::string path = dir.path("raw.bin");
    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    const uint8_t bytes[] = {'\r', '\n', 0, 0x1A, '\n', 0xFF};
    EXPECT_EQ(kernWrite(h, bytes, sizeof bytes), sizeof bytes);
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_CUR), 6);
    EXPECT_EQ(kernSeek(h, -4, KERN_SEEK_CUR), 2);
    uint8_t back[4];
    EXPECT_EQ(kernRead(h, back, 4), 4u);
    EXPECT_EQ(back[1], 0x1A);
    EXPECT_EQ(kernSeek(h, -7, KERN_SEEK_CUR), -1) << "no position before the start";
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_CUR), 6) << "a failed seek does not move";
    // The most negative offset has no positive counterpart: it must fail like any other.
    EXPECT_EQ(kernSeek(h, INT64_MIN, KERN_SEEK_CUR), -1);
    EXPECT_EQ(kernSeek(h, INT64_MIN, KERN_SEEK_SET), -1);
    EXPECT_EQ(kernSeek(h, INT64_MIN, KERN_SEEK_END), -1);
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_CUR), 6);
    EXPECT_EQ(kernSeek(h, 0, 7), -1) << "unknown origin";
    kernClose(h);
    EXPECT_EQ(calstest::readFile(path), std::vector<uint8_t>(bytes, bytes + sizeof bytes));
}

TEST_F(KernelTest, SixtyFourBitPositions) {
    std::string path = dir.path("big.bin");
    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    const int64_t far = (int64_t{5} << 30) + 3;  // past 4 GiB; the file stays sparse
    EXPECT_EQ(kernSeek(h, far, KERN_SEEK_SET), far);
    EXPECT_EQ(kernWrite(h, "z", 1), 1u);
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_END), far + 1);
    EXPECT_EQ(kernSeek(h, far, KERN_SEEK_SET), far);
    char c = 0;
    EXPECT_EQ(kernRead(h, &c, 1), 1u);
    EXPECT_EQ(c, 'z');
    kernClose(h);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, far + 1);
}

// What goes wrong while a handle is open, besides its writes.
enum class Mishap { None, ShortWrite, RefusedSeek, RefusedAllocation };

void cause(Mishap mishap, int64_t handle) {
    switch (mishap) {
        case Mishap::None: break;
        case Mishap::ShortWrite:
            kernTestShortWrite(1);
            EXPECT_EQ(kernWrite(handle, "tail", 4), 2u);
            break;
        case Mishap::RefusedSeek: EXPECT_EQ(kernSeek(handle, -1, KERN_SEEK_SET), -1); break;
        case Mishap::RefusedAllocation:
            kernTestFailAllocation(1);
            EXPECT_EQ(kernAlloc(1, 16, __LINE__, kModule), nullptr);
            break;
    }
}

TEST_F(KernelTest, ClosingCutsTheFileAtTheEndOfWhatWasWritten) {
    struct Case {
        const char* what;
        std::vector<uint8_t> before;
        bool writes;
        Mishap mishap;
        size_t expectedSize;
    };
    const std::vector<uint8_t> old(1000, 7);
    const Case cases[] = {
        {"longer old file loses its stale tail", old, true, Mishap::None, 300},
        {"a handle that wrote nothing leaves the file alone", old, false, Mishap::None, 1000},
        {"a new file ends where the writes end", {}, true, Mishap::None, 300},
        // A save that failed must not take away the old bytes it did not write.
        {"a short write keeps the old tail", old, true, Mishap::ShortWrite, 1000},
        {"a refused seek keeps the old tail", old, true, Mishap::RefusedSeek, 1000},
        {"a refused allocation keeps the old tail", old, true, Mishap::RefusedAllocation, 1000},
    };
    for (const Case& c : cases) {
        std::string path = dir.path("cut.bin");
        calstest::writeFile(path, c.before);
        int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
        ASSERT_NE(h, -1);
        if (c.writes) {
            std::vector<uint8_t> data(300, 1);
            EXPECT_EQ(kernWrite(h, data.data(), 300), 300u);
            cause(c.mishap, h);
            // Going back to patch does not move the end.
            EXPECT_EQ(kernSeek(h, 10, KERN_SEEK_SET), 10);
            EXPECT_EQ(kernWrite(h, "pp", 2), 2u);
        }
        kernClose(h);
        kernTestReset();
        std::vector<uint8_t> after = calstest::readFile(path);
        EXPECT_EQ(after.size(), c.expectedSize) << c.what;
        if (!c.writes) {
            EXPECT_EQ(after, c.before) << c.what;
        } else if (after.size() == old.size()) {
            EXPECT_EQ(std::vector<uint8_t>(after.begin() + 302, after.end()),
                      std::vector<uint8_t>(old.begin() + 302, old.end()))
                << c.what;
        }
    }
}

TEST_F(KernelTest, RefusedAllocationSparesOnlyTheFilesOpenAtTheTime) {
    std::string path = dir.path("later.bin");
    calstest::writeFile(path, std::vector<uint8_t>(1000, 7));
    kernTestFailAllocation(1);
    EXPECT_EQ(kernAlloc(1, 16, __LINE__, kModule), nullptr);
    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    EXPECT_EQ(kernWrite(h, "new", 3), 3u);
    kernClose(h);
    EXPECT_EQ(calstest::readFile(path).size(), 3u);
}

TEST_F(KernelTest, AppendingHandleWritesAtTheEndAndKeepsWhatWasThere) {
    std::string path = dir.path("log.bin");
    calstest::writeFile(path, std::vector<uint8_t>(1000, 7));
    int64_t h = kernOpen(path.c_str(), KERN_O_WRONLY | KERN_O_APPEND, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_SET), 0);
    EXPECT_EQ(kernWrite(h, "0123456789", 10), 10u);
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_CUR), 1010);
    kernClose(h);
    std::vector<uint8_t> after = calstest::readFile(path);
    ASSERT_EQ(after.size(), 1010u);
    EXPECT_EQ(after[999], 7);
    EXPECT_EQ(after[1000], '0');
}

TEST_F(KernelTest, StaleHandlesAreHarmless) {
    std::string path = dir.path("h.bin");
    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    uint64_t open = kernTestOpenHandles();
    kernClose(h);
    EXPECT_EQ(kernTestOpenHandles(), open - 1);
    char c;
    EXPECT_EQ(kernRead(h, &c, 1), 0u);
    EXPECT_EQ(kernWrite(h, &c, 1), 0u);
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_SET), -1);
    kernClose(h);
    kernClose(-1);
    EXPECT_EQ(kernTestOpenHandles(), open - 1);
}

TEST_F(KernelTest, AllocatorChecksOverflowAndKeepsAnAccount) {
    uint64_t live = kernTestLiveBlocks();
    EXPECT_EQ(kernAlloc(UINT64_MAX, 2, __LINE__, kModule), nullptr);
    EXPECT_EQ(kernAlloc(uint64_t{1} << 32, uint64_t{1} << 32, __LINE__, kModule), nullptr);
    EXPECT_EQ(kernAllocZeroed(UINT64_MAX / 3, 4, __LINE__, kModule), nullptr);
    EXPECT_EQ(kernTestLiveBlocks(), live);

    auto* zeroed = static_cast<uint8_t*>(kernAllocZeroed(1000, 4, __LINE__, kModule));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 4000; i++) ASSERT_EQ(zeroed[i], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 16, 0u);
    void* empty = kernAlloc(0, 8, __LINE__, kModule);
    EXPECT_NE(empty, nullptr) << "a block of no bytes is still a block";
    EXPECT_EQ(kernTestLiveBlocks(), live + 2);
    EXPECT_NE(calstest::describeLiveBlocks().find(".\\tests:"), std::string::npos);
    kernFree(zeroed, __LINE__, kModule);
    kernFree(empty, __LINE__, kModule);
    EXPECT_EQ(kernTestLiveBlocks(), live);
}

TEST_F(KernelTest, MemoryHelpers) {
    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {};
    kernMemCopy(b, a, 8);
    EXPECT_EQ(kernMemCompare(a, b, 8), 0);
    kernMemSet(b, 0xEE, 4);
    EXPECT_NE(kernMemCompare(a, b, 8), 0);
    EXPECT_EQ(b[3], 0xEE);
    EXPECT_EQ(b[4], 5);
    EXPECT_EQ(kernMemCompare(a, b, 0), 0);
}

TEST_F(KernelTest, InjectedFaultsHitTheArmedCallOnly) {
    kernTestFailAllocation(2);
    void* first = kernAlloc(1, 8, __LINE__, kModule);
    void* second = kernAlloc(1, 8, __LINE__, kModule);
    void* third = kernAlloc(1, 8, __LINE__, kModule);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    kernFree(first, __LINE__, kModule);
    kernFree(third, __LINE__, kModule);
    EXPECT_EQ(kernTestAllocationCount(), 3u);

    std::string path = dir.path("f.bin");
    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    kernTestShortWrite(2);
    std::vector<uint8_t> data(64, 3);
    EXPECT_EQ(kernWrite(h, data.data(), 64), 64u);
    EXPECT_LT(kernWrite(h, data.data(), 64), 64u);
    EXPECT_EQ(kernWrite(h, data.data(), 64), 64u);
    kernSeek(h, 0, KERN_SEEK_SET);
    kernTestShortRead(1);
    EXPECT_LT(kernRead(h, data.data(), 64), 64u);
    EXPECT_EQ(kernRead(h, data.data(), 64), 64u);
    EXPECT_EQ(kernTestWriteCount(), 3u);
    EXPECT_EQ(kernTestReadCount(), 2u);
    kernClose(h);
}

#if !defined(_WIN32)
// A host thread opens files and takes blocks without pause while the host forks: each child can
// still open a file and take a block, whatever lock the other thread held at the fork.
TEST_F(KernelTest, ChildOfAForkCanOpenAndAllocate) {
    if (!calstest::kForkTestable) GTEST_SKIP() << "ThreadSanitizer does not follow threads into a fork";
    std::string path = dir.path("a.bin");
    calstest::writeFile(path, {1, 2, 3});
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop.load()) {
            void* block = kernAlloc(1, 64, __LINE__, kModule);
            int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
            kernClose(handle);
            kernFree(block, __LINE__, kModule);
        }
    });
    for (int round = 0; round < 200; round++) {
        std::string failure = calstest::runInForkedChild([&] {
            void* block = kernAlloc(1, 64, __LINE__, kModule);
            int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
            bool opened = handle > 0;
            if (opened) kernClose(handle);
            kernFree(block, __LINE__, kModule);
            return block && opened;
        }, 10);
        EXPECT_EQ(failure, "") << "fork " << round;
    }
    stop.store(true);
    busy.join();
}
#endif

}  // namespace
