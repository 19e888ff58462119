/* SPDX-License-Identifier: MIT */
/*
 * api.h - symbol visibility for the three libraries.
 *
 * Each library defines its BUILDING_ macro while it compiles itself; clients see imports.
 */
#ifndef CALSFILTER_HOST_API_H
#define CALSFILTER_HOST_API_H

#if defined(_WIN32)
#define CALS_EXPORT_SYMBOL __declspec(dllexport)
#define CALS_IMPORT_SYMBOL __declspec(dllimport)
#else
#define CALS_EXPORT_SYMBOL __attribute__((visibility("default")))
#define CALS_IMPORT_SYMBOL
#endif

#if defined(CALS_STATIC_HOST)
#define KERN_API
#define FAX_API
#else
#if defined(BUILDING_CALSKERNEL)
#define KERN_API CALS_EXPORT_SYMBOL
#else
#define KERN_API CALS_IMPORT_SYMBOL
#endif
#if defined(BUILDING_CALSFAX)
#define FAX_API CALS_EXPORT_SYMBOL
#else
#define FAX_API CALS_IMPORT_SYMBOL
#endif
#endif

#if defined(CALS_LINKED_FILTER)
/* The filter linked into a library of another kind, which exports nothing of it. */
#define FLT_API
#elif defined(BUILDING_CALSFILTER)
#define FLT_API CALS_EXPORT_SYMBOL
#else
#define FLT_API CALS_IMPORT_SYMBOL
#endif

#endif /* CALSFILTER_HOST_API_H */
