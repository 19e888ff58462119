#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes the seeds of every fuzz target and merges them into fuzz/corpus/<target>/, keeping only
# inputs that add coverage (libFuzzer -merge=1, which needs the fuzz build).
#
# Seeds: files of each format as the filter saves them (fuzz_make_seeds, in each target's input
# layout), CALS files written by ImageMagick, GraphicsMagick and GDAL where they are installed, and
# the binary fixtures of the format tests (tests/fixtures/*/*.bin).
#
# Usage: fuzz/make-seeds.sh [build-dir]   build-dir: a normal build (default build/dev)
# Environment: FUZZ_BUILD, the fuzz build folder (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/dev}
fuzz_build=${FUZZ_BUILD:-build/fuzz}
cmake --build "$build" --target fuzz_make_seeds >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

extras=()
if convert -version 2>/dev/null | grep -q ImageMagick; then
  convert -size 300x200 xc:white -fill none -stroke black -draw "circle 150,100 150,160" \
    -draw "line 0,0 299,199" -monochrome "$work/drawing.pbm"
  convert "$work/drawing.pbm" -compress none "$work/drawing.tif"
  convert "$work/drawing.pbm" "CALS:$work/imagemagick.cal" && extras+=("$work/imagemagick.cal")
  if command -v gm >/dev/null; then
    gm convert "$work/drawing.pbm" "CALS:$work/graphicsmagick.cal" && extras+=("$work/graphicsmagick.cal")
  fi
  if command -v gdal_translate >/dev/null; then
    gdal_translate -q -of CALS "$work/drawing.tif" "$work/gdal.cal" && extras+=("$work/gdal.cal")
  fi
else
  echo "ImageMagick not found: no seeds from other programs" >&2
fi
for fixture in tests/fixtures/*/*.bin; do
  [ -f "$fixture" ] && extras+=("$fixture")
done

"$build/bin/fuzz_make_seeds" "$work/seeds" "${extras[@]}"

for seeds in "$work"/seeds/*/; do
  name=$(basename "$seeds")
  program="$fuzz_build/bin/$name"
  if [ ! -x "$program" ]; then
    echo "skipping $name: no $program (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    continue
  fi
  mkdir -p "fuzz/corpus/$name"
  before=$(ls "fuzz/corpus/$name" | wc -l)
  "$program" -merge=1 "fuzz/corpus/$name" "$seeds" >"$work/$name.merge.log" 2>&1 ||
    { tail -20 "$work/$name.merge.log" >&2; exit 1; }
  echo "$name: $before -> $(ls "fuzz/corpus/$name" | wc -l) inputs"
done
