# SPDX-License-Identifier: MIT
"""The host records of the filter's three entry points, as ctypes declares them.

Every record is packed, little-endian, with 64-bit pointers. The layout is checked against the
C compiler's own (the records-abi.json that the build writes beside the library) when the
library is loaded, so a package and a library that disagree fail at import, not in a call.
"""

import ctypes

FLT_SUCCESS = 1
FLT_ERR_NO_MEMORY = -1
FLT_ERR_FILE_WRITE = -5
FLT_ERR_FILE_READ = -7
FLT_ERR_NO_FILE_NAME = -8
FLT_ERR_FILE_FORMAT = -9
FLT_ERR_FILE_OPEN = -10
FLT_ERR_INVALID_PARAMETER = -13
FLT_ERR_FILE_CREATE = -14
FLT_ERR_FORMAT_NOT_SUPPORTED = -16
FLT_ERR_BITS_PER_PIXEL = -27

FMT_CALS_TYPE1 = 50
FMT_CT4 = 129
FMT_CALS_TYPE2 = 130

FILE_INFO_NAME_CHARS = 20
CALS_HEADER_SIZE = 2048

KERN_O_RDONLY = 0x0000
KERN_S_IREAD = 0x0100

# The reasons calstool prints for the filter's result codes, word for word.
REASONS = {
    FLT_SUCCESS: "success",
    FLT_ERR_NO_MEMORY: "out of memory in the filter",
    FLT_ERR_FILE_WRITE: "could not write the whole file (disk full?)",
    FLT_ERR_FILE_READ: "file ends early, or a header record is blank or incomplete",
    FLT_ERR_NO_FILE_NAME: "no file name given",
    FLT_ERR_FILE_FORMAT: "not a CALS or CT4 file, or a malformed one",
    FLT_ERR_FILE_OPEN: "cannot open the file for reading",
    FLT_ERR_INVALID_PARAMETER: "invalid parameter (view perspective, size or kind out of range)",
    FLT_ERR_FILE_CREATE: "cannot create the file",
    FLT_ERR_FORMAT_NOT_SUPPORTED: "the filter cannot write this format or this image",
    FLT_ERR_BITS_PER_PIXEL: "the bitmap is not 1 bit per pixel",
}
UNEXPECTED_RESULT = "unexpected result"

# Failures of the package's own, numbered as calstool numbers its own, below -1000.
ERR_TOO_LARGE = -1002
ERR_BAD_SIZE = -1003
REASONS[ERR_TOO_LARGE] = "image is larger than the pixel limit (see max_pixels)"
REASONS[ERR_BAD_SIZE] = "image size is zero or too large for a bitmap"
# The package's own, apart from calstool's numbers.
ERR_OVER_BUDGET = -1101
ERR_CHANGED = -1102
ERR_NOT_A_FILE = -1103
REASONS[ERR_OVER_BUDGET] = "the load needs more memory than its budget (see max_bytes)"
REASONS[ERR_CHANGED] = "the file changed while it was read"
REASONS[ERR_NOT_A_FILE] = "not a regular file"


def reason(code):
    return REASONS.get(code, UNEXPECTED_RESULT)


class BitmapDesc(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("codecParam", ctypes.c_uint32),
        ("viewPerspective", ctypes.c_int32),
        ("xResolution", ctypes.c_int32),
        ("yResolution", ctypes.c_int32),
        ("bytesPerLine", ctypes.c_uint32),
        ("bits", ctypes.c_void_p),
    ]


class FileInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("formatCode", ctypes.c_uint32),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("bitsPerPixel", ctypes.c_uint32),
        ("imageSize", ctypes.c_uint64),
        ("compressionName", ctypes.c_uint16 * FILE_INFO_NAME_CHARS),  # UTF-16, zero-terminated
        ("viewPerspective", ctypes.c_int32),
        ("zeroField", ctypes.c_uint32),
        ("xResolution", ctypes.c_uint32),
        ("yResolution", ctypes.c_uint32),
    ]


class LoadRequest(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("fileName", ctypes.c_char_p),
        ("bitmap", ctypes.POINTER(BitmapDesc)),
        ("codecValue1", ctypes.c_uint64),
        ("codecValue2", ctypes.c_uint64),
        ("fileInfo", ctypes.POINTER(FileInfo)),
    ]


class SaveRequest(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("fileName", ctypes.c_char_p),
        ("bitmap", ctypes.POINTER(BitmapDesc)),
        ("bitsPerPixel", ctypes.c_uint32),
        ("formatCode", ctypes.c_uint32),
        ("saveParam", ctypes.c_uint32),
        ("codecValue1", ctypes.c_uint64),
        ("codecValue2", ctypes.c_uint64),
    ]


class InfoRequest(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("fileName", ctypes.c_char_p),
        ("fileHandle", ctypes.c_int64),
        ("fileInfo", ctypes.POINTER(FileInfo)),
    ]


RECORDS = (BitmapDesc, FileInfo, LoadRequest, SaveRequest, InfoRequest)


def layout_differences(abi):
    """What differs between these declarations and the C layout abi (records-abi.json, parsed)."""
    problems = []
    records = abi.get("records", {})
    for record in RECORDS:
        name = record.__name__
        expected = records.get(name)
        if expected is None:
            problems.append(f"{name} is missing from the library's layout")
            continue
        if ctypes.sizeof(record) != expected["size"]:
            problems.append(f"{name} is {ctypes.sizeof(record)} bytes here, {expected['size']} in C")
        declared = {field: getattr(record, field) for field, _ in record._fields_}
        for field, (offset, size) in expected["fields"].items():
            ours = declared.pop(field, None)
            if ours is None:
                problems.append(f"{name}.{field} is not declared here")
            elif (ours.offset, ours.size) != (offset, size):
                problems.append(f"{name}.{field} at {ours.offset} ({ours.size} bytes) here, "
                                f"at {offset} ({size} bytes) in C")
        problems.extend(f"{name}.{field} is not in the C record" for field in declared)
    return problems
