// SPDX-License-Identifier: MIT
// orientation_test.cpp - view perspectives, rorient pairs and orientation flags.
#include <gtest/gtest.h>

#include "Common/CT2Tools/orientation.h"
#include "filter/records.h"

namespace {

// Takes each perspective to its pair, the pair to its flag and the flag back again: 3 gives pel
// path 180 with line progression 270, then RORIENT_180_270, then 3. Perspective 4 is the one
// without a flag, so zero must read back as 4.
TEST(Orientation, EveryPerspectiveRoundTripsThroughPairAndFlag) {
    struct Case {
        int32_t perspective;
        int32_t pelPath;
        int32_t lineProgression;
        uint32_t flag;
    };
    const Case cases[] = {
        {1, 0, 270, RORIENT_000_270}, {2, 180, 90, RORIENT_180_090}, {3, 180, 270, RORIENT_180_270},
        {4, 0, 90, 0},                {5, 90, 90, RORIENT_090_090},  {6, 270, 270, RORIENT_270_270},
        {7, 270, 90, RORIENT_270_090}, {8, 90, 270, RORIENT_090_270},
    };
    for (const Case& c : cases) {
        // -5 is no angle in the table, so an output left unwritten fails the comparisons below.
        int32_t lineProgression = -5;
        int32_t pelPath = -5;
        ASSERT_EQ(calsPerspectiveToRorient(c.perspective, &lineProgression, &pelPath), FLT_SUCCESS) << c.perspective;
        EXPECT_EQ(pelPath, c.pelPath) << c.perspective;
        EXPECT_EQ(lineProgression, c.lineProgression) << c.perspective;
        // Has to start at zero, since calsRorientToFlags adds to the word it is given.
        uint32_t flags = 0;
        calsRorientToFlags(lineProgression, pelPath, &flags);
        EXPECT_EQ(flags, c.flag) << c.perspective;
        EXPECT_EQ(calsFlagsToPerspective(flags), c.perspective);
    }
}

TEST(Orientation, PerspectiveOutsideOneToEightLeavesOutputsUntouched) {
    for (int32_t perspective : {0, 9, -1, INT32_MIN, INT32_MAX}) {
        // Two different values that no perspective yields, so a write on the failing path shows.
        int32_t lineProgression = 77;
        int32_t pelPath = 88;
        EXPECT_EQ(calsPerspectiveToRorient(perspective, &lineProgression, &pelPath), FLT_ERR_INVALID_PARAMETER);
        EXPECT_EQ(lineProgression, 77);
        EXPECT_EQ(pelPath, 88);
    }
}

TEST(Orientation, PairsOutsideTheTablesAndOtherLineProgressions) {
    struct Case {
        // Line progression comes first here, as in the arguments of calsRorientToFlags; the first
        // test's table has pel path first.
        int32_t lineProgression;
        int32_t pelPath;
        uint32_t flag;
    };
    const Case cases[] = {
        {90, 0, 0},  // (0, 90) is carried by the absence of every flag
        {270, 45, 0},
        {90, -1, 0},
        {0, 180, RORIENT_180_090},  // every line progression but 270 reads like 90
        {180, 180, RORIENT_180_090},
        {-1, 270, RORIENT_270_090},
        {271, 90, RORIENT_090_090},
    };
    for (const Case& c : cases) {
        uint32_t flags = 0;
        calsRorientToFlags(c.lineProgression, c.pelPath, &flags);
        EXPECT_EQ(flags, c.flag) << c.pelPath << "," << c.lineProgression;
    }
    // No perspective yields line progression 0 with pel path 180. It shares the flag of (180, 90),
    // so it comes back as perspective 2 and the 0 is lost.
    uint32_t flags = 0;
    calsRorientToFlags(0, 180, &flags);
    EXPECT_EQ(calsFlagsToPerspective(flags), 2);
}

TEST(Orientation, FlagsAreAddedNeverCleared) {
    // A bit outside the orientation flags, which must survive all three calls on the same word.
    uint32_t flags = 0x40000000;
    calsRorientToFlags(270, 0, &flags);
    calsRorientToFlags(90, 270, &flags);
    calsRorientToFlags(90, 0, &flags);  // adds nothing, clears nothing
    EXPECT_EQ(flags, 0x40000000u | RORIENT_000_270 | RORIENT_270_090);
}

TEST(Orientation, FirstFlagInFixedOrderDecides) {
    struct Case {
        uint32_t flags;
        int32_t perspective;
    };
    // With several flags set, the winner follows neither the lowest nor the highest perspective: 6
    // beats 3, yet 3 beats 8 and 8 beats 5.
    const Case cases[] = {
        {0, 4},
        {RORIENT_270_090 | RORIENT_000_270, 1},
        {RORIENT_090_270 | RORIENT_090_090, 8},
        {RORIENT_180_090 | RORIENT_270_090, 2},
        {RORIENT_180_270 | RORIENT_270_270, 6},
        {RORIENT_180_270 | RORIENT_090_270, 3},
        {64, 4},  // bits outside the seven flags are ignored
        {2, 4},
        {0xFFFFF800u | 64 | 8 | 4 | 2 | RORIENT_270_090, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(calsFlagsToPerspective(c.flags), c.perspective) << std::hex << c.flags;
}

}  // namespace
