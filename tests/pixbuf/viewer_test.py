#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A real viewer: Eye of GNOME under Xvfb opens a CALS file through the loaders, and a screenshot
of the screen shows the drawing's lines.

usage: viewer_test.py CALSTOOL

The page is white with a black frame and a black cross of bars 12 pixels thick, so four white
panes; the screenshot must show the bars between them, across and down. Exits 77 (skipped) where Xvfb, eog, ImageMagick's import or
GdkPixbuf is missing.
"""
import os
import re
import signal
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
except (ImportError, ValueError) as error:
    print(f"skipped: GdkPixbuf through python3-gi and gir1.2-gdkpixbuf-2.0 is missing ({error})")
    sys.exit(77)

PAGE_WIDTH, PAGE_HEIGHT, BAR = 600, 400, 12
# What the page looks like on the screen, even when the viewer fits it into a smaller window: white
# panes at least this long, either side of a dark bar of 3 to 40 pixels.
PANE_ACROSS, PANE_DOWN = 120, 80
PANE_BAR_PANE = rb"\.{%d,}#{3,40}\.{%d,}"
DARK, LIGHT = 64, 192
WAIT_SECONDS = 60


def write_page(path):
    stride = (PAGE_WIDTH + 7) // 8
    rows = bytearray(stride * PAGE_HEIGHT)

    def fill(left, top, right, bottom):
        for y in range(top, bottom):
            for x in range(left, right):
                rows[y * stride + x // 8] |= 0x80 >> (x % 8)

    fill(0, 0, PAGE_WIDTH, BAR)
    fill(0, PAGE_HEIGHT - BAR, PAGE_WIDTH, PAGE_HEIGHT)
    fill(0, 0, BAR, PAGE_HEIGHT)
    fill(PAGE_WIDTH - BAR, 0, PAGE_WIDTH, PAGE_HEIGHT)
    fill(0, PAGE_HEIGHT // 2 - BAR // 2, PAGE_WIDTH, PAGE_HEIGHT // 2 + BAR // 2)
    fill(PAGE_WIDTH // 2 - BAR // 2, 0, PAGE_WIDTH // 2 + BAR // 2, PAGE_HEIGHT)
    with open(path, "wb") as file:
        file.write(b"P4\n%d %d\n" % (PAGE_WIDTH, PAGE_HEIGHT) + bytes(rows))


def bars_shown(shot):
    """Whether some row of the screenshot crosses the vertical bar between two white panes of the
    page, and some column the horizontal bar: white, a short dark run, white. The screen around
    the window is black (Xvfb -br) and the viewer's own frame dark, so only the page is white."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(shot)
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    pixels = pixbuf.get_pixels()
    marks = bytes(ord("#") if value < DARK else ord(".") if value > LIGHT else ord("-") for value in range(256))
    grey = b"".join(pixels[y * stride:y * stride + width * channels:channels] for y in range(height))
    shades = grey.translate(marks)
    pane, bar = re.compile(PANE_BAR_PANE % (PANE_ACROSS, PANE_ACROSS)), re.compile(PANE_BAR_PANE % (PANE_DOWN, PANE_DOWN))
    across = any(pane.search(shades[y * width:(y + 1) * width]) for y in range(height))
    down = any(bar.search(shades[x::width]) for x in range(width))
    return across, down


def start_xvfb():
    """Xvfb on a free display, which it names itself; (process, display)."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-br", "-nolisten", "tcp"],
                               pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        process.kill()
        process.wait()
        raise RuntimeError("Xvfb did not start")
    return process, ":" + number


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def stop_group(process):
    """Ends the viewer with what it started (the session bus of dbus-run-session among them): it
    leads a process group of its own."""
    for signal_number in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, signal_number)
        except ProcessLookupError:
            break
        try:
            process.wait(timeout=10)
            break
        except subprocess.TimeoutExpired:
            continue


def main():
    calstool = sys.argv[1]
    missing = [name for name in ("Xvfb", "eog", "import") if not shutil.which(name)]
    if missing:
        print("skipped: " + ", ".join(missing) + " missing (Debian's xvfb, eog and imagemagick; "
              "scripts/install-deps.sh test installs them)")
        return 77
    with tempfile.TemporaryDirectory(prefix="pixbuf-viewer-") as folder:
        page = os.path.join(folder, "page.pbm")
        drawing = os.path.join(folder, "cross.cal")
        shot = os.path.join(folder, "shot.png")
        write_page(page)
        subprocess.run([calstool, "convert", page, drawing], check=True, stdout=subprocess.DEVNULL)
        xvfb, display = start_xvfb()
        viewer = None
        try:
            environment = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                               GSETTINGS_BACKEND="memory", HOME=folder,
                               XDG_CONFIG_HOME=os.path.join(folder, "config"),
                               XDG_CACHE_HOME=os.path.join(folder, "cache"))
            command = ["eog", "--new-instance", drawing]
            if shutil.which("dbus-run-session"):
                command = ["dbus-run-session", "--"] + command
            messages = open(os.path.join(folder, "eog.log"), "wb")
            viewer = subprocess.Popen(command, env=environment, stdout=messages, stderr=subprocess.STDOUT,
                                      start_new_session=True)
            shown = (False, False)
            deadline = time.monotonic() + WAIT_SECONDS
            while time.monotonic() < deadline and viewer.poll() is None:
                time.sleep(1)
                if subprocess.run(["import", "-display", display, "-window", "root", shot],
                                  stderr=subprocess.DEVNULL).returncode != 0:
                    continue
                shown = bars_shown(shot)
                if os.environ.get("CALS_VIEWER_SHOT"):
                    shutil.copy(shot, os.environ["CALS_VIEWER_SHOT"])
                if all(shown):
                    print("eog shows the drawing: its bars lie between white panes across and down")
                    return 0
            stop_group(viewer)
            with open(os.path.join(folder, "eog.log"), "rb") as log:
                errors = log.read().decode(errors="replace")
            print(f"FAIL: the screen shows no drawing (the bar between panes across: {shown[0]}, down: {shown[1]}); "
                  f"eog said:\n{errors}")
            return 1
        finally:
            if viewer:
                stop_group(viewer)
                messages.close()
            stop(xvfb)


if __name__ == "__main__":
    sys.exit(main())
