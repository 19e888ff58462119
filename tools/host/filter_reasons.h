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

#ifdef __cplusplus
}
#endif

#endif
