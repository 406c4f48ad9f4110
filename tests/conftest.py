import os

import pytest

from kavro import cykavro


def under_sanitizer_or_valgrind():
    """Whether the sanitizers' runtime or valgrind's is preloaded, whose
    allocators neither give memory back nor heed address-space caps."""
    preload = os.environ.get("LD_PRELOAD", "")
    return "asan" in preload or "valgrind" in preload or "vgpreload" in preload


@pytest.fixture
def restore_globals():
    """Puts back the module globals that the cut and the pickling look up, for
    tests that rebind or delete them."""
    names = ("re_split", "re_zh", "log", "__pyx_unpickle_Kavro")
    saved = {name: getattr(cykavro, name) for name in names}
    yield
    for name, value in saved.items():
        setattr(cykavro, name, value)


@pytest.fixture
def write_dict(tmp_path):
    """Writes dictionary lines (or raw bytes) to a file and returns its path."""
    counter = [0]

    def write(lines, newline="\n"):
        counter[0] += 1
        path = tmp_path / f"dict{counter[0]}.txt"
        if isinstance(lines, bytes):
            path.write_bytes(lines)
        else:
            path.write_bytes("".join(line + newline for line in lines).encode("utf-8"))
        return str(path)

    return write


@pytest.fixture
def load(write_dict):
    """A fresh segmenter loaded with the given dictionary lines."""

    def make(lines, cls=cykavro.Kavro):
        seg = cls()
        seg.load_userdict(write_dict(lines))
        return seg

    return make


BEIJING = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4"]


@pytest.fixture
def beijing(load):
    return load(BEIJING)
