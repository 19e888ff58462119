// SPDX-License-Identifier: MIT
// cals_notes.cpp - the rorient and rdensty records, as the filter's probe reads them, for
// calstool's warnings.
#include "tools/formats/cals/cals_notes.h"

#include <cctype>

#include "filter/data_map.h"
#include "tools/host/image.h"
#include "tools/host/kernel_file.h"

namespace calstool {

namespace {

// The record as the filter's probe reads it; nothing found when the file cannot be opened or read.
HeaderRecord headerRecord(const std::string& path, const char* key) {
    HeaderRecord record{};
    KernelFile file(path);
    if (!file.open() || fltReadHeaderRecord(file.handle, key, &record) != FLT_SUCCESS) record = HeaderRecord{};
    return record;
}

// The pairs that the eight view perspectives are written as, from the filter's own table.
bool isOneOfTheEight(const HeaderRecord& rorient) {
    if (rorient.valueCount != 2) return false;
    for (int32_t perspective = 1; perspective <= 8; perspective++) {
        int32_t pelPath = 0;
        int32_t lineProgression = 0;
        if (fltRorientPair(perspective, &pelPath, &lineProgression) != FLT_SUCCESS) continue;
        if (rorient.values[0] == pelPath && rorient.values[1] == lineProgression) return true;
    }
    return false;
}

// value as a message may show it: each byte that is no printable character a '?'.
std::string printable(std::string value) {
    for (char& c : value)
        if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
    return value;
}

}  // namespace

std::string calsRecordValue(const std::string& path, const char* key) {
    return printable(headerRecord(path, key).text);
}

void noteCalsHeader(const std::string& path, const FileInfo& info, std::vector<std::string>* warnings) {
    if (info.formatCode != FMT_CALS_TYPE1 && info.formatCode != FMT_CALS_TYPE2) return;
    HeaderRecord rorient = headerRecord(path, "rorient");
    if (rorient.text[0] != 0 && !isOneOfTheEight(rorient))
        warnings->push_back(
            "rorient: " + printable(rorient.text) + " is none of the eight orientations; read as view perspective " +
            std::to_string(info.viewPerspective) + " (" + perspectiveMeaning(info.viewPerspective) + ")");
}

}  // namespace calstool
