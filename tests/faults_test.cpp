// SPDX-License-Identifier: MIT
// faults_test.cpp - the fault-injection sweep: for a save and a load of every format, each
// allocation fails in turn, then each read and each write in turn comes back short.
//
// Every such run must answer with the code of its fault (never success), leave no live block and
// no open handle, and give the caller's bitmap its view perspective back. A failed save over an
// existing file leaves that file byte for byte as it was, a failed save to a new name leaves no
// file, and neither leaves anything else in the folder.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hardening/hardening.h"
#include "platform/kernel/kernel_testing.h"

using calstest::TempDir;
using hardening::Bitmap;
using hardening::Format;
using hardening::kFormats;

namespace {

enum class Fault { Allocation, Read, Write };

struct FaultKind {
    Fault fault;
    const char* name;
    int32_t expected;  // the result code every run with this fault must give
};
constexpr FaultKind kFaultKinds[] = {
    {Fault::Allocation, "allocation", FLT_ERR_NO_MEMORY},
    {Fault::Read, "short read", FLT_ERR_FILE_READ},
    {Fault::Write, "short write", FLT_ERR_FILE_WRITE},
};

// The counts of the calls that a fault-free run made, after kernTestReset before it.
struct CallCounts {
    uint64_t allocations = 0;
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t of(Fault fault) const {
        return fault == Fault::Allocation ? allocations : fault == Fault::Read ? reads : writes;
    }
};

CallCounts countsSinceReset() {
    return CallCounts{kernTestAllocationCount(), kernTestReadCount(), kernTestWriteCount()};
}

void arm(Fault fault, uint64_t n) {
    kernTestReset();
    switch (fault) {
        case Fault::Allocation: kernTestFailAllocation(n); break;
        case Fault::Read: kernTestShortRead(n); break;
        case Fault::Write: kernTestShortWrite(n); break;
    }
}

// The images that every format saves: several tiles in each direction for the tiled formats,
// with partial tiles at the right and at the bottom, widths that are multiples of 8 so that CT4
// keeps them, and a view perspective other than 1 so that the CALS savers must put it back.
struct Sample {
    const char* name;
    int32_t width;
    int32_t height;
};
constexpr Sample kSamples[] = {{"1040 x 600", 1040, 600}, {"2600 x 1100", 2600, 1100}};  // 6 and 18 tiles
constexpr int32_t kCallersPerspective = 3;

Bitmap sampleBitmap(const Sample& sample) {
    Bitmap bitmap = hardening::drawn(sample.width, sample.height, calstest::Pattern::Drawing);
    bitmap.desc.viewPerspective = kCallersPerspective;
    return bitmap;
}

// Old content of a file that a save would replace: no zero bytes, and longer than any save of the
// sample, so that any byte the save wrote over shows.
std::vector<uint8_t> oldContent(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(1 + (i * 31 + 7) % 251);
    return bytes;
}

class FaultSweep : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        kernTestReset();
        before = calstest::kernelCounts();
    }
    void TearDown() override {
        kernTestReset();
        EXPECT_EQ(hardening::leftBehind(before), "");
    }
    void sweepSave(const Format& format, const Sample& sample);
    TempDir dir;
    calstest::KernelCounts before{};
};

TEST_P(FaultSweep, EverySaveFaultGivesItsCodeAndLeavesNothingBehind) {
    const Format format = GetParam();
    for (const Sample& sample : kSamples) {
        sweepSave(format, sample);
        if (HasFailure()) return;
    }
}

// Fails each allocation, read and write of one save in turn, into a new file and over an old one.
void FaultSweep::sweepSave(const Format& format, const Sample& sample) {
    Bitmap bitmap = sampleBitmap(sample);
    std::string referencePath = dir.path("reference");
    kernTestReset();
    ASSERT_EQ(hardening::saveFile(referencePath, bitmap, format.code), FLT_SUCCESS);
    const CallCounts reference = countsSinceReset();
    const std::vector<uint8_t> complete = calstest::readFile(referencePath);
    const std::vector<uint8_t> old = oldContent(complete.size() + 4096);
    ASSERT_GT(reference.writes, 0u);

    uint64_t swept = 0;
    for (const FaultKind& kind : kFaultKinds) {
        for (uint64_t n = 1; n <= reference.of(kind.fault); n++) {
            SCOPED_TRACE(std::string(format.name) + " save of " + sample.name + ", " + kind.name + " " +
                         std::to_string(n));
            std::string freshPath = dir.path("fresh");
            std::string overPath = dir.path("over");
            calstest::writeFile(overPath, old);

            arm(kind.fault, n);
            int32_t freshResult = hardening::saveFile(freshPath, bitmap, format.code);
            kernTestReset();
            EXPECT_EQ(freshResult, kind.expected);
            EXPECT_EQ(bitmap.desc.viewPerspective, kCallersPerspective);
            EXPECT_EQ(hardening::leftBehind(before), "");
            EXPECT_FALSE(calstest::fileExists(freshPath)) << "a failed save to a new name left a file";

            arm(kind.fault, n);
            int32_t overResult = hardening::saveFile(overPath, bitmap, format.code);
            kernTestReset();
            EXPECT_EQ(overResult, kind.expected);
            EXPECT_EQ(bitmap.desc.viewPerspective, kCallersPerspective);
            EXPECT_EQ(hardening::leftBehind(before), "");
            EXPECT_TRUE(calstest::readFile(overPath) == old) << "the old file changed";
            EXPECT_EQ(calstest::folderListing(dir.root), "over reference") << "something was left beside the names";
            swept++;
            if (::testing::Test::HasFailure()) return;
        }
    }
    std::printf("[ sweep    ] %s save of %s: %llu allocations, %llu reads, %llu writes: %llu injection points\n",
                format.name, sample.name, static_cast<unsigned long long>(reference.allocations),
                static_cast<unsigned long long>(reference.reads), static_cast<unsigned long long>(reference.writes),
                static_cast<unsigned long long>(swept));
}

// The files that the load sweep reads: each format as the filter saves each sample, and a bare ODA
// document made from each Type 2 file.
struct LoadCase {
    std::string name;
    Sample sample;
    std::vector<uint8_t> bytes;
};

std::vector<LoadCase> loadCasesFor(const Format& format, const TempDir& dir) {
    std::vector<LoadCase> cases;
    for (const Sample& sample : kSamples) {
        Bitmap bitmap = sampleBitmap(sample);
        std::string path = dir.path("saved");
        if (hardening::saveFile(path, bitmap, format.code) != FLT_SUCCESS) return {};
        std::string name = std::string(format.name) + " of " + sample.name;
        cases.push_back({name, sample, calstest::readFile(path)});
        if (format.code == FMT_CALS_TYPE2)
            cases.push_back({"bare ODA document of " + std::string(sample.name), sample,
                             hardening::bareDocumentOf(cases.back().bytes)});
    }
    return cases;
}

TEST_P(FaultSweep, EveryLoadFaultGivesItsCodeAndLeavesNothingBehind) {
    const Format format = GetParam();
    std::vector<LoadCase> cases = loadCasesFor(format, dir);
    ASSERT_FALSE(cases.empty()) << "the sample did not save";
    for (const LoadCase& loadCase : cases) {
        std::string path = dir.path("load");
        calstest::writeFile(path, loadCase.bytes);
        FileInfo info{};
        Bitmap loaded(loadCase.sample.width, loadCase.sample.height);
        kernTestReset();
        ASSERT_EQ(hardening::loadFile(path, loaded, &info), FLT_SUCCESS) << loadCase.name;
        const CallCounts reference = countsSinceReset();
        ASSERT_GT(reference.reads, 0u);

        uint64_t swept = 0;
        for (const FaultKind& kind : kFaultKinds) {
            if (kind.fault == Fault::Write) continue;
            for (uint64_t n = 1; n <= reference.of(kind.fault); n++) {
                SCOPED_TRACE(loadCase.name + " load, " + kind.name + " " + std::to_string(n));
                Bitmap target(loadCase.sample.width, loadCase.sample.height);
                FileInfo targetInfo{};
                arm(kind.fault, n);
                int32_t result = hardening::loadFile(path, target, &targetInfo);
                kernTestReset();
                EXPECT_EQ(result, kind.expected);
                EXPECT_EQ(hardening::leftBehind(before), "");
                swept++;
                if (HasFailure()) return;
            }
        }
        std::printf("[ sweep    ] %s load: %llu allocations, %llu reads: %llu injection points\n", loadCase.name.c_str(),
                    static_cast<unsigned long long>(reference.allocations),
                    static_cast<unsigned long long>(reference.reads), static_cast<unsigned long long>(swept));
    }
}

TEST_P(FaultSweep, EveryInfoReadFaultGivesReadErrorAndLeavesFileInfoAlone) {
    const Format format = GetParam();
    std::vector<LoadCase> cases = loadCasesFor(format, dir);
    ASSERT_FALSE(cases.empty()) << "the sample did not save";
    for (const LoadCase& loadCase : cases) {
        std::string path = dir.path("info");
        calstest::writeFile(path, loadCase.bytes);
        FileInfo info{};
        kernTestReset();
        ASSERT_EQ(hardening::infoFile(path, &info), FLT_SUCCESS) << loadCase.name;
        const uint64_t reads = kernTestReadCount();
        for (uint64_t n = 1; n <= reads; n++) {
            SCOPED_TRACE(loadCase.name + " info, short read " + std::to_string(n));
            FileInfo untouched;
            std::memset(&untouched, 0x3C, sizeof untouched);
            FileInfo target = untouched;
            arm(Fault::Read, n);
            int32_t result = hardening::infoFile(path, &target);
            kernTestReset();
            EXPECT_EQ(result, FLT_ERR_FILE_READ);
            EXPECT_EQ(std::memcmp(&target, &untouched, sizeof target), 0) << "FileInfo written on failure";
            EXPECT_EQ(hardening::leftBehind(before), "");
            if (HasFailure()) return;
        }
        std::printf("[ sweep    ] %s info: %llu reads: %llu injection points\n", loadCase.name.c_str(),
                    static_cast<unsigned long long>(reads), static_cast<unsigned long long>(reads));
    }
}

std::string formatName(const ::testing::TestParamInfo<Format>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; c++)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FaultSweep, ::testing::ValuesIn(kFormats), formatName);

}  // namespace
