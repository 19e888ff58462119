# SPDX-License-Identifier: MIT
"""The package as installed: the record check at import, the reasons, cmake --install, pip."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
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
    code = ("import calsfilter, calsfilter.pillow, importlib.metadata; from PIL import Image; "
            f"print(calsfilter._library.library().path); print(Image.open({str(drawing)!r}).size); "
            "print(importlib.metadata.version('calsfilter'), importlib.metadata.distribution('calsfilter')._path)")
    result = run_python(code, {"PYTHONPATH": site}, cwd=str(tmp_path))
    assert result.returncode == 0, result.stderr
    library, size, distribution = result.stdout.split("\n")[:3]
    assert library.startswith(str(prefix)) and size == "(64, 32)"
    # The install's own record of the distribution, as importlib.metadata sees it.
    assert distribution == f"{calsfilter.__version__} {site}/calsfilter-{calsfilter.__version__}.dist-info"
    assert os.path.exists(os.path.join(os.path.dirname(packages[0]), "py.typed"))


OFFLINE = {"PIP_NO_INDEX": "1", "PIP_DISABLE_PIP_VERSION_CHECK": "1", "PIP_NO_CACHE_DIR": "1"}


def pip_or_skip():
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        pytest.skip(f"pip is not installed for {sys.executable} (scripts/install-deps.sh test installs python3-pip)")


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """pip wheel ./python, offline, over this build's libraries."""
    pip_or_skip()
    folder = tmp_path_factory.mktemp("wheel")
    env = dict(os.environ, **OFFLINE, CALS_BINARY_DIR=BINARY_DIR)
    subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-deps", "-w", str(folder), PACKAGE_DIR],
                   check=True, capture_output=True, env=env)
    wheels = glob.glob(str(folder / "*.whl"))
    assert len(wheels) == 1
    return wheels[0]


def test_the_wheel_is_a_platform_wheel_with_the_libraries(wheel):
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    assert os.path.basename(wheel) == f"calsfilter-{calsfilter.__version__}-py3-none-{platform}.whl"
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        wheel_file = archive.read(f"calsfilter-{calsfilter.__version__}.dist-info/WHEEL").decode()
        metadata = archive.read(f"calsfilter-{calsfilter.__version__}.dist-info/METADATA").decode()
    modules = {f"calsfilter/{name}" for name in os.listdir(os.path.join(PACKAGE_DIR, "calsfilter"))
               if name.endswith(".py") or name == "py.typed"}
    libraries = {f"calsfilter/_libs/{name}" for name in ("libcalsfilter.so.0", "libcalskernel.so.0",
                                                         "libcalsfax.so.0", "calsfilter/records-abi.json")}
    assert modules | libraries <= names
    assert "Root-Is-Purelib: false" in wheel_file and f"Tag: py3-none-{platform}" in wheel_file
    assert "Requires-Dist: numpy" in metadata and "entry" not in " ".join(names)


def test_the_wheel_works_in_a_fresh_venv_without_the_project(tmp_path, wheel):
    # Debian's numpy and Pillow come from the system's site folder: nothing is fetched. The
    # package and its libraries must come from the wheel alone.
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], capture_output=True,
                          text=True)
    if made.returncode != 0:
        pytest.skip(f"no venv for {sys.executable} (scripts/install-deps.sh test installs python3-venv): "
                    f"{made.stderr.strip()[-200:]}")
    python = str(venv / "bin" / "python")
    clean = {key: value for key, value in os.environ.items()
             if not key.startswith(("CALS", "PYTHON", "LD_")) and key != "VIRTUAL_ENV"}
    subprocess.run([python, "-m", "pip", "install", wheel], check=True, capture_output=True,
                   env=dict(clean, **OFFLINE))
    drawing = tmp_path / "page.ct2"
    pixels = page(300, 200)
    calsfilter.save(drawing, pixels)
    code = ("import calsfilter, importlib.metadata, numpy, sys\n"
            f"page = calsfilter.load({str(drawing)!r})\n"
            "print(calsfilter.__file__)\n"
            "print(importlib.metadata.version('calsfilter'))\n"
            "print(page.shape, int(page.sum()))\n"
            "print(' '.join(sorted({line.split()[-1] for line in open('/proc/self/maps') if 'libcals' in line})))\n")
    work = tmp_path / "elsewhere"
    work.mkdir()
    result = subprocess.run([python, "-c", code], capture_output=True, text=True, env=clean, cwd=str(work))
    assert result.returncode == 0, result.stderr
    package, version, loaded, libraries = result.stdout.splitlines()
    assert package.startswith(str(venv)) and version == calsfilter.__version__
    assert loaded == f"{pixels.shape} {int(pixels.sum())}"
    assert len(libraries.split()) == 3 and all(path.startswith(str(venv)) for path in libraries.split())


def test_pip_install_of_the_folder_works_offline(tmp_path):
    pip_or_skip()
    target = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-deps", "--target", str(target), PACKAGE_DIR],
                   check=True, capture_output=True, env=dict(os.environ, **OFFLINE, CALS_BINARY_DIR=BINARY_DIR))
    result = run_python("import calsfilter; print(calsfilter.__file__); print(calsfilter._library.library().path)",
                        {"PYTHONPATH": str(target)})
    package, library = result.stdout.splitlines()[:2]
    assert package.startswith(str(target)) and library.startswith(str(target)), result.stderr
