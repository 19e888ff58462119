#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix and builds a C client against it twice: once with
# pkg-config, once with the CMake package. Both clients must run.
set -euo pipefail
build="$1"; source="$2"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/calstool" || { echo "calstool was not installed" >&2; exit 1; }
for file in share/man/man1/calstool.1 share/bash-completion/completions/calstool; do
  test -f "$work/prefix/$file" || { echo "$file was not installed" >&2; exit 1; }
done
# The installed calstool reads and writes PNG and TIFF through the module of its own installation.
printf 'P4\n8 2\n\201\102' > "$work/page.pbm"
"$work/prefix/bin/calstool" convert "$work/page.pbm" "$work/page.png" >/dev/null
"$work/prefix/bin/calstool" convert "$work/page.png" "$work/page.tif" >/dev/null
"$work/prefix/bin/calstool" convert "$work/page.tif" "$work/back.pbm" >/dev/null
cmp "$work/page.pbm" "$work/back.pbm" || { echo "the installed calstool's PNG and TIFF round trip differs" >&2; exit 1; }
head -c 40 /dev/zero > "$work/forty.bin"

# Where the build has the desktop image loaders, the installed ones read through the installed
# filter, with the loaders cache and the MIME database that the install wrote into the prefix.
cache=$(find "$work/prefix" -name loaders.cache -path '*gdk-pixbuf-2.0*' | head -n 1)
if [ -n "$cache" ]; then
  for file in share/mime/packages/calsfilter.xml share/mime/mime.cache share/thumbnailers/calsfilter.thumbnailer; do
    test -f "$work/prefix/$file" || { echo "the install lacks $file" >&2; exit 1; }
  done
  "$work/prefix/bin/calstool" convert "$work/page.pbm" "$work/page.cal" >/dev/null
  GDK_PIXBUF_MODULE_FILE="$cache" XDG_DATA_DIRS="$work/prefix/share:/usr/share" /usr/bin/python3 -c '
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
pixbuf = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
sys.exit(0 if (pixbuf.get_width(), pixbuf.get_height()) == (8, 2) else 1)' "$work/page.cal" ||
    { echo "the installed gdk-pixbuf loaders do not read a CALS file" >&2; exit 1; }
fi

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
cc -o "$work/pkgconfig-client" "$source/tests/install/client.c" $(pkg-config --cflags --libs calsfilter) \
   -Wl,-rpath,"$work/prefix/lib" -I"$work/prefix/include"
"$work/pkgconfig-client" "$work/forty.bin"

cmake -S "$source/tests/install" -B "$work/client" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/client" >/dev/null
"$work/client/client" "$work/forty.bin"
