#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages' test: builds them (scripts/build-debs.sh, into dist/ unless told otherwise),
# checks each one's files and control fields, runs lintian (no errors allowed), then unpacks them
# into a temporary root and uses them from there: calstool with the libraries beside it, a C client
# built against the -dev package through pkg-config and through the CMake package, and the Python
# package imported by Debian's Python.
# Usage: tests/packaging/check_debs.sh [OUTPUT_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(realpath -m "${1:-$top/dist}")

for tool in dpkg-buildpackage dh dh_python3 lintian; do
  command -v "$tool" >/dev/null || { echo "packaging test skipped: $tool is missing (scripts/install-deps.sh package)"; exit 0; }
done

"$top/scripts/build-debs.sh" "$dist"

version=$(sed -n 's/^project(calsfilter VERSION \([0-9][0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
pixbuf_loaders=$lib/gdk-pixbuf-2.0/2.10.0/loaders
gdal_plugins=$lib/gdalplugins
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

deb_of() { echo "$dist/${1}_${version}_${arch}.deb"; }
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }

# What each package holds: the files it must have, and the folders that all of its files lie in,
# so that a file installed into the wrong package shows up as one that does not belong there.
# Every package also has its copyright and changelog under usr/share/doc/<package>/.
declare -A must_hold=(
  [libcalsfilter0]="$lib/libcalsfilter.so.0 $lib/libcalsfilter.so.$version $lib/libcalskernel.so.0
                    $lib/libcalskernel.so.$version $lib/libcalsfax.so.0 $lib/libcalsfax.so.$version"
  [libcalsfilter-dev]="usr/include/calsfilter/filter/calsfilter.h usr/include/calsfilter/filter/records.h
                       usr/include/calsfilter/host/kernel.h usr/include/calsfilter/host/records.h
                       $lib/libcalsfilter.so $lib/libcalskernel.so $lib/libcalsfax.so $lib/pkgconfig/calsfilter.pc
                       $lib/cmake/calsfilter/calsfilterConfig.cmake $lib/cmake/calsfilter/calsfilterConfigVersion.cmake
                       $lib/cmake/calsfilter/calsfilterTargets.cmake"
  [calstool]="usr/bin/calstool $lib/calstool/calstool-raster.so usr/share/man/man1/calstool.1.gz
              usr/share/bash-completion/completions/calstool"
  [python3-calsfilter]="usr/lib/python3/dist-packages/calsfilter/__init__.py
                        usr/lib/python3/dist-packages/calsfilter/pillow.py
                        usr/lib/python3/dist-packages/calsfilter/_location.py $lib/calsfilter/records-abi.json
                        usr/lib/python3/dist-packages/calsfilter-$version.dist-info/METADATA"
  [calsfilter-gdk-pixbuf]="$pixbuf_loaders/libpixbufloader-cals1.so $pixbuf_loaders/libpixbufloader-cals2.so
                           $pixbuf_loaders/libpixbufloader-ct4.so usr/share/mime/packages/calsfilter.xml
                           usr/share/thumbnailers/calsfilter.thumbnailer"
  [libgdal-calsfilter]="$gdal_plugins/gdal_CALS.so usr/share/doc/libgdal-calsfilter/README.md"
)
declare -A may_hold=(
  [libcalsfilter0]="$lib/libcals[a-z]*.so.[0-9]*"
  [libcalsfilter-dev]="usr/include/calsfilter/* $lib/libcals[a-z]*.so $lib/libcalsfilter_core.a $lib/pkgconfig/calsfilter.pc $lib/cmake/calsfilter/*"
  [calstool]="usr/bin/calstool $lib/calstool/* usr/share/man/man1/calstool.1.gz usr/share/bash-completion/completions/calstool"
  [python3-calsfilter]="usr/lib/python3/dist-packages/calsfilter/* usr/lib/python3/dist-packages/calsfilter-$version.dist-info/*
                        $lib/calsfilter/*"
  [calsfilter-gdk-pixbuf]="$pixbuf_loaders/libpixbufloader-c*.so usr/share/mime/packages/calsfilter.xml
                           usr/share/thumbnailers/calsfilter.thumbnailer"
  [libgdal-calsfilter]="$gdal_plugins/gdal_CALS.so usr/share/doc/libgdal-calsfilter/README.md"
)
packages=(libcalsfilter0 libcalsfilter-dev calstool python3-calsfilter calsfilter-gdk-pixbuf libgdal-calsfilter)

for package in "${packages[@]}"; do
  deb=$(deb_of "$package")
  [ -f "$deb" ] || { fail "$deb was not built"; continue; }
  # Files and links, without the leading ./ (folders are checked through what they hold).
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' > "$work/$package.files"
  for file in ${must_hold[$package]}; do
    grep -qxF "$file" "$work/$package.files" || fail "$package lacks $file"
  done
  while IFS= read -r file; do
    case "$file" in usr/share/doc/"$package"/copyright | usr/share/doc/"$package"/changelog.gz) continue ;; esac
    belongs=no
    for pattern in ${may_hold[$package]}; do
      # shellcheck disable=SC2053 # the pattern is a glob on purpose
      [[ $file == $pattern ]] && { belongs=yes; break; }
    done
    [ $belongs = yes ] || fail "$package holds $file, which belongs to no part of it"
  done < "$work/$package.files"
  [ "$(field "$package" Version)" = "$version" ] || fail "$package has version $(field "$package" Version), not $version"
done
[ "$(ls "$dist"/*.deb | wc -l)" -eq ${#packages[@]} ] || fail "dist/ holds $(ls "$dist"/*.deb | wc -l) packages, not ${#packages[@]}"

# Control fields: the hand-written relations, and those that dpkg-shlibdeps finds from the binaries.
check_field() {  # package field extended-regex
  local value; value=$(field "$1" "$2")
  [[ $value =~ $3 ]] || fail "$1's $2 is '$value', which does not match '$3'"
}
exact="libcalsfilter0 \(= ${version//./\\.}\)"
check_field calstool Depends "(^|, )$exact(,|$)"
check_field libcalsfilter-dev Depends "(^|, )$exact(,|$)"
check_field python3-calsfilter Depends "(^|, )libcalsfilter0( \(|,|$)"
check_field python3-calsfilter Depends "(^|, )python3-numpy(,| |$)"
check_field python3-calsfilter Recommends "(^|, )python3-pil(,| |$)"
check_field libcalsfilter0 Depends "(^|, )libc6 \(>= "
check_field libcalsfilter0 Depends "(^|, )libstdc\+\+6 \(>= "
check_field calstool Depends "(^|, )libpng[0-9-]+ \(>= "
check_field calstool Depends "(^|, )libtiff[0-9]+ \(>= "
check_field libcalsfilter0 Multi-Arch "^same$"
check_field libcalsfilter-dev Multi-Arch "^same$"
check_field libcalsfilter0 Section "^libs$"
check_field calsfilter-gdk-pixbuf Depends "(^|, )$exact(,|$)"
check_field calsfilter-gdk-pixbuf Depends "(^|, )libgdk-pixbuf-2\.0-0 \(>= "
check_field libgdal-calsfilter Depends "(^|, )$exact(,|$)"
check_field libgdal-calsfilter Depends "(^|, )libgdal[0-9]+ \(>= "

# lintian: errors and warnings fail the test; what else it says is shown.
# (As root, lintian first says that it would rather not be run as root.)
lintian_ok=yes
lintian_out=$(lintian --fail-on error,warning "$dist"/*.deb 2>&1) || lintian_ok=no
lintian_out=$(grep -v '^running with root privileges' <<< "$lintian_out" || true)
[ $lintian_ok = yes ] || fail "lintian reports errors or warnings:"$'\n'"$lintian_out"
[ -z "$lintian_out" ] || echo "$lintian_out"

# Unpacked into a root of their own, used from there.
root="$work/root"
for package in "${packages[@]}"; do dpkg -x "$(deb_of "$package")" "$root"; done
for library in calsfilter calskernel calsfax; do
  soname=$(objdump -p "$root/$lib/lib$library.so.$version" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = "lib$library.so.0" ] || fail "lib$library's soname is '$soname', not lib$library.so.0"
done
# The packaged libraries export their interfaces and no test hook: a package build has none.
source "$top/tests/interface_names.sh"
for pair in calsfilter:filter/calsfilter.h calskernel:host/kernel.h calsfax:host/fax.h; do
  file="$root/$lib/lib${pair%%:*}.so.$version"
  compare_exports "$(basename "$file")" "$(nm -D --defined-only "$file" | awk '{print $3}')" "$top/${pair#*:}" ||
    fail "lib${pair%%:*} exports more or less than its interface"
done
shopt -s nullglob
for binary in "$root/usr/bin/calstool" "$root/$lib"/libcals*.so."$version" "$root/$lib/calstool/calstool-raster.so" \
              "$root/$pixbuf_loaders"/libpixbufloader-*.so "$root/$gdal_plugins/gdal_CALS.so"; do
  ! objdump -p "$binary" | grep -qE '^ *(RPATH|RUNPATH) ' || fail "$binary has a run path"
done

export LD_LIBRARY_PATH="$root/$lib"
calstool="$root/usr/bin/calstool"
"$calstool" --version > "$work/version.txt" || fail "calstool --version failed"
head -n 1 "$work/version.txt" | grep -qxF "calstool $version" || fail "calstool --version says: $(head -n 1 "$work/version.txt")"
grep -qw '^formats: .*png.*tiff' "$work/version.txt" || fail "calstool --version names no PNG and TIFF: $(cat "$work/version.txt")"
# Through the filter and the raster module of the unpacked tree.
printf 'P4\n8 2\n\201\102' > "$work/page.pbm"
"$calstool" convert "$work/page.pbm" "$work/page.ct4" >/dev/null &&
  "$calstool" convert "$work/page.ct4" "$work/page.png" >/dev/null &&
  "$calstool" convert "$work/page.png" "$work/back.pbm" >/dev/null &&
  cmp -s "$work/page.pbm" "$work/back.pbm" || fail "the unpacked calstool's PBM, CT4, PNG round trip differs"

# The GDAL driver of the unpacked tree, named by GDAL_DRIVER_PATH: listed, and reading the CT4 page.
gdal_formats=$(GDAL_DRIVER_PATH="$root/$gdal_plugins" gdalinfo --formats 2>&1) || fail "gdalinfo --formats failed: $gdal_formats"
grep -qF "CALS -raster- (rw): CALS Type 1, CALS Type 2 and CT4 (calsfilter)" <<< "$gdal_formats" ||
  fail "GDAL does not list the unpacked CALS driver: $(grep CALS <<< "$gdal_formats")"
GDAL_DRIVER_PATH="$root/$gdal_plugins" gdal_translate -q -of CALS -co TYPE=2 "$work/page.ct4" "$work/page.ct2" &&
  "$calstool" convert "$work/page.ct2" "$work/gdal-back.pbm" >/dev/null &&
  cmp -s "$work/page.pbm" "$work/gdal-back.pbm" || fail "the unpacked GDAL driver's CT4 to Type 2 copy differs"

head -c 40 /dev/zero > "$work/forty.bin"
export PKG_CONFIG_PATH="$root/$lib/pkgconfig"
[ "$(pkg-config --modversion calsfilter)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion calsfilter)"
# shellcheck disable=SC2046 # pkg-config's flags are words
cc -o "$work/pkgconfig-client" "$top/tests/install/client.c" $(pkg-config --cflags --libs calsfilter) &&
  "$work/pkgconfig-client" "$work/forty.bin" >/dev/null || fail "the pkg-config client did not build or run"
cmake -S "$top/tests/install" -B "$work/cmake-client" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null &&
  cmake --build "$work/cmake-client" >/dev/null &&
  "$work/cmake-client/client" "$work/forty.bin" >/dev/null || fail "the CMake package's client did not build or run"

# The package loads its library and checks the records at import: it must find the unpacked one.
loaded=$(cd "$work" && PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import calsfilter, calsfilter.pillow, importlib.metadata
assert importlib.metadata.version("calsfilter") == calsfilter.__version__, "importlib.metadata sees another version"
print(calsfilter._load_library().path)') || fail "the unpacked Python package does not import, or has no dist-info of its version"
case "$loaded" in "$root"/*) ;; *) fail "the unpacked Python package loaded '$loaded', not the unpacked library" ;; esac

[ $failures -eq 0 ] || { echo "$failures packaging checks failed" >&2; exit 1; }
echo "Debian packages: files, control fields, lintian and the unpacked tree checked"
