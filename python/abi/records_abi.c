/* SPDX-License-Identifier: MIT */
/*
 * records_abi.c - writes the C compiler's layout of the host records as JSON, for the Python
 * package to compare its ctypes declarations with when it loads the library.
 *
 * usage: records_abi OUT.json VERSION
 */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "host/records.h"

/* Prints the size of five host records, and the offset and size of their listed fields, as one
   JSON object in which each record maps to its size and its fields. The compiler fills both tables
   from the record declarations, and writeLayout joins them by record name while it prints. main
   opens the output, passes the version text through, and reports success only once the stream has
   also closed without error. */
typedef struct FieldLayout {
    const char* record;
    const char* field;
    size_t offset;
    size_t size;
} FieldLayout;

typedef struct RecordLayout {
    const char* record;
    size_t size;
} RecordLayout;

/* The record and field names are turned into text, so the record text must equal a name in
   kRecords for the field to be printed. The null pointer is not followed, since sizeof does not
   evaluate its operand here. */
#define FIELD(type, name) {#type, #name, offsetof(type, name), sizeof(((type*)0)->name)}

static const RecordLayout kRecords[] = {
    {"BitmapDesc", sizeof(BitmapDesc)},   {"FileInfo", sizeof(FileInfo)},
    {"LoadRequest", sizeof(LoadRequest)}, {"SaveRequest", sizeof(SaveRequest)},
    {"InfoRequest", sizeof(InfoRequest)},
};

static const FieldLayout kFields[] = {
    FIELD(BitmapDesc, width),         FIELD(BitmapDesc, height),        FIELD(BitmapDesc, codecParam),
    FIELD(BitmapDesc, viewPerspective), FIELD(BitmapDesc, xResolution), FIELD(BitmapDesc, yResolution),
    FIELD(BitmapDesc, bytesPerLine),  FIELD(BitmapDesc, bits),
    FIELD(FileInfo, formatCode),      FIELD(FileInfo, width),           FIELD(FileInfo, height),
    FIELD(FileInfo, bitsPerPixel),    FIELD(FileInfo, imageSize),       FIELD(FileInfo, compressionName),
    FIELD(FileInfo, viewPerspective), FIELD(FileInfo, zeroField),       FIELD(FileInfo, xResolution),
    FIELD(FileInfo, yResolution),
    FIELD(LoadRequest, fileName),     FIELD(LoadRequest, bitmap),       FIELD(LoadRequest, codecValue1),
    FIELD(LoadRequest, codecValue2),  FIELD(LoadRequest, fileInfo),
    FIELD(SaveRequest, fileName),     FIELD(SaveRequest, bitmap),       FIELD(SaveRequest, bitsPerPixel),
    FIELD(SaveRequest, formatCode),   FIELD(SaveRequest, saveParam),    FIELD(SaveRequest, codecValue1),
    FIELD(SaveRequest, codecValue2),
    FIELD(InfoRequest, fileName),     FIELD(InfoRequest, fileHandle),   FIELD(InfoRequest, fileInfo),
};

/* Returns 0 at the first failed print and 1 otherwise; closing the stream is left to main. */
static int writeLayout(FILE* out, const char* version) {
    size_t recordCount = sizeof kRecords / sizeof kRecords[0];
    size_t fieldCount = sizeof kFields / sizeof kFields[0];
    if (fprintf(out, "{\n  \"version\": \"%s\",\n  \"records\": {\n", version) < 0) return 0;
    for (size_t r = 0; r < recordCount; r++) {
        if (fprintf(out, "    \"%s\": {\"size\": %zu, \"fields\": {", kRecords[r].record, kRecords[r].size) < 0)
            return 0;
        const char* separator = "";
        for (size_t f = 0; f < fieldCount; f++) {
            /* The match is by name over the whole table, so the order of kFields sets only the
               order of fields within a record. */
            if (strcmp(kFields[f].record, kRecords[r].record) != 0) continue;
            if (fprintf(out, "%s\"%s\": [%zu, %zu]", separator, kFields[f].field, kFields[f].offset,
                        kFields[f].size) < 0)
                return 0;
            separator = ", ";
        }
        /* JSON allows no comma after the last member, so the fifth of the five records gets none. */
        if (fprintf(out, "}}%s\n", r + 1 < recordCount ? "," : "") < 0) return 0;
    }
    return fprintf(out, "  }\n}\n") >= 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: records_abi OUT.json VERSION\n");
        return 2;
    }
    FILE* out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    int written = writeLayout(out, argv[2]);
    /* fclose comes first in the condition so that the stream is closed even after a failed print;
       buffered output may also fail only here. */
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "records_abi: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
