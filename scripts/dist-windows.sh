#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packs the Windows cross build into calsfilter-VERSION-win64.zip in a folder, dist/ by default:
# the build's own installation (calstool.exe and the DLLs in bin\, the headers in include\, the
# import libraries and the CMake and pkg-config files for C clients in lib\), stripped, with the
# README and the licence at the top. Nothing beyond the system's DLLs is needed to run it.
# Usage: scripts/dist-windows.sh [BUILD_DIR [OUTPUT_DIR]]   BUILD_DIR: a built mingw tree (build/mingw)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$top/build/mingw}")
output=$(realpath -m "${2:-$top/dist}")

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "dist-windows: $build is not a configured build tree" >&2; exit 1; }
grep -q '^CMAKE_TOOLCHAIN_FILE:.*mingw' "$build/CMakeCache.txt" ||
  { echo "dist-windows: $build is not a Windows build" >&2; exit 1; }
name="calsfilter-$version-win64"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The last commit's time for the PE header's time stamp that strip writes, and for the zip's dates.
stamp=$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)
SOURCE_DATE_EPOCH=$stamp cmake --install "$build" --prefix "$stage/$name" --strip >/dev/null
# The manual page and the bash completion are for Linux systems.
rm -rf "$stage/$name/share"
for file in README.md LICENSE; do
  [ -e "$top/$file" ] && cp "$top/$file" "$stage/$name/"
done

mkdir -p "$output"
rm -f "$output/$name.zip"
# In name order, each entry dated by the last commit and without the system's extra fields, so
# that the same tree packs the same zip.
/usr/bin/python3 - "$stage" "$name" "$output/$name.zip" "$stamp" <<'PY'
import os, sys, time, zipfile
stage, name, target, stamp = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
when = time.gmtime(max(stamp, 315532800))[:6]  # a zip's dates start in 1980
paths = []
for folder, folders, files in os.walk(os.path.join(stage, name)):
    folders.sort()
    paths += [os.path.join(folder, f) for f in sorted(files)]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for path in paths:
        entry = zipfile.ZipInfo(os.path.relpath(path, stage).replace(os.sep, "/"), when)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.external_attr = (0o755 if os.access(path, os.X_OK) else 0o644) << 16
        with open(path, "rb") as file:
            archive.writestr(entry, file.read())
PY
echo "$output/$name.zip"
