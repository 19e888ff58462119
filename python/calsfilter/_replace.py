# SPDX-License-Identifier: MIT
"""Files replaced whole or not at all.

A new file is written beside the old one under a name that cannot clash and says what it is
(.NAME.XXXXXX.tmp), flushed, and renamed over the name only once it is complete; a failed write
removes it. So a name holds the old file or the complete new one at every moment, also when a
batch task is killed half way and run again elsewhere.
"""

import contextlib
import os
import tempfile


def _umask():
    # Read, not set: os.umask() changes the process's mask for a moment, under other threads' feet.
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    return 0o022


def _sync_folder(folder):
    try:
        descriptor = os.open(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass
    finally:
        os.close(descriptor)


def write_whole(path, write):
    """Calls write(temporary_path) and, when it returns, puts the file it wrote at path.

    A link at path stays a link: the file it points to is replaced. The new file takes the old
    one's permission bits, or those a new file gets. Raises what write raises, or the OSError of
    the temporary file or the rename, leaving path as it was.
    """
    target = os.path.realpath(os.fspath(path))
    folder, name = os.path.split(target)
    try:
        mode = os.stat(target).st_mode & 0o7777
    except FileNotFoundError:
        mode = 0o666 & ~_umask()
    descriptor, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".tmp", dir=folder)
    os.close(descriptor)
    try:
        write(temporary)
        os.chmod(temporary, mode)
        descriptor = os.open(temporary, os.O_RDONLY)
        try:
            os.fsync(descriptor)
        finally:
            os.close(descriptor)
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    _sync_folder(folder)
