#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""bench/python_bench.py - the Python package on the A0 drawing, against calstool and Pillow.

usage: /usr/bin/python3 bench/python_bench.py [--runs N] [--write]
  --runs N   runs of each measurement (default 7); the tables give medians
  --write    put the results into bench/RESULTS.md, in the section between the python_bench marks

Measured in one run, on the A0 drawing of bench/compare (build/bench-cache/a0.*, made here from
bench/a0_drawing when missing) in each of the three formats:
  - calsfilter.load(packed=True) against calstool's own load (its conversion to PBM on /dev/null,
    less its start and fltInfo, which `calstool info` measures);
  - the bool array against the packed load plus numpy's unpackbits;
  - Pillow through the plugin against Pillow's libtiff load of the same pixels as a G4 TIFF, and
    against the packed load plus Pillow's own frombytes of the rows;
  - four threads loading at once against four loads in a row, through calsfilter.load and through
    Pillow (target for the plugin: four at once in at most 0.5x the time of four in a row);
  - convert_many of 200 pages to PNG through calstool's batch and through Pillow, against
    calstool's batch run by hand.
The build is build/release (CALS_BUILD_DIR overrides it); the package is the one in python/ over
that build's library.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import results_file  # bench/results_file.py, beside this script

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("CALS_BUILD_DIR", os.path.join(ROOT, "build", "release"))
CACHE = os.environ.get("CALS_BENCH_CACHE", os.path.join(ROOT, "build", "bench-cache"))

os.environ.setdefault("CALSFILTER_LIBRARY", os.path.join(BUILD, "lib", "libcalsfilter.so"))
sys.path.insert(0, os.path.join(ROOT, "python"))

import numpy  # noqa: E402
from PIL import Image  # noqa: E402

import calsfilter  # noqa: E402
import calsfilter.pillow  # noqa: E402
from calsfilter import _bands, _batch  # noqa: E402

CALSTOOL = os.path.join(BUILD, "bin", "calstool")
FORMATS = (("cals1", ".cal", "CALS Type 1"), ("cals2", ".ct2", "CALS Type 2"), ("ct4", ".ct4", "CT4"))
THREADS = 4
LOADS_PER_THREAD = 5  # each thread loads the file this many times, so that a run is more than a few ms
BATCH_FILES = 200


def make_inputs():
    os.makedirs(CACHE, exist_ok=True)
    pbm = os.path.join(CACHE, "a0.pbm")
    if not os.path.exists(pbm):
        subprocess.run([os.path.join(BUILD, "bin", "a0_drawing"), pbm], check=True)
    for extension in [".cal", ".ct2", ".ct4", ".tif"]:
        path = os.path.join(CACHE, "a0" + extension)
        if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(pbm):
            # calstool writes TIFF as bilevel Group 4.
            subprocess.run([CALSTOOL, "convert", "--dpi", "400", pbm, path], check=True, stdout=subprocess.DEVNULL)
    return {extension: os.path.join(CACHE, "a0" + extension) for extension in [".cal", ".ct2", ".ct4", ".tif"]}


def median_ms(action, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def at_once(action, count):
    """Runs action LOADS_PER_THREAD times on each of count threads that start together; the wall
    time of them all."""
    barrier = threading.Barrier(count + 1)

    def run():
        barrier.wait()
        for _ in range(LOADS_PER_THREAD):
            action()

    threads = [threading.Thread(target=run) for _ in range(count)]
    for thread in threads:
        thread.start()
    barrier.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    return (time.perf_counter() - start) * 1000


def threads_against_one(action, runs):
    one = statistics.median(at_once(action, 1) for _ in range(runs))
    return one, statistics.median(at_once(action, THREADS) for _ in range(runs))


def pillow_load(path):
    with Image.open(path) as image:
        image.load()


def packed_then_frombytes(path):
    rows = calsfilter.load(path, packed=True)
    described = calsfilter.info(path)
    Image.frombytes("1", (described.width, described.height), rows, "raw", "1;I", rows.shape[1])


def packed_then_unpackbits(path):
    rows = calsfilter.load(path, packed=True)
    numpy.unpackbits(rows, axis=1, count=calsfilter.info(path).width)


def calstool_load_ms(path, runs):
    whole = median_ms(lambda: subprocess.run([CALSTOOL, "convert", path, "/dev/null", "--format", "pbm"],
                                             check=True, stdout=subprocess.DEVNULL), runs)
    start = median_ms(lambda: subprocess.run([CALSTOOL, "info", path], check=True, stdout=subprocess.DEVNULL), runs)
    return whole, whole - start


def verdict(ok):
    return "yes" if ok else "**no**"


def measure(runs):
    inputs = make_inputs()
    described = calsfilter.info(inputs[".cal"])
    lines = [f"A0 drawing: {described.width} x {described.height} pixels at {described.dpi[0]} dpi; "
             f"{os.cpu_count()} cores; medians of {runs} runs; Pillow {Image.__version__}, numpy {numpy.__version__}.",
             ""]
    Image.MAX_IMAGE_PIXELS = None  # the drawing is above Pillow's default limit, as large drawings are
    tiff_ms = median_ms(lambda: pillow_load(inputs[".tif"]), runs)

    lines += ["| format | calstool load ms (whole process) | packed load ms | ratio | target <= 1.3 | met |",
              "|---|---|---|---|---|---|"]
    rows_of_speed, rows_of_threads = [], []
    for format, extension, title in FORMATS:
        path = inputs[extension]
        calstool_whole, calstool_load = calstool_load_ms(path, runs)
        packed = median_ms(lambda: calsfilter.load(path, packed=True), runs)
        lines.append(f"| {title} | {calstool_load:.1f} ({calstool_whole:.1f}) | {packed:.1f} | "
                     f"{packed / calstool_load:.2f} | 1.3 | {verdict(packed <= 1.3 * calstool_load)} |")

        boolean = median_ms(lambda: calsfilter.load(path), runs)
        unpacked = median_ms(lambda: packed_then_unpackbits(path), runs)
        plugin = median_ms(lambda: pillow_load(path), runs)
        frombytes = median_ms(lambda: packed_then_frombytes(path), runs)
        rows_of_speed.append(f"| {title} | {boolean:.1f} | {unpacked:.1f} | {verdict(boolean <= unpacked)} | "
                             f"{plugin:.1f} | {tiff_ms:.1f} | {verdict(plugin < tiff_ms)} | {frombytes:.1f} | "
                             f"{plugin / frombytes:.2f} | {verdict(plugin <= 1.25 * frombytes)} |")

        one, four = threads_against_one(lambda: calsfilter.load(path, packed=True), runs)
        one_pillow, four_pillow = threads_against_one(lambda: pillow_load(path), runs)
        # The same with the plugin's fill on the loading thread alone, as Pillow's own unpacking runs.
        _bands.THREADS, band_threads = 1, _bands.THREADS
        one_alone, four_alone = threads_against_one(lambda: pillow_load(path), runs)
        _bands.THREADS = band_threads
        # Four at once against four in a row: the wall time of four threads over four times one's.
        ratio, ratio_pillow = four / (THREADS * one), four_pillow / (THREADS * one_pillow)
        rows_of_threads.append(f"| {title} | {one:.1f} | {four:.1f} | {ratio:.2f} | "
                               f"{one_pillow:.1f} | {four_pillow:.1f} | {ratio_pillow:.2f} | "
                               f"{verdict(ratio_pillow <= 0.5)} | {one_alone:.1f} | {four_alone:.1f} | "
                               f"{four_alone / (THREADS * one_alone):.2f} |")

    lines += ["", "| format | bool load ms | packed + unpackbits ms | bool within | Pillow plugin ms | "
              "Pillow libtiff G4 TIFF ms | plugin faster | packed + frombytes ms | plugin ratio | within 1.25 |",
              "|---|---|---|---|---|---|---|---|---|---|"] + rows_of_speed
    lines += ["", f"Threads loading the same file at once, {LOADS_PER_THREAD} loads each: four threads' wall time "
              "against four loads in a row (4 x one thread's time); below 1 is faster.", "",
              "| format | one thread ms | four at once ms | ratio | one Pillow thread ms | four at once ms | "
              "ratio | <= 0.5 | Pillow, fill on the loading thread: one ms | four ms | ratio |",
              "|---|---|---|---|---|---|---|---|---|---|---|"] + rows_of_threads
    lines += ["", "One load alone spreads over several cores: the tiled formats' tiles over the codec's helper "
              "threads, the plugin's unpacking into Pillow's one byte a pixel over bands of rows. Loads at once "
              "share the band threads out among them (four loads: a quarter each, their own thread working "
              "too), instead of one taking them all while the others oversubscribe the cores. The last columns "
              "show the plugin with its unpacking always on the loading thread. The load average of the "
              f"machine during the run: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores."]
    lines += [""] + measure_batch(runs)
    return lines


def make_batch(folder):
    """BATCH_FILES pages of an A4 text page at 200 dpi, in the three formats by turns."""
    page = numpy.ascontiguousarray(calsfilter.load(make_inputs()[".cal"], packed=True)[:2200, :1696 // 8])
    sources = []
    for index in range(BATCH_FILES):
        extension = (".cal", ".ct2", ".ct4")[index % 3]
        path = os.path.join(folder, f"page{index:03}{extension}")
        calsfilter.save(path, page, dpi=200, width=1696)
        sources.append(path)
    return sources


def measure_batch(runs):
    folder = tempfile.mkdtemp(prefix="python-bench-")
    try:
        sources = make_batch(folder)
        out = os.path.join(folder, "out")

        def fresh():
            shutil.rmtree(out, ignore_errors=True)

        def by_hand():
            fresh()
            subprocess.run([CALSTOOL, "convert", "--to", "png", "-o", out, "-q", *sources], check=True)

        def through(route):
            fresh()
            found = _batch.find_calstool
            if route == "pillow":
                _batch.find_calstool = lambda: None
            try:
                results = calsfilter.convert_many(sources, out, to="png")
            finally:
                _batch.find_calstool = found
            assert all(result.status == "done" for result in results)

        hand = median_ms(by_hand, runs)
        calstool = median_ms(lambda: through("calstool"), runs)
        pillow = median_ms(lambda: through("pillow"), runs)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return [f"convert_many of {BATCH_FILES} A4 pages (1696 x 2200) to PNG, {_bands.usable_cores()} processes "
            "or calstool's threads:", "",
            "| calstool's batch by hand ms | convert_many through calstool ms | ratio | convert_many through Pillow ms | "
            "ratio |", "|---|---|---|---|---|",
            f"| {hand:.0f} | {calstool:.0f} | {calstool / hand:.2f} | {pillow:.0f} | {pillow / hand:.2f} |"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--write", action="store_true")
    arguments = parser.parse_args()
    lines = measure(arguments.runs)
    print("\n".join(lines))
    if arguments.write:
        results_file.write_section("python_bench", "## The Python package (bench/python_bench.py)", lines)
        print(f"wrote {results_file.RESULTS}", file=sys.stderr)


if __name__ == "__main__":
    main()
