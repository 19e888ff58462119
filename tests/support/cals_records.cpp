// SPDX-License-Identifier: MIT
// cals_records.cpp - CALS text headers as the tests build and read them.
#include "support/cals_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Common/CT2Tools/cals_header.h"

namespace calstest {

// Builds the fixed-size text header of a CALS file and reads single records back out of it.
// calsType1Header turns a width and height into the pel count text, calsType1Records puts it among
// the other record texts, and calsHeaderBytes lays each text into its slot over a background of
// spaces.
std::vector<std::string> calsType1Records(const std::string& pelCount, const std::string& orientation,
                                          const std::string& density) {
    return {"srcdocid: NONE", "dstdocid: NONE",       "txtfilid: NONE",        "figid: NONE",
            "srcgph: NONE",   "doccls: UNCLASS",      "rtype: 1",              "rorient: " + orientation,
            "rpelcnt: " + pelCount, "rdensty: " + density, "notes: NONE"};
}

std::vector<uint8_t> calsHeaderBytes(const std::vector<std::string>& records) {
    std::vector<uint8_t> bytes(CALS_HEADER_SIZE, ' ');
    for (size_t i = 0; i < records.size() && i < CALS_RECORD_COUNT; i++)
        std::memcpy(bytes.data() + i * CALS_RECORD_SIZE, records[i].data(),
                    std::min<size_t>(records[i].size(), CALS_RECORD_SIZE));
    return bytes;
}

std::vector<uint8_t> calsType1Header(int32_t width, int32_t height) {
    char pelCount[32];
    // Two int32_t values take at most 11 characters each, so with the comma and the terminator 24
    // of the 32 bytes are enough.
    std::snprintf(pelCount, sizeof pelCount, "%06d,%06d", width, height);
    return calsHeaderBytes(calsType1Records(pelCount));
}

std::string calsRecordText(const std::vector<uint8_t>& bytes, uint32_t recordNumber) {
    if (bytes.size() < recordNumber * CALS_RECORD_SIZE) return "(file too short)";
    auto start = bytes.begin() + (recordNumber - 1) * CALS_RECORD_SIZE;
    std::string text(start, start + CALS_RECORD_SIZE);
    // For a record of spaces find_last_not_of gives npos, and npos + 1 wraps to 0, so the result
    // is empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace calstest
