/* SPDX-License-Identifier: MIT */
// cals_header.h - the 2048-byte CALS text header: writer, probe and its text routines.
// The ODA document of Type 2 builds on it (oda.h); it knows nothing of the document.
#pragma once

#include <cstdint>

#include "host/fax.h"
#include "host/records.h"

// Kind reported by the CALS header probe, and mode of the header writer.
enum {
    CALS_KIND_TYPE2 = 0,    // text header with rtype 2, ODA document follows
    CALS_KIND_ODA_ONLY = 1, // bare ODA document, no text header
    CALS_KIND_TYPE1 = 2     // text header with rtype 1, untiled G4 image follows
};

inline constexpr uint32_t CALS_RECORD_SIZE = 128;
inline constexpr uint32_t CALS_RECORD_COUNT = 16;
// CALS_HEADER_SIZE, 2048, is the host's to know too: host/records.h.
static_assert(CALS_RECORD_SIZE * CALS_RECORD_COUNT == CALS_HEADER_SIZE);

// Writes the sixteen records at the handle's position, "rtype: 1" for mode CALS_KIND_TYPE1 and
// "rtype: 2" for CALS_KIND_TYPE2 (any other mode is FLT_ERR_INVALID_PARAMETER). Reads width,
// height, viewPerspective and xResolution of the bitmap. A width or height outside 0 to 999999
// (the six digits of the rpelcnt record) is refused with FLT_ERR_INVALID_PARAMETER before any
// byte is written.
int32_t calsWriteTextHeader(int64_t handle, const BitmapDesc* bitmap, int32_t mode);

// What every CALS probe starts from: all zero but codecFormat FMT_CALS_TYPE1 and bitsPerPixel 1.
void calsClearProbedHeader(FaxHeader* faxHeader);

// Reads records 1 to 11 from offset 0 into a cleared faxHeader; *kind receives CALS_KIND_TYPE1
// or CALS_KIND_TYPE2; a text header without an rtype record is Type 1. Leaves the file at 1408.
int32_t calsProbeTextHeader(int64_t handle, FaxHeader* faxHeader, int32_t* kind);

// A record of the text header as the probe splits it into tokens.
struct CalsRecordValue {
    bool found;                         // one of records 1 to 11 starts with the keyword
    char text[CALS_RECORD_SIZE + 1];    // what follows the keyword, without the delimiters around it
    uint32_t tokenCount;                // the tokens in text
    int32_t numbers[2];                 // the first two tokens by calsParseNumber; -1 for none
};

// Reads records 1 to 11 from offset 0 and fills value from the first whose first token the probe
// takes for the same keyword as keyword ("rdensty" finds an "rdensity" record too); found false
// when none does. FLT_ERR_INVALID_PARAMETER for a keyword the probe does not know.
int32_t calsReadRecord(int64_t handle, const char* keyword, CalsRecordValue* value);

// Digits build the value, '[' and ']' are skipped, anything else (or overflow) gives -1.
int32_t calsParseNumber(const char* token);

// Writes value as five decimal digits (no terminator) and returns 5.
int32_t calsFormatFiveDigits(int32_t value, char* destination);

// A step of resolution as a CALS file names it: the text header's four-digit rdensty code and the
// ODA document's resolution code (1200 / code dots per inch) of the same step.
struct CalsDensityStep {
    int32_t upTo;  // the highest resolution in dots per inch that the step holds
    const char* rdensty;
    uint8_t odaCode;
};

// The step of a resolution in dots per inch.
const CalsDensityStep* calsDensityStep(int32_t resolution);

// The four-digit density code of record 10 for a resolution in dots per inch.
const char* calsDensityCode(int32_t resolution);
