// SPDX-License-Identifier: MIT
// calstool_replace_test.cpp - what calstool promises about the file at an output's name: it holds
// the old file, or none, until the complete new one takes its place. A conversion that fails (a
// full disk, here the process's file size limit), or that SIGINT or SIGTERM stops, leaves the old
// file byte for byte and nothing beside it; the new file keeps the old one's permissions, and a
// symlink at the name stays a symlink. Outputs without a folder entry of their own (a device)
// still take the image directly. What a killed save leaves beside a name is never read as an
// image.
//
// calstool is started through the shell or fork and exec: on Windows the tests skip.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

std::string toolPath() { return std::string(CALS_BINARY_DIR) + "/bin/calstool"; }

std::string shellQuoted(const std::string& argument) {
    std::string text = "'";
    for (char c : argument) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// calstool's exit status; prefix runs in the same shell first (a ulimit, say).
int runTool(const std::vector<std::string>& arguments, const std::string& prefix = "") {
    std::string command = prefix + shellQuoted(toolPath());
    for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
    command += " >/dev/null 2>&1 </dev/null";
    int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// calstool started without waiting for it; its output goes nowhere.
pid_t startTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {toolPath()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// A P4 file of width x height with a pattern of the size, its padding bits clear.
std::vector<uint8_t> pbmOf(int32_t width, int32_t height, calstest::Pattern pattern = calstest::Pattern::Noise) {
    calstest::Bitmap bitmap(width, height);
    calstest::fill(bitmap, pattern, static_cast<uint32_t>(width));
    uint32_t rowBytes = bitmap.desc.bytesPerLine;
    uint32_t spare = rowBytes * 8 - static_cast<uint32_t>(width);
    for (int32_t y = 0; y < height; y++)
        bitmap.pixels[static_cast<size_t>(y) * rowBytes + rowBytes - 1] &= static_cast<uint8_t>(0xFF << spare);
    std::string text = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                       std::string(bitmap.pixels.begin(), bitmap.pixels.end());
    return std::vector<uint8_t>(text.begin(), text.end());
}

mode_t modeOf(const std::string& path) {
    struct stat facts {};
    return stat(path.c_str(), &facts) == 0 ? facts.st_mode & 07777 : 0;
}

class CalstoolReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(toolPath())) GTEST_SKIP() << "calstool was not built";
    }
    // Whether this calstool writes the format; asks calstool --version.
    bool writes(const std::string& format) {
        std::string listing = dir.path("formats.txt");
        std::string command = shellQuoted(toolPath()) + " --version >" + shellQuoted(listing) + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) return false;
        std::vector<uint8_t> text = calstest::readFile(listing);
        std::filesystem::remove(listing);
        std::string words(text.begin(), text.end());
        for (char& c : words) c = c == '\n' ? ' ' : c;
        return (" " + words + " ").find(" " + format + " ") != std::string::npos;
    }
    calstest::TempDir dir;
};

// Old files longer, shorter and as long as the new one, and one of text: the output is the new
// image to the byte with the old file's permissions. A second link to the old file keeps the old
// bytes: the name took a new file, the old one was never written.
TEST_F(CalstoolReplaceTest, OutputIsTheNewImageWithTheOldFilesPermissions) {
    const std::vector<uint8_t> image = pbmOf(333, 200);
    ASSERT_EQ(mkdir(dir.path("in").c_str(), 0700), 0);
    calstest::writeFile(dir.path("in/image.pbm"), image);
    ASSERT_EQ(runTool({"convert", dir.path("in/image.pbm"), dir.path("in/image.cal")}), 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> old;
        mode_t mode;
    };
    const Case cases[] = {
        {"longer PBM", pbmOf(1000, 900), 0640},
        {"shorter PBM", pbmOf(40, 7), 0600},
        {"same length", std::vector<uint8_t>(image.size(), 0x5A), 0644},
        {"empty", {}, 0604},
        {"text", std::vector<uint8_t>(70000, 'x'), 0660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output = dir.path("out.pbm");
        std::string link = dir.path("link.pbm");
        std::filesystem::remove(output);
        std::filesystem::remove(link);
        calstest::writeFile(output, c.old);
        ASSERT_EQ(chmod(output.c_str(), c.mode), 0);
        std::filesystem::create_hard_link(output, link);
        // --no-sync changes only what a power loss may leave.
        bool noSync = c.mode == 0600;
        std::vector<std::string> arguments = {"convert", dir.path("in/image.cal"), output};
        if (noSync) arguments.push_back("--no-sync");
        ASSERT_EQ(runTool(arguments), 0);
        EXPECT_TRUE(calstest::readFile(output) == image) << "the output holds other bytes than the image";
        EXPECT_EQ(modeOf(output), c.mode);
        EXPECT_TRUE(calstest::readFile(link) == c.old) << "the old file was written";
        EXPECT_EQ(calstest::folderListing(dir.root), "in link.pbm out.pbm");
    }
}

TEST_F(CalstoolReplaceTest, SymlinkAtTheOutputStaysALink) {
    calstest::writeFile(dir.path("image.pbm"), pbmOf(64, 64));
    ASSERT_EQ(mkdir(dir.path("real").c_str(), 0700), 0);
    for (const char* extension : {".cal", ".pbm"}) {
        SCOPED_TRACE(extension);
        std::string target = dir.path(std::string("real/target") + extension);
        std::string link = dir.path(std::string("link") + extension);
        calstest::writeFile(target, {1, 2, 3});
        ASSERT_EQ(symlink((std::string("real/target") + extension).c_str(), link.c_str()), 0);
        ASSERT_EQ(runTool({"convert", dir.path("image.pbm"), link}), 0);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_GT(calstest::readFile(target).size(), 3u);
    }
    EXPECT_EQ(calstest::folderListing(dir.path("real")), "target.cal target.pbm");
}

// A device or a FIFO has no folder entry to replace: the image goes to it all the same, every
// byte of it (more than a pipe holds at once), as to a file.
TEST_F(CalstoolReplaceTest, WritesToADevice) {
    calstest::writeFile(dir.path("image.pbm"), pbmOf(1000, 1000));
    EXPECT_EQ(runTool({"convert", "--format", "pbm", dir.path("image.pbm"), "/dev/null"}), 0);
    ASSERT_EQ(runTool({"convert", dir.path("image.pbm"), dir.path("file.pbm")}), 0);

    std::string fifo = dir.path("fifo.pbm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened without waiting for a writer; until calstool has finished, an empty read means only
    // that nothing has come yet.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> finished{false};
    std::vector<uint8_t> received;
    std::thread drain([&] {
        uint8_t buffer[4096];
        for (;;) {
            bool last = finished.load();
            ssize_t got = read(reader, buffer, sizeof buffer);
            if (got > 0) {
                received.insert(received.end(), buffer, buffer + got);
            } else if (last) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    int status = runTool({"convert", "--format", "pbm", dir.path("image.pbm"), fifo});
    finished = true;
    drain.join();
    close(reader);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(received.size(), calstest::readFile(dir.path("file.pbm")).size());
    EXPECT_TRUE(received == calstest::readFile(dir.path("file.pbm"))) << "the FIFO got other bytes than a file";
}

// The disk fills up (the file size limit of 8 KiB stands in for it) in every output format: the
// conversion fails, the old file stays byte for byte, a new name gets no file, and nothing else
// is left in the folder.
TEST_F(CalstoolReplaceTest, FailedConversionLeavesTheOldFileAsItWas) {
    ASSERT_EQ(mkdir(dir.path("in").c_str(), 0700), 0);
    std::string input = dir.path("in/big.pbm");
    calstest::writeFile(input, pbmOf(1200, 900));
    const std::vector<uint8_t> old(13000, 0x42);
    for (const char* format : {"cals1", "cals2", "ct4", "png", "pbm", "tiff", "pdf"}) {
        if (!writes(format)) continue;
        SCOPED_TRACE(format);
        std::string over = dir.path("victim");
        calstest::writeFile(over, old);
        EXPECT_EQ(runTool({"convert", "--format", format, input, over}, "ulimit -f 8; "), 1);
        EXPECT_TRUE(calstest::readFile(over) == old) << "the old file changed";
        std::string fresh = dir.path("fresh");
        EXPECT_EQ(runTool({"convert", "--format", format, input, fresh}, "ulimit -f 8; "), 1);
        EXPECT_FALSE(calstest::fileExists(fresh));
        EXPECT_EQ(calstest::folderListing(dir.root), "in victim");
    }
    // A Group 4 TIFF's data copied as they are into CALS Type 1, and several inputs in one
    // document, go by the same rule.
    if (!writes("tiff")) return;
    ASSERT_EQ(runTool({"convert", input, dir.path("in/big.tif")}), 0);
    const std::vector<std::vector<std::string>> conversions = {
        {"convert", dir.path("in/big.tif"), dir.path("victim.cal")},
        {"convert", input, input, dir.path("victim.tif")},
        {"convert", input, input, dir.path("victim.pdf")},
    };
    for (const std::vector<std::string>& conversion : conversions) {
        SCOPED_TRACE(conversion.back());
        calstest::writeFile(conversion.back(), old);
        EXPECT_EQ(runTool(conversion, "ulimit -f 8; "), 1);
        EXPECT_TRUE(calstest::readFile(conversion.back()) == old) << "the old file changed";
        std::filesystem::remove(conversion.back());
    }
}

// SIGINT, SIGTERM or SIGKILL at some moment of a conversion over an existing file: calstool ends
// by the signal or finishes; either way the name holds the old file or the complete new one. After
// SIGINT and SIGTERM no new file is left beside it; SIGKILL leaves at most the one it was writing.
TEST_F(CalstoolReplaceTest, InterruptedConversionRemovesItsNewFile) {
    ASSERT_EQ(mkdir(dir.path("in").c_str(), 0700), 0);
    std::string input = dir.path("in/big.pbm");
    calstest::writeFile(input, pbmOf(6000, 4000));
    std::string complete = dir.path("in/complete.cal");
    ASSERT_EQ(runTool({"convert", input, complete}), 0);
    const std::vector<uint8_t> expected = calstest::readFile(complete);
    const std::vector<uint8_t> old(5000, 0x42);
    std::mt19937 random(20261224);
    int stoppedMidway = 0;
    constexpr int kRuns = 18;
    for (int run = 0; run < kRuns; run++) {
        const int signals[] = {SIGTERM, SIGINT, SIGKILL};
        int signal = signals[run % 3];
        int delayMs = static_cast<int>(random() % 120);
        SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delayMs) + " ms");
        std::string output = dir.path("out.cal");
        calstest::writeFile(output, old);
        pid_t child = startTool({"convert", input, output});
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::vector<uint8_t> after = calstest::readFile(output);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal) << "calstool ends as the signal would have ended it";
            stoppedMidway++;
        }
        EXPECT_TRUE(after == old || after == expected) << "the name holds a part: " << after.size() << " bytes";
        if (signal == SIGKILL) {
            for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir.root)) {
                std::string name = entry.path().filename().string();
                if (name == "in" || name == "out.cal") continue;
                EXPECT_EQ(name.rfind(".out.cal.", 0), 0u) << name << " is no new file of the save";
                std::filesystem::remove(entry.path());
            }
        }
        EXPECT_EQ(calstest::folderListing(dir.root), "in out.cal");
    }
    std::printf("[ signals  ] %d of %d conversions ended by the signal\n", stoppedMidway, kRuns);
}

// What a killed save left beside a name is no image: a conversion refuses it, and a conversion
// to that name's file goes on past it and leaves it alone.
TEST_F(CalstoolReplaceTest, LeftoverNewFileIsNeverTakenForAnImage) {
    calstest::writeFile(dir.path("image.pbm"), pbmOf(64, 64));
    ASSERT_EQ(runTool({"convert", dir.path("image.pbm"), dir.path("out.cal")}), 0);
    std::string leftover = dir.path(".out.cal.Xy12Ab.tmp");
    std::filesystem::copy_file(dir.path("out.cal"), leftover);
    EXPECT_EQ(runTool({"convert", leftover, dir.path("from-leftover.pbm")}), 1);
    EXPECT_FALSE(calstest::fileExists(dir.path("from-leftover.pbm")));
    EXPECT_EQ(runTool({"convert", "--to", "pbm", "-o", dir.path("batch"), leftover, dir.path("out.cal")}), 1);
    EXPECT_EQ(calstest::folderListing(dir.path("batch")), "out.pbm");
    ASSERT_EQ(runTool({"convert", dir.path("image.pbm"), dir.path("out.cal")}), 0);
    EXPECT_TRUE(calstest::readFile(leftover) == calstest::readFile(dir.path("out.cal"))) << "the leftover was touched";
}

}  // namespace

#else

TEST(CalstoolReplaceTest, NeedsAPosixShell) { GTEST_SKIP() << "calstool is started through a POSIX shell"; }

#endif
