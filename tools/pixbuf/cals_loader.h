/* SPDX-License-Identifier: MIT */
/*
 * cals_loader.h - the part of the gdk-pixbuf loaders that the three formats share: the filter,
 * found in the module's own installation, does the reading; the page is made upright and, when the
 * viewer asks for a smaller image, box-filtered down from the bitonal rows while it is turned into
 * a pixbuf, so that a full-size pixbuf of a large drawing never exists.
 *
 * Each format's module (cals1, cals2, ct4) fills its own GdkPixbufFormat and hands the loading to
 * calsFillVtable.
 */
#ifndef CALS_PIXBUF_LOADER_H
#define CALS_PIXBUF_LOADER_H

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

/* The incremental load of every format: the bytes go to a private temporary file, since the
 * filter reads files by name, and the page is made when the last byte has come. */
void calsFillVtable(GdkPixbufModule* module);

/* What every format of the loader declares alike: license, flags, translation domain. */
void calsFillCommonInfo(GdkPixbufFormat* info);

/* The signature of a CALS text header: "srcdocid:" as the first record's name, a first record
 * without a line feed (records are padded with spaces), and at least 1024 bytes, so that text
 * files that merely begin with the word are not taken for CALS. rtype, when not null, is the text
 * of record 7 ("rtype: 1"), which the writers of CALS files put at offset 768. The pattern is
 * built into the caller's buffers of CALS_TEXT_SIGNATURE_LENGTH + 1 bytes. */
enum { CALS_TEXT_SIGNATURE_LENGTH = 1024 };
void calsTextSignature(const char* rtype, char* prefix, char* mask);

#endif
