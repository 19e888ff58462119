// format_contract_test.cpp - what every row of calstool's format registry promises: the facts that
// describe gives are the facts of the image that read gives (size, resolution, perspective,
// pages), and what the row's writer writes its reader reads back, pixel for pixel. One table, a
// row a format; a format added to the registry is tested here without a line of its own.
//
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/formats/image_files.h"
#include "tools/formats/registry.h"

namespace calstool {
namespace {

// A small page whose rows and columns all differ, so that any turn or mirror shows: a frame on
// two sides only, a diagonal and a block off the centre. Both sides are whole bytes, as CT4
// stores its rows whatever way the page is turned.
Image drawnPage(int32_t width, int32_t height, int32_t viewPerspective) {
    Image image;
    EXPECT_TRUE(allocateImage(&image, width, height));
    for (int32_t x = 0; x < width; x++) image.set(x, 0);
    for (int32_t y = 0; y < height; y++) image.set(0, y);
    for (int32_t i = 0; i < width && i < height; i++) image.set(i, i / 2);
    for (int32_t y = height / 4; y < height / 2; y++)
        for (int32_t x = width / 2; x < width * 3 / 4; x++) image.set(x, y);
    image.xResolution = 300;
    image.yResolution = 300;
    image.viewPerspective = viewPerspective;
    return image;
}

class FormatContractTest : public ::testing::TestWithParam<const FormatRow*> {
protected:
    static void SetUpTestSuite() { loaded_ = succeeded(loadFilter(&filter_)); }
    static void TearDownTestSuite() { unloadFilter(&filter_); }

    void SetUp() override {
        const FormatRow& row = *GetParam();
        if (!loaded_) GTEST_SKIP() << "the filter cannot be loaded";
        if (!row.read || !row.write || !row.describe) GTEST_SKIP() << row.title << " is not read and written alike";
        Failure support = formatSupport(row.format);
        if (!succeeded(support)) GTEST_SKIP() << failureLine(row.title, support);
        folder_ = std::filesystem::temp_directory_path() /
                  ("calstool-contract-" + std::string(row.name) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    static Filter filter_;
    static bool loaded_;
    std::filesystem::path folder_;
};

Filter FormatContractTest::filter_;
bool FormatContractTest::loaded_ = false;

// The facts of the file and the image read from it agree, and the image is the page written.
void expectDescribedAsRead(const Filter& filter, const FormatRow& row, const std::string& file, const Image& written) {
    ImageFacts facts;
    ASSERT_TRUE(succeeded(describeImageFile(filter, file, 1, &facts)));
    Image read;
    Format format = Format::None;
    ReadNotes notes;
    ASSERT_TRUE(succeeded(readImageFile(filter, file, kDefaultMaxPixels, &read, &format, &notes)));
    EXPECT_EQ(facts.format, row.format);
    EXPECT_EQ(format, row.format);
    EXPECT_EQ(facts.width, static_cast<uint32_t>(read.width));
    EXPECT_EQ(facts.height, static_cast<uint32_t>(read.height));
    EXPECT_EQ(facts.viewPerspective, read.viewPerspective);
    EXPECT_EQ(facts.pages, 1u);
    if (row.has(FORMAT_HOLDS_NO_RESOLUTION)) {
        EXPECT_EQ(facts.xResolution, 0u);
        EXPECT_FALSE(read.resolutionKnown);
    } else {
        EXPECT_EQ(facts.xResolution, static_cast<uint32_t>(read.xResolution));
        EXPECT_EQ(facts.yResolution, static_cast<uint32_t>(read.yResolution));
    }
    // The page as written, in the perspective that the row keeps or upright.
    Image expectedStore;
    const Image* expected = nullptr;
    ASSERT_TRUE(succeeded(pageForOutput(written, row.has(FORMAT_KEEPS_PERSPECTIVE), 1, &expectedStore, &expected)));
    EXPECT_EQ(read.viewPerspective, expected->viewPerspective);
    EXPECT_TRUE(samePixels(read, *expected));
    if (!row.has(FORMAT_HOLDS_NO_RESOLUTION)) {
        EXPECT_EQ(read.xResolution, expected->xResolution);
    }
}

TEST_P(FormatContractTest, DescribeAgreesWithReadAndReadGivesWhatWriteWrote) {
    const FormatRow& row = *GetParam();
    // Upright, and turned a quarter (rows become columns) to test the perspective's way through.
    for (int32_t viewPerspective : {1, 6}) {
        SCOPED_TRACE("view perspective " + std::to_string(viewPerspective));
        Image page = drawnPage(96, 56, viewPerspective);
        std::string file = path("page-" + std::to_string(viewPerspective) + formatExtension(row.format));
        std::vector<std::string> warnings;
        ASSERT_TRUE(succeeded(writeImageFile(filter_, file, row.format, page, 2, &warnings)));
        expectDescribedAsRead(filter_, row, file, page);
    }
}

std::string rowName(const ::testing::TestParamInfo<const FormatRow*>& info) { return info.param->name; }

INSTANTIATE_TEST_SUITE_P(EveryRow, FormatContractTest, ::testing::ValuesIn(formatRows()), rowName);

std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lists of formats that the manual page and the help texts write out are the registry's rows,
// in their order; the option's help and the completion take them from the rows themselves.
TEST(FormatRegistryTest, EveryListOfFormatsIsTheRows) {
    const std::vector<const FormatRow*>& rows = formatRows();
    std::string names = formatChoiceList();
    std::string source = CALS_SOURCE_DIR;
    EXPECT_NE(slurp(source + "/tools/cli/calstool.1").find("The output format: " + names + "."), std::string::npos)
        << names;
    EXPECT_NE(slurp(source + "/tools/cli/calstool.bash-completion").find("--version"), std::string::npos);
    // Every extension of a row is named in the convert command's help.
    std::string help = slurp(source + "/tools/cli/cli.cpp");
    for (const FormatRow* row : rows) {
        std::istringstream extensions(row->extensions);
        for (std::string extension; extensions >> extension;)
            EXPECT_NE(help.find(extension), std::string::npos) << extension;
        EXPECT_EQ(formatFromName(row->name), row->format);
        EXPECT_EQ(formatFromExtension("page" + formatExtension(row->format)), row->format);
    }
}

}  // namespace
}  // namespace calstool
