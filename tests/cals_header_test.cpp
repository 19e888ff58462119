// SPDX-License-Identifier: MIT
// cals_header_test.cpp - the CALS text header: its exact bytes, the density and size fields, the
// writer's failures, and the probe's acceptance and rejection of small headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Common/CT2Tools/cals_header.h"
#include "Common/CT2Tools/oda.h"
#include "Common/CT2Tools/orientation.h"
#include "filter/dispatch.h"
#include "host/kernel.h"
#include "platform/kernel/kernel_testing.h"
#include "support/cals_records.h"
#include "support/file_bytes.h"
#include "support/leak_check.h"
#include "support/test_support.h"

using calstest::calsHeaderBytes;
using calstest::calsRecordText;
using calstest::TempDir;

namespace {

// Tests the CALS text header from both sides: headers the writer makes are compared with expected
// bytes or record texts, and the probe reads either those or headers built from altered standard
// records. The fixture's two helpers, writeHeader and probe, each put one file in the test's
// folder, open it, call the function under test and close it. Most tests run a table of cases
// through these helpers. The tests of short reads and writes use the kernel's process-wide
// counters, so they must reset, then arm the fault, then call.
constexpr uint32_t kRecord = CALS_RECORD_SIZE;

// The texts of a Type 1 header for 640 by 480 pels, with record 1 at index 0. Its values are the
// ones that ProbeCase's defaults expect, so the two must change together.
const std::vector<std::string> kStandardRecords = calstest::calsType1Records("000640,000480");

// Gives each test its own folder and the two helpers. Both helpers close their handle whatever the
// tested function returned, so failure cases leave no handle open through them.
class CalsHeaderTest : public calstest::LeakCheckedTest {
protected:
    // Writes the header of a bitmap into a fresh file; returns the writer's result and the bytes.
    int32_t writeHeader(const BitmapDesc& bitmap, int32_t mode, std::vector<uint8_t>* bytes,
                        int32_t* preambleEnd = nullptr, int64_t* endPosition = nullptr) {
        // The same name serves each call within a test; KERN_O_TRUNC empties the file, so the
        // bytes read back come from this call alone.
        std::string path = dir.path("header.cal");
        int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
        EXPECT_NE(handle, -1);
        // The request takes a pointer to a bitmap that is not const, so the writer gets a copy,
        // which is compared with the original afterwards.
        BitmapDesc copy = bitmap;
        SaveRequest request{};
        request.fileName = path.c_str();
        request.bitmap = &copy;
        request.bitsPerPixel = 1;
        request.formatCode = FMT_CALS_TYPE1;
        // Stands in when the caller does not ask for the preamble end, so the writer gets a valid
        // pointer in either case.
        int32_t unused = -77;
        int32_t result = calsWriteHeader(handle, &request, preambleEnd ? preambleEnd : &unused, mode);
        // The position has to be asked for before the handle is closed; it shows where the writer
        // left the handle.
        if (endPosition) *endPosition = kernSeek(handle, 0, KERN_SEEK_CUR);
        kernClose(handle);
        EXPECT_EQ(std::memcmp(&copy, &bitmap, sizeof copy), 0) << "the writer changed the bitmap";
        *bytes = calstest::readFile(path);
        return result;
    }

    // Probes a file of the given bytes; reports the position where the probe left it.
    int32_t probe(const std::vector<uint8_t>& bytes, FaxHeader* faxHeader, int32_t* kind, int64_t* position = nullptr) {
        std::string path = dir.path("probe.cal");
        calstest::writeFile(path, bytes);
        int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
        EXPECT_NE(handle, -1);
        kernSeek(handle, 77, KERN_SEEK_SET);  // the probe starts from offset 0 wherever the handle stands
        int32_t result = calsProbeHeader(handle, faxHeader, kind);
        if (position) *position = kernSeek(handle, 0, KERN_SEEK_CUR);
        kernClose(handle);
        return result;
    }

    // Both resolutions get the same value, and the fields not set here stay zero, the pointer to
    // the pixels among them: these tests write headers without any image data.
    static BitmapDesc bitmapOf(int32_t width, int32_t height, int32_t perspective, int32_t resolution) {
        BitmapDesc bitmap{};
        bitmap.width = width;
        bitmap.height = height;
        bitmap.viewPerspective = perspective;
        bitmap.xResolution = resolution;
        bitmap.yResolution = resolution;
        return bitmap;
    }

    // Googletest builds a new fixture object for each test, so files are shared between the calls
    // of one test but not between tests.
    TempDir dir;
};

// ---- text routines ----

TEST(CalsText, ParseNumber) {
    // Brackets are skipped wherever they stand, so "1]2[3" gives 123, and a token with no digits
    // left gives 0. Other characters that are not digits, a sign or a carriage return included,
    // give -1, as does a value above INT32_MAX. Leading zeros do not count towards that limit: 23
    // characters can still give 42.
    const std::pair<const char*, int32_t> cases[] = {
        {"", 0},
        {"0", 0},
        {"0300", 300},
        {"[1]", 1},
        {"1]2[3", 123},
        {"[]", 0},
        {"00000000000000000000042", 42},
        {"2147483647", INT32_MAX},
        {"2147483648", -1},  // one more than 32 bits hold
        {"99999999999", -1},
        {"12a", -1},
        {"-1", -1},
        {"+1", -1},
        {"1\r", -1},
        {"1.5", -1},
    };
    for (const auto& [token, value] : cases) EXPECT_EQ(calsParseNumber(token), value) << '"' << token << '"';
}

TEST(CalsText, FormatFiveDigits) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "00000"}, {7, "00007"}, {640, "00640"}, {12345, "12345"}, {99999, "99999"},
    };
    for (const auto& [value, text] : cases) {
        // Filled with x so that a place the function leaves unwritten shows up in the comparison.
        // The sixth byte is already zero, so this test does not tell whether the function ends the
        // text itself.
        char digits[6] = "xxxxx";
        EXPECT_EQ(calsFormatFiveDigits(value, digits), 5);
        EXPECT_STREQ(digits, text) << value;
    }
}

// ---- writer ----

TEST_F(CalsHeaderTest, Type1HeaderMatchesFixtureByteForByte) {
    std::vector<uint8_t> bytes;
    // A marker value: finding it unchanged below shows that the writer did not store anything
    // here.
    int32_t preambleEnd = -77;
    int64_t end = 0;
    ASSERT_EQ(writeHeader(bitmapOf(640, 480, 1, 300), CALS_KIND_TYPE1, &bytes, &preambleEnd, &end), FLT_SUCCESS);
    std::vector<uint8_t> fixture = calstest::fixtureBytes("cals/type1_header_640x480_300dpi.bin");
    ASSERT_EQ(fixture.size(), CALS_HEADER_SIZE);
    EXPECT_EQ(bytes, fixture);
    EXPECT_EQ(end, CALS_HEADER_SIZE);
    EXPECT_EQ(preambleEnd, -77) << "Type 1 mode writes no preamble end";
    // The count runs from the last reset, so this holds only if the counters stand at zero when
    // the test starts and no other kernel write comes before this line.
    EXPECT_EQ(kernTestWriteCount(), CALS_RECORD_COUNT) << "one write per record";
}

TEST_F(CalsHeaderTest, WrittenHeaderProbesBackToTheBitmap) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(writeHeader(bitmapOf(640, 480, 1, 300), CALS_KIND_TYPE1, &bytes), FLT_SUCCESS);
    FaxHeader faxHeader;
    int32_t kind = -1;
    int64_t position = 0;
    ASSERT_EQ(probe(bytes, &faxHeader, &kind, &position), FLT_SUCCESS);
    EXPECT_EQ(kind, CALS_KIND_TYPE1);
    EXPECT_EQ(faxHeader.width, 640);
    EXPECT_EQ(faxHeader.height, 480);
    EXPECT_EQ(faxHeader.xResolution, 300u);
    EXPECT_EQ(faxHeader.yResolution, 300u);
    EXPECT_EQ(faxHeader.orientationFlags, static_cast<uint32_t>(RORIENT_000_270));
    // With records of 128 bytes this is offset 1408, although the header goes on to record 16; a
    // caller that wants the data after the header has to seek there itself.
    EXPECT_EQ(position, 11 * kRecord) << "the probe stops at the end of record 11";
}

TEST_F(CalsHeaderTest, DensityCodesAndWhatTheyReadBackAs) {
    struct Case {
        int32_t resolution;
        const char* code;
        uint32_t probed;
    };
    // The limits lie midway between neighbouring codes, and a value exactly midway takes the lower
    // one: 220 is halfway from 200 to 240 and gives 0200, while 221 gives 0240. Zero and negative
    // resolutions also give 0200. The header keeps only the code, so 250 is written as 0240 and
    // reads back as 240.
    const Case cases[] = {
        {INT32_MIN, "0200", 200}, {-1, "0200", 200}, {0, "0200", 200},     {200, "0200", 200},
        {220, "0200", 200},       {221, "0240", 240}, {240, "0240", 240},  {250, "0240", 240},
        {270, "0240", 240},       {271, "0300", 300}, {300, "0300", 300},  {350, "0300", 300},
        {351, "0400", 400},       {400, "0400", 400}, {500, "0400", 400},  {501, "0600", 600},
        {600, "0600", 600},       {900, "0600", 600}, {901, "1200", 1200}, {1200, "1200", 1200},
        {INT32_MAX, "1200", 1200},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(calsDensityCode(c.resolution), c.code) << c.resolution;
        std::vector<uint8_t> bytes;
        ASSERT_EQ(writeHeader(bitmapOf(8, 8, 1, c.resolution), CALS_KIND_TYPE1, &bytes), FLT_SUCCESS);
        EXPECT_EQ(calsRecordText(bytes, 10), std::string("rdensty: ") + c.code);
        FaxHeader faxHeader;
        int32_t kind = -1;
        ASSERT_EQ(probe(bytes, &faxHeader, &kind), FLT_SUCCESS);
        EXPECT_EQ(faxHeader.xResolution, c.probed) << c.resolution;
        EXPECT_EQ(faxHeader.yResolution, c.probed) << c.resolution;
    }
}

TEST_F(CalsHeaderTest, OrientationRecordOfEveryPerspectiveReadsBack) {
    // Indexed by perspective less one. The fourth text, 000,090, sets no flag in the probe, as a
    // case further down shows, so calsFlagsToPerspective has to turn flags of 0 into perspective
    // 4.
    const char* texts[] = {"rorient: 000,270", "rorient: 180,090", "rorient: 180,270", "rorient: 000,090",
                           "rorient: 090,090", "rorient: 270,270", "rorient: 270,090", "rorient: 090,270"};
    for (int32_t perspective = 1; perspective <= 8; perspective++) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(writeHeader(bitmapOf(8, 8, perspective, 300), CALS_KIND_TYPE1, &bytes), FLT_SUCCESS);
        EXPECT_EQ(calsRecordText(bytes, 8), texts[perspective - 1]);
        FaxHeader faxHeader;
        int32_t kind = -1;
        ASSERT_EQ(probe(bytes, &faxHeader, &kind), FLT_SUCCESS);
        EXPECT_EQ(calsFlagsToPerspective(faxHeader.orientationFlags), perspective);
    }
}

TEST_F(CalsHeaderTest, PelCountUsesAllSixDigitsAndRefusesMoreBeforeWriting) {
    struct Case {
        int32_t width, height;
        int32_t result;
        const char* text;  // record 9, when written
    };
    // The limit is what six digits hold: 999999 is written and 1000000 refused. The value 99999
    // still fits five digits and gets a leading zero, while 100000 needs the sixth. Zero is
    // accepted as a size, negative values are not.
    const Case cases[] = {
        {0, 99999, FLT_SUCCESS, "rpelcnt: 000000,099999"},
        {1, 1, FLT_SUCCESS, "rpelcnt: 000001,000001"},
        {100000, 123456, FLT_SUCCESS, "rpelcnt: 100000,123456"},
        {999999, 20000, FLT_SUCCESS, "rpelcnt: 999999,020000"},
        {1000000, 8, FLT_ERR_INVALID_PARAMETER, nullptr},
        {8, 1000000, FLT_ERR_INVALID_PARAMETER, nullptr},
        {INT32_MAX, 8, FLT_ERR_INVALID_PARAMETER, nullptr},
        {-1, 8, FLT_ERR_INVALID_PARAMETER, nullptr},
        {8, INT32_MIN, FLT_ERR_INVALID_PARAMETER, nullptr},
    };
    for (const Case& c : cases) {
        // The refused sizes run in both modes, since the size check must come before the first
        // record whichever kind is written.
        for (int32_t mode : {static_cast<int32_t>(CALS_KIND_TYPE1), static_cast<int32_t>(CALS_KIND_TYPE2)}) {
            if (mode == CALS_KIND_TYPE2 && c.result == FLT_SUCCESS) continue;  // the document is the ODA writer's
            std::vector<uint8_t> bytes;
            EXPECT_EQ(writeHeader(bitmapOf(c.width, c.height, 1, 300), mode, &bytes), c.result)
                << c.width << "x" << c.height;
            if (c.result != FLT_SUCCESS) {
                EXPECT_TRUE(bytes.empty()) << c.width << "x" << c.height << ": nothing is written";
                continue;
            }
            EXPECT_EQ(calsRecordText(bytes, 9), c.text);
            FaxHeader faxHeader;
            int32_t kind = -1;
            ASSERT_EQ(probe(bytes, &faxHeader, &kind), FLT_SUCCESS);
            EXPECT_EQ(faxHeader.width, c.width);
            EXPECT_EQ(faxHeader.height, c.height);
        }
    }
}

// Unlike a bad perspective, a bad mode is refused before the first record, so the file stays
// empty.
TEST_F(CalsHeaderTest, ModeOutsideTheTwoWrittenKindsWritesNothing) {
    for (int32_t mode : {static_cast<int32_t>(CALS_KIND_ODA_ONLY), 3, -1}) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(writeHeader(bitmapOf(640, 480, 1, 300), mode, &bytes), FLT_ERR_INVALID_PARAMETER) << mode;
        EXPECT_TRUE(bytes.empty()) << mode;
    }
}

// The perspective is needed first for record 8, the orientation, so the seven records before it
// are already in the file when the writer gives up. A caller must therefore expect a partial
// header after this error.
TEST_F(CalsHeaderTest, PerspectiveOutsideOneToEightStopsAfterSevenRecords) {
    for (int32_t perspective : {0, 9, -1}) {
        for (int32_t mode : {static_cast<int32_t>(CALS_KIND_TYPE1), static_cast<int32_t>(CALS_KIND_TYPE2)}) {
            std::vector<uint8_t> bytes;
            EXPECT_EQ(writeHeader(bitmapOf(640, 480, perspective, 300), mode, &bytes), FLT_ERR_INVALID_PARAMETER);
            // An assertion that ends the test, because the next line reads record 7 and needs it
            // to be there.
            ASSERT_EQ(bytes.size(), 7 * kRecord) << perspective;
            EXPECT_EQ(calsRecordText(bytes, 7), mode == CALS_KIND_TYPE1 ? "rtype: 1" : "rtype: 2");
        }
    }
}

TEST_F(CalsHeaderTest, ShortWriteOfAnyRecordEndsTheWriter) {
    for (uint32_t failing = 1; failing <= CALS_RECORD_COUNT; failing++) {
        // Clears the fault and the counts of the round before. It has to come before the arming,
        // which it would otherwise undo.
        kernTestReset();
        kernTestShortWrite(failing);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(writeHeader(bitmapOf(640, 480, 1, 300), CALS_KIND_TYPE1, &bytes), FLT_ERR_FILE_WRITE) << failing;
        EXPECT_EQ(kernTestWriteCount(), failing) << "nothing is written after the short write";
        // A write cut short still stores half of its record. When the third write fails, two whole
        // records and 64 bytes remain: 2 * 128 + 64 = 320.
        EXPECT_EQ(bytes.size(), (failing - 1) * kRecord + kRecord / 2) << failing;
    }
}

// ---- probe ----

struct ProbeCase {
    // One altered header and what the probe must make of it. The defaults describe the standard
    // header, so a row names only the leading members up to the last one that differs.
    const char* what;
    // Numbers start at 1, as in the header. Each text replaces the whole record, and when a number
    // comes twice the later text stays.
    std::vector<std::pair<uint32_t, std::string>> records;  // record number and its text, over the standard ones
    int32_t result;
    int32_t kind = CALS_KIND_TYPE1;
    int32_t width = 640;
    int32_t height = 480;
    // Expected in both directions, as the density record holds a single number.
    uint32_t resolution = 300;
    uint32_t flags = RORIENT_000_270;
    // Set for rejected headers whose fields are compared as well, to pin down what the probe had
    // stored before it stopped.
    bool checkFieldsOnFailure = false;
};

std::vector<uint8_t> probeCaseBytes(const ProbeCase& c) {
    std::vector<std::string> records = kStandardRecords;
    // Adds empty texts up to the full record count, so that a case can also replace a record the
    // standard list does not hold.
    records.resize(CALS_RECORD_COUNT);
    for (const auto& [number, text] : c.records) records[number - 1] = text;
    return calsHeaderBytes(records);
}

// The rows fix how strict the probe is. An unknown keyword is an error in records 1 and 9 but
// passes in 10 and 11. A blank record is a read error unless a notes record came earlier. A
// missing value fails for rtype, rdensty, rorient and rpelcnt, but not for the identification
// keywords tried here.
TEST_F(CalsHeaderTest, ProbeAcceptsAndRejectsSmallHeaders) {
    // Pads "rpelcnt: " (9 characters) to 122, so that the six digits of the width end exactly at
    // byte 128. Record 10 then starts with a number, which the probe must not take for the height.
    const std::string longBlanks(122 - 9, ' ');
    // Fields whose record is missing stay 0, as the resolution does when record 10 holds a
    // comment. A density that is no number also leaves 0, but a bad width is stored as -1 and the
    // probe still succeeds, so callers have to check the size. Repeated records differ too: a
    // later rtype replaces the earlier one, while a second rorient adds its flag to the first.
    const ProbeCase cases[] = {
        {"standard header", {}, FLT_SUCCESS},
        {"rtype 2", {{7, "rtype: 2"}}, FLT_SUCCESS, CALS_KIND_TYPE2},
        {"dtype for rtype", {{7, "dtype: 2"}}, FLT_SUCCESS, CALS_KIND_TYPE2},
        {"rtype in brackets", {{7, "rtype: [1]"}}, FLT_SUCCESS},
        {"rtype 3", {{7, "rtype: 3"}}, FLT_ERR_FILE_FORMAT},
        {"rtype 0", {{7, "rtype: 0"}}, FLT_ERR_FILE_FORMAT},
        {"rtype in capitals", {{7, "RTYPE: 1"}}, FLT_ERR_FILE_FORMAT},
        {"rtype followed by a carriage return", {{7, "rtype: 1\r"}}, FLT_ERR_FILE_FORMAT},
        {"rtype without value", {{7, "rtype:"}}, FLT_ERR_FILE_READ},
        {"no rtype record reads as Type 1", {{7, "specversion: 2.0"}}, FLT_SUCCESS, CALS_KIND_TYPE1},
        {"later rtype overwrites", {{11, "rtype: 2"}}, FLT_SUCCESS, CALS_KIND_TYPE2},
        {"rdensity for rdensty", {{10, "rdensity: 400"}}, FLT_SUCCESS, CALS_KIND_TYPE1, 640, 480, 400},
        {"rdensty in brackets", {{10, "rdensty: [0400]"}}, FLT_SUCCESS, CALS_KIND_TYPE1, 640, 480, 400},
        {"rdensty without value", {{10, "rdensty"}}, FLT_ERR_FILE_READ},
        {"rdensty that is no number leaves no resolution", {{10, "rdensty: 03OO"}}, FLT_SUCCESS, CALS_KIND_TYPE1, 640, 480, 0},
        {"srcgrph for srcgph", {{5, "srcgrph: NONE"}}, FLT_SUCCESS},
        {"docls for doccls", {{6, "docls: NONE"}}, FLT_SUCCESS},
        {"identification without values", {{1, "srcdocid"}, {6, "doccls"}}, FLT_SUCCESS},
        {"specversion in record 1", {{1, "specversion: 1.0"}}, FLT_SUCCESS},
        {"every ignored keyword",
         {{1, "moduleid: x"}, {2, "txtdocid: x"}, {3, "didid"}, {4, "dstdocis: x"}, {5, "txtfileid: x"},
          {6, "scrgph: x"}},
         FLT_SUCCESS},
        {"unknown keyword in record 1", {{1, "hello world"}}, FLT_ERR_FILE_FORMAT},
        {"unknown keyword in record 9", {{9, "rpelcount: 000640,000480"}}, FLT_ERR_FILE_FORMAT, CALS_KIND_TYPE1, 0,
         0, 0, RORIENT_000_270, true},
        {"unknown keyword in record 10", {{10, "comment: x"}}, FLT_SUCCESS, CALS_KIND_TYPE1, 640, 480, 0},
        {"unknown keyword in record 11", {{11, "comment: x"}}, FLT_SUCCESS},
        {"blank record before notes", {{5, ""}}, FLT_ERR_FILE_READ},
        {"blank record 11 before notes", {{11, ""}}, FLT_ERR_FILE_READ},
        {"blank record after notes", {{10, "notes: NONE"}, {11, ""}}, FLT_SUCCESS, CALS_KIND_TYPE1, 640, 480, 0},
        {"blank records after early notes", {{9, "notes"}, {10, ""}, {11, ""}}, FLT_SUCCESS, CALS_KIND_TYPE1, 0, 0, 0},
        {"record of delimiters only", {{4, " ,:;\t\n "}}, FLT_ERR_FILE_READ},
        {"leading delimiters", {{8, "\t ;rorient:::090,,,090"}}, FLT_SUCCESS, CALS_KIND_TYPE1, 640, 480, 300,
         RORIENT_090_090},
        {"rorient with one number", {{8, "rorient: 090"}}, FLT_ERR_FILE_READ, CALS_KIND_TYPE1, 0, 0, 0, 0, true},
        {"second rorient adds its flag", {{11, "rorient: 270,090"}}, FLT_SUCCESS, CALS_KIND_TYPE1, 640, 480, 300,
         RORIENT_000_270 | RORIENT_270_090},
        {"rorient 000,090 has no flag", {{8, "rorient: 000,090"}}, FLT_SUCCESS, CALS_KIND_TYPE1, 640, 480, 300, 0},
        {"rpelcnt split by a space", {{9, "rpelcnt: 000640 000480"}}, FLT_SUCCESS},
        {"rpelcnt split by a semicolon", {{9, "rpelcnt: 000640;000480"}}, FLT_SUCCESS},
        {"rpelcnt split by a tab", {{9, "rpelcnt:\t000640\t000480"}}, FLT_SUCCESS},
        {"rpelcnt split by a line feed", {{9, "rpelcnt:000640\n000480"}}, FLT_SUCCESS},
        {"rpelcnt with a carriage return", {{9, "rpelcnt: 000640\r,000480"}}, FLT_SUCCESS, CALS_KIND_TYPE1, -1},
        {"rpelcnt beyond 32 bits", {{9, "rpelcnt: 99999999999,000480"}}, FLT_SUCCESS, CALS_KIND_TYPE1, -1},
        {"rpelcnt of seven digits", {{9, "rpelcnt: 1000000,2147483647"}}, FLT_SUCCESS, CALS_KIND_TYPE1, 1000000,
         INT32_MAX},
        {"rpelcnt without height keeps the width", {{9, "rpelcnt: 000640"}}, FLT_ERR_FILE_READ, CALS_KIND_TYPE1, 640,
         0, 0, RORIENT_000_270, true},
        {"rpelcnt whose width ends the record", {{9, "rpelcnt: " + longBlanks + "000640"}, {10, "000480 rdensty"}},
         FLT_ERR_FILE_READ, CALS_KIND_TYPE1, 640, 0, 0, RORIENT_000_270, true},
        {"a zero byte ends the record's text", {{9, std::string("rpelcnt: 000640\0,000480", 23)}}, FLT_ERR_FILE_READ,
         CALS_KIND_TYPE1, 640, 0, 0, RORIENT_000_270, true},
        {"first token fills the record", {{11, std::string(128, 'n')}}, FLT_SUCCESS},
        {"keywords in other records", {{1, "rpelcnt: 100,200"}, {9, "srcdocid: NONE"}}, FLT_SUCCESS, CALS_KIND_TYPE1,
         100, 200},
        {"records 12 to 16 are not read", {{12, "garbage"}, {16, "\xA0\x81"}}, FLT_SUCCESS},
    };
    for (const ProbeCase& c : cases) {
        FaxHeader faxHeader;
        // Filled with a pattern other than zero, so that a field the probe neither sets nor clears
        // fails the comparisons below.
        std::memset(&faxHeader, 0xEE, sizeof faxHeader);
        int32_t kind = -1;
        int32_t result = probe(probeCaseBytes(c), &faxHeader, &kind);
        EXPECT_EQ(result, c.result) << c.what;
        // Most rejected rows state no fields, and their defaults would not match a header that was
        // read only in part.
        if (result != FLT_SUCCESS && !c.checkFieldsOnFailure) continue;
        // The kind is compared only on success; nothing is expected of it after a failure.
        if (result == FLT_SUCCESS) {
            EXPECT_EQ(kind, c.kind) << c.what;
        }
        EXPECT_EQ(faxHeader.width, c.width) << c.what;
        EXPECT_EQ(faxHeader.height, c.height) << c.what;
        EXPECT_EQ(faxHeader.xResolution, c.resolution) << c.what;
        EXPECT_EQ(faxHeader.yResolution, c.resolution) << c.what;
        EXPECT_EQ(faxHeader.orientationFlags, c.flags) << c.what;
        EXPECT_EQ(faxHeader.codecFormat, static_cast<uint32_t>(FMT_CALS_TYPE1)) << c.what;
        EXPECT_EQ(faxHeader.bitsPerPixel, 1u) << c.what;
        EXPECT_EQ(faxHeader.reserved0, 0u) << c.what;
        EXPECT_EQ(static_cast<uint64_t>(faxHeader.dataOffset), 0u) << c.what;
        bool restZero = true;
        // Folds the bytes into one result, so that a case gives at most one failure for the whole
        // reserved area.
        for (uint8_t byte : faxHeader.reserved) restZero = restZero && byte == 0;
        EXPECT_TRUE(restZero) << c.what;
    }
}

TEST_F(CalsHeaderTest, ProbeOfShortFilesAndOfABareDocument) {
    std::vector<uint8_t> header = probeCaseBytes(ProbeCase{"", {}, FLT_SUCCESS});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t result;
    };
    std::vector<uint8_t> bare = header;
    bare[0] = 0xA0;  // the text after it would be a valid header but for that byte
    // The sizes sit on both sides of each step: seven bytes are too few for the first read of
    // eight, and eight satisfy it but leave record 1 short. One byte less than 11 records, 1407,
    // fails, while 1408 is enough because records 12 to 16 are not read.
    const Case cases[] = {
        {"empty file", {}, FLT_ERR_FILE_READ},
        {"seven bytes", std::vector<uint8_t>(header.begin(), header.begin() + 7), FLT_ERR_FILE_READ},
        {"eight bytes", std::vector<uint8_t>(header.begin(), header.begin() + 8), FLT_ERR_FILE_READ},
        {"ends inside record 8", std::vector<uint8_t>(header.begin(), header.begin() + 1000), FLT_ERR_FILE_READ},
        {"ends inside record 11", std::vector<uint8_t>(header.begin(), header.begin() + 11 * kRecord - 1),
         FLT_ERR_FILE_READ},
        {"ends after record 11", std::vector<uint8_t>(header.begin(), header.begin() + 11 * kRecord), FLT_SUCCESS},
        {"first byte 0xA0 is no text header", bare, FLT_ERR_FILE_FORMAT},
    };
    for (const Case& c : cases) {
        FaxHeader faxHeader;
        int32_t kind = -1;
        EXPECT_EQ(probe(c.bytes, &faxHeader, &kind), c.result) << c.what;
    }
}

TEST_F(CalsHeaderTest, ProbeReadsRecordsOneByOneAndStopsAtAShortRead) {
    std::vector<uint8_t> header = probeCaseBytes(ProbeCase{"", {}, FLT_SUCCESS});
    // Read 1 is the 8 lead bytes, reads 2 to 12 are records 1 to 11.
    for (uint32_t failing = 1; failing <= 12; failing++) {
        // Without this the count would go on from the round before; the fault is armed after it
        // for the same reason as in the writer's test.
        kernTestReset();
        kernTestShortRead(failing);
        FaxHeader faxHeader;
        int32_t kind = -1;
        EXPECT_EQ(probe(header, &faxHeader, &kind), FLT_ERR_FILE_READ) << failing;
    }
    // Starts the count again for a run without a fault, which must come to 1 lead read plus 11
    // records, 12 in all. This also confirms that the loop above reached each read the probe
    // makes.
    kernTestReset();
    FaxHeader faxHeader;
    int32_t kind = -1;
    ASSERT_EQ(probe(header, &faxHeader, &kind), FLT_SUCCESS);
    EXPECT_EQ(kernTestReadCount(), 12u);
}

}  // namespace
