"""Work on the rows of a large image split into bands, each band on a thread of a shared pool.

numpy's unpackbits and Pillow's unpacking run one byte at a time and let go of the GIL, so an A0
drawing's 250 million pixels unpack on several cores at once. The pool is shared by the loads in
flight: a load that starts while another is using it does its bands on its own thread, so that
several loads at once each keep a core instead of queueing behind each other for the pool's.
"""

import concurrent.futures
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


def _take_pool():
    global _in_flight
    with _lock:
        _in_flight += 1
        return _in_flight == 1


def _give_pool_back():
    global _in_flight
    with _lock:
        _in_flight -= 1


def for_each_band(rows, work, band_rows=None):
    """Calls work(first, last) for bands of rows that together cover range(rows); returns when all
    are done, raising the first band's failure."""
    step = band_rows or BAND_ROWS
    bands = [(first, min(first + step, rows)) for first in range(0, rows, step)]
    alone = _take_pool()
    try:
        if len(bands) <= 1 or THREADS == 1 or not alone:
            for first, last in bands:
                work(first, last)
            return
        for _ in _shared_pool().map(lambda band: work(*band), bands):
            pass
    finally:
        _give_pool_back()
