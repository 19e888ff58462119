"""info, load and save through the filter's three entry points."""

import ctypes
import os
from collections import namedtuple

import numpy

from . import _bands, _orientation, _records
from ._library import library
from ._records import FLT_SUCCESS

DEFAULT_MAX_PIXELS = 4_000_000_000  # as calstool: refused before any memory is taken
DEFAULT_RESOLUTION = 200  # what a file without a resolution stands for
INT32_MAX = 2**31 - 1

FORMAT_CODES = {"cals1": _records.FMT_CALS_TYPE1, "cals2": _records.FMT_CALS_TYPE2, "ct4": _records.FMT_CT4}
FORMAT_NAMES = {code: name for name, code in FORMAT_CODES.items()}
FORMAT_ALIASES = {"cals": "cals1", "ct1": "cals1", "ct2": "cals2"}
EXTENSIONS = {".cal": "cals1", ".ct1": "cals1", ".ct2": "cals2", ".ct4": "ct4"}

# A CALS Type 1 file holds one G4 stream from this offset, and every row costs at least one bit.
TYPE1_DATA_OFFSET = _records.CALS_HEADER_SIZE

Info = namedtuple("Info", "format width height dpi view_perspective compression")
Info.__doc__ = """What the filter reports about a file: format ("cals1", "cals2" or "ct4"), width
and height as stored, dpi (x, y), view_perspective (1 to 8) and the compression name."""


class CalsError(OSError):
    """A failure of the filter or of this package: errno is the result code, strerror the reason
    that calstool gives for it, filename the file."""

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


def _error(code, path, detail=None):
    reason = _records.reason(code)
    return CalsError(code, f"{reason}: {detail}" if detail else reason, os.fspath(path))


def _file_name(path):
    return os.fsencode(os.fspath(path))


def describe(path):
    """fltInfo of the file: its FileInfo record."""
    name = _file_name(path)
    # A folder opens for reading on POSIX and then reads nothing; say what it is instead.
    if os.path.isdir(name):
        raise _error(_records.FLT_ERR_FILE_OPEN, path, "it is a folder")
    lib = library()
    handle = lib.kernOpen(name, _records.KERN_O_RDONLY, _records.KERN_S_IREAD)
    if handle == -1:
        raise _error(_records.FLT_ERR_FILE_OPEN, path)
    facts = _records.FileInfo()
    request = _records.InfoRequest(fileName=name, fileHandle=handle, fileInfo=ctypes.pointer(facts))
    try:
        result = lib.fltInfo(ctypes.byref(request))
    finally:
        lib.kernClose(handle)
    if result != FLT_SUCCESS:
        raise _error(result, path)
    return facts


def resolution(facts):
    x = facts.xResolution if 0 < facts.xResolution <= INT32_MAX else DEFAULT_RESOLUTION
    y = facts.yResolution if 0 < facts.yResolution <= INT32_MAX else x
    return x, y


def _compression(facts):
    chars = []
    for unit in facts.compressionName:
        if unit == 0:
            break
        chars.append(chr(unit))
    return "".join(chars)


def info(path):
    """What the filter reports about the file at path, as an Info record."""
    facts = describe(path)
    return Info(format=FORMAT_NAMES.get(facts.formatCode, str(facts.formatCode)), width=facts.width,
                height=facts.height, dpi=resolution(facts), view_perspective=facts.viewPerspective,
                compression=_compression(facts))


def _check_size(path, facts, max_pixels):
    width, height = facts.width, facts.height
    if not (0 < width <= INT32_MAX and 0 < height <= INT32_MAX):
        raise _error(_records.ERR_BAD_SIZE, path, f"{width} x {height}")
    if max_pixels is not None and width * height > max_pixels:
        raise _error(_records.ERR_TOO_LARGE, path,
                     f"{width} x {height} is {width * height} pixels, the limit {max_pixels}")
    # Refused before the rows are allocated: a tiny file may declare a huge image. The rule of
    # calstool and the desktop loaders (tools/host/load_checks.c): a file of the header alone
    # is how some writers store a white page, which the filter reads as such.
    if facts.formatCode == _records.FMT_CALS_TYPE1:
        size = os.path.getsize(_file_name(path))
        data = max(size - TYPE1_DATA_OFFSET, 0)
        if size != TYPE1_DATA_OFFSET and data < (height + 7) // 8:
            raise _error(_records.FLT_ERR_FILE_READ, path, f"its data cannot hold {height} rows")


def load_stored_rows(path, facts, max_pixels=DEFAULT_MAX_PIXELS):
    """fltLoad of the file that describe() reported as facts: its stored rows, packed, most
    significant bit first, 1 = black, the bits after the width clear."""
    _check_size(path, facts, max_pixels)
    width, height = facts.width, facts.height
    stride = (width + 7) // 8
    rows = numpy.zeros((height, stride), dtype=numpy.uint8)
    x_dpi, y_dpi = resolution(facts)
    bitmap = _records.BitmapDesc(width=width, height=height, viewPerspective=facts.viewPerspective,
                                 xResolution=x_dpi, yResolution=y_dpi, bytesPerLine=stride,
                                 bits=rows.ctypes.data)
    load_facts = _records.FileInfo.from_buffer_copy(facts)
    name = _file_name(path)
    request = _records.LoadRequest(fileName=name, bitmap=ctypes.pointer(bitmap),
                                   fileInfo=ctypes.pointer(load_facts))
    result = library().fltLoad(ctypes.byref(request))
    if result != FLT_SUCCESS:
        raise _error(result, path)
    if width % 8:
        rows[:, -1] &= (0xFF << (8 - width % 8)) & 0xFF
    return rows


def unpack(rows, width):
    """Packed rows as a C-contiguous bool array of the given width, unpacked band by band."""
    pixels = numpy.empty((rows.shape[0], width), dtype=numpy.uint8)

    def unpack_band(first, last):
        pixels[first:last] = numpy.unpackbits(rows[first:last], axis=1, count=width)

    _bands.for_each_band(rows.shape[0], unpack_band)
    return pixels.view(numpy.bool_)


def load(path, upright=True, packed=False, max_pixels=DEFAULT_MAX_PIXELS):
    """The image in the file at path as a numpy array, True = black.

    upright (the default) applies the file's view perspective, as calstool's PNG output does;
    upright=False gives the rows as stored. packed=True gives uint8 rows of eight pixels a byte,
    most significant bit first (numpy.packbits' layout), an eighth of the memory. An image above
    max_pixels (None: no limit) is refused before any memory is taken for it.
    """
    facts = describe(path)
    rows = load_stored_rows(path, facts, max_pixels)
    perspective = facts.viewPerspective
    if not upright or perspective == 1:
        return rows if packed else unpack(rows, facts.width)
    page = _orientation.upright(unpack(rows, facts.width), perspective)
    return numpy.packbits(page, axis=1) if packed else page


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
        raise TypeError(f"the image must be a numpy array, not {type(array).__name__}")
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


def save(path, array, format=None, dpi=300, view_perspective=1, width=None):
    """Writes array (2-D bool, True = black) to path through the filter.

    format is "cals1", "cals2" or "ct4", by default from the extension (.cal/.ct1, .ct2, .ct4).
    The array holds the rows as the file stores them, and view_perspective says how they lie on the
    page (1: upright). CT4 has no orientation record, so its rows are made upright first. A uint8
    array of packed rows (numpy.packbits' layout) is taken too, with its width given. The file is
    replaced whole or not at all: a failed save leaves what was at path as it was.
    """
    code = format_code(path, format)
    x_dpi, y_dpi = _resolution_pair(dpi)
    _orientation.placement(view_perspective)
    rows, width = packed_rows(array, width)
    height = rows.shape[0]
    if code == _records.FMT_CT4 and view_perspective != 1:
        if _orientation.placement(view_perspective).transposed:
            x_dpi, y_dpi = y_dpi, x_dpi
        page = _orientation.upright(unpack(rows, width), view_perspective)
        rows, (height, width), view_perspective = numpy.packbits(page, axis=1), page.shape, 1
    bitmap = _records.BitmapDesc(width=width, height=height, viewPerspective=view_perspective,
                                 xResolution=x_dpi, yResolution=y_dpi, bytesPerLine=rows.shape[1],
                                 bits=rows.ctypes.data)

    # The filter's save replaces the file whole or not at all (written beside it, renamed over
    # it when complete, its mode and a symlink at the name kept), so it is called on path itself.
    request = _records.SaveRequest(fileName=_file_name(path), bitmap=ctypes.pointer(bitmap),
                                   bitsPerPixel=1, formatCode=code)
    result = library().fltSave(ctypes.byref(request))
    if result < FLT_SUCCESS:
        raise _error(result, path)
