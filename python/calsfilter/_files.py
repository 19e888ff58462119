# SPDX-License-Identifier: MIT
"""info, load and save through the filter's three entry points."""

from __future__ import annotations

import contextlib
import ctypes
import errno
import os
import stat
import warnings
from collections import namedtuple
from typing import Optional, Tuple, Union

import numpy

from . import _bands, _orientation, _records
from ._library import library
from ._records import FLT_SUCCESS

DEFAULT_MAX_PIXELS = 4_000_000_000  # as calstool: refused before any memory is taken
# What a load may allocate for the pixels, checked against the header's size before anything is
# allocated: 2 GiB holds an A0 drawing at 400 dpi as bool pixels eight times over, and leaves a
# machine of 24 GB room for a pool of loads. max_bytes= raises it (None: no budget).
DEFAULT_MAX_BYTES = 2 * 1024**3
DEFAULT_RESOLUTION = 200  # what a file without a resolution stands for
INT32_MAX = 2**31 - 1

FORMAT_CODES = {"cals1": _records.FMT_CALS_TYPE1, "cals2": _records.FMT_CALS_TYPE2, "ct4": _records.FMT_CT4}
FORMAT_NAMES = {code: name for name, code in FORMAT_CODES.items()}
FORMAT_ALIASES = {"cals": "cals1", "ct1": "cals1", "ct2": "cals2"}
FORMAT_TITLES = {"cals1": "CALS Type 1", "cals2": "CALS Type 2", "ct4": "CT4"}
EXTENSIONS = {".cal": "cals1", ".ct1": "cals1", ".ct2": "cals2", ".ct4": "ct4"}

# A CALS Type 1 file holds one G4 stream from this offset, and every row costs at least one bit.
TYPE1_DATA_OFFSET = _records.CALS_HEADER_SIZE

# Where the kernel reopens a file that this process holds open: the same file, whatever has
# been renamed over its name since.
_OPEN_FILES = "/proc/self/fd"

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Resolution = Union[int, float, Tuple[Union[int, float], Union[int, float]]]

Info = namedtuple("Info", "format width height dpi view_perspective compression dpi_assumed",
                  defaults=(False,))
Info.__doc__ = """What the filter reports about a file: format ("cals1", "cals2" or "ct4"), width
and height as stored, dpi (x, y), view_perspective (1 to 8), the compression name, and
dpi_assumed: True when the file gives no resolution and dpi is the 200 dpi that stands for it."""


class CalsError(OSError):
    """A refusal of the filter or of this package: errno is the result code, strerror the reason
    that calstool gives for it, filename the file. A file that is missing or may not be read
    raises FileNotFoundError or PermissionError instead, as open() does."""

    def __init__(self, code, reason=None, filename=None):
        if reason is None:
            reason = _records.reason(code)
        if filename is None:
            super().__init__(code, reason)
        else:
            super().__init__(code, reason, filename)

    @property
    def code(self):
        return self.errno

    @property
    def reason(self):
        return self.strerror

    def __str__(self):
        name = os.fsdecode(self.filename) if self.filename is not None else "calsfilter"
        return f"{name}: {self.strerror} (code {self.errno})"


class CalsWarning(UserWarning):
    """A value changed on the way, where calstool says so too: a resolution rounded to a CALS
    density, a y resolution that the format cannot hold."""


def _error(code, path, detail=None):
    reason = _records.reason(code)
    return CalsError(code, f"{reason}: {detail}" if detail else reason, os.fspath(path))


def _os_error(number, path):
    """The OSError subclass that open() raises for number, with errno, strerror and filename
    (the name as the caller gave it, as open() keeps it)."""
    return OSError(number, os.strerror(number), path)


def _file_name(path):
    return os.fsencode(os.fspath(path))


class Source:
    """A file held open for reading: the filter reads it through the process's own link to the
    open file, so that its description and its pixels come from one file even when another is
    renamed over the name in between."""

    def __init__(self, descriptor, path, owned):
        self.descriptor = descriptor
        self.path = path  # the caller's name, for messages
        self._owned = owned
        if os.path.isdir(_OPEN_FILES):
            self.filter_name = os.fsencode(f"{_OPEN_FILES}/{descriptor}")
        else:
            self.filter_name = _file_name(path)

    def stamp(self):
        """What changes when the file is written in place."""
        facts = os.fstat(self.descriptor)
        return facts.st_size, facts.st_mtime_ns, facts.st_ctime_ns

    def size(self):
        return os.fstat(self.descriptor).st_size

    def close(self):
        if self._owned and self.descriptor is not None:
            os.close(self.descriptor)
        self.descriptor = None


def _check_regular(descriptor, path):
    mode = os.fstat(descriptor).st_mode
    if stat.S_ISDIR(mode):
        raise _os_error(errno.EISDIR, path)
    if not stat.S_ISREG(mode):
        kind = "a FIFO" if stat.S_ISFIFO(mode) else "a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) else \
            "a socket" if stat.S_ISSOCK(mode) else "not a file"
        raise _error(_records.ERR_NOT_A_FILE, path, kind)


@contextlib.contextmanager
def open_source(path):
    """path opened for the filter, as a Source. A missing file raises FileNotFoundError, one
    that may not be read PermissionError, as open() does; a FIFO is refused, not waited on."""
    if isinstance(path, Source):
        yield path
        return
    flags = os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_NONBLOCK", 0)
    try:
        descriptor = os.open(_file_name(path), flags)
    except OSError as error:
        raise _os_error(error.errno, path) from None
    source = Source(descriptor, path, owned=True)
    try:
        _check_regular(descriptor, path)
        yield source
    finally:
        source.close()


def source_of_descriptor(descriptor, path):
    """A Source over a descriptor that the caller keeps open (a Pillow file object's)."""
    _check_regular(descriptor, path)
    return Source(descriptor, path, owned=False)


def describe(path):
    """fltInfo of the file (a path or a Source): its FileInfo record."""
    with open_source(path) as source:
        return _describe_source(source)


def _describe_source(source):
    lib = library()
    # A handle of the kernel's own: fltInfo reads through kernRead.
    handle = lib.kernOpen(source.filter_name, _records.KERN_O_RDONLY, _records.KERN_S_IREAD)
    if handle == -1:
        raise _error(_records.FLT_ERR_FILE_OPEN, source.path)
    facts = _records.FileInfo()
    request = _records.InfoRequest(fileName=source.filter_name, fileHandle=handle, fileInfo=ctypes.pointer(facts))
    try:
        result = lib.fltInfo(ctypes.byref(request))
    finally:
        lib.kernClose(handle)
    if result != FLT_SUCCESS:
        raise _error(result, source.path)
    return facts


def resolution_known(facts):
    return 0 < facts.xResolution <= INT32_MAX


def resolution(facts):
    x = facts.xResolution if resolution_known(facts) else DEFAULT_RESOLUTION
    y = facts.yResolution if 0 < facts.yResolution <= INT32_MAX else x
    return x, y


def _compression(facts):
    chars = []
    for unit in facts.compressionName:
        if unit == 0:
            break
        chars.append(chr(unit))
    return "".join(chars)


def info(path: PathLike) -> Info:
    """What the filter reports about the file at path, as an Info record."""
    facts = describe(path)
    return Info(format=FORMAT_NAMES.get(facts.formatCode, str(facts.formatCode)), width=facts.width,
                height=facts.height, dpi=resolution(facts), view_perspective=facts.viewPerspective,
                compression=_compression(facts), dpi_assumed=not resolution_known(facts))


def load_bytes(facts, upright=True, packed=False):
    """What a load of the file described by facts allocates for its pixels: the stored rows
    packed, and the bool pixels or the turned packed rows made from them."""
    width, height = facts.width, facts.height
    rows = height * ((width + 7) // 8)
    if not packed:
        return rows + width * height
    turned = upright and facts.viewPerspective != 1
    return rows * 2 if turned else rows


def _check_size(source, facts, max_pixels, max_bytes, needed):
    path = source.path
    width, height = facts.width, facts.height
    if not (0 < width <= INT32_MAX and 0 < height <= INT32_MAX):
        raise _error(_records.ERR_BAD_SIZE, path, f"{width} x {height}")
    if max_pixels is not None and width * height > max_pixels:
        raise _error(_records.ERR_TOO_LARGE, path,
                     f"{width} x {height} is {width * height} pixels, the limit {max_pixels}")
    if max_bytes is not None and needed > max_bytes:
        raise _error(_records.ERR_OVER_BUDGET, path,
                     f"{width} x {height} needs {needed} bytes, the budget is {max_bytes} (max_bytes= raises it)")
    # Refused before the rows are allocated: a tiny file may declare a huge image. The rule of
    # calstool and the desktop loaders (tools/host/load_checks.c): a file of the header alone
    # is how some writers store a white page, which the filter reads as such.
    if facts.formatCode == _records.FMT_CALS_TYPE1:
        size = source.size()
        data = max(size - TYPE1_DATA_OFFSET, 0)
        if size != TYPE1_DATA_OFFSET and data < (height + 7) // 8:
            raise _error(_records.FLT_ERR_FILE_READ, path, f"its data cannot hold {height} rows")


# What a load must find as the description did, or the rows are another file's.
_SIZING_FIELDS = ("formatCode", "width", "height", "viewPerspective", "xResolution", "yResolution")


def _same_sizing(first, second):
    return all(getattr(first, field) == getattr(second, field) for field in _SIZING_FIELDS)


def _fltload(source, facts):
    """The stored rows of the file that facts describe, packed, 1 = black."""
    width, height = facts.width, facts.height
    stride = (width + 7) // 8
    rows = numpy.zeros((height, stride), dtype=numpy.uint8)
    x_dpi, y_dpi = resolution(facts)
    bitmap = _records.BitmapDesc(width=width, height=height, viewPerspective=facts.viewPerspective,
                                 xResolution=x_dpi, yResolution=y_dpi, bytesPerLine=stride,
                                 bits=rows.ctypes.data)
    reported = _records.FileInfo.from_buffer_copy(facts)
    request = _records.LoadRequest(fileName=source.filter_name, bitmap=ctypes.pointer(bitmap),
                                   fileInfo=ctypes.pointer(reported))
    result = library().fltLoad(ctypes.byref(request))
    if result != FLT_SUCCESS:
        raise _error(result, source.path)
    if width % 8:
        rows[:, -1] &= (0xFF << (8 - width % 8)) & 0xFF
    return rows, reported


def load_stored_rows(path, facts, max_pixels=DEFAULT_MAX_PIXELS, max_bytes=DEFAULT_MAX_BYTES, needed=None):
    """fltLoad of the file that describe() reported as facts: its stored rows, packed, most
    significant bit first, 1 = black, the bits after the width clear. A file that is not the one
    described any more raises CalsError "the file changed while it was read"."""
    with open_source(path) as source:
        stamp = source.stamp()
        _check_size(source, facts, max_pixels, max_bytes,
                    load_bytes(facts, packed=True, upright=False) if needed is None else needed)
        rows, reported = _fltload(source, facts)
        if source.stamp() != stamp or not _same_sizing(reported, facts) or \
                not _same_sizing(_describe_source(source), facts):
            raise _error(_records.ERR_CHANGED, source.path)
        return rows


def read_stored_rows(path, max_pixels=DEFAULT_MAX_PIXELS, max_bytes=DEFAULT_MAX_BYTES, upright=True, packed=False):
    """The file's description and its stored rows, from one and the same file: a file written
    over while it was read is described and read once more, then refused."""
    with open_source(path) as source:
        for attempt in range(2):
            facts = _describe_source(source)
            try:
                needed = load_bytes(facts, upright=upright, packed=packed)
                return facts, load_stored_rows(source, facts, max_pixels, max_bytes, needed)
            except CalsError as error:
                if error.code != _records.ERR_CHANGED or attempt:
                    raise
    raise AssertionError("unreachable")


def unpack(rows, width):
    """Packed rows as a C-contiguous bool array of the given width, unpacked band by band."""
    pixels = numpy.empty((rows.shape[0], width), dtype=numpy.uint8)

    def unpack_band(first, last):
        pixels[first:last] = numpy.unpackbits(rows[first:last], axis=1, count=width)

    _bands.for_each_band(rows.shape[0], unpack_band)
    return pixels.view(numpy.bool_)


def load(path: PathLike, upright: bool = True, packed: bool = False, max_pixels: Optional[int] = DEFAULT_MAX_PIXELS,
         max_bytes: Optional[int] = DEFAULT_MAX_BYTES) -> numpy.ndarray:
    """The image in the file at path as a numpy array, True = black (the files' own sense: ink
    is True; numpy.asarray of a Pillow mode "1" image is the other way round).

    upright (the default) applies the file's view perspective, as calstool's PNG output does;
    upright=False gives the rows as stored. packed=True gives uint8 rows of eight pixels a byte,
    most significant bit first (numpy.packbits' layout), an eighth of the memory. An image above
    max_pixels, or whose load would take more than max_bytes (DEFAULT_MAX_BYTES, 2 GiB; None: no
    limit), is refused from its header, before any memory is taken for it. A missing file raises
    FileNotFoundError, one that may not be read PermissionError; the filter's refusals CalsError.
    """
    with _bands.load_in_flight():
        facts, rows = read_stored_rows(path, max_pixels, max_bytes, upright=upright, packed=packed)
        perspective = facts.viewPerspective
        if not upright or perspective == 1:
            return rows if packed else unpack(rows, facts.width)
        return _orientation.upright_from_packed(rows, facts.width, perspective, packed, _bands.for_each_band)


def format_code(path, format):
    """The filter's format code of a format name, or of path's extension when format is None."""
    if format is None:
        extension = os.path.splitext(os.fsdecode(os.fspath(path)))[1].lower()
        if extension not in EXTENSIONS:
            raise ValueError(f"cannot tell the format from {os.fsdecode(os.fspath(path))!r}: "
                             f"give format= (cals1, cals2 or ct4) or use .cal, .ct1, .ct2 or .ct4")
        return FORMAT_CODES[EXTENSIONS[extension]]
    key = str(format).lower()
    key = FORMAT_ALIASES.get(key, key)
    if key not in FORMAT_CODES:
        raise ValueError(f"unknown format {format!r}: the filter writes cals1, cals2 and ct4")
    return FORMAT_CODES[key]


def _resolution_pair(dpi):
    pair = (dpi, dpi) if isinstance(dpi, (int, numpy.integer, float)) else tuple(dpi)
    if len(pair) != 2:
        raise ValueError(f"dpi must be a number or an (x, y) pair, not {dpi!r}")
    values = []
    for value in pair:
        rounded = int(round(float(value)))
        if not 0 < rounded <= INT32_MAX:
            raise ValueError(f"dpi {value!r} is not a positive resolution")
        values.append(rounded)
    return tuple(values)


def packed_rows(array, width=None):
    """The rows of array (2-D, bool, or uint8 packed rows with width) packed, and the width."""
    if not isinstance(array, numpy.ndarray):
        raise TypeError(f"the image must be a numpy array or a Pillow image, not {type(array).__name__}")
    if array.ndim != 2:
        raise ValueError(f"the image must be a 2-D array (height, width), not {array.ndim}-D")
    if not array.flags.c_contiguous:
        raise ValueError("the image must be a C-contiguous array; numpy.ascontiguousarray(image) makes one")
    if array.dtype == numpy.bool_:
        if width is not None and width != array.shape[1]:
            raise ValueError(f"width {width} differs from the array's {array.shape[1]} columns")
        width = array.shape[1]
        rows = numpy.packbits(array, axis=1)
    elif array.dtype == numpy.uint8 and width is not None:
        if not 0 < width <= array.shape[1] * 8 or array.shape[1] != (width + 7) // 8:
            raise ValueError(f"packed rows of {array.shape[1]} bytes cannot hold a width of {width}")
        rows = array
    else:
        raise TypeError(f"the image must be an array of bool (True = black), or uint8 packed rows "
                        f"with width=, not {array.dtype}")
    if not (0 < width <= INT32_MAX and 0 < array.shape[0] <= INT32_MAX):
        raise ValueError(f"an image of {width} x {array.shape[0]} pixels cannot be saved")
    return rows, width


def _is_pillow_image(image):
    try:
        from PIL import Image
    except ImportError:
        return False
    return isinstance(image, Image.Image)


def pillow_rows(image):
    """A Pillow mode "1" image's rows packed with 1 = black, its width, and its dpi or None."""
    if image.mode != "1":
        raise ValueError(f"cannot write a mode {image.mode!r} image as CALS or CT4: convert it to mode \"1\" "
                         f"first (image.convert(\"1\") dithers; image.point(lambda v: v >= 128, \"1\") thresholds)")
    width, height = image.size
    if not (0 < width and 0 < height):
        raise ValueError(f"an image of {width} x {height} pixels cannot be saved")
    # Pillow's "1;I" packs its white-is-1 pixels inverted: 1 = black, as the files store them.
    rows = numpy.frombuffer(image.tobytes("raw", "1;I"), dtype=numpy.uint8).reshape(height, (width + 7) // 8)
    return rows, width, image.info.get("dpi")


def _diagnose_create(path):
    """The OSError of a file that the filter could not create at path, when the system says why."""
    target = os.path.realpath(os.fspath(path))
    folder = os.path.dirname(target) or "."
    if os.path.isdir(target):
        return _os_error(errno.EISDIR, path)
    try:
        folder_facts = os.stat(folder)
    except OSError as error:
        return _os_error(error.errno, path)
    if not stat.S_ISDIR(folder_facts.st_mode):
        return _os_error(errno.ENOTDIR, path)
    if not os.access(folder, os.W_OK | os.X_OK):
        return _os_error(errno.EACCES, path)
    return None


def _warn_single_resolution(code, x_dpi, y_dpi):
    if x_dpi != y_dpi:
        title = FORMAT_TITLES[FORMAT_NAMES[code]]
        warnings.warn(f"resolution {x_dpi} x {y_dpi} dpi: {title} holds one; {x_dpi} dpi written", CalsWarning,
                      stacklevel=3)


def _warn_density(path, x_dpi):
    written = describe(path).xResolution
    if written != x_dpi:
        warnings.warn(f"resolution {x_dpi} dpi written as {written} dpi, the CALS density it rounds to",
                      CalsWarning, stacklevel=3)


def save(path: PathLike, image, format: Optional[str] = None, dpi: Optional[Resolution] = None,
         view_perspective: int = 1, width: Optional[int] = None) -> None:
    """Writes image to path through the filter: a 2-D bool array (True = black), uint8 packed
    rows with width=, or a Pillow mode "1" image (its pixels as Pillow means them, its dpi).

    format is "cals1", "cals2" or "ct4", by default from the extension (.cal/.ct1, .ct2, .ct4).
    dpi is a number or an (x, y) pair, by default the Pillow image's or 300. The array holds the
    rows as the file stores them, and view_perspective says how they lie on the page (1:
    upright). CT4 has no orientation record, so its rows are made upright first. The file is
    replaced whole or not at all: a failed save leaves what was at path as it was. Where a value
    cannot be written as given, a CalsWarning says so: the formats hold one resolution, and CALS
    rounds it to one of its densities.
    """
    code = format_code(path, format)
    if _is_pillow_image(image):
        rows, width, image_dpi = pillow_rows(image)
        dpi = image_dpi if dpi is None and image_dpi else dpi
        image = rows
    x_dpi, y_dpi = _resolution_pair(300 if dpi is None else dpi)
    _orientation.placement(view_perspective)
    rows, width = packed_rows(image, width)
    height = rows.shape[0]
    if code == _records.FMT_CT4 and view_perspective != 1:
        if _orientation.placement(view_perspective).transposed:
            x_dpi, y_dpi = y_dpi, x_dpi
        page = _orientation.upright(unpack(rows, width), view_perspective)
        rows, (height, width), view_perspective = numpy.packbits(page, axis=1), page.shape, 1
    _warn_single_resolution(code, x_dpi, y_dpi)
    bitmap = _records.BitmapDesc(width=width, height=height, viewPerspective=view_perspective,
                                 xResolution=x_dpi, yResolution=y_dpi, bytesPerLine=rows.shape[1],
                                 bits=rows.ctypes.data)

    # The filter's save replaces the file whole or not at all (written beside it, renamed over
    # it when complete, its mode and a symlink at the name kept), so it is called on path itself.
    request = _records.SaveRequest(fileName=_file_name(path), bitmap=ctypes.pointer(bitmap),
                                   bitsPerPixel=1, formatCode=code)
    result = library().fltSave(ctypes.byref(request))
    if result == _records.FLT_ERR_FILE_CREATE:
        raise _diagnose_create(path) or _error(result, path)
    if result < FLT_SUCCESS:
        raise _error(result, path)
    if code != _records.FMT_CT4:
        _warn_density(path, x_dpi)
