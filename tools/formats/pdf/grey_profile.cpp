// grey_profile.cpp - a grey display profile of ICC version 2 (ICC.1:2001-04): the 128-byte
// header, the tag table and four tags: the description, the media white point, the copyright and
// the grey tone curve. Numbers are big-endian; XYZ values are s15Fixed16 (65536 is 1.0).
// SPDX-License-Identifier: MIT
#include "tools/formats/pdf/grey_profile.h"

#include <cstring>
#include <string>

namespace calstool {

namespace {

// The header, by offset.
constexpr size_t kSizeOffset = 0;              // uint32 profile size
constexpr size_t kVersionOffset = 8;           // 02 10 00 00: version 2.1
constexpr size_t kClassOffset = 12;            // "mntr": a display device
constexpr size_t kColourSpaceOffset = 16;      // "GRAY"
constexpr size_t kConnectionSpaceOffset = 20;  // "XYZ "
constexpr size_t kDateOffset = 24;             // six uint16: year, month, day, hour, minute, second
constexpr size_t kSignatureOffset = 36;        // "acsp"
constexpr size_t kIlluminantOffset = 68;       // the connection space's illuminant, D50
constexpr size_t kHeaderSize = 128;
constexpr size_t kTagEntrySize = 12;  // signature, offset, size

// D50 in s15Fixed16, the connection space's white, which the media white point is too.
constexpr int32_t kD50[3] = {63190, 65536, 54061};
// The profile's date, fixed so that every document carries the same bytes.
constexpr uint16_t kDate[6] = {2027, 1, 3, 0, 0, 0};
// Gamma 2.2 as u8Fixed8 (0x0233 is 2.19921875), the tone curve of a common grey display.
constexpr uint16_t kGamma = 0x0233;

void putU16(std::vector<uint8_t>* out, size_t at, uint16_t value) {
    (*out)[at] = static_cast<uint8_t>(value >> 8);
    (*out)[at + 1] = static_cast<uint8_t>(value);
}

void putU32(std::vector<uint8_t>* out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) (*out)[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void putText(std::vector<uint8_t>* out, size_t at, const char* text) {
    std::memcpy(out->data() + at, text, std::strlen(text));
}

void appendU32(std::vector<uint8_t>* out, uint32_t value) {
    for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(value >> (24 - 8 * i)));
}

void appendText(std::vector<uint8_t>* out, const std::string& text) {
    out->insert(out->end(), text.begin(), text.end());
}

// textDescriptionType: "desc", reserved, the ASCII count and text with its NUL, no Unicode text
// (language 0, count 0), no ScriptCode text (code 0, count 0, 67 bytes of room).
std::vector<uint8_t> descriptionTag(const std::string& text) {
    std::vector<uint8_t> tag;
    appendText(&tag, "desc");
    appendU32(&tag, 0);
    appendU32(&tag, static_cast<uint32_t>(text.size() + 1));
    appendText(&tag, text);
    tag.push_back(0);
    appendU32(&tag, 0);
    appendU32(&tag, 0);
    tag.insert(tag.end(), 2 + 1 + 67, 0);
    return tag;
}

// textType: "text", reserved, the ASCII text with its NUL.
std::vector<uint8_t> textTag(const std::string& text) {
    std::vector<uint8_t> tag;
    appendText(&tag, "text");
    appendU32(&tag, 0);
    appendText(&tag, text);
    tag.push_back(0);
    return tag;
}

// XYZType of one value.
std::vector<uint8_t> xyzTag(const int32_t xyz[3]) {
    std::vector<uint8_t> tag;
    appendText(&tag, "XYZ ");
    appendU32(&tag, 0);
    for (int i = 0; i < 3; i++) appendU32(&tag, static_cast<uint32_t>(xyz[i]));
    return tag;
}

// curveType of one entry: a gamma.
std::vector<uint8_t> gammaTag(uint16_t gamma) {
    std::vector<uint8_t> tag;
    appendText(&tag, "curv");
    appendU32(&tag, 0);
    appendU32(&tag, 1);
    tag.push_back(static_cast<uint8_t>(gamma >> 8));
    tag.push_back(static_cast<uint8_t>(gamma));
    return tag;
}

struct Tag {
    const char* signature;
    std::vector<uint8_t> data;
};

}  // namespace

std::vector<uint8_t> greyDisplayProfile() {
    const Tag tags[] = {
        {"desc", descriptionTag("calstool grey, gamma 2.2")},
        {"wtpt", xyzTag(kD50)},
        {"cprt", textTag("No copyright, use freely")},
        {"kTRC", gammaTag(kGamma)},
    };
    constexpr size_t kTagCount = sizeof tags / sizeof tags[0];
    std::vector<uint8_t> profile(kHeaderSize + 4 + kTagCount * kTagEntrySize, 0);
    putU32(&profile, kHeaderSize, kTagCount);
    for (size_t i = 0; i < kTagCount; i++) {
        // Each tag's data start on a 4-byte boundary.
        profile.resize((profile.size() + 3) & ~size_t{3}, 0);
        size_t entry = kHeaderSize + 4 + i * kTagEntrySize;
        putText(&profile, entry, tags[i].signature);
        putU32(&profile, entry + 4, static_cast<uint32_t>(profile.size()));
        putU32(&profile, entry + 8, static_cast<uint32_t>(tags[i].data.size()));
        profile.insert(profile.end(), tags[i].data.begin(), tags[i].data.end());
    }
    profile.resize((profile.size() + 3) & ~size_t{3}, 0);

    putU32(&profile, kSizeOffset, static_cast<uint32_t>(profile.size()));
    putU32(&profile, kVersionOffset, 0x02100000);
    putText(&profile, kClassOffset, "mntr");
    putText(&profile, kColourSpaceOffset, "GRAY");
    putText(&profile, kConnectionSpaceOffset, "XYZ ");
    for (size_t i = 0; i < 6; i++) putU16(&profile, kDateOffset + 2 * i, kDate[i]);
    putText(&profile, kSignatureOffset, "acsp");
    for (size_t i = 0; i < 3; i++) putU32(&profile, kIlluminantOffset + 4 * i, static_cast<uint32_t>(kD50[i]));
    return profile;
}

}  // namespace calstool
