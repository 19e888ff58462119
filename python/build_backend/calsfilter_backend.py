# SPDX-License-Identifier: MIT
"""A build backend for the package, so that `pip install ./python` needs no index.

It writes a wheel (and a source archive) from pyproject.toml's [project] table and the files of
calsfilter/; the version is the package's __version__. The wheel carries the three libraries
and their record layout inside the package (calsfilter/_libs/), so it works on a machine where
the project is not installed, and is tagged for this platform: py3 (the package calls the
libraries through ctypes, so any Python 3 of requires-python takes it), ABI none (it has no
extension module), the platform of this machine. The libraries come from the build tree that
CALS_BINARY_DIR (or the config setting build-dir) names, else from build/release of the
project, else from a build of their own into build/wheel.
"""

import base64
import hashlib
import io
import os
import re
import subprocess
import sysconfig
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROJECT = os.path.dirname(ROOT)
PACKAGE = "calsfilter"
LIBRARIES = ("libcalsfilter.so.0", "libcalskernel.so.0", "libcalsfax.so.0")
LAYOUT = os.path.join("calsfilter", "records-abi.json")  # beside the libraries, as the build lays it out
WHEEL_LIBRARY_FOLDER = "_libs"


def _project():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as file:
        text = file.read()
    try:
        import tomllib
    except ImportError:  # Python before 3.11
        return _read_simple_toml(text.decode("utf-8"))
    return tomllib.loads(text.decode("utf-8"))


def _read_simple_toml(text):
    # Enough of TOML for this pyproject.toml: tables, strings, and arrays of strings on one line.
    document, table = {}, None
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip() if not line.strip().startswith("#") else ""
        if not line:
            continue
        heading = re.fullmatch(r"\[(.+)\]", line)
        if heading:
            table = document
            for part in re.findall(r'"[^"]*"|[^.]+', heading.group(1)):
                table = table.setdefault(part.strip('"'), {})
            continue
        key, value = (part.strip() for part in line.split("=", 1))
        table[key.strip('"')] = re.findall(r'"([^"]*)"', value) if value.startswith("[") else value.strip('"')
    return document


def _version():
    with open(os.path.join(ROOT, PACKAGE, "__init__.py"), encoding="utf-8") as file:
        return re.search(r'^__version__ = "([^"]+)"', file.read(), re.M).group(1)


def _metadata():
    project = _project()["project"]
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {_version()}",
             f"Summary: {project['description']}", f"Requires-Python: {project['requires-python']}"]
    if "license" in project:
        lines.append(f"License: {project['license']}")
    lines += [f"Requires-Dist: {requirement}" for requirement in project.get("dependencies", [])]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {requirement}; extra == "{extra}"' for requirement in requirements]
    lines.append("Description-Content-Type: text/markdown")
    with open(os.path.join(ROOT, project["readme"]), encoding="utf-8") as file:
        return "\n".join(lines) + "\n\n" + file.read()


def _package_files():
    folder = os.path.join(ROOT, PACKAGE)
    # The install writes _location.py; a wheel finds the library by the other ways.
    return sorted(name for name in os.listdir(folder)
                  if (name.endswith(".py") and name != "_location.py") or name == "py.typed")


def _has_libraries(folder):
    return all(os.path.exists(os.path.join(folder, "lib", name)) for name in LIBRARIES + (LAYOUT,))


def _build_libraries():
    """A Release build of the libraries alone, in build/wheel of the project."""
    if not os.path.exists(os.path.join(PROJECT, "CMakeLists.txt")):
        raise RuntimeError("calsfilter: no libraries to put in the wheel: set CALS_BINARY_DIR to a build tree "
                           "of the project (its lib/ holds libcalsfilter.so.0)")
    build = os.path.join(PROJECT, "build", "wheel")
    subprocess.run(["cmake", "-S", PROJECT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DCALS_BUILD_TESTS=OFF",
                    "-DCALS_BUILD_BENCH=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", "8", "--target", "calsfilter", "python_records_abi"],
                   check=True, stdout=subprocess.DEVNULL)
    return build


def _library_tree(config_settings):
    chosen = (config_settings or {}).get("build-dir") or os.environ.get("CALS_BINARY_DIR")
    if chosen:
        if not _has_libraries(chosen):
            raise RuntimeError(f"calsfilter: {chosen} holds no built libraries (lib/libcalsfilter.so.0 and "
                               f"lib/{LAYOUT})")
        return chosen
    release = os.path.join(PROJECT, "build", "release")
    return release if _has_libraries(release) else _build_libraries()


def _platform_tag():
    return re.sub(r"[-.]", "_", sysconfig.get_platform())


def _library_files(tree):
    """The libraries (their files, not the links to them) and the layout, as the wheel holds them."""
    files = []
    for name in LIBRARIES + (LAYOUT,):
        with open(os.path.realpath(os.path.join(tree, "lib", name)), "rb") as file:
            files.append((f"{PACKAGE}/{WHEEL_LIBRARY_FOLDER}/{name}", file.read()))
    location = ("# Written into the wheel: the folder of the libraries, from this package's folder.\n"
                f"LIBRARY_FOLDER = '{WHEEL_LIBRARY_FOLDER}'\n")
    files.append((f"{PACKAGE}/_location.py", location.encode("utf-8")))
    return files


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    info = f"{PACKAGE}-{version}.dist-info"
    tag = f"py3-none-{_platform_tag()}"
    files = []
    for name in _package_files():
        with open(os.path.join(ROOT, PACKAGE, name), "rb") as file:
            files.append((f"{PACKAGE}/{name}", file.read()))
    files += _library_files(_library_tree(config_settings))
    files.append((f"{info}/METADATA", _metadata().encode("utf-8")))
    files.append((f"{info}/WHEEL", f"Wheel-Version: 1.0\nGenerator: calsfilter_backend\n"
                                   f"Root-Is-Purelib: false\nTag: {tag}\n".encode("ascii")))
    record = "".join(_record_line(name, data) + "\n" for name, data in files) + f"{info}/RECORD,,\n"
    files.append((f"{info}/RECORD", record.encode("utf-8")))
    wheel_name = f"{PACKAGE}-{version}-{tag}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            entry = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            # The libraries keep their execute bits, as the loader and the tools expect of them.
            entry.external_attr = (0o755 if name.endswith(".so.0") else 0o644) << 16
            wheel.writestr(entry, data, zipfile.ZIP_DEFLATED)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    version = _version()
    base = f"{PACKAGE}-{version}"
    names = ["pyproject.toml", "README.md", "build_backend/calsfilter_backend.py"]
    names += [f"{PACKAGE}/{name}" for name in _package_files()]
    archive_name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive_name), "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for name in names:
            archive.add(os.path.join(ROOT, name), arcname=f"{base}/{name}")
        pkg_info = _metadata().encode("utf-8")
        entry = tarfile.TarInfo(f"{base}/PKG-INFO")
        entry.size = len(pkg_info)
        archive.addfile(entry, io.BytesIO(pkg_info))
    return archive_name
