#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""calstool.exe's PNG, TIFF and PDF under Wine against the Linux calstool.

usage: windows_raster_test.py WINE_RUN PREFIX WINE WINDOWS_BIN LINUX_CALSTOOL

PNG and TIFF files of many kinds (made here with Pillow and by calstool itself) are read by both
calstools into PBM, which must be the same bytes: WIC decodes them on Windows, libpng and libtiff
on Linux, and the one colour rule decides each pixel. PNG, TIFF and PDF written by both must be
the same bytes too. Exits 77 (skipped) where Wine or Pillow is missing.
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

WINE_RUN, PREFIX, WINE, WINDOWS_BIN, LINUX_CALSTOOL = sys.argv[1:6]
del sys.argv[1:6]
if not os.access(WINE, os.X_OK):
    print(f"skipped: Wine ({WINE}) is missing")
    sys.exit(77)
try:
    from PIL import Image
except ImportError as error:
    print(f"skipped: Pillow (python3-pil) is missing ({error})")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cals_pages import write_pbm  # noqa: E402


def run(command, folder):
    result = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}")
    return result.stdout


class WindowsRasterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="windows-raster-")
        cls.dir = cls.folder.name
        for side in ("linux", "windows"):
            os.mkdir(os.path.join(cls.dir, side))
        rng = random.Random(36)
        cls.width, cls.height = 301, 203
        black = {(rng.randrange(cls.width), rng.randrange(cls.height)) for _ in range(4000)}
        black |= {(x, 5) for x in range(7, 200)} | {(6, y) for y in range(5, 150)}
        write_pbm(cls.path("page.pbm"), cls.width, cls.height, black)
        cls.both("convert", "page.pbm", "page.cal", "--dpi", "300", "-q")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def path(cls, name, side="linux"):
        return os.path.join(cls.dir, side, name)

    @classmethod
    def calstool(cls, side, *arguments):
        """calstool of one side, run inside that side's folder."""
        folder = os.path.join(cls.dir, side)
        if side == "linux":
            return run([LINUX_CALSTOOL, *arguments], folder)
        return run([WINE_RUN, PREFIX, WINE, os.path.join(WINDOWS_BIN, "calstool.exe"), *arguments], folder)

    @classmethod
    def both(cls, *arguments):
        """The same command on both sides, inputs copied from the Linux side's folder first."""
        outputs = {}
        for side in ("linux", "windows"):
            if side == "windows":
                for name in os.listdir(os.path.join(cls.dir, "linux")):
                    source, target = cls.path(name), cls.path(name, "windows")
                    if os.path.isfile(source) and not os.path.exists(target):
                        with open(source, "rb") as a, open(target, "wb") as b:
                            b.write(a.read())
            outputs[side] = cls.calstool(side, *arguments)
        return outputs

    def assert_same_file(self, name):
        with open(self.path(name), "rb") as a, open(self.path(name, "windows"), "rb") as b:
            self.assertEqual(a.read(), b.read(), f"{name}: the Windows calstool wrote other bytes")

    def save(self, name, image, **options):
        image.save(self.path(name), **options)
        return name

    def page_image(self):
        return Image.open(self.path("page.pbm")).convert("L")

    def coloured(self):
        """The page in colour, with a band of greys and colours near the threshold and some alpha."""
        grey = self.page_image()
        rgba = Image.merge("RGBA", (grey, grey, grey, Image.new("L", grey.size, 255)))
        pixels = rgba.load()
        rng = random.Random(7)
        for y in range(0, 40):
            for x in range(self.width):
                pixels[x, y] = (rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.randrange(256))
        return rgba

    def test_png_and_tiff_of_every_kind_read_as_on_linux(self):
        grey, colour = self.page_image(), self.coloured()
        inputs = [
            self.save("bilevel.png", grey.convert("1"), dpi=(300, 300)),
            self.save("grey.png", grey),
            self.save("palette.png", colour.convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=64)),
            self.save("rgb.png", colour.convert("RGB"), dpi=(150, 150)),
            self.save("rgba.png", colour),
            self.save("grey16.png", grey.convert("I").point(lambda v: v * 257)),
            self.save("interlaced.png", colour.convert("RGB"), interlace=1),
            self.save("lzw.tif", colour.convert("RGB"), compression="tiff_lzw", dpi=(200, 200)),
            self.save("rgba.tif", colour, compression="tiff_adobe_deflate"),
            self.save("grey.tif", grey, dpi=(72, 72)),
            self.save("bilevel.tif", grey.convert("1"), compression="raw"),
            self.save("packbits.tif", grey.convert("1"), compression="packbits"),
            self.save("g4.tif", grey.convert("1"), compression="group4", dpi=(400, 400)),
            self.save("turned.tif", grey.convert("1"), compression="group4", tiffinfo={274: 6}),
        ]
        for name in inputs:
            with self.subTest(file=name):
                pbm = name.replace(".", "-") + ".pbm"
                self.both("convert", name, pbm, "-q")
                self.assert_same_file(pbm)
                facts = self.both("info", "--json", name)
                self.assertEqual(json.loads(facts["windows"]), json.loads(facts["linux"]))

    def test_multi_page_tiff_pages_read_as_on_linux(self):
        self.both("convert", "page.cal", "page.pbm", "page.cal", "three.tif", "-q")
        self.assert_same_file("three.tif")
        for page in ("1", "3"):
            with self.subTest(page=page):
                self.both("convert", "three.tif", f"three-{page}.pbm", "--page", page, "-q")
                self.assert_same_file(f"three-{page}.pbm")

    def test_png_tiff_and_pdf_written_as_on_linux(self):
        for source in ("page.cal", "page.pbm"):
            for extension in ("png", "tif", "pdf"):
                output = f"from-{source.replace('.', '-')}.{extension}"
                with self.subTest(output=output):
                    self.both("convert", source, output, "-q")
                    self.assert_same_file(output)
        with self.subTest(output="two pages of PDF"):
            self.both("convert", "page.cal", "page.pbm", "two.pdf", "-q")
            self.assert_same_file("two.pdf")

    def test_version_lists_the_same_formats(self):
        versions = self.both("--version")
        self.assertEqual(versions["windows"], versions["linux"])
        self.assertIn("png", versions["windows"])
        self.assertIn("tiff", versions["windows"])


if __name__ == "__main__":
    unittest.main()
