#!/bin/sh
# test_deps.sh DIR - the viewer's test dependencies (axe-core), as web/package-lock.json pins them,
# installed from the npm registry into DIR/node_modules. Prints the path of axe.min.js, or nothing
# (with the reason on stderr) when the registry cannot be reached: the checks that need it skip.
# SPDX-License-Identifier: MIT
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)
axe="$dir/node_modules/axe-core/axe.min.js"
# Installed already from the same lockfile: nothing to fetch.
if [ -f "$axe" ] && cmp -s "$here/package-lock.json" "$dir/package-lock.json"; then
    echo "$axe"
    exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$dir/"
if (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error \
        --fetch-retries=1 --fetch-timeout=30000 >/dev/null 2>"$dir/npm.log") && [ -f "$axe" ]; then
    echo "$axe"
else
    rm -f "$dir/package-lock.json"
    echo "axe-core could not be installed from the npm registry (see $dir/npm.log): the accessibility checks are skipped" >&2
fi
