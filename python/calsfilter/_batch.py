# SPDX-License-Identifier: MIT
"""convert_many: a batch of conversions on a process pool, through calstool's own batch, or as
tasks of a Dask cluster."""

from __future__ import annotations

import collections
import concurrent.futures
import glob
import json
import multiprocessing
import os
import subprocess
import tempfile
from collections import namedtuple
from concurrent.futures.process import BrokenProcessPool
from typing import Callable, Iterable, List, Optional, Union

from . import _bands, _files, _library, _replace

Conversion = namedtuple("Conversion", "source target error status", defaults=(None,))
Conversion.__doc__ = """One file of a batch: its source, the target written, the error (an OSError,
or whatever else stopped the conversion) when it failed, else None, and its status: "done",
"failed" or "skipped" (skip_existing and the target was there)."""

DONE, FAILED, SKIPPED = "done", "failed", "skipped"

# The output formats and the extension each output gets, as calstool names them.
OUTPUT_EXTENSIONS = {"png": ".png", "cals1": ".cal", "cals2": ".ct2", "ct4": ".ct4"}

# calstool's result for an input it could not open; the system's reason is then found again here.
CALSTOOL_CANNOT_OPEN = -1010
# calstool's results when it cannot write PNG at all (built without libpng, its module missing):
# those files go the Pillow way.
CALSTOOL_WITHOUT_PNG = (-1013, -1015)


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
    facts, rows = _files.read_stored_rows(source, upright=False, packed=True)
    _files.save(target, rows, format=to, dpi=_files.resolution(facts), view_perspective=facts.viewPerspective,
                width=facts.width)


def _done(source, target):
    return Conversion(source, target, None, DONE)


def _failed(source, target, error):
    return Conversion(source, target, error, FAILED)


def convert_one(source, target, to):
    """Converts one file; what stops it is returned, not raised, so that a batch goes on."""
    try:
        if to == "png":
            _write_png(source, target)
        else:
            _write_filter_format(source, target, to)
    except Exception as error:  # a MemoryError or a codec's failure is this file's, not the batch's
        return _failed(source, target, error)
    return _done(source, target)


def _convert_logged(index, started, source, target, to):
    # A line per file as it starts, so that the files of a worker that dies are known.
    with open(started, "a", encoding="ascii") as log:
        log.write(f"{index}\n")
    return convert_one(source, target, to)


def remove_leftovers(target):
    """The files that a killed write of target left beside it (.NAME.XXXXXX.tmp); how many."""
    folder, name = os.path.split(target)
    removed = 0
    for leftover in glob.glob(os.path.join(glob.escape(folder), "." + glob.escape(name) + ".*.tmp")):
        try:
            os.unlink(leftover)
            removed += 1
        except FileNotFoundError:
            pass
    return removed


def _one_thread_a_worker():
    # The pool has a process for each processor: a worker's bands on threads of its own would
    # only take the others' cores.
    _bands.THREADS = 1


def _pool_round(jobs, indices, workers, report):
    """Runs jobs[indices] on a fresh pool. Returns the results by index, and the indices lost to
    a worker that died: those it had started, and those never started."""
    results = {}
    with tempfile.TemporaryDirectory(prefix="calsfilter-batch-") as folder:
        started = os.path.join(folder, "started")
        open(started, "w").close()
        # Fresh interpreters, not forks: a fork of a process with threads (the caller's own, the
        # unpacking's) copies locks that those threads may hold at that moment.
        context = multiprocessing.get_context("spawn")
        with concurrent.futures.ProcessPoolExecutor(min(workers, len(indices)), mp_context=context,
                                                    initializer=_one_thread_a_worker) as pool:
            futures = {pool.submit(_convert_logged, index, started, *jobs[index]): index for index in indices}
            broken = False
            for future in concurrent.futures.as_completed(futures):
                index = futures[future]
                try:
                    results[index] = future.result()
                except BrokenProcessPool:
                    broken = True
                    continue
                report(results[index])
        with open(started, encoding="ascii") as log:
            begun = {int(line) for line in log if line.strip()}
    lost = [index for index in indices if index not in results]
    if broken:
        for index in lost:
            remove_leftovers(jobs[index][1])
    return results, [index for index in lost if index in begun], [index for index in lost if index not in begun]


def _run_on_pool(jobs, workers, report):
    """Every job's Conversion, in order. A worker that dies costs the files it had begun: each is
    run once more on a pool of its own, and fails with the reason when that dies too."""
    results = {}
    waiting = list(range(len(jobs)))
    suspects = []
    while waiting:
        done, begun, never_started = _pool_round(jobs, waiting, workers, report)
        results.update(done)
        suspects += begun
        waiting = never_started
    for index in suspects:
        done, begun, never_started = _pool_round(jobs, [index], 1, report)
        if index in done:
            results[index] = done[index]
        else:
            source, target, _ = jobs[index]
            results[index] = _failed(source, target, OSError(
                "the process converting it ended before it finished, twice (killed, or out of memory)"))
            report(results[index])
    return [results[index] for index in range(len(jobs))]


def find_calstool():
    """calstool of the same installation as the library (its bin folder), or None."""
    folder = os.path.dirname(os.path.realpath(_library.library().path))
    for candidate in (os.path.join(folder, "..", "bin", "calstool"), os.path.join(folder, "..", "..", "bin", "calstool")):
        candidate = os.path.normpath(candidate)
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


def _calstool_argument(source):
    # A name that calstool would take for an option or for standard input.
    return os.path.join(".", source) if source.startswith("-") else source


def _calstool_error(source, line):
    if line.get("result") == CALSTOOL_CANNOT_OPEN:
        try:
            open(source, "rb").close()
        except OSError as error:
            return error
    return _files.CalsError(int(line.get("result", -1)), line.get("reason") or "failed", source)


def _run_calstool_batch(calstool, jobs, out_dir, workers, report):
    """PNG outputs by calstool's own batch, each file's line of its report read as it is written.
    Returns the Conversions by index; a file without a line (calstool ended early) is absent."""
    by_argument = {_calstool_argument(source): index for index, (source, _, _) in enumerate(jobs)}
    reader, writer = os.pipe()
    command = [calstool, "convert", "--to", "png", "-o", os.fspath(out_dir), "-q", "-j", str(workers),
               "--report", f"/dev/fd/{writer}", *by_argument]
    try:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, pass_fds=(writer,))
    finally:
        os.close(writer)
    results = {}
    with os.fdopen(reader, encoding="utf-8", errors="replace") as lines:
        for text in lines:
            try:
                line = json.loads(text)
            except ValueError:
                continue
            index = by_argument.get(line.get("input"))
            if index is None or line.get("summary"):
                continue
            source, target, _ = jobs[index]
            if line.get("result") in CALSTOOL_WITHOUT_PNG:
                continue
            if line.get("status") == "converted" and os.path.exists(target):
                results[index] = _done(source, target)
            else:
                results[index] = _failed(source, target, _calstool_error(source, line))
            report(results[index])
    process.wait()
    return results


def _targets(paths, out_dir, to):
    extension = OUTPUT_EXTENSIONS[to]
    sources = [os.fspath(path) for path in paths]
    stems = [os.path.splitext(os.path.basename(source))[0] for source in sources]
    targets = [os.path.join(os.fspath(out_dir), stem + extension) for stem in stems]
    clashes = sorted(target for target, count in collections.Counter(targets).items() if count > 1)
    if clashes:
        raise ValueError("several inputs would be written to the same output: " + ", ".join(clashes))
    return sources, targets


def _reporter(progress, total):
    """The function that each finished Conversion is given to: the caller's callback, and a tqdm
    bar when progress is True and tqdm is installed."""
    bar = None
    if progress is True:
        try:
            from tqdm import tqdm
        except ImportError:
            tqdm = None
        bar = tqdm(total=total, unit="file") if tqdm else None
        progress = None

    def report(conversion):
        if bar is not None:
            bar.update(1)
        if progress is not None:
            progress(conversion)

    return report, bar


def convert_many(paths: Iterable[_files.PathLike], out_dir: _files.PathLike, to: str = "png", client=None,
                 max_workers: Optional[int] = None,
                 progress: Union[None, bool, Callable[[Conversion], object]] = None, skip_existing: bool = False,
                 futures: bool = False) -> List[Conversion]:
    """Converts each file of paths into out_dir/NAME.EXT and returns a Conversion for each, in
    the order of paths: done, failed with its error, or skipped.

    to is "png", "cals1", "cals2" or "ct4". PNG output is upright; between the filter's formats
    the stored rows and the view perspective are kept (CT4 output is made upright). PNG is written
    by calstool's own batch when calstool is installed beside the library (its errors then carry
    calstool's reasons), else through Pillow. The other formats run on a pool of max_workers
    processes (by default one per processor this process may use); a worker that dies costs only
    the files it had begun, which are run once more, and what they left half written is removed.
    progress is a callable given each Conversion as it finishes, or True for a tqdm bar where tqdm
    is installed. skip_existing leaves a target that exists, as skipped.

    With a dask.distributed Client each file is a task of that cluster, whose workers must see the
    same paths; futures=True returns the cluster's futures (each gives a Conversion) at once,
    for the caller to watch, instead of waiting. Each output is replaced whole or not at all, so a
    task run twice (Dask retries the tasks of a lost worker) leaves no half-written file. The
    pool's processes are fresh interpreters: a script calls convert_many under
    `if __name__ == "__main__":`, as with any such pool.
    """
    to = _output_format(to)
    sources, targets = _targets(paths, out_dir, to)
    os.makedirs(out_dir, exist_ok=True)
    results = [None] * len(sources)
    if skip_existing:
        for index, target in enumerate(targets):
            if os.path.exists(target):
                results[index] = Conversion(sources[index], target, None, SKIPPED)
    todo = [index for index, result in enumerate(results) if result is None]
    jobs = [(sources[index], targets[index], to) for index in todo]
    if client is not None:
        submitted = client.map(convert_one, *zip(*jobs), pure=False) if jobs else []
        if futures:
            return submitted
        for index, result in zip(todo, client.gather(submitted)):
            results[index] = result
        return results
    report, bar = _reporter(progress, len(sources))
    try:
        for result in results:
            if result is not None:
                report(result)
        workers = max_workers or _bands.usable_cores()
        done = {}
        calstool = find_calstool() if to == "png" and jobs else None
        if calstool:
            done = _run_calstool_batch(calstool, jobs, out_dir, workers, report)
        left = [position for position in range(len(jobs)) if position not in done]
        if calstool:
            for position in left:
                remove_leftovers(jobs[position][1])
        if left:
            for position, result in zip(left, _run_on_pool([jobs[position] for position in left], workers, report)):
                done[position] = result
        for position, index in enumerate(todo):
            results[index] = done[position]
    finally:
        if bar is not None:
            bar.close()
    return results
