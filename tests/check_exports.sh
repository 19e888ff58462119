#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_exports.sh LIBRARY HEADER...: the shared library exports exactly the names that its
# interface headers declare for export (nm -D --defined-only), no C++ runtime symbol and, unless
# the headers given include the test interface, no test hook.
set -euo pipefail
source "$(dirname "$0")/interface_names.sh"
library=$1
shift
compare_exports "$(basename "$library")" "$(nm -D --defined-only "$library" | awk '{print $3}')" "$@"
