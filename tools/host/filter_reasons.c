/* SPDX-License-Identifier: MIT */
/* filter_reasons.c - the one table of the filter's result codes and their reasons. */
#include "tools/host/filter_reasons.h"

#include <stddef.h>

#include "host/records.h"

/* Turns a filter result code into fixed text by a linear search of one table. The damage lookup
   goes through the same search, and takes a code that the search does not find as one of the fax
   codec's own. The strings returned are literals, so callers neither free nor change them. */
typedef struct FilterReason {
    int32_t code;
    const char* text;
} FilterReason;

/* A filter code without a row here would come out of filterDamageReason as a fax codec failure, so
   a new code needs its row. */
static const FilterReason kFilterReasons[] = {
    {FLT_SUCCESS, "success"},
    {FLT_ERR_NO_MEMORY, "out of memory in the filter"},
    {FLT_ERR_FILE_WRITE, "could not write the whole file (disk full?)"},
    {FLT_ERR_FILE_READ, "file ends early, or a header record is blank or incomplete"},
    {FLT_ERR_NO_FILE_NAME, "no file name given"},
    {FLT_ERR_FILE_FORMAT, "not a CALS or CT4 file, or a malformed one"},
    {FLT_ERR_FILE_OPEN, "cannot open the file for reading"},
    {FLT_ERR_INVALID_PARAMETER, "invalid parameter (view perspective, size or kind out of range)"},
    {FLT_ERR_FILE_CREATE, "cannot create the file"},
    {FLT_ERR_FORMAT_NOT_SUPPORTED, "the filter cannot write this format or this image"},
    {FLT_ERR_BITS_PER_PIXEL, "the bitmap is not 1 bit per pixel"},
};

const char* filterResultReason(int32_t code) {
    for (size_t i = 0; i < sizeof kFilterReasons / sizeof kFilterReasons[0]; i++)
        if (kFilterReasons[i].code == code) return kFilterReasons[i].text;
    return NULL;
}

const char* filterDamageReason(int32_t code) {
    /* The other failures in the table, such as FLT_ERR_NO_MEMORY, fall through to null. */
    if (code == FLT_ERR_FILE_READ || code == FLT_ERR_FILE_FORMAT) return filterResultReason(code);
    /* The filter passes the fax codec's own codes on: the G4 data stopped its decoder. */
    if (code != FLT_SUCCESS && !filterResultReason(code)) return "the fax codec failed";
    return NULL;
}
