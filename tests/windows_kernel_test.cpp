// SPDX-License-Identifier: MIT
// windows_kernel_test.cpp - the kernel's file handles where Windows and POSIX differ: file names
// in UTF-8, bytes never translated, the permission of a created file, and several handles on
// one file. Built and run on both; each case says what both must do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/kernel.h"
#include "platform/kernel/kernel_testing.h"
#include "support/test_support.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

using calstest::TempDir;

namespace {

namespace fs = std::filesystem;

fs::path fromUtf8(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string toUtf8(const fs::path& path) {
    std::u8string name = path.u8string();
    return std::string(reinterpret_cast<const char*>(name.data()), name.size());
}

bool ownerMayWrite(const std::string& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

// Joined byte by byte: a path built from std::string goes through the system's narrow code page
// on Windows, which is not UTF-8.
std::string utf8Path(const TempDir& dir, const std::string& name) { return dir.root + "/" + name; }

class WindowsKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernTestReset();
        openBefore = kernTestOpenHandles();
    }
    void TearDown() override { EXPECT_EQ(kernTestOpenHandles(), openBefore); }
    TempDir dir;
    uint64_t openBefore = 0;
};

TEST_F(WindowsKernelTest, NamesAreUtf8) {
    // Latin with diacritics, Greek, CJK, and a character outside the 16-bit plane (a surrogate
    // pair in UTF-16).
    const std::string names[] = {"Zeichnung-\xC3\xA4\xC3\xB6\xC3\xBC.cal", "\xCE\xB1\xCE\xB2\xCE\xB3.ct4",
                                 "\xE5\x9B\xB3\xE9\x9D\xA2.cal", "\xF0\x9F\x93\x90-tile.cal"};
    for (const std::string& name : names) {
        std::string path = utf8Path(dir, name);
        int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
        ASSERT_NE(h, -1) << name;
        EXPECT_EQ(kernWrite(h, "abc", 3), 3u);
        kernClose(h);

        // The folder holds the file under exactly that name, as the system's own calls see it.
        EXPECT_TRUE(fs::exists(fromUtf8(path))) << name;
        int64_t r = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
        ASSERT_NE(r, -1) << name;
        char back[4] = {};
        EXPECT_EQ(kernRead(r, back, 4), 3u);
        kernClose(r);
        EXPECT_EQ(std::string(back, 3), "abc");
    }
    std::vector<std::string> listed;
    std::string all;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.root)) {
        listed.push_back(toUtf8(entry.path().filename()));
        all += " [" + listed.back() + "]";
    }
    for (const std::string& name : names)
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name << " is not among" << all;
}

TEST_F(WindowsKernelTest, EmptyAndMalformedNamesOpenNothing) {
    EXPECT_EQ(kernOpen("", KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE), -1);
#if defined(_WIN32)
    // A lone continuation byte is no UTF-8; on POSIX a name is any bytes, so only Windows refuses.
    std::string malformed = utf8Path(dir, "bad-\x80-name.cal");
    EXPECT_EQ(kernOpen(malformed.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE), -1);
#endif
    EXPECT_EQ(kernOpen(dir.root.c_str(), KERN_O_RDONLY, KERN_S_IREAD), -1) << "a folder is no file";
}

TEST_F(WindowsKernelTest, BytesAreNeverTranslated) {
    // Line ends, Ctrl-Z (end of file in a Windows text stream) and NUL, with and without the text
    // and binary flags: what goes in comes out, and the file holds exactly those bytes.
    const std::vector<uint8_t> bytes = {'a', '\n', 'b', '\r', '\n', 0x1A, 'c', 0, '\n'};
    const uint32_t flagSets[] = {0, KERN_O_TEXT, KERN_O_BINARY};
    for (uint32_t extra : flagSets) {
        SCOPED_TRACE(extra);
        std::string path = dir.path("raw-" + std::to_string(extra) + ".bin");
        int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT | extra, KERN_S_IWRITE);
        ASSERT_NE(h, -1);
        EXPECT_EQ(kernWrite(h, bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
        EXPECT_EQ(kernSeek(h, 0, KERN_SEEK_CUR), static_cast<int64_t>(bytes.size()));
        kernClose(h);
        EXPECT_EQ(calstest::readFile(path), bytes);

        int64_t r = kernOpen(path.c_str(), KERN_O_RDONLY | extra, KERN_S_IREAD);
        ASSERT_NE(r, -1);
        uint8_t back[32] = {};
        uint32_t got = kernRead(r, back, sizeof back);
        EXPECT_EQ(std::vector<uint8_t>(back, back + got), bytes);
        kernClose(r);
    }
}

TEST_F(WindowsKernelTest, PermissionOfACreatedFile) {
    // 0x80 makes the new file writable; without it the file is read-only, yet the handle that
    // created it writes. An existing file keeps its permission whatever the mode.
    std::string writable = dir.path("writable.cal");
    int64_t h = kernOpen(writable.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(h, -1);
    kernClose(h);
    EXPECT_TRUE(ownerMayWrite(writable));

    std::string readOnly = dir.path("read-only.cal");
    h = kernOpen(readOnly.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IREAD);
    ASSERT_NE(h, -1);
    EXPECT_EQ(kernWrite(h, "xyz", 3), 3u) << "the creating handle may write";
    kernClose(h);
    EXPECT_FALSE(ownerMayWrite(readOnly));
    EXPECT_EQ(calstest::readFile(readOnly).size(), 3u);

    h = kernOpen(writable.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IREAD);
    ASSERT_NE(h, -1);
    kernClose(h);
    EXPECT_TRUE(ownerMayWrite(writable)) << "the mode applies to a file that the open creates";

    std::error_code error;
    fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add, error);  // so TempDir may remove it
}

TEST_F(WindowsKernelTest, SeveralHandlesOnOneFile) {
    // A writer writes a new file beside the name: a reader opened meanwhile reads the old file,
    // and keeps reading it whatever the writers do. Two writers at once each write their own;
    // the name ends with one of them whole. A name that a reader holds open is replaced on POSIX
    // and by Windows 10's rename; where the system cannot (Wine), the commit fails and the name
    // keeps the old file, never a part.
    std::string path = dir.path("shared.cal");
    const std::vector<uint8_t> old(10, 'o');
    calstest::writeFile(path, old);
    int64_t writer = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(writer, -1);
    EXPECT_EQ(kernWrite(writer, "0123456789", 10), 10u);
    int64_t reader = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    ASSERT_NE(reader, -1);
    int64_t second = kernOpen(path.c_str(), KERN_O_RDWR, KERN_S_IWRITE);
    ASSERT_NE(second, -1);
    const std::string secondBytes = "abcdefghijklmnop";
    EXPECT_EQ(kernWrite(second, secondBytes.data(), 16), 16u);
    EXPECT_EQ(kernSeek(writer, 0, KERN_SEEK_CUR), 10) << "each handle has its own position";
    EXPECT_EQ(kernSeek(second, 0, KERN_SEEK_CUR), 16);
    char back[16] = {};
    EXPECT_EQ(kernRead(reader, back, 5), 5u);
    EXPECT_EQ(std::string(back, 5), "ooooo") << "the reader sees the old file";
    int32_t replacedWhileRead = kernCommit(second);
#if !defined(_WIN32)
    EXPECT_EQ(replacedWhileRead, 1);
#endif
    std::vector<uint8_t> now = calstest::readFile(path);
    EXPECT_TRUE(replacedWhileRead == 1 ? now == std::vector<uint8_t>(secondBytes.begin(), secondBytes.end())
                                       : now == old);
    EXPECT_EQ(kernRead(reader, back, 5), 5u) << "the old file stays readable through the reader";
    EXPECT_EQ(std::string(back, 5), "ooooo");
    kernClose(reader);
    EXPECT_EQ(kernCommit(writer), 1);
    EXPECT_EQ(calstest::readFile(path), std::vector<uint8_t>({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
    EXPECT_EQ(calstest::folderListing(dir.root), "shared.cal");
}

TEST_F(WindowsKernelTest, FailedSaveLeavesTheOldFileAndNothingBeside) {
    // Discarded, or committed after a short write: the old file stays byte for byte, a new name
    // gets no file, and the folder holds nothing else. Committed: the name holds the new bytes.
    const std::vector<uint8_t> old(5000, 0x5A);
    for (bool existed : {true, false}) {
        for (int ending = 0; ending < 3; ending++) {
            SCOPED_TRACE(std::string(existed ? "over a file" : "new name") + ", ending " + std::to_string(ending));
            TempDir folder;
            std::string path = folder.path("drawing.cal");
            if (existed) {
                int64_t make = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
                ASSERT_NE(make, -1);
                EXPECT_EQ(kernWrite(make, old.data(), static_cast<uint32_t>(old.size())), old.size());
                ASSERT_EQ(kernCommit(make), 1);
            }
            int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
            ASSERT_NE(h, -1);
            EXPECT_EQ(kernWrite(h, "new", 3), 3u);
            if (ending == 0) {
                kernDiscard(h);
            } else if (ending == 1) {
                kernTestShortWrite(1);
                EXPECT_EQ(kernWrite(h, "tail", 4), 2u);
                EXPECT_EQ(kernCommit(h), 0);
            } else {
                EXPECT_EQ(kernCommit(h), 1);
            }
            kernTestReset();
            bool committed = ending == 2;
            if (committed) {
                EXPECT_EQ(calstest::readFile(path), std::vector<uint8_t>({'n', 'e', 'w'}));
            } else if (existed) {
                EXPECT_EQ(calstest::readFile(path), old);
            }
            EXPECT_EQ(fs::exists(fromUtf8(path)), existed || committed);
            size_t entries = 0;
            for (const fs::directory_entry& entry : fs::directory_iterator(fromUtf8(folder.root))) entries += entry.exists();
            EXPECT_EQ(entries, existed || committed ? 1u : 0u) << "nothing is left beside the name";
        }
    }
}

TEST_F(WindowsKernelTest, ReadOnlyFileIsNeverReplaced) {
    std::string path = dir.path("locked.cal");
    int64_t h = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IREAD);
    ASSERT_NE(h, -1);
    EXPECT_EQ(kernWrite(h, "old", 3), 3u);
    ASSERT_EQ(kernCommit(h), 1);
    ASSERT_FALSE(ownerMayWrite(path));
    bool root = false;
#if !defined(_WIN32)
    root = geteuid() == 0;  // root writes a read-only file as any other
#endif
    if (!root) {
        EXPECT_EQ(kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE), -1);
    }
    EXPECT_EQ(calstest::readFile(path), std::vector<uint8_t>({'o', 'l', 'd'}));
    std::error_code error;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, error);  // so TempDir may remove it
}

}  // namespace
