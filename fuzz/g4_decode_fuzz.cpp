// SPDX-License-Identifier: MIT
// g4_decode_fuzz.cpp - the T.6 decoder on any stream, on memory and through faxLoadPlain.
//
// Input: the coded width and height as two 16-bit numbers (folded into 1..4096 and 1..2048, and
// kept under the fuzz pixel cap), a byte choosing the bitmap (narrower, wider or taller than the
// image, padded rows), then the stream.
// Checks: the result is success or a decode failure; no byte past the stream is read and none past
// the bitmap is written (the sanitizer sees both, the stream and the bitmap being exact-size
// blocks); bits past the bitmap's width are 0; a stream that decodes re-codes, through our coder,
// to one that decodes to the same pixels; and faxLoadPlain gives the same result and pixels.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/fax.h"
#include "host/kernel.h"
#include "platform/fax/g4_codec.h"

namespace {

constexpr uint32_t kLargestWidth = 4096;
constexpr uint32_t kLargestHeight = 2048;

int32_t decodeInto(const std::vector<uint8_t>& stream, uint32_t codeWidth, uint32_t codeRows,
                   calsfuzz::FuzzBitmap& bitmap) {
    uint32_t clip = std::min(codeWidth, static_cast<uint32_t>(bitmap.desc.width));
    std::vector<uint8_t> scratch(calsfax::decodeScratchBytes(codeWidth));
    calsfax::DecodeScratch lines = calsfax::carveDecodeScratch(scratch.data(), codeWidth);
    calsfax::DecodeTarget target{bitmap.pixels.data(), bitmap.desc.bytesPerLine, clip,
                                 std::min(codeRows, static_cast<uint32_t>(bitmap.desc.height)),
                                 bitmap.desc.bytesPerLine};
    calsfax::BitReader reader;
    calsfax::initMemoryReader(reader, stream.data(), stream.size());
    return calsfax::decodeRows(reader, codeWidth, target, lines);
}

void checkPaddingClear(const calsfuzz::FuzzBitmap& bitmap, uint32_t clip) {
    for (int32_t y = 0; y < bitmap.desc.height; y++)
        for (uint32_t x = clip; x < bitmap.desc.bytesPerLine * 8; x++)
            if (bitmap.get(static_cast<int32_t>(x), y)) calsfuzz::fail("a bit past the decoded width is set");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile file("g4");
    calsfuzz::InputReader input(data, size);
    uint32_t width = 1 + input.u16() % kLargestWidth;
    uint32_t height = 1 + input.u16() % kLargestHeight;
    uint8_t shape = input.byte();
    if (!calsfuzz::fitsCap(width, height)) height = static_cast<uint32_t>(calsfuzz::kMaxPixels / width);
    // The stream in a block of its own size, so that a read past it is seen.
    std::vector<uint8_t> stream(input.rest(), input.rest() + input.restSize());

    int32_t bitmapWidth = static_cast<int32_t>(width), bitmapHeight = static_cast<int32_t>(height);
    if (shape & 1) bitmapWidth = std::max(1, bitmapWidth - (shape >> 4) * 7);
    if (shape & 2) bitmapWidth += (shape >> 4) * 5;
    if (shape & 4) bitmapHeight += (shape >> 4) * 3;
    if (!calsfuzz::fitsCap(bitmapWidth, bitmapHeight)) {
        bitmapWidth = static_cast<int32_t>(width);
        bitmapHeight = static_cast<int32_t>(height);
    }
    uint32_t padding = (shape & 8) ? 3 : 0;
    calsfuzz::FuzzBitmap bitmap(bitmapWidth, bitmapHeight, padding);
    int32_t result = decodeInto(stream, width, height, bitmap);
    if (result != FLT_SUCCESS && result != FLT_ERR_FILE_READ && result != FLT_ERR_FILE_FORMAT)
        calsfuzz::fail("decode: an unexpected result");
    uint32_t clip = std::min(width, static_cast<uint32_t>(bitmapWidth));
    checkPaddingClear(bitmap, clip);

    if (result == FLT_SUCCESS && clip == width && static_cast<uint32_t>(bitmapHeight) >= height) {
        // Our coder's stream of the decoded pixels decodes to them again.
        calsfax::EncodeSource source{bitmap.pixels.data(), bitmap.desc.bytesPerLine, width, height};
        std::vector<uint8_t> coded(calsfax::streamBound(width, height));
        std::vector<uint8_t> scratch(calsfax::encodeScratchBytes(width));
        coded.resize(calsfax::encodeStream(source, width, height, scratch.data(), coded.data(), 0));
        calsfuzz::FuzzBitmap again(bitmapWidth, bitmapHeight, padding);
        if (decodeInto(coded, width, height, again) != FLT_SUCCESS) calsfuzz::fail("re-coded stream does not decode");
        if (again.pixels != bitmap.pixels) calsfuzz::fail("re-coded stream decodes to other pixels");
    }

    // The same stream through the library's call, from a file.
    file.store(stream);
    calsfuzz::KernelBalance balance;
    calsfuzz::FuzzBitmap loaded(bitmapWidth, bitmapHeight, padding);
    FaxHeader header;
    std::memset(&header, 0, sizeof header);
    header.codecFormat = FMT_FAX_G4;
    header.width = static_cast<int32_t>(width);
    header.height = static_cast<int32_t>(height);
    header.bitsPerPixel = 1;
    int64_t handle = kernOpen(file.name(), KERN_O_RDONLY, KERN_S_IREAD);
    if (handle == -1) calsfuzz::fail("cannot open the scratch file", file.name());
    int32_t loadResult = faxLoadPlain(nullptr, handle, &header, nullptr, &loaded.desc, 0, 0, 0);
    kernClose(handle);
    balance.check("faxLoadPlain");
    calsfuzz::checkResultCode(loadResult, "faxLoadPlain");
    if (loadResult == FLT_SUCCESS && (result != FLT_SUCCESS || loaded.pixels != bitmap.pixels))
        calsfuzz::fail("faxLoadPlain and the memory decoder disagree");
    return 0;
}
