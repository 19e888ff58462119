/* SPDX-License-Identifier: MIT */
/* format_ct4.c - the gdk-pixbuf module of CT4 files: a 128-byte binary header, a tile index and
 * 512 x 512 G4 tiles. */
#include "tools/pixbuf/cals_loader.h"

/* The fixed bytes of the header's first 41, one mask character a byte (' ' this byte, 'z' zero,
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
static GdkPixbufModulePattern signature[] = {
    {"\x80" CT4_FIELDS_1_TO_35 "\x04" CT4_FIELDS_37_TO_40, CT4_MASK, 100},
    {"\x80" CT4_FIELDS_1_TO_35 "\x06" CT4_FIELDS_37_TO_40, CT4_MASK, 100},
    {"\x01" CT4_FIELDS_1_TO_35 "\x04" CT4_FIELDS_37_TO_40, CT4_MASK, 80},
    {"\x01" CT4_FIELDS_1_TO_35 "\x06" CT4_FIELDS_37_TO_40, CT4_MASK, 80},
    {NULL, NULL, 0},
};

static gchar* mimeTypes[] = {"image/x-ct4", NULL};
static gchar* extensions[] = {"ct4", NULL};

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) { calsFillVtable(module); }

void fill_info(GdkPixbufFormat* info) {
    info->name = "ct4";
    info->signature = signature;
    info->description = "CT4 tiled raster";
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    calsFillCommonInfo(info);
}
