"""Signals during one long text.

A handler that raises stops kavro.segment, kavro.tokenize and
TextSegmenter's calls in the middle of a long text, as it stops Kavro.cut,
and the segmenter is left as it was; the command line stops on SIGINT
(130) and SIGTERM (143) in the middle of a long line, with no traceback.
The tests wait for the handler, not for a clock: the signal comes once
the call has begun, and the handler must have run within the call (the
native call left by its exception; the parts done before it not the whole
text).  (How soon it comes is measured by bench/long_line.py.)
"""

import functools
import gc
import signal
import subprocess
import sys
import threading

import pytest

import kavro
from kavro.batch import TextSegmenter

from helpers import state_of
from test_cli import HERE, environment, read_all_along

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


class Recorder:
    """A TextSegmenter's cutter that tells the size of the largest input
    its calls were given so far (bytes, or code points of a str)."""

    def __init__(self, cutter):
        self.cutter, self.largest = cutter, 0

    def __getattr__(self, name):
        return getattr(self.cutter, name)

    def cut_utf8(self, data, *args):
        self.largest = max(self.largest, len(data))
        return self.cutter.cut_utf8(data, *args)

    def cut_text(self, text, *args):
        self.largest = max(self.largest, len(text))
        return self.cutter.cut_text(text, *args)


def recording(**options):
    """A TextSegmenter's method, its cutter a Recorder."""
    def make(seg, name):
        ts = TextSegmenter(seg, **options)
        ts._cutter = Recorder(ts._cutter)
        return getattr(ts, name)
    return make


# The calls under test, each made of (seg, text) ready to run, before the
# signal may come, and what they are made of: one native call that must
# leave by the exception ("native"), Python code over the core's cuts
# ("python"), or native calls on parts of the text, of which none begun
# before the handler ran was given it whole ("parts").
CALLS = {
    "segment": ("native", lambda seg, text: lambda: kavro.segment(seg, text)),
    "segment search": ("native", lambda seg, text: lambda: kavro.segment(
        seg, text, "search")),
    "tokenize": ("python",
                 lambda seg, text: lambda: list(kavro.tokenize(seg, text))),
    "segment_text": ("parts", lambda seg, text: functools.partial(
        recording()(seg, "segment_text"), text)),
    "segment_bytes offsets": ("parts", lambda seg, text: functools.partial(
        recording(offsets=True)(seg, "segment_bytes"), text.encode())),
    "segment_lines json": ("parts", lambda seg, text: functools.partial(
        recording(json=True)(seg, "segment_lines"), [text])),
}


@pytest.mark.parametrize("name", sorted(CALLS))
def test_a_raising_handler_stops_a_long_call(load, name):
    seg = load(WORDS)
    kind, make = CALLS[name]
    short = "北京大学WTO中国人民"
    before = state_of(seg), make(seg, short)()
    text = UNIT * COUNT
    call = make(seg, text)
    handled = []
    native_exits = []

    def handler(signum, frame):
        recorder = next((r for r in gc.get_objects() if type(r) is Recorder),
                        None) if kind == "parts" else None
        handled.append((signum, recorder.largest if recorder else None))
        raise Stop

    def profile(frame, event, arg):
        if event in ("c_return", "c_exception") and arg is kavro.segment:
            native_exits.append(event)

    # The signal comes from the kernel's timer, soon after the call has
    # begun: a thread of this process would wait for the GIL that the call
    # holds.
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        # No collection meanwhile: a handler that runs inside a collector's
        # callback (hypothesis keeps one) raises where Python drops the
        # exception as unraisable.
        collecting = gc.isenabled()
        gc.disable()
        with pytest.raises(Stop):
            if kind == "native":
                sys.setprofile(profile)
            signal.setitimer(signal.ITIMER_REAL, 0.01)
            call()
    finally:
        if collecting:
            gc.enable()
        sys.setprofile(None)
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert [signum for signum, _ in handled] == [signal.SIGALRM]
    if kind == "native":
        # Raised from within the call, not after it returned.
        assert native_exits == ["c_exception"]
    elif kind == "parts":
        # No call was given the text whole (a part is far shorter).
        largest = handled[0][1]
        assert largest is not None and largest < len(text)
    assert (state_of(seg), make(seg, short)()) == before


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

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    out, writing, reader = read_all_along(proc)
    threads = [feeder, reader]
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
