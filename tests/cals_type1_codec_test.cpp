// SPDX-License-Identifier: MIT
// cals_type1_codec_test.cpp - the CALS Type 1 handlers with a codec under the test's control: what
// the untiled save and load hand the codec, what they make of its result, and the caller's view
// perspective around the call.
//
// The program defines faxSavePlain and faxLoadPlain itself (support/codec_stand_in.h says how
// that works, and why the tests skip on Windows).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/CT2Tools/cals_header.h"
#include "Common/CT2Tools/cals_type1.h"
#include "filter/calsfilter.h"
#include "host/fax.h"
#include "host/kernel.h"
#include "platform/kernel/kernel_testing.h"
#include "support/cals_records.h"
#include "support/codec_stand_in.h"
#include "support/leak_check.h"
#include "support/test_support.h"

using calstest::Bitmap;
using calstest::TempDir;

namespace {

// What the stand-in returns and what it was given.
struct PlainCodec {
    int32_t saveResult = 1;
    int saveCalls = 0;
    int32_t seenViewPerspective = 0;
    int64_t seenPosition = -1;
    uint32_t seenBitsPerPixel = 0, seenFormatCode = 0, seenSaveParam = 0;
    uint64_t seenCodecValue1 = 0, seenCodecValue2 = 0;
    uint64_t seenZeros = 1;  // the four trailing arguments ORed together

    int32_t loadResult = 1;
    int loadCalls = 0;
    FaxHeader seenHeader{};
    int32_t seenFileInfoPerspective = 0;
    uint64_t seenLoadValue1 = 0, seenLoadValue2 = 0;
    uint32_t seenCodecParam = 0;
};

PlainCodec& codec() {
    static PlainCodec instance;
    return instance;
}

}  // namespace

#if !defined(_WIN32)
extern "C" {

FAX_API int32_t faxSavePlain(const SaveRequest*, int64_t handle, const BitmapDesc* bitmap, uint32_t bitsPerPixel,
                             uint32_t formatCode, uint32_t saveParam, uint64_t codecValue1, uint64_t codecValue2,
                             uint64_t zero1, uint32_t zero2, uint64_t zero3, uint64_t zero4) {
    PlainCodec& c = codec();
    c.saveCalls++;
    c.seenViewPerspective = bitmap->viewPerspective;
    c.seenPosition = kernSeek(handle, 0, KERN_SEEK_CUR);
    c.seenBitsPerPixel = bitsPerPixel;
    c.seenFormatCode = formatCode;
    c.seenSaveParam = saveParam;
    c.seenCodecValue1 = codecValue1;
    c.seenCodecValue2 = codecValue2;
    c.seenZeros = zero1 | zero2 | zero3 | zero4;
    return c.saveResult;
}

FAX_API int32_t faxLoadPlain(const LoadRequest*, int64_t, const FaxHeader* faxHeader, FileInfo* fileInfo,
                             BitmapDesc*, uint64_t codecValue1, uint32_t codecParam, uint64_t codecValue2) {
    PlainCodec& c = codec();
    c.loadCalls++;
    std::memcpy(&c.seenHeader, faxHeader, sizeof c.seenHeader);
    c.seenFileInfoPerspective = fileInfo->viewPerspective;
    c.seenLoadValue1 = codecValue1;
    c.seenCodecParam = codecParam;
    c.seenLoadValue2 = codecValue2;
    return c.loadResult;
}

}  // extern "C"
#endif

namespace {

class CalsType1CodecTest : public calstest::LeakCheckedTest {
protected:
    void SetUp() override {
        if (!calstest::kCodecStandInLinked) GTEST_SKIP() << calstest::kNoCodecStandIn;
        codec() = PlainCodec{};
        startLeakCheck();
    }

    TempDir dir;
};

// The codec's save result comes back unchanged, success values above 1 included; the codec is
// called at the end of the header with view perspective 1 and the request's values, and the
// caller's view perspective is back afterwards whatever the codec returned.
TEST_F(CalsType1CodecTest, SaveReturnsTheCodecResultUnchanged) {
    for (int32_t codecResult : {1, 2, 77, 0, -5, -123}) {
        codec() = PlainCodec{};
        codec().saveResult = codecResult;
        Bitmap bitmap(300, 200);
        bitmap.desc.viewPerspective = 6;
        std::string path = dir.path("saved.cal");
        SaveRequest request{path.c_str(), &bitmap.desc, 1, FMT_CALS_TYPE1, 0x51, 0x1234567890ull, 0xABCDEFull};
        int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
        ASSERT_NE(handle, -1);
        EXPECT_EQ(calsSaveType1(&request, handle), codecResult) << codecResult;
        kernClose(handle);
        EXPECT_EQ(codec().saveCalls, 1);
        EXPECT_EQ(codec().seenViewPerspective, 1) << codecResult;
        EXPECT_EQ(bitmap.desc.viewPerspective, 6) << codecResult;
        EXPECT_EQ(codec().seenPosition, int64_t{CALS_HEADER_SIZE});
        EXPECT_EQ(codec().seenBitsPerPixel, 1u);
        EXPECT_EQ(codec().seenFormatCode, uint32_t{FMT_CALS_TYPE1});
        EXPECT_EQ(codec().seenSaveParam, 0x51u);
        EXPECT_EQ(codec().seenCodecValue1, 0x1234567890ull);
        EXPECT_EQ(codec().seenCodecValue2, 0xABCDEFull);
        EXPECT_EQ(codec().seenZeros, 0u);
    }
}

// Any load result of 1 or more is success; anything below is returned as the codec gave it. The
// codec gets format 70, the data at 2048, the rorient record's flag, and the file information
// with the bitmap's view perspective.
TEST_F(CalsType1CodecTest, LoadCountsEveryResultFromOneAsSuccess) {
    struct Case {
        int32_t codecResult, result;
    };
    const Case cases[] = {{1, FLT_SUCCESS}, {2, FLT_SUCCESS}, {1000, FLT_SUCCESS}, {0, 0}, {-7, -7}, {-200, -200}};
    std::string path = dir.path("load.cal");
    // One byte of data: a file without any is a white page, which the filter makes itself.
    std::vector<uint8_t> file = calstest::calsHeaderBytes(calstest::calsType1Records("000300,000200", "270,270", "0400"));
    file.push_back(0);
    calstest::writeFile(path, file);
    for (const Case& c : cases) {
        codec() = PlainCodec{};
        codec().loadResult = c.codecResult;
        Bitmap bitmap(300, 200);
        bitmap.desc.viewPerspective = 3;
        bitmap.desc.codecParam = 0x99;
        FileInfo fileInfo{};
        fileInfo.viewPerspective = 8;
        LoadRequest request{path.c_str(), &bitmap.desc, 0x11, 0x22, &fileInfo};
        EXPECT_EQ(fltLoad(&request), c.result) << c.codecResult;
        ASSERT_EQ(codec().loadCalls, 1);
        const FaxHeader& seen = codec().seenHeader;
        EXPECT_EQ(+seen.codecFormat, uint32_t{FMT_FAX_G4});
        EXPECT_EQ(uint64_t{seen.dataOffset}, uint64_t{CALS_HEADER_SIZE});
        EXPECT_EQ(+seen.width, 300);
        EXPECT_EQ(+seen.height, 200);
        EXPECT_EQ(+seen.xResolution, 400u);
        EXPECT_EQ(+seen.yResolution, 400u);
        EXPECT_EQ(+seen.orientationFlags, uint32_t{RORIENT_270_270});
        EXPECT_EQ(codec().seenFileInfoPerspective, 3);
        EXPECT_EQ(fileInfo.viewPerspective, 3);
        EXPECT_EQ(codec().seenLoadValue1, 0x11u);
        EXPECT_EQ(codec().seenLoadValue2, 0x22u);
        EXPECT_EQ(codec().seenCodecParam, 0x99u);
    }
}

}  // namespace
