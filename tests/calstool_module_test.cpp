// SPDX-License-Identifier: MIT
// calstool_module_test.cpp - calstool's PNG and TIFF module: loaded only when a PNG or TIFF file
// is read or written, so that info and the conversions between CALS, CT4 and PBM start without
// libpng and libtiff; looked for only in calstool's own installation, never in the working folder
// or a library search path; and, when it is missing, reported plainly while everything else
// keeps working.
//
// The dynamic loader tells which libraries a run loaded (LD_DEBUG=files, glibc); the installation
// without its module is a copy of the build's bin/calstool and lib/ in a temporary folder.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The module's place in the build tree, beside the filter's lib/.
constexpr const char* kModuleInLib = "calstool/calstool-raster.so";

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string shellQuoted(const std::string& argument) {
    std::string text = "'";
    for (char c : argument) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

std::string slurp(const std::string& path) {
    std::vector<uint8_t> bytes = calstest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs tool with the arguments in folder, with environment settings ("NAME=value") before it.
ToolRun runIn(const std::string& folder, const std::vector<std::string>& environment, const std::string& tool,
              const std::vector<std::string>& arguments) {
    std::string command = "cd " + shellQuoted(folder) + " && env";
    for (const std::string& setting : environment) command += " " + shellQuoted(setting);
    command += " " + shellQuoted(tool);
    for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
    std::string out = folder + "/run.out";
    std::string err = folder + "/run.err";
    command += " >" + shellQuoted(out) + " 2>" + shellQuoted(err) + " </dev/null";
    int raw = std::system(command.c_str());
    ToolRun result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

bool mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A P4 file of a small drawing, its rows' last bits beyond the width white, as calstool writes
// them: the files of a round trip then compare byte for byte.
void writeDrawingPbm(const std::string& path) {
    calstest::Bitmap bitmap(61, 40);
    calstest::fill(bitmap, calstest::Pattern::Drawing);
    for (int32_t y = 0; y < bitmap.desc.height; y++) bitmap.pixels[static_cast<size_t>(y) * 8 + 7] &= 0xF8;
    std::string text = "P4\n61 40\n" + std::string(bitmap.pixels.begin(), bitmap.pixels.end());
    calstest::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

class CalstoolModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(tool)) GTEST_SKIP() << "calstool was not built (" << tool << ")";
        if (!fs::exists(module)) GTEST_SKIP() << "calstool was built without its PNG and TIFF module (" << module << ")";
        writeDrawingPbm(dir.path("page.pbm"));
    }

    // bin/calstool and the project's libraries of lib/, without the module, under dir/install.
    std::string installWithoutModule() {
        fs::path prefix = fs::path(dir.path("install"));
        fs::create_directories(prefix / "bin");
        fs::create_directories(prefix / "lib");
        fs::copy_file(tool, prefix / "bin" / "calstool");
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(CALS_BINARY_DIR) / "lib")) {
            std::string name = entry.path().filename().string();
            if (name.rfind("lib", 0) == 0 && mentions(name, ".so"))
                fs::copy(entry.path(), prefix / "lib" / name, fs::copy_options::copy_symlinks);
        }
        return (prefix / "bin" / "calstool").string();
    }

    calstest::TempDir dir;
    std::string tool = std::string(CALS_BINARY_DIR) + "/bin/calstool";
    std::string module = std::string(CALS_BINARY_DIR) + "/lib/" + kModuleInLib;
};

// What the loader brought in for each command: the module and the two libraries only for PNG and
// TIFF files, read or written.
TEST_F(CalstoolModuleTest, LoadsLibpngAndLibtiffOnlyForPngAndTiffFiles) {
    struct Case {
        std::vector<std::string> arguments;
        bool needsModule;
    };
    const Case cases[] = {
        {{"convert", "page.pbm", "page.cal"}, false},
        {{"info", "page.cal"}, false},
        {{"info", "--json", "page.cal"}, false},
        {{"convert", "page.cal", "page.ct4"}, false},
        {{"convert", "page.ct4", "back.pbm"}, false},
        {{"convert", "--to", "ct2", "-o", "batch", "page.cal", "back.pbm"}, false},
        {{"convert", "page.cal", "page.png"}, true},
        {{"convert", "page.png", "from-png.cal"}, true},
        {{"convert", "page.cal", "page.tif"}, true},
        {{"convert", "page.tif", "from-tiff.pbm"}, true},
    };
    for (const Case& c : cases) {
        std::string command;
        for (const std::string& argument : c.arguments) command += " " + argument;
        SCOPED_TRACE(command);
        ToolRun run = runIn(dir.root, {"LD_DEBUG=files"}, tool, c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        // Without glibc's loader there is no account of the libraries to check.
        if (!mentions(run.err, "libcalsfilter")) GTEST_SKIP() << "the dynamic loader does not report its files";
        EXPECT_EQ(mentions(run.err, "calstool-raster"), c.needsModule);
        EXPECT_EQ(mentions(run.err, "libpng"), c.needsModule);
        EXPECT_EQ(mentions(run.err, "libtiff"), c.needsModule);
    }
}

// Without its module calstool says so, with the loader's reason and a failing exit status, for
// PNG and TIFF met as input or asked for as output, and leaves no output file; --version lists
// the formats that remain; CALS, CT4, PBM and PDF work as before.
TEST_F(CalstoolModuleTest, WithoutItsModuleRefusesPngAndTiffPlainlyAndDoesTheRest) {
    std::string installed = installWithoutModule();
    ASSERT_EQ(runIn(dir.root, {}, tool, {"convert", "page.pbm", "page.png"}).status, 0);
    ASSERT_EQ(runIn(dir.root, {}, tool, {"convert", "page.pbm", "page.tif"}).status, 0);
    const std::string reason = "cannot load calstool's PNG and TIFF module";

    ToolRun version = runIn(dir.root, {}, installed, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(mentions(version.out, "formats: cals1 cals2 ct4 pbm pdf\n")) << version.out;
    EXPECT_TRUE(mentions(version.err, "png: " + reason)) << version.err;
    EXPECT_TRUE(mentions(version.err, "(code -1015)")) << version.err;

    const std::vector<std::string> refused[] = {
        {"convert", "page.pbm", "out.png"},
        {"convert", "page.pbm", "out.tif"},
        {"convert", "page.png", "out.cal"},
        {"convert", "page.tif", "out.pbm"},
        {"convert", "--to", "tiff", "-o", "batch", "page.pbm"},
    };
    for (const std::vector<std::string>& arguments : refused) {
        SCOPED_TRACE(arguments[1] + " " + arguments[2]);
        ToolRun run = runIn(dir.root, {}, installed, arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(mentions(run.err, reason)) << run.err;
        EXPECT_TRUE(mentions(run.err, "calstool-raster.so")) << run.err;
    }
    for (const char* output : {"out.png", "out.tif", "out.cal", "out.pbm", "batch/page.tif"})
        EXPECT_FALSE(calstest::fileExists(dir.path(output))) << output;

    EXPECT_EQ(runIn(dir.root, {}, installed, {"convert", "page.pbm", "page.ct2"}).status, 0);
    ToolRun info = runIn(dir.root, {}, installed, {"info", "page.ct2"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(mentions(info.out, "CALS Type 2")) << info.out;
    ToolRun back = runIn(dir.root, {}, installed, {"convert", "page.ct2", "back.pbm"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(calstest::readFile(dir.path("back.pbm")), calstest::readFile(dir.path("page.pbm")));
}

// A module under its own name in the working folder, in a lib/calstool/ below it, or in a folder
// of the library search path is never loaded: only the one in calstool's installation is.
TEST_F(CalstoolModuleTest, TakesTheModuleOnlyFromItsOwnInstallation) {
    std::string installed = installWithoutModule();
    ASSERT_EQ(runIn(dir.root, {}, tool, {"convert", "page.pbm", "page.png"}).status, 0);
    fs::path root = fs::path(dir.root);
    fs::create_directories(root / "lib" / "calstool");
    fs::create_directories(root / "search");
    for (const fs::path& decoy : {root / "calstool-raster.so", root / "lib" / kModuleInLib, root / "search" /
                                  "calstool-raster.so"})
        fs::copy_file(module, decoy);
    const std::vector<std::string> environment = {"LD_LIBRARY_PATH=" + (root / "search").string() + ":.:lib"};

    ToolRun refused = runIn(dir.root, environment, installed, {"convert", "page.png", "out.pbm"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(mentions(refused.err, "cannot load calstool's PNG and TIFF module")) << refused.err;
    EXPECT_FALSE(calstest::fileExists(dir.path("out.pbm")));

    fs::create_directories(root / "install" / "lib" / "calstool");
    fs::copy_file(module, root / "install" / "lib" / kModuleInLib);
    ToolRun found = runIn(dir.root, environment, installed, {"convert", "page.png", "out.pbm"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(calstest::readFile(dir.path("out.pbm")), calstest::readFile(dir.path("page.pbm")));
}

}  // namespace

#else  // the checks rely on the Linux loader and the POSIX shell

TEST(CalstoolModuleTest, NeedsLinux) { GTEST_SKIP() << "the module's loading is checked on Linux"; }

#endif
