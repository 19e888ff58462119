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
cmake --install "$build" --prefix "$stage/$name" --strip >/dev/null
# The manual page and the bash completion are for Linux systems.
rm -rf "$stage/$name/share"
for file in README.md LICENSE; do
  [ -e "$top/$file" ] && cp "$top/$file" "$stage/$name/"
done

mkdir -p "$output"
rm -f "$output/$name.zip"
# Dated by the last commit, so that the same tree packs the same zip.
if stamp=$(git -C "$top" log -1 --format=%cI 2>/dev/null) && [ -n "$stamp" ]; then
  find "$stage/$name" -exec touch -h -d "$stamp" {} +
fi
(cd "$stage" && cmake -E tar cf "$output/$name.zip" --format=zip -- "$name")
echo "$output/$name.zip"
