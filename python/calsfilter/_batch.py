"""convert_many: a batch of conversions on a process pool, or as tasks of a Dask cluster."""

import collections
import concurrent.futures
import multiprocessing
import os
from collections import namedtuple

from . import _files, _replace

Conversion = namedtuple("Conversion", "source target error")
Conversion.__doc__ = """One file of a batch: its source, the target written, and the error
(a CalsError or another OSError) when it failed, else None."""

# The output formats and the extension each output gets, as calstool names them.
OUTPUT_EXTENSIONS = {"png": ".png", "cals1": ".cal", "cals2": ".ct2", "ct4": ".ct4"}


def _output_format(to):
    key = str(to).lower()
    key = _files.FORMAT_ALIASES.get(key, key)
    if key not in OUTPUT_EXTENSIONS:
        raise ValueError(f"unknown output format {to!r}: png, cals1, cals2 or ct4")
    return key


def _write_png(source, target):
    from . import pillow

    with pillow.open_file(source) as image:
        image.load()
        _replace.write_whole(target, lambda temporary: image.save(temporary, format="PNG", dpi=image.info["dpi"]))


def _write_filter_format(source, target, to):
    # Between the filter's formats the stored rows and the view perspective go through as they
    # are; save makes CT4 upright, since CT4 has no orientation record.
    facts = _files.describe(source)
    rows = _files.load_stored_rows(source, facts)
    _files.save(target, rows, format=to, dpi=_files.resolution(facts), view_perspective=facts.viewPerspective,
                width=facts.width)


def convert_one(source, target, to):
    """Converts one file; the error, if any, is returned, not raised, so that a batch goes on."""
    try:
        if to == "png":
            _write_png(source, target)
        else:
            _write_filter_format(source, target, to)
    except OSError as error:
        return Conversion(source, target, error)
    return Conversion(source, target, None)


def _targets(paths, out_dir, to):
    extension = OUTPUT_EXTENSIONS[to]
    sources = [os.fspath(path) for path in paths]
    stems = [os.path.splitext(os.path.basename(source))[0] for source in sources]
    targets = [os.path.join(os.fspath(out_dir), stem + extension) for stem in stems]
    clashes = sorted(target for target, count in collections.Counter(targets).items() if count > 1)
    if clashes:
        raise ValueError("several inputs would be written to the same output: " + ", ".join(clashes))
    return sources, targets


def convert_many(paths, out_dir, to="png", client=None, max_workers=None):
    """Converts each file of paths into out_dir/NAME.EXT and returns a Conversion for each, in
    the order of paths.

    to is "png", "cals1", "cals2" or "ct4". PNG output is upright; between the filter's formats
    the stored rows and the view perspective are kept (CT4 output is made upright). Without a
    client the work runs on a pool of max_workers processes (by default one per core); with a
    dask.distributed Client each file is a task of that cluster, whose workers must see the same
    paths. Each output is replaced whole or not at all, so a task run twice (Dask retries the
    tasks of a lost worker) leaves no half-written file. A file that fails is reported in its
    Conversion and the batch goes on. The pool's processes are fresh interpreters: a script
    calls convert_many under `if __name__ == "__main__":`, as with any such pool.
    """
    to = _output_format(to)
    sources, targets = _targets(paths, out_dir, to)
    os.makedirs(out_dir, exist_ok=True)
    if not sources:
        return []
    if client is not None:
        futures = client.map(convert_one, sources, targets, [to] * len(sources), pure=False)
        return client.gather(futures)
    workers = max_workers or min(len(sources), os.cpu_count() or 1)
    # Fresh interpreters, not forks: a fork of a process with threads (the caller's own, the
    # unpacking's) copies locks that those threads may hold at that moment.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
        return list(pool.map(convert_one, sources, targets, [to] * len(sources)))
