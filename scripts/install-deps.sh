#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that the build and the tests need and that this machine lacks.
# As root it runs apt-get; otherwise it prints the apt-get line to run. Fast when nothing is missing.
# Usage: scripts/install-deps.sh [group...]   groups: build (default), test, windows, bench, web, package,
#                                             fresh
set -euo pipefail

# build-essential: the compiler and make, and what dpkg-checkbuilddeps asks of every package build.
# gdk-pixbuf and the MIME database tools: the desktop image loaders, built by default where they are.
build_packages=(build-essential cmake ninja-build g++ pkg-config libpng-dev zlib1g-dev libdeflate-dev libtiff-dev
                libgdk-pixbuf-2.0-dev shared-mime-info)
# mupdf-tools, qpdf and poppler-utils check calstool's PDF: mutool renders it, qpdf checks its
# structure, pdfinfo gives the page sizes. Debian's own Python with the modules of the Python
# package's tests (pip for its offline install).
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev libtiff-tools imagemagick graphicsmagick gdal-bin
               clang libclang-rt-14-dev clang-format clang-tidy mupdf-tools qpdf poppler-utils
               python3 python3-pytest python3-numpy python3-pil python3-distributed python3-pip
               # the wheel's test installs it into a fresh venv
               python3-venv
               # the desktop image loaders (tools/pixbuf/): gdk-pixbuf to build them against, its
               # thumbnailer, Debian's Python bindings, the MIME database tools, and a real viewer
               # under a virtual X server
               libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin python3-gi gir1.2-gdkpixbuf-2.0 shared-mime-info
               xvfb eog dbus-daemon
               # the GDAL driver (gdal/): GDAL to build it against, its Python bindings and rasterio
               libgdal-dev python3-gdal python3-rasterio
               # the other PDF readers calstool's pages are drawn in, and OCRmyPDF, which takes its
               # PDF/A documents as archives do
               ghostscript ocrmypdf)
# The viewer in the browser: emscripten (its JavaScript optimiser needs node's acorn), and for
# its tests headless Chromium driven from node and pngcheck for the PNG it writes (its PDF is
# checked with the test packages' MuPDF and qpdf); pngcheck checks calstool's PNG too.
web_packages=(emscripten node-acorn nodejs)
# npm packs the viewer's npm package and installs its test dependency. Debian ships it apart from
# nodejs; other builds of nodejs (NodeSource's) carry their own npm, which must not be replaced.
command -v npm >/dev/null 2>&1 || web_packages+=(npm)
web_test_packages=(chromium pngcheck)
# The 64-bit Windows cross build: MinGW-w64 (posix threads; brings its binutils and headers),
# wine64 to run the tests, GoogleTest's sources to build it for the target, and zlib for MinGW,
# linked into the raster module, which deflates calstool's PNGs as the Linux build does.
windows_packages=(g++-mingw-w64-x86-64-posix wine64 googletest libz-mingw-w64-dev)
# bench/compare: the timer, the programs it compares with, tiffcp, GNU time for peak memory, qpdf
# for the PDFs it writes, pngcheck for the PNGs.
bench_packages=(hyperfine imagemagick graphicsmagick gdal-bin libtiff-tools time qpdf pngcheck
                # the GDAL driver's figures: the driver is built against libgdal-dev, read through rasterio
                libgdal-dev python3-rasterio)

# The Debian packages (make deb) and their tests: debhelper with its Python helper, gdk-pixbuf for the
# desktop loaders' package, lintian, the modules the Python package imports, and the thumbnailer
# that the installed loaders are tried with. dpkg-buildpackage needs no fakeroot: the packages'
# rules build without root.
package_packages=(debhelper dpkg-dev dh-python libgdk-pixbuf-2.0-dev lintian python3-numpy python3-pil
                  libgdk-pixbuf2.0-bin
                  # the GDAL driver's package: GDAL to build it against, gdalinfo to try it installed
                  libgdal-dev gdal-bin)
# make test-fresh: debootstrap makes the bare Debian that the quick start is tried on.
fresh_packages=(debootstrap)

wanted=()
[ $# -eq 0 ] && set -- build
for group in "$@"; do
  case "$group" in
    build) wanted+=("${build_packages[@]}") ;;
    test) wanted+=("${build_packages[@]}" "${test_packages[@]}" "${web_packages[@]}" "${web_test_packages[@]}") ;;
    web) wanted+=("${build_packages[@]}" "${web_packages[@]}") ;;
    windows) wanted+=("${windows_packages[@]}") ;;
    bench) wanted+=("${build_packages[@]}" "${bench_packages[@]}") ;;
    package) wanted+=("${build_packages[@]}" "${package_packages[@]}") ;;
    fresh) wanted+=("${fresh_packages[@]}") ;;
    *) echo "unknown package group: $group" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages; install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=900 update -qq
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
