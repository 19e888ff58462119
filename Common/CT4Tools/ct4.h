/* SPDX-License-Identifier: MIT */
// ct4.h - CT4 files: the 128-byte binary header, the tile index and the tiled G4 data.
#pragma once

#include <cstdint>

#include "host/fax.h"

inline constexpr uint32_t CT4_HEADER_TEST_SIZE = 41;  // bytes the header test looks at
inline constexpr uint32_t CT4_HEADER_SIZE = 128;
inline constexpr uint32_t CT4_INDEX_ENTRY_SIZE = 4;
inline constexpr uint32_t CT4_CELL_ENTRY_SIZE = 4;
inline constexpr uint32_t CT4_MAX_CELL_COUNT = 6;

// Up to this many tiles the index entries carry their own numbers and indexKind is 4; beyond it
// every entry is numbered 0 and indexKind is 6.
inline constexpr uint32_t CT4_NUMBERED_TILES_MAX = 252;

// The largest bitmap and resolution the header describes, CT4_MAX_WIDTH, CT4_MAX_HEIGHT and
// CT4_MAX_RESOLUTION, are the host's to know too: host/records.h.

// The largest tile size that an index entry holds.
inline constexpr uint32_t CT4_MAX_TILE_SIZE = 65535;

// The value of orientationMark for an image stored first row at top, first pixel at left.
inline constexpr uint32_t CT4_ORIENTATION_MARK = 17768;  // 0x4568

// The first 41 bytes of a CT4 file, in file form or as ct4CheckHeader converts them in place.
// Fields are reached through the named offsets of ct4_header.cpp, never by casting.
struct Ct4Header {
    uint8_t bytes[CT4_HEADER_TEST_SIZE];
};

// Converts the 41 bytes in place, then checks them: FLT_SUCCESS for a CT4 header, else
// FLT_ERR_FILE_FORMAT.
int32_t ct4CheckHeader(Ct4Header* header);

// Writes the 128-byte header for the request's bitmap; header receives the 41 bytes in file form.
// A bitmap that the header cannot describe gives FLT_ERR_INVALID_PARAMETER and writes nothing.
int32_t ct4WriteHeader(int64_t handle, const SaveRequest* saveRequest, Ct4Header* header);

// What a checked header says, for fltInfo and the loader.
uint32_t ct4HeaderWidth(const Ct4Header* header);  // pixels
uint32_t ct4HeaderHeight(const Ct4Header* header);
uint32_t ct4HeaderResolution(const Ct4Header* header);
bool ct4HeaderHasOrientationMark(const Ct4Header* header);
uint32_t ct4HeaderDataStart(const Ct4Header* header);
uint32_t ct4HeaderCellCount(const Ct4Header* header);  // a single byte: the same in file form

// The layout of a file for an image of width x height pixels (the width already a multiple of 8).
uint32_t ct4TileCount(uint32_t width, uint32_t height);  // T, kept in 16 bits
uint32_t ct4CellCount(uint32_t width, uint32_t height);  // K: 1, 2, 3, 4 or 6

// True when the header can describe the bitmap once its width is widened to a multiple of 8:
// a width of 1 to 65528 pixels, a height of 1 to 65535 lines and a resolution of 0 to 65535 dpi.
bool ct4BitmapFits(const BitmapDesc* bitmap);

// The width that a CT4 file holds for a bitmap: its width widened to the next multiple of 8.
uint32_t ct4SavedWidth(const BitmapDesc* bitmap);

int32_t ct4Save(const SaveRequest* saveRequest, int64_t handle);
int32_t ct4Load(const LoadRequest* loadRequest, const Ct4Header* header, int64_t handle);

// ---- the tile index, reachable on its own for tests ----

// The state of one walk of the tile index: the three arrays of the codec's tile table, which the
// walk fills slot by slot, and the placement rule's state.
struct Ct4IndexWalk {
    uint32_t tileCount;
    uint32_t* tileOffsets;  // from the start of the tile data
    uint32_t* tileSizes;
    uint8_t* tileFlags;
    bool sequential;         // on until the first entry with a tile number other than 0
    uint32_t firstSlot;      // the slot that entry 0 took
    uint32_t runningOffset;  // bytes of tile data of the entries read so far
};

// Starts a walk over arrays of tileCount entries and clears them: a slot that no entry fills
// keeps offset 0, size 0 (a white tile) and flag 0.
void ct4StartIndexWalk(Ct4IndexWalk* walk, uint32_t tileCount, uint32_t* tileOffsets, uint32_t* tileSizes,
                       uint8_t* tileFlags);

// Places entry entryIndex of the index; FLT_ERR_FILE_READ when its tile number is not below T.
int32_t ct4PlaceIndexEntry(Ct4IndexWalk* walk, uint32_t entryIndex, const uint8_t entry[CT4_INDEX_ENTRY_SIZE]);

// Reads and places all tileCount entries from the handle's position, one read of 4 bytes each.
int32_t ct4WalkIndex(int64_t handle, Ct4IndexWalk* walk);

// The whole index of a file into the arrays: a walk started over them, the handle put just after
// the header, where the index starts (read from anywhere else, the entries would be header
// bytes), and walked; *walk holds the walk's totals after it.
int32_t ct4ReadIndex(int64_t handle, uint32_t tileCount, uint32_t* tileOffsets, uint32_t* tileSizes,
                     uint8_t* tileFlags, Ct4IndexWalk* walk);

// Fills the FaxHeader of a load from a checked header (cleared in full first).
void ct4FillFaxHeader(const Ct4Header* header, FaxHeader* faxHeader);

// Writes the tile index from offset 128, one write of 4 bytes per entry. Every size is checked
// before the first byte is written: one above 65535 gives FLT_ERR_INVALID_PARAMETER.
int32_t ct4WriteIndex(int64_t handle, uint32_t tileCount, const uint32_t* tileSizes, const uint8_t* tileFlags);
