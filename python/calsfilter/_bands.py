"""Work on the rows of a large image split into bands, each band on a thread of a shared pool.

numpy's unpackbits and Pillow's unpacking run one byte at a time and let go of the GIL, so an A0
drawing's 250 million pixels unpack on several cores at once.
"""

import concurrent.futures
import os

BAND_ROWS = 1024
THREADS = min(8, os.cpu_count() or 1)
_pool = None


def _shared_pool():
    global _pool
    if _pool is None:
        _pool = concurrent.futures.ThreadPoolExecutor(THREADS, thread_name_prefix="calsfilter-bands")
    return _pool


def _forget_pool_in_child():
    # fork() copies only the calling thread: the pool's threads do not exist in the child, and
    # work given to it would wait for ever. The child starts a pool of its own when it needs one.
    global _pool
    _pool = None


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_pool_in_child)


def for_each_band(rows, work):
    """Calls work(first, last) for bands of rows that together cover range(rows); returns when all
    are done, raising the first band's failure."""
    bands = [(first, min(first + BAND_ROWS, rows)) for first in range(0, rows, BAND_ROWS)]
    if len(bands) <= 1 or THREADS == 1:
        for first, last in bands:
            work(first, last)
        return
    for _ in _shared_pool().map(lambda band: work(*band), bands):
        pass
