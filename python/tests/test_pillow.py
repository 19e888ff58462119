# SPDX-License-Identifier: MIT
"""The Pillow plugin: identification by content, upright mode "1" images, saves through the filter."""

import gzip
import io
import shutil
import tarfile
import zipfile

import numpy
import pytest
from PIL import Image

import calsfilter
import calsfilter.pillow
from conftest import FORMAT_EXTENSIONS, page, results_of_threads

PILLOW_FORMATS = {"cals1": "CALS1", "cals2": "CALS2", "ct4": "CT4"}


def black(image):
    """A mode "1" image as a bool array, True = black."""
    return numpy.asarray(image) == 0


@pytest.mark.parametrize("format", PILLOW_FORMATS)
@pytest.mark.parametrize("perspective", [1, 2, 5, 6, 8])
def test_open_gives_the_upright_page(tmp_path, calstool_upright, format, perspective):
    stored = page(704, 530, seed=perspective)
    path = tmp_path / ("page" + FORMAT_EXTENSIONS[format])
    calsfilter.save(path, stored, dpi=300, view_perspective=perspective)
    # A misnamed file opens by its content.
    misnamed = tmp_path / "page.png"
    shutil.copy(path, misnamed)
    expected = calstool_upright(path)
    described = calsfilter.info(path)
    with Image.open(misnamed) as image:
        assert image.format == PILLOW_FORMATS[format] and image.mode == "1"
        assert image.size == (expected.shape[1], expected.shape[0])
        turned = described.view_perspective >= 5
        assert image.info["dpi"] == (described.dpi[::-1] if turned else described.dpi)
        numpy.testing.assert_array_equal(black(image), expected)


def test_pixels_decode_in_load_from_the_file_opened(tmp_path):
    path = tmp_path / "page.ct2"
    pixels = page(600, 600)
    calsfilter.save(path, pixels)
    with Image.open(path) as image:
        assert image.im is None and image.n_frames == 1
        # What load() reads is the file that open() identified, whatever is at the name since.
        calsfilter.save(path, page(64, 64))
        numpy.testing.assert_array_equal(black(image), pixels)


def zip_member(tmp_path, data):
    archive = tmp_path / "z.zip"
    with zipfile.ZipFile(archive, "w") as written:
        written.writestr("s/page.cal", data)
    return zipfile.ZipFile(archive).open("s/page.cal")


def tar_member(tmp_path, data):
    archive = tmp_path / "t.tar"
    with tarfile.open(archive, "w") as written:
        entry = tarfile.TarInfo("s/page.cal")
        entry.size = len(data)
        written.addfile(entry, io.BytesIO(data))
    return tarfile.open(archive).extractfile("s/page.cal")


def gzip_stream(tmp_path, data):
    compressed = tmp_path / "page.cal.gz"
    with gzip.open(compressed, "wb") as written:
        written.write(data)
    return gzip.open(compressed)


def plain_file(tmp_path, data):
    path = tmp_path / "other.cal"
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("stream", [
    zip_member, tar_member, gzip_stream,
    lambda tmp_path, data: io.BytesIO(data),
    lambda tmp_path, data: open(plain_file(tmp_path, data), "rb"),
    plain_file,
], ids=["zip member", "tar member", "gzip", "BytesIO", "file object", "pathlib"])
def test_the_stream_given_is_the_one_read(tmp_path, monkeypatch, stream):
    # A file at the member's name (and beside the archive) holds another page: it must not be read.
    monkeypatch.chdir(tmp_path)
    decoy = page(64, 48, seed=9)
    (tmp_path / "s").mkdir()
    calsfilter.save(tmp_path / "s" / "page.cal", decoy)
    pixels = page(200, 120, seed=3)
    calsfilter.save(tmp_path / "member.cal", pixels)
    given = stream(tmp_path, (tmp_path / "member.cal").read_bytes())
    try:
        with Image.open(given) as image:
            assert image.format == "CALS1"
            numpy.testing.assert_array_equal(black(image), pixels)
    finally:
        if hasattr(given, "close"):
            given.close()


def test_png_still_opens_as_png(tmp_path):
    path = tmp_path / "page.cal"
    Image.fromarray(~page(64, 48)).save(path, format="PNG")
    with Image.open(path) as image:
        assert image.format == "PNG"


def test_calsfilter_save_takes_pillow_images(tmp_path):
    pixels = page(120, 80)
    image = Image.fromarray(~pixels).convert("1")
    image.info["dpi"] = (400, 400)
    path = tmp_path / "page.ct4"
    calsfilter.save(path, image)
    assert calsfilter.info(path).dpi == (400, 400)
    numpy.testing.assert_array_equal(calsfilter.load(path), pixels)
    # numpy.asarray of the image is True where it is white: the negative of load's sense.
    numpy.testing.assert_array_equal(numpy.asarray(image), ~pixels)
    with pytest.raises(ValueError, match="mode"):
        calsfilter.save(path, Image.new("L", (8, 8)))
    numpy.testing.assert_array_equal(calsfilter.load(path), pixels)


@pytest.mark.parametrize("name, expected", [("CT2", "cals2"), ("CALS", "cals1"), ("CT1", "cals1"),
                                            ("cals2", "cals2")])
def test_image_save_takes_savess_format_names(tmp_path, name, expected):
    path = tmp_path / "page.out"
    Image.fromarray(~page(64, 16)).convert("1").save(path, format=name)
    assert calsfilter.info(path).format == expected


def test_image_save_refuses_what_it_cannot_write(tmp_path):
    for image, message in [(Image.new("L", (10, 10)), "mode"), (Image.new("1", (0, 0)), "0 x 0")]:
        with pytest.raises(OSError, match=message):
            image.save(io.BytesIO(), format="CT4")
    with pytest.raises(ValueError, match="dpi"):
        Image.new("1", (8, 8)).save(io.BytesIO(), format="CT4", dpi=(0, 0))


@pytest.mark.parametrize("format", PILLOW_FORMATS)
def test_save_round_trip(tmp_path, format):
    pixels = page(640, 520)
    original = Image.fromarray(~pixels).convert("1")
    path = tmp_path / ("out" + FORMAT_EXTENSIONS[format])
    original.save(path, dpi=(400, 400))
    assert calsfilter.info(path)[:4] == (format, 640, 520, (400, 400))
    numpy.testing.assert_array_equal(calsfilter.load(path), pixels)
    with Image.open(path) as reopened:
        assert reopened.info["dpi"] == (400, 400)
        numpy.testing.assert_array_equal(black(reopened), pixels)
    # A stream, both ways, with the format given by name.
    stream = io.BytesIO()
    original.save(stream, format=PILLOW_FORMATS[format], dpi=(200, 200))
    stream.seek(0)
    with Image.open(stream) as streamed:
        assert streamed.format == PILLOW_FORMATS[format] and streamed.info["dpi"] == (200, 200)
        numpy.testing.assert_array_equal(black(streamed), pixels)
    with open(path, "rb") as file, Image.open(file) as from_file_object:
        numpy.testing.assert_array_equal(black(from_file_object), pixels)


def test_save_refuses_other_modes(tmp_path):
    with pytest.raises(OSError, match="mode"):
        Image.new("L", (8, 8)).save(tmp_path / "grey.cal")


def test_damaged_file_raises_on_load(tmp_path):
    for extension in FORMAT_EXTENSIONS.values():
        path = tmp_path / ("page" + extension)
        calsfilter.save(path, page(1024, 1024))
        data = path.read_bytes()
        path.write_bytes(data[: len(data) // 2])
        with Image.open(path) as image:
            with pytest.raises(calsfilter.CalsError) as caught:
                image.load()
            assert caught.value.code < 0


def test_not_ours_is_not_identified(tmp_path):
    path = tmp_path / "notes.cal"
    path.write_text("srcdocid: but the rest of this file is no CALS header at all\n" * 40)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(path)


def test_size_is_known_in_open_for_the_pixel_limit(tmp_path, monkeypatch):
    path = tmp_path / "page.ct4"
    calsfilter.save(path, page(512, 512))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 100_000)  # above twice this Pillow refuses
    with pytest.raises(Image.DecompressionBombError):
        Image.open(path)


def test_threads_open_and_load_at_once(tmp_path):
    paths = []
    for index in range(6):
        path = tmp_path / f"page{index}.ct2"
        calsfilter.save(path, page(1500, 2300, seed=index), view_perspective=1 + index)
        paths.append(path)
    expected = [calsfilter.load(path) for path in paths]

    def open_and_load(index):
        with Image.open(paths[index]) as image:
            return black(image)

    for got, want in zip(results_of_threads(open_and_load, len(paths)), expected):
        numpy.testing.assert_array_equal(got, want)
