# SPDX-License-Identifier: MIT
"""info, load and save against calstool of the same build."""

import itertools
import os
import signal
import struct
import threading
import time
import warnings

import numpy
import pytest
from PIL import Image

import calsfilter
import calsfilter.pillow  # noqa: F401  (the warning where an assumed resolution goes on with an image)
from conftest import FORMAT_EXTENSIONS, calstool, page, results_of_threads

# 700 x 530: not a whole number of bytes wide, and more than one 512 x 512 tile each way.
WIDTH, HEIGHT = 700, 530
CT4_ORIENTATION_MARK_AT = 30  # 4 bytes; without the mark a CT4 file is in view perspective 6


@pytest.mark.parametrize("format", ["cals1", "cals2"])
@pytest.mark.parametrize("perspective", range(1, 9))
def test_upright_load_equals_calstools_upright_output(tmp_path, calstool_upright, format, perspective):
    stored = page(WIDTH, HEIGHT, seed=perspective)
    path = tmp_path / ("page" + FORMAT_EXTENSIONS[format])
    calsfilter.save(path, stored, dpi=(300, 300), view_perspective=perspective)

    described = calsfilter.info(path)
    assert (described.format, described.width, described.height) == (format, WIDTH, HEIGHT)
    assert described.view_perspective == perspective
    numpy.testing.assert_array_equal(calsfilter.load(path, upright=False), stored)
    upright = calsfilter.load(path)
    assert upright.dtype == numpy.bool_ and upright.flags.c_contiguous
    numpy.testing.assert_array_equal(upright, calstool_upright(path))
    numpy.testing.assert_array_equal(calsfilter.load(path, packed=True), numpy.packbits(upright, axis=1))


@pytest.mark.parametrize("marked, perspective", [(True, 1), (False, 6)])
def test_ct4_orientation_mark_against_calstool(tmp_path, calstool_upright, marked, perspective):
    stored = page(WIDTH + 4, HEIGHT)  # CT4 holds whole bytes: 704 columns
    path = tmp_path / "page.ct4"
    calsfilter.save(path, stored, dpi=200)
    if not marked:
        with open(path, "r+b") as file:
            file.seek(CT4_ORIENTATION_MARK_AT)
            file.write(bytes(4))
    assert calsfilter.info(path).view_perspective == perspective
    numpy.testing.assert_array_equal(calsfilter.load(path, upright=False), stored)
    numpy.testing.assert_array_equal(calsfilter.load(path), calstool_upright(path))


@pytest.mark.parametrize("perspective", range(1, 9))
def test_ct4_save_makes_the_rows_upright(tmp_path, perspective):
    # CT4 has no orientation record: what is written is the upright page, its resolution turned.
    stored = page(704, 528, seed=perspective)
    cals = tmp_path / "page.cal"
    ct4 = tmp_path / "page.ct4"
    with pytest.warns(calsfilter.CalsWarning, match="holds one"):
        calsfilter.save(cals, stored, view_perspective=perspective, dpi=(300, 400))
    with pytest.warns(calsfilter.CalsWarning, match="holds one"):
        calsfilter.save(ct4, stored, view_perspective=perspective, dpi=(300, 400))
    assert calsfilter.info(ct4).view_perspective == 1
    numpy.testing.assert_array_equal(calsfilter.load(ct4), calsfilter.load(cals))


@pytest.mark.parametrize("format, compression", [("cals1", "CALS Raster"), ("cals2", "CCITT G4,Tiled"),
                                                 ("ct4", "CCITT G4")])
def test_info_record(tmp_path, format, compression):
    path = tmp_path / "page.bin"
    calsfilter.save(path, page(64, 40), format=format, dpi=400, view_perspective=1)
    assert calsfilter.info(path) == calsfilter.Info(format, 64, 40, (400, 400), 1, compression)
    assert calsfilter.info(str(path)) == calsfilter.info(os.fsencode(path))


def test_packed_rows_save_and_load(tmp_path):
    stored = page(WIDTH, HEIGHT)
    packed = numpy.packbits(stored, axis=1)
    path = tmp_path / "page.ct2"
    calsfilter.save(path, packed, width=WIDTH)
    loaded = calsfilter.load(path, packed=True)
    assert loaded.dtype == numpy.uint8 and loaded.shape == (HEIGHT, (WIDTH + 7) // 8)
    numpy.testing.assert_array_equal(loaded, packed)


def test_format_from_extension_and_name(tmp_path):
    for name, format in [("a.cal", "cals1"), ("b.CT1", "cals1"), ("c.ct2", "cals2"), ("d.ct4", "ct4")]:
        calsfilter.save(tmp_path / name, page(32, 8))
        assert calsfilter.info(tmp_path / name).format == format
    calsfilter.save(tmp_path / "e.out", page(32, 8), format="ct2")
    assert calsfilter.info(tmp_path / "e.out").format == "cals2"
    with pytest.raises(ValueError, match="format"):
        calsfilter.save(tmp_path / "f.png", page(32, 8))
    with pytest.raises(ValueError, match="format"):
        calsfilter.save(tmp_path / "g.cal", page(32, 8), format="tiff")


IMAGE = page(40, 30)


@pytest.mark.parametrize("array, error", [
    ([[True, False]], TypeError),                        # not an array
    (IMAGE.astype(numpy.uint8), TypeError),              # uint8 without width: not packed rows
    (IMAGE.astype(numpy.float32), TypeError),            # not bool
    (IMAGE[numpy.newaxis], ValueError),                  # 3-D
    (IMAGE[0], ValueError),                              # 1-D
    (IMAGE[:, ::2], ValueError),                         # not contiguous
    (numpy.asfortranarray(IMAGE), ValueError),           # contiguous by columns only
    (numpy.zeros((0, 8), dtype=bool), ValueError),       # no rows
])
def test_bad_arrays(tmp_path, array, error):
    with pytest.raises(error):
        calsfilter.save(tmp_path / "page.cal", array)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("arguments", [{"view_perspective": 9}, {"view_perspective": 0}, {"dpi": 0},
                                       {"dpi": (300,)}, {"width": 41}])
def test_bad_save_arguments(tmp_path, arguments):
    with pytest.raises(ValueError):
        calsfilter.save(tmp_path / "page.cal", numpy.packbits(IMAGE, axis=1) if "width" in arguments else IMAGE,
                        **arguments)
    assert os.listdir(tmp_path) == []


def failure_line(path):
    """calstool's line for a file it cannot describe, without its own name in front."""
    result = calstool("info", str(path), check=False)
    assert result.returncode == 1
    return result.stderr.strip().removeprefix("calstool: ")


def cals_header_text(rtype):
    """A CALS text header of the usual records, with the rtype given."""
    records = ["srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE", "srcgph: NONE",
               "doccls: NONE", "rtype: " + rtype, "rorient: 000,270", "rpelcnt: 000100,000100",
               "rdensty: 0200", "notes: NONE"]
    return b"".join(record.encode().ljust(128, b" ") for record in records).ljust(2048, b" ")


def test_refusals_carry_the_code_and_calstools_reason(tmp_path):
    # Files that start as CALS headers, which calstool reports with the filter's own reason (it
    # says of other files which of all its formats they are not).
    malformed = tmp_path / "rtype3.cal"
    malformed.write_bytes(cals_header_text("3"))
    cut = tmp_path / "cut.cal"
    cut.write_bytes(cals_header_text("1")[:300])
    for path, code in [(malformed, -9), (cut, -7)]:
        for call in (calsfilter.info, calsfilter.load):
            with pytest.raises(calsfilter.CalsError) as caught:
                call(path)
            error = caught.value
            assert isinstance(error, OSError)
            assert (error.code, error.errno, error.filename) == (code, code, str(path))
            assert str(error) == failure_line(path)


def as_open_raises(path):
    with pytest.raises(OSError) as caught:
        open(path, "rb").close()
    return caught.value


def unreadable(tmp_path):
    path = tmp_path / "locked.cal"
    calsfilter.save(path, IMAGE)
    os.chmod(path, 0)
    if os.access(path, os.R_OK):
        pytest.skip("refused access cannot be shown to a user who may read every file (root)")
    return path


@pytest.mark.parametrize("make, expected", [
    (lambda tmp_path: tmp_path / "missing.cal", FileNotFoundError),
    (unreadable, PermissionError),
    (lambda tmp_path: tmp_path, IsADirectoryError),
])
@pytest.mark.parametrize("call", [calsfilter.info, calsfilter.load])
def test_system_errors_are_pythons_own(tmp_path, make, expected, call):
    path = make(tmp_path)
    with pytest.raises(expected) as caught:
        call(path)
    error = caught.value
    if expected is not IsADirectoryError:
        reference = as_open_raises(path)
        assert (error.errno, error.strerror) == (reference.errno, reference.strerror)
    assert error.filename == path and error.strerror


def test_a_fifo_is_refused_at_once(tmp_path):
    fifo = tmp_path / "pipe.cal"
    os.mkfifo(fifo)
    for call in (calsfilter.info, calsfilter.load):
        with pytest.raises(calsfilter.CalsError, match="FIFO"):
            call(fifo)


@pytest.mark.parametrize("where, expected", [
    ("no/page.cal", FileNotFoundError),
    ("file.txt/page.cal", NotADirectoryError),
    ("folder", IsADirectoryError),
])
def test_save_reports_the_systems_reason(tmp_path, where, expected):
    (tmp_path / "file.txt").write_text("x")
    (tmp_path / "folder").mkdir()
    with pytest.raises(expected) as caught:
        calsfilter.save(tmp_path / where, IMAGE, format="cals1")
    assert caught.value.filename == tmp_path / where and caught.value.errno


def test_damaged_data_raises_with_the_reason(tmp_path):
    for format, extension in FORMAT_EXTENSIONS.items():
        path = tmp_path / ("page" + extension)
        calsfilter.save(path, page(1024, 1024))
        data = path.read_bytes()
        path.write_bytes(data[: len(data) * 2 // 3])
        with pytest.raises(calsfilter.CalsError) as caught:
            calsfilter.load(path)
        assert caught.value.code < 0 and caught.value.reason


def test_a_type1_file_of_its_header_alone_is_a_white_page(tmp_path):
    path = tmp_path / "white.cal"
    calsfilter.save(path, page(300, 200))
    path.write_bytes(path.read_bytes()[:2048])
    loaded = calsfilter.load(path)
    assert loaded.shape == (200, 300) and not loaded.any()
    calstool("convert", str(path), str(tmp_path / "white.pbm"))
    # calstool reads it too; a single byte of data, though, cannot hold 200 rows.
    path.write_bytes(path.read_bytes() + b"\x00")
    with pytest.raises(calsfilter.CalsError):
        calsfilter.load(path)


def test_size_limit_holds_before_the_load(tmp_path):
    path = tmp_path / "page.ct4"
    calsfilter.save(path, page(64, 64))
    with pytest.raises(calsfilter.CalsError, match="pixel limit") as caught:
        calsfilter.load(path, max_pixels=64 * 64 - 1)
    assert caught.value.code == -1002
    assert calsfilter.load(path, max_pixels=64 * 64).shape == (64, 64)


def test_failed_save_leaves_the_old_file(tmp_path):
    path = tmp_path / "page.ct4"
    calsfilter.save(path, page(64, 64))
    os.chmod(path, 0o640)
    before = path.read_bytes()
    # A height beyond what the CT4 header holds: the filter refuses it.
    with pytest.raises(calsfilter.CalsError) as caught:
        calsfilter.save(path, numpy.zeros((65536, 8), dtype=bool))
    assert caught.value.code == -13 and caught.value.filename == str(path)
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["page.ct4"]
    calsfilter.save(path, page(32, 32))
    assert os.stat(path).st_mode & 0o777 == 0o640


def test_save_through_a_link_replaces_its_target(tmp_path):
    target = tmp_path / "real.ct4"
    calsfilter.save(target, page(64, 64))
    link = tmp_path / "link.ct4"
    link.symlink_to(target.name)
    calsfilter.save(link, page(32, 16))
    assert link.is_symlink() and calsfilter.info(target).width == 32


def test_threads_load_at_once(tmp_path):
    paths = []
    for index, extension in enumerate(list(FORMAT_EXTENSIONS.values()) * 2):
        path = tmp_path / f"page{index}{extension}"
        calsfilter.save(path, page(1200 + 8 * index, 900, seed=index))
        paths.append(path)
    expected = [calsfilter.load(path) for path in paths]

    def load_three_times(index):
        return [calsfilter.load(paths[index]) for _ in range(3)][-1]

    for got, want in zip(results_of_threads(load_three_times, len(paths)), expected):
        numpy.testing.assert_array_equal(got, want)


def test_a_forked_child_loads_after_its_parent(tmp_path):
    # The parent's loads have started the threads that unpack in bands; a forked child has none.
    path = tmp_path / "page.ct2"
    calsfilter.save(path, page(2000, 3000))
    expected = calsfilter.load(path)
    child = os.fork()
    if child == 0:
        try:
            same = numpy.array_equal(calsfilter.load(path), expected)
        finally:
            os._exit(0 if same else 1)
    for _ in range(600):
        finished, status = os.waitpid(child, os.WNOHANG)
        if finished:
            break
        threading.Event().wait(0.05)
    else:
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)
        pytest.fail("the forked child's load did not finish in 30 s")
    assert os.waitstatus_to_exitcode(status) == 0


def ct4_declaring(tmp_path, width, height, size):
    """A CT4 file of a small page whose header declares width x height, padded to size bytes."""
    path = tmp_path / "bomb.ct4"
    calsfilter.save(path, page(64, 64))
    data = bytearray(path.read_bytes())
    data[4:6] = struct.pack("<H", height)
    data[6:8] = struct.pack("<H", width // 8)
    path.write_bytes(bytes(data) + bytes(size - len(data)))
    return path


def test_byte_budget_refuses_before_allocating(tmp_path):
    # 65 KB declaring 65528 x 61000: 4.5 GB as bool pixels, refused from the header alone.
    path = ct4_declaring(tmp_path, 65528, 61000, 65_000)
    assert calsfilter.info(path)[1:3] == (65528, 61000)
    with pytest.raises(calsfilter.CalsError, match="max_bytes") as caught:
        calsfilter.load(path)
    assert caught.value.code == -1101 and str(calsfilter.DEFAULT_MAX_BYTES) in str(caught.value)
    # Packed rows fit the budget; the file's data then ends long before its rows do.
    with pytest.raises(calsfilter.CalsError) as caught:
        calsfilter.load(path, packed=True)
    assert caught.value.code == -7
    small = tmp_path / "small.ct4"
    calsfilter.save(small, page(64, 64))
    for packed, needed in [(False, 64 * 64 + 8 * 64), (True, 8 * 64)]:
        with pytest.raises(calsfilter.CalsError, match="budget"):
            calsfilter.load(small, packed=packed, max_bytes=needed - 1)
        assert calsfilter.load(small, packed=packed, max_bytes=needed).shape[0] == 64


def swap_by_rename(path, first, second):
    """Puts first's and second's bytes at path in turn, each by a rename over the name."""
    for index in itertools.count():
        staged = path.with_name(f".staged{index % 2}")
        staged.write_bytes(second if index % 2 else first)
        os.replace(staged, path)
        yield


def rewrite_in_place(path, first, second):
    """Writes first's and second's bytes into the file at path in turn, the same file each time.

    A file's times come from the kernel's coarse clock (a tick of a few milliseconds), so two
    rewrites within one tick that end at the old size leave no trace that any reader could see;
    the rewrites are a tick and more apart, as edits by people and programs are."""
    for index in itertools.count():
        with open(path, "r+b") as file:
            file.truncate(0)
            file.write(second if index % 2 else first)
        time.sleep(0.02)
        yield


@pytest.mark.parametrize("writer", [swap_by_rename, rewrite_in_place])
def test_a_file_replaced_while_it_is_read_gives_one_image_or_fails(tmp_path, writer):
    images = {}
    for name, (width, height) in [("tall", (130, 200)), ("small", (64, 48))]:
        images[name] = page(width, height, seed=width)
        calsfilter.save(tmp_path / f"{name}.ct2", images[name])
    first, second = ((tmp_path / f"{name}.ct2").read_bytes() for name in images)
    path = tmp_path / "page.ct2"
    path.write_bytes(first)
    stop = threading.Event()

    def replace_until_stopped():
        for _ in writer(path, first, second):
            if stop.is_set():
                return

    replacer = threading.Thread(target=replace_until_stopped)
    replacer.start()
    loads = refused = 0
    deadline = time.monotonic() + 1.0
    try:
        while time.monotonic() < deadline:
            try:
                loaded = calsfilter.load(path)
            except (calsfilter.CalsError, FileNotFoundError):
                refused += 1
                continue
            loads += 1
            assert any(loaded.shape == image.shape and numpy.array_equal(loaded, image) for image in images.values())
    finally:
        stop.set()
        replacer.join()
    assert loads > 0, f"no load succeeded ({refused} refused)"


def test_values_changed_on_the_way_are_warned(tmp_path):
    cases = [
        ("page.cal", 150, "150 dpi written as 200 dpi"),
        ("page.ct2", 150, "150 dpi written as 200 dpi"),
        ("page.cal", (300, 600), "CALS Type 1 holds one; 300 dpi written"),
        ("page.ct2", (300, 600), "CALS Type 2 holds one; 300 dpi written"),
        ("page.ct4", (300, 600), "CT4 holds one; 300 dpi written"),
    ]
    for name, dpi, message in cases:
        with pytest.warns(calsfilter.CalsWarning, match=message):
            calsfilter.save(tmp_path / name, IMAGE, dpi=dpi)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for name in ("page.cal", "page.ct2", "page.ct4"):
            calsfilter.save(tmp_path / name, IMAGE, dpi=300)
            calsfilter.save(tmp_path / name, IMAGE, dpi=150 if name == "page.ct4" else 200)


def test_an_assumed_resolution_is_told_apart(tmp_path):
    path = tmp_path / "page.cal"
    path.write_bytes(cals_header_text("1").replace(b"rdensty: 0200", b"notes: NONE  "))
    described = calsfilter.info(path)
    assert described.dpi == (200, 200) and described.dpi_assumed
    # Where the assumed resolution goes on with the image, it is said.
    with pytest.warns(calsfilter.CalsWarning, match="200 dpi assumed"), Image.open(path) as image:
        assert image.info["dpi"] == (200, 200) and image.info["dpi_assumed"]
    calsfilter.save(path, IMAGE, dpi=200)
    assert not calsfilter.info(path).dpi_assumed
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        Image.open(path).close()
