// SPDX-License-Identifier: MIT
// entry_test.cpp - the three entry points: argument checks, opening and closing, the order of the
// format tests and what fltInfo reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/CT2Tools/cals_header.h"
#include "filter/calsfilter.h"
#include "filter/dispatch.h"
#include "host/kernel.h"
#include "platform/kernel/kernel_testing.h"
#include "support/cals_records.h"
#include "support/leak_check.h"
#include "support/requests.h"
#include "support/test_support.h"

using calstest::Bitmap;
using calstest::infoFile;
using calstest::saveRequestFor;
using calstest::TempDir;

namespace {

// The file made from these records is the header alone, 2048 bytes with no image data after it.
// That is enough for fltInfo, which the tests below ask for sizes taken from the header.
std::vector<uint8_t> type1Header(const std::string& pelCount) {
    return calstest::calsHeaderBytes(calstest::calsType1Records(pelCount));
}

// gtest builds a new fixture object for each test, so every test gets a folder of its own and can
// list its whole content without meeting files of another test.
class EntryTest : public calstest::LeakCheckedTest {
protected:
    TempDir dir;
};

// The identification hands the bare document's load an offset: a seek between the two (here back
// to the start) changes nothing of what the load reads.
TEST_F(EntryTest, BareDocumentLoadGoesOnFromTheProbedOffsetAfterAnotherSeek) {
    Bitmap original(700, 600);
    calstest::fill(original, calstest::Pattern::Drawing);
    std::string type2 = dir.path("page.ct2");
    ASSERT_EQ(calstest::saveFile(type2, original, FMT_CALS_TYPE2), FLT_SUCCESS);
    std::vector<uint8_t> file = calstest::readFile(type2);
    std::string bare = dir.path("page.oda");
    // Cutting off the first 2048 bytes removes the CALS header and leaves the document that
    // followed it, which must then be identified as CALS_KIND_ODA_ONLY.
    calstest::writeFile(bare, std::vector<uint8_t>(file.begin() + 2048, file.end()));

    int64_t handle = kernOpen(bare.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    ASSERT_NE(handle, -1);
    IdentifiedFile identified;
    ASSERT_EQ(fltIdentifyFile(handle, &identified), FLT_SUCCESS);
    EXPECT_EQ(identified.kind, CALS_KIND_ODA_ONLY);
    ASSERT_EQ(kernSeek(handle, 0, KERN_SEEK_SET), 0);
    Bitmap loaded(700, 600);
    FileInfo info{};
    LoadRequest request{bare.c_str(), &loaded.desc, 0, 0, &info};
    // The handler is called directly, with the same handle and the result of the identification,
    // because only this way can the test put its own seek between the two steps. The load has to
    // take its starting point from identified and not from the handle's position, which is 0 by
    // now.
    EXPECT_EQ(fltFindHandler(identified.formatCode)->load(&request, handle, &identified), FLT_SUCCESS);
    kernClose(handle);
    EXPECT_EQ(calstest::firstDifference(original, loaded), "");
}

TEST_F(EntryTest, SaveRefusesBitsPerPixelOtherThanOneAndCreatesNothing) {
    Bitmap bitmap(16, 16);
    std::string path = dir.path("eight.cal");
    SaveRequest request = saveRequestFor(path, bitmap, 50);
    // Everything else in the request is valid, so the refusal can come only from the bit depth.
    request.bitsPerPixel = 8;
    EXPECT_EQ(fltSave(&request), FLT_ERR_BITS_PER_PIXEL);
    EXPECT_FALSE(calstest::fileExists(path));
}

TEST_F(EntryTest, SaveOfUnknownFormatTouchesNoFile) {
    Bitmap bitmap(16, 16);
    std::string fresh = dir.path("fresh.x");
    SaveRequest request = saveRequestFor(fresh, bitmap, 51);
    EXPECT_EQ(fltSave(&request), FLT_ERR_FORMAT_NOT_SUPPORTED);
    EXPECT_FALSE(calstest::fileExists(fresh));

    std::string existing = dir.path("existing.x");
    // A known content of 5000 equal bytes lets the comparison below show truncation as well as
    // overwriting.
    std::vector<uint8_t> content(5000, 0x5A);
    calstest::writeFile(existing, content);
    // The request holds a bare pointer into the string, so existing has to outlive the call.
    request.fileName = existing.c_str();
    EXPECT_EQ(fltSave(&request), FLT_ERR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(calstest::readFile(existing), content);
    // The listing names exactly one file, which shows that neither fresh.x nor a temporary file
    // was left by the two refused saves.
    EXPECT_EQ(calstest::folderListing(dir.root), "existing.x");
}

TEST_F(EntryTest, SaveWithoutFileNameTouchesNothing) {
    Bitmap bitmap(16, 16);
    SaveRequest request = saveRequestFor("", bitmap, 50);
    request.fileName = nullptr;
    EXPECT_EQ(fltSave(&request), FLT_ERR_NO_FILE_NAME);
}

TEST_F(EntryTest, SaveRefusesBitmapsThatCannotBeEncodedBeforeOpening) {
    struct Case {
        const char* what;
        int32_t width, height;
        uint32_t bytesPerLine;
        bool nullBits;
    };
    // Each row breaks one rule only. A width of 16 needs 2 bytes a row, so the stride of 2 is
    // valid in the first four rows; a width of 17 needs (17 + 7) / 8 = 3 bytes, so there the same
    // stride is too short.
    const Case cases[] = {
        {"null bits", 16, 16, 2, true},      {"zero width", 0, 16, 2, false},
        {"negative height", 16, -1, 2, false}, {"zero height", 16, 0, 2, false},
        {"stride shorter than a row", 17, 4, 2, false},
    };
    for (const Case& c : cases) {
        // The pixels stay a sound 16 x 16 buffer; only the description handed to the save is
        // falsified.
        Bitmap bitmap(16, 16, 4);
        bitmap.desc.width = c.width;
        bitmap.desc.height = c.height;
        bitmap.desc.bytesPerLine = c.bytesPerLine;
        if (c.nullBits) bitmap.desc.bits = nullptr;
        for (uint32_t format : {50u, 129u, 130u}) {
            std::string path = dir.path("refused.out");
            SaveRequest request = saveRequestFor(path, bitmap, format);
            EXPECT_EQ(fltSave(&request), FLT_ERR_INVALID_PARAMETER) << c.what << " format " << format;
            EXPECT_FALSE(calstest::fileExists(path)) << c.what;
        }
    }
}

TEST_F(EntryTest, SaveToPathThatCannotBeCreated) {
    Bitmap bitmap(16, 16);
    std::string path = dir.path("no-such-folder/file.cal");
    SaveRequest request = saveRequestFor(path, bitmap, 50);
    EXPECT_EQ(fltSave(&request), FLT_ERR_FILE_CREATE);
    // An empty name gives the path of the folder itself. The string is kept in a variable because
    // the request stores only its c_str() pointer, which would dangle if taken from a temporary.
    std::string folder = dir.path("");
    request.fileName = folder.c_str();  // a folder is no file
    EXPECT_EQ(fltSave(&request), FLT_ERR_FILE_CREATE);
}

TEST_F(EntryTest, LoadArgumentAndOpenFailures) {
    Bitmap bitmap(16, 16);
    FileInfo info{};
    LoadRequest request{nullptr, &bitmap.desc, 0, 0, &info};
    EXPECT_EQ(fltLoad(&request), FLT_ERR_NO_FILE_NAME);

    std::string missing = dir.path("missing.cal");
    request.fileName = missing.c_str();
    EXPECT_EQ(fltLoad(&request), FLT_ERR_FILE_OPEN);

    std::string shortFile = dir.path("forty.bin");
    // Forty bytes are too few for the identification to read what it needs, so the answer is a
    // read error. The 200 bytes of text in a later test are enough to be examined and give a
    // format error instead.
    calstest::writeFile(shortFile, std::vector<uint8_t>(40, 0));
    request.fileName = shortFile.c_str();
    EXPECT_EQ(fltLoad(&request), FLT_ERR_FILE_READ);
}

TEST_F(EntryTest, InfoOnShortFileFailsAndLeavesFileInfoAsItWas) {
    std::string path = dir.path("forty.bin");
    calstest::writeFile(path, std::vector<uint8_t>(40, 'a'));
    FileInfo info;
    // A pattern other than zero also shows a function that clears the structure before it fails.
    std::memset(&info, 0xA5, sizeof info);
    FileInfo untouched = info;
    EXPECT_EQ(infoFile(path, &info), FLT_ERR_FILE_READ);
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
}

TEST_F(EntryTest, TextThatIsNoFormatIsRefusedByInfoAndLoad) {
    std::string path = dir.path("notes.txt");
    std::string text(200, ' ');
    // The 38 characters are copied without their terminating zero, and the spaces already in the
    // string fill the rest up to 200 bytes.
    std::memcpy(text.data(), "hello world, this is a plain text file", 38);
    calstest::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    FileInfo info{};
    EXPECT_EQ(infoFile(path, &info), FLT_ERR_FILE_FORMAT);
    Bitmap bitmap(16, 16);
    LoadRequest request{path.c_str(), &bitmap.desc, 0, 0, &info};
    EXPECT_EQ(fltLoad(&request), FLT_ERR_FILE_FORMAT);
}

TEST_F(EntryTest, InfoLeavesCallersHandleOpenAndRereadsFromStart) {
    std::string path = dir.path("page.cal");
    calstest::writeFile(path, type1Header("001700,002200"));
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    ASSERT_NE(handle, -1);
    // The position is put at the end on purpose: fltInfo has to seek to the start itself, or it
    // would find nothing to read. The seek also confirms the file size of 2048.
    ASSERT_EQ(kernSeek(handle, 0, KERN_SEEK_END), 2048);
    FileInfo info;
    // With every byte preset to 0x11, a field expected to be 0, such as zeroField, passes only if
    // the call really wrote it.
    std::memset(&info, 0x11, sizeof info);
    InfoRequest request{"ignored", handle, &info};
    ASSERT_EQ(fltInfo(&request), FLT_SUCCESS);
    EXPECT_EQ(info.formatCode, 50u);
    EXPECT_EQ(info.width, 1700u);
    EXPECT_EQ(info.height, 2200u);
    EXPECT_EQ(info.bitsPerPixel, 1u);
    // A row of 1700 pixels takes 54 words of 32 bits, as 53 words hold only 1696 pixels; 54 * 4 =
    // 216 bytes, times 2200 rows gives 475200.
    EXPECT_EQ(info.imageSize, 475200u);  // rows of 216 bytes
    EXPECT_EQ(std::u16string(info.compressionName), u"CALS Raster");
    EXPECT_EQ(info.viewPerspective, 1);
    EXPECT_EQ(info.zeroField, 0u);
    EXPECT_EQ(info.xResolution, 300u);
    EXPECT_EQ(info.yResolution, 300u);
    // The handle is still the caller's: a second call works on it too.
    EXPECT_EQ(fltInfo(&request), FLT_SUCCESS);
    kernClose(handle);
}

TEST_F(EntryTest, ImageSizePadsRowsToThirtyTwoBitsInSixtyFourBitProduct) {
    struct Case {
        const char* pelCount;
        uint64_t imageSize;
    };
    // One pixel and 32 pixels both fill one word of 4 bytes, while 33 pixels need a second word,
    // so 8 bytes. In the last row 65536 / 8 = 8192 bytes times 1000000 rows is 8192000000, past
    // the 4294967295 that 32 bits can hold, so a 32-bit product would come out wrong.
    const Case cases[] = {
        {"000001,000001", 4},
        {"000032,000001", 4},
        {"000033,000001", 8},
        {"000033,000010", 80},
        {"065536,1000000", 8192000000ull},
    };
    for (const Case& c : cases) {
        std::string path = dir.path("size.cal");
        calstest::writeFile(path, type1Header(c.pelCount));
        FileInfo info{};
        ASSERT_EQ(infoFile(path, &info), FLT_SUCCESS) << c.pelCount;
        EXPECT_EQ(info.imageSize, c.imageSize) << c.pelCount;
    }
}

TEST_F(EntryTest, ProbedSizeThatIsNotPositiveIsNoImage) {
    // A zero in either direction is refused, and so is a width field with a carriage return among
    // its characters. Info and load must agree on the format error, since the load cannot go on
    // without a size.
    for (const char* pelCount : {"000000,000100", "000100,000000", "0100\r,000100"}) {
        std::string path = dir.path("bad.cal");
        calstest::writeFile(path, type1Header(pelCount));
        FileInfo info{};
        EXPECT_EQ(infoFile(path, &info), FLT_ERR_FILE_FORMAT) << pelCount;
        Bitmap bitmap(16, 16);
        LoadRequest request{path.c_str(), &bitmap.desc, 0, 0, &info};
        EXPECT_EQ(fltLoad(&request), FLT_ERR_FILE_FORMAT) << pelCount;
    }
}

}  // namespace
