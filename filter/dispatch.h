/* SPDX-License-Identifier: MIT */
// dispatch.h - the format tests and the table of format handlers.
#pragma once

#include <cstdint>

#include "Common/CT4Tools/ct4.h"
#include "host/fax.h"

// What the format tests found out about a file.
struct IdentifiedFile {
    uint32_t formatCode;      // FMT_CT4, FMT_CALS_TYPE1 or FMT_CALS_TYPE2
    int32_t kind;             // CALS_KIND_ value, for the CALS formats
    Ct4Header ct4Header;      // checked header, for CT4
    FaxHeader faxHeader;      // as the CALS probe filled it, for CALS
    int64_t tileTypesOffset;  // for CALS_KIND_ODA_ONLY: where the probe found the tile-type list
};

using SaveHandler = int32_t (*)(const SaveRequest* saveRequest, int64_t handle);
using LoadHandler = int32_t (*)(const LoadRequest* loadRequest, int64_t handle, IdentifiedFile* file);

struct FormatHandler {
    uint32_t formatCode;
    const char16_t* compressionName;
    SaveHandler save;
    LoadHandler load;
};

// Puts the handle where the ODA reader's walk to the tiles of a CALS Type 2 file starts
// (odaFindTiles with file->kind).
int32_t fltSeekToTileWalk(int64_t handle, const IdentifiedFile* file);

// The handler of a format code, or null.
const FormatHandler* fltFindHandler(uint32_t formatCode);

// What fltInfo reports of an identified file: its format, stored size, resolution, view
// perspective, compression name and decoded size.
void fltDescribeFile(const IdentifiedFile& file, FileInfo* info);

// A save's handle on name: the kernel writes a new file beside it, which fltFinishSave puts at
// the name or discards, so that the name holds the old file, or none, until the new one is
// whole. -1 when no new file can be made.
int64_t fltOpenForSave(const char* name);

// Ends the save of handle: commits the new file when result counts as a save's success
// (codecSaveSucceeded) and discards it otherwise. Returns result, or FLT_ERR_FILE_WRITE when
// the commit fails.
int32_t fltFinishSave(int64_t handle, int32_t result);

// Runs the format tests on a handle at offset 0: the CT4 header test on the first 41 bytes, then
// the CALS probe. Fills *file on success.
int32_t fltIdentifyFile(int64_t handle, IdentifiedFile* file);

// The CALS probe: clears faxHeader, then reads the file from offset 0 as a bare ODA document
// (first byte 0xA0) or a text header; *kind receives a CALS_KIND_ value.
int32_t calsProbeHeader(int64_t handle, FaxHeader* faxHeader, int32_t* kind);
