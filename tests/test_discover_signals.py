"""Ctrl-C and SIGTERM stop ``kavro discover`` and ``kavro --discover`` as
they stop the segmenting: exit status 130 and 143, no traceback, nothing
half-written (standard output holds no line of a list not yet found, and
-o's file is left as it was, with no temporary file beside it).

The tests wait for the handler, not for a clock: the input never ends, and
the signal comes once the command has read far more than a pipe holds (so
that it is counting, its handlers in place); only the handler can end it
(the timeout of the wait marks a hang, not a speed).
"""

import os
import signal
import subprocess
import sys
import threading

import pytest

from test_cli import HERE, environment, read_all_along

WORDS = ["我们 50", "今天 40", "北京 30", "朋友 5", "的 100", "了 90"]
# Lines with a new word in each, so that the counter has strings to hold.
LINE = "我们今天去鲸礁湾看朋友，北京的故乡湾了\n".encode("utf-8")
# What is fed before the signal: many times what a pipe holds.
FED_BEFORE_SIGNAL = 4 << 20


def fed_forever(proc):
    """Feeds the process's standard input until it goes; an event is set
    once FED_BEFORE_SIGNAL bytes went in."""
    fed = threading.Event()

    def feed():
        sent = 0
        block = LINE * 4096
        try:
            while True:
                proc.stdin.write(block)
                sent += len(block)
                if sent >= FED_BEFORE_SIGNAL:
                    fed.set()
        except (BrokenPipeError, OSError, ValueError):
            fed.set()

    thread = threading.Thread(target=feed, daemon=True)
    thread.start()
    return fed, thread


@pytest.mark.parametrize("signum, status", [(signal.SIGINT, 130),
                                            (signal.SIGTERM, 143)])
@pytest.mark.parametrize("jobs", ["1", "4"])
@pytest.mark.parametrize("command", ["discover", "discover -o", "--discover"])
def test_a_signal_stops_discovery_cleanly(write_dict, tmp_path, signum,
                                          status, jobs, command):
    words = write_dict(WORDS)
    output = tmp_path / "out" / "found.txt"
    output.parent.mkdir()
    output.write_bytes(b"old 1\n")
    args = ["-d", words, "-j", jobs]
    if command == "discover -o":
        args = ["discover", "-o", str(output)] + args
    elif command == "discover":
        args = ["discover"] + args
    else:
        args = ["--discover", "--no-progress"] + args
    proc = subprocess.Popen([sys.executable, "-m", "kavro"] + args,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=environment(),
                            cwd=HERE)
    fed, feeder = fed_forever(proc)
    # (Standard input stays open: its end would let the command finish.)
    out, _, reader = read_all_along(proc)
    try:
        assert fed.wait(120), "the command read nothing"
        assert proc.poll() is None, proc.stderr.read()
        proc.send_signal(signum)
        proc.wait(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    for thread in (feeder, reader):
        thread.join(10)
    err = proc.stderr.read()
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        try:
            stream.close()
        except OSError:
            pass
    assert proc.returncode == status, err
    assert err == b""
    # Stopped while counting: no word was written, -o's file is as it was.
    assert out == b""
    assert output.read_bytes() == b"old 1\n"
    assert os.listdir(output.parent) == ["found.txt"]
