/* SPDX-License-Identifier: MIT */
/* library.c - the shared library's own translation unit. The entry points come whole from
 * the filter's static core; loading and unloading the library does no work of its own. */
#include "filter/calsfilter.h"
