// SPDX-License-Identifier: MIT
// header_facts_fuzz.cpp - calstool's own reading of PNG, TIFF and Netpbm headers (for info and for
// a TIFF's page count) on arbitrary bytes: each of the three readers, TIFF for its first three
// pages, answers success with facts a page can have, or one of its failure codes.
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "tools/formats/header_facts.h"

namespace {

bool isReaderFailure(int32_t code) {
    using namespace calstool;
    return code == TOOL_ERR_PNG || code == TOOL_ERR_TIFF || code == TOOL_ERR_PBM || code == TOOL_ERR_PGM ||
           code == TOOL_ERR_BAD_SIZE || code == TOOL_ERR_NO_PAGE;
}

void check(const calstool::Failure& failure, const calstool::ImageFacts& facts, const char* reader) {
    if (calstool::succeeded(failure)) {
        if (facts.viewPerspective < 1 || facts.viewPerspective > 8) calsfuzz::fail(reader);
        if (facts.pages < 1) calsfuzz::fail(reader);
    } else if (!isReaderFailure(failure.code)) {
        calsfuzz::fail(reader);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile file("header-facts");
    file.store(data, size);
    FILE* stream = std::fopen(file.name(), "rb");
    if (!stream) calsfuzz::fail("the scratch file cannot be opened");
    calstool::ImageFacts png;
    check(calstool::describePngHeader(stream, &png), png, "describePngHeader: unexpected result");
    calstool::ImageFacts netpbm;
    check(calstool::describeNetpbmHeader(stream, &netpbm), netpbm, "describeNetpbmHeader: unexpected result");
    for (uint32_t page = 1; page <= 3; page++) {
        calstool::ImageFacts tiff;
        check(calstool::describeTiffHeader(stream, page, &tiff), tiff, "describeTiffHeader: unexpected result");
    }
    std::fclose(stream);
    return 0;
}
