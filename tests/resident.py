"""The resident memory of this process, for the memory tests' and the
benchmarks' child processes: what stays of a process's heap once the
collector has run and the C library has given back what it can."""

import ctypes
import gc

_libc = ctypes.CDLL(None)


def resident():
    """Resident bytes of this process (Linux: /proc/self/statm)."""
    gc.collect()
    if hasattr(_libc, "malloc_trim"):
        _libc.malloc_trim(0)
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096
