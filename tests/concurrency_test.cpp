// SPDX-License-Identifier: MIT
// concurrency_test.cpp - many threads saving and loading different files in all three formats at
// once, reading one shared file together, and two saving to one name; every result checked. Built in the thread-sanitizer
// preset too, where any data race fails the run.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hardening/hardening.h"
#include "platform/kernel/kernel_testing.h"

using calstest::Pattern;
using calstest::TempDir;
using hardening::Bitmap;
using hardening::kFormats;

namespace {

constexpr int kWriterThreads = 8;
constexpr int kRoundsPerThread = 10;
constexpr int kReaderThreads = 4;
constexpr int kReadsPerThread = 8;

// One thread's work: save, identify and load its own files, each round another format and size
// (some of them several tiles), and report what went wrong, if anything.
std::string saveAndLoadRounds(const TempDir& dir, int thread) {
    std::string failures;
    for (int round = 0; round < kRoundsPerThread; round++) {
        const hardening::Format& format = kFormats[(thread + round) % 3];
        int32_t width = 200 + 88 * thread + 8 * round;  // a multiple of 8, so CT4 keeps it
        int32_t height = 150 + 97 * round + thread;
        Pattern pattern = (thread + round) % 2 ? Pattern::Noise : Pattern::Drawing;
        Bitmap original = hardening::drawn(width, height, pattern, static_cast<uint32_t>(thread * 100 + round));
        std::string what = "thread " + std::to_string(thread) + " round " + std::to_string(round) + " " +
                           format.name + " " + std::to_string(width) + "x" + std::to_string(height) + ": ";
        std::string path = dir.path("t" + std::to_string(thread) + "-" + std::to_string(round));

        int32_t result = hardening::saveFile(path, original, format.code);
        if (result != FLT_SUCCESS) {
            failures += what + "save gave " + std::to_string(result) + "\n";
            continue;
        }
        FileInfo info{};
        result = hardening::infoFile(path, &info);
        if (result != FLT_SUCCESS || info.formatCode != format.code || info.width != static_cast<uint32_t>(width) ||
            info.height != static_cast<uint32_t>(height)) {
            failures += what + "info gave " + std::to_string(result) + "\n";
            continue;
        }
        Bitmap loaded(width, height);
        FileInfo loadInfo{};
        result = hardening::loadFile(path, loaded, &loadInfo);
        if (result != FLT_SUCCESS) {
            failures += what + "load gave " + std::to_string(result) + "\n";
            continue;
        }
        std::string difference = calstest::firstDifference(original, loaded);
        if (!difference.empty()) failures += what + "pixel " + difference + " differs\n";
    }
    return failures;
}

std::string loadSharedFile(const std::string& path, const Bitmap& original, int thread) {
    std::string failures;
    for (int read = 0; read < kReadsPerThread; read++) {
        Bitmap loaded(original.desc.width, original.desc.height);
        FileInfo info{};
        int32_t result = hardening::infoFile(path, &info);
        if (result != FLT_SUCCESS || info.width != static_cast<uint32_t>(original.desc.width)) {
            failures += "reader " + std::to_string(thread) + ": info gave " + std::to_string(result) + "\n";
            continue;
        }
        result = hardening::loadFile(path, loaded, &info);
        if (result != FLT_SUCCESS) {
            failures += "reader " + std::to_string(thread) + ": load gave " + std::to_string(result) + "\n";
        } else if (!calstest::samePixels(original, loaded)) {
            failures += "reader " + std::to_string(thread) + ": pixels differ\n";
        }
    }
    return failures;
}

TEST(Concurrency, ThreadsSaveAndLoadAllFormatsAtOnce) {
    kernTestReset();
    calstest::KernelCounts before = calstest::kernelCounts();
    TempDir dir;

    // The shared file: one Type 2 document with four tiles that every reader loads.
    Bitmap shared = hardening::drawn(900, 700, Pattern::Drawing, 7);
    std::string sharedPath = dir.path("shared");
    ASSERT_EQ(hardening::saveFile(sharedPath, shared, FMT_CALS_TYPE2), FLT_SUCCESS);

    std::vector<std::string> failures(kWriterThreads + kReaderThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriterThreads; t++)
        threads.emplace_back([&, t] { failures[static_cast<size_t>(t)] = saveAndLoadRounds(dir, t); });
    for (int t = 0; t < kReaderThreads; t++)
        threads.emplace_back([&, t] {
            failures[static_cast<size_t>(kWriterThreads + t)] = loadSharedFile(sharedPath, shared, t);
        });
    for (std::thread& thread : threads) thread.join();

    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_EQ(hardening::leftBehind(before), "");
}

// Two threads save different images to one name at once, round after round, in each format: the
// name ends with one of the two complete files, and nothing else is left in the folder.
TEST(Concurrency, TwoThreadsSavingToOneNameLeaveOneOfTheTwoFiles) {
    kernTestReset();
    calstest::KernelCounts before = calstest::kernelCounts();
    constexpr int kRounds = 6;
    for (const hardening::Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        TempDir dir;
        std::string path = dir.path("same-name");
        Bitmap first = hardening::drawn(1200, 900, Pattern::Drawing, 11);
        Bitmap second = hardening::drawn(1200, 900, Pattern::Noise, 12);
        for (int round = 0; round < kRounds; round++) {
            int32_t results[2] = {0, 0};
            std::thread a([&] { results[0] = hardening::saveFile(path, first, format.code); });
            std::thread b([&] { results[1] = hardening::saveFile(path, second, format.code); });
            a.join();
            b.join();
            EXPECT_EQ(results[0], FLT_SUCCESS);
            EXPECT_EQ(results[1], FLT_SUCCESS);
            Bitmap loaded(1200, 900);
            ASSERT_EQ(hardening::loadFile(path, loaded), FLT_SUCCESS) << "round " << round;
            EXPECT_TRUE(calstest::samePixels(loaded, first) || calstest::samePixels(loaded, second))
                << "round " << round << ": the file is neither of the two";
            EXPECT_EQ(calstest::folderListing(dir.root), "same-name");
        }
    }
    EXPECT_EQ(hardening::leftBehind(before), "");
}

}  // namespace
