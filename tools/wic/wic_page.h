// SPDX-License-Identifier: MIT
// wic_page.h - the upright page of a CALS Type 1, CALS Type 2 or CT4 file that a WIC stream
// holds, read through the filter's own entry points (linked in from its static core).
#pragma once

#include <objidl.h>
#include <windows.h>

#include <cstdint>

namespace calswic {

// The page as viewers show it: the view perspective applied, rows of packed pixels, most
// significant bit first, 1 = black, each row `stride` bytes with the bits beyond the width zero.
struct UprightPage {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t stride = 0;
    uint32_t xResolution = 0;  // dots per inch, as the file gives them
    uint32_t yResolution = 0;
    uint8_t* bits = nullptr;  // malloc'd; freePage gives it back
};

// S_OK when the stream, from offset 0, is a file that the filter identifies (its position is
// put back); S_FALSE when it is not; a failure when it cannot be read.
HRESULT identifyStream(IStream* stream);

// Reads the stream from offset 0 and fills page. WINCODEC_ERR_UNKNOWNIMAGEFORMAT for a file the
// filter does not identify, WINCODEC_ERR_BADIMAGE for one it cannot load, E_OUTOFMEMORY for a
// page beyond the limit or the memory at hand.
HRESULT loadUprightPage(IStream* stream, UprightPage* page);

void freePage(UprightPage* page);

}  // namespace calswic
