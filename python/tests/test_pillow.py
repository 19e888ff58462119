"""The Pillow plugin: identification by content, upright mode "1" images, saves through the filter."""

import io
import shutil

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
    calsfilter.save(path, stored, dpi=(300, 400), view_perspective=perspective)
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


def test_pixels_decode_in_load_not_open(tmp_path):
    path = tmp_path / "page.ct2"
    calsfilter.save(path, page(600, 600))
    with Image.open(path) as image:
        assert image.im is None
        path.unlink()  # the filter reads the file by name, in load()
        with pytest.raises(calsfilter.CalsError):
            image.load()


def test_png_still_opens_as_png(tmp_path):
    path = tmp_path / "page.cal"
    Image.fromarray(~page(64, 48)).save(path, format="PNG")
    with Image.open(path) as image:
        assert image.format == "PNG"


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
