#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian binary packages (debian/) into a folder, dist/ by default: a copy of the source
# tree is built by dpkg-buildpackage in build/deb/, so that nothing is written into the tree itself
# and the .deb files, which dpkg-buildpackage puts beside the tree it builds, stay inside build/.
# The package version is the project's (CMakeLists.txt's project VERSION): the copy's
# debian/changelog is written from it, dated by the last commit so that the same tree builds the
# same packages.
# Usage: scripts/build-debs.sh [OUTPUT_DIR]   JOBS=N sets the build's parallelism.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
output=$(realpath -m "${1:-$top/dist}")
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

version=$(sed -n 's/^project(calsfilter VERSION \([0-9][0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || { echo "build-debs: no project VERSION in CMakeLists.txt" >&2; exit 1; }
maintainer=$(sed -n 's/^Maintainer: //p' "$top/debian/control")
if date=$(git -C "$top" log -1 --format=%cD 2>/dev/null) && [ -n "$date" ]; then :; else date=$(date -R); fi

work="$top/build/deb"
source="$work/calsfilter-$version"
rm -rf "$work"
mkdir -p "$source"
# The tree as it stands, tracked and new files alike, less what git ignores (build trees, dist/).
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$top" && git ls-files -z --cached --others --exclude-standard --deduplicate |
     while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
     tar --null -T - -cf -) | tar -xf - -C "$source"
else
  (cd "$top" && tar --exclude=./build --exclude=./dist --exclude=./.git -cf - .) | tar -xf - -C "$source"
fi

cat > "$source/debian/changelog" <<EOF
calsfilter ($version) unstable; urgency=medium

  * Packages of calsfilter $version, built from its source tree.

 -- $maintainer  $date
EOF

(cd "$source" && dpkg-buildpackage -b --no-sign --jobs="$jobs") > "$work/build.log" 2>&1 || {
  tail -n 60 "$work/build.log" >&2
  echo "build-debs: dpkg-buildpackage failed; the whole log is $work/build.log" >&2
  exit 1
}

mkdir -p "$output"
rm -f "$output"/*.deb
cp "$work"/*.deb "$output"/
echo "Debian packages of calsfilter $version in $output:"
(cd "$output" && ls -1 *.deb | sed 's/^/  /')
