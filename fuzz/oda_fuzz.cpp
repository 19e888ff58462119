// SPDX-License-Identifier: MIT
// oda_fuzz.cpp - the ODA walk of the Type 2 reader on arbitrary documents behind a valid text
// header, or as a bare document.
//
// Input: one mode byte, then the image's width and height as two 16-bit numbers (each folded into
// 1..2048, so up to 16 tiles), then the document. Mode bit 0 clear: a text header with "rtype: 2"
// and that size goes in front of the document, which starts at offset 2048. Bit 0 set: the
// document is the whole file, its first byte forced to 0xA0 so that the probe takes the bare-
// document branch and the size comes from the document itself.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filter/calsfilter.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kRecordSize = 128;
constexpr size_t kHeaderSize = 2048;
constexpr uint32_t kLargestSide = 2048;

std::vector<uint8_t> textHeader(uint32_t width, uint32_t height) {
    char pelCount[64];
    std::snprintf(pelCount, sizeof pelCount, "rpelcnt: %06u,%06u", width, height);
    const std::string records[] = {"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
                                   "srcgph: NONE",   "doccls: UNCLASS", "rtype: 2",      "rorient: 000,270",
                                   pelCount,         "rdensty: 0300",  "notes: NONE"};
    std::vector<uint8_t> bytes(kHeaderSize, ' ');
    size_t at = 0;
    for (const std::string& record : records) {
        std::memcpy(bytes.data() + at, record.data(), record.size());
        at += kRecordSize;
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile file("oda");
    calsfuzz::InputReader input(data, size);
    uint8_t mode = input.byte();
    uint32_t width = 1 + input.u16() % kLargestSide;
    uint32_t height = 1 + input.u16() % kLargestSide;
    bool bare = mode & 1;

    std::vector<uint8_t> bytes;
    if (!bare) bytes = textHeader(width, height);
    bytes.insert(bytes.end(), input.rest(), input.rest() + input.restSize());
    if (bare && !bytes.empty()) bytes[0] = 0xA0;
    file.store(bytes);

    calsfuzz::KernelBalance balance;
    FileInfo info;
    std::memset(&info, 0, sizeof info);
    int32_t infoResult = calsfuzz::infoOf(file.name(), &info);
    calsfuzz::checkResultCode(infoResult, "fltInfo");
    balance.check("fltInfo");
    if (infoResult != FLT_SUCCESS) return 0;
    if (info.formatCode != FMT_CALS_TYPE2) calsfuzz::fail("fltInfo: a Type 2 document identified as another format");
    if (!bare && (info.width != width || info.height != height)) calsfuzz::fail("fltInfo: size not from the text header");
    if (!calsfuzz::fitsCap(info.width, info.height)) return 0;

    calsfuzz::loadAsReported(file.name(), info, balance);
    return 0;
}
