// SPDX-License-Identifier: MIT
// cals_type1_test.cpp - CALS Type 1 files: the save and load handlers, the view perspective around
// the codec call, and pixel round trips through fltSave, fltInfo and fltLoad.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/CT2Tools/cals_header.h"
#include "Common/CT2Tools/cals_type1.h"
#include "filter/calsfilter.h"
#include "filter/dispatch.h"
#include "host/kernel.h"
#include "platform/kernel/kernel_testing.h"
#include "support/cals_records.h"
#include "support/file_bytes.h"
#include "support/leak_check.h"
#include "support/requests.h"
#include "support/test_support.h"

using calstest::Bitmap;
using calstest::calsRecordText;
using calstest::infoFile;
using calstest::loadFile;
using calstest::Pattern;
using calstest::TempDir;

namespace {

// Size of one header record in bytes. The header is a run of equal records, so a file length can
// be read as the number of records written before a failure.
constexpr uint32_t kRecord = CALS_RECORD_SIZE;

class CalsType1Test : public calstest::LeakCheckedTest {
protected:
    // Goes through the whole save path, which leaves no file at the name when the save fails.
    // Tests that need to inspect a partial file use saveKeepingWrites or call the handler
    // directly.
    static int32_t save(Bitmap& bitmap, const std::string& path) {
        return calstest::saveFile(path, bitmap, FMT_CALS_TYPE1);
    }

    // Saves, checks what fltInfo reports, loads into a bitmap with a wider stride than the
    // image needs, and compares the pixels.
    void roundTrip(Bitmap& source, const std::string& what) {
        std::string path = dir.path("round.cal");
        // An ASSERT here ends only this helper, not the test that called it, so a loop over cases
        // goes on with the next one. The text in what identifies the case that failed.
        ASSERT_EQ(save(source, path), FLT_SUCCESS) << what;
        FileInfo fileInfo{};
        ASSERT_EQ(infoFile(path, &fileInfo), FLT_SUCCESS) << what;
        EXPECT_EQ(fileInfo.formatCode, static_cast<uint32_t>(FMT_CALS_TYPE1)) << what;
        EXPECT_EQ(std::u16string(fileInfo.compressionName), u"CALS Raster") << what;
        EXPECT_EQ(fileInfo.width, static_cast<uint32_t>(source.desc.width)) << what;
        EXPECT_EQ(fileInfo.height, static_cast<uint32_t>(source.desc.height)) << what;
        // Has to be checked before the load: loading copies the bitmap's perspective into the file
        // information, which would hide a wrong value from the header.
        EXPECT_EQ(fileInfo.viewPerspective, source.desc.viewPerspective) << what;
        // Five spare bytes per row make a loader that ignores bytesPerLine misplace every row
        // after the first. A width of 9 needs 2 bytes and gets a stride of 7.
        Bitmap loaded(static_cast<int32_t>(fileInfo.width), static_cast<int32_t>(fileInfo.height),
                      static_cast<uint32_t>((fileInfo.width + 7) / 8 + 5));
        loaded.desc.viewPerspective = source.desc.viewPerspective;
        ASSERT_EQ(loadFile(path, loaded, &fileInfo), FLT_SUCCESS) << what;
        EXPECT_EQ(calstest::firstDifference(source, loaded), "") << what;
    }

    TempDir dir;
};

// Ten shapes in eight perspectives give 80 round trips. Widths such as 1, 7, 9, 33 and 1001 end
// inside a byte, while 8, 640 and 1728 end on a byte boundary.
TEST_F(CalsType1Test, PixelsRoundTripForEveryPerspectiveAndAwkwardWidths) {
    struct Case {
        int32_t width, height;
        Pattern pattern;
    };
    const Case cases[] = {
        {1, 1, Pattern::Black},   {1, 1, Pattern::White},    {7, 3, Pattern::Noise},     {8, 8, Pattern::Checker},
        {9, 17, Pattern::Noise},  {31, 5, Pattern::Drawing}, {33, 40, Pattern::Noise},   {640, 480, Pattern::Drawing},
        {1001, 77, Pattern::Noise}, {1728, 300, Pattern::Checker},
    };
    for (const Case& c : cases) {
        for (int32_t perspective = 1; perspective <= 8; perspective++) {
            Bitmap source(c.width, c.height);
            // The seed depends on width and perspective, so it is the same on every run yet
            // changes between perspectives: width 9 uses 280 for perspective 1 and 287 for
            // perspective 8.
            fill(source, c.pattern, static_cast<uint32_t>(c.width * 31 + perspective));
            source.desc.viewPerspective = perspective;
            roundTrip(source, std::to_string(c.width) + "x" + std::to_string(c.height) + " perspective " +
                                  std::to_string(perspective));
        }
    }
}

// The source side of the stride check. 100 pixels need 13 bytes, so each row carries 27 bytes of
// padding that must not reach the file; the copy is loaded with a stride of 18.
TEST_F(CalsType1Test, BitmapWithWideStrideRoundTrips) {
    Bitmap source(100, 50, 40);
    fill(source, Pattern::Noise, 9);
    roundTrip(source, "stride 40");
}

// Rows built from a handful of precomputed patterns: fast to make at 600 million pixels, and
// still a mix of long runs, short runs and vertical structure for the coder.
void fillLargeDrawing(Bitmap& bitmap) {
    const uint32_t stride = bitmap.desc.bytesPerLine;
    const int32_t width = bitmap.desc.width;
    constexpr int kPatterns = 16;
    std::vector<std::vector<uint8_t>> rows(kPatterns, std::vector<uint8_t>(stride, 0));
    // A fixed start value makes the image identical on every run. The generator steps once per
    // pixel, also outside the noisy band, and relies on unsigned arithmetic wrapping at 32 bits.
    uint32_t state = 12345;
    for (int p = 0; p < kPatterns; p++) {
        // Uses the stride of the target, since whole rows including their padding are copied into
        // it below.
        Bitmap row(width, 1, stride);
        for (int32_t x = 0; x < width; x++) {
            state = state * 1103515245u + 12345u;
            // Combines one-pixel lines every 97 columns, a solid run in pattern 3, a noisy band
            // that moves 700 columns per pattern, and a black right edge. At width 20001 the solid
            // run covers columns 6668 to 9999 and the last band ends at 15699. The noise takes bit
            // 16 because the low bits of such a generator repeat after very few steps.
            bool black = (x % 97 == 0) || (p == 3 && x > width / 3 && x < width / 2) ||
                         (x > 5000 + p * 700 && x < 5200 + p * 700 && ((state >> 16) & 1)) || x >= width - 3;
            if (black) row.set(x, 0);
        }
        rows[p] = row.pixels;
    }
    for (int32_t y = 0; y < bitmap.desc.height; y++) {
        // Bands of 61 rows cycle through the patterns, starting again after 976 rows, and two rows
        // in every 131 are replaced by pattern 3. Row 130 has pattern 2, rows 131 and 132 have
        // pattern 3, and row 133 is back to 2.
        int p = (y % 131 < 2) ? 3 : (y / 61) % kPatterns;
        std::memcpy(bitmap.pixels.data() + static_cast<size_t>(y) * stride, rows[p].data(), stride);
    }
}

// About 600 million pixels, at least 75 MB for each of the two bitmaps. A row takes 2501 bytes
// with a single pixel in the last one, which the black right edge fills.
TEST_F(CalsType1Test, LargeImageRoundTrips) {
    Bitmap source(20001, 30000);
    fillLargeDrawing(source);
    source.desc.viewPerspective = 7;
    roundTrip(source, "20001x30000");
}

TEST_F(CalsType1Test, CodecSeesPerspectiveOneAndTheCallerGetsItsOwnBack) {
    Bitmap bitmap(300, 200);
    fill(bitmap, Pattern::Drawing);
    std::vector<uint8_t> imageDataOfPerspectiveOne;
    for (int32_t perspective = 1; perspective <= 8; perspective++) {
        bitmap.desc.viewPerspective = perspective;
        std::string path = dir.path("p" + std::to_string(perspective) + ".cal");
        ASSERT_EQ(save(bitmap, path), FLT_SUCCESS);
        EXPECT_EQ(bitmap.desc.viewPerspective, perspective);
        std::vector<uint8_t> bytes = calstest::readFile(path);
        // Guards the iterator arithmetic below, and makes sure that the comparison is not between
        // two empty ranges.
        ASSERT_GT(bytes.size(), CALS_HEADER_SIZE);
        if (perspective == 6) {
            EXPECT_EQ(calsRecordText(bytes, 8), "rorient: 270,270");
        }
        // The pixels are coded as they lie in memory whatever the perspective: only the header differs.
        std::vector<uint8_t> imageData(bytes.begin() + CALS_HEADER_SIZE, bytes.end());
        // The loop must start at perspective 1, because that pass stores the reference for the
        // other seven.
        if (perspective == 1) imageDataOfPerspectiveOne = imageData;
        EXPECT_EQ(imageData, imageDataOfPerspectiveOne) << perspective;
    }
}

// Uses saveKeepingWrites because the partial file is read back afterwards, and a failed fltSave
// would leave nothing to read.
TEST_F(CalsType1Test, CodecWriteFailureIsReturnedWithThePerspectiveRestored) {
    Bitmap bitmap(300, 200);
    fill(bitmap, Pattern::Noise);
    bitmap.desc.viewPerspective = 6;
    std::string path = dir.path("short.cal");
    kernTestShortWrite(CALS_RECORD_COUNT + 1);  // the first write after the header's sixteen records
    EXPECT_EQ(calstest::saveKeepingWrites(path, bitmap, FMT_CALS_TYPE1), FLT_ERR_FILE_WRITE);
    EXPECT_EQ(bitmap.desc.viewPerspective, 6);
    // More writes than the header has records means that the error came from the codec's output
    // and not from the header.
    EXPECT_GT(kernTestWriteCount(), CALS_RECORD_COUNT) << "the codec was called";
    std::vector<uint8_t> bytes = calstest::readFile(path);
    EXPECT_EQ(calsRecordText(bytes, 8), "rorient: 270,270") << "the header stays in the file";
}

TEST_F(CalsType1Test, HeaderFailureEndsTheSaveBeforeTheCodec) {
    Bitmap bitmap(64, 64);
    fill(bitmap, Pattern::Checker);
    // The values just outside the valid range of 1 to 8.
    for (int32_t perspective : {0, 9}) {
        bitmap.desc.viewPerspective = perspective;
        std::string path = dir.path("bad.cal");
        // Each pass also saves through fltSave, whose writes would otherwise be counted in the
        // next pass.
        kernTestReset();
        EXPECT_EQ(calstest::saveKeepingWrites(path, bitmap, FMT_CALS_TYPE1), FLT_ERR_INVALID_PARAMETER);
        EXPECT_EQ(bitmap.desc.viewPerspective, perspective);
        // The perspective is first needed for the rorient record, which is number 8, so the seven
        // records before it are already written when the value is refused.
        EXPECT_EQ(calstest::readFile(path).size(), 7 * kRecord) << "the handler wrote records 1 to 7, the codec nothing";
        EXPECT_EQ(kernTestWriteCount(), 7u);
        // fltSave puts none of it at the name.
        EXPECT_EQ(save(bitmap, dir.path("bad-through-fltSave.cal")), FLT_ERR_INVALID_PARAMETER);
        EXPECT_FALSE(calstest::fileExists(dir.path("bad-through-fltSave.cal")));
    }
    // A valid perspective lets the header get past record 8, so that the failure comes from the
    // short tenth write instead. The count of exactly 10 shows that nothing more is written after
    // it.
    bitmap.desc.viewPerspective = 2;
    kernTestReset();
    kernTestShortWrite(10);
    std::string path = dir.path("short-header.cal");
    EXPECT_EQ(save(bitmap, path), FLT_ERR_FILE_WRITE);
    EXPECT_EQ(kernTestWriteCount(), 10u);
    EXPECT_EQ(bitmap.desc.viewPerspective, 2);
}

TEST_F(CalsType1Test, WidthBeyondSixDigitsIsRefusedBeforeAnyByte) {
    // The bitmap is never read: the header writer refuses the size first.
    uint8_t pixels[1] = {0};
    BitmapDesc desc{};
    // The smallest width with seven digits. The stride of 125000 bytes matches it, which leaves
    // the width as the only reason to refuse the request.
    desc.width = 1000000;
    desc.height = 1;
    desc.viewPerspective = 1;
    desc.bytesPerLine = 125000;
    desc.bits = pixels;
    std::string path = dir.path("wide.cal");
    SaveRequest request{path.c_str(), &desc, 1, FMT_CALS_TYPE1, 0, 0, 0};
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(handle, -1);
    // The handler is called directly so that the file exists and its length can be checked. Unlike
    // a bad perspective, which leaves seven records behind, a bad size leaves none.
    EXPECT_EQ(calsSaveType1(&request, handle), FLT_ERR_INVALID_PARAMETER);
    kernClose(handle);
    EXPECT_TRUE(calstest::readFile(path).empty());
}

TEST_F(CalsType1Test, LoadHandsTheCodecItsFormatAndOffsetAndCopiesThePerspective) {
    // A file with one byte of data after its header passes the probe; the codec then finds too
    // little data for the rows.
    std::vector<uint8_t> header = calstest::fixtureBytes("cals/type1_header_640x480_300dpi.bin");
    header.push_back(0);
    std::string path = dir.path("short-data.cal");
    calstest::writeFile(path, header);
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    ASSERT_NE(handle, -1);
    FaxHeader faxHeader;
    // Starts at a value that is no result of the probe, so the check below proves that the probe
    // set it.
    int32_t kind = -1;
    ASSERT_EQ(calsProbeHeader(handle, &faxHeader, &kind), FLT_SUCCESS);
    ASSERT_EQ(kind, CALS_KIND_TYPE1);
    // Taken before the load, which changes the header record in place.
    FaxHeader probed = faxHeader;

    Bitmap bitmap(640, 480);
    bitmap.desc.viewPerspective = 3;
    FileInfo fileInfo{};
    // Differs from the bitmap's 3, so the copy made by the load can be seen.
    fileInfo.viewPerspective = 8;
    LoadRequest request{path.c_str(), &bitmap.desc, 0, 0, &fileInfo};
    // The load fails for lack of data, yet the fields checked below are set, so they do not depend
    // on the codec succeeding.
    EXPECT_LT(calsLoadType1(&request, handle, &faxHeader), FLT_SUCCESS);
    kernClose(handle);

    EXPECT_EQ(faxHeader.codecFormat, static_cast<uint32_t>(FMT_FAX_G4));
    EXPECT_EQ(static_cast<uint64_t>(faxHeader.dataOffset), CALS_HEADER_SIZE);
    EXPECT_EQ(faxHeader.orientationFlags, static_cast<uint32_t>(RORIENT_000_270));
    // Nothing else of the probe's record changes.
    probed.codecFormat = FMT_FAX_G4;
    probed.dataOffset = CALS_HEADER_SIZE;
    // Only the two fields the handler sets are patched into the snapshot. The orientation flags
    // are not, which shows that they came from the probe.
    EXPECT_EQ(std::memcmp(&probed, &faxHeader, sizeof probed), 0);
    EXPECT_EQ(fileInfo.viewPerspective, 3) << "copied from the bitmap, whatever the rorient record says";
    EXPECT_EQ(bitmap.desc.viewPerspective, 3);
}

// Some writers store an all-white page as the text header alone: it reads as white, while data
// that is present but too short for the rows stays refused.
TEST_F(CalsType1Test, AFileWithoutDataReadsAsAWhitePage) {
    std::vector<uint8_t> header = calstest::fixtureBytes("cals/type1_header_640x480_300dpi.bin");
    // The fixture must be the bare header, or dataBytes would not be the exact amount of data in
    // each case.
    ASSERT_EQ(header.size(), CALS_HEADER_SIZE);
    struct Case {
        size_t dataBytes;
        bool loads;
    };
    // One byte is the least that counts as data. 59 bytes are 472 bits, less than one bit for each
    // of the 480 rows.
    const Case cases[] = {{0, true}, {1, false}, {59, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataBytes);
        std::vector<uint8_t> bytes = header;
        bytes.resize(bytes.size() + c.dataBytes, 0);
        std::string path = dir.path("page.cal");
        calstest::writeFile(path, bytes);
        Bitmap loaded(640, 480);
        // Starts the page all black, so it compares as white only if the load really clears the
        // pixels.
        std::memset(loaded.pixels.data(), 0xFF, loaded.pixels.size());
        FileInfo fileInfo{};
        int32_t result = loadFile(path, loaded, &fileInfo);
        if (!c.loads) {
            EXPECT_LT(result, FLT_SUCCESS);
            continue;
        }
        EXPECT_EQ(result, FLT_SUCCESS);
        Bitmap white(640, 480);
        EXPECT_EQ(calstest::firstDifference(white, loaded), "");
    }
}

TEST_F(CalsType1Test, InfoReportsTheFileAsSaved) {
    Bitmap bitmap(1700, 2200);
    fill(bitmap, Pattern::Drawing);
    bitmap.desc.viewPerspective = 5;
    bitmap.desc.xResolution = 400;
    std::string path = dir.path("page.cal");
    ASSERT_EQ(save(bitmap, path), FLT_SUCCESS);
    FileInfo fileInfo;
    // Fills the record with a pattern so that a field fltInfo leaves alone shows up as a wrong
    // value; zeroField in particular has to be written as 0.
    std::memset(&fileInfo, 0x33, sizeof fileInfo);
    ASSERT_EQ(infoFile(path, &fileInfo), FLT_SUCCESS);
    EXPECT_EQ(fileInfo.formatCode, static_cast<uint32_t>(FMT_CALS_TYPE1));
    EXPECT_EQ(fileInfo.width, 1700u);
    EXPECT_EQ(fileInfo.height, 2200u);
    EXPECT_EQ(fileInfo.bitsPerPixel, 1u);
    // Rows are counted in multiples of 4 bytes: 1700 pixels take 213 bytes, rounded up to 216, and
    // 216 times 2200 rows is 475200.
    EXPECT_EQ(fileInfo.imageSize, 475200u);
    EXPECT_EQ(std::u16string(fileInfo.compressionName), u"CALS Raster");
    EXPECT_EQ(fileInfo.viewPerspective, 5);
    EXPECT_EQ(fileInfo.zeroField, 0u);
    // The test sets only xResolution, and the 400 is reported for both axes.
    EXPECT_EQ(fileInfo.xResolution, 400u);
    EXPECT_EQ(fileInfo.yResolution, 400u);
}

}  // namespace
