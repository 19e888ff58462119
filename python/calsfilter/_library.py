# SPDX-License-Identifier: MIT
"""Finding and loading the filter and the kernel library.

The library is looked for, in order: the file that CALSFILTER_LIBRARY names (a build tree); the
folder recorded when the package was installed with the library (_location.py, written by the
install); the library folders of the prefix the package lies in; the loader's own search.
"""

import ctypes
import json
import os
import sys

from . import _records

FILTER_NAME = "libcalsfilter.so.0"
KERNEL_NAME = "libcalskernel.so.0"
ABI_FILE = os.path.join("calsfilter", "records-abi.json")  # beside the library, in its folder


def _recorded_folder():
    try:
        from . import _location
    except ImportError:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(__file__), _location.LIBRARY_FOLDER))


def _prefix_folders():
    # <prefix>/lib/python3/dist-packages/calsfilter or <prefix>/lib/python3.N/site-packages/calsfilter
    package = os.path.dirname(os.path.abspath(__file__))
    prefix = os.path.normpath(os.path.join(package, "..", "..", "..", ".."))
    folders = []
    multiarch = getattr(sys.implementation, "_multiarch", None)
    if multiarch:
        folders.append(os.path.join(prefix, "lib", multiarch))
    folders += [os.path.join(prefix, "lib64"), os.path.join(prefix, "lib")]
    return folders


def _candidates():
    override = os.environ.get("CALSFILTER_LIBRARY")
    if override:
        # An explicit choice: nothing else is tried, so a wrong path is reported, not hidden.
        return [override]
    candidates = []
    recorded = _recorded_folder()
    if recorded:
        candidates.append(os.path.join(recorded, FILTER_NAME))
    candidates += [os.path.join(folder, FILTER_NAME) for folder in _prefix_folders()]
    candidates.append(FILTER_NAME)
    return candidates


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def _file_of(function):
    """The file that a loaded function comes from, as the dynamic loader knows it."""
    try:
        dladdr = ctypes.CDLL(None).dladdr
    except AttributeError:
        return None
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    dladdr.restype = ctypes.c_int
    info = _DlInfo()
    if not dladdr(ctypes.cast(function, ctypes.c_void_p), ctypes.byref(info)) or not info.dli_fname:
        return None
    return os.fsdecode(info.dli_fname)


class Library:
    """The loaded filter and kernel, their entry points typed."""

    def __init__(self):
        errors = []
        self.filter = None
        for candidate in _candidates():
            if os.sep in candidate and not os.path.exists(candidate):
                errors.append(f"{candidate}: no such file")
                continue
            try:
                self.filter = ctypes.CDLL(candidate)
                break
            except OSError as error:
                errors.append(str(error))
        if self.filter is None:
            raise ImportError("calsfilter: cannot load the calsfilter library (" + "; ".join(errors) +
                              "); set CALSFILTER_LIBRARY to its path")
        self.path = _file_of(self.filter.fltInfo) or candidate
        folder = os.path.dirname(os.path.realpath(self.path))
        self._check_layout(os.path.join(folder, ABI_FILE))
        # The filter's own kernel library: the one its run path found, beside it.
        beside = os.path.join(folder, KERNEL_NAME)
        self.kernel = ctypes.CDLL(beside if os.path.exists(beside) else KERNEL_NAME)

        self.fltInfo = self._entry(self.filter.fltInfo, _records.InfoRequest)
        self.fltLoad = self._entry(self.filter.fltLoad, _records.LoadRequest)
        self.fltSave = self._entry(self.filter.fltSave, _records.SaveRequest)
        self.kernOpen = self.kernel.kernOpen
        self.kernOpen.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32]
        self.kernOpen.restype = ctypes.c_int64
        self.kernClose = self.kernel.kernClose
        self.kernClose.argtypes = [ctypes.c_int64]
        self.kernClose.restype = None

    @staticmethod
    def _entry(function, record):
        # A plain CDLL call: ctypes lets go of the GIL for its duration.
        function.argtypes = [ctypes.POINTER(record)]
        function.restype = ctypes.c_int32
        return function

    def _check_layout(self, abi_path):
        try:
            with open(abi_path, encoding="utf-8") as file:
                abi = json.load(file)
        except (OSError, ValueError) as error:
            raise ImportError(f"calsfilter: cannot check the record layout against {self.path}: "
                              f"{abi_path}: {error}") from None
        problems = _records.layout_differences(abi)
        if problems:
            raise ImportError(f"calsfilter: the records of this package do not match {self.path}: " +
                              "; ".join(problems))


_library = None


def library():
    global _library
    if _library is None:
        _library = Library()
    return _library
