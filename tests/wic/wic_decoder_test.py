#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""calsfilter-wic.dll under Wine, as WIC programs reach it.

usage: wic_decoder_test.py WINE_RUN PREFIX WINE BIN_DIR OBJDUMP

WINE_RUN is cmake/wine-run.sh, PREFIX a Wine prefix of the test's own (made on first use), WINE
the wine64 program, BIN_DIR the cross build's bin/ with calstool.exe, the DLLs and
wic_decode.exe. The decoder is registered with regsvr32, every page that WIC opens through
CreateDecoderFromFilename is compared with calstool's upright PBM of the same file, and the
registration is taken back. Exits 77 (skipped) where Wine is missing.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

WINE_RUN, PREFIX, WINE, BIN_DIR, OBJDUMP = sys.argv[1:6]
del sys.argv[1:6]
if not os.access(WINE, os.X_OK):
    print(f"skipped: Wine ({WINE}) is missing")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cals_pages import with_rorient, without_orientation_mark, write_pbm  # noqa: E402


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(program, *arguments, check=True):
    """Runs a Windows program of the build in the test's prefix; (status, output)."""
    run = subprocess.run([WINE_RUN, PREFIX, WINE, program, *arguments], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    if check and run.returncode != 0:
        raise AssertionError(f"{os.path.basename(program)} {' '.join(arguments)} failed ({run.returncode}):\n{run.stdout}")
    return run.returncode, run.stdout


class WicDecoderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="wic-decoder-")
        cls.dir = cls.folder.name
        cls.calstool = os.path.join(BIN_DIR, "calstool.exe")
        cls.decode = os.path.join(BIN_DIR, "wic_decode.exe")
        cls.dll = os.path.join(BIN_DIR, "calsfilter-wic.dll")
        # An asymmetric page, its sides off byte and tile boundaries: scattered pixels, an L in the
        # top left corner and a diagonal, so that every mirror and turn shows.
        rng = random.Random(36)
        width, height = 203, 150
        black = {(rng.randrange(width), rng.randrange(height)) for _ in range(900)}
        black |= {(x, 3) for x in range(5, 60)} | {(4, y) for y in range(3, 100)}
        black |= {(x, x * height // width) for x in range(width)}
        page = cls.path("page.pbm")
        write_pbm(page, width, height, black)
        for name in ("page.cal", "page.ct2", "page.ct4"):
            wine(cls.calstool, "convert", page, cls.path(name), "--dpi", "300", "-q")
        wine("regsvr32", "/s", windows_path(cls.dll))

    @classmethod
    def tearDownClass(cls):
        wine("regsvr32", "/u", "/s", windows_path(cls.dll), check=False)
        cls.folder.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)
        return name

    def assert_wic_pages_are_calstools(self, names, direct=False):
        """Each file through WIC equals calstool's upright PBM of it, byte for byte."""
        upright = self.path("upright")
        shutil.rmtree(upright, ignore_errors=True)
        wine(self.calstool, "convert", "--to", "pbm", "-o", upright, "-q", *[self.path(n) for n in names])
        pairs = []
        for name in names:
            pairs += [self.path(name), self.path(name + ".wic.pbm")]
        wine(self.decode, *(["--direct"] if direct else []), *pairs)
        for name in names:
            with self.subTest(file=name):
                expected = os.path.join(upright, os.path.splitext(name)[0] + ".pbm")
                with open(expected, "rb") as file:
                    self.assertEqual(self.read(name + ".wic.pbm"), file.read(), name)

    def test_every_format_and_perspective_is_upright(self):
        type1, type2, ct4 = self.read("page.cal"), self.read("page.ct2"), self.read("page.ct4")
        names = []
        for perspective in range(1, 9):
            names.append(self.write(f"p{perspective}-type1.cal", with_rorient(type1, perspective)))
            names.append(self.write(f"p{perspective}-type2.ct2", with_rorient(type2, perspective)))
        unmarked = without_orientation_mark(ct4)
        names += [self.write("marked.ct4", ct4), self.write("unmarked.ct4", unmarked)]
        # The ODA document without its text header, and a file whose name says nothing.
        names += [self.write("bare.oda", type2[2048:]), self.write("drawing.bin", type1)]
        self.assert_wic_pages_are_calstools(names)

    def test_decoder_object_created_by_its_class(self):
        names = [self.write(f"direct-{os.path.splitext(name)[1][1:]}{os.path.splitext(name)[1]}", self.read(name))
                 for name in ("page.cal", "page.ct2", "page.ct4")]
        self.assert_wic_pages_are_calstools(names, direct=True)

    def test_other_and_damaged_files_are_refused(self):
        type1 = self.read("page.cal")
        cases = {
            "page.pbm": "a format WIC has no decoder for",
            self.write("short.cal", type1[:1000]): "a header cut short",
            self.write("cut.cal", type1[:2048 + 40]): "G4 data cut short",
            self.write("huge.cal", type1.replace(b"rpelcnt: 000203,000150", b"rpelcnt: 099999,099999")): "a huge page",
        }
        for name, why in cases.items():
            with self.subTest(why=why):
                status, output = wine(self.decode, self.path(name), self.path(name + ".wic.pbm"), check=False)
                self.assertEqual(status, 1, output)
                self.assertIn("not decoded", output)

    def test_unregistering_removes_the_decoder(self):
        wine("regsvr32", "/u", "/s", windows_path(self.dll))
        try:
            status, output = wine(self.decode, self.path("page.cal"), self.path("gone.pbm"), check=False)
        finally:
            wine("regsvr32", "/s", windows_path(self.dll))
        self.assertEqual(status, 1, output)
        self.assertIn("CreateDecoderFromFilename failed", output)

    def test_exports_only_the_com_entry_points(self):
        table = subprocess.run([OBJDUMP, "-p", self.dll], stdout=subprocess.PIPE, text=True, check=True).stdout
        names = table.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
        exported = sorted(line.split("]", 1)[1].strip() for line in names.splitlines() if "]" in line)
        self.assertEqual(exported, ["DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"])

    def test_the_windows_dlls_need_only_the_systems_and_each_other(self):
        # calstool's raster module and the decoder bring nothing to ship: zlib and the compiler's
        # runtime are linked in, WIC is the system's.
        system = {"kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "advapi32.dll", "shell32.dll",
                  "user32.dll", "windowscodecs.dll", "calskernel.dll", "calsfax.dll"}
        for name in ("calsfilter-wic.dll", "calstool-raster.dll"):
            with self.subTest(dll=name):
                table = subprocess.run([OBJDUMP, "-p", os.path.join(BIN_DIR, name)], stdout=subprocess.PIPE, text=True,
                                       check=True).stdout
                imported = {line.split(":", 1)[1].strip().lower() for line in table.splitlines() if "DLL Name:" in line}
                self.assertTrue(imported, name)
                self.assertLessEqual(imported, system, name)


if __name__ == "__main__":
    unittest.main()
