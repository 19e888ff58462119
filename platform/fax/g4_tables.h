/* SPDX-License-Identifier: MIT */
// g4_tables.h - the code tables of ITU-T T.4 / T.6 (two-dimensional coding, MMR), and the lookup
// tables built from them at compile time.
//
// Each code is written as its bit string, first transmitted bit first, so the tables read as the
// recommendation prints them. The decoder's lookup tables index the next bits of the stream
// directly: 7 bits for the mode codes, 12 bits for white runs, 13 bits for black runs, 10 bits for
// a string of V0 codes with the mode code after it and for two short runs; every code shorter
// than the index fills all the slots that start with it. The build fails if two codes overlap, a
// code is longer than its table's index, or a lookup could consume no bits.
#pragma once

#include <array>
#include <cstdint>

namespace calsfax {

struct RunCode {
    uint16_t run;
    const char* bits;
};

// Terminating codes for white runs 0 to 63.
inline constexpr RunCode kWhiteTerminating[] = {
    {0, "00110101"},  {1, "000111"},   {2, "0111"},     {3, "1000"},     {4, "1011"},     {5, "1100"},
    {6, "1110"},      {7, "1111"},     {8, "10011"},    {9, "10100"},    {10, "00111"},   {11, "01000"},
    {12, "001000"},   {13, "000011"},  {14, "110100"},  {15, "110101"},  {16, "101010"},  {17, "101011"},
    {18, "0100111"},  {19, "0001100"}, {20, "0001000"}, {21, "0010111"}, {22, "0000011"}, {23, "0000100"},
    {24, "0101000"},  {25, "0101011"}, {26, "0010011"}, {27, "0100100"}, {28, "0011000"}, {29, "00000010"},
    {30, "00000011"}, {31, "00011010"}, {32, "00011011"}, {33, "00010010"}, {34, "00010011"},
    {35, "00010100"}, {36, "00010101"}, {37, "00010110"}, {38, "00010111"}, {39, "00101000"},
    {40, "00101001"}, {41, "00101010"}, {42, "00101011"}, {43, "00101100"}, {44, "00101101"},
    {45, "00000100"}, {46, "00000101"}, {47, "00001010"}, {48, "00001011"}, {49, "01010010"},
    {50, "01010011"}, {51, "01010100"}, {52, "01010101"}, {53, "00100100"}, {54, "00100101"},
    {55, "01011000"}, {56, "01011001"}, {57, "01011010"}, {58, "01011011"}, {59, "01001010"},
    {60, "01001011"}, {61, "00110010"}, {62, "00110011"}, {63, "00110100"},
};

// Make-up codes for white runs 64 to 1728.
inline constexpr RunCode kWhiteMakeup[] = {
    {64, "11011"},       {128, "10010"},      {192, "010111"},     {256, "0110111"},    {320, "00110110"},
    {384, "00110111"},   {448, "01100100"},   {512, "01100101"},   {576, "01101000"},   {640, "01100111"},
    {704, "011001100"},  {768, "011001101"},  {832, "011010010"},  {896, "011010011"},  {960, "011010100"},
    {1024, "011010101"}, {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"},
    {1664, "011000"},    {1728, "010011011"},
};

// Terminating codes for black runs 0 to 63.
inline constexpr RunCode kBlackTerminating[] = {
    {0, "0000110111"},    {1, "010"},           {2, "11"},            {3, "10"},
    {4, "011"},           {5, "0011"},          {6, "0010"},          {7, "00011"},
    {8, "000101"},        {9, "000100"},        {10, "0000100"},      {11, "0000101"},
    {12, "0000111"},      {13, "00000100"},     {14, "00000111"},     {15, "000011000"},
    {16, "0000010111"},   {17, "0000011000"},   {18, "0000001000"},   {19, "00001100111"},
    {20, "00001101000"},  {21, "00001101100"},  {22, "00000110111"},  {23, "00000101000"},
    {24, "00000010111"},  {25, "00000011000"},  {26, "000011001010"}, {27, "000011001011"},
    {28, "000011001100"}, {29, "000011001101"}, {30, "000001101000"}, {31, "000001101001"},
    {32, "000001101010"}, {33, "000001101011"}, {34, "000011010010"}, {35, "000011010011"},
    {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"}, {39, "000011010111"},
    {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"}, {43, "000011011011"},
    {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"}, {47, "000001010111"},
    {48, "000001100100"}, {49, "000001100101"}, {50, "000001010010"}, {51, "000001010011"},
    {52, "000000100100"}, {53, "000000110111"}, {54, "000000111000"}, {55, "000000100111"},
    {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"}, {59, "000000101011"},
    {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"}, {63, "000001100111"},
};

// Make-up codes for black runs 64 to 1728.
inline constexpr RunCode kBlackMakeup[] = {
    {64, "0000001111"},     {128, "000011001000"},   {192, "000011001001"},   {256, "000001011011"},
    {320, "000000110011"},  {384, "000000110100"},   {448, "000000110101"},   {512, "0000001101100"},
    {576, "0000001101101"}, {640, "0000001001010"},  {704, "0000001001011"},  {768, "0000001001100"},
    {832, "0000001001101"}, {896, "0000001110010"},  {960, "0000001110011"},  {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"},
    {1344, "0000001010011"}, {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"},
    {1600, "0000001011011"}, {1664, "0000001100100"}, {1728, "0000001100101"},
};

// Make-up codes 1792 to 2560, the same for both colours.
inline constexpr RunCode kSharedMakeup[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

inline constexpr uint32_t kLongestMakeup = 2560;

// The two-dimensional mode codes. A vertical code names a1 - b1.
enum class Mode : uint8_t {
    Invalid = 0,  // a prefix that no mode code starts (0000001: the extensions, not accepted)
    Zeros,        // seven zero bits: EOL / EOFB, or the zero padding after the data
    Horizontal,
    Pass,  // next to Vertical: the decoder tests for either with one comparison
    Vertical,
    V0String,  // decoder groups only: a string of V0 codes whose next code is read by the next lookup
};

struct ModeCode {
    Mode mode;
    int8_t delta;  // a1 - b1 for vertical codes
    const char* bits;
};

inline constexpr ModeCode kModeCodes[] = {
    {Mode::Vertical, 0, "1"},         // V0
    {Mode::Vertical, 1, "011"},       // VR1
    {Mode::Vertical, -1, "010"},      // VL1
    {Mode::Horizontal, 0, "001"},     // H, then two runs
    {Mode::Pass, 0, "0001"},          // P
    {Mode::Vertical, 2, "000011"},    // VR2
    {Mode::Vertical, -2, "000010"},   // VL2
    {Mode::Vertical, 3, "0000011"},   // VR3
    {Mode::Vertical, -3, "0000010"},  // VL3
    {Mode::Zeros, 0, "0000000"},      // not a code: the start of EOL (000000000001)
};

// EOFB: two EOLs, 000000000001 000000000001.
inline constexpr uint32_t kEofbBits = 0x001001;
inline constexpr uint32_t kEofbLength = 24;

// ---- compile-time construction ----

constexpr uint32_t codeLength(const char* bits) {
    uint32_t n = 0;
    while (bits[n]) n++;
    return n;
}

constexpr uint32_t codeValue(const char* bits) {
    uint32_t value = 0;
    for (uint32_t i = 0; bits[i]; i++) value = value << 1 | static_cast<uint32_t>(bits[i] == '1');
    return value;
}

inline constexpr uint32_t kWhiteIndexBits = 12;
inline constexpr uint32_t kBlackIndexBits = 13;
inline constexpr uint32_t kModeIndexBits = 7;

// A run table entry: run length << 4 | code length; 0 marks a bit pattern that starts no code.
// Runs of 64 and more are make-up codes, after which another code of the same colour follows.
constexpr uint32_t runOf(uint16_t entry) { return entry >> 4; }
constexpr uint32_t lengthOf(uint16_t entry) { return entry & 15u; }

template <uint32_t IndexBits>
struct RunTable {
    std::array<uint16_t, (1u << IndexBits)> entries{};
    bool consistent = true;

    constexpr void add(const RunCode& code) {
        uint32_t length = codeLength(code.bits);
        if (length == 0 || length > IndexBits) {
            consistent = false;
            return;
        }
        uint32_t first = codeValue(code.bits) << (IndexBits - length);
        uint32_t count = 1u << (IndexBits - length);
        for (uint32_t i = first; i < first + count; i++) {
            if (entries[i] != 0) consistent = false;
            entries[i] = static_cast<uint16_t>(code.run << 4 | length);
        }
    }
    template <size_t N>
    constexpr void addAll(const RunCode (&codes)[N]) {
        for (const RunCode& code : codes) add(code);
    }
};

constexpr RunTable<kWhiteIndexBits> buildWhiteTable() {
    RunTable<kWhiteIndexBits> table;
    table.addAll(kWhiteTerminating);
    table.addAll(kWhiteMakeup);
    table.addAll(kSharedMakeup);
    return table;
}

constexpr RunTable<kBlackIndexBits> buildBlackTable() {
    RunTable<kBlackIndexBits> table;
    table.addAll(kBlackTerminating);
    table.addAll(kBlackMakeup);
    table.addAll(kSharedMakeup);
    return table;
}

struct ModeEntry {
    Mode mode;
    int8_t delta;
    uint8_t length;
    uint8_t unused;  // four bytes an entry: one scaled index
};

struct ModeTable {
    std::array<ModeEntry, (1u << kModeIndexBits)> entries{};
    bool consistent = true;
};

constexpr ModeTable buildModeTable() {
    ModeTable table;
    for (const ModeCode& code : kModeCodes) {
        uint32_t length = codeLength(code.bits);
        uint32_t first = codeValue(code.bits) << (kModeIndexBits - length);
        for (uint32_t i = first; i < first + (1u << (kModeIndexBits - length)); i++) {
            if (table.entries[i].length != 0) table.consistent = false;
            table.entries[i] = ModeEntry{code.mode, code.delta, static_cast<uint8_t>(length), 0};
        }
    }
    return table;
}

// ---- the decoder's code groups ----
//
// V0 (a single 1 bit) is the commonest code of a drawing, and strings of it stand between the other
// codes. The decoder takes a string of V0 codes and the code after it with one lookup on the next
// kGroupIndexBits bits: the entry gives the string's length (at most kLongestV0String), the mode and
// delta of the code after it, and the bits of the whole group. Where that code does not fit in the
// index, the entry is the string alone (mode V0String) and the next lookup starts at the code.
inline constexpr uint32_t kGroupIndexBits = 10;
inline constexpr uint32_t kLongestV0String = 8;

struct GroupEntry {
    uint8_t v0Count;
    Mode mode;
    int8_t delta;
    uint8_t length;
};

struct GroupTable {
    std::array<GroupEntry, (1u << kGroupIndexBits)> entries{};
    bool consistent = true;
};

constexpr GroupTable buildGroupTable(const ModeTable& modes) {
    GroupTable table;
    for (uint32_t index = 0; index < (1u << kGroupIndexBits); index++) {
        uint32_t ones = 0;
        while (ones < kLongestV0String && (index >> (kGroupIndexBits - 1 - ones) & 1u)) ones++;
        GroupEntry entry{static_cast<uint8_t>(ones), Mode::V0String, 0, static_cast<uint8_t>(ones)};
        const uint32_t room = kGroupIndexBits - ones;  // the bits after the string
        if (ones < kLongestV0String) {
            // The code after the string, from the bits that follow it (zeros where the index ends).
            uint32_t rest = index & ((1u << room) - 1);
            uint32_t modeIndex = room >= kModeIndexBits ? rest >> (room - kModeIndexBits)
                                                        : rest << (kModeIndexBits - room);
            const ModeEntry code = modes.entries[modeIndex];
            uint32_t length = code.mode == Mode::Invalid ? kModeIndexBits : code.length;
            if (code.mode == Mode::Vertical && code.delta == 0) table.consistent = false;  // a 1 ends the string
            if (length <= room)
                entry = GroupEntry{static_cast<uint8_t>(ones), code.mode, code.delta, static_cast<uint8_t>(ones + length)};
        }
        if (entry.length == 0) table.consistent = false;  // every lookup consumes bits
        table.entries[index] = entry;
    }
    return table;
}

inline constexpr RunTable<kWhiteIndexBits> kWhiteRuns = buildWhiteTable();
inline constexpr RunTable<kBlackIndexBits> kBlackRuns = buildBlackTable();

// ---- the decoder's run pairs ----
//
// A horizontal code is followed by two runs, of the colour at a0 and of the other. Where both are
// terminating codes that fit in the next kPairIndexBits bits together (the short runs of a
// dithered picture), one lookup gives both: first run | second run << 8 | bits of both << 16.
// 0: they do not fit, and the runs are read one code at a time.
inline constexpr uint32_t kPairIndexBits = 10;

struct PairTable {
    std::array<uint32_t, (1u << kPairIndexBits)> entries{};
};

template <uint32_t FirstBits, uint32_t SecondBits>
constexpr PairTable buildPairTable(const RunTable<FirstBits>& first, const RunTable<SecondBits>& second) {
    PairTable table;
    for (uint32_t index = 0; index < (1u << kPairIndexBits); index++) {
        uint16_t one = first.entries[index << (FirstBits - kPairIndexBits)];
        uint32_t oneLength = lengthOf(one);
        if (one == 0 || runOf(one) >= 64 || oneLength > kPairIndexBits) continue;
        uint32_t rest = (index << oneLength) & ((1u << kPairIndexBits) - 1);
        uint16_t two = second.entries[rest << (SecondBits - kPairIndexBits)];
        uint32_t twoLength = lengthOf(two);
        if (two == 0 || runOf(two) >= 64 || oneLength + twoLength > kPairIndexBits) continue;
        table.entries[index] = runOf(one) | runOf(two) << 8 | (oneLength + twoLength) << 16;
    }
    return table;
}

inline constexpr PairTable kWhiteBlackPairs = buildPairTable(kWhiteRuns, kBlackRuns);
inline constexpr PairTable kBlackWhitePairs = buildPairTable(kBlackRuns, kWhiteRuns);
inline constexpr ModeTable kModes = buildModeTable();
static_assert(kWhiteRuns.consistent, "white run codes overlap or are too long");
static_assert(kBlackRuns.consistent, "black run codes overlap or are too long");
static_assert(kModes.consistent, "mode codes overlap");
inline constexpr GroupTable kGroups = buildGroupTable(kModes);
static_assert(kGroups.consistent, "a code group that consumes no bits");

// Encoder side: a code as value and length.
struct BitCode {
    uint32_t value;
    uint32_t length;
};

struct EncodeTable {
    BitCode terminating[64];
    BitCode makeup[kLongestMakeup / 64 + 1];  // index run / 64, 1 to 40
};

template <size_t T, size_t M>
constexpr EncodeTable buildEncodeTable(const RunCode (&terminating)[T], const RunCode (&makeup)[M]) {
    EncodeTable table{};
    for (const RunCode& code : terminating) table.terminating[code.run] = {codeValue(code.bits), codeLength(code.bits)};
    for (const RunCode& code : makeup) table.makeup[code.run / 64] = {codeValue(code.bits), codeLength(code.bits)};
    for (const RunCode& code : kSharedMakeup) table.makeup[code.run / 64] = {codeValue(code.bits), codeLength(code.bits)};
    return table;
}

inline constexpr EncodeTable kWhiteEncode = buildEncodeTable(kWhiteTerminating, kWhiteMakeup);
inline constexpr EncodeTable kBlackEncode = buildEncodeTable(kBlackTerminating, kBlackMakeup);

// The encoder's mode codes, taken from the mode-code table: vertical codes by a1 - b1 + 3, pass
// and horizontal.
struct ModeEncode {
    BitCode vertical[7];
    BitCode pass;
    BitCode horizontal;
};

constexpr ModeEncode buildModeEncode() {
    ModeEncode table{};
    for (const ModeCode& code : kModeCodes) {
        BitCode bitCode = {codeValue(code.bits), codeLength(code.bits)};
        if (code.mode == Mode::Vertical) table.vertical[code.delta + 3] = bitCode;
        if (code.mode == Mode::Pass) table.pass = bitCode;
        if (code.mode == Mode::Horizontal) table.horizontal = bitCode;
    }
    return table;
}

inline constexpr ModeEncode kModeEncode = buildModeEncode();
inline constexpr const BitCode (&kVerticalEncode)[7] = kModeEncode.vertical;
inline constexpr BitCode kPassEncode = kModeEncode.pass;
inline constexpr BitCode kHorizontalEncode = kModeEncode.horizontal;
constexpr bool everyModeEncoded(const ModeEncode& table) {
    for (const BitCode& code : table.vertical)
        if (code.length == 0) return false;
    return table.pass.length != 0 && table.horizontal.length != 0;
}
static_assert(everyModeEncoded(kModeEncode), "a vertical, pass or horizontal code without its encoding");

}  // namespace calsfax
