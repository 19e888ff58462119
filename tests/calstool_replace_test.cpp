// calstool_replace_test.cpp - a PBM written where a file is already: calstool writes over the old
// file where it lies and cuts it to the new length, instead of emptying it first. Whatever the
// old file's length, the new one holds exactly the new image, the file stays the same file (its
// inode, so its links and permissions), and outputs without a length (a device) still take the
// image.
//
// calstool is started through the shell: on Windows the tests skip.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

std::string shellQuoted(const std::string& argument) {
    std::string text = "'";
    for (char c : argument) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

int runTool(const std::vector<std::string>& arguments) {
    std::string command = shellQuoted(std::string(CALS_BINARY_DIR) + "/bin/calstool");
    for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
    command += " >/dev/null 2>&1 </dev/null";
    int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A P4 file of width x height with a pattern of the size, its padding bits clear.
std::vector<uint8_t> pbmOf(int32_t width, int32_t height) {
    calstest::Bitmap bitmap(width, height);
    calstest::fill(bitmap, calstest::Pattern::Noise, static_cast<uint32_t>(width));
    uint32_t rowBytes = bitmap.desc.bytesPerLine;
    uint32_t spare = rowBytes * 8 - static_cast<uint32_t>(width);
    for (int32_t y = 0; y < height; y++)
        bitmap.pixels[static_cast<size_t>(y) * rowBytes + rowBytes - 1] &= static_cast<uint8_t>(0xFF << spare);
    std::string text = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                       std::string(bitmap.pixels.begin(), bitmap.pixels.end());
    return std::vector<uint8_t>(text.begin(), text.end());
}

uint64_t inodeOf(const std::string& path) {
    struct stat facts {};
    return stat(path.c_str(), &facts) == 0 ? static_cast<uint64_t>(facts.st_ino) : 0;
}

class CalstoolReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::string(CALS_BINARY_DIR) + "/bin/calstool"))
            GTEST_SKIP() << "calstool was not built";
    }
    calstest::TempDir dir;
};

// Old files longer, shorter and as long as the new one, and one of text: the output is the new
// image to the byte, in the same inode, and a second link to it sees the same bytes.
TEST_F(CalstoolReplaceTest, WritesOverAnOldFileAndCutsItToTheNewLength) {
    const std::vector<uint8_t> image = pbmOf(333, 200);
    calstest::writeFile(dir.path("image.pbm"), image);
    ASSERT_EQ(runTool({"convert", dir.path("image.pbm"), dir.path("image.cal")}), 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> old;
    };
    const Case cases[] = {
        {"longer PBM", pbmOf(1000, 900)},
        {"shorter PBM", pbmOf(40, 7)},
        {"same length", std::vector<uint8_t>(image.size(), 0x5A)},
        {"empty", {}},
        {"text", std::vector<uint8_t>(70000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output = dir.path("out.pbm");
        std::string link = dir.path("link.pbm");
        std::filesystem::remove(output);
        std::filesystem::remove(link);
        calstest::writeFile(output, c.old);
        std::filesystem::create_hard_link(output, link);
        uint64_t inode = inodeOf(output);
        ASSERT_EQ(runTool({"convert", dir.path("image.cal"), output}), 0);
        std::vector<uint8_t> written = calstest::readFile(output);
        EXPECT_EQ(written.size(), image.size());
        EXPECT_TRUE(written == image) << "the output holds other bytes than the image";
        EXPECT_EQ(inodeOf(output), inode);
        EXPECT_TRUE(calstest::readFile(link) == written) << "the second link sees other bytes";
    }
}

// A device has no length to cut: the image goes to it all the same.
TEST_F(CalstoolReplaceTest, WritesToADevice) {
    calstest::writeFile(dir.path("image.pbm"), pbmOf(64, 64));
    EXPECT_EQ(runTool({"convert", "--format", "pbm", dir.path("image.pbm"), "/dev/null"}), 0);
}

}  // namespace

#else

TEST(CalstoolReplaceTest, NeedsAPosixShell) { GTEST_SKIP() << "calstool is started through a POSIX shell"; }

#endif
