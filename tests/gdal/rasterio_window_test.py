#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A window of an A0 CT4 sheet read through rasterio (Debian's python3-rasterio) and the build tree's
GDAL driver, compared with the same window of calstool's upright PBM.

usage: rasterio_window_test.py A0_DRAWING CALSTOOL [unittest arguments]

GDAL_DRIVER_PATH names the build tree's plugin folder (CTest sets it). Exits 77 (skipped) where
rasterio is missing.
"""
import os
import subprocess
import sys
import tempfile
import unittest
import warnings

try:
    import numpy
    import rasterio
    import rasterio.errors
    from rasterio.windows import Window
except ImportError as error:
    print(f"skipped: rasterio (python3-rasterio) or numpy is missing ({error})")
    sys.exit(77)

A0_DRAWING = sys.argv.pop(1) if len(sys.argv) > 1 else "a0_drawing"
CALSTOOL = sys.argv.pop(1) if len(sys.argv) > 1 else "calstool"


def read_pbm(path):
    """A raw PBM as a0_drawing and calstool write it, as a 0/1 array (1 = black)."""
    with open(path, "rb") as file:
        data = file.read()
    magic, size, rest = data.split(b"\n", 2)
    assert magic == b"P4", magic
    width, height = map(int, size.split())
    rows = numpy.frombuffer(rest, dtype=numpy.uint8).reshape(height, -1)
    return numpy.unpackbits(rows, axis=1)[:, :width]


class RasterioWindowTest(unittest.TestCase):
    def test_a_window_of_an_a0_ct4_sheet(self):
        with tempfile.TemporaryDirectory(prefix="rasterio-window-") as folder:
            pbm, ct4 = os.path.join(folder, "a0.pbm"), os.path.join(folder, "a0.ct4")
            subprocess.run([A0_DRAWING, pbm], check=True, stdout=subprocess.DEVNULL)
            subprocess.run([CALSTOOL, "convert", pbm, ct4, "-q"], check=True)
            # The sheet as calstool reads the CT4 file back (CT4 keeps widths of whole bytes).
            subprocess.run([CALSTOOL, "convert", ct4, pbm, "-q"], check=True)
            sheet = read_pbm(pbm)
            # A drawing sheet has no georeferencing; rasterio says so for every open.
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", rasterio.errors.NotGeoreferencedWarning)
                dataset = rasterio.open(ct4)
            with dataset:
                self.assertEqual(dataset.driver, "CALS")
                self.assertEqual((dataset.width, dataset.height), (sheet.shape[1], sheet.shape[0]))
                self.assertEqual(dataset.block_shapes, [(512, 512)])
                # Off the tile grid, so that the window takes parts of nine tiles.
                window = Window(col_off=5000, row_off=7000, width=1024, height=1024)
                pixels = dataset.read(1, window=window)
                self.assertEqual(pixels.shape, (1024, 1024))
                self.assertTrue(numpy.array_equal(pixels, sheet[7000:8024, 5000:6024]))
                self.assertTrue(pixels.any())
                self.assertEqual(dataset.colormap(1)[0][:3], (255, 255, 255))


if __name__ == "__main__":
    unittest.main()
