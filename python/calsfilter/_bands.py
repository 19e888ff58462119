# SPDX-License-Identifier: MIT
"""Work on the rows of a large image split into bands, each band on a thread of a shared pool.

numpy's unpackbits and Pillow's unpacking run one byte at a time and let go of the GIL, so an A0
drawing's 250 million pixels unpack on several cores at once. The pool's threads are shared out
among the loads in flight: four loads at once each take a quarter of them, and their own thread,
instead of one taking them all while the others queue or oversubscribe the cores.
"""

import concurrent.futures
import contextlib
import os
import threading

BAND_ROWS = 1024


def usable_cores():
    """The processors this process may run on (its affinity), not all the machine has."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


THREADS = min(8, usable_cores())
_pool = None
_lock = threading.Lock()
_in_flight = 0


def _shared_pool():
    global _pool
    if _pool is None:
        _pool = concurrent.futures.ThreadPoolExecutor(THREADS, thread_name_prefix="calsfilter-bands")
    return _pool


def _forget_pool_in_child():
    # fork() copies only the calling thread: the pool's threads do not exist in the child, and
    # work given to it would wait for ever. The child starts a pool of its own when it needs one.
    global _pool, _lock, _in_flight
    _pool, _lock, _in_flight = None, threading.Lock(), 0


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_pool_in_child)


@contextlib.contextmanager
def load_in_flight():
    """Counts a load, from its first read to its last band, among those that share the pool."""
    global _in_flight
    with _lock:
        _in_flight += 1
    try:
        yield
    finally:
        with _lock:
            _in_flight -= 1


def _threads_for_one_load():
    with _lock:
        return max(1, THREADS // max(1, _in_flight))


def for_each_band(rows, work, band_rows=None):
    """Calls work(first, last) for bands of rows that together cover range(rows); returns when all
    are done, raising the first band's failure. The calling thread works too, with its load's
    share of the pool."""
    step = band_rows or BAND_ROWS
    bands = iter([(first, min(first + step, rows)) for first in range(0, rows, step)])
    helpers = min(_threads_for_one_load(), -(-rows // step)) - 1
    taking = threading.Lock()

    def drain():
        while True:
            with taking:
                band = next(bands, None)
            if band is None:
                return
            work(*band)

    if helpers <= 0:
        drain()
        return
    futures = [_shared_pool().submit(drain) for _ in range(helpers)]
    try:
        drain()
    finally:
        for future in futures:
            future.exception()  # waits: no band runs on after this returns
    for future in futures:
        future.result()
