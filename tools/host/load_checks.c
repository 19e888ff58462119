/* SPDX-License-Identifier: MIT */
/* load_checks.c - the checks of load_checks.h. */
#include "tools/host/load_checks.h"

#include "host/records.h"

/* A CALS Type 1 file's G4 data follow its text header. */
enum { TYPE1_DATA_OFFSET = CALS_HEADER_SIZE };

bool type1DataHoldsRows(uint64_t fileSize, uint64_t rows) {
    /* A file of the header alone is how some writers store a white page, which the filter reads
     * as such. */
    if (fileSize == TYPE1_DATA_OFFSET) return true;
    uint64_t data = fileSize > TYPE1_DATA_OFFSET ? fileSize - TYPE1_DATA_OFFSET : 0;
    return data >= rows / 8 + (rows % 8 != 0);
}
