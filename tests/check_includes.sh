#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The include rules of the layers, bottom-up: the host libraries (platform/, host/) see nothing of
# the filter or the tools; the format modules (Common/) see nothing of the filter's entry or the
# tools; the tools see only the headers that an installation gives its clients, and within
# tools/ the three wings of calstool see only the wings below them.
set -euo pipefail
source="${1:-$(dirname "$0")/..}"
cd "$source"

# Project includes of the files under the given folders, as "file:line:included path".
includes() {
    grep -rHnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/[^"]*"' --include='*.h' --include='*.c' \
        --include='*.cpp' "$@" | sed -E 's/^([^:]*:[0-9]+):[^"]*"([^"]*)".*/\1:\2/'
}

failed=0
refuse() {  # refuse RULE PATTERN FOLDERS...
    local rule="$1" pattern="$2"; shift 2
    local found
    found=$(includes "$@" | grep -E ":[0-9]+:($pattern)" || true)
    if [ -n "$found" ]; then
        echo "$rule:" >&2; echo "$found" | sed 's/^/  /' >&2
        failed=1
    fi
}

refuse "platform/ and host/ include nothing from filter/, Common/ or tools/" '(filter|Common|tools)/' platform host
refuse "Common/ includes nothing from filter/ or tools/" '(filter|tools)/' Common

# calstool's three wings, top-down: the command line (tools/cli/) over the formats
# (tools/formats/) over the host pieces (tools/host/); no include runs back up. The desktop
# loaders, the web viewer, the benches, the fuzzers and the GDAL driver build on the formats and
# the host pieces, never on the command line.
refuse "tools/host/ includes nothing from tools/cli/, tools/formats/ or tools/pixbuf/" 'tools/(cli|formats|pixbuf)/' tools/host
refuse "tools/formats/ includes nothing from tools/cli/ or tools/pixbuf/" 'tools/(cli|pixbuf)/' tools/formats
refuse "tools/pixbuf/, web/, bench/, fuzz/ and gdal/ include nothing from tools/cli/" 'tools/cli/' tools/pixbuf web bench fuzz gdal

# The installed headers, as the installation lists them.
installed=$(grep -oE '\$\{PROJECT_SOURCE_DIR\}/[A-Za-z0-9_/]+\.h' cmake/CalsInstall.cmake | sed 's|^${PROJECT_SOURCE_DIR}/||')
[ -n "$installed" ] || { echo "no installed headers found in cmake/CalsInstall.cmake" >&2; exit 1; }
allowed="tools/.*|$(echo "$installed" | sed 's/\./\\./g' | paste -sd'|')"
found=$(includes tools | grep -vE ":[0-9]+:($allowed)\$" || true)
if [ -n "$found" ]; then
    echo "tools/ includes only its own headers and the installed ones:" >&2; echo "$found" | sed 's/^/  /' >&2
    failed=1
fi
exit "$failed"
