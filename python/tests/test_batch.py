"""convert_many on a process pool and on a Dask cluster of two worker processes."""

import os

import numpy
import pytest
from PIL import Image

import calsfilter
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
    failed = results[-1]
    assert isinstance(failed.error, calsfilter.CalsError) and failed.error.code == -9
    assert not os.path.exists(failed.target)
    # Nothing half-written, no temporary file left beside the outputs.
    assert sorted(os.listdir(out)) == sorted(os.path.basename(result.target) for result in results[:-1])


@pytest.mark.parametrize("to", ["png", "ct2"])
def test_process_pool(tmp_path, batch, to, monkeypatch):
    # A drawing above Pillow's default pixel limit converts too: the batch takes large drawings on purpose.
    big = tmp_path / "in" / "big.ct4"
    calsfilter.save(big, numpy.zeros((13_500, 13_400), dtype=bool), dpi=300)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    sources = batch[0] + [big]
    bad = batch[1]
    out = tmp_path / "out"
    results = calsfilter.convert_many(sources + [bad], out, to=to, max_workers=2)
    check(results, sources, bad, out, to)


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
    assert len(set(workers.values())) == 2 and os.getpid() not in workers.values()
    check(results, sources, bad, out, "png")
