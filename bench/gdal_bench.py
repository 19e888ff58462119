#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""bench/gdal_bench.py - the GDAL driver CALS on the A0 drawing, against GDAL's own CALS reader.

usage: /usr/bin/python3 bench/gdal_bench.py [--runs N] [--write]
  --runs N   runs of each measurement (default 7); the table gives medians
  --write    put the results into bench/RESULTS.md, in the section between the gdal_bench marks

Measured in one run, on the A0 drawing of bench/compare (build/bench-cache/a0.*, made here from
bench/a0_drawing when missing):
  - gdal_translate -of GTiff of the CALS Type 1 sheet through the plugin (GDAL_DRIVER_PATH naming
    the build's plugin folder) against the same command with GDAL's own CALS reader
    (GDAL_DRIVER_PATH=disable), whole processes; the two TIFFs' checksums must agree;
  - the same sheet's pixels read whole into memory in GDAL's Python bindings, without the TIFF;
  - rasterio (Debian's python3-rasterio) reading a 1024 x 1024 window of the CT4 sheet, against
    reading the whole sheet, each from a fresh open.
The build is build/release (CALS_BUILD_DIR overrides it).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import results_file  # bench/results_file.py, beside this script

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("CALS_BUILD_DIR", os.path.join(ROOT, "build", "release"))
CACHE = os.environ.get("CALS_BENCH_CACHE", os.path.join(ROOT, "build", "bench-cache"))
PLUGIN_FOLDER = os.path.join(BUILD, "lib", "gdalplugins")
CALSTOOL = os.path.join(BUILD, "bin", "calstool")
# Off the tile grid: the window takes parts of nine tiles.
WINDOW = (5000, 7000, 1024, 1024)
TARGET_TRANSLATE, TARGET_WINDOW = 5, 50

# The plugin for this process's own GDAL (rasterio's), before GDAL starts.
os.environ["GDAL_DRIVER_PATH"] = PLUGIN_FOLDER

# A read of the whole sheet by GDAL's bindings in a process of its own, so that each driver runs
# alone: prints the median seconds of the runs.
READ_WHOLE = """
import statistics, sys, time
from osgeo import gdal
times = []
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    dataset = gdal.Open(sys.argv[1])
    dataset.GetRasterBand(1).ReadRaster()
    dataset = None
    times.append(time.perf_counter() - start)
print(statistics.median(times))
"""


def make_inputs():
    os.makedirs(CACHE, exist_ok=True)
    pbm = os.path.join(CACHE, "a0.pbm")
    if not os.path.exists(pbm):
        subprocess.run([os.path.join(BUILD, "bin", "a0_drawing"), pbm], check=True)
    paths = {}
    for extension in (".cal", ".ct4"):
        path = os.path.join(CACHE, "a0" + extension)
        if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(pbm):
            subprocess.run([CALSTOOL, "convert", "--dpi", "400", pbm, path], check=True, stdout=subprocess.DEVNULL)
        paths[extension] = path
    return paths


def median_seconds(runs, action):
    action()  # warms the file cache and the loader
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def environment(driver_path):
    return dict(os.environ, GDAL_DRIVER_PATH=driver_path)


def translate(source, target, driver_path):
    subprocess.run(["gdal_translate", "-q", "-of", "GTiff", source, target], env=environment(driver_path), check=True)


def checksum(path):
    out = subprocess.run(["gdalinfo", "-checksum", path], env=environment("disable"), check=True, capture_output=True,
                         text=True).stdout
    return [line.strip() for line in out.splitlines() if "Checksum=" in line]


def shown(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 0.1 else f"{seconds * 1000:.0f} ms" if seconds < 1 else f"{seconds:.2f} s"


def measure(runs):
    import rasterio
    import rasterio.errors
    from rasterio.windows import Window
    import warnings

    inputs = make_inputs()
    type1, ct4 = inputs[".cal"], inputs[".ct4"]
    lines = []
    with tempfile.TemporaryDirectory(prefix="gdal-bench-") as folder:
        ours_tif, theirs_tif = os.path.join(folder, "ours.tif"), os.path.join(folder, "theirs.tif")
        ours = median_seconds(runs, lambda: translate(type1, ours_tif, PLUGIN_FOLDER))
        theirs = median_seconds(runs, lambda: translate(type1, theirs_tif, "disable"))
        same = checksum(ours_tif) == checksum(theirs_tif)

        read = {}
        for name, driver_path in (("ours", PLUGIN_FOLDER), ("theirs", "disable")):
            out = subprocess.run([sys.executable, "-c", READ_WHOLE, type1, str(runs)], env=environment(driver_path),
                                 check=True, capture_output=True, text=True).stdout
            read[name] = float(out.strip())

    warnings.simplefilter("ignore", rasterio.errors.NotGeoreferencedWarning)
    column, row, width, height = WINDOW

    def read_window():
        with rasterio.open(ct4) as dataset:
            assert dataset.driver == "CALS"
            dataset.read(1, window=Window(column, row, width, height))

    def read_sheet():
        with rasterio.open(ct4) as dataset:
            dataset.read(1)

    window = median_seconds(runs, read_window)
    sheet = median_seconds(runs, read_sheet)
    with rasterio.open(ct4) as dataset:
        size = f"{dataset.width} x {dataset.height}"

    def met(ratio, target):
        return "yes" if ratio >= target else "**no**"

    translate_ratio, window_ratio = theirs / ours, sheet / window
    lines += [f"The A0 drawing ({size} pixels, 400 dpi); medians of {runs} runs after a first one. GDAL's own",
              "CALS reader is GDAL 3.6's (GDAL_DRIVER_PATH=disable); the plugin is this build's gdal_CALS.so.",
              "",
              "| measurement | plugin | GDAL's own CALS reader | ratio | target | met |",
              "|---|---|---|---|---|---|",
              f"| gdal_translate -of GTiff, CALS Type 1 (whole process; checksums {'agree' if same else '**differ**'}) "
              f"| {shown(ours)} | {shown(theirs)} | {translate_ratio:.1f}x | {TARGET_TRANSLATE}x | {met(translate_ratio, TARGET_TRANSLATE)} |",
              f"| the same sheet read whole into memory (GDAL's Python bindings, no TIFF written) "
              f"| {shown(read['ours'])} | {shown(read['theirs'])} | {read['theirs'] / read['ours']:.1f}x | - | - |",
              "",
              "| measurement | window | whole sheet | ratio | target | met |",
              "|---|---|---|---|---|---|",
              f"| rasterio, CT4: a {width} x {height} window at ({column}, {row}) against the whole sheet, each from a "
              f"fresh open | {shown(window)} | {shown(sheet)} | {window_ratio:.0f}x | {TARGET_WINDOW}x | "
              f"{met(window_ratio, TARGET_WINDOW)} |",
              "",
              "Both gdal_translate runs write the same 1-bit TIFF through GDAL's GTiff driver, whose share of the",
              "time is the same for both readers: the second row gives the readers alone."]
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--write", action="store_true")
    arguments = parser.parse_args()
    if not os.path.exists(os.path.join(PLUGIN_FOLDER, "gdal_CALS.so")):
        sys.exit(f"bench/gdal_bench.py: {PLUGIN_FOLDER}/gdal_CALS.so is missing; build with GDAL's development files")
    lines = measure(arguments.runs)
    print("\n".join(lines))
    if arguments.write:
        results_file.write_section("gdal_bench", "## The GDAL driver (bench/gdal_bench.py)", lines)
        print(f"wrote {results_file.RESULTS}", file=sys.stderr)


if __name__ == "__main__":
    main()
