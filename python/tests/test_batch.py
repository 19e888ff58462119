# SPDX-License-Identifier: MIT
"""convert_many on a process pool, through calstool's batch, and on a Dask cluster of two
worker processes."""

import os
import signal
import struct
import threading
import time

import numpy
import pytest
from PIL import Image

import calsfilter
from calsfilter import _batch
from conftest import page


@pytest.fixture
def batch(tmp_path):
    sources = []
    for index, (extension, perspective) in enumerate([(".cal", 1), (".ct2", 6), (".ct4", 1), (".cal", 8)]):
        path = tmp_path / "in" / f"page{index}{extension}"
        path.parent.mkdir(exist_ok=True)
        calsfilter.save(path, page(600 + 8 * index, 500, seed=index), dpi=(300, 300), view_perspective=perspective)
        sources.append(path)
    bad = tmp_path / "in" / "notes.cal"
    bad.write_text("not a CALS file\n" * 20)
    return sources, bad


def bomb(folder):
    """65 KB of CT4 whose header declares 65528 x 61000: 4 GB of pixels."""
    path = folder / "bomb.ct4"
    calsfilter.save(path, page(64, 64))
    data = bytearray(path.read_bytes())
    data[4:8] = struct.pack("<HH", 61000, 65528 // 8)
    path.write_bytes(bytes(data) + bytes(65_000 - len(data)))
    return path


def check(results, sources, bad, out, to):
    assert [result.source for result in results] == [os.fspath(path) for path in sources + [bad]]
    for source, result in zip(sources, results):
        assert result.error is None, result.error
        assert os.path.dirname(result.target) == os.fspath(out)
        if to == "png":
            with Image.open(result.target) as image:
                assert image.format == "PNG" and image.info["dpi"] == pytest.approx((300, 300), abs=0.5)
                if image.width * image.height > 10_000_000:
                    described = calsfilter.info(source)
                    assert image.size == (described.width, described.height)
                    continue
                numpy.testing.assert_array_equal(numpy.asarray(image.convert("L")) == 0, calsfilter.load(source))
        else:
            numpy.testing.assert_array_equal(calsfilter.load(result.target, packed=True),
                                          calsfilter.load(source, packed=True))
        assert result.status == "done"
    failed = results[-1]
    assert isinstance(failed.error, calsfilter.CalsError) and failed.error.code < 0 and failed.error.reason
    assert failed.status == "failed" and not os.path.exists(failed.target)
    # Nothing half-written, no temporary file left beside the outputs.
    assert sorted(os.listdir(out)) == sorted(os.path.basename(result.target) for result in results[:-1])


@pytest.mark.parametrize("to, route", [("png", "calstool"), ("png", "pillow"), ("ct2", "pool")])
def test_process_pool(tmp_path, batch, to, route, monkeypatch):
    if route == "calstool":
        assert _batch.find_calstool(), "calstool of the build is not found beside its library"
    else:
        monkeypatch.setattr(_batch, "find_calstool", lambda: None)
    # A drawing above Pillow's default pixel limit converts too: the batch takes large drawings on purpose.
    big = tmp_path / "in" / "big.ct4"
    calsfilter.save(big, numpy.zeros((13_500, 13_400), dtype=bool), dpi=300)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    sources = batch[0] + [big]
    bad = batch[1]
    out = tmp_path / "out"
    seen = []
    results = calsfilter.convert_many(sources + [bad], out, to=to, max_workers=2, progress=seen.append)
    check(results, sources, bad, out, to)
    assert sorted(seen) == sorted(results)


@pytest.mark.parametrize("to", ["png", "ct4"])
def test_one_file_that_fails_any_way_costs_only_itself(tmp_path, batch, to, monkeypatch):
    sources, bad = batch
    missing = tmp_path / "in" / "missing.cal"
    results = calsfilter.convert_many([bomb(tmp_path / "in"), missing] + sources + [bad], tmp_path / "out", to=to,
                                      max_workers=2)
    assert [result.status for result in results] == ["failed", "failed"] + ["done"] * len(sources) + ["failed"]
    assert isinstance(results[1].error, FileNotFoundError) and results[1].error.errno
    # Whatever a conversion raises is its own result, a MemoryError too.
    monkeypatch.setattr(_batch, "_write_filter_format", lambda *arguments: (_ for _ in ()).throw(MemoryError()))
    assert isinstance(_batch.convert_one(str(sources[0]), str(tmp_path / "x.ct4"), "ct4").error, MemoryError)


def test_skip_existing(tmp_path, batch):
    sources, _ = batch
    out = tmp_path / "out"
    out.mkdir()
    (out / "page0.ct4").write_bytes(b"kept")
    results = calsfilter.convert_many(sources, out, to="ct4", skip_existing=True, max_workers=2)
    assert [result.status for result in results] == ["skipped"] + ["done"] * (len(sources) - 1)
    assert (out / "page0.ct4").read_bytes() == b"kept"


def pool_workers():
    """The process ids of this process's pool workers (spawned interpreters)."""
    workers = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as file:
                parent = int(file.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as file:
                command = file.read()
        except (OSError, ValueError, IndexError):
            continue
        if parent == os.getpid() and b"spawn_main" in command:
            workers.append(int(entry))
    return workers


def open_in(pid, folders):
    try:
        links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
    except OSError:
        return False
    return any(link.startswith(folders) for link in links)


def test_a_worker_killed_mid_batch_costs_no_file(tmp_path):
    sources = []
    (tmp_path / "in").mkdir()
    for index in range(8):
        path = tmp_path / "in" / f"page{index}.ct2"
        calsfilter.save(path, page(3000, 2500, seed=index))
        sources.append(path)
    out = tmp_path / "out"
    folders = (str(tmp_path / "in") + "/", str(out) + "/")
    killed = []
    stop = threading.Event()

    def kill_one_worker_while_it_works_on_a_file():
        deadline = time.monotonic() + 60
        while not stop.is_set() and time.monotonic() < deadline:
            for pid in pool_workers():
                if open_in(pid, folders):
                    os.kill(pid, signal.SIGKILL)
                    killed.append(pid)
                    return
            time.sleep(0.001)

    killer = threading.Thread(target=kill_one_worker_while_it_works_on_a_file)
    killer.start()
    try:
        results = calsfilter.convert_many(sources, out, to="ct4", max_workers=2)
    finally:
        stop.set()
        killer.join()
    assert killed, "no worker was seen working on a file"
    assert [result.status for result in results] == ["done"] * len(sources), results
    for source, result in zip(sources, results):
        numpy.testing.assert_array_equal(calsfilter.load(result.target), calsfilter.load(source))
    assert sorted(os.listdir(out)) == sorted(f"page{index}.ct4" for index in range(len(sources)))


def test_unknown_output_format_and_clashing_outputs(tmp_path, batch):
    with pytest.raises(ValueError):
        calsfilter.convert_many([], tmp_path, to="gif")
    sources, _ = batch
    with pytest.raises(ValueError, match="page0.png"):
        calsfilter.convert_many([sources[0], sources[0].with_suffix(".ct4")], tmp_path / "out")
    assert calsfilter.convert_many([], tmp_path / "none") == []


def test_dask_cluster_of_two_worker_processes(tmp_path, batch):
    distributed = pytest.importorskip("distributed")
    sources, bad = batch
    out = tmp_path / "out"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        results = calsfilter.convert_many(sources + [bad], out, to="png", client=client)
        workers = client.run(os.getpid)
        watched = calsfilter.convert_many(sources, tmp_path / "watched", to="ct4", client=client, futures=True)
        assert all(isinstance(future, distributed.Future) for future in watched)
        assert [future.result().status for future in distributed.as_completed(watched)] == ["done"] * len(sources)
    assert len(set(workers.values())) == 2 and os.getpid() not in workers.values()
    check(results, sources, bad, out, "png")
