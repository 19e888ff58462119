// SPDX-License-Identifier: MIT
// save_whole_test.cpp - what fltSave promises about the file at its name: it holds the old file,
// or none, until the complete new one takes its place. A save that is refused or fails leaves the
// old file byte for byte and nothing beside it; a save killed at any moment leaves the old file or
// the complete new one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "hardening/hardening.h"
#include "platform/kernel/kernel_testing.h"
#include "support/forked_child.h"

using calstest::Pattern;
using calstest::TempDir;
using hardening::Bitmap;
using hardening::kFormats;

namespace {

std::vector<uint8_t> oldFile() {
    std::vector<uint8_t> bytes(13000);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(1 + i * 7 % 251);
    return bytes;
}

// Saves the filter refuses or that fail part way, in every format: over a file of 13 KB and to a
// new name.
TEST(SaveWhole, RefusedOrFailedSaveLeavesTheOldFileAndNothingBeside) {
    struct Case {
        const char* what;
        void (*spoil)(SaveRequest*, Bitmap*);
        int32_t expected;
        bool calsOnly;  // CT4 has no view perspective: it is written upright whatever the bitmap's
    };
    const Case cases[] = {
        {"view perspective 9", [](SaveRequest*, Bitmap* b) { b->desc.viewPerspective = 9; }, FLT_ERR_INVALID_PARAMETER, true},
        {"view perspective 0", [](SaveRequest*, Bitmap* b) { b->desc.viewPerspective = 0; }, FLT_ERR_INVALID_PARAMETER, true},
        {"8 bits per pixel", [](SaveRequest* r, Bitmap*) { r->bitsPerPixel = 8; }, FLT_ERR_BITS_PER_PIXEL, false},
        {"format 51", [](SaveRequest* r, Bitmap*) { r->formatCode = 51; }, FLT_ERR_FORMAT_NOT_SUPPORTED, false},
        {"no pixels", [](SaveRequest*, Bitmap* b) { b->desc.bits = nullptr; }, FLT_ERR_INVALID_PARAMETER, false},
    };
    const std::vector<uint8_t> old = oldFile();
    calstest::KernelCounts before = calstest::kernelCounts();
    for (const hardening::Format& format : kFormats) {
        for (const Case& c : cases) {
            if (c.calsOnly && format.code == FMT_CT4) continue;
            SCOPED_TRACE(std::string(format.name) + ", " + c.what);
            TempDir dir;
            std::string over = dir.path("drawing");
            std::string fresh = dir.path("fresh");
            calstest::writeFile(over, old);
            for (const std::string& path : {over, fresh}) {
                Bitmap bitmap = hardening::drawn(2000, 1500, Pattern::Drawing);
                SaveRequest request = hardening::saveRequestFor(path, bitmap, format.code);
                c.spoil(&request, &bitmap);
                EXPECT_EQ(fltSave(&request), c.expected);
            }
            EXPECT_TRUE(calstest::readFile(over) == old) << "the old file changed";
            EXPECT_EQ(calstest::folderListing(dir.root), "drawing");
        }
    }
    EXPECT_EQ(hardening::leftBehind(before), "");
}

#if !defined(_WIN32)

// A child process saves a large image over an existing file and is killed with SIGKILL after a
// random delay, over and over: each time the name holds the old bytes or the complete new file,
// and at most the killed save's own new file is left beside it.
TEST(SaveWhole, KilledSaveLeavesTheOldFileOrTheCompleteNewOne) {
    if (!calstest::kForkTestable) GTEST_SKIP() << "ThreadSanitizer does not follow threads into a fork";
    TempDir dir;
    Bitmap image = hardening::drawn(5000, 4000, Pattern::Noise, 5);
    std::string reference = dir.path("reference");
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(hardening::saveFile(reference, image, FMT_CALS_TYPE1), FLT_SUCCESS);
    auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const std::vector<uint8_t> complete = calstest::readFile(reference);
    std::filesystem::remove(reference);
    const std::vector<uint8_t> old = oldFile();
    std::mt19937 random(1224);
    constexpr int kKills = 16;
    int killedMidway = 0, leftovers = 0;
    for (int kill = 0; kill < kKills; kill++) {
        // Delays from none to a little past a whole save, so that every stage is hit.
        auto delay = std::chrono::microseconds(random() % (saveTime.count() * 6 / 5 + 1));
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
        std::string path = dir.path("drawing.cal");
        calstest::writeFile(path, old);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(hardening::saveFile(path, image, FMT_CALS_TYPE1) == FLT_SUCCESS ? 0 : 1);
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        killedMidway += WIFSIGNALED(status);
        std::vector<uint8_t> after = calstest::readFile(path);
        EXPECT_TRUE(after == old || after == complete) << "the name holds " << after.size() << " bytes of neither";
        if (after == complete) {
            Bitmap loaded(image.desc.width, image.desc.height);
            EXPECT_EQ(hardening::loadFile(path, loaded), FLT_SUCCESS);
            EXPECT_TRUE(calstest::samePixels(loaded, image));
        }
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir.root)) {
            std::string name = entry.path().filename().string();
            if (name == "drawing.cal") continue;
            EXPECT_EQ(kernIsPendingName(name.c_str()), 1) << name << " is no new file of a save";
            std::filesystem::remove(entry.path());
            leftovers++;
        }
        EXPECT_EQ(calstest::folderListing(dir.root), "drawing.cal");
    }
    std::printf("[ killed   ] %d of %d saves killed before they ended (a save takes %lld us); %d left their new file\n",
                killedMidway, kKills, static_cast<long long>(saveTime.count()), leftovers);
}

#endif

}  // namespace
