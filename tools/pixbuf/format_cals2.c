/* SPDX-License-Identifier: MIT */
/* format_cals2.c - the gdk-pixbuf module of CALS Type 2 files: a text header with "rtype: 2" and
 * an ODA document of 512 x 512 G4 tiles, or the bare ODA document without the text header. */
#include "tools/pixbuf/cals_loader.h"

static char typeTwoPrefix[CALS_TEXT_SIGNATURE_LENGTH + 1];
static char typeTwoMask[CALS_TEXT_SIGNATURE_LENGTH + 1];

/* A bare ODA document opens with its document profile: tag 0xA0, then the 0x81 length form that
 * the reader requires. */
static GdkPixbufModulePattern signature[] = {
    {typeTwoPrefix, typeTwoMask, 100},
    {"\xA0\x81", NULL, 60},
    {NULL, NULL, 0},
};

static gchar* mimeTypes[] = {"image/x-cals-type2", NULL};
static gchar* extensions[] = {"ct2", NULL};

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) { calsFillVtable(module); }

void fill_info(GdkPixbufFormat* info) {
    calsTextSignature("rtype: 2", typeTwoPrefix, typeTwoMask);
    info->name = "cals2";
    info->signature = signature;
    info->description = "CALS Type 2 tiled raster";
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    calsFillCommonInfo(info);
}
