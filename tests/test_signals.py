"""Signals during one long text.

A handler that raises stops kavro.segment, kavro.tokenize and
TextSegmenter's calls in the middle of a long text, as it stops Kavro.cut,
and the segmenter is left as it was; the command line stops on SIGINT
(130) and SIGTERM (143) in the middle of a long line, with no traceback.
The tests wait for the handler, not for a clock: the signal comes once
the call has begun, and the exception's traceback must show it came from
within the call.  (How soon it comes is measured by bench/long_line.py.)
"""

import os
import signal
import subprocess
import sys
import threading

import pytest

import kavro
from kavro.batch import TextSegmenter

try:
    from .helpers import state_of
    from .test_cli import HERE, environment
except ImportError:
    from helpers import state_of
    from test_cli import HERE, environment

WORDS = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4",
         "中国 12", "人民 11"]

# Some 8 million code points, a run cut out every hundred: far more than
# one piece between two runs of the handlers.
UNIT = "北京大学中国人民" * 12 + "WTO"
COUNT = 80_000

pytestmark = pytest.mark.skipif(not hasattr(signal, "setitimer"),
                                reason="needs setitimer")


class Stop(Exception):
    pass


def calls():
    """The calls under test, each of (seg, text)."""
    return {
        "segment": lambda seg, text: kavro.segment(seg, text),
        "segment search": lambda seg, text: kavro.segment(seg, text, "search"),
        "tokenize": lambda seg, text: list(kavro.tokenize(seg, text)),
        "segment_text": lambda seg, text: TextSegmenter(seg).segment_text(text),
        "segment_bytes offsets": lambda seg, text: TextSegmenter(
            seg, offsets=True).segment_bytes(text.encode()),
        "segment_lines json": lambda seg, text: TextSegmenter(
            seg, json=True).segment_lines([text]),
    }


@pytest.mark.parametrize("name", sorted(calls()))
def test_a_raising_handler_stops_a_long_call(load, name):
    seg = load(WORDS)
    call = calls()[name]
    short = "北京大学WTO中国人民"
    before = state_of(seg), call(seg, short)
    text = UNIT * COUNT
    handled = []

    def handler(signum, frame):
        handled.append(signum)
        raise Stop

    # The signal comes from the kernel's timer, soon after the call has
    # begun: a thread of this process would wait for the GIL that the call
    # holds.
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        with pytest.raises(Stop) as raised:
            signal.setitimer(signal.ITIMER_REAL, 0.01)
            call(seg, text)  # the line the handler must stop
            after = True  # noqa: F841 (the line after the call)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert handled == [signal.SIGALRM]
    # Raised within the call: the handler's caller is a frame that the
    # call's line or its callees hold, never the line after it.
    tb = raised.tb
    while tb.tb_frame.f_code.co_name != sys._getframe().f_code.co_name:
        tb = tb.tb_next
    line = tb.tb_lineno
    source = open(__file__, encoding="utf-8").read().splitlines()
    assert source[line - 1].strip().startswith("call(seg, text)")
    assert (state_of(seg), call(seg, short)) == before


def long_line_command(args):
    return subprocess.Popen(
        [sys.executable, "-m", "kavro", "--no-progress"] + args,
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=environment(), cwd=HERE)


@pytest.mark.parametrize("signum, status", [(signal.SIGINT, 130),
                                            (signal.SIGTERM, 143)])
@pytest.mark.parametrize("jobs", ["1", "4"])
def test_the_command_stops_in_a_long_line(write_dict, signum, status, jobs):
    # One line that never ends, fed as fast as the command reads: it is
    # written in pieces, and the signal stops it between them.
    proc = long_line_command(["-d", write_dict(WORDS), "-j", jobs])
    done = threading.Event()

    def feed():
        try:
            while not done.is_set():
                proc.stdin.write(UNIT.encode() * 100)
        except (BrokenPipeError, OSError):
            pass

    out = bytearray()
    writing = threading.Event()

    def read():
        # Read all along: a write that waits for the reader holds the
        # signal back until it is done.
        while True:
            chunk = proc.stdout.read1(1 << 16)
            if not chunk:
                return
            out.extend(chunk)
            writing.set()

    threads = [threading.Thread(target=f, daemon=True) for f in (feed, read)]
    for thread in threads:
        thread.start()
    try:
        assert writing.wait(60), "no output"
        proc.send_signal(signum)
        got = proc.wait(timeout=60)
    finally:
        done.set()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    for thread in threads:
        thread.join(10)
    err = proc.stderr.read()
    proc.stdout.close()
    proc.stderr.close()
    assert got == status, err
    assert err == b""
    # The output came from pieces of the line: it has no line end.
    assert out and b"\n" not in out
