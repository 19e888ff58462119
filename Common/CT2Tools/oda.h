/* SPDX-License-Identifier: MIT */
// oda.h - the ODA tiled document of CALS Type 2: layout constants, writer and reader.
#pragma once

#include <cstdint>

#include "Common/CT2Tools/cals_header.h"
#include "host/fax.h"

inline constexpr uint32_t ODA_PREAMBLE_SIZE = 299;
inline constexpr uint32_t ODA_CONTENT_ATTRIBUTES_SIZE = 62;
inline constexpr uint32_t ODA_LANDMARK_SIZE = 6;
inline constexpr uint32_t ODA_RESOLUTION_PATTERN_SIZE = 4;

extern const uint8_t ODA_PREAMBLE[ODA_PREAMBLE_SIZE];
extern const uint8_t ODA_CONTENT_ATTRIBUTES[ODA_CONTENT_ATTRIBUTES_SIZE];
extern const uint8_t ODA_LANDMARK[ODA_LANDMARK_SIZE];
extern const uint8_t ODA_RESOLUTION_PATTERN[ODA_RESOLUTION_PATTERN_SIZE];

// Offsets of the patched fields, counted from the document's first byte. Every one of them is a
// 32-bit big-endian number except the resolution code, a single byte.
inline constexpr uint32_t ODA_PROFILE_WIDTH_OFFSET = 21;
inline constexpr uint32_t ODA_PROFILE_HEIGHT_OFFSET = 27;
inline constexpr uint32_t ODA_PROFILE_RESOLUTION_OFFSET = 46;
inline constexpr uint32_t ODA_PAGE_WIDTH_OFFSET = 273;
inline constexpr uint32_t ODA_PAGE_HEIGHT_OFFSET = 279;
inline constexpr uint32_t ODA_CONTENT_PORTION_LENGTH_OFFSET = 295;  // last four bytes of the preamble
inline constexpr uint32_t ODA_ATTRIBUTES_LENGTH_OFFSET = 301;
inline constexpr uint32_t ODA_CODING_LENGTH_OFFSET = 320;
inline constexpr uint32_t ODA_CODING_WIDTH_OFFSET = 329;
inline constexpr uint32_t ODA_CODING_HEIGHT_OFFSET = 335;
inline constexpr uint32_t ODA_TILE_TYPES_LENGTH_OFFSET = 357;

// The bytes that the set of content portion attributes and the raster coding attributes hold
// besides the tile-type list's entries.
inline constexpr uint32_t ODA_ATTRIBUTES_FIXED_LENGTH = 56;
inline constexpr uint32_t ODA_CODING_FIXED_LENGTH = 37;

// One entry of the tile-type list, INTEGER 2, for every tile.
inline constexpr uint32_t ODA_TILE_TYPE_SIZE = 3;
extern const uint8_t ODA_TILE_TYPE[ODA_TILE_TYPE_SIZE];

// The tile sequence header (30 84 and four length bytes) and each tile's header (04 84 and four
// length bytes) as the writer lays them out; the tile header is the gap the codec leaves.
inline constexpr uint32_t ODA_TILE_SEQUENCE_HEAD_SIZE = 6;
inline constexpr uint32_t ODA_TILE_HEAD_SIZE = 6;

// The reader keeps the tile count in 16 bits; the writer refuses to make a document it cannot read.
inline constexpr uint64_t ODA_MAX_TILES = 65535;

// Number of 512 x 512 tiles that cover width x height; 0 when either is not positive. Computed in
// 64 bits, so it never wraps.
uint64_t odaTileCount(int32_t width, int32_t height);

// Resolution in dots per inch to the document's resolution code 1..6, and back.
uint8_t odaResolutionCode(int32_t resolution);
int32_t odaResolutionDpi(uint8_t code);

// The Type 2 continuation of the text header, after its 2048 bytes: the ODA preamble, the content
// portion attributes and the tile-type list. Stores preambleEnd when given.
int32_t odaWriteDocumentStart(int64_t handle, const BitmapDesc* bitmap, int32_t* preambleEnd);

// The header of a CALS file being saved: the text header of the mode's rtype, and for
// CALS_KIND_TYPE2 the start of the ODA document after it (preambleEnd stored when given).
int32_t calsWriteHeader(int64_t handle, const SaveRequest* saveRequest, int32_t* preambleEnd, int32_t mode);

// A bare document (no text header) starts with this byte; the probe reads this many first.
inline constexpr uint8_t ODA_DOCUMENT_FIRST_BYTE = 0xA0;
inline constexpr uint32_t ODA_PROBE_LEAD_BYTES = 8;

// The probe of a bare document, entered with the file's first ODA_PROBE_LEAD_BYTES read into a
// header cleared by calsClearProbedHeader. On success *tileTypesOffset (when given) receives
// where the reader goes on: right after the landmark that leads the tile-type list.
int32_t odaProbeBareDocument(int64_t handle, const uint8_t firstBytes[ODA_PROBE_LEAD_BYTES], FaxHeader* faxHeader,
                             int32_t* kind, int64_t* tileTypesOffset);

// The reader's walk from where the mode starts (offset 2048 for CALS_KIND_TYPE2, the handle's
// position for CALS_KIND_ODA_ONLY, where the probe's tileTypesOffset is to be sought first) to the
// tiles: sets faxHeader->dataOffset and fills the table's tileOffsets and tileSizes, tileCount
// entries each, which the caller provides.
int32_t odaFindTiles(int64_t handle, int32_t mode, FaxHeader* faxHeader, TileTable* tileTable);

int32_t calsSaveType2(const SaveRequest* saveRequest, int64_t handle);
int32_t calsLoadType2(const LoadRequest* loadRequest, FaxHeader* faxHeader, int64_t handle, int32_t mode);
