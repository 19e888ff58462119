/* SPDX-License-Identifier: MIT */
// calstool_runs.h - the calstool tests' side of the built calstool: starting it with arguments
// in UTF-8 (through CreateProcessW on Windows, under Wine when cross-built; through the shell
// elsewhere), its standard input from a file, and what it wrote; the formats it was built with;
// the tests' own PBM files and a reader of its one-line JSON.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace calstest::tool {

// File names in these tests are UTF-8, as calstool takes them. On Windows a narrow std::string
// path would be read in the ANSI code page, so files are reached through UTF-16 paths.
std::filesystem::path u8path(const std::string& name);
std::string utf8Name(const std::filesystem::path& path);

std::string toolPath();

std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string slurp(const std::string& path);
std::string shellQuoted(const std::string& argument);

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs calstool with its output and errors into the two files, and its input from inPath
// (nothing when empty).
ToolRun runTool(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& errPath,
                const std::string& inPath = "");

// The lines of text that are not empty.
std::vector<std::string> lines(const std::string& text);

// The formats that the built calstool reads and writes, from the "formats:" line of its
// --version: a build without libpng or libtiff lacks png or tiff.
const std::set<std::string>& builtInFormats();
bool builtIn(const std::string& format);

std::vector<std::string> withFiles(std::vector<std::string> arguments, const std::vector<std::string>& files);

void writePbm(const std::string& path, const Bitmap& bitmap);
// The P4 file that calstool writes: "P4", the size, one white space, packed rows.
bool readPbm(const std::string& path, Bitmap* bitmap);
Bitmap drawingBitmap(int32_t width, int32_t height, uint32_t seed = 1);

// Saves bitmap through the filter as dir's file name, in the format, view perspective and
// resolution given; the file's path.
std::string saveThroughFilter(const TempDir& dir, const std::string& name, uint32_t formatCode, Bitmap bitmap,
                              int32_t perspective, int32_t dpi);

// A small JSON reader for calstool's one-line objects: the text of a field's value.
std::string jsonField(const std::string& object, const std::string& key);

class CalstoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(u8path(toolPath()))) GTEST_SKIP() << "calstool was not built (" << toolPath() << ")";
    }

    ToolRun run(const std::vector<std::string>& arguments, const std::string& inPath = "") {
        return runTool(arguments, dir.path("run.out"), dir.path("run.err"), inPath);
    }

    // Runs and expects exit status 0, showing what the tool said otherwise.
    ToolRun runOk(const std::vector<std::string>& arguments) {
        ToolRun result = run(arguments);
        std::string line;
        for (const std::string& argument : arguments) line += " " + argument;
        EXPECT_EQ(result.status, 0) << "calstool" << line << "\n" << result.out << result.err;
        return result;
    }

    TempDir dir;
};

}  // namespace calstest::tool
