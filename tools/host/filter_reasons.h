/* SPDX-License-Identifier: MIT */
/*
 * filter_reasons.h - what each of the filter's result codes means, in words for the people who
 * read calstool's messages and the desktop viewers' error boxes.
 */
#ifndef CALSTOOL_FILTER_REASONS_H
#define CALSTOOL_FILTER_REASONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The reason of a result code of fltInfo, fltLoad or fltSave; null for a code the filter does not
 * define (the fax codec's own codes among them). */
const char* filterResultReason(int32_t code);

/* Why a file is damaged, when a load of it failed with code: the file ends early or a record is
 * blank (FLT_ERR_FILE_READ), it is malformed (FLT_ERR_FILE_FORMAT), or its G4 data do not decode
 * (a code of the fax codec). Null for a failure that says nothing against the file (out of
 * memory, a parameter out of range). calstool and the desktop loaders give a damaged file in
 * these words, whichever of them read it. */
const char* filterDamageReason(int32_t code);

#ifdef __cplusplus
}
#endif

#endif
