// fax_libtiff_test.cpp - our Group 4 codec checked against libtiff's, in both directions: every
// image we code decodes with libtiff to the same pixels, and every stream libtiff codes decodes
// with ours to the same pixels. The streams themselves may differ.
#include <gtest/gtest.h>

#include "fax_test_helpers.h"

#if CALS_HAVE_LIBTIFF

namespace {

using calstest::Bitmap;
using calstest::firstDifference;

class FaxAgainstLibtiff : public ::testing::Test {
protected:
    void SetUp() override { faxtest::silenceLibtiff(); }
    calstest::TempDir dir;
};

TEST_F(FaxAgainstLibtiff, OurStreamsDecodeWithLibtiff) {
    for (const faxtest::NamedImage& item : faxtest::generatedImages()) {
        const Bitmap& image = item.image;
        std::vector<uint8_t> stream = faxtest::encodeOurs(image);
        Bitmap decoded(1, 1);
        ASSERT_TRUE(faxtest::decodeLibtiff(stream, image.desc.width, image.desc.height, dir.path("ours.tif"), decoded))
            << item.name;
        EXPECT_EQ(firstDifference(image, decoded), "") << item.name;
    }
}

TEST_F(FaxAgainstLibtiff, LibtiffStreamsDecodeWithOurs) {
    for (const faxtest::NamedImage& item : faxtest::generatedImages()) {
        const Bitmap& image = item.image;
        std::vector<uint8_t> stream = faxtest::encodeLibtiff(image, dir.path("theirs.tif"));
        ASSERT_FALSE(stream.empty()) << item.name;
        Bitmap decoded(image.desc.width, image.desc.height);
        ASSERT_EQ(faxtest::decodeOurs(stream, image.desc.width, image.desc.height, decoded), FLT_SUCCESS) << item.name;
        EXPECT_EQ(firstDifference(image, decoded), "") << item.name;
    }
}

// The sample pages: their streams were written by other tools; ours must give libtiff's pixels,
// and our stream of those pixels must decode with libtiff to them again.
TEST_F(FaxAgainstLibtiff, CorpusPages) {
    int pages = 0;
    for (const char* name : {"text400-01.tif", "drawing.tif", "dither.tif"}) {
        std::string path = faxtest::corpusPath(name);
        if (!calstest::fileExists(path)) continue;
        faxtest::CorpusPage page;
        ASSERT_TRUE(faxtest::readCorpusPage(path, page)) << name;
        pages++;
        Bitmap decoded(static_cast<int32_t>(page.width), static_cast<int32_t>(page.rows));
        ASSERT_EQ(faxtest::decodeOurs(page.stream, page.width, page.rows, decoded), FLT_SUCCESS) << name;
        EXPECT_EQ(firstDifference(page.pixels, decoded), "") << name;

        std::vector<uint8_t> ours = faxtest::encodeOurs(page.pixels);
        Bitmap again(1, 1);
        ASSERT_TRUE(faxtest::decodeLibtiff(ours, page.width, page.rows, dir.path("page.tif"), again)) << name;
        EXPECT_EQ(firstDifference(page.pixels, again), "") << name;
    }
    if (pages == 0) GTEST_SKIP() << "the sample corpus is not present at " << CALS_CORPUS_DIR;
}

}  // namespace

#else

TEST(FaxAgainstLibtiff, NeedsLibtiff) { GTEST_SKIP() << "built without libtiff"; }

#endif
