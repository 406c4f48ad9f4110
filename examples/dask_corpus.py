"""Segment a corpus on a dask cluster.

    pip install 'kavro[dask]'
    python examples/dask_corpus.py -d examples/sample_dict.txt \\
        examples/sample.txt --workers 2 --check

The segmenter is loaded once, here, and shipped to every worker by pickling
(``Client.scatter`` with ``broadcast=True``); the lines are cut in chunks,
each chunk one task, and the results gathered back in input order.  This runs
on a ``distributed.LocalCluster`` of worker processes; with
``--scheduler ADDRESS`` it uses an existing cluster, which may span several
machines (each with kavro installed).  ``--check`` cuts the corpus again in
this process and compares.
"""

import argparse
import sys

import kavro
from kavro.text import cut_lines


def chunks(lines, size):
    for i in range(0, len(lines), size):
        yield lines[i:i + size]


def segment_corpus(client, seg, lines, mode="max", plain=False,
                   chunk_lines=1000):
    """Segment ``lines`` on the cluster of ``client``: one word list per
    line, in input order."""
    shipped = client.scatter(seg, broadcast=True)
    futures = client.map(cut_lines, [shipped] * ((len(lines) + chunk_lines - 1)
                                                 // chunk_lines),
                         list(chunks(lines, chunk_lines)),
                         mode=mode, plain=plain, pure=False)
    words = []
    for part in client.gather(futures):
        words.extend(part)
    return words


def read_lines(paths):
    lines = []
    for path in paths:
        with open(path, encoding="utf-8-sig") as f:
            lines.extend(line.rstrip("\r\n") for line in f)
    return lines


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("files", nargs="+", metavar="FILE")
    p.add_argument("-d", "--dictionary",
                   help="dictionary file (default: the default dictionary)")
    p.add_argument("-m", "--mode", choices=kavro.MODES, default="max")
    p.add_argument("--plain", action="store_true",
                   help="use Kavro.cut alone")
    p.add_argument("--workers", type=int, default=2,
                   help="worker processes of the local cluster (default: 2)")
    p.add_argument("--scheduler", help="address of an existing scheduler")
    p.add_argument("--chunk-lines", type=int, default=1000)
    p.add_argument("-o", "--output", help="write the words here "
                   "(default: standard output)")
    p.add_argument("--check", action="store_true",
                   help="compare with a single-process cut")
    args = p.parse_args(argv)

    from distributed import Client, LocalCluster

    seg = kavro.load(args.dictionary)
    lines = read_lines(args.files)
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1,
                               processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        words = segment_corpus(client, seg, lines, args.mode, args.plain,
                               args.chunk_lines)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    out = open(args.output, "w", encoding="utf-8") if args.output \
        else sys.stdout
    try:
        for line_words in words:
            out.write(" ".join(line_words) + "\n")
    finally:
        if out is not sys.stdout:
            out.close()
    if args.check:
        same = words == cut_lines(seg, lines, args.mode, args.plain)
        print("check: {} lines, {} as in one process".format(
            len(lines), "the same" if same else "NOT the same"),
            file=sys.stderr)
        return 0 if same else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
