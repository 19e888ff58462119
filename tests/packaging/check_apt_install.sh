#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The slower check of the Debian packages, for CI's throwaway machine (as root): apt-get installs
# dist/*.deb into the system, the installed calstool runs its demo, Debian's Python imports the
# Pillow plugin, GDAL reads the demo through its driver, and apt-get remove takes the packages away
# with every file of theirs. It changes the machine's installed packages, so make test does not run
# it. The packages are those that make test (or make deb) left in dist/; they are built first if
# there are none.
# Usage: tests/packaging/check_apt_install.sh [DIST_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(realpath -m "${1:-$top/dist}")
[ "$(id -u)" -eq 0 ] || { echo "check_apt_install: run as root: it installs and removes packages" >&2; exit 1; }
shopt -s nullglob
debs=("$dist"/*.deb)
if [ ${#debs[@]} -eq 0 ]; then
  "$top/scripts/install-deps.sh" build package
  "$top/scripts/build-debs.sh" "$dist"
  debs=("$dist"/*.deb)
fi
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=900 -y -qq)
# Their dependencies may need package lists that a fresh machine has not fetched yet.
"${apt[@]}" --install-recommends install "${debs[@]}" >"$work/apt.log" 2>&1 ||
  { "${apt[@]}" update && "${apt[@]}" --install-recommends install "${debs[@]}" >"$work/apt.log" 2>&1; } ||
  { cat "$work/apt.log" >&2; echo "check_apt_install: apt-get install failed" >&2; exit 1; }
for package in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$package")" = "ii " ] || fail "$package is not installed"
  dpkg-query -L "$package" >> "$work/installed.list"
done

[ "$(command -v calstool)" = /usr/bin/calstool ] || fail "calstool on the PATH is '$(command -v calstool)'"
(cd "$work" && /usr/bin/calstool demo demo-out) > "$work/demo.txt" 2>&1 || fail "calstool demo failed: $(cat "$work/demo.txt")"
[ "$(grep -c ' equal$' "$work/demo.txt")" -eq 3 ] || fail "calstool demo did not read back three equal pages: $(cat "$work/demo.txt")"
plugin=$(cd "$work" && env -u PYTHONPATH /usr/bin/python3 -c 'import calsfilter.pillow; print(calsfilter.pillow.__file__)' 2>&1) ||
  fail "Debian's Python cannot import calsfilter.pillow: $plugin"
case "$plugin" in /usr/lib/python3/dist-packages/calsfilter/*) ;; *) fail "calsfilter.pillow came from '$plugin'" ;; esac

# The desktop loaders: gdk-pixbuf's and the MIME database's triggers took them in, and a thumbnail
# of the demo's CT4 file is made through gdk-pixbuf's own loaders cache.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
loaders_cache=/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders.cache
pixbuf_traces() {  # what the loaders leave outside their package's files: cache entries, MIME types
  grep -l 'libpixbufloader-c\(als1\|als2\|t4\)\.so' "$loaders_cache" 2>/dev/null || true
  ls /usr/share/mime/image/x-cals.xml /usr/share/mime/image/x-cals-type2.xml /usr/share/mime/image/x-ct4.xml 2>/dev/null || true
}
if [[ " ${packages[*]} " == *" calsfilter-gdk-pixbuf "* ]]; then
  [ "$(pixbuf_traces | wc -l)" -eq 4 ] || fail "gdk-pixbuf's cache or the MIME database lacks the loaders' entries: $(pixbuf_traces)"
  if command -v gdk-pixbuf-thumbnailer >/dev/null; then
    gdk-pixbuf-thumbnailer -s 128 "$work/demo-out/drawing.ct4" "$work/thumbnail.png" 2>"$work/thumbnailer.txt" &&
      [ "$(head -c 8 "$work/thumbnail.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
      fail "gdk-pixbuf-thumbnailer made no PNG of the demo's CT4 file: $(cat "$work/thumbnailer.txt")"
  else
    echo "check_apt_install: gdk-pixbuf-thumbnailer is not installed; the loaders were not used"
  fi
fi

# The GDAL driver: GDAL finds it in its own plugin folder, in place of its own CALS driver, and
# reads the demo's CT4 file; once removed, GDAL's own driver is back.
gdal_driver() { env -u GDAL_DRIVER_PATH gdalinfo --formats 2>/dev/null | grep -E '^ *CALS -raster-' || true; }
gdal_wanted=no
if [[ " ${packages[*]} " == *" libgdal-calsfilter "* ]]; then
  if command -v gdalinfo >/dev/null; then gdal_wanted=yes; else echo "check_apt_install: gdalinfo is not installed; the GDAL driver was not used"; fi
fi
if [ $gdal_wanted = yes ]; then
  gdal_driver | grep -qF "CALS Type 1, CALS Type 2 and CT4 (calsfilter)" || fail "GDAL lists no installed CALS plugin: $(gdal_driver)"
  env -u GDAL_DRIVER_PATH gdalinfo "$work/demo-out/drawing.ct4" >"$work/gdalinfo.txt" 2>&1 &&
    grep -qF "Driver: CALS/CALS Type 1, CALS Type 2 and CT4 (calsfilter)" "$work/gdalinfo.txt" ||
    fail "gdalinfo did not read the demo's CT4 file through the plugin: $(head -n 5 "$work/gdalinfo.txt")"
fi

"${apt[@]}" remove "${packages[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get remove failed"; }
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  case "$status" in "" | "un ") ;; *) fail "$package is left as '$status' after apt-get remove" ;; esac
done
# Every file and link of theirs gone; each folder of theirs gone too, unless another package owns it.
while IFS= read -r path; do
  if [ -L "$path" ] || [ -f "$path" ]; then
    fail "$path is left after apt-get remove"
  elif [ -d "$path" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
    fail "$path/ is left after apt-get remove: $(ls -A "$path" | head -n 5 | tr '\n' ' ')"
  fi
done < <(grep -vx "/[.]" "$work/installed.list" | sort -u)
if [ $gdal_wanted = yes ] && gdal_driver | grep -qF calsfilter; then
  fail "GDAL still lists the CALS plugin after apt-get remove: $(gdal_driver)"
fi
[ -z "$(pixbuf_traces)" ] || fail "the loaders' entries are left after apt-get remove: $(pixbuf_traces)"

[ $failures -eq 0 ] || { echo "$failures checks of the installed packages failed" >&2; exit 1; }
echo "Debian packages: installed by apt-get (${packages[*]}), used, and removed without a trace"
