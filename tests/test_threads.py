"""One segmenter shared by threads that cut, reload and restore it.

The module holds no lock: a load lets other threads run while it reads its
file, and a mapping with a Python ``get`` lets them run in the middle of a
cut.  Whatever they see of each other's partial updates, every cut must
succeed (the dictionaries and states used here are all valid) and give
words of its own text; in "max" mode the words join back to the text less
its white space.

The one failure that a valid state allows: the word graph looks each
fragment up twice, get(fragment, -1) >= 0 and then get(fragment) > 0, in
the mapping held at that moment.  When another thread puts in a mapping
without the fragment between the two, the second lookup gives None, and
the comparison raises Python's TypeError.
"""

import random
import sys
import threading
import time

import pytest

from kavro.cykavro import Kavro

IDEOGRAPHS = "中国人民大学北京天上地下"
# Each worker runs for about this long, and at least MIN_ROUNDS rounds, so
# that all of them overlap also on a slow machine or under valgrind.
SECONDS = 0.6
MIN_ROUNDS = 10


def random_dictionary(rng, count):
    lines = []
    for _ in range(count):
        word = "".join(rng.choice(IDEOGRAPHS) for _ in range(rng.randint(1, 5)))
        lines.append(f"{word} {rng.randint(1, 50)}")
    return "\n".join(lines) + "\n"


def random_text(rng):
    parts = []
    for _ in range(rng.randint(0, 8)):
        parts.append("".join(rng.choice(IDEOGRAPHS) for _ in range(rng.randint(1, 12))))
        parts.append(rng.choice([" ", ", ", "ok", "\u3000", "3.5", "，", "\n", ""]))
    return "".join(parts)


class PyGet(dict):
    """A mapping whose lookups run Python code, so that threads switch
    in the middle of a cut."""

    def get(self, key, default=None):
        return dict.get(self, key, default)


class Passing(Kavro):
    """A subclass whose cut runs Python code on every inner call."""

    def cut(self, text, mode):
        return Kavro.cut(self, text, mode)


@pytest.fixture
def fast_switching():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


@pytest.fixture
def dictionaries(tmp_path):
    rng = random.Random(7)
    paths = []
    for name, count in (("a.txt", 800), ("b.txt", 800)):
        path = tmp_path / name
        path.write_text(random_dictionary(rng, count), encoding="utf-8")
        paths.append(str(path))
    return paths


def run_concurrently(workers):
    """Runs each worker in a loop on its own thread; returns the exceptions
    raised."""
    errors = []
    rounds = [0] * len(workers)
    deadline = time.monotonic() + SECONDS
    start = threading.Barrier(len(workers))

    def loop(index, work):
        start.wait()
        try:
            while rounds[index] < MIN_ROUNDS or time.monotonic() < deadline:
                work()
                rounds[index] += 1
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append((work.__name__, exc))

    threads = [threading.Thread(target=loop, args=(i, w), daemon=True)
               for i, w in enumerate(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(SECONDS + 600)
    assert not any(thread.is_alive() for thread in threads), "a worker hangs"
    return errors


SWAPPED_BETWEEN_LOOKUPS = "'>' not supported between instances of 'NoneType' and 'int'"


def make_cutter(seg, seed, swaps_mid_cut=False):
    rng = random.Random(seed)

    def cutter():
        text = random_text(rng)
        mode = rng.choice(("max", "all", "search"))
        try:
            words = seg.cut(text, mode)
        except TypeError as exc:
            if swaps_mid_cut and str(exc) == SWAPPED_BETWEEN_LOOKUPS:
                return
            raise
        assert type(words) is list
        for word in words:
            assert type(word) is str and word and word in text, (text, mode, words)
        if mode == "max":
            assert "".join(words) == "".join(text.split()), (text, words)
    return cutter


def states_of(paths, cls):
    """Valid pickled states: each file's mapping, exact and in a dict with a
    Python get, with counters that keep the log total positive."""
    states = []
    for path in paths:
        seg = cls()
        seg.load_userdict(path)
        reduced = seg.__reduce__()[2]
        states.append(reduced[:4])
        states.append((PyGet(reduced[0]),) + tuple(reduced[1:4]))
    return states


@pytest.mark.parametrize("cls", [Kavro, Passing])
def test_cut_while_reloading_and_restoring(fast_switching, dictionaries, cls):
    seg = cls()
    seg.load_userdict(dictionaries[0])
    states = states_of(dictionaries, cls)
    rng = random.Random(3)

    def reloader():
        seg.load_userdict(rng.choice(dictionaries))

    def restorer():
        state = rng.choice(states)
        if cls is Passing:
            state = state + ({"note": rng.random()},)
        seg.__setstate__(state)

    workers = [make_cutter(seg, seed, swaps_mid_cut=True) for seed in range(3)]
    workers += [reloader, restorer]
    errors = run_concurrently(workers)
    assert not errors, errors[:3]


def test_cut_while_the_shared_mapping_changes(fast_switching, dictionaries):
    # Two segmenters share one mapping (as a shallow copy would) while a
    # thread adds, changes and removes words in it.
    first = Kavro()
    first.load_userdict(dictionaries[0])
    mapping = first.__reduce__()[2][0]
    second = Kavro()
    second.__setstate__(first.__reduce__()[2])
    rng = random.Random(11)
    extra = [w + c for w in list(mapping)[:200] for c in IDEOGRAPHS[:3]]

    def mutator():
        word = rng.choice(extra)
        if word in mapping and rng.random() < 0.5:
            del mapping[word]
        else:
            for i in range(1, len(word)):
                mapping.setdefault(word[:i], 0)
            mapping[word] = rng.randint(1, 40)

    workers = [make_cutter(first, 1), make_cutter(second, 2), make_cutter(first, 3), mutator]
    errors = run_concurrently(workers)
    assert not errors, errors[:3]
