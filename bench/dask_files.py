"""kavro.dask.segment_files on a LocalCluster beside one process.

    python bench/dask_files.py [--dict FILE] [--data DIR] [--mb N]
        [--files N] [--workers 2 4 8] [--runs N] [--block-size BYTES]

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
* N command-line processes at once, each on its share of the files, for
  each N of ``--workers``: what N processes of the machine give with no
  scheduler between them;
* ``segment_files`` on a ``LocalCluster`` of N single-threaded worker
  processes, for each N of ``--workers``: wall time of the job, cluster
  start excluded; the first job opens the dictionary on each worker, the
  next ones (over the same files, the parts overwritten) find it open.

Each time is the best of ``--runs`` runs: the cores of a shared machine
run at speeds that differ from run to run.  The parts of every job,
concatenated, are checked to be byte-identical to the command line's
output.  Memory is the peak proportional set size (PSS, sampled every
10 ms) in a run of its own, so that the sampling slows no timed run: of the
command's process, and the sum of a cluster's workers during a job, beside
the sum before it (the Dask runtime's own).  The dictionary's index is
compiled (by an empty run of the command) before any clock starts.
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

from bench_cli import pss_kib, run_at_once, write_at_line_ends  # this folder's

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
    paths = write_at_line_ends(
        data, count, lambda i: os.path.join(directory, f"corpus-{i:02d}.txt"))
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


class NoSampling:
    peak = None

    def __init__(self, pids):
        pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass


def command_line(dict_path, paths, out_path, jobs=1, runs=1):
    """The kavro command with ``jobs`` threads; (best wall s of ``runs``,
    peak PSS MiB of one more run)."""
    walls, peak = [], None
    for run in range(runs + 1):
        sampled = run == runs
        with open(out_path, "wb") as out:
            t0 = time.perf_counter()
            proc = subprocess.Popen(
                [sys.executable, "-m", "kavro", "-d", dict_path, "-j",
                 str(jobs), "--no-progress"] + paths, stdout=out, cwd=HERE)
            with (PeakPss if sampled else NoSampling)([proc.pid]) as pss:
                status = proc.wait()
            wall = time.perf_counter() - t0
        if status != 0:
            raise SystemExit(f"the command line failed with status {status}")
        if sampled:
            peak = pss.peak
        else:
            walls.append(wall)
    return min(walls), peak


def processes_at_once(dict_path, paths, out_dir, count, runs):
    """``count`` command-line processes at once, each on its share of the
    files (in turn, so that their outputs in order are the whole output),
    with no scheduler: what ``count`` processes of this machine give.
    (best wall s of ``runs``, digest of the outputs in order)."""
    shares = [paths[i * len(paths) // count:(i + 1) * len(paths) // count]
              for i in range(count)]
    shares = [share for share in shares if share]
    out = os.path.join(out_dir, f"share-{count}.out")
    wall = min(run_at_once(sys.executable, ["-d", dict_path], shares, out)
               for _ in range(runs))
    return wall, digest_of([f"{out}.{i}" for i in range(len(shares))])


def on_cluster(workers, dict_path, paths, out_dir, block_size, runs):
    """Jobs on a new cluster of ``workers`` processes; (first job s, best s
    of ``runs`` jobs after it, digest of the parts, summed PSS MiB of the
    workers before the jobs and their peak during one more job, parts)."""
    from distributed import Client, LocalCluster

    from kavro.dask import segment_files
    with LocalCluster(n_workers=workers, threads_per_worker=1,
                      processes=True, dashboard_address=None,
                      silence_logs=50) as cluster, Client(cluster) as client:
        client.wait_for_workers(workers)
        pids = list(client.run(os.getpid).values())
        idle = sum(pss_kib(pid) for pid in pids) / 1024
        times = []
        for run in range(runs + 2):
            sampled = run == runs + 1
            with (PeakPss if sampled else NoSampling)(pids) as pss:
                t0 = time.perf_counter()
                summary = segment_files(paths, out_dir, client=client,
                                        dictionary=dict_path,
                                        block_size=block_size, overwrite=True)
                times.append(time.perf_counter() - t0)
    return times[0], min(times[1:-1]), digest_of(summary.parts), \
        (idle, pss.peak), len(summary.parts)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA,
                    help="data folder (default: %(default)s)")
    ap.add_argument("--dict", help="dictionary (default: the default one)")
    ap.add_argument("--mb", type=float, default=96,
                    help="size of the corpus in MB (default: %(default)s)")
    ap.add_argument("--files", type=int, default=8,
                    help="files of the corpus (default: %(default)s)")
    ap.add_argument("--workers", type=int, nargs="+", default=[2, 4, 8],
                    help="worker processes of each cluster (default: 2 4 8)")
    ap.add_argument("--cli-jobs", type=int, nargs="*", default=[8],
                    help="threads of the command line to run beside "
                         "(default: 8)")
    ap.add_argument("--runs", type=int, default=3,
                    help="runs of each timing, the best taken "
                         "(default: %(default)s)")
    ap.add_argument("--block-size", type=int,
                    help="bytes of a file per task (default: segment_files' "
                         "own choice)")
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
                                          os.path.join(tmp, "cli.out"),
                                          runs=args.runs)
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
            wall, peak = command_line(dict_path, paths, out, jobs, args.runs)
            rows.append((f"command line, -j {jobs} (threads; all in)", wall,
                         peak, "yes" if digest_of([out]) == expected
                         else "NO", ""))
        for n in args.workers:
            wall, digest = processes_at_once(dict_path, paths, tmp, n,
                                             args.runs)
            rows.append((f"command line, {n} processes at once, a share of "
                         "the files each (no scheduler)", wall, None,
                         "yes" if digest == expected else "NO", ""))
            first, second, digest, peak, parts = on_cluster(
                n, dict_path, paths, os.path.join(tmp, f"out-{n}"),
                args.block_size, args.runs)
            same = "yes" if digest == expected else "NO"
            rows.append((f"segment_files, {n} workers, first job", first,
                         None, same, f"{parts} parts"))
            rows.append((f"segment_files, {n} workers, next jobs", second,
                         peak[1], same,
                         f"idle workers {peak[0]:.0f} MiB, "
                         f"{(peak[1] - peak[0]) / cli_peak:.1f}× the "
                         "command's peak more"))
    print(f"(the dictionary loads in {load:.2f} s in one process)")
    print()
    print(f"| {'run':<92} | wall s | M cp/s | × one process | "
          "× command line | peak PSS MiB | same output |")
    print(f"|{'-' * 94}|--------|--------|---------------|"
          "----------------|--------------|-------------|")
    for name, wall, peak, same, note in rows:
        peak = f"{peak:.0f}" if peak is not None else ""
        label = f"{name}{' (' + note + ')' if note else ''}"
        print(f"| {label:<92} | {wall:6.2f} | {points / wall / 1e6:6.2f} | "
              f"{alone / wall:12.2f}× | {cli_wall / wall:13.2f}× | "
              f"{peak:>12} | {same:<11} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
