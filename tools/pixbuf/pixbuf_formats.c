/* pixbuf_formats.c - the three gdk-pixbuf modules, one row each: CALS Type 1 (a text header with
 * "rtype: 1" and one untiled G4 image), CALS Type 2 (a text header with "rtype: 2" and an ODA
 * document of 512 x 512 G4 tiles, or the bare ODA document) and CT4 (a 128-byte binary header, a
 * tile index and 512 x 512 G4 tiles). gdk-pixbuf takes one format from a module, so this file is
 * built once a module, with CALS_PIXBUF_FORMAT naming its row.
 *
 * SPDX-License-Identifier: MIT
 */
#include <string.h>

#include "tools/pixbuf/cals_loader.h"

#ifndef CALS_PIXBUF_FORMAT
#error "CALS_PIXBUF_FORMAT names the row of the module being built"
#endif

/* ---- the text header's signatures, built at fill_info into these buffers ---- */

/* CALS Type 1: record 7 as the writers of CALS files put it; then any CALS text header at all,
 * less sure: the filter reads the records in any order, and other CALS text headers are Type 2
 * or Type 1 alike. */
static char typeOnePrefix[CALS_TEXT_SIGNATURE_LENGTH + 1];
static char typeOneMask[CALS_TEXT_SIGNATURE_LENGTH + 1];
static char anyHeaderPrefix[CALS_TEXT_SIGNATURE_LENGTH + 1];
static char anyHeaderMask[CALS_TEXT_SIGNATURE_LENGTH + 1];
static char typeTwoPrefix[CALS_TEXT_SIGNATURE_LENGTH + 1];
static char typeTwoMask[CALS_TEXT_SIGNATURE_LENGTH + 1];

static void buildTypeOneSignatures(void) {
    calsTextSignature("rtype: 1", typeOnePrefix, typeOneMask);
    calsTextSignature(NULL, anyHeaderPrefix, anyHeaderMask);
}

static void buildTypeTwoSignatures(void) { calsTextSignature("rtype: 2", typeTwoPrefix, typeTwoMask); }

static GdkPixbufModulePattern typeOneSignature[] = {
    {typeOnePrefix, typeOneMask, 100},
    {anyHeaderPrefix, anyHeaderMask, 50},
    {NULL, NULL, 0},
};

/* A bare ODA document opens with its document profile: tag 0xA0, then the 0x81 length form that
 * the reader requires. */
static GdkPixbufModulePattern typeTwoSignature[] = {
    {typeTwoPrefix, typeTwoMask, 100},
    {"\xA0\x81", NULL, 60},
    {NULL, NULL, 0},
};

/* ---- CT4's binary header ----
 * The fixed bytes of the header's first 41, one mask character a byte (' ' this byte, 'z' zero,
 * 'x' any):
 *   0      headerKind, little-endian: 128 (0x80) or 1, so bytes 1 to 3 are zero
 *   4-12   imageHeight, imageWidthBytes, dataStart, tileCountByte: any
 *   13     reserved, zero
 *   14-26  cellBlockStart, the cell area, the unused field, cellCount: any
 *   27     reserved, zero
 *   28-29  headerFlag, big-endian 0 or 1: its first byte zero, its second any
 *   30-33  orientationMark: any
 *   34-35  reserved, zero
 *   36     indexKind: 4 or 6
 *   37     reserved, zero
 *   38-39  resolution: any
 *   40     reserved, zero
 * A zero byte cannot stand in the prefix itself: where the mask says 'z' or 'x' the prefix holds
 * a placeholder. */
/* The mask's pieces stand field by field, as the table above lists them. */
/* clang-format off */
#define CT4_MASK " zzz" "xxxxxxxxx" "z" "xxxxxxxxxxxxx" "zzx" "xxxx" "zz" " " "z" "xx" "z"
#define CT4_FIELDS_1_TO_35 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
#define CT4_FIELDS_37_TO_40 "xxxx"
/* clang-format on */

G_STATIC_ASSERT(sizeof CT4_MASK - 1 == 41);
G_STATIC_ASSERT(sizeof CT4_FIELDS_1_TO_35 - 1 == 35);

/* The filter writes headerKind 128; headerKind 1 comes only from elsewhere. */
static GdkPixbufModulePattern ct4Signature[] = {
    {"\x80" CT4_FIELDS_1_TO_35 "\x04" CT4_FIELDS_37_TO_40, CT4_MASK, 100},
    {"\x80" CT4_FIELDS_1_TO_35 "\x06" CT4_FIELDS_37_TO_40, CT4_MASK, 100},
    {"\x01" CT4_FIELDS_1_TO_35 "\x04" CT4_FIELDS_37_TO_40, CT4_MASK, 80},
    {"\x01" CT4_FIELDS_1_TO_35 "\x06" CT4_FIELDS_37_TO_40, CT4_MASK, 80},
    {NULL, NULL, 0},
};

/* ---- the rows ---- */

static gchar* typeOneMimeTypes[] = {"image/x-cals", NULL};
static gchar* typeOneExtensions[] = {"cal", "ct1", NULL};
static gchar* typeTwoMimeTypes[] = {"image/x-cals-type2", NULL};
static gchar* typeTwoExtensions[] = {"ct2", NULL};
static gchar* ct4MimeTypes[] = {"image/x-ct4", NULL};
static gchar* ct4Extensions[] = {"ct4", NULL};

typedef struct PixbufFormatRow {
    const char* name; /* gdk-pixbuf's name of the format, and CALS_PIXBUF_FORMAT of its module */
    const char* description;
    GdkPixbufModulePattern* signature;
    void (*buildSignatures)(void); /* fills the signature's buffers; null when it is all constant */
    gchar** mimeTypes;
    gchar** extensions;
} PixbufFormatRow;

static const PixbufFormatRow kRows[] = {
    {"cals1", "CALS Type 1 raster", typeOneSignature, buildTypeOneSignatures, typeOneMimeTypes, typeOneExtensions},
    {"cals2", "CALS Type 2 tiled raster", typeTwoSignature, buildTypeTwoSignatures, typeTwoMimeTypes,
     typeTwoExtensions},
    {"ct4", "CT4 tiled raster", ct4Signature, NULL, ct4MimeTypes, ct4Extensions},
};

static const PixbufFormatRow* thisModulesRow(void) {
    for (size_t i = 0; i < G_N_ELEMENTS(kRows); i++)
        if (strcmp(kRows[i].name, CALS_PIXBUF_FORMAT) == 0) return &kRows[i];
    return NULL;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) { calsFillVtable(module); }

void fill_info(GdkPixbufFormat* info) {
    const PixbufFormatRow* row = thisModulesRow();
    g_return_if_fail(row != NULL);
    if (row->buildSignatures) row->buildSignatures();
    info->name = (gchar*)row->name;
    info->signature = row->signature;
    info->description = (gchar*)row->description;
    info->mime_types = row->mimeTypes;
    info->extensions = row->extensions;
    calsFillCommonInfo(info);
}
