// SPDX-License-Identifier: MIT
// cals_notes.cpp - the rorient and rdensty records read again for calstool's warnings.
//
// The text header is sixteen records of 128 bytes, each "keyword: value" padded with spaces.
#include "tools/formats/cals/cals_notes.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "tools/host/image.h"
#include "tools/host/upright.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

constexpr size_t kRecordSize = 128;
constexpr size_t kRecordCount = 16;

// The filter splits a record's value at spaces, tabs, line feeds, commas, colons and semicolons
// alike, so "000 270" is the pair that "000,270" is.
constexpr const char* kDelimiters = " \t\n,:;";

std::vector<std::string> recordTokens(const std::string& value) {
    std::vector<std::string> tokens;
    size_t start = 0;
    while ((start = value.find_first_not_of(kDelimiters, start)) != std::string::npos) {
        size_t end = value.find_first_of(kDelimiters, start);
        tokens.push_back(value.substr(start, end - start));
        start = end;
    }
    return tokens;
}

// A number of at most four digits, as the pair's angles are written; -1 for any other token.
int angleOf(const std::string& token) {
    if (token.empty() || token.size() > 4) return -1;
    int angle = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return -1;
        angle = angle * 10 + (c - '0');
    }
    return angle;
}

bool isOneOfTheEight(const std::string& value) {
    std::vector<std::string> tokens = recordTokens(value);
    if (tokens.size() != 2) return false;
    int pelPath = angleOf(tokens[0]);
    int lineProgression = angleOf(tokens[1]);
    // The pairs that the eight view perspectives are written as.
    for (int32_t perspective = 1; perspective <= 8; perspective++) {
        const UprightPlacement* placement = uprightPlacement(perspective);
        if (placement->pelPath == pelPath && placement->lineProgression == lineProgression) return true;
    }
    return false;
}

// The value of the record named key as the filter reads it: the record's text ends at its
// 128th byte or at a zero byte, and delimiters around the value are no part of it.
std::string rawRecordValue(const std::string& path, const char* key) {
    FILE* file = openFile(path, "rb");
    if (!file) return {};
    char header[kRecordSize * kRecordCount];
    size_t count = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    size_t keyLength = std::strlen(key);
    for (size_t record = 0; (record + 1) * kRecordSize <= count; record++) {
        const char* bytes = header + record * kRecordSize;
        std::string text(bytes, strnlen(bytes, kRecordSize));
        if (text.compare(0, keyLength, key) != 0 || text.size() <= keyLength || text[keyLength] != ':') continue;
        size_t start = text.find_first_not_of(kDelimiters, keyLength + 1);
        size_t end = text.find_last_not_of(kDelimiters);
        if (start == std::string::npos || end < start) return {};
        return text.substr(start, end - start + 1);
    }
    return {};
}

// value as a message may show it: each byte that is no printable character a '?'.
std::string printable(std::string value) {
    for (char& c : value)
        if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
    return value;
}

}  // namespace

std::string calsRecordValue(const std::string& path, const char* key) { return printable(rawRecordValue(path, key)); }

void noteCalsHeader(const std::string& path, const FileInfo& info, std::vector<std::string>* warnings) {
    if (info.formatCode != FMT_CALS_TYPE1 && info.formatCode != FMT_CALS_TYPE2) return;
    std::string rorient = rawRecordValue(path, "rorient");
    if (!rorient.empty() && !isOneOfTheEight(rorient))
        warnings->push_back(
            "rorient: " + printable(rorient) + " is none of the eight orientations; read as view perspective " +
            std::to_string(info.viewPerspective) + " (" + perspectiveMeaning(info.viewPerspective) + ")");
}

}  // namespace calstool
