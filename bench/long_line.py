"""One long line: the command's peak memory, and how soon signals stop it.

The bakeoff test texts (``icwb2/*_test.utf8`` of ``../shared/data`` beside
the repository, or ``--data``) are joined without their line ends and
repeated into one line of at least ``--megabytes`` (100) MB, in a
temporary file.  Printed, in one run:

* the peak RSS of ``kavro FILE > out`` with default options, with ``--json
  --offsets``, with ``-j 8`` and with ``--plain`` (the child's ru_maxrss),
  and the ratio to the input's size; each output is checked to be one line;
* that the command's output for the first ``--check-megabytes`` (5) MB of
  the line is the one native call's output for that line whole (what the
  command gave before it read long lines in pieces);
* the time from SIGINT and from SIGTERM to the command's exit in the middle
  of the line (with -j 1 and -j 8), and its status;
* the time from a signal (the kernel's timer) to a raising handler's
  exception out of ``kavro.segment``, ``kavro.tokenize``,
  ``TextSegmenter.segment_text`` and ``Kavro.cut`` on 20 million code points
  of the same text, in this process.

    .venvs/system/bin/python bench/long_line.py
"""

import argparse
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.join(HERE, "..", "..", "shared", "data")


def one_line(data_dir):
    texts = sorted(glob.glob(os.path.join(data_dir, "icwb2", "*_test.utf8")))
    if not texts:
        raise SystemExit(f"no text found in {os.path.join(data_dir, 'icwb2')}")
    raw = b"".join(open(p, "rb").read() for p in texts)
    return raw.replace(b"\r", b"").replace(b"\n", b"")


# The command, reporting its own peak RSS (VmHWM) on standard error as it
# exits: a child's ru_maxrss counts the parent's pages it was forked with.
COMMAND = (
    "import atexit, sys\n"
    "def peak():\n"
    "    for line in open('/proc/self/status'):\n"
    "        if line.startswith('VmHWM:'):\n"
    "            sys.stderr.write('peak %d\\n' % (int(line.split()[1]) * 1024))\n"
    "atexit.register(peak)\n"
    "from kavro.cli import main\n"
    "sys.exit(main(sys.argv[1:]))\n")


def run_command(python, args, path, out_path):
    """Runs the command; returns (status, peak RSS in bytes, seconds)."""
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        # Not in the checkout, whose kavro/ would shadow the installed one.
        proc = subprocess.run([python, "-c", COMMAND, "--no-progress"]
                              + args + [path], stdout=out,
                              stderr=subprocess.PIPE,
                              cwd=os.path.dirname(path))
        took = time.perf_counter() - start
    peaks = [int(line.split()[1]) for line in proc.stderr.decode().splitlines()
             if line.startswith("peak ")]
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr.decode())
    return proc.returncode, peaks[-1] if peaks else 0, took


def memory(python, path, size, tmp):
    print(f"peak RSS of the command on one line of {size / 1e6:.1f} MB:")
    out_path = os.path.join(tmp, "out.txt")
    ok = True
    for args in ([], ["--json", "--offsets"], ["-j", "8"], ["--plain"]):
        status, peak, took = run_command(python, args, path, out_path)
        with open(out_path, "rb") as f:
            lines = sum(chunk.count(b"\n") for chunk in iter(
                lambda: f.read(1 << 20), b""))
        good = status == 0 and lines == 1
        ok = ok and good
        print(f"  kavro {' '.join(args + ['FILE']):24} {peak / 2**20:8.1f} MiB "
              f"({peak / size:.2f} x the input)  {took:6.2f} s  "
              f"{'one line' if good else f'status {status}, {lines} lines: BAD'}")
    return ok


def exactness(python, line, megabytes, tmp):
    """The command's output on a prefix of the line against one native
    call on that prefix whole."""
    size = int(megabytes * 1e6)
    prefix = line[:size]
    while prefix and prefix[-1] & 0xC0 == 0x80:
        prefix = prefix[:-1]
    prefix = prefix[:-1]
    path = os.path.join(tmp, "prefix.txt")
    with open(path, "wb") as f:
        f.write(prefix)
    ok = True
    for args, options in (([], {}), (["--json", "--offsets"],
                                     {"json": True, "offsets": True}),
                          (["--plain", "-m", "search"],
                           {"plain": True, "mode": "search"})):
        out_path = os.path.join(tmp, "prefix.out")
        run_command(python, args, path, out_path)
        with open(out_path, "rb") as f:
            got = f.read()
        whole = subprocess.check_output([python, "-c", (
            "import sys; from kavro.batch import TextSegmenter; "
            f"ts = TextSegmenter(**{options!r}); "
            "data = open(sys.argv[1], 'rb').read(); "
            "sys.stdout.buffer.write(ts._segment_part(data, 'x', 1)[0])"),
            path], cwd=tmp)
        same = got == whole
        ok = ok and same
        print(f"  kavro {' '.join(args):24} on {len(prefix) / 1e6:.1f} MB: "
              f"{'the same as the line whole' if same else 'DIFFERENT'}")
    return ok


def stop_in_the_middle(python, path, tmp):
    print("from a signal in the middle of the line to the command's exit:")
    out_path = os.path.join(tmp, "out.txt")
    for jobs in ("1", "8"):
        for signum, name in ((signal.SIGINT, "SIGINT"),
                             (signal.SIGTERM, "SIGTERM")):
            with open(out_path, "wb") as out:
                proc = subprocess.Popen(
                    [python, "-m", "kavro", "--no-progress", "-j", jobs, path],
                    stdout=out, cwd=tmp)
                while os.path.getsize(out_path) < 1 << 20:
                    time.sleep(0.01)
                sent = time.perf_counter()
                proc.send_signal(signum)
                status = proc.wait()
                took = time.perf_counter() - sent
            print(f"  -j {jobs} {name:8} {took * 1000:7.1f} ms  status {status}")


def handlers(line):
    import kavro
    from kavro.batch import TextSegmenter
    text = line.decode("utf-8")
    while len(text) < 20_000_000:
        text += text
    text = text[:20_000_000]
    seg = kavro.load()
    ts = TextSegmenter(seg)
    seg.cut(text[:100000], "max")  # the index built
    calls = {
        "kavro.segment": lambda: kavro.segment(seg, text),
        "kavro.tokenize": lambda: list(kavro.tokenize(seg, text)),
        "TextSegmenter.segment_text": lambda: ts.segment_text(text),
        "Kavro.cut": lambda: seg.cut(text, "max"),
    }
    print(f"from a signal to a raising handler's exception, on {len(text):,} "
          "code points (best and worst of 5):")

    class Stop(Exception):
        pass

    handled = []

    def handler(signum, frame):
        handled.append(time.perf_counter())
        raise Stop

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        for name, call in calls.items():
            delays = []
            for _ in range(5):
                handled.clear()
                start = time.perf_counter()
                signal.setitimer(signal.ITIMER_REAL, 0.2)
                try:
                    call()
                except Stop:
                    stopped = time.perf_counter()
                delays.append(stopped - start - 0.2)
            print(f"  {name:28} {min(delays) * 1000:7.1f} to "
                  f"{max(delays) * 1000:7.1f} ms")
    finally:
        signal.signal(signal.SIGALRM, previous)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--python", default=sys.executable,
                    help="interpreter with kavro installed (default: this one)")
    ap.add_argument("--data", default=DEFAULT_DATA,
                    help="data folder (default: %(default)s)")
    ap.add_argument("--megabytes", type=float, default=100,
                    help="least size of the line (default: 100)")
    ap.add_argument("--check-megabytes", type=float, default=5,
                    help="size of the prefix checked (default: 5)")
    args = ap.parse_args(argv)
    unit = one_line(args.data)
    line = unit * max(1, -int(-args.megabytes * 1e6 // len(unit)))
    ok = True
    with tempfile.TemporaryDirectory(prefix="kavro-long-line-") as tmp:
        path = os.path.join(tmp, "line.txt")
        with open(path, "wb") as f:
            f.write(line)
        size = len(line)
        prefix = line[:int(args.check_megabytes * 1e6) + 4]
        del line
        ok = memory(args.python, path, size, tmp) and ok
        ok = exactness(args.python, prefix, args.check_megabytes, tmp) and ok
        stop_in_the_middle(args.python, path, tmp)
    if os.path.realpath(args.python) == os.path.realpath(sys.executable):
        handlers(unit)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
