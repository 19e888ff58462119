// SPDX-License-Identifier: MIT
// oda_reader_test.cpp - the Type 2 reader on small hand-built documents, behind a text header and
// bare: the length forms, the two walks, the tile-type list and tile sequence forms, the tile
// heads; the bare-document probe with its fourth layout object and size patterns; and documents
// that are cut short, lie about their lengths or are damaged at random.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Common/CT2Tools/cals_header.h"
#include "Common/CT2Tools/oda.h"
#include "filter/dispatch.h"
#include "host/kernel.h"
#include "oda_fake_codec.h"
#include "oda_test_support.h"
#include "platform/kernel/kernel_testing.h"
#include "support/leak_check.h"
#include "support/test_support.h"

using calstest::TempDir;
using odatest::BuiltDocument;
using odatest::DocumentPlan;
using odatest::element;
using odatest::fakeCodec;
using odatest::Form;
using odatest::ListForm;

namespace {

// Marks a run that a variant row leaves out: DocumentVariants skips the text-header run or the
// bare run when its expected result equals this value. LoadOutcome starts with it too, before a
// probe or a load has given an answer.
constexpr int32_t kNotRun = 0;

// dataOffset is an absolute file position, while offsets are counted from it and point at a tile's
// data, past its head. These three are filled only when the walk succeeds; after a failure they
// keep their defaults, so look at result first.
struct LoadOutcome {
    int32_t result = kNotRun;
    uint64_t dataOffset = 0;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> sizes;
};

class OdaReaderTest : public calstest::LeakCheckedTest {
protected:
    // The base class sets up first, then the fake codec is put back to its initial state, so that
    // results set or calls recorded by one test do not reach the next.
    void SetUp() override {
        LeakCheckedTest::SetUp();
        odatest::resetFakeCodec();
    }

    // Gives back an open handle that the caller has to close. The same path is written each time,
    // so the helpers close one document before the next is opened. The check is an EXPECT because
    // a gtest ASSERT cannot be used in a function that returns a value.
    int64_t openFile(const std::vector<uint8_t>& bytes) {
        std::string path = dir.path("document.cal");
        calstest::writeFile(path, bytes);
        int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
        EXPECT_NE(handle, -1);
        return handle;
    }

    // calsLoadType2 after a text header that gave width x height, as the probe leaves the record.
    LoadOutcome loadBehindTextHeader(const std::vector<uint8_t>& document, int32_t width, int32_t height) {
        // The helper puts the document at offset 2048, which is why the callers of checkTiles pass
        // 2048 as the document start for this route and 0 for the bare one.
        int64_t handle = openFile(odatest::behindTextHeader(document));
        FaxHeader faxHeader{};
        faxHeader.codecFormat = FMT_CALS_TYPE1;
        faxHeader.bitsPerPixel = 1;
        faxHeader.width = width;
        faxHeader.height = height;
        faxHeader.xResolution = faxHeader.yResolution = 300;
        faxHeader.orientationFlags = RORIENT_000_270;
        (void)kernSeek(handle, 1408, KERN_SEEK_SET);
        // The walk is entered with a record filled in by hand, so a failure here comes from the
        // walk and not from parsing the text header.
        LoadOutcome outcome = load(handle, &faxHeader, CALS_KIND_TYPE2);
        kernClose(handle);
        return outcome;
    }

    // The CALS probe on the document alone, then calsLoadType2 where the probe left the file.
    LoadOutcome loadBare(const std::vector<uint8_t>& document, FaxHeader* probed = nullptr,
                         int64_t* probeEnd = nullptr) {
        int64_t handle = openFile(document);
        FaxHeader faxHeader{};
        // Starts at a value that is no expected kind, so a probe that succeeds without setting the
        // kind fails the check below.
        int32_t kind = -1;
        LoadOutcome outcome;
        // A probe failure is the final outcome: the load is skipped and the tile vectors stay
        // empty.
        outcome.result = calsProbeHeader(handle, &faxHeader, &kind);
        // The copy is taken before the load, which gets a pointer to the same record and lets the
        // walk write dataOffset into it. Callers therefore see what the probe alone produced.
        if (probed) *probed = faxHeader;
        // A seek by 0 from the current position reads the position without moving it. It has to
        // happen before the load, which moves the file on.
        if (probeEnd) *probeEnd = kernSeek(handle, 0, KERN_SEEK_CUR);
        if (outcome.result == FLT_SUCCESS) {
            EXPECT_EQ(kind, CALS_KIND_ODA_ONLY);
            outcome = load(handle, &faxHeader, kind);
        }
        kernClose(handle);
        return outcome;
    }

    // The reader's walk, with a table of the tile count that the probed size gives. A count that
    // calsLoadType2 refuses before the walk is its answer.
    LoadOutcome load(int64_t handle, FaxHeader* faxHeader, int32_t mode) {
        LoadOutcome outcome;
        // 640 x 480 gives 2 tiles and 1000 x 1000 gives 4. The count is held in 64 bits so that a
        // very large size cannot wrap into the accepted range.
        uint64_t tileCount = odaTileCount(faxHeader->width, faxHeader->height);
        if (tileCount == 0 || tileCount > ODA_MAX_TILES) {
            // The null request is acceptable only because a count of 0 or above ODA_MAX_TILES is
            // refused before the request is used. Widening this condition would send a null
            // request into a real load.
            outcome.result = calsLoadType2(nullptr, faxHeader, handle, mode);
            return outcome;
        }
        // Filled with 0xFFFFFFFF instead of 0, so an entry that the walk fails to write stands out
        // in the comparisons and lies far outside any test file.
        std::vector<uint32_t> offsets(tileCount, 0xFFFFFFFF);
        std::vector<uint32_t> sizes(tileCount, 0xFFFFFFFF);
        // The table borrows the storage of both vectors, so they must not be resized or destroyed
        // while the walk runs.
        TileTable table{TILE_SIDE, TILE_SIDE, offsets.data(), sizes.data(), static_cast<uint32_t>(tileCount)};
        outcome.result = odaFindTiles(handle, mode, faxHeader, &table);
        // The vectors are copied out on success alone, so a half-filled table from a failed walk
        // is not mistaken for a result.
        if (outcome.result == FLT_SUCCESS) {
            outcome.dataOffset = faxHeader->dataOffset;
            outcome.offsets = offsets;
            outcome.sizes = sizes;
        }
        return outcome;
    }

    TempDir dir;
};

// Returns a copy that a row may change. The index is not checked; the tables use 0 and 1, where 1
// is the page.
std::vector<uint8_t> writerLayoutObject(size_t i) { return odatest::writerLayoutObjects()[i]; }

// ---- the reader's variants, behind a text header and bare ----

struct VariantCase {
    const char* name;
    // Applied to a fresh default plan for each row, so a row states just its differences and
    // cannot affect the rows after it.
    std::function<void(DocumentPlan&)> adjust;
    int32_t typeResult;  // behind a text header
    int32_t bareResult;  // the document alone
    // These feed the hand-filled record behind the text header. The bare run takes its size from
    // the document, so a row that changes the size has to change it in the plan as well.
    int32_t width = 640;  // what the text header says
    int32_t height = 480;
};

// Returns without a check after a failed load, so callers must compare the result code themselves;
// on its own this function would pass for a document that was refused.
void checkTiles(const LoadOutcome& outcome, const BuiltDocument& built, uint64_t documentStart) {
    if (outcome.result != FLT_SUCCESS) return;
    // Only the data offset depends on where the document starts. Tile offsets are relative to the
    // sequence contents, so the same expected vectors serve both routes.
    EXPECT_EQ(outcome.dataOffset, documentStart + built.sequenceContentStart);
    EXPECT_EQ(outcome.offsets, built.tileOffsets);
    EXPECT_EQ(outcome.sizes, built.tileSizes);
}

TEST_F(OdaReaderTest, DocumentVariants) {
    // Five bytes in all: tag, length 3 and three content bytes. This profile is what sends the
    // reader behind a text header into the compact walk, and the bare probe refuses it, hence the
    // format error as bare result in the rows that use it.
    const std::vector<uint8_t> shortProfile = {0xA0, 0x03, 0x81, 0x01, 0x31};
    // The two length bytes 00 EA state 234 content bytes, so the resize to 4 + 234 makes the
    // stated length match what is there. A mismatch would test a lying length instead of the
    // length form.
    std::vector<uint8_t> profile82 = {0xA0, 0x82, 0x00, 0xEA};
    profile82.resize(4 + 234, 0x00);
    const std::vector<Form> fourHeads = {Form::Short, Form::Long81, Form::Long82, Form::Long84};

    // Each row holds two expected results, because the two routes can disagree on the same bytes:
    // a profile or a number of layout objects that one accepts may be refused by the other.
    const VariantCase cases[] = {
        {"the writer's layout", [](DocumentPlan&) {}, FLT_SUCCESS, FLT_SUCCESS},
        {"tile-type list with the short length 3n", [](DocumentPlan& s) { s.listForm = ListForm::Short; }, FLT_SUCCESS,
         FLT_SUCCESS},
        {"tile-type list with a short length other than 3n",
         [](DocumentPlan& s) { s.listForm = ListForm::ShortWrong; }, FLT_ERR_FILE_FORMAT, FLT_ERR_FILE_FORMAT},
        {"tile-type list with one length byte", [](DocumentPlan& s) { s.listForm = ListForm::Long81; }, FLT_SUCCESS,
         FLT_SUCCESS},
        {"tile-type list whose long length is not 3n", [](DocumentPlan& s) { s.listForm = ListForm::LongWrong; },
         FLT_ERR_FILE_FORMAT, FLT_ERR_FILE_FORMAT},
        {"indefinite tile-type list, more end-of-contents markers, indefinite tile sequence",
         [](DocumentPlan& s) {
             // Combines the indefinite forms, so the walk has to find the tile sequence by
             // stepping over end-of-contents markers instead of by counting stated lengths.
             s.listForm = ListForm::Indefinite;
             s.markersAfterList = 2;
             s.sequenceForm = Form::Indefinite;
         },
         FLT_SUCCESS, FLT_SUCCESS},
        {"indefinite set of attributes closed before the tile sequence",
         [](DocumentPlan& s) { s.setForm = Form::Indefinite; }, FLT_SUCCESS, FLT_SUCCESS},
        {"tile sequence tagged 0x24", [](DocumentPlan& s) { s.sequenceTag = 0x24; }, FLT_SUCCESS, FLT_SUCCESS},
        {"tile sequence of another tag", [](DocumentPlan& s) { s.sequenceTag = 0x31; }, FLT_ERR_FILE_FORMAT,
         FLT_ERR_FILE_FORMAT},
        {"tile sequence with one length byte", [](DocumentPlan& s) { s.sequenceForm = Form::Long81; }, FLT_SUCCESS,
         FLT_SUCCESS},
        // A writer of minimal lengths gives a tile sequence of 64 KiB to 16 MiB three length bytes.
        {"tile sequence with three length bytes", [](DocumentPlan& s) { s.sequenceForm = Form::Long83; }, FLT_SUCCESS,
         FLT_SUCCESS},
        {"tile sequence with a short length",
         [](DocumentPlan& s) {
             // One default tile is a 6-byte head plus 32 bytes of data, 38 in all, which fits the
             // short form with its limit of 127. A size of 512 x 512 needs exactly this one tile.
             s.tiles = 1;
             s.width = s.height = 512;
             s.sequenceForm = Form::Short;
         },
         FLT_SUCCESS, FLT_SUCCESS, 512, 512},
        {"tile sequence shorter than its tiles", [](DocumentPlan& s) { s.sequenceLengthAdjust = 1; },
         FLT_ERR_FILE_FORMAT, FLT_ERR_FILE_FORMAT},
        {"tile heads 04 20, 04 81 20, 04 82 00 20, 04 84 00 00 00 20",
         [&](DocumentPlan& s) {
             // 1024 x 1024 is two tiles by two, one for each head form. Mixing them in one
             // document makes a wrongly measured head shift the tiles that follow it.
             s.tiles = 4;
             s.width = s.height = 1024;
             s.tileForms = fourHeads;
         },
         FLT_SUCCESS, FLT_SUCCESS, 1024, 1024},
        {"tile head 04 83", [](DocumentPlan& s) { s.tileForms = {Form::Long84, Form::Long83}; }, FLT_ERR_FILE_FORMAT,
         FLT_ERR_FILE_FORMAT},
        {"indefinite tile", [](DocumentPlan& s) { s.tileForms = {Form::Indefinite}; }, FLT_ERR_FILE_FORMAT,
         FLT_ERR_FILE_FORMAT},
        {"tile whose first byte is not 0x04", [](DocumentPlan& s) { s.tileTag = 0x05; }, FLT_ERR_FILE_FORMAT,
         FLT_ERR_FILE_FORMAT},
        {"landmark followed by an end-of-contents marker", [](DocumentPlan& s) { s.holderIndefinite = true; },
         FLT_SUCCESS, FLT_SUCCESS},
        {"short-form profile: the compact walk", [&](DocumentPlan& s) { s.profile = shortProfile; }, FLT_SUCCESS,
         FLT_ERR_FILE_FORMAT},
        {"compact walk, short set of attributes, indefinite content portion",
         [&](DocumentPlan& s) {
             // The portion has no stated end here, so the compact walk must get past the set of
             // attributes by the set's own short length.
             s.profile = shortProfile;
             s.setForm = Form::Short;
             s.portionForm = Form::Indefinite;
         },
         FLT_SUCCESS, FLT_ERR_FILE_FORMAT},
        {"compact walk, content portion with two length bytes, tile sequence with one",
         [&](DocumentPlan& s) {
             // Gives the nested elements different length forms, so that the size of one element's
             // head cannot be assumed for another's.
             s.profile = shortProfile;
             s.portionForm = Form::Long82;
             s.setForm = Form::Long81;
             s.sequenceForm = Form::Long81;
         },
         FLT_SUCCESS, FLT_ERR_FILE_FORMAT},
        {"compact walk, tile sequence with three length bytes",
         [&](DocumentPlan& s) {
             s.profile = shortProfile;
             s.sequenceForm = Form::Long83;
         },
         FLT_SUCCESS, FLT_ERR_FILE_FORMAT},
        {"compact walk, indefinite set of attributes",
         [&](DocumentPlan& s) {
             // The other walk accepts an indefinite set, as an earlier row shows. The compact walk
             // steps over the set by its length and refuses one that states none.
             s.profile = shortProfile;
             s.setForm = Form::Indefinite;
         },
         FLT_ERR_FILE_FORMAT, FLT_ERR_FILE_FORMAT},
        {"profile with two length bytes (a bare document's second byte 0x82)",
         [&](DocumentPlan& s) { s.profile = profile82; }, FLT_SUCCESS, FLT_ERR_FILE_FORMAT},
        {"no layout objects", [](DocumentPlan& s) { s.noLayoutObjects = true; }, FLT_SUCCESS, FLT_SUCCESS},
        {"six layout objects: the content portion is looked for after five",
         [](DocumentPlan& s) {
             // Alternates the two writer objects: 0, 1, 0, 1, 0, 1. The bare load is expected to
             // succeed because it starts where the probe stopped, beyond the layout objects, and
             // so does not meet the limit of five.
             for (int i = 0; i < 6; i++) s.layoutObjects.push_back(writerLayoutObject(i % 2));
         },
         FLT_ERR_FILE_FORMAT, FLT_SUCCESS},
        {"a top-level element that is neither layout object nor content portion",
         [](DocumentPlan& s) { s.layoutObjects = {writerLayoutObject(0), {0xA5, 0x01, 0x00}}; }, FLT_ERR_FILE_FORMAT,
         FLT_ERR_FILE_FORMAT},
        {"fewer tiles than the text header promises",
         [](DocumentPlan& s) { s.width = s.height = 1000; }, FLT_ERR_FILE_FORMAT, FLT_ERR_FILE_FORMAT, 1000, 1000},
        {"fewer tiles than the tile-type list promises",
         [](DocumentPlan& s) {
             // 1000 x 1000 needs four tiles and four are built, but the sequence length is reduced
             // by 76, two default tiles of 38 bytes. The stated length thus has room for two tiles
             // while the size calls for four.
             s.width = s.height = 1000;
             s.tiles = 4;
             s.sequenceLengthAdjust = 38 * 2;
         },
         FLT_ERR_FILE_FORMAT, FLT_ERR_FILE_FORMAT, 1000, 1000},
    };
    for (const VariantCase& c : cases) {
        // Adds the row's name to any failure below it, including those reported from inside
        // checkTiles.
        SCOPED_TRACE(c.name);
        DocumentPlan plan;
        c.adjust(plan);
        BuiltDocument built = odatest::buildDocument(plan);
        if (c.typeResult != kNotRun) {
            // Width and height come from the row and not from the plan, so the size in the record
            // and the size in the document can be made to differ.
            LoadOutcome outcome = loadBehindTextHeader(built.bytes, c.width, c.height);
            EXPECT_EQ(outcome.result, c.typeResult) << "behind a text header";
            checkTiles(outcome, built, 2048);
        }
        if (c.bareResult != kNotRun) {
            LoadOutcome outcome = loadBare(built.bytes);
            EXPECT_EQ(outcome.result, c.bareResult) << "bare";
            checkTiles(outcome, built, 0);
        }
    }
}

// The four tile-head forms give the same 32-byte tiles, with header sizes 2, 3, 4 and 6.
TEST_F(OdaReaderTest, TileHeadForms) {
    DocumentPlan plan;
    plan.tiles = 4;
    plan.width = plan.height = 1024;
    plan.tileForms = {Form::Short, Form::Long81, Form::Long82, Form::Long84};
    BuiltDocument built = odatest::buildDocument(plan);
    LoadOutcome outcome = loadBehindTextHeader(built.bytes, 1024, 1024);
    ASSERT_EQ(outcome.result, FLT_SUCCESS);
    // Each offset is the previous one plus 32 bytes of data plus the next head: 2, then 2 + 32 + 3
    // = 37, then 37 + 32 + 4 = 73, then 73 + 32 + 6 = 111.
    EXPECT_EQ(outcome.offsets, (std::vector<uint32_t>{2, 2 + 32 + 3, 2 + 32 + 3 + 32 + 4, 2 + 32 + 3 + 32 + 4 + 32 + 6}));
    EXPECT_EQ(outcome.sizes, (std::vector<uint32_t>{32, 32, 32, 32}));
}

// The annotated fixture, behind its text header: the example's numbers.
TEST_F(OdaReaderTest, FixtureLoadsWithTheExampleNumbers) {
    odatest::Fixture fixture = odatest::loadFixture("type2_640x480_300dpi.txt");
    // Drops the first 2048 bytes, since the load helper puts its own text header in front and the
    // bare run needs the document alone.
    std::vector<uint8_t> document(fixture.bytes.begin() + 2048, fixture.bytes.end());
    LoadOutcome outcome = loadBehindTextHeader(document, 640, 480);
    ASSERT_EQ(outcome.result, FLT_SUCCESS);
    // 2048 for the text header plus 373 within the document; the bare run below expects 373 for
    // the same place.
    EXPECT_EQ(outcome.dataOffset, 2421u);
    // The first tile's data starts after its 6-byte head. Its 37 bytes end at 43, and another
    // 6-byte head puts the second tile at 49.
    EXPECT_EQ(outcome.offsets, (std::vector<uint32_t>{6, 12 + 37}));
    EXPECT_EQ(outcome.sizes, (std::vector<uint32_t>{37, 19}));

    FaxHeader probed{};
    int64_t probeEnd = 0;
    outcome = loadBare(document, &probed, &probeEnd);
    ASSERT_EQ(outcome.result, FLT_SUCCESS);
    // The probe stops 18 bytes before the tile data at 373, so the load still has to walk the
    // elements in between.
    EXPECT_EQ(probeEnd, 355);
    // EXPECT_EQ takes its arguments by reference; the unary plus hands it a promoted copy, so no
    // reference to the record's own field is formed.
    EXPECT_EQ(+probed.codecFormat, uint32_t{FMT_CALS_TYPE1});
    EXPECT_EQ(+probed.width, 640);
    EXPECT_EQ(+probed.height, 480);
    // What the document states: the profile's resolution code 4 and the page's pel path 0 and
    // line progression 270.
    EXPECT_EQ(+probed.xResolution, 300u);
    // Unlike the text-header record, where both resolutions are set to 300, a successful probe is
    // expected to report the horizontal one alone and leave this at 0.
    EXPECT_EQ(+probed.yResolution, 0u);
    EXPECT_EQ(+probed.orientationFlags, uint32_t{RORIENT_000_270});
    EXPECT_EQ(outcome.dataOffset, 373u);
    EXPECT_EQ(outcome.offsets, (std::vector<uint32_t>{6, 12 + 37}));
}

// ---- the bare-document probe ----

std::vector<uint8_t> layoutObjectHolding(const std::vector<uint8_t>& contents, Form form = Form::Short) {
    // The leading element gives the object type 2, a page. With it in front, the short form has
    // room for 124 bytes of contents; longer contents need a long form, as the rows with
    // Form::Long82 do.
    std::vector<uint8_t> all = {0x02, 0x01, 0x02};
    all.insert(all.end(), contents.begin(), contents.end());
    return element(0xA2, form, all);
}

// The page (layout object type 2) of the writer's layout with the given raster attributes' contents
// in its presentation attributes; none at all when presentation is empty.
std::vector<uint8_t> pageStating(const std::vector<uint8_t>& raster, bool presentation = true) {
    std::vector<uint8_t> set = {0x41, 0x03, 0x31, 0x20, 0x30, 0xA1, 0x03, 0x12, 0x01, 0x30, 0xA4, 0x0C, 0x80, 0x04, 0x00,
                                0x00, 0x02, 0x80, 0x81, 0x04, 0x00, 0x00, 0x01, 0xE0};
    // With presentation false the whole A6 element is left out. An empty raster with presentation
    // true would still write an empty A1 inside A6, which is a different document.
    if (presentation) odatest::append(&set, element(0xA6, Form::Short, element(0xA1, Form::Short, raster)));
    std::vector<uint8_t> contents = {0x02, 0x01, 0x02};
    // The fixed parts take 33 of the 127 bytes that the outermost short length can state, which
    // leaves 94 for raster.
    odatest::append(&contents, element(0x31, Form::Short, set));
    return element(0xA2, Form::Short, contents);
}

// The writer's document profile with the given resolution code.
std::vector<uint8_t> profileStating(uint8_t code) {
    // Copies the first 237 bytes of the preamble, the whole profile, and changes one byte. Its
    // length stays the same, so the layout objects still start at 237.
    std::vector<uint8_t> profile(ODA_PREAMBLE, ODA_PREAMBLE + 237);
    profile[ODA_PROFILE_RESOLUTION_OFFSET] = code;
    return profile;
}

// The writer's layout states pel path 0 and line progression 270 for its page, and the builder's
// profile states no resolution.
struct ProbeCase {
    const char* name;
    std::function<void(DocumentPlan&)> adjust;
    int32_t result;
    int32_t width = 640;
    int32_t height = 480;
    // The value expected when neither the profile nor a fourth layout object states a resolution,
    // which holds for the default plan.
    uint32_t resolution = 200;
    uint32_t flags = RORIENT_000_270;
};

TEST_F(OdaReaderTest, BareDocumentProbe) {
    // The three objects in front matter: the overrides under test apply to an object in fourth
    // place. The inner lambda captures a copy, because it outlives the parameter and a reference
    // would dangle.
    auto withFourth = [](std::vector<uint8_t> fourth) {
        return [fourth](DocumentPlan& s) {
            s.layoutObjects = {writerLayoutObject(0), writerLayoutObject(1), writerLayoutObject(0), fourth};
        };
    };
    auto sizes = [](std::vector<uint8_t> bytes) { return [bytes](DocumentPlan& s) { s.sizeElements = bytes; }; };
    // Replaces the second object, where the writer's layout has its page, and leaves the zero
    // profile alone so that orientation is the one thing that varies.
    auto withPage = [](std::vector<uint8_t> page) {
        return [page](DocumentPlan& s) { s.layoutObjects = {writerLayoutObject(0), page}; };
    };
    // Varies profile and page together, to show that a stated resolution and a missing orientation
    // are resolved independently: code 2 gives 600 dpi while the orientation still falls back to
    // its default.
    auto withProfile = [](uint8_t code, std::vector<uint8_t> page) {
        return [code, page](DocumentPlan& s) {
            s.profile = profileStating(code);
            s.layoutObjects = {writerLayoutObject(0), page};
        };
    };
    std::vector<uint8_t> unstatedPage = pageStating({}, false);
    // Carries the same attributes as the row that yields RORIENT_090_090. Once its type is changed
    // they must be ignored, and the result falls back to RORIENT_090_270.
    std::vector<uint8_t> notAPage = pageStating({0x80, 0x01, 0x01, 0x81, 0x01, 0x01});
    // Index 4 is the type's value: the object's tag and length take bytes 0 and 1, and the type
    // element's tag and length take bytes 2 and 3. This holds only while the object has a one-byte
    // length.
    notAPage[4] = 0x01;  // object type 1, a page set
    // The attributes come first and 300 zero bytes follow, so the object is longer than the
    // probe's window but its patterns lie within it and must still be found.
    std::vector<uint8_t> longFourth = {0xA6, 0x06, 0x80, 0x01, 0x01, 0x81, 0x01, 0x01};
    longFourth.resize(longFourth.size() + 300, 0x00);
    std::vector<uint8_t> beyondWindow = {0xA6, 0x00};
    // Pads up to index 300 before the patterns are added. The probe then sees A6 with neither
    // attribute, and the expected flags of 0 equal those of the row that has an A6 without them.
    beyondWindow.resize(300, 0x00);
    beyondWindow.insert(beyondWindow.end(), {0x80, 0x01, 0x02, 0x81, 0x01, 0x03});

    const ProbeCase cases[] = {
        {"the writer's page: pel path 0, line progression 270", [](DocumentPlan&) {}, FLT_SUCCESS},
        {"neither stated: view perspective 8 at 200 dpi", withPage(unstatedPage), FLT_SUCCESS, 640, 480, 200,
         RORIENT_090_270},
        {"the writer's profile, resolution code 3, and page", withProfile(3, writerLayoutObject(1)), FLT_SUCCESS, 640,
         480, 400},
        {"resolution stated, orientation not", withProfile(2, unstatedPage), FLT_SUCCESS, 640, 480, 600,
         RORIENT_090_270},
        {"resolution codes 0 and 7 state nothing", withProfile(7, unstatedPage), FLT_SUCCESS, 640, 480, 200,
         RORIENT_090_270},
        {"page: pel path 90, line progression 90", withPage(pageStating({0x80, 0x01, 0x01, 0x81, 0x01, 0x01})),
         FLT_SUCCESS, 640, 480, 200, RORIENT_090_090},
        {"page: pel path 270 alone, line progression 270 by default", withPage(pageStating({0x80, 0x01, 0x03})),
         FLT_SUCCESS, 640, 480, 200, RORIENT_270_270},
        {"page: line progression 90 alone, pel path 0 by default", withPage(pageStating({0x81, 0x01, 0x01})),
         FLT_SUCCESS, 640, 480, 200, 0},
        {"page: codes that state nothing", withPage(pageStating({0x80, 0x01, 0x04, 0x81, 0x01, 0x02})), FLT_SUCCESS,
         640, 480, 200, RORIENT_090_270},
        {"page: attributes in long-form lengths", withPage(pageStating({0x80, 0x81, 0x01, 0x02, 0x81, 0x82, 0x00, 0x01, 0x01})),
         FLT_SUCCESS, 640, 480, 200, RORIENT_180_090},
        {"layout object of type 1 states nothing", withPage(notAPage), FLT_SUCCESS, 640, 480, 200, RORIENT_090_270},
        {"fourth layout object overrides the page and the profile (its missing line progression reads as 90)",
         [](DocumentPlan& s) {
             // Profile code 3 alone would give 400 dpi; the fourth object's code 4 must win with
             // 300. Its missing line progression reads as 90, whereas a page that states just a
             // pel path gets 270.
             s.profile = profileStating(3);
             s.layoutObjects = {writerLayoutObject(0), writerLayoutObject(1), writerLayoutObject(0),
                                layoutObjectHolding({0xA6, 0x09, 0x80, 0x01, 0x02, 0xA0, 0x06, 0x02, 0x01, 0x04})};
         },
         FLT_SUCCESS, 640, 480, 300, RORIENT_180_090},
        {"fourth layout object: pel path 90, line progression 90, resolution code 3",
         withFourth(layoutObjectHolding(
             {0xA6, 0x0B, 0x80, 0x01, 0x01, 0x81, 0x01, 0x01, 0xA0, 0x06, 0x02, 0x01, 0x03, 0x02, 0x01, 0x01})),
         FLT_SUCCESS, 640, 480, 400, RORIENT_090_090},
        {"fourth layout object: pel path 180, line progression 270",
         withFourth(layoutObjectHolding({0xA6, 0x06, 0x80, 0x01, 0x02, 0x81, 0x01, 0x03})), FLT_SUCCESS, 640, 480,
         200, RORIENT_180_270},
        {"fourth layout object: A6 without pel path or line progression",
         withFourth(layoutObjectHolding({0xA6, 0x02, 0x82, 0x00})), FLT_SUCCESS, 640, 480, 200, 0},
        {"fourth layout object without A6: nothing changes",
         withFourth(layoutObjectHolding({0x80, 0x01, 0x01, 0x81, 0x01, 0x01, 0xA0, 0x06, 0x02, 0x01, 0x03})),
         FLT_SUCCESS},
        {"fourth layout object longer than the window", withFourth(layoutObjectHolding(longFourth, Form::Long82)),
         FLT_SUCCESS, 640, 480, 200, RORIENT_090_090},
        {"fourth layout object: patterns beyond the window are not seen",
         withFourth(layoutObjectHolding(beyondWindow, Form::Long82)), FLT_SUCCESS, 640, 480, 200, 0},
        {"fourth layout object shorter than 8 bytes", withFourth({0xA2, 0x03, 0x02, 0x01, 0x02}), FLT_ERR_FILE_FORMAT},
        {"fourth layout object of indefinite length", withFourth(layoutObjectHolding({0xA6, 0x00}, Form::Indefinite)),
         FLT_ERR_FILE_FORMAT},
        {"fourth layout object running past the end of the file",
         withFourth({0xA2, 0x84, 0x00, 0x10, 0x00, 0x00, 0x02, 0x01, 0x02}), FLT_ERR_FILE_READ},
        {"size 80 02 02 80 81 02 01 E0", sizes({0x80, 0x02, 0x02, 0x80, 0x81, 0x02, 0x01, 0xE0}), FLT_SUCCESS},
        {"size 80 04 00 00 02 80 81 04 00 00 01 E0",
         sizes({0x80, 0x04, 0x00, 0x00, 0x02, 0x80, 0x81, 0x04, 0x00, 0x00, 0x01, 0xE0}), FLT_SUCCESS},
        {"size 80 02 02 80 81 04 00 00 01 E0", sizes({0x80, 0x02, 0x02, 0x80, 0x81, 0x04, 0x00, 0x00, 0x01, 0xE0}),
         FLT_SUCCESS},
        {"width not followed by a height", sizes({0x80, 0x02, 0x02, 0x80, 0x82, 0x02, 0x01, 0xE0}),
         FLT_ERR_FILE_FORMAT},
        {"width 0", sizes({0x80, 0x02, 0x00, 0x00, 0x81, 0x02, 0x01, 0xE0}), FLT_ERR_FILE_FORMAT},
        {"negative height", sizes({0x80, 0x02, 0x02, 0x80, 0x81, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}), FLT_ERR_FILE_FORMAT},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentPlan plan;
        c.adjust(plan);
        BuiltDocument built = odatest::buildDocument(plan);
        FaxHeader probed{};
        // One call covers probe and load, so an expected error in a row may come from either step.
        LoadOutcome outcome = loadBare(built.bytes, &probed);
        EXPECT_EQ(outcome.result, c.result);
        // After an expected failure the record's contents are not part of the contract, so nothing
        // further is compared.
        if (c.result != FLT_SUCCESS) continue;
        EXPECT_EQ(+probed.width, c.width);
        EXPECT_EQ(+probed.height, c.height);
        EXPECT_EQ(+probed.xResolution, c.resolution);
        EXPECT_EQ(+probed.yResolution, 0u);
        EXPECT_EQ(+probed.orientationFlags, c.flags);
        EXPECT_EQ(+probed.bitsPerPixel, 1u);
        checkTiles(outcome, built, 0);
    }
}

// A landmark followed by 00 00 leaves the probe two bytes further than one followed by A9.
TEST_F(OdaReaderTest, ProbeStopsAfterTheLandmarkAndItsMarker) {
    DocumentPlan plan;
    int64_t plainEnd = 0;
    // Passes null for the probed record, since the end position is all that is wanted here.
    ASSERT_EQ(loadBare(odatest::buildDocument(plan).bytes, nullptr, &plainEnd).result, FLT_SUCCESS);
    plan.holderIndefinite = true;
    int64_t markedEnd = 0;
    BuiltDocument marked = odatest::buildDocument(plan);
    ASSERT_EQ(loadBare(marked.bytes, nullptr, &markedEnd).result, FLT_SUCCESS);
    EXPECT_EQ(plainEnd, 355);
    EXPECT_EQ(markedEnd, 355 + 2);
    // Loads once more with the marker present, to show that the later stopping place is still a
    // valid start for the walk.
    LoadOutcome outcome = loadBare(marked.bytes);
    EXPECT_EQ(outcome.result, FLT_SUCCESS);
    checkTiles(outcome, marked, 0);
}

// The compact walk steps over the set of attributes only within the content portion.
TEST_F(OdaReaderTest, CompactWalkKeepsTheSetInsideTheContentPortion) {
    DocumentPlan plan;
    // These five bytes with no layout objects after them put the content portion at index 5, which
    // the byte positions used below depend on.
    plan.profile = {0xA0, 0x03, 0x81, 0x01, 0x31};
    plan.noLayoutObjects = true;
    plan.portionForm = Form::Long81;
    plan.setForm = Form::Short;
    plan.tiles = 1;
    plan.width = plan.height = 100;
    plan.tileSizes = {4};
    BuiltDocument built = odatest::buildDocument(plan);
    // Together with the next check this confirms the positions before a byte is changed: tag at 5,
    // long-form marker at 6, portion length at 7, the set's tag at 8 and its short length at 9.
    ASSERT_EQ(built.bytes[5], 0xA3);
    ASSERT_EQ(built.bytes[6], 0x81);
    // The unchanged document has to load first; otherwise the failure below could have some other
    // cause.
    ASSERT_EQ(loadBehindTextHeader(built.bytes, 100, 100).result, FLT_SUCCESS);
    // The whole set is its tag and length byte plus its contents.
    uint8_t setSize = static_cast<uint8_t>(2 + built.bytes[9]);
    // Ends the portion one byte before the set does. The bytes of the set are still in the file,
    // so only a check against the portion's end can refuse it.
    built.bytes[7] = static_cast<uint8_t>(setSize - 1);
    EXPECT_EQ(loadBehindTextHeader(built.bytes, 100, 100).result, FLT_ERR_FILE_FORMAT);
}

// The builder's default document is the writer's layout, so the table above varies that layout.
TEST(OdaDocumentBuilder, DefaultIsTheWritersLayout) {
    DocumentPlan plan;
    // Tile sizes taken from the fixture, so that the lengths written around the tiles agree as
    // well.
    plan.tileSizes = {37, 19};
    BuiltDocument built = odatest::buildDocument(plan);
    odatest::Fixture fixture = odatest::loadFixture("type2_640x480_300dpi.txt");
    // The builder leaves the document profile's contents zero; compare from the layout objects on.
    std::vector<uint8_t> fromLayout(built.bytes.begin() + 237, built.bytes.end());
    // The comparison starts at 2285 in the fixture, past the text header and the 237-byte profile;
    // -1 means that no byte differs.
    EXPECT_EQ(odatest::firstMismatch(fixture, fromLayout, 2048 + 237), -1);
}

// ---- calsLoadType2: modes, tile count, memory, and the codec call ----

TEST_F(OdaReaderTest, ModeOutsideTheTwoKindsIsRefusedBeforeAnyAllocation) {
    FaxHeader faxHeader{};
    faxHeader.width = 640;
    faxHeader.height = 480;
    // One value is a real kind that this loader does not handle, the other two lie outside the
    // kinds. The null request and the handle -1 can be passed because the mode is checked first.
    for (int32_t mode : {int32_t{CALS_KIND_TYPE1}, -1, 3}) {
        EXPECT_EQ(calsLoadType2(nullptr, &faxHeader, -1, mode), FLT_ERR_INVALID_PARAMETER);
    }
    EXPECT_EQ(kernTestAllocationCount(), 0u);
}

// The tile count comes from the text header or the document: more than the reader's 16 bits, or
// no tiles at all, is refused before anything is allocated.
TEST_F(OdaReaderTest, TileCountOutsideSixteenBitsIsRefused) {
    struct Case {
        int32_t width, height;
    };
    // The third size is 196 x 391 = 76636 tiles, just above 65535. The last is 4194304 tiles each
    // way, or 2^44 in all, which would wrap to 0 in 32-bit arithmetic and has to be counted in 64
    // bits.
    for (Case c : {Case{0, 480}, Case{640, -1}, Case{99999, 99999 * 2}, Case{INT32_MAX, INT32_MAX}}) {
        FaxHeader faxHeader{};
        faxHeader.width = c.width;
        faxHeader.height = c.height;
        EXPECT_EQ(calsLoadType2(nullptr, &faxHeader, -1, CALS_KIND_TYPE2), FLT_ERR_FILE_FORMAT);
    }
    EXPECT_EQ(kernTestAllocationCount(), 0u);
    // 256 x 256 tiles is one more than 16 bits hold, in a bare document's own size too.
    DocumentPlan plan;
    // 256 x 256 is 65536. The probe has no objection to this size, as the ASSERT below requires;
    // it is the load that refuses it.
    plan.width = plan.height = 256 * 512;
    int64_t handle = openFile(odatest::buildDocument(plan).bytes);
    FaxHeader faxHeader{};
    int32_t kind = -1;
    ASSERT_EQ(calsProbeHeader(handle, &faxHeader, &kind), FLT_SUCCESS);
    EXPECT_EQ(calsLoadType2(nullptr, &faxHeader, handle, kind), FLT_ERR_FILE_FORMAT);
    kernClose(handle);
}

// The tile arrays are the reader's one allocation.
TEST_F(OdaReaderTest, AllocationFailure) {
    int64_t handle = openFile(odatest::behindTextHeader(odatest::buildDocument(DocumentPlan{}).bytes));
    FaxHeader faxHeader{};
    faxHeader.width = 640;
    faxHeader.height = 480;
    // Reset after the file has been written and opened, so that the first allocation counted from
    // here is the reader's own.
    kernTestReset();
    kernTestFailAllocation(1);
    EXPECT_EQ(calsLoadType2(nullptr, &faxHeader, handle, CALS_KIND_TYPE2), FLT_ERR_NO_MEMORY);
    kernClose(handle);
}

// With the codec under the test's control: what calsLoadType2 hands it, and what it makes of the
// codec's result.
class OdaLoadCodecTest : public OdaReaderTest {
protected:
    void SetUp() override {
        OdaReaderTest::SetUp();
        odatest::resetFakeCodec();
        if (!calstest::kCodecStandInLinked) GTEST_SKIP() << calstest::kNoCodecStandIn;
    }

    int32_t loadType2(const std::vector<uint8_t>& document) {
        // The file is left at offset 0, not 1408 as in the other helper, and the load is still
        // expected to find the tiles: in this mode it does not rely on the caller's position.
        int64_t handle = openFile(odatest::behindTextHeader(document));
        FaxHeader faxHeader{};
        faxHeader.codecFormat = FMT_CALS_TYPE1;
        faxHeader.width = 640;
        faxHeader.height = 480;
        calstest::Bitmap target(1, 1);
        target.desc.codecParam = 0x5A5A;
        FileInfo info{};
        // The request holds pointers to locals of this function, so it is valid for the duration
        // of the call and no longer.
        LoadRequest request{"document.cal", &target.desc, 11, 22, &info};
        int32_t result = calsLoadType2(&request, &faxHeader, handle, CALS_KIND_TYPE2);
        kernClose(handle);
        return result;
    }
};

TEST_F(OdaLoadCodecTest, CodecGetsTheWalksTable) {
    BuiltDocument built = odatest::buildDocument(DocumentPlan{});
    ASSERT_EQ(loadType2(built.bytes), FLT_SUCCESS);
    ASSERT_EQ(fakeCodec().loadCalls, 1);
    // The record goes in as FMT_CALS_TYPE1; the loader has to change it before the codec is
    // called, since the tiles are decoded as G4.
    EXPECT_EQ(+fakeCodec().seenHeader.codecFormat, uint32_t{FMT_FAX_G4});
    EXPECT_EQ(+fakeCodec().seenHeader.dataOffset, 2048 + uint64_t{built.sequenceContentStart});
    // 640 pixels need two tiles across and 480 lines need one down.
    EXPECT_EQ(fakeCodec().seenLoadTileCount, 2u);
    EXPECT_EQ(fakeCodec().seenOffsets, built.tileOffsets);
    EXPECT_EQ(fakeCodec().seenSizes, built.tileSizes);
    EXPECT_TRUE(fakeCodec().seenNullLoadFlags);
}

TEST_F(OdaLoadCodecTest, OnlyCodecResultOneIsSuccess) {
    BuiltDocument built = odatest::buildDocument(DocumentPlan{});
    // Includes 0 and 2, so that a test for non-zero or for positive results would be caught, and
    // two values that must reach the caller unchanged.
    for (int32_t codecResult : {1, 0, 2, -3, int32_t{FLT_ERR_FILE_READ}}) {
        SCOPED_TRACE(codecResult);
        fakeCodec().loadResult = codecResult;
        EXPECT_EQ(loadType2(built.bytes), codecResult == 1 ? FLT_SUCCESS : codecResult);
    }
}

TEST_F(OdaLoadCodecTest, NoCodecCallForAMalformedDocument) {
    DocumentPlan plan;
    plan.tileTag = 0x05;
    EXPECT_EQ(loadType2(odatest::buildDocument(plan).bytes), FLT_ERR_FILE_FORMAT);
    // The bad tag must stop the load during the walk, before a partly filled table can reach the
    // codec.
    EXPECT_EQ(fakeCodec().loadCalls, 0);
}

// ---- documents cut short, and damaged ----

// Every prefix of a valid document fails with FLT_ERR_FILE_READ or FLT_ERR_FILE_FORMAT, in both
// kinds: lengths that point past the end are never taken.
TEST_F(OdaReaderTest, EveryTruncationFails) {
    DocumentPlan plan;
    plan.tileSizes = {40, 24};
    std::vector<uint8_t> document = odatest::buildDocument(plan).bytes;
    // Stops one byte short of the full document, which would load. The smallest prefix is 1 byte.
    for (size_t size = 1; size < document.size(); size++) {
        std::vector<uint8_t> cut(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(size));
        int32_t typeResult = loadBehindTextHeader(cut, 640, 480).result;
        // Prefixes below 8 bytes are not given to the probe; the read error filled in for them
        // merely satisfies the check below.
        int32_t bareResult = size >= 8 ? loadBare(cut).result : FLT_ERR_FILE_READ;
        ASSERT_TRUE(typeResult == FLT_ERR_FILE_READ || typeResult == FLT_ERR_FILE_FORMAT)
            << "behind a text header, " << size << " bytes: " << typeResult;
        ASSERT_TRUE(bareResult == FLT_ERR_FILE_READ || bareResult == FLT_ERR_FILE_FORMAT)
            << "bare, " << size << " bytes: " << bareResult;
    }
}

// A read that returns less than the file holds there is FLT_ERR_FILE_READ, wherever it happens;
// the document's end coming before a window is full is not.
TEST_F(OdaReaderTest, ShortReads) {
    BuiltDocument built = odatest::buildDocument(DocumentPlan{});
    // Resets the counters so that the clean run gives the number of reads to go through; the loop
    // then fails each one in turn, counted from 1.
    kernTestReset();
    ASSERT_EQ(loadBehindTextHeader(built.bytes, 640, 480).result, FLT_SUCCESS);
    uint64_t reads = kernTestReadCount();
    ASSERT_GT(reads, 0u);
    for (uint64_t n = 1; n <= reads; n++) {
        SCOPED_TRACE(n);
        // Without a reset per round the count would carry on from the round before, and read n
        // would no longer be the n-th of this load.
        kernTestReset();
        kernTestShortRead(n);
        EXPECT_EQ(loadBehindTextHeader(built.bytes, 640, 480).result, FLT_ERR_FILE_READ);
    }
}

// Random damage never makes the reader hand the codec a tile outside the file.
TEST_F(OdaReaderTest, DamagedDocumentsNeverPointOutsideTheFile) {
    DocumentPlan plan;
    plan.tiles = 4;
    plan.width = plan.height = 1024;
    std::vector<uint8_t> document = odatest::buildDocument(plan).bytes;
    // A fixed seed makes the damage the same on each run, so the round number in a failure message
    // is enough to find the document again.
    std::mt19937 random(5);
    for (int round = 0; round < 600; round++) {
        std::vector<uint8_t> damaged = document;
        int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; i++) {
            size_t at = random() % damaged.size();
            // About one time in three the high bit is forced on, which turns a length byte into a
            // long or indefinite form; the other values are arbitrary. A place may be hit twice or
            // get its old value back, so a round can leave the document intact.
            damaged[at] = static_cast<uint8_t>(random() % 3 == 0 ? 0x80 | (random() & 0x7F) : random());
        }
        for (bool bare : {false, true}) {
            LoadOutcome outcome = bare ? loadBare(damaged) : loadBehindTextHeader(damaged, 1024, 1024);
            // A refusal is a good answer to damage. The bounds matter only when the reader claims
            // to have found the tiles.
            if (outcome.result != FLT_SUCCESS) continue;
            // The limit is the file and not the document, because dataOffset counts from the start
            // of the file, text header included. The sum below is taken in 64 bits, so large
            // offsets cannot wrap back into range.
            uint64_t fileSize = damaged.size() + (bare ? 0 : 2048);
            for (size_t j = 0; j < outcome.offsets.size(); j++)
                ASSERT_LE(outcome.dataOffset + outcome.offsets[j] + outcome.sizes[j], fileSize)
                    << "round " << round << (bare ? " bare" : "") << ", tile " << j;
        }
    }
}

}  // namespace
