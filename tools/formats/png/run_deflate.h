/* SPDX-License-Identifier: MIT */
// run_deflate.h - deflate for a run-length coder: every match repeats the byte before it
// (distance 1), as zlib's run-length strategy does, written by a coder made for that one kind of
// match instead of zlib's general one.
//
// The filtered rows of line work and text are long runs of zero bytes between a few changing
// ones. zlib's coder takes each byte through its general machinery and writes its codes through
// a 16-bit buffer; this one finds runs eight bytes at a time and writes through a 64-bit buffer,
// several times faster on such rows, into streams of about the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace calstool::raster {

// Appends to out the deflate blocks of data[0, count): dynamic Huffman blocks (stored ones where
// they would be smaller), each with its own codes. With last, the final block ends the deflate
// stream; otherwise the blocks are not final and end as zlib's full flush ends them (an empty
// stored block, on a byte boundary), so that pieces deflated apart, with no dictionary between
// them, laid end to end are one stream. False when the memory cannot be had.
bool deflateRuns(const uint8_t* data, size_t count, bool last, std::vector<uint8_t>* out);

}  // namespace calstool::raster
