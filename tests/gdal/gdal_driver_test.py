#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The GDAL driver CALS of the build tree, through GDAL's own programs and its Python bindings.

usage: gdal_driver_test.py CALSTOOL [unittest arguments]

GDAL_DRIVER_PATH names the build tree's plugin folder (CTest sets it). Every page is compared
with calstool's upright PBM of the same file. Exits 77 (skipped) where Debian's GDAL bindings
are missing.
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    import numpy
    from osgeo import gdal
except ImportError as error:
    print(f"skipped: GDAL's Python bindings (python3-gdal) or numpy are missing ({error})")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cals_pages  # noqa: E402
from cals_pages import PERSPECTIVE_RORIENT, RECORD_LENGTH, with_rorient, without_orientation_mark  # noqa: E402

CALSTOOL = sys.argv.pop(1) if len(sys.argv) > 1 else "calstool"
PLUGIN_FOLDER = os.environ.get("GDAL_DRIVER_PATH", "")

RPELCNT_OFFSET = 1024  # record 9
CALS_HEADER_SIZE = 2048
TILE = 512

# How each perspective's stored rows are brought upright: transposed, columns mirrored, rows mirrored.
UPRIGHT_TURN = {1: (False, False, False), 2: (False, True, False), 3: (False, True, True),
                4: (False, False, True), 5: (True, True, True), 6: (True, False, True),
                7: (True, False, False), 8: (True, True, False)}


def write_pbm(path, pixels):
    """A raw PBM of a 0/1 array (1 = black)."""
    height, width = pixels.shape
    with open(path, "wb") as file:
        file.write(b"P4\n%d %d\n" % (width, height) + numpy.packbits(pixels, axis=1).tobytes())


def read_pbm(path):
    """A raw PBM as calstool writes it, as a 0/1 array (1 = black)."""
    width, height, raster = cals_pages.read_pbm(path)
    rows = numpy.frombuffer(raster, dtype=numpy.uint8).reshape(height, -1)
    return numpy.unpackbits(rows, axis=1)[:, :width]


def calstool(*arguments):
    subprocess.run([CALSTOOL, *arguments], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run(*command, driver_path=PLUGIN_FOLDER):
    """A GDAL program with the plugin folder given (or 'disable' for GDAL's own drivers only)."""
    environment = dict(os.environ, GDAL_DRIVER_PATH=driver_path)
    return subprocess.run(command, env=environment, check=True, capture_output=True, text=True)


def pixels_of(path, **open_options):
    # The dataset is held while its band is read: a band outlives no dataset in GDAL's bindings.
    dataset = gdal.OpenEx(path, gdal.OF_RASTER, open_options=[f"{k}={v}" for k, v in open_options.items()])
    return dataset.GetRasterBand(1).ReadAsArray()


class DecodeLog:
    """The tiles the driver decodes while it is active, from its debug messages."""

    def __enter__(self):
        self.tiles = []
        gdal.SetConfigOption("CPL_DEBUG", "CALS")

        def handler(level, number, message):
            if level == gdal.CE_Debug and message.startswith("CALS: decoding tile "):
                self.tiles.append(int(message.rsplit(" ", 1)[1]))

        self.handler = handler
        gdal.PushErrorHandler(handler)
        return self

    def __exit__(self, *exception):
        gdal.PopErrorHandler()
        gdal.SetConfigOption("CPL_DEBUG", None)


def stored_tiles_under(perspective, width, height, u0, v0, columns, rows):
    """The stored tiles under an upright rectangle of a page stored width x height."""
    transposed, mirror_x, mirror_y = UPRIGHT_TURN[perspective]
    a0, a1 = (v0, v0 + rows - 1) if transposed else (u0, u0 + columns - 1)
    b0, b1 = (u0, u0 + columns - 1) if transposed else (v0, v0 + rows - 1)
    x0, x1 = (width - 1 - a1, width - 1 - a0) if mirror_x else (a0, a1)
    y0, y1 = (height - 1 - b1, height - 1 - b0) if mirror_y else (b0, b1)
    grid_columns = (width + TILE - 1) // TILE
    return {ty * grid_columns + tx for ty in range(y0 // TILE, y1 // TILE + 1) for tx in range(x0 // TILE, x1 // TILE + 1)}


class GdalDriverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        gdal.UseExceptions()
        if gdal.GetDriverByName("CALS") is None or "calsfilter" not in gdal.GetDriverByName("CALS").LongName:
            raise unittest.SkipTest("the build tree's CALS plugin is not loaded (GDAL_DRIVER_PATH)")
        cls.folder = tempfile.TemporaryDirectory(prefix="gdal-driver-")
        cls.dir = cls.folder.name
        # An asymmetric page of 3 x 2 tiles, its size off tile boundaries (and its height off byte
        # boundaries; CT4 keeps widths of whole bytes): scattered pixels, an L in the top left
        # corner and a diagonal, so that every mirror and turn shows.
        rng = numpy.random.default_rng(32)
        cls.width, cls.height = 1304, 701
        page = (rng.random((cls.height, cls.width)) < 0.02).astype(numpy.uint8)
        page[3, 5:160] = 1
        page[3:300, 4] = 1
        for x in range(cls.width):
            page[x * cls.height // cls.width, x] = 1
        cls.page = page
        write_pbm(cls.path("page.pbm"), page)
        for name in ("page.cal", "page.ct2", "page.ct4"):
            calstool("convert", cls.path("page.pbm"), cls.path(name), "--dpi", "300")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def turned_files(self):
        """(name, path, perspective) of every format in every perspective the format holds."""
        type1, type2, ct4 = self.read("page.cal"), self.read("page.ct2"), self.read("page.ct4")
        for perspective in range(1, 9):
            for extension, data in (("cal", type1), ("ct2", type2)):
                yield extension, self.write(f"p{perspective}.{extension}", with_rorient(data, perspective)), perspective
        unmarked = without_orientation_mark(ct4)
        yield "ct4", self.write("marked.ct4", ct4), None
        yield "ct4", self.write("unmarked.ct4", unmarked), None
        yield "oda", self.write("bare.oda", type2[CALS_HEADER_SIZE:]), None

    def test_every_format_and_perspective_through_gdal_translate_matches_calstools_upright_page(self):
        for name, path, perspective in self.turned_files():
            with self.subTest(format=name, perspective=perspective):
                calstool("convert", path, path + ".pbm")
                run("gdal_translate", "-q", "-of", "GTiff", path, path + ".tif")
                self.assertTrue(numpy.array_equal(pixels_of(path + ".tif"), read_pbm(path + ".pbm")))
                dataset = gdal.Open(path)
                self.assertEqual(dataset.GetDriver().ShortName, "CALS")
                described = json.loads(subprocess.run([CALSTOOL, "info", "--json", path], check=True, capture_output=True).stdout)
                self.assertEqual(dataset.GetMetadataItem("TIFFTAG_XRESOLUTION"), str(described["xResolution"]))
                self.assertEqual(dataset.GetMetadataItem("TIFFTAG_RESOLUTIONUNIT"), "2 (pixels/inch)")
                if perspective:
                    self.assertEqual(dataset.GetMetadataItem("VIEW_PERSPECTIVE"), str(perspective))
                band = dataset.GetRasterBand(1)
                self.assertEqual(band.DataType, gdal.GDT_Byte)
                self.assertEqual([band.GetColorTable().GetColorEntry(i) for i in (0, 1)],
                                 [(255, 255, 255, 255), (0, 0, 0, 255)])

    def test_upright_no_gives_the_stored_rows_and_their_rorient(self):
        for name, path, perspective in self.turned_files():
            with self.subTest(format=name, perspective=perspective):
                self.assertTrue(numpy.array_equal(pixels_of(path, UPRIGHT="NO"), self.page))
                dataset = gdal.OpenEx(path, open_options=["UPRIGHT=NO"])
                if perspective and perspective != 1:
                    pair = (int(dataset.GetMetadataItem("PIXEL_PATH")), int(dataset.GetMetadataItem("LINE_PROGRESSION")))
                    self.assertEqual(pair, PERSPECTIVE_RORIENT[perspective])

    def test_a_window_decodes_only_the_tiles_under_its_blocks(self):
        for perspective in (1, 3, 6):
            path = self.write(f"window{perspective}.ct2", with_rorient(self.read("page.ct2"), perspective))
            dataset = gdal.Open(path)
            band = dataset.GetRasterBand(1)
            u0, v0, columns, rows = 520, 100, 150, 200
            with self.subTest(perspective=perspective), DecodeLog() as log:
                window = band.ReadAsArray(u0, v0, columns, rows)
                block_u, block_v = u0 // TILE * TILE, v0 // TILE * TILE
                expected = stored_tiles_under(perspective, self.width, self.height, block_u, block_v,
                                              min(TILE, dataset.RasterXSize - block_u), min(TILE, dataset.RasterYSize - block_v))
                self.assertEqual(sorted(log.tiles), sorted(expected))
                calstool("convert", path, path + ".pbm")
                self.assertTrue(numpy.array_equal(window, read_pbm(path + ".pbm")[v0:v0 + rows, u0:u0 + columns]))
            dataset = None
            # The whole page decodes each stored tile once, however the grids meet.
            with self.subTest(perspective=perspective, whole=True), DecodeLog() as log:
                pixels_of(path)
                self.assertEqual(sorted(log.tiles), list(range(6)))

    def test_create_copy_round_trips_every_type(self):
        for source_name in ("page.cal", "p3.cal"):
            source_path = self.path(source_name)
            if not os.path.exists(source_path):
                self.write("p3.cal", with_rorient(self.read("page.cal"), 3))
            for upright in ("YES", "NO"):
                source = gdal.OpenEx(source_path, open_options=[f"UPRIGHT={upright}"])
                for type_name, calstool_format in (("1", "CALS Type 1"), ("2", "CALS Type 2"), ("CT4", "CT4")):
                    with self.subTest(source=source_name, upright=upright, type=type_name):
                        copy = self.path(f"copy_{source_name}_{upright}.{type_name}")
                        calls = []
                        out = gdal.GetDriverByName("CALS").CreateCopy(
                            copy, source, options=[f"TYPE={type_name}", "DPI=400"],
                            callback=lambda done, message, data: calls.append(done) or 1)
                        self.assertIsNotNone(out)
                        self.assertEqual(out.GetMetadataItem("CALS_FORMAT"), calstool_format)
                        self.assertEqual(out.GetMetadataItem("TIFFTAG_XRESOLUTION"), "400")
                        out = None
                        self.assertEqual((calls[0], calls[-1]), (0.0, 1.0))
                        self.assertEqual(calls, sorted(calls))
                        # The page is the same upright page, whichever rows were copied.
                        calstool("convert", copy, copy + ".pbm")
                        calstool("convert", source_path, source_path + ".pbm")
                        self.assertTrue(numpy.array_equal(read_pbm(copy + ".pbm"), read_pbm(source_path + ".pbm")))

    def test_create_copy_thresholds_grey_and_colour_as_calstool(self):
        memory = gdal.GetDriverByName("MEM")
        grey = memory.Create("", 256, 3, 1, gdal.GDT_Byte)
        grey.GetRasterBand(1).WriteArray(numpy.tile(numpy.arange(256, dtype=numpy.uint8), (3, 1)))
        palette = memory.Create("", 4, 1, 1, gdal.GDT_Byte)
        table = gdal.ColorTable()
        for index, entry in enumerate([(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (20, 20, 20, 0)]):
            table.SetColorEntry(index, entry)
        palette.GetRasterBand(1).SetColorTable(table)
        palette.GetRasterBand(1).WriteArray(numpy.array([[0, 1, 2, 3]], dtype=numpy.uint8))
        # Luma 76 (red) and 29 (blue) are black, 150 (green) white; a transparent pixel lies on white.
        for name, source, expected in (("grey", grey, (numpy.arange(256) < 128).astype(numpy.uint8)),
                                       ("palette", palette, numpy.array([1, 0, 1, 0], dtype=numpy.uint8))):
            with self.subTest(source=name):
                copy = self.path(f"threshold_{name}.cal")
                gdal.GetDriverByName("CALS").CreateCopy(copy, source)
                self.assertTrue(numpy.array_equal(pixels_of(copy)[0], expected))

    def test_a_failed_or_stopped_copy_leaves_the_name_as_it_was(self):
        memory = gdal.GetDriverByName("MEM")
        too_wide = memory.Create("", 70000, 2, 1, gdal.GDT_Byte)
        page = memory.Create("", 600, 600, 1, gdal.GDT_Byte)
        old = self.write("kept.ct4", b"the old file")
        cases = [("too wide for CT4", too_wide, ["TYPE=CT4"], None),
                 ("unknown type", page, ["TYPE=3"], None),
                 ("bad DPI", page, ["DPI=0"], None),
                 ("stopped", page, ["TYPE=CT4"], lambda done, message, data: 0)]
        for what, source, options, callback in cases:
            for name in ("fresh.ct4", "kept.ct4"):
                with self.subTest(what=what, name=name):
                    target = self.path(name)
                    with self.assertRaises(RuntimeError):
                        gdal.GetDriverByName("CALS").CreateCopy(target, source, options=options, callback=callback)
                    self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.startswith(".")), [])
                    if name == "kept.ct4":
                        self.assertEqual(self.read(name), b"the old file")
                    else:
                        self.assertFalse(os.path.exists(target))
        self.assertTrue(os.path.exists(old))

    def test_damaged_files_give_gdal_errors(self):
        type1, type2, ct4 = self.read("page.cal"), self.read("page.ct2"), self.read("page.ct4")
        cases = [("type1 cut in its data", type1[:CALS_HEADER_SIZE + 100]),
                 ("type2 cut in its tiles", type2[:len(type2) // 2]),
                 ("type2 cut in its document", type2[:CALS_HEADER_SIZE + 40]),
                 ("ct4 cut in its tiles", ct4[:len(ct4) * 2 // 3]),
                 ("ct4 cut in its index", ct4[:140]),
                 ("ct4 tile bytes garbled", ct4[:400] + bytes(random.Random(4).randrange(256) for _ in range(2000)) + ct4[2400:])]
        for what, data in cases:
            with self.subTest(what=what):
                path = self.write("damaged", data)
                with self.assertRaises(RuntimeError):
                    dataset = gdal.Open(path)
                    dataset.GetRasterBand(1).ReadAsArray()

    def test_type1_files_of_peers_read_as_gdals_own_driver_reads_them(self):
        peers = []
        # GDAL's own writer takes a 1-bit raster: the page as a bilevel TIFF.
        bilevel = self.path("page_1bit.tif")
        dataset = gdal.GetDriverByName("GTiff").Create(bilevel, self.width, self.height, 1, gdal.GDT_Byte, ["NBITS=1"])
        table = gdal.ColorTable()
        table.SetColorEntry(0, (255, 255, 255, 255))
        table.SetColorEntry(1, (0, 0, 0, 255))
        dataset.GetRasterBand(1).SetColorTable(table)
        dataset.GetRasterBand(1).WriteArray(self.page)
        dataset = None
        own = self.path("by_gdal.cal")
        run("gdal_translate", "-q", "-of", "CALS", bilevel, own, driver_path="disable")
        peers.append(("GDAL's CALS writer", own))
        magick = shutil.which("magick") or shutil.which("convert")
        if magick and "ImageMagick" in subprocess.run([magick, "-version"], capture_output=True, text=True).stdout:
            by_magick = self.path("by_magick.cal")
            subprocess.run([magick, self.path("page.pbm"), "CALS:" + by_magick], check=True)
            peers.append(("ImageMagick", by_magick))
        if shutil.which("gm"):
            by_gm = self.path("by_gm.cal")
            subprocess.run(["gm", "convert", self.path("page.pbm"), "CALS:" + by_gm], check=True)
            peers.append(("GraphicsMagick", by_gm))
        for who, path in peers:
            with self.subTest(writer=who):
                run("gdal_translate", "-q", "-of", "GTiff", path, path + ".theirs.tif", driver_path="disable")
                run("gdal_translate", "-q", "-of", "GTiff", path, path + ".ours.tif")
                self.assertTrue(numpy.array_equal(pixels_of(path + ".ours.tif"), pixels_of(path + ".theirs.tif")))
                self.assertTrue(numpy.array_equal(pixels_of(path + ".ours.tif"), self.page))
                theirs = json.loads(run("gdalinfo", "-json", path, driver_path="disable").stdout)
                ours = json.loads(run("gdalinfo", "-json", path).stdout)
                self.assertEqual(ours["size"], theirs["size"])
                self.assertEqual(ours["bands"][0]["colorTable"], theirs["bands"][0]["colorTable"])
                for key in ("TIFFTAG_XRESOLUTION", "TIFFTAG_YRESOLUTION", "TIFFTAG_RESOLUTIONUNIT"):
                    self.assertEqual(ours["metadata"][""].get(key), theirs["metadata"][""].get(key), key)

    def test_gdal_programs_work_on_every_format(self):
        self.write("page.oda", self.read("page.ct2")[CALS_HEADER_SIZE:])
        for name, path in (("cal", "page.cal"), ("ct2", "page.ct2"), ("ct4", "page.ct4"), ("oda", "page.oda")):
            path = self.path(path)
            with self.subTest(format=name, program="gdalinfo --formats"):
                self.assertIn("CALS -raster- (rw", run("gdalinfo", "--formats").stdout)
            with self.subTest(format=name, program="gdalinfo -json"):
                info = json.loads(run("gdalinfo", "-json", path).stdout)
                # Upright: a bare ODA document takes the document's own orientation, a quarter turn.
                described = json.loads(subprocess.run([CALSTOOL, "info", "--json", path], check=True, capture_output=True).stdout)
                turned = described["viewPerspective"] >= 5
                self.assertEqual(info["size"], [self.height, self.width] if turned else [self.width, self.height])
                self.assertEqual(info["driverShortName"], "CALS")
            with self.subTest(format=name, program="gdaladdo"):
                copy = self.path(f"overviews.{name}")
                shutil.copy(path, copy)
                run("gdaladdo", "-ro", "-r", "average", copy, "2", "4")
                self.assertTrue(os.path.exists(copy + ".ovr"))
                with_overviews = gdal.Open(copy)
                self.assertEqual(with_overviews.GetRasterBand(1).GetOverviewCount(), 2)
                with_overviews = None
            with self.subTest(format=name, program="gdalwarp"):
                # A page has no georeferencing: pixels are warped as pixels.
                run("gdalwarp", "-q", "-of", "GTiff", "-to", "SRC_METHOD=NO_GEOTRANSFORM", "-to", "DST_METHOD=NO_GEOTRANSFORM",
                    "-ts", "652", "350", path, self.path(f"warped_{name}.tif"))
                self.assertEqual(gdal.Open(self.path(f"warped_{name}.tif")).RasterXSize, 652)
            with self.subTest(format=name, program="gdal2tiles"):
                # gdal2tiles takes a paletted page as RGBA, through the VRT that it tells its users to make.
                tiles, rgba = self.path(f"tiles_{name}"), self.path(f"rgba_{name}.vrt")
                run("gdal_translate", "-q", "-of", "VRT", "-expand", "rgba", path, rgba)
                run("gdal2tiles.py", "-q", "-p", "raster", "-z", "0-2", rgba, tiles)
                self.assertTrue(os.path.exists(os.path.join(tiles, "2", "0", "0.png")))

    def test_a_page_of_more_than_two_to_the_31_pixels(self):
        # 46341 x 46341 white rows: each row under a white row is one V0 code, a 1 bit.
        side = 46341
        header = bytearray(self.read("page.cal")[:CALS_HEADER_SIZE])
        record = (b"rpelcnt: %06d,%06d" % (side, side)).ljust(RECORD_LENGTH, b" ")
        header[RPELCNT_OFFSET:RPELCNT_OFFSET + RECORD_LENGTH] = record
        path = self.write("huge.cal", bytes(header) + b"\xff" * ((side + 7) // 8) + b"\x00\x10\x01")
        dataset = gdal.Open(path)
        self.assertEqual((dataset.RasterXSize, dataset.RasterYSize), (side, side))
        corner = dataset.GetRasterBand(1).ReadAsArray(side - 100, side - 10, 100, 10)
        self.assertFalse(corner.any())


if __name__ == "__main__":
    unittest.main()
