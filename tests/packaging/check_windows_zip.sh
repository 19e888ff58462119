#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_windows_zip.sh ZIP WINE_RUN WINE LINUX_CALSTOOL
# The Windows release zip, unpacked into a fresh folder and run in a fresh Wine prefix: the demo,
# a conversion into and out of each format that calstool.exe lists, and info --json, each of
# whose outputs must equal, byte for byte, what the Linux calstool writes for the same commands.
set -euo pipefail
zip=$(realpath "$1")
wine_run=$(realpath "$2")
wine=$3
linux_calstool=$(realpath "$4")

work=$(mktemp -d)
server=$(dirname "$wine")/wineserver
[ -x "$server" ] || server=wineserver
# The prefix's Wine server writes into the prefix until it stops, a few seconds after the last
# program: wait for it before the folder goes.
trap 'WINEPREFIX="$work/prefix" "$server" -w 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/unpacked" "$work/linux" "$work/windows"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
tops=("$work"/unpacked/*)
[ "${#tops[@]}" = 1 ] && [ -d "${tops[0]}" ] || { echo "the zip holds more than one top folder" >&2; exit 1; }
top=${tops[0]}
for file in bin/calstool.exe bin/calstool-raster.dll bin/calsfilter.dll bin/calskernel.dll bin/calsfax.dll bin/calsfilter-wic.dll \
  lib/libcalsfilter.dll.a lib/libcalskernel.dll.a lib/libcalsfax.dll.a \
  include/calsfilter/filter/calsfilter.h include/calsfilter/host/records.h README.md; do
  [ -e "$top/$file" ] || { echo "the zip lacks $file" >&2; exit 1; }
done
[ -e "$(dirname "$0")/../../LICENSE" ] && ! [ -e "$top/LICENSE" ] && { echo "the zip lacks LICENSE" >&2; exit 1; }

windows_calstool() { "$wine_run" "$work/prefix" "$wine" "$top/bin/calstool.exe" "$@"; }

# A page off byte and tile boundaries, with an L, a diagonal and scattered pixels.
/usr/bin/python3 - "$work/page.pbm" <<'PY'
import random, sys
width, height = 613, 530
stride = (width + 7) // 8
rows = bytearray(stride * height)
rng = random.Random(36)
black = {(rng.randrange(width), rng.randrange(height)) for _ in range(5000)}
black |= {(x, 7) for x in range(9, 300)} | {(8, y) for y in range(7, 400)} | {(x, x * height // width) for x in range(width)}
for x, y in black:
    rows[y * stride + x // 8] |= 0x80 >> (x % 8)
open(sys.argv[1], "wb").write(b"P4\n%d %d\n" % (width, height) + bytes(rows))
PY

# The same commands in each folder, from inside it, so that the names that info prints agree.
run_all() {
  local calstool=$1 folder=$2
  cd "$folder"
  cp "$work/page.pbm" page.pbm
  "$calstool" demo demo >demo.txt
  local formats=(cal ct2 ct4)
  for format in "${formats[@]}"; do "$calstool" convert page.pbm "page.$format" --dpi 300 -q; done
  "$calstool" convert page.cal back-cal.pbm -q
  "$calstool" convert page.ct2 back-ct2.ct4 -q
  "$calstool" convert page.ct4 back-ct4.cal -q
  "$calstool" convert page.ct4 back-ct4.pbm -q
  # PNG, TIFF and PDF where this calstool lists them (every build of this tree does).
  local listed
  listed=$("$calstool" --version | sed -n 's/^formats: //p')
  for format in png tiff pdf; do
    case " $listed " in *" $format "*) ;; *) continue ;; esac
    "$calstool" convert page.cal "out-cal.$format" -q
    "$calstool" convert page.pbm "out-pbm.$format" -q
    [ "$format" = pdf ] || "$calstool" convert "out-pbm.$format" "back-$format.pbm" -q
  done
  "$calstool" info --json page.cal page.ct2 page.ct4 page.pbm >info.json
  rm demo.txt
}
(run_all "$linux_calstool" "$work/linux")
(run_all windows_calstool "$work/windows")

status=0
compared=0
# The previews are written by the system's PNG encoder on Windows: the same pixels, not the same
# bytes.
same_pixels() {
  /usr/bin/python3 -c 'import sys
from PIL import Image
a, b = (Image.open(name) for name in sys.argv[1:3])
sys.exit(0 if a.size == b.size and a.mode == b.mode and a.tobytes() == b.tobytes() else 1)' "$1" "$2"
}
while IFS= read -r -d '' file; do
  name=${file#"$work/windows/"}
  if [[ $name == *-preview.png ]]; then
    same_pixels "$file" "$work/linux/$name" || { echo "$name has other pixels than the Linux build's" >&2; status=1; }
  elif ! cmp -s "$file" "$work/linux/$name"; then
    echo "$name differs from the Linux build's" >&2
    status=1
  fi
  compared=$((compared + 1))
done < <(find "$work/windows" -type f -print0)
for name in demo/drawing.cal demo/drawing.ct2 demo/drawing.ct4 info.json; do
  [ -e "$work/windows/$name" ] || { echo "the Windows run wrote no $name" >&2; status=1; }
done
echo "$compared files of the unpacked zip's calstool.exe compared with the Linux build's"
exit $status
