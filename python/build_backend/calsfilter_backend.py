"""A build backend for the pure-Python package, so that `pip install ./python` needs no index.

It writes a wheel (and a source archive) from pyproject.toml's [project] table and the files of
calsfilter/; the version is the package's __version__.
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "calsfilter"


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


def _entry_points():
    groups = _project()["project"].get("entry-points", {})
    text = ""
    for group, entries in groups.items():
        text += f"[{group}]\n" + "".join(f"{name} = {target}\n" for name, target in entries.items()) + "\n"
    return text


def _package_files():
    folder = os.path.join(ROOT, PACKAGE)
    # The install writes _location.py; a wheel finds the library by the other ways.
    return sorted(name for name in os.listdir(folder) if name.endswith(".py") and name != "_location.py")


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
    files = []
    for name in _package_files():
        with open(os.path.join(ROOT, PACKAGE, name), "rb") as file:
            files.append((f"{PACKAGE}/{name}", file.read()))
    files.append((f"{info}/METADATA", _metadata().encode("utf-8")))
    files.append((f"{info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: calsfilter_backend\n"
                                   b"Root-Is-Purelib: true\nTag: py3-none-any\n"))
    files.append((f"{info}/entry_points.txt", _entry_points().encode("utf-8")))
    record = "".join(_record_line(name, data) + "\n" for name, data in files) + f"{info}/RECORD,,\n"
    files.append((f"{info}/RECORD", record.encode("utf-8")))
    wheel_name = f"{PACKAGE}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            wheel.writestr(zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)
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
