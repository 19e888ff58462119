// SPDX-License-Identifier: MIT
// data_map.cpp - the coded data of a file without decoding them: the format tests of a load,
// then the ODA reader's walk to the tiles or the CT4 index walk, as the loaders run them.
#include "filter/data_map.h"

#include "Common/CT2Tools/cals_header.h"
#include "Common/CT2Tools/oda.h"
#include "Common/CT2Tools/orientation.h"
#include "Common/file_writes.h"
#include "filter/dispatch.h"
#include "host/bitmap_geometry.h"
#include "host/kernel.h"

// Identifies the file on a handle, turns its header into a map of where the coded data lie, and
// for tiled formats fills a table of tile offsets and sizes without decoding. The tile call takes
// the map from the mapping call and identifies the file again, because no state is kept between
// calls. The other entry points write a Type 1 file around ready G4 data and expose the header
// reader, the rorient table and the density steps. The assertion ties the text field to one record
// plus its zero, since the copy into it goes by the field's own size.
static_assert(sizeof(HeaderRecord::text) == CALS_RECORD_SIZE + 1, "a record's text and its terminating zero");

namespace {

// Where the coded data of an identified file lie; the rest of the map is what fltInfo reports.
void fillFromCt4Header(const IdentifiedFile& file, CodedDataMap* map) {
    // The map was zeroed by the caller, so dataBytes stays 0, which marks a tiled file.
    FaxHeader faxHeader;
    ct4FillFaxHeader(&file.ct4Header, &faxHeader);
    map->dataOffset = faxHeader.dataOffset;
    map->tileCount = ct4TileCount(static_cast<uint32_t>(faxHeader.width), static_cast<uint32_t>(faxHeader.height));
    map->tileColumns = static_cast<uint32_t>(tileGridSpan(static_cast<uint64_t>(faxHeader.width)));
}

int32_t fillFromCalsHeader(int64_t handle, const IdentifiedFile& file, CodedDataMap* map) {
    const FaxHeader& faxHeader = file.faxHeader;
    if (file.formatCode == FMT_CALS_TYPE1) {
        int64_t fileEnd = kernSeek(handle, 0, KERN_SEEK_END);
        // Also catches a failed seek that returns a negative value, and keeps the subtraction
        // below from wrapping. A file that ends with its header passes, with dataBytes 0.
        if (fileEnd < static_cast<int64_t>(CALS_HEADER_SIZE)) return FLT_ERR_FILE_READ;
        map->dataOffset = CALS_HEADER_SIZE;
        map->dataBytes = static_cast<uint64_t>(fileEnd) - CALS_HEADER_SIZE;
        return FLT_SUCCESS;
    }
    uint64_t tileCount = odaTileCount(faxHeader.width, faxHeader.height);
    // The count is tested in 64 bits, before the cast could cut it down to a plausible small
    // number.
    if (tileCount == 0 || tileCount > ODA_MAX_TILES) return FLT_ERR_FILE_FORMAT;
    map->tileCount = static_cast<uint32_t>(tileCount);
    map->tileColumns = static_cast<uint32_t>(tileGridSpan(static_cast<uint64_t>(faxHeader.width)));
    return FLT_SUCCESS;
}

int32_t mapIdentified(int64_t handle, const IdentifiedFile& file, CodedDataMap* map) {
    // Fields that a format does not set must read 0: the tile fields for Type 1, dataOffset and
    // dataBytes for Type 2.
    kernMemSet(map, 0, sizeof *map);
    FileInfo info;
    fltDescribeFile(file, &info);
    map->formatCode = info.formatCode;
    map->width = static_cast<int32_t>(info.width);
    map->height = static_cast<int32_t>(info.height);
    map->viewPerspective = info.viewPerspective;
    map->xResolution = info.xResolution;
    map->yResolution = info.yResolution;
    if (file.formatCode == FMT_CT4) {
        fillFromCt4Header(file, map);
        return FLT_SUCCESS;
    }
    return fillFromCalsHeader(handle, file, map);
}

// A field added to the map has to be compared here too, or a stale map would pass as current.
bool sameMap(const CodedDataMap& a, const CodedDataMap& b) {
    return a.formatCode == b.formatCode && a.width == b.width && a.height == b.height &&
           a.viewPerspective == b.viewPerspective && a.xResolution == b.xResolution &&
           a.yResolution == b.yResolution && a.dataOffset == b.dataOffset && a.dataBytes == b.dataBytes &&
           a.tileCount == b.tileCount && a.tileColumns == b.tileColumns;
}

int32_t identifyFromStart(int64_t handle, IdentifiedFile* file) {
    // The identification's first read takes the handle's current position, so a handle used before
    // must be rewound.
    if (kernSeek(handle, 0, KERN_SEEK_SET) != 0) return FLT_ERR_FILE_READ;
    return fltIdentifyFile(handle, file);
}

int32_t mapCt4Tiles(int64_t handle, uint32_t tileCount, TileTable* tileTable, uint8_t* tileFlags) {
    Ct4IndexWalk walk;
    return ct4ReadIndex(handle, tileCount, tileTable->tileOffsets, tileTable->tileSizes, tileFlags, &walk);
}

// The ODA reader starts where the load's starts.
int32_t mapOdaTiles(int64_t handle, IdentifiedFile* file, TileTable* tileTable, uint8_t* tileFlags) {
    // This path reports no raw tiles, so the flags are cleared here. It relies on tileCount being
    // set in the table already.
    kernMemSet(tileFlags, 0, tileTable->tileCount);
    int32_t result = fltSeekToTileWalk(handle, file);
    if (result != FLT_SUCCESS) return result;
    // The header is passed by pointer because the walk's data offset is read back from it
    // afterwards.
    return odaFindTiles(handle, file->kind, &file->faxHeader, tileTable);
}

}  // namespace

extern "C" {

int32_t fltMapCodedData(int64_t handle, CodedDataMap* map) {
    if (!map) return FLT_ERR_INVALID_PARAMETER;
    IdentifiedFile file;
    int32_t result = identifyFromStart(handle, &file);
    if (result != FLT_SUCCESS) return result;
    return mapIdentified(handle, file, map);
}

int32_t fltMapTiles(int64_t handle, CodedDataMap* map, TileTable* tileTable, uint8_t* tileFlags) {
    if (!map || !tileTable || !tileTable->tileOffsets || !tileTable->tileSizes || !tileFlags || map->tileCount == 0)
        return FLT_ERR_INVALID_PARAMETER;
    IdentifiedFile file;
    int32_t result = identifyFromStart(handle, &file);
    if (result != FLT_SUCCESS) return result;
    CodedDataMap again;
    result = mapIdentified(handle, file, &again);
    if (result != FLT_SUCCESS) return result;
    CodedDataMap asked = *map;
    // A repeated call still matches: after one success the map holds the found offset, while the
    // fresh map has 0 there.
    if (map->formatCode == FMT_CALS_TYPE2) asked.dataOffset = 0;  // not known before the walk
    // Equal maps mean that the walk's tile count is the one the caller sized the arrays for. This
    // must come before anything is written to them.
    if (!sameMap(again, asked)) return FLT_ERR_INVALID_PARAMETER;
    tileTable->tileWidth = TILE_SIDE;
    tileTable->tileHeight = TILE_SIDE;
    tileTable->tileCount = map->tileCount;
    if (map->formatCode == FMT_CT4) return mapCt4Tiles(handle, map->tileCount, tileTable, tileFlags);
    result = mapOdaTiles(handle, &file, tileTable, tileFlags);
    // A failed walk leaves the caller's offset as it was, though the table may be partly filled.
    if (result == FLT_SUCCESS) map->dataOffset = file.faxHeader.dataOffset;
    return result;
}

int32_t fltSaveCodedType1(const SaveRequest* saveRequest, const uint8_t* data, uint64_t size) {
    // Null data are accepted with size 0. The upper limit protects the 32-bit cast at the write.
    if (!saveRequest || !saveRequest->bitmap || (!data && size) || size > UINT32_MAX) return FLT_ERR_INVALID_PARAMETER;
    if (!saveRequest->fileName) return FLT_ERR_NO_FILE_NAME;
    const BitmapDesc* bitmap = saveRequest->bitmap;
    if (bitmap->width <= 0 || bitmap->height <= 0) return FLT_ERR_INVALID_PARAMETER;
    int64_t handle = fltOpenForSave(saveRequest->fileName);
    if (handle == -1) return FLT_ERR_FILE_CREATE;
    int32_t result = calsWriteTextHeader(handle, bitmap, CALS_KIND_TYPE1);
    if (result == FLT_SUCCESS) result = writeAll(handle, data, static_cast<uint32_t>(size));
    // Once the file is open, both outcomes must end here: a failed result discards the handle, a
    // good one commits it, and a failed commit becomes a write error.
    return fltFinishSave(handle, result);
}

int32_t fltReadHeaderRecord(int64_t handle, const char* keyword, HeaderRecord* record) {
    if (!keyword || !record) return FLT_ERR_INVALID_PARAMETER;
    kernMemSet(record, 0, sizeof *record);
    CalsRecordValue value;
    int32_t result = calsReadRecord(handle, keyword, &value);
    if (result != FLT_SUCCESS) return result;
    record->found = value.found ? 1 : 0;
    // This may exceed 2, although only the first two numbers are kept; the text holds the rest.
    record->valueCount = value.tokenCount;
    record->values[0] = value.numbers[0];
    record->values[1] = value.numbers[1];
    kernMemCopy(record->text, value.text, sizeof record->text);
    return FLT_SUCCESS;
}

int32_t fltRorientPair(int32_t viewPerspective, int32_t* pelPath, int32_t* lineProgression) {
    if (!pelPath || !lineProgression) return FLT_ERR_INVALID_PARAMETER;
    // The table function takes the line progression first, the reverse of this function's order.
    return calsPerspectiveToRorient(viewPerspective, lineProgression, pelPath);
}

int32_t fltSavedDensity(int32_t resolution, uint32_t* density) {
    if (!density) return FLT_ERR_INVALID_PARAMETER;
    // Parsing back the header's own density code gives the number a reader of the saved file would
    // find, not the resolution asked for.
    int32_t written = calsParseNumber(calsDensityCode(resolution));
    if (written < 0) return FLT_ERR_INVALID_PARAMETER;
    *density = static_cast<uint32_t>(written);
    return FLT_SUCCESS;
}

}  // extern "C"
