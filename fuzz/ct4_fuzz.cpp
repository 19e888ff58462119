// SPDX-License-Identifier: MIT
// ct4_fuzz.cpp - the CT4 reader behind a header that passes the header test: arbitrary tile
// indexes, cell blocks and tile data.
//
// Input: the image's width in bytes and its height as two 16-bit numbers (folded into 1..256 bytes
// and 1..2048 lines, so up to 16 tiles), a byte for cellCount (0..6 by its value mod 7) and the
// orientation mark (bit 7), a 16-bit dataStart, then everything from offset 128 of the file.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/calsfilter.h"
#include "fuzz/fuzz_support.h"

namespace {

// Offsets in the 128-byte CT4 header of the fields that the header test looks at.
constexpr size_t kHeaderKind = 0;        // 4 bytes LE: 128
constexpr size_t kImageHeight = 4;       // 2 bytes LE
constexpr size_t kImageWidthBytes = 6;   // 2 bytes LE
constexpr size_t kDataStart = 8;         // 4 bytes BE
constexpr size_t kCellCount = 26;        // 1 byte, at most 6
constexpr size_t kHeaderFlag = 28;       // 2 bytes BE: 0 or 1
constexpr size_t kOrientationMark = 30;  // 4 bytes LE: 17768 when marked
constexpr size_t kIndexKind = 36;        // 1 byte: 4 or 6
constexpr size_t kHeaderBytes = 128;

constexpr uint32_t kLargestWidthBytes = 256;
constexpr uint32_t kLargestHeight = 2048;

void putLittle16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile file("ct4");
    calsfuzz::InputReader input(data, size);
    uint32_t widthBytes = 1 + input.u16() % kLargestWidthBytes;
    uint32_t height = 1 + input.u16() % kLargestHeight;
    uint8_t cells = input.byte();
    uint16_t dataStart = input.u16();

    std::vector<uint8_t> bytes(kHeaderBytes, 0);
    bytes[kHeaderKind] = 0x80;
    putLittle16(&bytes[kImageHeight], height);
    putLittle16(&bytes[kImageWidthBytes], widthBytes);
    bytes[kDataStart + 2] = static_cast<uint8_t>(dataStart >> 8);
    bytes[kDataStart + 3] = static_cast<uint8_t>(dataStart);
    bytes[kCellCount] = static_cast<uint8_t>((cells & 0x7F) % 7);
    bytes[kHeaderFlag + 1] = 1;
    if (cells & 0x80) putLittle16(&bytes[kOrientationMark], 17768);
    bytes[kIndexKind] = 4;
    bytes.insert(bytes.end(), input.rest(), input.rest() + input.restSize());
    file.store(bytes);

    calsfuzz::KernelBalance balance;
    FileInfo info;
    std::memset(&info, 0, sizeof info);
    int32_t infoResult = calsfuzz::infoOf(file.name(), &info);
    balance.check("fltInfo");
    if (infoResult != FLT_SUCCESS || info.formatCode != FMT_CT4) calsfuzz::fail("fltInfo: a CT4 header not identified");
    if (info.width != widthBytes * 8 || info.height != height) calsfuzz::fail("fltInfo: size not from the CT4 header");

    calsfuzz::loadAsReported(file.name(), info, balance);
    return 0;
}
