/* SPDX-License-Identifier: MIT */
/* format_cals1.c - the gdk-pixbuf module of CALS Type 1 files: a text header with "rtype: 1" and
 * one untiled G4 image. */
#include "tools/pixbuf/cals_loader.h"

/* Record 7 as the writers of CALS files put it; then any CALS text header at all, less sure: the
 * filter reads the records in any order, and other CALS text headers are Type 2 or Type 1 alike. */
static char typeOnePrefix[CALS_TEXT_SIGNATURE_LENGTH + 1];
static char typeOneMask[CALS_TEXT_SIGNATURE_LENGTH + 1];
static char anyHeaderPrefix[CALS_TEXT_SIGNATURE_LENGTH + 1];
static char anyHeaderMask[CALS_TEXT_SIGNATURE_LENGTH + 1];

static GdkPixbufModulePattern signature[] = {
    {typeOnePrefix, typeOneMask, 100},
    {anyHeaderPrefix, anyHeaderMask, 50},
    {NULL, NULL, 0},
};

static gchar* mimeTypes[] = {"image/x-cals", NULL};
static gchar* extensions[] = {"cal", "ct1", NULL};

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) { calsFillVtable(module); }

void fill_info(GdkPixbufFormat* info) {
    calsTextSignature("rtype: 1", typeOnePrefix, typeOneMask);
    calsTextSignature(NULL, anyHeaderPrefix, anyHeaderMask);
    info->name = "cals1";
    info->signature = signature;
    info->description = "CALS Type 1 raster";
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    calsFillCommonInfo(info);
}
