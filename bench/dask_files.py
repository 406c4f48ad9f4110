"""kavro.dask.segment_files on a LocalCluster beside one process.

    python bench/dask_files.py [--dict FILE] [--data DIR] [--mb N]
        [--files N] [--workers 2 4 8] [--block-size BYTES]

The corpus is the bakeoff test texts (``icwb2/*_test.utf8`` in
``../shared/data`` beside the repository, or ``--data``), repeated to about
``--mb`` megabytes and cut at line ends into ``--files`` files of a
temporary directory.  Measured in one run, side by side:

* one process: the files read as the command line reads them, their lines
  segmented by ``kavro.segment`` and written to a file, in this process,
  after the dictionary is loaded;
* the command line, ``python -m kavro -d DICT FILES > out``: wall time of
  the whole command, start-up and dictionary loading included; and beside
  it with ``-j N`` threads for each N of ``--cli-jobs``;
* ``segment_files`` on a ``LocalCluster`` of N single-threaded worker
  processes, for each N of ``--workers``: wall time of the job, cluster
  start excluded; the first job opens the dictionary on each worker, the
  second (over the same files, the parts overwritten) finds it open.

The parts of every job, concatenated, are checked to be byte-identical to
the command line's output.  Memory is the peak proportional set size (PSS,
sampled every 10 ms): of the command's process, and the sum of a cluster's
workers during its jobs, beside the sum before them.  The dictionary's index
is compiled (by an empty run of the command) before any clock starts.
"""

import argparse
import glob
import hashlib
import os
import subprocess
import sys
import tempfile
import threading
import time

from bench_cli import pss_kib  # this folder's

HERE = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(HERE)
DEFAULT_DATA = os.path.normpath(os.path.join(REPO_ROOT, "..", "shared",
                                             "data"))


def make_corpus(texts, megabytes, count, directory):
    """Files of about ``megabytes`` MB in all, cut at line ends; returns
    their paths and the number of code points in them."""
    blobs = []
    for path in texts:
        with open(path, "rb") as f:
            data = f.read()
        blobs.append(data if data.endswith(b"\n") else data + b"\r\n")
    one = b"".join(blobs)
    data = one * max(1, round(megabytes * 1e6 / len(one)))
    paths, start = [], 0
    for i in range(count):
        stop = len(data) if i == count - 1 else \
            data.index(b"\n", (i + 1) * len(data) // count) + 1
        path = os.path.join(directory, f"corpus-{i:02d}.txt")
        with open(path, "wb") as f:
            f.write(data[start:stop])
        paths.append(path)
        start = stop
    return paths, len(data.decode("utf-8"))


def digest_of(paths):
    h = hashlib.sha1()
    for path in paths:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
    return h.hexdigest()


def one_process(dict_path, paths, out_path):
    """kavro.segment over the files' lines here, the words joined as the
    command line joins them; (load s, segment s)."""
    import kavro
    t0 = time.perf_counter()
    seg = kavro.load(dict_path)
    loaded = time.perf_counter()
    segment = kavro.segment
    with open(out_path, "wb") as out:
        for path in paths:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8")
            if text.startswith("\ufeff"):
                text = text[1:]
            lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
            if lines[-1] == "":
                lines.pop()
            out.write("".join(" ".join(segment(seg, line)) + "\n"
                              for line in lines).encode("utf-8"))
    return loaded - t0, time.perf_counter() - loaded


class PeakPss:
    """Samples the summed PSS of some processes every 10 ms in a thread,
    while in a with block; ``peak`` is the highest sum, in MiB."""

    def __init__(self, pids):
        self.pids = list(pids)
        self.peak = 0.0
        self.done = threading.Event()

    def sample(self):
        while True:
            total = sum(pss_kib(pid) for pid in self.pids) / 1024
            self.peak = max(self.peak, total)
            if self.done.wait(0.01):
                return

    def __enter__(self):
        self.thread = threading.Thread(target=self.sample)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()


def command_line(dict_path, paths, out_path, jobs=1):
    """The kavro command with ``jobs`` threads; (wall s, peak PSS MiB)."""
    with open(out_path, "wb") as out:
        t0 = time.perf_counter()
        proc = subprocess.Popen(
            [sys.executable, "-m", "kavro", "-d", dict_path, "-j", str(jobs),
             "--no-progress"] + paths, stdout=out, cwd=HERE)
        with PeakPss([proc.pid]) as pss:
            status = proc.wait()
        wall = time.perf_counter() - t0
    if status != 0:
        raise SystemExit(f"the command line failed with status {status}")
    return wall, pss.peak


def on_cluster(workers, dict_path, paths, out_dir, block_size):
    """Two jobs on a new cluster of ``workers`` processes; (first job s,
    second job s, digest of the parts, summed PSS MiB of the workers before
    the jobs and their peak during them, parts)."""
    from distributed import Client, LocalCluster

    from kavro.dask import segment_files
    with LocalCluster(n_workers=workers, threads_per_worker=1,
                      processes=True, dashboard_address=None,
                      silence_logs=50) as cluster, Client(cluster) as client:
        client.wait_for_workers(workers)
        pids = list(client.run(os.getpid).values())
        idle = sum(pss_kib(pid) for pid in pids) / 1024
        times = []
        with PeakPss(pids) as pss:
            for _ in range(2):
                t0 = time.perf_counter()
                summary = segment_files(paths, out_dir, client=client,
                                        dictionary=dict_path,
                                        block_size=block_size, overwrite=True)
                times.append(time.perf_counter() - t0)
    return times[0], times[1], digest_of(summary.parts), (idle, pss.peak), \
        len(summary.parts)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA,
                    help="data folder (default: %(default)s)")
    ap.add_argument("--dict", help="dictionary (default: the default one)")
    ap.add_argument("--mb", type=float, default=24,
                    help="size of the corpus in MB (default: %(default)s)")
    ap.add_argument("--files", type=int, default=8,
                    help="files of the corpus (default: %(default)s)")
    ap.add_argument("--workers", type=int, nargs="+", default=[2, 4, 8],
                    help="worker processes of each cluster (default: 2 4 8)")
    ap.add_argument("--cli-jobs", type=int, nargs="*", default=[8],
                    help="threads of the command line to run beside "
                         "(default: 8)")
    ap.add_argument("--block-size", type=int, default=1 << 20,
                    help="bytes of a file per task (default: %(default)s)")
    args = ap.parse_args(argv)

    import kavro
    dict_path = args.dict or kavro.default_dictionary()
    texts = sorted(glob.glob(os.path.join(args.data, "icwb2",
                                          "*_test.utf8")))
    if not texts:
        raise SystemExit(f"no icwb2/*_test.utf8 in {args.data}")
    with tempfile.TemporaryDirectory(prefix="kavro-dask-bench-") as tmp:
        paths, points = make_corpus(texts, args.mb, args.files, tmp)
        size = sum(os.path.getsize(p) for p in paths)
        print(f"corpus: {len(paths)} files, {size / 1e6:.1f} MB, "
              f"{points / 1e6:.2f} M code points; dictionary {dict_path}; "
              f"Python {sys.version.split()[0]}; block size {args.block_size}")
        # The first use of a dictionary compiles its index, once.
        empty = os.path.join(tmp, "empty.txt")
        open(empty, "wb").close()
        command_line(dict_path, [empty], os.path.join(tmp, "empty.out"))
        cli_wall, cli_peak = command_line(dict_path, paths,
                                          os.path.join(tmp, "cli.out"))
        expected = digest_of([os.path.join(tmp, "cli.out")])
        load, alone = one_process(dict_path, paths,
                                  os.path.join(tmp, "one.out"))
        same = digest_of([os.path.join(tmp, "one.out")]) == expected
        rows = [("one process, kavro.segment (load apart)", alone, None,
                 "yes" if same else "NO", ""),
                ("command line, one process (all in)", cli_wall, cli_peak,
                 "(reference)", "")]
        for jobs in args.cli_jobs:
            out = os.path.join(tmp, f"cli-{jobs}.out")
            wall, peak = command_line(dict_path, paths, out, jobs)
            rows.append((f"command line, -j {jobs} (threads; all in)", wall,
                         peak, "yes" if digest_of([out]) == expected
                         else "NO", ""))
        for n in args.workers:
            first, second, digest, peak, parts = on_cluster(
                n, dict_path, paths, os.path.join(tmp, f"out-{n}"),
                args.block_size)
            same = "yes" if digest == expected else "NO"
            rows.append((f"segment_files, {n} workers, first job", first,
                         peak[1], same,
                         f"{parts} parts; idle workers {peak[0]:.0f} MiB"))
            rows.append((f"segment_files, {n} workers, second job", second,
                         None, same, ""))
    print(f"(the dictionary loads in {load:.2f} s in one process)")
    print()
    print(f"| {'run':<72} | wall s | M cp/s | × one process | "
          "× command line | peak PSS MiB | same output |")
    print(f"|{'-' * 74}|--------|--------|---------------|"
          "----------------|--------------|-------------|")
    for name, wall, peak, same, note in rows:
        peak = f"{peak:.0f}" if peak is not None else ""
        label = f"{name}{' (' + note + ')' if note else ''}"
        print(f"| {label:<72} | {wall:6.2f} | {points / wall / 1e6:6.2f} | "
              f"{alone / wall:12.2f}× | {cli_wall / wall:13.2f}× | "
              f"{peak:>12} | {same:<11} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
