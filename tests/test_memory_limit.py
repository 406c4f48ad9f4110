"""Running out of memory: MemoryError, never a crash.

A child interpreter caps its own address space a little above what it uses
after start-up, then loads a large dictionary and cuts a large text in
each mode.  Whatever the cap, the child either completes or ends with
Python's MemoryError on stderr (exit status 1): not a signal, not an abort
from an escaped C++ exception, not a fatal interpreter error.  Where the cap
is far below what the child needs, it must be the MemoryError.
"""

import os
import random
import subprocess
import sys
import textwrap

import pytest

from conftest import under_sanitizer_or_valgrind

resource = pytest.importorskip("resource")

IDEOGRAPHS = "".join(chr(c) for c in range(0x4E00, 0x4E00 + 400))

# The loaded dictionary takes some 14 MB of address space and the words of
# the "max" cut (about 180000 str objects) some 15 MB more; with this much
# to spare or less, the child cannot complete.
TOO_LITTLE_MB = 16

CHILD = textwrap.dedent("""
    import random, resource, sys
    from kavro.cykavro import Kavro

    path, headroom = sys.argv[1], int(sys.argv[2])
    rng = random.Random(5)
    alphabet = "".join(chr(c) for c in range(0x4E00, 0x4E00 + 400))
    text = "".join(rng.choice(alphabet) for _ in range(200000))
    text = text + " ok, " + text[:1000]

    def address_space():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    limit = address_space() + headroom
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
    seg = Kavro()
    seg.load_userdict(path)
    for mode in ("max", "all", "search"):
        words = seg.cut(text, mode)
        del words
    print("completed")
""")


@pytest.fixture(scope="module")
def large_dictionary(tmp_path_factory):
    rng = random.Random(9)
    path = tmp_path_factory.mktemp("large") / "large.txt"
    lines = []
    for _ in range(80000):
        word = "".join(rng.choice(IDEOGRAPHS) for _ in range(rng.randint(1, 4)))
        lines.append(f"{word} {rng.randint(1, 1000)}\n")
    path.write_text("".join(lines), encoding="utf-8")
    return str(path)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
# The sanitizers reserve far more address space than any cap here, and
# valgrind runs the child under its own allocator.
@pytest.mark.skipif(under_sanitizer_or_valgrind(), reason="address-space caps do not apply")
@pytest.mark.parametrize("headroom_mb", [4, 12, 16, 20, 24, 32, 48, 96])
def test_memory_exhaustion_raises_memory_error(large_dictionary, headroom_mb):
    try:
        result = subprocess.run(
            [sys.executable, "-c", CHILD, large_dictionary, str(headroom_mb << 20)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
            # Not the checkout's root, whose kavro/ would shadow the installed one.
            cwd=os.path.dirname(os.path.abspath(__file__)),
            timeout=120,
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"no end within 120 s with {headroom_mb} MB to spare")
    if result.returncode == 0:
        assert headroom_mb > TOO_LITTLE_MB, (
            f"completed with {headroom_mb} MB to spare, far too little to load and cut")
        assert result.stdout.strip() == "completed"
        return
    lines = result.stderr.strip().splitlines()
    # The interpreter reports the MemoryError as a traceback's last line, or,
    # when it has no memory left even for that (as 3.13 may), in its own
    # fallback form ("object type name: MemoryError", "lost sys.stderr").
    reported = bool(lines) and (
        lines[-1].startswith("MemoryError")
        or "object type name: MemoryError" in lines)
    assert result.returncode == 1 and reported, (
        f"exit status {result.returncode}, stderr:\n{result.stderr[-2000:]}")


# One line of some 30 MB without a line end, segmented by segment_file into
# a sink that keeps nothing: the peak RSS that the segmenting adds (VmHWM
# after, less VmHWM before) in MiB.
LONG_LINE_CHILD = textwrap.dedent("""
    import random, sys
    from kavro.cykavro import Kavro
    from kavro.batch import TextSegmenter

    path, options = sys.argv[1], sys.argv[2].split(",")

    def peak():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024

    class Sink:
        def write(self, data):
            return len(data)

    seg = Kavro()
    seg.load_userdict(path)
    ts = TextSegmenter(seg, json="json" in options,
                       offsets="offsets" in options,
                       plain="plain" in options)
    rng = random.Random(3)
    alphabet = "".join(chr(c) for c in range(0x4E00, 0x4E00 + 400))
    words = ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 4)))
             for _ in range(2000)] + ["2001年", "WTO", ", ", "."]
    import io, tempfile
    with tempfile.TemporaryFile() as f:
        while f.tell() < 30 << 20:
            f.write("".join(rng.choice(words) for _ in range(10000)).encode())
        f.seek(0)
        before = peak()
        ts.segment_file(f, Sink(), jobs=int(options[0]))
    print((peak() - before) >> 20)
""")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
@pytest.mark.skipif(under_sanitizer_or_valgrind(), reason="the allocators' own memory")
@pytest.mark.parametrize("options", ["1", "1,json,offsets", "4", "1,plain"])
def test_a_long_line_takes_memory_of_a_few_pieces(large_dictionary, options):
    # Before it was read in pieces, such a line took some 11 times its size
    # (more than 300 MiB here), and twice that with JSON and offsets.
    result = subprocess.run(
        [sys.executable, "-c", LONG_LINE_CHILD, large_dictionary, options],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
        cwd=os.path.dirname(os.path.abspath(__file__)), timeout=300)
    assert result.returncode == 0, result.stderr[-2000:]
    assert int(result.stdout) < 40
