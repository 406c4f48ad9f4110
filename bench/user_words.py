"""Users' own words with the default dictionary: what an edit costs the next
cut, and what a user dictionary on top costs the first cut.

    python bench/user_words.py [--corpus FILE] [--count N]

Measured side by side in one run, each figure the best of ``--rounds``:

* N cuts of sentences of the corpus alone, then N times an ``add_word`` of a
  new word followed by a cut (the words taken from the corpus: pieces of
  two to four ideographs that the dictionary lacks), with a frequency given
  and without one (``add_word`` then finds it), for ``Kavro.cut`` and for
  ``kavro.segment``; the ratio of each to the cuts alone (target: at most
  3);
* ``kavro.load(user=FILE)`` of a user dictionary of N such words, with and
  without frequencies: the load, and the first cut after it (target: at
  most 0.1 s).
"""

import argparse
import os
import random
import sys
import tempfile
import time

import kavro

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CORPUS = os.path.join(HERE, "..", "..", "shared", "data", "icwb2", "pku_test.utf8")


def new_words(seg, lines, count, rng):
    """Pieces of the corpus of 2 to 4 ideographs that are no word yet."""
    mapping = seg.__reduce__()[2][0]
    found = set()
    while len(found) < count:
        line = rng.choice(lines)
        if len(line) < 4:
            continue
        size = rng.randint(2, 4)
        start = rng.randrange(0, max(1, len(line) - size))
        word = line[start:start + size]
        if (len(word) == size and all("\u4e00" <= c <= "\u9fd5" for c in word)
                and mapping.get(word, 0) == 0):
            found.add(word)
    return sorted(found)


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--corpus", default=DEFAULT_CORPUS)
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--rounds", type=int, default=3)
    args = p.parse_args()
    with open(args.corpus, encoding="utf-8") as f:
        lines = [line.strip().replace(" ", "") for line in f if line.strip()]
    n = args.count
    rng = random.Random(1)
    sentences = [rng.choice(lines) for _ in range(n)]
    probe = kavro.load()
    words = new_words(probe, lines, 4 * n, rng)
    print(f"{n} sentences of {os.path.basename(args.corpus)}, "
          f"{sum(map(len, sentences)) / n:.1f} code points each")

    # A text longer than the dictionary has keys: its cut builds the index.
    warm_up = "".join(lines)

    def ready(cut):
        """A segmenter whose index is built and whose cuts of the sentences
        have run once (the first pass over new memory is slower)."""
        seg = kavro.load()
        cut(seg, warm_up)
        for s in sentences:
            cut(seg, s)
        return seg

    def cuts_alone(cut):
        seg = ready(cut)

        def run():
            for s in sentences:  # results dropped, as below
                cut(seg, s)
        return timed(run)

    def edits_then_cuts(cut, batch, with_frequency):
        seg = ready(cut)
        chosen = words[batch * n:(batch + 1) * n]
        if with_frequency:
            def run():
                for word, s in zip(chosen, sentences):
                    kavro.add_word(seg, word, 100)
                    cut(seg, s)
        else:
            def run():
                for word, s in zip(chosen, sentences):
                    kavro.add_word(seg, word)
                    cut(seg, s)
        return timed(run)

    ways = [("Kavro.cut", lambda seg, s: seg.cut(s, "max")),
            ("kavro.segment", kavro.segment)]
    print("\nedits between cuts (s for all of them; ratio to the cuts alone)")
    for name, cut in ways:
        alone = min(cuts_alone(cut) for _ in range(args.rounds))
        given = min(edits_then_cuts(cut, 0, True) for _ in range(args.rounds))
        found = min(edits_then_cuts(cut, 1, False) for _ in range(args.rounds))
        print(f"  {name:14} {n} cuts {alone:.3f} s | with add_word(w, 100) "
              f"{given:.3f} s = {given / alone:.2f} x | with add_word(w) "
              f"{found:.3f} s = {found / alone:.2f} x")

    print("\na user dictionary on top of the default one")
    with tempfile.TemporaryDirectory() as tmp:
        for label, with_frequency in (("with frequencies", True),
                                      ("without frequencies", False)):
            path = os.path.join(tmp, "user.txt")
            chosen = words[2 * n:3 * n] if with_frequency else words[3 * n:]
            with open(path, "w", encoding="utf-8") as f:
                for word in chosen:
                    f.write(f"{word} 50\n" if with_frequency else f"{word}\n")
            best = None
            for _ in range(args.rounds):
                load_alone = timed(kavro.load)
                seg = None

                def load():
                    nonlocal seg
                    seg = kavro.load(user=path)
                load_user = timed(load)
                first_cut = timed(lambda: seg.cut(sentences[0], "max"))
                first_segment = timed(lambda: kavro.segment(seg, sentences[1]))
                row = (load_alone, load_user, first_cut, first_segment)
                best = row if best is None else tuple(map(min, best, row))
            load_alone, load_user, first_cut, first_segment = best
            print(f"  {n} words {label:20} load {load_user:.3f} s "
                  f"(the default alone {load_alone:.3f} s) | first cut "
                  f"{first_cut * 1000:.2f} ms | first segment "
                  f"{first_segment * 1000:.2f} ms")


if __name__ == "__main__":
    sys.exit(main())
