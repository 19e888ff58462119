// SPDX-License-Identifier: MIT
// kernel_test.cpp - the kernel library: open modes, raw bytes, 64-bit seeks, files replaced whole,
// the tagged allocator, the test-support interface, and its locks in the child of a fork.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstring>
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

// Drives the kern* calls against real files in a temporary folder, then checks the result through
// separate helpers (calstest::readFile, folderListing, stat), so the library is not its own
// witness. Most file tests take one path: kernOpen, kernWrite and kernSeek, then an ending by
// kernClose, kernCommit or kernDiscard, and only after that ending may the name hold the new
// bytes. Armed faults and call counters belong to the library, not to a handle, so they must be
// reset between tests. The POSIX-only tests add permissions, links, special files and forks,
// mostly through replaceWithNew, which runs the whole path in one call.
const char16_t kModule[] = u".\\tests";

// The reset on both sides keeps a fault armed by one test from hitting the next, and lets tests
// compare counters with absolute numbers. GoogleTest builds a new fixture object for each test, so
// each gets its own dir.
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
    // Nobody has this FIFO open for writing, so a plain blocking open for reading would hang the
    // test here instead of failing it.
    EXPECT_EQ(kernOpen(fifo.c_str(), KERN_O_RDONLY, KERN_S_IREAD), -1) << "a FIFO is refused, not waited on";
    EXPECT_EQ(kernOpen("/dev/zero", KERN_O_RDONLY, KERN_S_IREAD), -1) << "only regular files are opened";
#endif

    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    EXPECT_EQ(kernWrite(h, "abc", 3), 3u);
    kernClose(h);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The open asked for KERN_S_IWRITE alone, so the owner's read bit has to be added by the
    // kernel library. Without it the read-only open below would fail for an ordinary user.
    EXPECT_EQ(info.st_mode & S_IRUSR, S_IRUSR) << "a saved file is readable by its owner";
    EXPECT_EQ(info.st_mode & S_IWUSR, S_IWUSR) << "and writable";

    int64_t r = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    ASSERT_NE(r, -1);
    EXPECT_EQ(kernWrite(r, "x", 1), 0u) << "a read-only handle writes nothing";
    char buffer[8] = {};
    EXPECT_EQ(kernRead(r, buffer, 8), 3u) << "short only at end of file";
    EXPECT_EQ(std::string(buffer, 3), "abc");
    kernClose(r);
    // Still the three bytes of "abc": the refused write through r neither changed nor lengthened
    // the file.
    EXPECT_EQ(calstest::readFile(path).size(), 3u);
}

TEST_F(KernelTest, BytesAreRawAndSeeksGoBothWays) {
    std::string path = dir.path("raw.bin");
    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    // These are the bytes a text-mode stream would spoil on Windows, where '\n' grows to "\r\n" on
    // writing and 0x1A can end the file on reading. Six bytes in must be six bytes out.
    const uint8_t bytes[] = {'\r', '\n', 0, 0x1A, '\n', 0xFF};
    EXPECT_EQ(kernWrite(h, bytes, sizeof bytes), sizeof bytes);
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_CUR), 6);
    // From 6 back by 4 is 2. The read then takes bytes 2 to 5 (0, 0x1A, '\n', 0xFF), which puts
    // 0x1A at back[1] and the position at 6 again.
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
    // This is 5368709123. Cut to 32 bits it would be 1073741827, a valid position too, so only
    // comparing the full value shows a truncation. The int64_t is needed because 5 << 30 overflows
    // a 32-bit int.
    const int64_t far = (int64_t{5} << 30) + 3;  // past 4 GiB; the file stays sparse
    EXPECT_EQ(kernSeek(h, far, KERN_SEEK_SET), far);
    EXPECT_EQ(kernWrite(h, "z", 1), 1u);
    // The one byte at far makes the end far + 1. The seek that follows goes back to it, since the
    // read must start on the 'z' itself.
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

// How a handle that writes ends.
enum class Ending { Close, Commit, Discard };

// A handle opened for writing writes a new file beside the name; the name holds the old file, or
// none, until the handle ends, and then the old file or the complete new one. Nothing else is
// ever left in the folder.
TEST_F(KernelTest, WritingHandlePutsItsFileAtTheNameWholeOrNotAtAll) {
    // One row is one life of a handle: what the name held before, how the handle is opened and
    // used, how it ends, and what the name must hold after. shortWrite has an effect only in rows
    // where writes is true.
    struct Case {
        const char* what;
        bool oldFile;
        uint32_t extraFlags;
        bool writes;
        bool shortWrite;
        Ending ending;
        int32_t committed;  // kernCommit's answer, for Ending::Commit
        enum { Old, New, Empty, None } after;
    };
    // Close and commit part ways after a short write: close still puts the incomplete bytes at the
    // name, while commit answers 0 and leaves the name as it was. A caller that must not lose the
    // old file therefore has to end with commit.
    const Case cases[] = {
        {"close after writing replaces a longer old file", true, 0, true, false, Ending::Close, 0, Case::New},
        {"close without writing keeps the old file", true, 0, false, false, Ending::Close, 0, Case::Old},
        {"close without writing after a truncating open empties it", true, KERN_O_TRUNC, false, false, Ending::Close, 0,
         Case::Empty},
        {"close of a new file", false, 0, true, false, Ending::Close, 0, Case::New},
        {"close without writing creates an empty file", false, 0, false, false, Ending::Close, 0, Case::Empty},
        {"close after a short write keeps what was written", true, 0, true, true, Ending::Close, 0, Case::New},
        {"commit replaces", true, 0, true, false, Ending::Commit, 1, Case::New},
        {"commit of a new file", false, 0, true, false, Ending::Commit, 1, Case::New},
        {"commit after a short write is refused and keeps the old file", true, 0, true, true, Ending::Commit, 0, Case::Old},
        {"commit after a short write leaves no new file", false, 0, true, true, Ending::Commit, 0, Case::None},
        {"discard keeps the old file", true, 0, true, false, Ending::Discard, 0, Case::Old},
        {"discard of a new name leaves none", false, 0, true, false, Ending::Discard, 0, Case::None},
    };
    // Longer than the 300 bytes written later, so a replacement made by overwriting in place would
    // show 700 old bytes at the tail.
    const std::vector<uint8_t> old(1000, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each row, so the listing at the end can only show what this row left
        // behind.
        TempDir folder;
        std::string path = folder.path("file.bin");
        if (c.oldFile) calstest::writeFile(path, old);
        int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT | c.extraFlags, KERN_S_IWRITE);
        ASSERT_NE(h, -1);
        std::vector<uint8_t> written;
        if (c.writes) {
            written.assign(300, 1);
            EXPECT_EQ(kernWrite(h, written.data(), 300), 300u);
            // Going back to patch, as the savers do.
            EXPECT_EQ(kernSeek(h, 10, KERN_SEEK_SET), 10);
            // The patch covers offsets 10 and 11 and leaves the position at 12, in the middle of
            // the 300 bytes.
            EXPECT_EQ(kernWrite(h, "pp", 2), 2u);
            written[10] = written[11] = 'p';
            if (c.shortWrite) {
                // Arms the next write only. Of the 4 bytes of "tail" the first 2 are written, at
                // offsets 12 and 13, so written keeps its length of 300 and changes only there.
                kernTestShortWrite(1);
                EXPECT_EQ(kernWrite(h, "tail", 4), 2u);
                written[12] = 't', written[13] = 'a';
            }
        }
        // This holds for the truncating row as well: KERN_O_TRUNC must not empty the old file
        // before the handle ends.
        EXPECT_EQ(calstest::fileExists(path), c.oldFile) << "the name is untouched while the handle writes";
        if (c.oldFile) {
            EXPECT_EQ(calstest::readFile(path), old);
        }
        // Each ending uses the handle up, a commit that answers 0 included, so no kernClose
        // follows any of them.
        switch (c.ending) {
            case Ending::Close: kernClose(h); break;
            case Ending::Commit: EXPECT_EQ(kernCommit(h), c.committed); break;
            case Ending::Discard: kernDiscard(h); break;
        }
        kernTestReset();
        switch (c.after) {
            case Case::Old: EXPECT_EQ(calstest::readFile(path), old); break;
            case Case::New: EXPECT_EQ(calstest::readFile(path), written); break;
            // Existence is checked first so that a missing file cannot pass for an empty one.
            case Case::Empty: EXPECT_TRUE(calstest::fileExists(path) && calstest::readFile(path).empty()); break;
            case Case::None: EXPECT_FALSE(calstest::fileExists(path)); break;
        }
        // Any new file still lying beside the name would appear here as a second entry, even where
        // the name itself holds the right bytes.
        EXPECT_EQ(calstest::folderListing(folder.root), c.after == Case::None ? "" : "file.bin");
    }
}

// What commits flush changes when the disk has the new file, never what the name holds; a folder
// is flushed by the name of a file in it, which a batch gives once for the files it put there.
TEST_F(KernelTest, EveryFlushChoiceCommitsTheWholeNewFile) {
    const std::vector<uint8_t> old(1000, 7), written(300, 1);
    // The bare 7 goes in beside the named choices to show that an odd value still gives a complete
    // commit.
    for (int32_t what : {KERN_FLUSH_NONE, KERN_FLUSH_FILE, KERN_FLUSH_ALL, 7}) {
        SCOPED_TRACE(what);
        kernSetFlushOnCommit(what);
        std::string path = dir.path("file.bin");
        // Puts the longer old file back on each pass, so a pass cannot succeed on what the one
        // before it left at the same name.
        calstest::writeFile(path, old);
        int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
        ASSERT_NE(h, -1);
        EXPECT_EQ(kernWrite(h, written.data(), 300), 300u);
        EXPECT_EQ(kernCommit(h), 1);
        EXPECT_EQ(calstest::readFile(path), written);
        EXPECT_EQ(kernFlushFolder(path.c_str()), 1);
    }
    // The choice is set without a handle and outlasts the loop, so it is put back by hand.
    kernSetFlushOnCommit(KERN_FLUSH_ALL);
    EXPECT_EQ(kernFlushFolder(nullptr), 0);
#if !defined(_WIN32)
    EXPECT_EQ(kernFlushFolder(dir.path("missing/file.bin").c_str()), 0);
#endif
}

// What fails elsewhere while a handle is open (another save's allocation, on another thread)
// does not change what this handle commits.
TEST_F(KernelTest, AllocationRefusedElsewhereLeavesAnOpenSaveAlone) {
    std::string path = dir.path("save.bin");
    calstest::writeFile(path, std::vector<uint8_t>(1000, 7));
    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    EXPECT_EQ(kernWrite(h, "new", 3), 3u);
    std::thread other([] {
        // Counting starts at the arming, so 1 means the very next allocation, which is the one on
        // the line below.
        kernTestFailAllocation(1);
        EXPECT_EQ(kernAlloc(1, 16, __LINE__, kModule), nullptr);
    });
    // Joining before the close fixes the order: the refusal has certainly happened while h was
    // still open with unsaved bytes.
    other.join();
    kernClose(h);
    EXPECT_EQ(calstest::readFile(path), std::vector<uint8_t>({'n', 'e', 'w'}));
}

TEST_F(KernelTest, NewFileIsNamedBesideItsNameAndSaysWhatItIs) {
    std::string path = dir.path("drawing.cal");
    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    char name[4096] = {};
    uint32_t length = kernPendingName(h, name, sizeof name);
    ASSERT_GT(length, 0u);
    // The length counts the terminating zero, so a buffer of exactly that many bytes is enough.
    EXPECT_EQ(std::strlen(name) + 1, length);
    EXPECT_EQ(kernPendingName(h, nullptr, 0), length) << "the size it takes, without a buffer";
    std::string pending = name;
    // Guards the substr calls below, which throw if they start past the end of the string.
    ASSERT_GT(pending.size(), dir.root.size() + 1);
    EXPECT_EQ(pending.substr(0, dir.root.size()), dir.root) << pending;
    // ".drawing.cal." is 13 characters: a leading dot, the whole file name, and a dot before the
    // part that makes the name unique.
    EXPECT_EQ(pending.substr(dir.root.size() + 1, 13), ".drawing.cal.") << pending;
    // The new file is the only entry: drawing.cal itself does not exist before the handle ends.
    EXPECT_EQ(calstest::folderListing(dir.root), pending.substr(dir.root.size() + 1));
    EXPECT_EQ(kernIsPendingName(name), 1);
#if !defined(_WIN32)
    // The writer's process id stands right after the name. A process id alone can be checked
    // against running processes, which the next check depends on for the answer 0.
    EXPECT_EQ(pending.find(".drawing.cal." + std::to_string(getpid()) + "@"), dir.root.size() + 1) << pending;
    EXPECT_EQ(kernIsAbandonedPending(name, path.c_str()), 0) << "the file of a writer still running";
#endif
    kernDiscard(h);
    EXPECT_EQ(calstest::folderListing(dir.root), "");

    // Near misses, one rule each: no leading dot, no unique part, a part that is too short (abc),
    // and one with a character that does not belong (abc_de). The accepted name below has six
    // letters and digits in that place.
    const char* others[] = {"drawing.cal", ".drawing.cal.tmp", ".drawing.cal.abc.tmp", ".drawing.cal.abc_de.tmp",
                            "drawing.cal.abcdef.tmp", "", "/"};
    for (const char* other : others) EXPECT_EQ(kernIsPendingName(other), 0) << other;
    EXPECT_EQ(kernIsPendingName(nullptr), 0);
    // Nothing here creates some/folder, so the answer comes from the text of the name alone,
    // whatever folder stands before it.
    EXPECT_EQ(kernIsPendingName("some/folder/.x.Ab3dE9.tmp"), 1);

#if !defined(_WIN32)
    // A name as long as a file name may be still has a new file beside it. (Windows limits the
    // whole path to 260 characters besides.)
    std::string longest = dir.path(std::string(255, 'n'));
    // The usual pending name repeats the whole file name and adds to it. With 255 characters that
    // would pass the common limit for one name, so the kernel library must form a shorter one
    // here.
    h = kernOpen(longest.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    EXPECT_EQ(kernWrite(h, "x", 1), 1u);
    EXPECT_EQ(kernCommit(h), 1);
    EXPECT_EQ(calstest::readFile(longest).size(), 1u);
#endif
}

TEST_F(KernelTest, RemoveUnfinishedTakesAwayTheNewFilesOfOpenHandlesOnly) {
    std::string kept = dir.path("kept.bin");
    calstest::writeFile(kept, {1, 2, 3});
    // One handle over an existing file and one on a new name: the removal must take both new files
    // and spare kept.bin, which no handle has replaced yet.
    int64_t over = kernOpen(kept.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    int64_t fresh = kernOpen(dir.path("fresh.bin").c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(over, -1);
    ASSERT_NE(fresh, -1);
    EXPECT_EQ(kernWrite(over, "new", 3), 3u);
    EXPECT_EQ(kernWrite(fresh, "new", 3), 3u);
    // Compared for inequality because the pending names hold a part the test does not predict.
    EXPECT_NE(calstest::folderListing(dir.root), "kept.bin") << "the two new files are there";
    kernRemoveUnfinished();
#if !defined(_WIN32)
    EXPECT_EQ(calstest::folderListing(dir.root), "kept.bin");
#endif
    // (On Windows a removed file that a handle holds open goes when the handle is closed.)
    EXPECT_EQ(kernCommit(over), 0) << "its new file is gone";
    // Even a commit that fails ends its handle, which is why both are committed here and the
    // listing is taken only afterwards.
    EXPECT_EQ(kernCommit(fresh), 0);
    EXPECT_EQ(calstest::readFile(kept), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(calstest::folderListing(dir.root), "kept.bin");
}

// However many new files are written at once (a batch of -j 200), a signal handler's removal
// finds every one; the places of the list are taken again once their handles are closed.
TEST_F(KernelTest, RemovalOfUnfinishedFilesFindsEveryHandleOpenAtOnce) {
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        std::vector<int64_t> handles;
        for (int i = 0; i < 200; i++) {
            std::string path = dir.path("out" + std::to_string(i) + ".bin");
            int64_t handle = kernOpen(path.c_str(), KERN_O_WRONLY | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
            ASSERT_NE(handle, -1);
            ASSERT_EQ(kernWrite(handle, "new", 3), 3u);
            handles.push_back(handle);
        }
        kernRemoveUnfinished();
#if !defined(_WIN32)
        EXPECT_EQ(calstest::folderListing(dir.root), "") << "a new file was left";
#endif
        // Answers 0 because the new file was taken away, but still ends the handle. The second
        // round needs that, since it opens another 200.
        for (int64_t handle : handles) EXPECT_EQ(kernCommit(handle), 0);
        EXPECT_EQ(calstest::folderListing(dir.root), "");
    }
}

TEST_F(KernelTest, AppendingHandleWritesAtTheEndAndKeepsWhatWasThere) {
    std::string path = dir.path("log.bin");
    calstest::writeFile(path, std::vector<uint8_t>(1000, 7));
    // Opened without KERN_O_CREAT on a file that exists. Unlike the handles in the tests above,
    // this one must add to the old content and not replace it.
    int64_t h = kernOpen(path.c_str(), KERN_O_WRONLY | KERN_O_APPEND, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    // The seek itself succeeds and reports 0, yet the next write lands at the end: 1000 old bytes
    // and 10 new ones give position 1010.
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_SET), 0);
    EXPECT_EQ(kernWrite(h, "0123456789", 10), 10u);
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_CUR), 1010);
    kernClose(h);
    std::vector<uint8_t> after = calstest::readFile(path);
    ASSERT_EQ(after.size(), 1010u);
    // Offsets 999 and 1000 are the seam between the old bytes and the new: a write one byte early
    // or late would show here.
    EXPECT_EQ(after[999], 7);
    EXPECT_EQ(after[1000], '0');
}

TEST_F(KernelTest, StaleHandlesAreHarmless) {
    std::string path = dir.path("h.bin");
    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    // Taken while h is open, so the count includes it and one close must bring it to open - 1.
    uint64_t open = kernTestOpenHandles();
    kernClose(h);
    EXPECT_EQ(kernTestOpenHandles(), open - 1);
    char c;
    EXPECT_EQ(kernRead(h, &c, 1), 0u);
    EXPECT_EQ(kernWrite(h, &c, 1), 0u);
    EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_SET), -1);
    // Closing the same handle twice, or closing -1, must not lower the count again, as the last
    // check confirms.
    kernClose(h);
    kernClose(-1);
    EXPECT_EQ(kernTestOpenHandles(), open - 1);
}

TEST_F(KernelTest, AllocatorChecksOverflowAndKeepsAnAccount) {
    uint64_t live = kernTestLiveBlocks();
    EXPECT_EQ(kernAlloc(UINT64_MAX, 2, __LINE__, kModule), nullptr);
    // The product is exactly 2 to the power of 64, which wraps to 0. Unchecked, this would be a
    // request for no bytes, and such a request succeeds, as the empty block below shows, so the
    // caller would get a tiny block for a huge array.
    EXPECT_EQ(kernAlloc(uint64_t{1} << 32, uint64_t{1} << 32, __LINE__, kModule), nullptr);
    EXPECT_EQ(kernAllocZeroed(UINT64_MAX / 3, 4, __LINE__, kModule), nullptr);
    // Refused requests leave no trace in the account, so live stays the base for the counts below.
    EXPECT_EQ(kernTestLiveBlocks(), live);

    auto* zeroed = static_cast<uint8_t*>(kernAllocZeroed(1000, 4, __LINE__, kModule));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 4000; i++) ASSERT_EQ(zeroed[i], 0);
    // The pointer handed out must be a multiple of 16, whatever the allocator keeps in front of
    // the block for its account.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 16, 0u);
    void* empty = kernAlloc(0, 8, __LINE__, kModule);
    EXPECT_NE(empty, nullptr) << "a block of no bytes is still a block";
    EXPECT_EQ(kernTestLiveBlocks(), live + 2);
    // The module string passed as char16_t comes back as plain text with a colon after it, so a
    // leak can be traced to the place that allocated it.
    EXPECT_NE(calstest::describeLiveBlocks().find(".\\tests:"), std::string::npos);
    kernFree(zeroed, __LINE__, kModule);
    kernFree(empty, __LINE__, kModule);
    EXPECT_EQ(kernTestLiveBlocks(), live);
}

TEST_F(KernelTest, MemoryHelpers) {
    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {};
    kernMemCopy(b, a, 8);
    EXPECT_EQ(kernMemCompare(a, b, 8), 0);
    // Sets b[0] to b[3] only. The checks on b[3] and b[4] stand on both sides of that edge, where
    // 5 is the value copied from a.
    kernMemSet(b, 0xEE, 4);
    EXPECT_NE(kernMemCompare(a, b, 8), 0);
    EXPECT_EQ(b[3], 0xEE);
    EXPECT_EQ(b[4], 5);
    // The arrays differ by now, but a comparison of no bytes is equal.
    EXPECT_EQ(kernMemCompare(a, b, 0), 0);
}

TEST_F(KernelTest, InjectedFaultsHitTheArmedCallOnly) {
    // Counts calls from here: the first succeeds, the second returns null, and the third succeeds
    // again because the fault is spent.
    kernTestFailAllocation(2);
    void* first = kernAlloc(1, 8, __LINE__, kModule);
    void* second = kernAlloc(1, 8, __LINE__, kModule);
    void* third = kernAlloc(1, 8, __LINE__, kModule);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    kernFree(first, __LINE__, kModule);
    kernFree(third, __LINE__, kModule);
    // The refused call is counted too. The number is absolute and holds only because SetUp reset
    // the counter.
    EXPECT_EQ(kernTestAllocationCount(), 3u);

    std::string path = dir.path("f.bin");
    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    kernTestShortWrite(2);
    std::vector<uint8_t> data(64, 3);
    EXPECT_EQ(kernWrite(h, data.data(), 64), 64u);
    // Only "less than 64" is checked, so the test does not depend on how many bytes a short write
    // lets through.
    EXPECT_LT(kernWrite(h, data.data(), 64), 64u);
    EXPECT_EQ(kernWrite(h, data.data(), 64), 64u);
    // The file holds at least 128 bytes, from the two full writes. The short read takes at most
    // 63, so the full read after it needs at most 127 and cannot run into the end.
    kernSeek(h, 0, KERN_SEEK_SET);
    kernTestShortRead(1);
    EXPECT_LT(kernRead(h, data.data(), 64), 64u);
    EXPECT_EQ(kernRead(h, data.data(), 64), 64u);
    EXPECT_EQ(kernTestWriteCount(), 3u);
    EXPECT_EQ(kernTestReadCount(), 2u);
    kernClose(h);
}

#if !defined(_WIN32)
// Writes "new" through a handle on name and commits it; the handle's answer.
int32_t replaceWithNew(const std::string& name) {
    int64_t h = kernOpen(name.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    // -1 means the name was refused at the open, while 0 means a failed write or commit. The
    // refusal tests below compare with -1 and so require that no new file was ever started.
    if (h == -1) return -1;
    if (kernWrite(h, "new", 3) != 3) {
        kernDiscard(h);
        return 0;
    }
    return kernCommit(h);
}

const std::vector<uint8_t> kNew = {'n', 'e', 'w'};

TEST_F(KernelTest, ReplacedFileKeepsItsPermissionBitsAndOwner) {
    for (mode_t mode : {0600, 0640, 0604, 0755, 02750}) {
        SCOPED_TRACE(mode);
        std::string path = dir.path("mode.bin");
        calstest::writeFile(path, {1});
        // chmod sets the exact bits, which a creation mode would not, since the process's umask is
        // taken off that.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(replaceWithNew(path), 1);
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // 07777 drops the file type but keeps the set-group-ID bit, so 02750 is compared whole.
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(calstest::readFile(path), kNew);
    }
    if (geteuid() != 0) return;  // only root may give a file to another owner
    std::string path = dir.path("owned.bin");
    calstest::writeFile(path, {1});
    // chown takes plain numbers, so no accounts with these ids need to exist.
    ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
    ASSERT_EQ(replaceWithNew(path), 1);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 8765u);
}

TEST_F(KernelTest, SymlinkStaysAndTheFileItLeadsToIsReplaced) {
    ASSERT_EQ(mkdir(dir.path("elsewhere").c_str(), 0700), 0);
    std::string target = dir.path("elsewhere/target.bin");
    struct Case {
        const char* what;
        std::string leadsTo;
    };
    const Case cases[] = {{"absolute", target}, {"relative, into another folder", "elsewhere/target.bin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calstest::writeFile(target, {1, 2});
        std::string link = dir.path("link.bin");
        // Removes the link itself, not the file it leads to. On the first pass there is nothing to
        // remove, and the failure does not matter.
        std::remove(link.c_str());
        ASSERT_EQ(symlink(c.leadsTo.c_str(), link.c_str()), 0);
        std::string chain = dir.path("chain.bin");  // a link to the link
        std::remove(chain.c_str());
        ASSERT_EQ(symlink("link.bin", chain.c_str()), 0);
        // Writes through two links, chain.bin to link.bin to the target, so resolving just one
        // step would replace link.bin with a regular file.
        ASSERT_EQ(replaceWithNew(chain), 1);
        struct stat info;
        // lstat describes the link, where stat would follow it and report the target.
        ASSERT_EQ(lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link is still a link";
        ASSERT_EQ(lstat(chain.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(calstest::readFile(target), kNew);
        EXPECT_EQ(calstest::folderListing(dir.path("elsewhere")), "target.bin") << "the new file went beside the target";
    }
    // A link to a missing file: the file is made where the link leads, as an open would make it.
    std::remove(target.c_str());
    // link.bin still has the relative text from the last row and now leads to nothing, though the
    // folder elsewhere is still there.
    ASSERT_EQ(replaceWithNew(dir.path("link.bin")), 1);
    EXPECT_EQ(calstest::readFile(target), kNew);
    // A loop of links is no file.
    ASSERT_EQ(symlink("loop-b", dir.path("loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", dir.path("loop-b").c_str()), 0);
    // Following these links never ends, so the open must give up with an error.
    EXPECT_EQ(replaceWithNew(dir.path("loop-a")), -1);
}

TEST_F(KernelTest, NameThatIsNoRegularFileIsRefusedAndLeftAsItIs) {
    std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(replaceWithNew(fifo), -1);
    struct stat info;
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "never renamed over";
    EXPECT_EQ(replaceWithNew("/dev/null"), -1);
    ASSERT_EQ(lstat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(replaceWithNew(dir.root), -1) << "a folder";
    EXPECT_EQ(replaceWithNew(dir.root + "/"), -1);
    // The FIFO alone: none of the refusals left a pending file in the folder.
    EXPECT_EQ(calstest::folderListing(dir.root), "fifo");
    // A descriptor's name under /proc leads to a file with no folder to put a new file in.
    std::string path = dir.path("held.bin");
    calstest::writeFile(path, {1});
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    // The open descriptor keeps the file alive after its name is gone, so /proc/self/fd still
    // leads to a regular file, but to one without a place beside it.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(replaceWithNew(byDescriptor), -1);
    close(fd);
    EXPECT_EQ(calstest::folderListing(dir.root), "fifo");
}

// Root may write any file and folder: as root, the checks run in a child that is another user.
TEST_F(KernelTest, FileOrFolderThatMayNotBeWrittenIsRefusedWithTheOldFileKept) {
    std::string readOnly = dir.path("read-only.bin");
    calstest::writeFile(readOnly, {1, 2});
    // The folder around this file stays writable, and a rename over it would need no more than
    // that. The refusal must therefore come from looking at the file's own permission.
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    // A writable file in a folder that takes no new file: never written in place.
    ASSERT_EQ(mkdir(dir.path("closed").c_str(), 0700), 0);
    std::string inside = dir.path("closed/file.bin");
    calstest::writeFile(inside, {3, 4});
    // Gives one bool instead of using gtest checks, because a failed check inside a forked child
    // would not be recorded in the parent's test result.
    auto refusedAndKept = [&] {
        return replaceWithNew(readOnly) == -1 && calstest::readFile(readOnly) == std::vector<uint8_t>({1, 2}) &&
               replaceWithNew(inside) == -1 && calstest::readFile(inside) == std::vector<uint8_t>({3, 4}) &&
               calstest::folderListing(dir.path("closed")) == "file.bin";
    };
    bool asRoot = geteuid() == 0;
    if (asRoot) {
        if (!calstest::kForkTestable) GTEST_SKIP() << "root's checks run in a forked child";
        constexpr uid_t kNobody = 65534;
        // Everything is handed to the user the child becomes, so it can reach the files and a
        // refusal can come only from the mode bits, not from foreign ownership.
        for (const std::string& name : {dir.root, readOnly, dir.path("closed"), inside})
            ASSERT_EQ(chown(name.c_str(), kNobody, kNobody), 0) << name;
        ASSERT_EQ(chmod(dir.path("closed").c_str(), 0500), 0);
        EXPECT_EQ(calstest::runInForkedChild([&] {
                      // The group goes first, because once the user id is given up the process may
                      // no longer change its group. Only the child gives up root.
                      return setgid(kNobody) == 0 && setuid(kNobody) == 0 && refusedAndKept();
                  }),
                  "");
    } else {
        ASSERT_EQ(chmod(dir.path("closed").c_str(), 0500), 0);
        EXPECT_TRUE(refusedAndKept());
    }
    // Gives back the write permission without which an ordinary user could not delete file.bin
    // from this folder.
    chmod(dir.path("closed").c_str(), 0700);
}

// A host thread opens files and takes blocks without pause while the host forks: each child can
// still open a file and take a block, whatever lock the other thread held at the fork.
TEST_F(KernelTest, ChildOfAForkCanOpenAndAllocate) {
    if (!calstest::kForkBesideAllocatingThreadsTestable)
        GTEST_SKIP() << "the sanitizer's allocator keeps no lock usable in the child of a fork beside allocating threads";
    std::string path = dir.path("a.bin");
    calstest::writeFile(path, {1, 2, 3});
    std::atomic<bool> stop{false};
    // Runs through allocation, open, close and free in turn, so a fork can catch it inside any of
    // these calls.
    std::thread busy([&] {
        while (!stop.load()) {
            void* block = kernAlloc(1, 64, __LINE__, kModule);
            int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
            kernClose(handle);
            kernFree(block, __LINE__, kModule);
        }
    });
    // A single fork seldom falls in the moment when the other thread holds a lock, hence the many
    // rounds.
    for (int round = 0; round < 200; round++) {
        // Only the forking thread lives on in the child. A lock that busy held at that moment has
        // no owner left there to release it, so without care for forks in the kernel library the
        // child would wait on it forever.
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
    // Must come before the join, since busy leaves its loop only when it sees the flag.
    stop.store(true);
    busy.join();
}
#endif

}  // namespace
