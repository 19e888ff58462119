// SPDX-License-Identifier: MIT
// orientation.cpp - view perspectives, rorient pairs and orientation flags.
//
// The host describes a bitmap's layout by its view perspective 1 to 8, a CALS file by the rorient
// pair of its text header (pel path, then line progression, in degrees), and the codec by one
// orientation flag per pair. The three tables below are inverse to each other for all eight
// perspectives; the pair (0, 90) is the one without a flag of its own.
#include "Common/CT2Tools/orientation.h"

#include "host/fax.h"

namespace {

struct RorientPair {
    int32_t pelPath;
    int32_t lineProgression;
};

// Indexed by view perspective - 1.
constexpr RorientPair kPerspectivePairs[8] = {
    {0, 270},    // 1: rorient: 000,270, first row at top, first pixel at left
    {180, 90},   // 2: rorient: 180,090
    {180, 270},  // 3: rorient: 180,270
    {0, 90},     // 4: rorient: 000,090
    {90, 90},    // 5: rorient: 090,090
    {270, 270},  // 6: rorient: 270,270
    {270, 90},   // 7: rorient: 270,090
    {90, 270},   // 8: rorient: 090,270
};

// The flag of each pel path, for a line progression of 270 and for any other line progression.
struct PelPathFlags {
    int32_t pelPath;
    uint32_t flagFor270;
    uint32_t flagForOther;  // 0: the pair has no flag
};

constexpr PelPathFlags kPelPathFlags[] = {
    {0, RORIENT_000_270, 0},
    {90, RORIENT_090_270, RORIENT_090_090},
    {180, RORIENT_180_270, RORIENT_180_090},
    {270, RORIENT_270_270, RORIENT_270_090},
};

// Tested in this order, the first flag present decides; none of them reads as perspective 4.
struct FlagPerspective {
    uint32_t flag;
    int32_t viewPerspective;
};

constexpr FlagPerspective kFlagOrder[] = {
    {RORIENT_000_270, 1}, {RORIENT_270_270, 6}, {RORIENT_180_270, 3}, {RORIENT_090_270, 8},
    {RORIENT_090_090, 5}, {RORIENT_180_090, 2}, {RORIENT_270_090, 7},
};

constexpr int32_t kPerspectiveWithoutFlag = 4;
constexpr int32_t kFirstPerspective = 1;
constexpr int32_t kLastPerspective = 8;

}  // namespace

int32_t calsPerspectiveToRorient(int32_t viewPerspective, int32_t* lineProgression, int32_t* pelPath) {
    if (viewPerspective < kFirstPerspective || viewPerspective > kLastPerspective) return FLT_ERR_INVALID_PARAMETER;
    const RorientPair& pair = kPerspectivePairs[viewPerspective - kFirstPerspective];
    *lineProgression = pair.lineProgression;
    *pelPath = pair.pelPath;
    return FLT_SUCCESS;
}

void calsRorientToFlags(int32_t lineProgression, int32_t pelPath, uint32_t* flags) {
    for (const PelPathFlags& entry : kPelPathFlags) {
        if (entry.pelPath != pelPath) continue;
        // Only 270 is told apart: every other line progression reads like 90.
        *flags |= lineProgression == 270 ? entry.flagFor270 : entry.flagForOther;
        return;
    }
}

int32_t calsFlagsToPerspective(uint32_t flags) {
    for (const FlagPerspective& entry : kFlagOrder)
        if (flags & entry.flag) return entry.viewPerspective;
    return kPerspectiveWithoutFlag;
}
