/* SPDX-License-Identifier: MIT */
/*
 * data_map.h - where a file's coded data lie: the untiled G4 stream of CALS Type 1, the tiles of
 * CALS Type 2 and CT4. A host that passes the G4 data on as they are (into a PDF or a TIFF)
 * learns from these two calls which bytes to copy, through the same format readers as fltLoad,
 * and writes CALS Type 1 from G4 data it holds, through the same header writer as fltSave. A host
 * that tells more of a CALS text header than fltInfo reports reads its records through the
 * load's own tokenizer, and learns the rorient pairs and the density steps from the filter's tables.
 *
 * Not exported by the filter library: the calls are in the static library calsfilter_core,
 * which such a host links. They read the file through the kernel handle only; they decode
 * nothing, so a host checks the data by loading the file (fltLoad) before it trusts them.
 */
#ifndef CALSFILTER_DATA_MAP_H
#define CALSFILTER_DATA_MAP_H

#include <stdint.h>

#include "filter/records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CodedDataMap {
    uint32_t formatCode;      /* FMT_CALS_TYPE1, FMT_CALS_TYPE2 or FMT_CT4 */
    int32_t width;            /* the stored rows, as fltInfo reports them */
    int32_t height;
    int32_t viewPerspective;  /* 1 to 8 */
    uint32_t xResolution;     /* dots per inch, as the file gives it */
    uint32_t yResolution;
    uint64_t dataOffset;      /* untiled: the stream's first byte; tiled: where tile offsets count from
                                 (for CALS Type 2 known once fltMapTiles has walked the document) */
    uint64_t dataBytes;       /* untiled: from dataOffset to the end of the file; tiled: 0 */
    uint32_t tileCount;       /* tiles of 512 x 512 in row-major order; 0 for the untiled format */
    uint32_t tileColumns;     /* tiles in a row of the grid; 0 for the untiled format */
} CodedDataMap;

/* Identifies the file on the handle (read from offset 0, as fltInfo does) and fills the map. */
int32_t fltMapCodedData(int64_t handle, CodedDataMap* map);

/* The tiles of a tiled file that fltMapCodedData mapped: sets map->dataOffset, fills tileSizes and tileOffsets of the
 * table, map->tileCount entries each, and tileFlags, map->tileCount bytes, all of which the
 * caller provides: a flag is 1 for a tile stored raw (512 rows of 64 bytes), else 0. A tile of
 * size 0 is white. FLT_ERR_INVALID_PARAMETER when the file is not the one mapped or not tiled. */
int32_t fltMapTiles(int64_t handle, CodedDataMap* map, TileTable* tileTable, uint8_t* tileFlags);

/* Writes a CALS Type 1 file whose G4 data are the given bytes, as they are, after the text header
 * of the request's bitmap (its width, height, view perspective and resolution; its bits are not
 * read). The caller has decoded the bytes to that size; at most 4 GiB - 1 of them. Opens, writes
 * and closes the file as fltSave does. */
int32_t fltSaveCodedType1(const SaveRequest* saveRequest, const uint8_t* data, uint64_t size);

/* A record of a CALS text header as the load's probe splits it. */
typedef struct HeaderRecord {
    uint32_t found;      /* 1 when one of records 1 to 11 starts with the keyword, else 0 and the rest empty */
    uint32_t valueCount; /* the tokens after the keyword */
    int32_t values[2];   /* the first two of them as the probe reads numbers; -1 for a token that is none */
    char text[129];      /* what follows the keyword in its record, without the delimiters around it,
                            zero-terminated; its bytes as the file has them */
} HeaderRecord;

/* Reads the text header on the handle (from offset 0, as fltInfo does) for the first of records 1
 * to 11 that the probe takes for the keyword ("rorient", "rdensty", "rpelcnt", "rtype"; a spelling
 * the probe takes for the same record is found too). A header without it is FLT_SUCCESS with found
 * 0; a keyword the probe does not know is FLT_ERR_INVALID_PARAMETER. */
int32_t fltReadHeaderRecord(int64_t handle, const char* keyword, HeaderRecord* record);

/* The rorient pair (pel path, line progression, in degrees) that a save writes for view
 * perspective 1 to 8, and that the load reads as it; FLT_ERR_INVALID_PARAMETER otherwise. */
int32_t fltRorientPair(int32_t viewPerspective, int32_t* pelPath, int32_t* lineProgression);

/* The resolution in dots per inch that a CALS save (Type 1 and Type 2) writes for a bitmap's
 * xResolution: the density step its header names, which fltInfo reports of the new file. */
int32_t fltSavedDensity(int32_t resolution, uint32_t* density);

#ifdef __cplusplus
}
#endif

#endif /* CALSFILTER_DATA_MAP_H */
