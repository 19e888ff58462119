// SPDX-License-Identifier: MIT
// truncation_test.cpp - every valid file cut short: at every byte offset for small files, at a
// sampled set of offsets for large ones.
//
// A cut file either fails with a result code or, where the cut took only bytes that the image
// does not need, loads the image exactly; a Type 1 file cut to its bare header is a white page. It never crashes, leaks a block or a handle, loads a
// file that fltInfo refused, or reports success with pixels that differ from what was saved.
//
// A save cut short the same way (the disk full at an offset) fails with FLT_ERR_FILE_WRITE and
// leaves the old file byte for byte, or no file where there was none, and nothing beside it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hardening/hardening.h"
#include "platform/kernel/kernel_testing.h"

using calstest::Pattern;
using calstest::TempDir;
using hardening::Bitmap;
using hardening::Format;
using hardening::kFormats;

namespace {

struct Sample {
    const char* name;
    int32_t width;
    int32_t height;
    Pattern pattern;
    bool everyOffset;
};

// Small samples are cut at every offset; the large one at sampled offsets. The tiled formats get
// several tiles from each, with partial tiles on the right and at the bottom.
constexpr Sample kSmall = {"small", 600, 530, Pattern::Drawing, true};
constexpr Sample kLarge = {"large", 1800, 1300, Pattern::Drawing, false};

// For large files: every offset of the ODA document's structure (the text header's records are
// cut at every offset in the small files), then one in kStride, then every offset of the last
// bytes, where a stream's last codes and end marks lie.
constexpr size_t kDenseFrom = 2048;
constexpr size_t kDenseTo = 2560;
constexpr size_t kStride = 17;
constexpr size_t kDenseTail = 256;

constexpr size_t kType1HeaderSize = 2048;

// The offsets to cut at, longest cut first: the file is shortened in place from one to the next.
std::vector<size_t> cutOffsets(size_t size, bool everyOffset) {
    std::vector<size_t> offsets;
    for (size_t cut = size; cut-- > 0;) {
        bool take = everyOffset || (cut >= kDenseFrom && cut < kDenseTo) || cut + kDenseTail >= size ||
                    cut % kStride == 0;
        if (take) offsets.push_back(cut);
    }
    return offsets;
}

struct Outcome {
    size_t tried = 0;
    size_t loaded = 0;  // cuts that still loaded, each with the exact image
};

class TruncationSweep : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        kernTestReset();
        before = calstest::kernelCounts();
    }
    void TearDown() override { EXPECT_EQ(hardening::leftBehind(before), ""); }

    // Cuts file at each offset and checks each cut; stops at the first cut that breaks a rule.
    Outcome sweep(const std::string& what, const std::vector<uint8_t>& file, const Bitmap& original, bool everyOffset) {
        Outcome outcome;
        std::string path = dir.path("cut");
        calstest::writeFile(path, file);
        for (size_t cut : cutOffsets(file.size(), everyOffset)) {
            SCOPED_TRACE(what + " cut to " + std::to_string(cut) + " of " + std::to_string(file.size()) + " bytes");
            std::filesystem::resize_file(path, cut);
            FileInfo info{};
            int32_t infoResult = hardening::infoFile(path, &info);
            EXPECT_TRUE(infoResult == FLT_SUCCESS || infoResult < 0) << infoResult;
            if (infoResult == FLT_SUCCESS) {
                EXPECT_EQ(info.width, static_cast<uint32_t>(original.desc.width));
                EXPECT_EQ(info.height, static_cast<uint32_t>(original.desc.height));
            }
            Bitmap loaded(original.desc.width, original.desc.height);
            FileInfo loadInfo{};
            int32_t loadResult = hardening::loadFile(path, loaded, &loadInfo);
            EXPECT_TRUE(loadResult == FLT_SUCCESS || loadResult < 0) << loadResult;
            // A Type 1 file cut right after its text header has no data at all, which is how some
            // writers store a white page: it loads as one.
            bool whitePage = what.rfind("CALS Type 1", 0) == 0 && cut == kType1HeaderSize;
            if (loadResult == FLT_SUCCESS && whitePage) {
                EXPECT_EQ(calstest::firstDifference(Bitmap(original.desc.width, original.desc.height), loaded), "");
            } else if (loadResult == FLT_SUCCESS) {
                EXPECT_EQ(infoResult, FLT_SUCCESS) << "loaded a file that fltInfo refused";
                EXPECT_EQ(calstest::firstDifference(original, loaded), "") << "a cut file loaded with other pixels";
                outcome.loaded++;
            }
            EXPECT_EQ(hardening::leftBehind(before), "");
            outcome.tried++;
            if (HasFailure()) break;
        }
        std::printf("[ cuts     ] %s: %zu bytes, %zu offsets tried, %zu still loaded the whole image\n", what.c_str(),
                    file.size(), outcome.tried, outcome.loaded);
        return outcome;
    }

    TempDir dir;
    calstest::KernelCounts before{};
};

TEST_P(TruncationSweep, EveryCutGivesACodeOrTheExactImage) {
    const Format format = GetParam();
    for (const Sample& sample : {kSmall, kLarge}) {
        Bitmap original = hardening::drawn(sample.width, sample.height, sample.pattern);
        std::string path = dir.path("whole");
        ASSERT_EQ(hardening::saveFile(path, original, format.code), FLT_SUCCESS);
        std::vector<uint8_t> file = calstest::readFile(path);
        std::string what = std::string(format.name) + " " + sample.name;
        Outcome outcome = sweep(what, file, original, sample.everyOffset);
        EXPECT_GT(outcome.tried, 0u);
        // The whole file is never among the cuts; a cut that drops image data cannot load.
        EXPECT_LT(outcome.loaded, outcome.tried);
        if (HasFailure()) return;
        if (format.code == FMT_CALS_TYPE2) {
            sweep("bare ODA document " + std::string(sample.name), hardening::bareDocumentOf(file), original,
                  sample.everyOffset);
            if (HasFailure()) return;
        }
    }
}

TEST_P(TruncationSweep, EverySaveCutShortLeavesTheOldFile) {
    const Format format = GetParam();
    Bitmap original = hardening::drawn(kSmall.width, kSmall.height, kSmall.pattern);
    std::string whole = dir.path("whole");
    ASSERT_EQ(hardening::saveFile(whole, original, format.code), FLT_SUCCESS);
    const size_t size = calstest::readFile(whole).size();
    std::filesystem::remove(whole);
    std::vector<uint8_t> old(size + 1000);
    for (size_t i = 0; i < old.size(); i++) old[i] = static_cast<uint8_t>(1 + i % 253);
    const std::string over = dir.path("over");
    const std::string fresh = dir.path("fresh");
    size_t tried = 0;
    for (size_t cut : cutOffsets(size, false)) {
        SCOPED_TRACE(std::string(format.name) + " save cut at " + std::to_string(cut) + " of " + std::to_string(size));
        calstest::writeFile(over, old);
        for (const std::string& path : {over, fresh}) {
            kernTestLimitFileSize(static_cast<int64_t>(cut));
            int32_t result = hardening::saveFile(path, original, format.code);
            kernTestLimitFileSize(-1);
            EXPECT_EQ(result, FLT_ERR_FILE_WRITE);
        }
        EXPECT_TRUE(calstest::readFile(over) == old) << "the old file changed";
        EXPECT_EQ(calstest::folderListing(dir.root), "over") << "a failed save left a file";
        EXPECT_EQ(hardening::leftBehind(before), "");
        tried++;
        if (HasFailure()) return;
    }
    kernTestLimitFileSize(static_cast<int64_t>(size));
    EXPECT_EQ(hardening::saveFile(over, original, format.code), FLT_SUCCESS) << "the save fits exactly";
    kernTestLimitFileSize(-1);
    std::printf("[ cuts     ] %s save of %zu bytes cut at %zu offsets\n", format.name, size, tried);
}

std::string formatName(const ::testing::TestParamInfo<Format>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; c++)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, TruncationSweep, ::testing::ValuesIn(kFormats), formatName);

}  // namespace
