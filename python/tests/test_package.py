"""The package as installed: the record check at import, the reasons, cmake --install, pip."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

import calsfilter
from calsfilter import _library, _records
from conftest import BINARY_DIR, SOURCE_DIR, page

PACKAGE_DIR = os.path.join(SOURCE_DIR, "python")


def run_python(code, env_changes, cwd=None):
    env = {key: value for key, value in os.environ.items() if key not in ("CALSFILTER_LIBRARY", "PYTHONPATH")}
    env.update(env_changes)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, cwd=cwd)


def library_copy(tmp_path, change_layout=None):
    """The build's libraries in a folder of their own, with the layout file changed or left out."""
    folder = tmp_path / "lib"
    (folder / "calsfilter").mkdir(parents=True)
    for name in ("libcalsfilter.so.0", "libcalskernel.so.0", "libcalsfax.so.0"):
        shutil.copy(os.path.join(BINARY_DIR, "lib", name), folder / name)
    if change_layout is not None:
        with open(os.path.join(BINARY_DIR, "lib", _library.ABI_FILE)) as file:
            layout = json.load(file)
        change_layout(layout)
        (folder / _library.ABI_FILE).write_text(json.dumps(layout))
    return folder / "libcalsfilter.so.0"


def test_records_match_the_build():
    with open(os.path.join(BINARY_DIR, "lib", _library.ABI_FILE)) as file:
        layout = json.load(file)
    assert _records.layout_differences(layout) == []
    assert layout["version"] == calsfilter.__version__


def shift_bitmap_bits(layout):
    layout["records"]["BitmapDesc"]["fields"]["bits"][0] = 32
    layout["records"]["BitmapDesc"]["size"] = 40


@pytest.mark.parametrize("change, message", [
    (shift_bitmap_bits, "BitmapDesc.bits at 28 (8 bytes) here, at 32 (8 bytes) in C"),
    (lambda layout: layout["records"]["FileInfo"]["fields"].pop("zeroField"), "FileInfo.zeroField is not in the C"),
    (None, "cannot check the record layout"),
])
def test_import_fails_when_the_records_differ(tmp_path, change, message):
    library = library_copy(tmp_path, change)
    result = run_python("import calsfilter", {"CALSFILTER_LIBRARY": str(library), "PYTHONPATH": PACKAGE_DIR})
    assert result.returncode != 0 and "ImportError" in result.stderr and message in result.stderr


def test_import_names_a_library_that_is_missing(tmp_path):
    result = run_python("import calsfilter", {"CALSFILTER_LIBRARY": str(tmp_path / "nothing.so"),
                                              "PYTHONPATH": PACKAGE_DIR})
    assert "cannot load the calsfilter library" in result.stderr and "CALSFILTER_LIBRARY" in result.stderr


def test_reasons_are_calstools():
    with open(os.path.join(SOURCE_DIR, "tools", "host", "filter_reasons.c")) as file:
        table = dict(re.findall(r'\{(FLT_[A-Z_]+), "([^"]*)"\}', file.read()))
    assert table, "calstool's table of reasons was not found"
    for name, text in table.items():
        assert _records.REASONS[getattr(_records, name)] == text, name


def test_sizes_are_the_host_records():
    with open(os.path.join(SOURCE_DIR, "host", "records.h")) as file:
        header = file.read()
    for name in ("CALS_HEADER_SIZE", "FILE_INFO_NAME_CHARS"):
        value = re.search(name + r" = (\d+)", header)
        assert value, name + " was not found in host/records.h"
        assert getattr(_records, name) == int(value.group(1)), name


@pytest.mark.parametrize("system", [False, True], ids=["own-prefix", "debian-system-layout"])
def test_cmake_install_finds_its_own_library(tmp_path, system):
    # Debian's system layout is staged as a package build stages it: prefix /usr under DESTDIR.
    stage = tmp_path / "stage"
    prefix = stage / "usr" if system else tmp_path / "prefix"
    command = ["cmake", "--install", BINARY_DIR, "--prefix", "/usr" if system else str(prefix)]
    env = dict(os.environ, DESTDIR=str(stage)) if system else None
    subprocess.run(command, check=True, capture_output=True, env=env)
    pattern = "python3" if system else "python3*"
    packages = glob.glob(str(prefix / "lib" / pattern / "dist-packages" / "calsfilter" / "__init__.py"))
    assert len(packages) == 1
    assert os.path.exists(os.path.join(os.path.dirname(packages[0]), "_location.py"))
    site = os.path.dirname(os.path.dirname(packages[0]))
    drawing = tmp_path / "page.ct4"
    calsfilter.save(drawing, page(64, 32))
    code = ("import calsfilter, calsfilter.pillow; from PIL import Image; "
            f"print(calsfilter._library.library().path); print(Image.open({str(drawing)!r}).size)")
    result = run_python(code, {"PYTHONPATH": site}, cwd=str(tmp_path))
    assert result.returncode == 0, result.stderr
    library, size = result.stdout.split("\n")[:2]
    assert library.startswith(str(prefix)) and size == "(64, 32)"


def test_pip_installs_offline(tmp_path):
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        pytest.skip(f"pip is not installed for {sys.executable}")
    target = tmp_path / "site"
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1")
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-deps", "--target", str(target), PACKAGE_DIR],
                   check=True, capture_output=True, env=env)
    info = glob.glob(str(target / "calsfilter-*.dist-info"))
    assert len(info) == 1
    with open(os.path.join(info[0], "entry_points.txt")) as file:
        assert "[pillow.plugins]\ncalsfilter = calsfilter.pillow" in file.read()
    result = run_python("import calsfilter; print(calsfilter.__file__)",
                        {"PYTHONPATH": str(target), "CALSFILTER_LIBRARY": os.environ["CALSFILTER_LIBRARY"]})
    assert result.stdout.startswith(str(target)), result.stderr


def test_backend_writes_a_wheel_with_every_module(tmp_path):
    sys.path.insert(0, os.path.join(PACKAGE_DIR, "build_backend"))
    try:
        import calsfilter_backend
    finally:
        sys.path.pop(0)
    wheel = calsfilter_backend.build_wheel(str(tmp_path))
    with zipfile.ZipFile(tmp_path / wheel) as archive:
        names = set(archive.namelist())
    modules = {f"calsfilter/{name}" for name in os.listdir(os.path.join(PACKAGE_DIR, "calsfilter"))
               if name.endswith(".py") and name != "_location.py"}
    assert modules <= names and f"calsfilter-{calsfilter.__version__}.dist-info/METADATA" in names
