// calstool_races_test.cpp - calstool against a neighbour who changes files under it: a symlink
// planted at the new file of an output between its create and its first write, an input cut
// short or replaced while it is read. Each race runs a small loop on a thread of its own
// beside the runs of calstool, bounded in time, and the test asks what calstool may never do:
// write where the link leads, die of a signal, or say it succeeded with a picture of the
// wrong size.
// SPDX-License-Identifier: MIT
//
// calstool is started through the shell: on Windows the tests skip.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/calstool_runs.h"
#include "support/test_support.h"

namespace {

using namespace calstest::tool;

constexpr auto kRaceSeconds = std::chrono::seconds(20);  // the most a race loop runs

// A loop on a thread of its own that does one step again and again until it is stopped, or
// kRaceSeconds have passed.
class Neighbour {
public:
    explicit Neighbour(std::function<void()> step) : step_(std::move(step)) {
        thread_ = std::thread([this] {
            auto end = std::chrono::steady_clock::now() + kRaceSeconds;
            while (!stop_.load() && std::chrono::steady_clock::now() < end) step_();
        });
    }
    ~Neighbour() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::function<void()> step_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// How calstool ended: an exit status, or -signal when a signal ended it.
int endOf(const std::vector<std::string>& arguments) {
    std::string command = shellQuoted(toolPath());
    for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
    // exec, so that a signal that ends calstool is the shell's own status and not 128 + it.
    int raw = std::system(("exec " + command + " >/dev/null 2>&1 </dev/null").c_str());
    if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
    int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status > 128 ? -(status - 128) : status;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (!listing) return names;
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    return names;
}

bool isNewFileName(const std::string& name) {
    return name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Every new file of an output is replaced by a symlink to a file outside the folder as soon as
// it appears: a writer that reopens the new file by name writes the victim.
TEST(CalstoolRaces, ASymlinkAtTheNewFileIsNeverWrittenThrough) {
    if (!std::filesystem::exists(u8path(toolPath()))) GTEST_SKIP() << "calstool was not built";
    calstest::TempDir dir;
    ASSERT_EQ(mkdir(dir.path("out").c_str(), 0700), 0);
    std::string input = dir.path("page.pbm");
    writePbm(input, drawingBitmap(1200, 900));
    std::string victim = dir.path("victim");
    const std::vector<uint8_t> kept(100, 'v');
    calstest::writeFile(victim, kept);
    std::string folder = dir.path("out");
    struct Case {
        const char* format;
        const char* output;
    };
    const Case cases[] = {{"png", "page.png"}, {"pbm", "page.pbm"}, {"tiff", "page.tif"}, {"pdf", "page.pdf"}};
    std::atomic<int> planted{0};
    Neighbour neighbour([&] {
        for (const std::string& name : namesIn(folder)) {
            if (!isNewFileName(name)) continue;
            std::string path = folder + "/" + name;
            if (unlink(path.c_str()) == 0 && symlink(victim.c_str(), path.c_str()) == 0) planted++;
        }
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        if (!builtIn(c.format)) continue;
        for (int run = 0; run < 15; run++) {
            std::string output = folder + "/" + c.output;
            int end = endOf({"convert", input, output});
            EXPECT_GE(end, 0) << "calstool ended by signal " << -end;
            ASSERT_TRUE(calstest::readFile(victim) == kept) << "the image went through the symlink, run " << run;
            unlink(output.c_str());
        }
    }
    std::printf("%d symlinks planted\n", planted.load());
}

// A P4 input cut short and grown again while calstool converts it: each conversion ends with
// an exit status (never SIGBUS), and the output folder keeps no new file.
TEST(CalstoolRaces, AnInputCutShortWhileItIsReadIsAnErrorForThatFile) {
    if (!std::filesystem::exists(u8path(toolPath()))) GTEST_SKIP() << "calstool was not built";
    calstest::TempDir dir;
    ASSERT_EQ(mkdir(dir.path("out").c_str(), 0700), 0);
    std::string input = dir.path("page.pbm");
    writePbm(input, drawingBitmap(4000, 3000));
    off_t whole = static_cast<off_t>(std::filesystem::file_size(input));
    Neighbour neighbour([&] {
        int descriptor = open(input.c_str(), O_WRONLY);
        if (descriptor < 0) return;
        if (ftruncate(descriptor, 64) == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (ftruncate(descriptor, whole) != 0) std::this_thread::sleep_for(std::chrono::microseconds(10));
        close(descriptor);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    });
    const char* outputs[] = {"page.cal", "page.png", "page.tif", "page.ct4"};
    for (const char* output : outputs) {
        SCOPED_TRACE(output);
        for (int run = 0; run < 8; run++) {
            int end = endOf({"convert", input, dir.path("out") + "/" + output});
            EXPECT_GE(end, 0) << "calstool ended by signal " << -end;
        }
    }
    for (const std::string& name : namesIn(dir.path("out"))) EXPECT_FALSE(isNewFileName(name)) << name << " was left";
}

// An input replaced, again and again, by a file of another size between the reads of its
// header and of its pixels: every conversion that succeeds gives exactly the one picture or
// exactly the other, never one file's size with the other's pixels.
TEST(CalstoolRaces, AnInputReplacedWhileItIsReadGivesOnePictureWhole) {
    if (!std::filesystem::exists(u8path(toolPath()))) GTEST_SKIP() << "calstool was not built";
    calstest::TempDir dir;
    const calstest::Bitmap pictures[] = {drawingBitmap(130, 200, 1), drawingBitmap(64, 48, 2)};
    const std::string names[] = {dir.path("one.cal"), dir.path("two.cal")};
    for (int i = 0; i < 2; i++) {
        writePbm(dir.path("source.pbm"), pictures[i]);
        ASSERT_EQ(endOf({"convert", dir.path("source.pbm"), names[i]}), 0);
    }
    std::string input = dir.path("page.cal");
    std::string staged = dir.path("staged.cal");
    int turn = 0;
    Neighbour neighbour([&] {
        unlink(staged.c_str());
        if (link(names[turn].c_str(), staged.c_str()) == 0) rename(staged.c_str(), input.c_str());
        turn = 1 - turn;
    });
    int whole = 0;
    for (const char* output : {"page.pbm", "page.png", "page.pdf"}) {
        for (int run = 0; run < 60; run++) {
            std::string path = dir.path(output);
            int end = endOf({"convert", input, path});
            ASSERT_GE(end, 0) << "calstool ended by signal " << -end;
            if (end != 0 || std::string(output) != "page.pbm") continue;
            calstest::Bitmap read(1, 1);
            ASSERT_TRUE(readPbm(path, &read));
            bool one = calstest::samePixels(read, pictures[0]) && read.desc.width == 130 && read.desc.height == 200;
            bool two = calstest::samePixels(read, pictures[1]) && read.desc.width == 64 && read.desc.height == 48;
            ASSERT_TRUE(one || two) << "run " << run << ": " << read.desc.width << " x " << read.desc.height
                                    << " holding neither picture";
            whole++;
        }
    }
    std::printf("%d whole pictures\n", whole);
}

// The shell's status of a pipeline's first command (or of the last one waited for), which runs
// with TMPDIR set to folder.
int firstStatusOf(const std::string& pipeline, const std::string& folder) {
    // Job control, so that a job in the background takes SIGINT as a job in a terminal does.
    std::string script = "set -m; TMPDIR=" + shellQuoted(folder) + "; export TMPDIR; " + pipeline +
                         "; exit ${PIPESTATUS[0]}";
    int raw = std::system(("bash -c " + shellQuoted(script) + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Every way calstool is ended while it holds a temporary file (the copy of standard input, the
// output bound for standard output) removes the file: the reader of standard output gone
// (SIGPIPE, quietly, status 141), SIGINT, SIGTERM and SIGHUP while standard input still comes.
TEST(CalstoolRaces, ASignalLeavesNoTemporaryFileBehind) {
    if (!std::filesystem::exists(u8path(toolPath()))) GTEST_SKIP() << "calstool was not built";
    calstest::TempDir dir;
    ASSERT_EQ(mkdir(dir.path("tmp").c_str(), 0700), 0);
    std::string page = dir.path("page.cal");
    writePbm(dir.path("page.pbm"), drawingBitmap(3000, 2000));
    ASSERT_EQ(endOf({"convert", dir.path("page.pbm"), page}), 0);
    std::string tool = shellQuoted(toolPath());
    struct Case {
        const char* name;
        std::string pipeline;
        int status;
    };
    const Case cases[] = {
        {"SIGPIPE on standard output", tool + " convert " + shellQuoted(page) + " - --format pbm | head -c 10", 141},
        {"SIGPIPE with the input from standard input",
         tool + " convert - - --format pbm <" + shellQuoted(page) + " | head -c 10", 141},
        {"SIGTERM while standard input comes",
         "(cat " + shellQuoted(page) + "; sleep 3) | " + tool + " convert - " + shellQuoted(dir.path("out.cal")) +
             " & sleep 0.5; kill -TERM $!; wait $!",
         128 + SIGTERM},
        {"SIGINT while standard input comes",
         "(cat " + shellQuoted(page) + "; sleep 3) | " + tool + " convert - " + shellQuoted(dir.path("out.cal")) +
             " & sleep 0.5; kill -INT $!; wait $!",
         128 + SIGINT},
        {"SIGHUP while standard input comes",
         "(cat " + shellQuoted(page) + "; sleep 3) | " + tool + " convert - " + shellQuoted(dir.path("out.cal")) +
             " & sleep 0.5; kill -HUP $!; wait $!",
         128 + SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstStatusOf(c.pipeline, dir.path("tmp")), c.status);
        EXPECT_EQ(calstest::folderListing(dir.path("tmp")), "") << "left in TMPDIR";
        for (const std::string& name : namesIn(dir.root)) EXPECT_FALSE(isNewFileName(name)) << name << " was left";
    }
}

}  // namespace

#endif  // !_WIN32
