/* SPDX-License-Identifier: MIT */
// upright_bands.h - the upright page of a turned image band by band, for a writer that takes its
// rows in order (PBM): no second whole page, two bands of memory instead.
#pragma once

#include <cstdint>
#include <functional>

#include "tools/host/image.h"
#include "tools/host/results.h"

namespace calstool {

// Takes rowCount upright rows, packed ((width + 7) / 8 bytes a row), which stay valid until it
// returns; a failure stops the turn and is what turnUprightBands returns.
using UprightBandTaker = std::function<Failure(const uint8_t* rows, int32_t rowCount)>;

// Hands stored's upright page (the page of makeUpright, byte for byte) to take, band after band
// from the top, on the calling thread: bands of at most maxRows rows (at least one), laid on the
// edges of the turn's parts (tools/host/upright.h's uprightBandEnd) so that a band costs what its
// rows cost in the whole page's turn. The parts are turned on up to workers threads (the calling
// one and the codec's helpers, faxRunOnHelpers), into two buffers in turn: while take has one
// band, the helpers turn the next. Fails with TOOL_ERR_BAD_ORIENTATION outside perspectives 1 to
// 8 and TOOL_ERR_OUT_OF_MEMORY when the two bands cannot be had.
Failure turnUprightBands(const Image& stored, int32_t maxRows, uint32_t workers, const UprightBandTaker& take);

}  // namespace calstool
