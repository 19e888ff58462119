# SPDX-License-Identifier: MIT
"""Pillow plugin: `import calsfilter.pillow` and Image.open reads CALS Type 1, CALS Type 2 and
CT4 files, Image.save writes them.

Files are known by their content, whatever their name; the stream given to Image.open is the
one read (a file object through its descriptor, an archive member, gzip or BytesIO stream
copied for the filter). An opened image is mode "1", upright (the file's view perspective
applied), with info["dpi"] (and info["dpi_assumed"] when the file gives none); its size is known
from the header, so Pillow's decompression-bomb limit holds, and the pixels are decoded in
load(). A damaged file raises CalsError on load, with the reason.

Image.save("x.cal", dpi=(400, 400)) writes through the filter; the format comes from the
extension (.cal/.ct1, .ct2, .ct4) or format= ("CALS1", "CALS", "CT1", "CALS2", "CT2", "CT4").
Pillow opens a named file for writing, emptying it, before any plugin runs: a save that fails
leaves it empty. calsfilter.save(path, image) takes a mode "1" image and replaces the file
whole or not at all.
"""

import io
import os
import shutil
import stat
import tempfile
import warnings

import numpy
from PIL import Image, ImageFile

from . import _bands, _files, _orientation, _records

# Pillow's identifiers of the formats, with the filter's format codes and the extensions.
FORMATS = (
    ("CALS1", _records.FMT_CALS_TYPE1, "CALS Type 1", (".cal", ".ct1")),
    ("CALS2", _records.FMT_CALS_TYPE2, "CALS Type 2", (".ct2",)),
    ("CT4", _records.FMT_CT4, "CT4", (".ct4",)),
)

_CT4_KINDS = (b"\x80\x00\x00\x00", b"\x01\x00\x00\x00")
_BARE_DOCUMENT_FIRST_BYTE = 0xA0
_DELIMITERS = b" ,:;\t\n"


def _accept(prefix):
    """Whether the first bytes may start one of the three formats; _open decides for sure."""
    if prefix[:4] in _CT4_KINDS or prefix[:1] == bytes([_BARE_DOCUMENT_FIRST_BYTE]):
        return True
    # A CALS text header: its first record starts with a keyword such as "srcdocid:".
    text = prefix.lstrip(_DELIMITERS)
    word = len(text) - len(text.lstrip(b"abcdefghijklmnopqrstuvwxyz"))
    return 0 < word < len(text) and text[word:word + 1] in _DELIMITERS


def _fill(image, rows, width):
    """Unpacks packed rows (1 = black) into the mode "1" core image, straight into its memory."""
    stride = rows.shape[1]

    def fill_band(first, last):
        decoder = Image._getdecoder("1", "raw", ("1;I", stride, 1))
        try:
            decoder.setimage(image, (0, first, width, last))
            error = decoder.decode(rows[first:last])[1]
        finally:
            decoder.cleanup()
        if error < 0:
            raise OSError(f"Pillow could not unpack rows {first} to {last} (error {error})")

    _bands.for_each_band(rows.shape[0], fill_band)


def _set_mode(image, mode):
    # Newer Pillows make mode a read-only property over _mode; older ones a plain attribute.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


def _open_file_descriptor(fp):
    """The descriptor of fp when fp reads a plain file from its first byte on, else None.

    A gzip stream, a tar member or a zip member has a name and, for the first two, a descriptor:
    the archive's, whose bytes are not the image's. Only a file object whose bytes are the file's
    own is read through its descriptor; any other stream is copied first."""
    raw = getattr(fp, "raw", fp)
    if type(fp) not in (io.BufferedReader, io.BufferedRandom, io.FileIO) or type(raw) is not io.FileIO:
        return None
    try:
        descriptor = fp.fileno()
        return descriptor if stat.S_ISREG(os.fstat(descriptor).st_mode) else None
    except (OSError, ValueError):
        return None


class _CalsImageFile(ImageFile.ImageFile):
    format_code = None
    max_bytes = None  # Pillow's pixel limit holds for Image.open; open_file sets a budget

    def _open(self):
        self._spooled = None
        name = self.filename or getattr(self.fp, "name", None)
        self._display = name if isinstance(name, (str, bytes, os.PathLike)) else "<stream>"
        # The stream that was given is what is read: through its descriptor when it is a plain
        # file, else copied into a temporary file for the filter, which reads files.
        descriptor = _open_file_descriptor(self.fp)
        if descriptor is None:
            descriptor = self._spool()
        try:
            self._source = _files.source_of_descriptor(descriptor, self._display)
            facts = self._identify(self._source)
        except SyntaxError:
            self._release_spooled()
            raise
        self._facts = facts
        move = _orientation.placement(facts.viewPerspective)
        x_dpi, y_dpi = _files.resolution(facts)
        size = (facts.width, facts.height)
        if move.transposed:
            size, x_dpi, y_dpi = (facts.height, facts.width), y_dpi, x_dpi
        _set_mode(self, "1")
        self._size = size
        self.info["dpi"] = (x_dpi, y_dpi)
        if not _files.resolution_known(facts):
            # The image goes on with a resolution the file does not give: said, as calstool says it.
            self.info["dpi_assumed"] = True
            warnings.warn(f"{os.fsdecode(self._display)}: resolution unknown (none in the file); "
                          f"{_files.DEFAULT_RESOLUTION} dpi assumed", _files.CalsWarning, stacklevel=2)
        self.info["view_perspective"] = facts.viewPerspective
        self.tile = []
        self._pending = True

    @property
    def n_frames(self):
        return 1

    @property
    def is_animated(self):
        return False

    def _identify(self, source):
        try:
            facts = _files.describe(source)
        except _files.CalsError as error:
            raise SyntaxError(f"not a {self.format_description} file: {error}") from None
        if facts.formatCode != self.format_code:
            raise SyntaxError(f"not a {self.format_description} file")
        if facts.viewPerspective not in _orientation.PLACEMENTS:
            raise SyntaxError(f"view perspective {facts.viewPerspective} is outside 1 to 8")
        return facts

    def _spool(self):
        self.fp.seek(0)
        spooled = tempfile.TemporaryFile(prefix="calsfilter-", suffix=".tmp")
        shutil.copyfileobj(self.fp, spooled)
        spooled.flush()
        self._spooled = spooled
        return spooled.fileno()

    def load(self):
        if getattr(self, "_pending", False):
            facts = self._facts
            with _bands.load_in_flight():
                try:
                    # The size is Pillow's to limit (its pixel limit held in open()), or open_file's budget.
                    needed = None if self.max_bytes is None else facts.width * facts.height * 9 // 8
                    rows = _files.load_stored_rows(self._source, facts, max_pixels=None, max_bytes=self.max_bytes,
                                                   needed=needed)
                finally:
                    self._release_spooled()
                stored = Image.core.new("1", (facts.width, facts.height))
                _fill(stored, rows, facts.width)
            transpose = _orientation.PILLOW_TRANSPOSE[facts.viewPerspective]
            self.im = stored if transpose is None else stored.transpose(transpose)
            self._pending = False
            if self._exclusive_fp and self.fp:
                self.fp.close()
            self.fp = None
        return Image.Image.load(self)

    def _release_spooled(self):
        if self._spooled is not None:
            self._spooled.close()
            self._spooled = None

    def close(self):
        self._release_spooled()
        super().close()


def _save(image, fp, filename, format_code):
    # Pillow has opened (and so emptied) a named file before this runs: what can be refused is
    # refused here before a byte is written, and the file is written in one piece.
    try:
        rows, width, image_dpi = _files.pillow_rows(image)
    except ValueError as error:
        raise OSError(str(error)) from None
    dpi = image.encoderinfo.get("dpi", image_dpi or 300)
    folder = tempfile.mkdtemp(prefix="calsfilter-")
    try:
        written = os.path.join(folder, "image")
        _files.save(written, rows, format=_files.FORMAT_NAMES[format_code], dpi=dpi, width=width)
        with open(written, "rb") as file:
            shutil.copyfileobj(file, fp)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _image_class(identifier, code, description):
    return type(f"{identifier}ImageFile", (_CalsImageFile,),
                {"format": identifier, "format_description": description, "format_code": code})


IMAGE_CLASSES = {}


def open_file(path, max_bytes=_files.DEFAULT_MAX_BYTES):
    """The file at path as an image of this plugin, without Pillow's pixel limit but within a
    budget of max_bytes for the load: for callers such as convert_many that take large drawings
    on purpose."""
    code = _files.describe(path).formatCode
    identifier = next(identifier for identifier, format_code, _, _ in FORMATS if format_code == code)
    image = IMAGE_CLASSES[identifier](os.fspath(path))
    image.max_bytes = max_bytes
    return image


# The names that calsfilter.save takes for the formats, which Image.save takes too.
SAVE_ALIASES = {"CALS1": ("CALS", "CT1"), "CALS2": ("CT2",), "CT4": ()}


def register():
    """Registers the three formats with Pillow (importing this module does it already)."""
    for identifier, code, description, extensions in FORMATS:
        image_class = IMAGE_CLASSES.setdefault(identifier, _image_class(identifier, code, description))
        Image.register_open(identifier, image_class, _accept)
        for name in (identifier,) + SAVE_ALIASES[identifier]:
            Image.register_save(name, lambda image, fp, filename, code=code: _save(image, fp, filename, code))
        Image.register_extensions(identifier, list(extensions))


register()
