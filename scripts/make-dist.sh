#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the source tarball of the current commit, calsfilter-VERSION.tar.gz, into a folder (dist/
# by default): git archive of HEAD under calsfilter-VERSION/, so it holds exactly the tracked files
# of the commit, none of the build trees or changes not committed. Unpacked anywhere, its make test
# builds and runs as in a clone (the tests that need the sample corpus beside it skip without it).
# Usage: scripts/make-dist.sh [OUTPUT_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
output=$(realpath -m "${1:-$top/dist}")
version=$(sed -n 's/^project(calsfilter VERSION \([0-9][0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || { echo "make-dist: no project VERSION in CMakeLists.txt" >&2; exit 1; }
if [ -n "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
  echo "make-dist: the tree has changes that are not committed; the tarball holds commit $(git -C "$top" rev-parse --short HEAD) only" >&2
fi
mkdir -p "$output"
tarball="$output/calsfilter-$version.tar.gz"
# The commit's own date on every file, so that the same commit gives the same tarball.
git -C "$top" archive --format=tar --prefix="calsfilter-$version/" HEAD | gzip -n -9 >"$tarball.tmp"
mv "$tarball.tmp" "$tarball"
echo "source tarball of calsfilter $version: $tarball ($(du -h "$tarball" | cut -f1))"
