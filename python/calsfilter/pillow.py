"""Pillow plugin: `import calsfilter.pillow` and Image.open reads CALS Type 1, CALS Type 2 and
CT4 files, Image.save writes them.

Files are known by their content, whatever their name. An opened image is mode "1", upright
(the file's view perspective applied), with info["dpi"]; its size is known from the header, so
Pillow's decompression-bomb limit holds, and the pixels are decoded in load(). A damaged file
raises CalsError on load, with the reason. Image.save("x.cal", dpi=(400, 400)) writes through
the filter; the format comes from the extension (.cal/.ct1, .ct2, .ct4) or format="CALS1",
"CALS2", "CT4".
"""

import os
import shutil
import tempfile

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


class _CalsImageFile(ImageFile.ImageFile):
    format_code = None

    def _open(self):
        self._spooled = None
        # A file opened by name, or a file object of a named file, is read by its name; any other
        # stream is copied to a temporary file first.
        path = self.filename or getattr(self.fp, "name", None)
        if not isinstance(path, (str, bytes, os.PathLike)) or not os.path.isfile(path):
            path = self._spool()
        try:
            facts = self._identify(path)
        except SyntaxError:
            self._release_spooled()
            raise
        self._path = path
        self._facts = facts
        move = _orientation.placement(facts.viewPerspective)
        x_dpi, y_dpi = _files.resolution(facts)
        size = (facts.width, facts.height)
        if move.transposed:
            size, x_dpi, y_dpi = (facts.height, facts.width), y_dpi, x_dpi
        _set_mode(self, "1")
        self._size = size
        self.info["dpi"] = (x_dpi, y_dpi)
        self.info["view_perspective"] = facts.viewPerspective
        self.tile = []
        self._pending = True

    def _identify(self, path):
        try:
            facts = _files.describe(path)
        except _files.CalsError as error:
            raise SyntaxError(f"not a {self.format_description} file: {error}") from None
        if facts.formatCode != self.format_code:
            raise SyntaxError(f"not a {self.format_description} file")
        if facts.viewPerspective not in _orientation.PLACEMENTS:
            raise SyntaxError(f"view perspective {facts.viewPerspective} is outside 1 to 8")
        return facts

    def _spool(self):
        # The filter reads files by name: a stream is copied into a temporary file for it.
        self.fp.seek(0)
        spooled = tempfile.NamedTemporaryFile(prefix="calsfilter-", suffix=".tmp")
        shutil.copyfileobj(self.fp, spooled)
        spooled.flush()
        self._spooled = spooled
        return spooled.name

    def load(self):
        if getattr(self, "_pending", False):
            facts = self._facts
            try:
                # Pillow's own pixel limit already held in open(); the filter's load adds no other.
                rows = _files.load_stored_rows(self._path, facts, max_pixels=None)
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
    if image.mode != "1":
        raise OSError(f"cannot write mode {image.mode} as CALS or CT4; convert the image to mode \"1\"")
    width, height = image.size
    rows = numpy.frombuffer(image.tobytes("raw", "1;I"), dtype=numpy.uint8).reshape(height, (width + 7) // 8)
    dpi = image.encoderinfo.get("dpi", image.info.get("dpi", 300))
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


def open_file(path):
    """The file at path as an image of this plugin, without Pillow's pixel limit: for callers
    such as convert_many that take large drawings on purpose."""
    code = _files.describe(path).formatCode
    identifier = next(identifier for identifier, format_code, _, _ in FORMATS if format_code == code)
    return IMAGE_CLASSES[identifier](os.fspath(path))


def register():
    """Registers the three formats with Pillow (importing this module does it already)."""
    for identifier, code, description, extensions in FORMATS:
        image_class = IMAGE_CLASSES.setdefault(identifier, _image_class(identifier, code, description))
        Image.register_open(identifier, image_class, _accept)
        Image.register_save(identifier, lambda image, fp, filename, code=code: _save(image, fp, filename, code))
        Image.register_extensions(identifier, list(extensions))


register()
