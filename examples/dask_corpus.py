"""Segment a corpus of files on a dask cluster.

    pip install 'kavro[dask]'
    python examples/dask_corpus.py -d examples/sample_dict.txt \\
        examples/sample.txt -o out --workers 2 --check

``kavro.dask.segment_files`` hands each file (a large one in ranges of
``--block-size`` bytes, cut at line ends) to a worker, which reads it, loads
the dictionary itself once and writes the words to a part of the output
directory: ``part-00000-00000.txt`` and so on, which sort in input order.
Only paths and counts pass through the scheduler.  The workers segment
with ``kavro.TextSegmenter``, natively, as the ``kavro`` command does.  This runs on a
``distributed.LocalCluster`` of worker processes; with ``--scheduler
ADDRESS`` it uses an existing cluster, which may span several machines (each
with kavro installed, the files and the dictionary at the same paths or URLs
that fsspec reads).  ``--check`` segments the files again in this process
and compares with the parts.
"""

import argparse
import io
import sys

import kavro
from kavro.dask import DEFAULT_BLOCK_SIZE, SMALLEST_BLOCK_SIZE, segment_files


def one_process(paths, dictionary, mode, separator, as_json, plain):
    """The output of the files segmented here, as the kavro command writes
    it."""
    ts = kavro.TextSegmenter(dictionary=dictionary, mode=mode,
                             separator=separator, json=as_json, plain=plain)
    out = io.BytesIO()
    for path in paths:
        ts.segment_file(path, out)
    return out.getvalue()


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("files", nargs="+", metavar="FILE",
                   help="input files, globs or URLs")
    p.add_argument("-o", "--output", required=True, metavar="DIR",
                   help="directory of the output parts")
    p.add_argument("-d", "--dictionary",
                   help="dictionary file (default: the default dictionary)")
    p.add_argument("-m", "--mode", choices=kavro.MODES, default="max")
    out = p.add_mutually_exclusive_group()
    out.add_argument("-s", "--separator", default=" ")
    out.add_argument("--json", action="store_true")
    p.add_argument("--plain", action="store_true",
                   help="use Kavro.cut alone")
    p.add_argument("--workers", type=int, default=2,
                   help="worker processes of the local cluster (default: 2)")
    p.add_argument("--scheduler", help="address of an existing scheduler")
    p.add_argument("--block-size", type=int,
                   help="bytes of a file per task (default: "
                   f"{DEFAULT_BLOCK_SIZE}, or down to {SMALLEST_BLOCK_SIZE} "
                   "when the job is small)")
    p.add_argument("--overwrite", action="store_true",
                   help="replace the parts of an earlier run")
    p.add_argument("--check", action="store_true",
                   help="compare with the (local) files segmented in this "
                   "process")
    args = p.parse_args(argv)

    from distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                               processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        summary = segment_files(
            args.files, args.output, client=client, mode=args.mode,
            separator=args.separator, json=args.json, plain=args.plain,
            dictionary=args.dictionary, block_size=args.block_size,
            overwrite=args.overwrite)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"{len(summary.parts)} parts, {summary.lines} lines, "
          f"{summary.bytes_read} bytes in, {summary.bytes_written} out",
          file=sys.stderr)
    if args.check:
        parts = b""
        for path in summary.parts:
            with open(path, "rb") as f:
                parts += f.read()
        same = parts == one_process(args.files, args.dictionary, args.mode,
                                    args.separator, args.json, args.plain)
        print(f"check: {'the same' if same else 'NOT the same'} as in one "
              "process", file=sys.stderr)
        return 0 if same else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
