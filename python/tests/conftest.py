# SPDX-License-Identifier: MIT
"""Shared fixtures: calstool of the same build, small pages with a known pattern, and calstool's
own upright reading of a file (its PBM output) to compare with."""

import os
import subprocess
import threading

import numpy
import pytest

BINARY_DIR = os.environ.get("CALS_BINARY_DIR", "")
CALSTOOL = os.path.join(BINARY_DIR, "bin", "calstool")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

FORMAT_EXTENSIONS = {"cals1": ".cal", "cals2": ".ct2", "ct4": ".ct4"}


def page(width, height, seed=0):
    """A page that no turn or mirror maps onto itself: a corner mark, lines and noise."""
    rng = numpy.random.default_rng(seed)
    bits = rng.random((height, width)) < 0.02
    bits[:9, :17] = True  # the top-left corner mark, wider than tall
    bits[height // 3, :] = True
    bits[:, width // 5] = True
    bits[height - 1, width - 1] = True
    return bits


def read_pbm(path):
    """A raw PBM (P4) as a bool array, True = black."""
    with open(path, "rb") as file:
        data = file.read()
    fields, position = [], 0
    while len(fields) < 3:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    assert fields[0] == b"P4"
    width, height = int(fields[1]), int(fields[2])
    rows = numpy.frombuffer(data, dtype=numpy.uint8, offset=position + 1).reshape(height, (width + 7) // 8)
    return numpy.unpackbits(rows, axis=1, count=width).view(bool)


def results_of_threads(work, count):
    """work(index) on count threads that start together; their results, by index."""
    results = [None] * count
    barrier = threading.Barrier(count)

    def run(index):
        barrier.wait()
        results[index] = work(index)

    threads = [threading.Thread(target=run, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


def calstool(*arguments, check=True):
    return subprocess.run([CALSTOOL, *arguments], capture_output=True, text=True, check=check)


@pytest.fixture
def calstool_upright(tmp_path):
    """calstool's upright page of a file: its conversion to PBM."""
    def convert(path):
        out = tmp_path / (os.path.basename(path) + ".pbm")
        calstool("convert", str(path), str(out))
        return read_pbm(out)
    return convert


def pytest_configure(config):
    if not os.path.exists(CALSTOOL):
        raise pytest.UsageError(f"calstool is missing at {CALSTOOL}: set CALS_BINARY_DIR to a build tree")
