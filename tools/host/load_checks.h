/* SPDX-License-Identifier: MIT */
/*
 * load_checks.h - what a host checks about a file that fltInfo has described, before it takes
 * the memory of the bitmap: a tiny file may declare a huge image.
 */
#ifndef CALSTOOL_LOAD_CHECKS_H
#define CALSTOOL_LOAD_CHECKS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A CALS Type 1 file holds one G4 stream from offset 2048, and every row of it costs at least one
 * bit: a file too short for the rows it declares cannot be loaded, whatever its bitmap's size. A file
 * of the header alone is a white page. */
bool type1DataHoldsRows(uint64_t fileSize, uint64_t rows);

#ifdef __cplusplus
}
#endif

#endif
