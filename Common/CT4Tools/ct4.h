// ct4.h - CT4 files: the 128-byte binary header, the tile index and the tiled G4 data.
#pragma once

#include <cstdint>

#include "filter/records.h"

inline constexpr uint32_t CT4_HEADER_TEST_SIZE = 41;  // bytes the header test looks at
inline constexpr uint32_t CT4_HEADER_SIZE = 128;

// The first 41 bytes of a CT4 file, in file form or as ct4CheckHeader converts them in place.
// Fields are reached through the named offsets of ct4_header.cpp, never by casting.
struct Ct4Header {
    uint8_t bytes[CT4_HEADER_TEST_SIZE];
};

// Converts the 41 bytes in place, then checks them: FLT_SUCCESS for a CT4 header, else
// FLT_ERR_FILE_FORMAT.
int32_t ct4CheckHeader(Ct4Header* header);

// Writes the 128-byte header for the request's bitmap; header receives the 41 bytes in file form.
int32_t ct4WriteHeader(int64_t handle, const SaveRequest* saveRequest, Ct4Header* header);

// What a checked header says, for fltInfo.
uint32_t ct4HeaderWidth(const Ct4Header* header);
uint32_t ct4HeaderHeight(const Ct4Header* header);
uint32_t ct4HeaderResolution(const Ct4Header* header);
bool ct4HeaderHasOrientationMark(const Ct4Header* header);

int32_t ct4Save(const SaveRequest* saveRequest, int64_t handle);
int32_t ct4Load(const LoadRequest* loadRequest, const Ct4Header* header, int64_t handle);
