#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The gdk-pixbuf loaders of the build tree, through GdkPixbuf as viewers reach them.

usage: pixbuf_loader_test.py CALSTOOL [unittest arguments]

GDK_PIXBUF_MODULE_FILE names the build tree's loaders cache and XDG_DATA_DIRS starts with the
build tree's MIME database (CTest sets both). Every page is compared with calstool's upright PBM
of the same file. Exits 77 (skipped) where Debian's GdkPixbuf bindings are missing.
"""
import codecs
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

try:
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, Gio, GLib
except (ImportError, ValueError) as error:
    print(f"skipped: GdkPixbuf through python3-gi and gir1.2-gdkpixbuf-2.0 is missing ({error})")
    sys.exit(77)

CALSTOOL = sys.argv.pop(1) if len(sys.argv) > 1 else "calstool"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cals_pages import RECORD_LENGTH, read_pbm, with_rorient, without_orientation_mark, write_pbm  # noqa: E402


def grey_of_pbm(width, height, rows):
    """The PBM's pixels as the loader gives them, one byte a pixel: 0 black, 255 white."""
    stride = (width + 7) // 8
    out = bytearray(width * height)
    for y in range(height):
        for x in range(width):
            if rows[y * stride + x // 8] & (0x80 >> (x % 8)):
                out[y * width + x] = 0
            else:
                out[y * width + x] = 255
    return bytes(out)


def grey_of_pixbuf(pixbuf):
    """The first channel of every pixel, rows without their padding."""
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    pixels = pixbuf.get_pixels()
    return bytes(pixels[y * stride + x * channels] for y in range(height) for x in range(width))


def loader_signatures(cache_path):
    """{format name: [(prefix, mask, relevance)]} of this project's loaders in a loaders cache, as
    gdk-pixbuf-query-loaders wrote them from the modules."""
    quoted = re.compile(rb'"((?:[^"\\]|\\.)*)"')
    signatures = {}
    with open(cache_path, "rb") as file:
        entries = file.read().split(b"\n\n")
    for entry in entries:
        lines = [line for line in entry.split(b"\n") if line and not line.startswith(b"#")]
        if len(lines) < 4 or b"libpixbufloader-" not in lines[0] or not re.search(rb"-(cals1|cals2|ct4)\.so", lines[0]):
            continue
        name = quoted.findall(lines[1])[0].decode()
        patterns = []
        for line in lines[4:]:
            prefix, mask = (codecs.escape_decode(text)[0] for text in quoted.findall(line)[:2])
            patterns.append((prefix, mask.decode("latin-1"), int(line.rsplit(b" ", 1)[1])))
        signatures[name] = patterns
    return signatures


def signature_score(patterns, data):
    """The relevance that gdk-pixbuf's own sniffing gives data, by the rules of its masks: ' ' this
    byte, '!' not this byte, 'z' zero, 'n' not zero, 'x' any; a pattern longer than the data fails."""
    best = 0
    for prefix, mask, relevance in patterns:
        mask = mask or " " * len(prefix)
        if len(data) < len(prefix):
            continue
        tests = {" ": lambda a, b: a == b, "!": lambda a, b: a != b, "z": lambda a, b: a == 0,
                 "n": lambda a, b: a != 0, "x": lambda a, b: True}
        if all(tests[m](data[j], prefix[j]) for j, m in enumerate(mask)):
            best = max(best, relevance)
    return best


def calstool(*arguments):
    subprocess.run([CALSTOOL, *arguments], check=True, stdout=subprocess.DEVNULL)


class PixbufLoaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="pixbuf-loader-")
        cls.dir = cls.folder.name
        # An asymmetric page, width and height off byte and tile boundaries: scattered pixels, an
        # L in the top left corner and a diagonal, so that every mirror and turn shows.
        rng = random.Random(24)
        width, height = 203, 150
        black = {(rng.randrange(width), rng.randrange(height)) for _ in range(900)}
        black |= {(x, 3) for x in range(5, 60)} | {(4, y) for y in range(3, 100)}
        black |= {(x, x * height // width) for x in range(width)}
        cls.page = cls.path("page.pbm")
        write_pbm(cls.page, width, height, black)
        for name in ("page.cal", "page.ct2", "page.ct4", "page.png", "page.tif"):
            calstool("convert", cls.page, cls.path(name), "--dpi", "300")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def assert_same_as_calstool(self, path, expected_format):
        info = GdkPixbuf.Pixbuf.get_file_info(path)
        self.assertIsNotNone(info[0], f"{path} is not recognised")
        self.assertEqual(info[0].get_name(), expected_format)
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        upright = path + ".upright.pbm"
        calstool("convert", path, upright)
        width, height, rows = read_pbm(upright)
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (width, height), path)
        self.assertEqual(grey_of_pixbuf(pixbuf), grey_of_pbm(width, height, rows), path)
        return pixbuf

    def test_every_format_and_perspective_matches_calstools_upright_page(self):
        type1, type2 = self.read("page.cal"), self.read("page.ct2")
        for perspective in range(1, 9):
            for name, data, format_name in (("cal", type1, "cals1"), ("ct2", type2, "cals2")):
                with self.subTest(format=name, perspective=perspective):
                    path = self.write(f"p{perspective}.{name}", with_rorient(data, perspective))
                    pixbuf = self.assert_same_as_calstool(path, format_name)
                    self.assertEqual((pixbuf.get_option("x-dpi"), pixbuf.get_option("y-dpi")), ("300", "300"))
        ct4 = self.read("page.ct4")
        without_mark = without_orientation_mark(ct4)
        for name, data in (("marked.ct4", ct4), ("unmarked.ct4", without_mark)):
            with self.subTest(format=name):
                self.assert_same_as_calstool(self.write(name, data), "ct4")
        # The ODA document without its text header takes the document's own orientation.
        with self.subTest(format="bare ODA"):
            self.assert_same_as_calstool(self.write("bare.oda", type2[2048:]), "cals2")

    def test_smaller_size_is_box_filtered_so_a_one_pixel_line_stays_grey(self):
        # 1000 x 1000 with a one-pixel line each way, loaded at a tenth: each target pixel covers
        # 10 x 10, so the line's pixels are a tenth black, 255 - 26 = 229.
        width = height = 1000
        black = {(505, y) for y in range(height)} | {(x, 302) for x in range(width)}
        write_pbm(self.path("lines.pbm"), width, height, black)
        for name in ("lines.cal", "lines.ct4"):
            with self.subTest(file=name):
                calstool("convert", self.path("lines.pbm"), self.path(name))
                pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(self.path(name), 100, 100)
                self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (100, 100))
                grey = grey_of_pixbuf(pixbuf)
                self.assertEqual(grey[10 * 100 + 50], 229, "the vertical line")
                self.assertEqual(grey[30 * 100 + 10], 229, "the horizontal line")
                self.assertEqual(grey[10 * 100 + 10], 255, "the background")
                self.assertEqual(grey[30 * 100 + 50], 255 - (255 * 19 + 50) // 100, "the crossing")
        # Asked for a size that keeps the aspect, the loader gives it.
        pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_scale(self.path("p6.cal"), 64, 64, True)
        self.assertEqual(max(pixbuf.get_width(), pixbuf.get_height()), 64)

    def test_damaged_files_raise_the_filters_reason(self):
        type1, type2, ct4 = self.read("page.cal"), self.read("page.ct2"), self.read("page.ct4")
        blank_rtype = type1[:768] + b" " * RECORD_LENGTH + type1[896:]
        ends_early = "file ends early"
        malformed = "not a CALS or CT4 file, or a malformed one"
        cases = [
            # (file, bytes, loader, words of the reason)
            ("data cut.cal", type1[:2048 + 10], "cals1", ends_early),
            ("cut in record 8.cal", type1[:1000], "cals1", ends_early),
            ("blank record 7.cal", blank_rtype, "cals1", ends_early),
            ("rtype 9.cal", type1.replace(b"rtype: 1", b"rtype: 9"), "cals1", malformed),
            ("tiles cut.ct2", type2[:len(type2) - 200], "cals2", ends_early),
            ("document garbled.ct2", type2[:2348] + bytes(range(256)) * 8, "cals2", malformed),
            ("index cut.ct4", ct4[:130], "ct4", ends_early),
            ("tiles garbled.ct4", ct4[:128] + bytes(range(256)) * 4, "ct4", malformed),
            ("index kind 9.ct4", ct4[:36] + b"\x09" + ct4[37:], "ct4", malformed),
        ]
        for name, data, loader_type, reason in cases:
            with self.subTest(file=name):
                loader = GdkPixbuf.PixbufLoader.new_with_type(loader_type)
                with self.assertRaises(GLib.Error) as raised:
                    loader.write(data)
                    loader.close()
                self.assertIn(reason, raised.exception.message)
                self.assertIsNone(loader.get_pixbuf())

    def test_other_formats_keep_their_loaders(self):
        for name, format_name in (("page.png", "png"), ("page.tif", "tiff")):
            with self.subTest(file=name):
                self.assert_same_as_calstool(self.path(name), format_name)

    def test_mime_types_by_content(self):
        # By content alone, as GIO guesses from the first bytes of a file without its name.
        short_text = b"srcdocid: NONE\ndstdocid: NONE\nsome notes that are not a raster file\n"
        cases = [
            (self.read("page.cal"), "image/x-cals"),
            (self.read("page.ct2"), "image/x-cals-type2"),
            (self.read("page.ct2")[2048:], "image/x-cals-type2"),
            (self.read("page.ct4"), "image/x-ct4"),
            (self.read("page.png"), "image/png"),
            (self.read("page.tif"), "image/tiff"),
            (short_text, "text/plain"),
        ]
        for data, mime_type in cases:
            with self.subTest(mime_type=mime_type, first_bytes=data[:12]):
                guessed, _ = Gio.content_type_guess(None, data)
                self.assertEqual(Gio.content_type_get_mime_type(guessed), mime_type)
        path = self.write("notes.txt", short_text)
        self.assertIsNone(GdkPixbuf.Pixbuf.get_file_info(path)[0])
        with self.assertRaises(GLib.Error):
            GdkPixbuf.Pixbuf.new_from_file(path)

    def test_loader_signatures(self):
        # What a gdk-pixbuf that sniffs by the loaders' own signatures (one built without GIO's
        # MIME guessing) would choose; the short text holds no line feed in its first record.
        signatures = loader_signatures(os.environ["GDK_PIXBUF_MODULE_FILE"])
        self.assertEqual(sorted(signatures), ["cals1", "cals2", "ct4"])
        ct4 = self.read("page.ct4")
        cases = [
            (self.read("page.cal"), "cals1"),
            (self.read("page.ct2"), "cals2"),
            (self.read("page.ct2")[2048:], "cals2"),
            (ct4, "ct4"),
            (b"\x01\0\0\0" + ct4[4:], "ct4"),
            (self.read("page.png"), None),
            (self.read("page.tif"), None),
            (b"srcdocid: NONE" + b" " * 900, None),
            ((b"srcdocid: NONE\n" * 80)[:1100], None),
            (ct4[:36] + b"\x05" + ct4[37:], None),
        ]
        for data, expected in cases:
            with self.subTest(expected=expected, first_bytes=data[:12]):
                scores = {name: signature_score(patterns, data[:1024]) for name, patterns in signatures.items()}
                best = max(scores, key=scores.get)
                self.assertEqual(best if scores[best] > 0 else None, expected, scores)


if __name__ == "__main__":
    unittest.main()
