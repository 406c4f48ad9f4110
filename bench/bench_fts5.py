"""kavro's FTS5 tokenizer beside FTS5's own (unicode61, trigram) and the
overlapping bigrams that many apps index, on the same rows: the bakeoff's
gold lines (icwb2-dev/*_dev_gold.utf8 under ../shared/data), each line's
words joined back into its text, a document.

    python3 bench/bench_fts5.py [--data DIR] [--words 300] [--seed 1] [--repeat 3]

Run it with an interpreter whose sqlite3 loads extensions (Debian's
python3, the venv .venvs/system) and kavro installed; the default
dictionaries must be compiled (python -m kavro.compiled --lang zh-hans,
--lang zh-hant). The simplified corpora (pku, msr) use zh-hans, the
traditional ones (as, cityu) zh-hant.

Printed per corpus and tokenizer ("kavro-max": kavro's tokenizer in mode
max, the words without their inner words):
- indexing MB/s: the text's UTF-8 megabytes over the time of inserting every
  row in one transaction into a contentless table of a database on disk
  (best of --repeat); for the bigrams the time includes making each row's
  bigram text in Python, as an app does;
- index/text: the database's pages after the inserts over the text's bytes;
- for --words random gold words of 2 to 4 ideographs, each queried as a
  phrase: recall and precision against the relevant rows (those where the
  word is a whole gold word), micro-averaged; "cross": the share of hits
  where the word occurs only across a gold word boundary (任免权 in
  任免/权限); "inside": of the rows where the word occurs only inside a
  longer gold word (研究 in 研究生), the share that the query finds (there
  the colocated inner words are meant to match; such hits count against
  precision); "prec+in": precision with those hits taken as meant;
- the same split by word: "p-whole" is the precision over the words that do
  not mostly occur inside longer gold words (fewer rows inside than whole);
  for the others, the words that mostly do (研究 where 研究生 is the common
  word: there the colocated inner words are meant to match), "in-words"
  counts them, "in-hits" their hits and "in-share" the share of those hits
  that are inside-word hits.

With --explain, each hit of kavro's that crosses a gold word boundary is
printed, word by word: the word, the query's words, the gold words around
it and kavro's default-mode words there ("route" when the default mode
itself cuts the word there, where its cut differs from the gold's;
"inner" when it comes from a colocated inner word of a longer word;
"phrase" when the default mode cuts the query into words that the row has
side by side), and so is each hit inside a longer gold word of the words
that do not mostly occur inside longer words.
"""

from __future__ import annotations

import argparse
import os
import random
import re
import sqlite3
import sys
import tempfile
import time

CORPORA = [("pku", "zh-hans"), ("msr", "zh-hans"), ("as", "zh-hant"), ("cityu", "zh-hant")]
IDEOGRAPHS = re.compile(r"^[\u4e00-\u9fff]{2,4}$")
RUN = re.compile(r"[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]+|[0-9A-Za-z]+")


def read_gold(path: str) -> list[list[str]]:
    with open(path, encoding="utf-8") as f:
        return [words for words in (line.split() for line in f) if words]


def bigram_text(text: str) -> str:
    """The row as an app indexes bigrams: each run of ideographs as its
    overlapping bigrams (a run of one as itself), Latin and digit runs whole."""
    out = []
    for run in RUN.findall(text):
        if run[0] < "\u3400" or len(run) == 1:
            out.append(run.lower())
        else:
            out.extend(run[i:i + 2] for i in range(len(run) - 1))
    return " ".join(out)


def bigram_query(word: str) -> str:
    return '"' + " ".join(word[i:i + 2] for i in range(len(word) - 1)) + '"'


def connect(path: str) -> sqlite3.Connection:
    conn = sqlite3.connect(path)
    import kavro.sqlite

    kavro.sqlite.load(conn)
    return conn


def build(name: str, tokenize: str, texts: list[str], directory: str, repeat: int):
    """Indexes the texts; returns (connection, best seconds, index bytes)."""
    best = None
    conn = None
    for attempt in range(repeat):
        path = os.path.join(directory, f"{name}-{attempt}.db")
        if conn is not None:
            conn.close()
        conn = connect(path)
        conn.execute(f"CREATE VIRTUAL TABLE d USING fts5(body, tokenize={tokenize}, content='')")
        start = time.perf_counter()
        with conn:
            if name == "bigrams":
                conn.executemany("INSERT INTO d(rowid, body) VALUES (?, ?)",
                                 ((i, bigram_text(t)) for i, t in enumerate(texts)))
            else:
                conn.executemany("INSERT INTO d(rowid, body) VALUES (?, ?)", enumerate(texts))
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    pages = conn.execute("PRAGMA page_count").fetchone()[0]
    page_size = conn.execute("PRAGMA page_size").fetchone()[0]
    return conn, best, pages * page_size


def occurrences(gold: list[list[str]], words: list[str]):
    """For each word: the rows where it is a whole gold word, the rows where
    it occurs only inside a longer gold word, and the rows where it occurs
    only across a boundary."""
    relevant = {w: set() for w in words}
    inside = {w: set() for w in words}
    across = {w: set() for w in words}
    for row, line in enumerate(gold):
        text = "".join(line)
        tokens = set(line)
        for w in words:
            if w not in text:
                continue
            if w in tokens:
                relevant[w].add(row)
            elif any(w in t for t in line):
                inside[w].add(row)
            else:
                across[w].add(row)
    return relevant, inside, across


def measure(conn, name, words, relevant, inside, across):
    """Each word's rows found: {word: set of rowids}."""
    found = {}
    for w in words:
        query = bigram_query(w) if name == "bigrams" else f'"{w}"'
        try:
            found[w] = {r[0] for r in conn.execute("SELECT rowid FROM d WHERE d MATCH ?", (query,))}
        except sqlite3.OperationalError:
            found[w] = set()
    return found


def mostly_inside(w, relevant, inside) -> bool:
    return len(inside[w]) > len(relevant[w])


def figures(found, words, relevant, inside, across):
    """Recall, precision and the rest (see the notes above) over the words."""
    def ratio(a, b):
        return a / b if b else float("nan")

    def sums(chosen):
        hits = sum(len(found[w]) for w in chosen)
        good = sum(len(found[w] & relevant[w]) for w in chosen)
        in_found = sum(len(found[w] & inside[w]) for w in chosen)
        return hits, good, in_found

    hits, good, in_found = sums(words)
    whole = [w for w in words if not mostly_inside(w, relevant, inside)]
    in_words = [w for w in words if mostly_inside(w, relevant, inside)]
    whole_hits, whole_good, _ = sums(whole)
    in_hits, _, in_word_hits = sums(in_words)
    return {
        "recall": ratio(good, sum(len(relevant[w]) for w in words)),
        "precision": ratio(good, hits),
        "cross": ratio(sum(len(found[w] & across[w]) for w in words), hits),
        "inside": ratio(in_found, sum(len(inside[w]) for w in words)),
        # The inside hits taken as meant (the colocated inner words).
        "meant": ratio(good + in_found, hits),
        "hits": hits,
        "whole": ratio(whole_good, whole_hits),
        "in_words": len(in_words),
        "in_hits": in_hits,
        "in_share": ratio(in_word_hits, in_hits),
    }


def explain(corpus, found, words, gold, relevant, inside, across, seg):
    """Prints kavro's false hits word by word: those across a gold word
    boundary, and those inside a longer gold word of the words that do not
    mostly occur inside longer words."""
    import kavro

    for w in words:
        query = kavro.segment(seg, w)
        false = sorted(found[w] & across[w])
        if not mostly_inside(w, relevant, inside):
            false += sorted(found[w] & inside[w])
        for row in false:
            text = "".join(gold[row])
            at = text.find(w)
            near = []
            for cut in (gold[row], kavro.segment(seg, text)):
                pos = 0
                shown = []
                for word in cut:
                    if pos + len(word) > at - 4 and pos < at + len(w) + 4:
                        shown.append(word)
                    pos += len(word)
                near.append(" ".join(shown))
            kind = "cross" if row in across[w] else "inside"
            how = ("phrase" if len(query) > 1 else
                   "route" if w in kavro.segment(seg, text) else "inner")
            print(f"{corpus:6} {kind:6} {how:6} {w} (query {' '.join(query)}) "
                  f"gold: {near[0]} | kavro: {near[1]}")


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", default=os.path.join(here, "..", "..", "shared", "data"))
    parser.add_argument("--words", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--explain", action="store_true",
                        help="print kavro's hits across a gold word boundary")
    args = parser.parse_args()
    print(f"SQLite {sqlite3.sqlite_version}, {args.words} words of 2-4 ideographs per corpus, "
          f"seed {args.seed}, best of {args.repeat}")
    header = (f"{'corpus':6} {'tokenizer':10} {'MB/s':>6} {'index/text':>10} {'recall':>7} "
              f"{'precision':>9} {'prec+in':>7} {'cross':>6} {'inside':>6} {'hits':>6} "
              f"{'p-whole':>7} {'in-words':>8} {'in-hits':>7} {'in-share':>8}")
    print(header)
    for corpus, lang in CORPORA:
        path = os.path.join(args.data, "icwb2-dev", f"{corpus}_dev_gold.utf8")
        if not os.path.exists(path):
            print(f"{corpus}: no {path}", file=sys.stderr)
            continue
        gold = read_gold(path)
        texts = ["".join(line) for line in gold]
        size = sum(len(t.encode("utf-8")) for t in texts)
        vocabulary = sorted({w for line in gold for w in line if IDEOGRAPHS.match(w)})
        words = random.Random(args.seed).sample(vocabulary, min(args.words, len(vocabulary)))
        relevant, inside, across = occurrences(gold, words)
        tokenizers = [("kavro", f'"kavro lang \'{lang}\'"'),
                      ("kavro-max", f'"kavro lang \'{lang}\' mode max"'), ("unicode61", "unicode61"),
                      ("trigram", "trigram"), ("bigrams", "unicode61")]
        with tempfile.TemporaryDirectory() as directory:
            for name, tokenize in tokenizers:
                conn, seconds, index_bytes = build(name, tokenize, texts, directory, args.repeat)
                found = measure(conn, name, words, relevant, inside, across)
                conn.close()
                m = figures(found, words, relevant, inside, across)
                print(f"{corpus:6} {name:10} {size / seconds / 1e6:6.2f} "
                      f"{index_bytes / size:10.2f} {m['recall']:7.3f} {m['precision']:9.3f} "
                      f"{m['meant']:7.3f} {m['cross']:6.3f} {m['inside']:6.3f} {m['hits']:6d} "
                      f"{m['whole']:7.3f} {m['in_words']:8d} {m['in_hits']:7d} "
                      f"{m['in_share']:8.3f}")
                if name == "kavro" and args.explain:
                    import kavro

                    explain(corpus, found, words, gold, relevant, inside, across,
                            kavro.load(lang=lang))
        print(f"{corpus:6} text {size / 1e6:.2f} MB in {len(texts)} rows; relevant rows "
              f"{sum(len(s) for s in relevant.values())}, inside-only "
              f"{sum(len(s) for s in inside.values())}, across-only "
              f"{sum(len(s) for s in across.values())}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
