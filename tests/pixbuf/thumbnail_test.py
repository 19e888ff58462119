#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""gdk-pixbuf-thumbnailer -s 256 of an A0 drawing at 400 dpi, within bounded memory.

usage: thumbnail_test.py A0_DRAWING CALSTOOL

The sheet is 13244 x 18724 pixels: as an RGB pixbuf 744 MB, as bits 31 MB. The loaders take the
thumbnailer's size before they make a pixbuf, so the thumbnailer's peak resident memory stays
near that of the bits. Exits 77 (skipped) where gdk-pixbuf-thumbnailer or GdkPixbuf is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
except (ImportError, ValueError) as error:
    print(f"skipped: GdkPixbuf through python3-gi and gir1.2-gdkpixbuf-2.0 is missing ({error})")
    sys.exit(77)

# Far below the full-size pixbuf (744 MB), well above the bits and the process itself (about 40 MB).
PEAK_LIMIT_KB = 200 * 1024
THUMBNAIL_SIZE = 256


def peak_of(command):
    """Runs command and gives its exit status and its peak resident memory in KB."""
    process = subprocess.Popen(command)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_maxrss


def main():
    a0_drawing, calstool = sys.argv[1], sys.argv[2]
    thumbnailer = shutil.which("gdk-pixbuf-thumbnailer")
    if not thumbnailer:
        print("skipped: gdk-pixbuf-thumbnailer is missing (Debian's libgdk-pixbuf2.0-bin)")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory(prefix="pixbuf-thumbnail-") as folder:
        page = os.path.join(folder, "a0.pbm")
        subprocess.run([a0_drawing, page], check=True)
        for extension in ("cal", "ct2", "ct4"):
            drawing = os.path.join(folder, "a0." + extension)
            subprocess.run([calstool, "convert", page, drawing], check=True, stdout=subprocess.DEVNULL)
            thumbnail = os.path.join(folder, extension + ".png")
            status, peak = peak_of([thumbnailer, "-s", str(THUMBNAIL_SIZE), drawing, thumbnail])
            print(f"{extension}: thumbnail of the A0 drawing, peak resident memory {peak / 1024:.1f} MB")
            if status != 0:
                print(f"FAIL {extension}: gdk-pixbuf-thumbnailer exited with {status}")
                failures += 1
                continue
            if peak > PEAK_LIMIT_KB:
                print(f"FAIL {extension}: peak {peak} KB beyond {PEAK_LIMIT_KB} KB")
                failures += 1
            pixbuf = GdkPixbuf.Pixbuf.new_from_file(thumbnail)
            size = (pixbuf.get_width(), pixbuf.get_height())
            if max(size) != THUMBNAIL_SIZE or size[0] >= size[1]:
                print(f"FAIL {extension}: a portrait thumbnail of {THUMBNAIL_SIZE} pixels expected, got {size}")
                failures += 1
            darkest = min(pixbuf.get_pixels())
            if darkest > 128:
                print(f"FAIL {extension}: the thumbnail shows no lines (darkest pixel {darkest})")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
