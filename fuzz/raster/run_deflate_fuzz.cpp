// SPDX-License-Identifier: MIT
// run_deflate_fuzz.cpp - the PNG writer's run-length deflate coder on any bytes: the first byte
// cuts the rest into pieces, each coded apart as the writer codes its bands, and zlib must
// inflate the pieces laid end to end into exactly the bytes.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/formats/png/run_deflate.h"

namespace {

void inflateOrFail(const std::vector<uint8_t>& stream, const uint8_t* expected, size_t count) {
    z_stream inflater{};
    if (inflateInit2(&inflater, -15) != Z_OK) calsfuzz::fail("inflateInit2");
    std::vector<uint8_t> out(count + 16);
    inflater.next_in = const_cast<uint8_t*>(stream.data());
    inflater.avail_in = static_cast<uInt>(stream.size());
    inflater.next_out = out.data();
    inflater.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&inflater, Z_FINISH);
    size_t produced = inflater.total_out;
    bool whole = inflater.avail_in == 0;
    inflateEnd(&inflater);
    if (status != Z_STREAM_END || !whole) calsfuzz::fail("zlib refuses the stream");
    if (produced != count || (count > 0 && std::memcmp(out.data(), expected, count) != 0))
        calsfuzz::fail("the stream inflates to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Pieces of 97 to 24832 bytes, as the first byte says; the last one ends the stream.
    size_t piece = (static_cast<size_t>(data[0]) + 1) * 97;
    const uint8_t* bytes = data + 1;
    size_t count = size - 1;
    if (count == 0) return 0;
    std::vector<uint8_t> stream;
    for (size_t at = 0; at < count; at += piece) {
        size_t length = std::min(piece, count - at);
        if (!calstool::raster::deflateRuns(bytes + at, length, at + length == count, &stream))
            calsfuzz::fail("deflateRuns failed");
    }
    inflateOrFail(stream, bytes, count);
    return 0;
}
