#!/usr/bin/env bash
# The filter's shared library exports fltInfo, fltLoad and fltSave and no other symbol.
set -euo pipefail
library="$1"
exports=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exports" != "fltInfo fltLoad fltSave " ]; then
  echo "unexpected exports of $library: $exports" >&2
  exit 1
fi
echo "exports: $exports"
