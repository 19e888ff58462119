/* SPDX-License-Identifier: MIT */
/* records.h - kept for clients that include it: the records now live in host/records.h and host/fax.h. */
#include "host/fax.h"
