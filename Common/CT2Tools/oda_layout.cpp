// SPDX-License-Identifier: MIT
// oda_layout.cpp - the fixed bytes of the ODA tiled document and the resolution codes.
//
// The document is ASN.1 BER. Each line below is one element: its offset from the document's first
// byte, its tag and what it holds. Bytes marked W, H, R or L are patched by the writer in its own
// copy; the constants hold 00 there (06 for R) and are never changed.
#include "Common/CT2Tools/oda.h"

#include "host/bitmap_geometry.h"

// The document profile, the two layout objects and the content portion's header: document offsets
// 0 to 298, the same as the array's indexes.
constexpr uint8_t ODA_PREAMBLE[ODA_PREAMBLE_SIZE] = {
    0xA0, 0x81, 0xEA,                          // 0: [0] document profile, length 234 (to 236)
    0x81, 0x01, 0x31,                          // 3: [1] "1"
    0xA2, 0x67,                                // 6: [2] length 103 (to 110)
    0x81, 0x01, 0x00,                          // 8: [1] 0
    0xA2, 0x25,                                // 11: [2] length 37 (to 49)
    0xA8, 0x13,                                // 13: [8] length 19
    0x30, 0x11,                                // 15: SEQUENCE, length 17
    0x30, 0x0C,                                // 17: SEQUENCE, length 12
    0x80, 0x04, 0x00, 0x00, 0x00, 0x00,        // 19: [0] width W at 21
    0x80, 0x04, 0x00, 0x00, 0x00, 0x00,        // 25: [0] height H at 27
    0x02, 0x01, 0x00,                          // 31: INTEGER 0
    0x80, 0x01, 0x00,                          // 34: [0] 0
    0x81, 0x01, 0x03,                          // 37: [1] 3
    0xA5, 0x08,                                // 40: [5] length 8
    0xA0, 0x06,                                // 42: [0] length 6
    0x02, 0x01, 0x06,                          // 44: INTEGER resolution code R at 46
    0x02, 0x01, 0x01,                          // 47: INTEGER 1
    0x84, 0x06, 0x2B, 0x0E, 0x0B, 0x00, 0x01, 0x01,  // 50: [4] object identifier 1.3.14.11.0.1.1
    0xA5, 0x06,                                // 58: [5] length 6
    0x06, 0x04, 0x58, 0x02, 0x07, 0x02,        // 60: OBJECT IDENTIFIER 2.8.2.7.2
    0x86, 0x01, 0x01,                          // 66: [6] 1
    0xA8, 0x16,                                // 69: [8] length 22
    0x43, 0x08, 'I', 'S', 'O', ' ', '8', '6', '1', '3',            // 71: [APPLICATION 3] "ISO 8613"
    0x44, 0x0A, '1', '9', '8', '9', '-', '0', '7', '-', '0', '4',  // 81: [APPLICATION 4] "1989-07-04"
    0xAA, 0x10,                                // 93: [10] length 16
    0xA0, 0x0E,                                // 95: [0] length 14
    0x80, 0x04, 0x58, 0x02, 0x07, 0x02,        // 97: [0] object identifier 2.8.2.7.2
    0xAA, 0x06,                                // 103: [10] length 6
    0x86, 0x04, 0x58, 0x03, 0x07, 0x05,        // 105: [6] object identifier 2.8.3.7.5
    0xA3, 0x7C,                                // 111: [3] length 124 (to 236)
    0xA7, 0x7A,                                // 113: [7] length 122
    0xA5, 0x78,                                // 115: [5] length 120
    0x43, 0x76,                                // 117: [APPLICATION 3] 118 zero bytes, 119 to 236:
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 119
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 135
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 151
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 167
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 183
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 199
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 215
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                                              // 231
    0xA2, 0x0D,                                // 237: [2] layout object, the document layout root (to 251)
    0x02, 0x01, 0x00,                          // 239: INTEGER object type 0
    0x31, 0x08,                                // 242: SET, length 8
    0x41, 0x01, 0x31,                          // 244: [APPLICATION 1] identifier "1"
    0xA0, 0x03,                                // 247: [0] subordinate list
    0x12, 0x01, 0x30,                          // 249: NumericString "0"
    0xA2, 0x27,                                // 252: [2] layout object, the page (to 292)
    0x02, 0x01, 0x02,                          // 254: INTEGER object type 2
    0x31, 0x22,                                // 257: SET, length 34
    0x41, 0x03, 0x31, 0x20, 0x30,              // 259: [APPLICATION 1] identifier "1 0"
    0xA1, 0x03,                                // 264: [1] content portion list
    0x12, 0x01, 0x30,                          // 266: NumericString "0"
    0xA4, 0x0C,                                // 269: [4] page dimensions
    0x80, 0x04, 0x00, 0x00, 0x00, 0x00,        // 271: [0] page width W at 273
    0x81, 0x04, 0x00, 0x00, 0x00, 0x00,        // 277: [1] page height H at 279
    0xA6, 0x08,                                // 283: [6] presentation attributes
    0xA1, 0x06,                                // 285: [1] raster attributes
    0x80, 0x01, 0x00,                          // 287: [0] pel path code 0
    0x81, 0x01, 0x03,                          // 290: [1] line progression code 3
    0xA3, 0x84, 0x00, 0x00, 0x00, 0x00,        // 293: [3] content portion, length L at 295 (to the end)
};

// The content portion attributes, ending with the tile-type list's header: document offsets 299
// to 360, array index = offset - 299.
constexpr uint8_t ODA_CONTENT_ATTRIBUTES[ODA_CONTENT_ATTRIBUTES_SIZE] = {
    0x31, 0x84, 0x00, 0x00, 0x00, 0x00,        // 299: SET of content portion attributes, L = 3n + 56 at 301
    0x40, 0x05, 0x31, 0x20, 0x30, 0x20, 0x30,  // 305: [APPLICATION 0] identifier "1 0 0"
    0x86, 0x04, 0x58, 0x03, 0x07, 0x05,        // 312: [6] object identifier 2.8.3.7.5
    0xA2, 0x84, 0x00, 0x00, 0x00, 0x00,        // 318: [2] raster coding attributes, L = 3n + 37 at 320
    0x82, 0x01, 0x01,                          // 324: [2] 1
    0x80, 0x04, 0x00, 0x00, 0x00, 0x00,        // 327: [0] width W at 329
    0x81, 0x04, 0x00, 0x00, 0x00, 0x00,        // 333: [1] height H at 335
    0x84, 0x02, 0x02, 0x00,                    // 339: [4] tile width 512
    0x85, 0x02, 0x02, 0x00,                    // 343: [5] tile height 512
    0xA8, 0x06,                                // 347: [8] length 6, holding the landmark
    0x80, 0x01, 0x00,                          // 349: [0] 0
    0x80, 0x01, 0x00,                          // 352: [0] 0
    0xA9, 0x84, 0x00, 0x00, 0x00, 0x00,        // 355: [9] tile-type list, L = 3n at 357
};

// The contents of the [8] element at 347: the reader finds the tile-type list right after it.
constexpr uint8_t ODA_LANDMARK[ODA_LANDMARK_SIZE] = {0x80, 0x01, 0x00, 0x80, 0x01, 0x00};

// [0] constructed, length 6, then INTEGER of one byte: a resolution code follows.
constexpr uint8_t ODA_RESOLUTION_PATTERN[ODA_RESOLUTION_PATTERN_SIZE] = {0xA0, 0x06, 0x02, 0x01};

// INTEGER 2: tile type 2, a tile that carries G4 data.
constexpr uint8_t ODA_TILE_TYPE[ODA_TILE_TYPE_SIZE] = {0x02, 0x01, 0x02};

// A byte lost or added above moves every later element: pin the top-level elements and the
// patched fields where the writer and reader expect them.
static_assert(ODA_PREAMBLE[0] == 0xA0 && ODA_PREAMBLE[236] == 0x00, "document profile");
static_assert(ODA_PREAMBLE[ODA_PROFILE_WIDTH_OFFSET - 2] == 0x80 && ODA_PREAMBLE[ODA_PROFILE_HEIGHT_OFFSET - 2] == 0x80,
              "profile width and height");
static_assert(ODA_PREAMBLE[ODA_PROFILE_RESOLUTION_OFFSET] == 0x06, "resolution code");
static_assert(ODA_PREAMBLE[237] == 0xA2 && ODA_PREAMBLE[252] == 0xA2, "layout objects");
static_assert(ODA_PREAMBLE[ODA_PAGE_WIDTH_OFFSET - 2] == 0x80 && ODA_PREAMBLE[ODA_PAGE_HEIGHT_OFFSET - 2] == 0x81,
              "page dimensions");
static_assert(ODA_PREAMBLE[ODA_CONTENT_PORTION_LENGTH_OFFSET - 2] == 0xA3 &&
                  ODA_PREAMBLE[ODA_CONTENT_PORTION_LENGTH_OFFSET - 1] == 0x84,
              "content portion header");
static_assert(ODA_CONTENT_ATTRIBUTES[ODA_ATTRIBUTES_LENGTH_OFFSET - ODA_PREAMBLE_SIZE - 2] == 0x31, "attribute set");
static_assert(ODA_CONTENT_ATTRIBUTES[ODA_CODING_LENGTH_OFFSET - ODA_PREAMBLE_SIZE - 2] == 0xA2, "raster coding");
static_assert(ODA_CONTENT_ATTRIBUTES[ODA_CODING_WIDTH_OFFSET - ODA_PREAMBLE_SIZE - 2] == 0x80 &&
                  ODA_CONTENT_ATTRIBUTES[ODA_CODING_HEIGHT_OFFSET - ODA_PREAMBLE_SIZE - 2] == 0x81,
              "raster coding width and height");
static_assert(ODA_CONTENT_ATTRIBUTES[347 - ODA_PREAMBLE_SIZE] == 0xA8, "landmark holder");
static_assert(ODA_CONTENT_ATTRIBUTES[ODA_TILE_TYPES_LENGTH_OFFSET - ODA_PREAMBLE_SIZE - 2] == 0xA9 &&
                  ODA_TILE_TYPES_LENGTH_OFFSET + 4 == ODA_PREAMBLE_SIZE + ODA_CONTENT_ATTRIBUTES_SIZE,
              "tile-type list header ends the attributes");

uint64_t odaTileCount(int32_t width, int32_t height) { return tileGridCount(width, height); }

// The text header's steps, so that both name the same resolution.
uint8_t odaResolutionCode(int32_t resolution) { return calsDensityStep(resolution)->odaCode; }

int32_t odaResolutionDpi(uint8_t code) {
    if (code < 1 || code > 6) return 200;
    return 1200 / code;
}
