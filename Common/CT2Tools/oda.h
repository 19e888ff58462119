// oda.h - the ODA tiled document of CALS Type 2: layout constants, writer and reader.
#pragma once

#include <cstdint>

#include "filter/records.h"

inline constexpr uint32_t ODA_PREAMBLE_SIZE = 299;
inline constexpr uint32_t ODA_CONTENT_ATTRIBUTES_SIZE = 62;
inline constexpr uint32_t ODA_LANDMARK_SIZE = 6;
inline constexpr uint32_t ODA_RESOLUTION_PATTERN_SIZE = 4;

extern const uint8_t ODA_PREAMBLE[ODA_PREAMBLE_SIZE];
extern const uint8_t ODA_CONTENT_ATTRIBUTES[ODA_CONTENT_ATTRIBUTES_SIZE];
extern const uint8_t ODA_LANDMARK[ODA_LANDMARK_SIZE];
extern const uint8_t ODA_RESOLUTION_PATTERN[ODA_RESOLUTION_PATTERN_SIZE];

// Resolution in dots per inch to the document's resolution code 1..6, and back.
uint8_t odaResolutionCode(int32_t resolution);
int32_t odaResolutionDpi(uint8_t code);

// The Type 2 continuation of calsWriteHeader, after the 2048 header bytes: the ODA preamble,
// the content portion attributes and the tile-type list. Stores preambleEnd when given.
int32_t odaWriteDocumentStart(int64_t handle, const BitmapDesc* bitmap, int32_t* preambleEnd);

// The bare-document branch of calsProbeHeader, entered with the file's first 8 bytes read.
int32_t odaProbeBareDocument(int64_t handle, const uint8_t firstBytes[8], FaxHeader* faxHeader, int32_t* kind);

int32_t calsSaveType2(const SaveRequest* saveRequest, int64_t handle);
int32_t calsLoadType2(const LoadRequest* loadRequest, FaxHeader* faxHeader, int64_t handle, int32_t mode);
