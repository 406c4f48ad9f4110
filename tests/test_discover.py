"""kavro.discover and ``kavro discover``: new words from raw text.

The native counting is checked against the Python reference of
tests/discovery_reference.py on small texts, the choice on a tiny
dictionary where each rule decides one case, and the command line's
subcommand and --discover on files and pipes.
"""

import os
import random
import subprocess
import sys

import pytest

import kavro
import kavro.discover
from kavro import cytext

import discovery_reference as reference
from test_cli import HERE, environment, run

# The module (kavro.discover is the function it defines).
discovery = sys.modules["kavro.discover"]

# A tiny dictionary: every single character in it is one of its commonest
# (fewer than COMMON_SINGLES), the other characters below are in none.
WORDS = ["我们 50", "今天 40", "北京 30", "朋友 5", "看见 20", "故乡 5",
         "十五 5", "灵芝 1", "的 100",
         "了 90", "在 80", "是 70", "和 60", "去 10", "看 10", "来 10",
         "到 10"]
# Lines of dictionary words only, so that the text has enough ideographs
# for the statistics (PMI, a string's own probability) to mean something.
FILLER = ["我们今天看见北京", "北京的朋友是我们的", "今天我们在北京"] * 70


@pytest.fixture
def seg(load):
    return load(WORDS)


def texts_of(*lines):
    return list(lines) + FILLER


def found_words(seg, lines, **options):
    return {f.word for f in kavro.discover(lines, seg, **options)}


# --- the counting -----------------------------------------------------------------

COUNTED = [
    "",
    "鲸礁湾",
    "我们去鲸礁湾看朋友",
    "我们去鲸礁湾\r\n看朋友\r北京\n\n鲸礁湾",
    "abc 鲸礁 湾 3时 160亿元 北京大学",
    "鲸礁湾\U00020000鲸礁湾，龙 虾湾。",
    "一二三四五六七八九十鲸礁湾口岸的朋友",
    "x" * 10 + "鲸礁湾" * 5,
]


def native_counts(seg, text, lanes=1, marked=False):
    cytext.index_mapping(seg)
    counter = cytext.discover_counter(lanes, 1 << 20, 6)
    if marked:
        counter.feed_marked(text, discovery._marks(seg, text), 0)
    else:
        assert counter.feed(seg, text, 0) is True
    return counter.result(1, 10 ** 6)


@pytest.mark.parametrize("text", COUNTED)
@pytest.mark.parametrize("marked", [False, True], ids=["cut", "marks"])
def test_counts_are_the_reference_counts(seg, text, marked):
    grams, chars, ideographs, floor = native_counts(seg, text, marked=marked)
    ref = reference.count(text.splitlines(), seg)
    assert floor == 0
    assert ideographs == ref.ideographs
    assert dict(chars) == dict(ref.chars)
    assert {g[0]: g[2] for g in grams if g[2]} == dict(ref.run)
    assert {g[0]: g[3] for g in grams if g[3]} == dict(ref.mixed)
    for g in grams:
        assert g[1] == ref.raw[g[0]]


def test_neighbours_are_the_commonest_longer_strings(seg):
    text = "我们去鲸礁湾口看朋友\n" * 3 + "我们去鲸礁湾看\n"
    grams, _, _, _ = native_counts(seg, text)
    ref = reference.count(text.splitlines(), seg)
    for g in grams:
        word = g[0]
        before = max((n for s, n in ref.raw.items()
                      if len(s) == len(word) + 1 and s[1:] == word), default=0)
        after = max((n for s, n in ref.raw.items()
                     if len(s) == len(word) + 1 and s[:-1] == word), default=0)
        assert (g[4], g[5]) == (before, after), word


def test_lanes_merge_to_the_counts_of_one(seg):
    lines = texts_of("我们去鲸礁湾看朋友", "鲸礁湾是北京的")
    cytext.index_mapping(seg)
    one = cytext.discover_counter(1, 1 << 20, 6)
    three = cytext.discover_counter(3, 1 << 20, 6)
    for number, line in enumerate(lines):
        one.feed(seg, line, 0)
        three.feed(seg, line, number % 3)
    expected = one.result(1, 10 ** 6)
    got = three.result(1, 10 ** 6)
    assert sorted(got[0]) == sorted(expected[0])
    assert got[1:] == expected[1:]
    # Merged once: asking again gives the same.
    again = three.result(1, 10 ** 6)
    assert sorted(again[0]) == sorted(expected[0])


@pytest.mark.parametrize("args, error", [
    ((0, 1 << 20, 6), ValueError),
    ((1, -1, 6), ValueError),
    ((1, 1 << 20, 1), ValueError),
    ((1, 1 << 20, 9), ValueError),
])
def test_bad_counter_arguments(args, error):
    with pytest.raises(error):
        cytext.discover_counter(*args)


@pytest.mark.parametrize("lane", [-1, 2])
def test_a_lane_that_is_none(seg, lane):
    counter = cytext.discover_counter(2, 1 << 20, 6)
    with pytest.raises(IndexError):
        counter.feed(seg, "鲸礁湾", lane)
    with pytest.raises(IndexError):
        counter.feed_marked("鲸礁湾", b"\3\3\3", lane)


def test_marks_of_another_length(seg):
    counter = cytext.discover_counter(1, 1 << 20, 6)
    with pytest.raises(ValueError):
        counter.feed_marked("鲸礁湾", b"\3\3", 0)


def test_most_bounds_the_strings_given_back(seg):
    text = "\n".join(["鲸礁湾"] * 5 + ["漩龟岛"] * 2)
    cytext.index_mapping(seg)
    counter = cytext.discover_counter(1, 1 << 20, 6)
    counter.feed(seg, text, 0)
    everything = counter.result(1, 10 ** 6)[0]
    assert {"鲸礁湾", "漩龟岛"} <= {g[0] for g in everything}
    # The three strings seen five times, and no string seen less.
    grams = counter.result(1, 3)[0]
    assert sorted(g[0] for g in grams) == ["礁湾", "鲸礁", "鲸礁湾"]


def test_pruning_keeps_counts_within_the_floor(seg):
    rng = random.Random(3)
    alphabet = [chr(c) for c in range(0x5000, 0x5000 + 3000)]
    lines = ["".join(rng.choice(alphabet) for _ in range(60)) + "鲸礁湾"
             for _ in range(400)]
    counter = cytext.discover_counter(1, 0, 6)  # the least table there is
    cytext.index_mapping(seg)
    counter.feed(seg, "\n".join(lines), 0)
    grams, _, _, floor = counter.result(1, 10 ** 6)
    truth = reference.count(lines, seg)
    assert floor > 0
    assert len(grams) < len(truth.raw) // 4
    counted = {g[0]: g[1] for g in grams}
    assert counted["鲸礁湾"] == 400  # seen far more often than the floor
    for gram, raw in counted.items():
        assert truth.raw[gram] - floor <= raw <= truth.raw[gram]


# --- the choice --------------------------------------------------------------------

# Each case: the lines (with the filler), a string, whether it is found.
VARIED = ["我们去鲸礁湾看朋友", "北京的鲸礁湾是", "今天在鲸礁湾和朋友",
          "到鲸礁湾来"]
SUFFIXED = ["我们的故乡湾", "故乡湾是北京的", "在故乡湾看见", "故乡湾和我们"]
# A surname (of kavro.word_chars) before a dictionary word.
NAMED = ["我们的韩灵芝", "韩灵芝是北京的", "在韩灵芝"]
CHOICES = [
    ("recurs, holds together", VARIED, "鲸礁湾", True),
    ("once only", VARIED[:1], "鲸礁湾", False),
    ("a common word at its start", [v.replace("鲸礁湾", "了鲸礁湾")
                                    for v in VARIED], "了鲸礁湾", False),
    ("a piece of a longer string", [v.replace("鲸礁湾", "鲸礁湾口")
                                    for v in VARIED], "鲸礁湾", False),
    ("the longer string", [v.replace("鲸礁湾", "鲸礁湾口") for v in VARIED],
     "鲸礁湾口", True),
    ("inside a kept word", VARIED, "鲸礁", False),
    ("always before one character", [v.replace("鲸礁湾", "鲸礁湾看")
                                     for v in VARIED], "鲸礁湾", False),
    ("a dictionary word", VARIED, "朋友", False),
    ("a word and a suffix", SUFFIXED, "故乡湾", True),
    ("a numeral and a suffix", [v.replace("故乡", "十五") for v in SUFFIXED],
     "十五湾", False),
    # (A string of whole words is a piece of a phrase sooner than a run's.)
    ("a word and a suffix mostly before one character",
     [v.replace("故乡湾", "故乡湾看") for v in SUFFIXED[:3]] + SUFFIXED[3:],
     "故乡湾", False),
    ("a surname and a word", NAMED[:2], "韩灵芝", True),
    ("a surname before a word seldom after it",
     NAMED + ["灵芝是我们的", "在灵芝看见", "北京灵芝"], "韩灵芝", False),
    # Another character before a word needs more (and a longer text, for
    # its greater PMI).
    ("a character and a word", [v.replace("韩", "鲸") for v in NAMED]
     + FILLER * 3, "鲸灵芝", True),
    ("a character and a word, seen twice", [v.replace("韩", "鲸")
                                           for v in NAMED[:2]] + FILLER * 3,
     "鲸灵芝", False),
    ("a character and a word, holding less", [v.replace("韩", "鲸")
                                             for v in NAMED], "鲸灵芝", False),
    ("a numeral and a word", [v.replace("韩", "五") for v in NAMED]
     + FILLER * 3, "五灵芝", False),
]


@pytest.mark.parametrize("lines, word, found",
                         [c[1:] for c in CHOICES], ids=[c[0] for c in CHOICES])
def test_choice(seg, lines, word, found):
    assert (word in found_words(seg, texts_of(*lines))) is found


def test_found_words_load_and_come_out_whole(seg, tmp_path):
    lines = texts_of(*VARIED, *SUFFIXED, "漩龟岛的朋友", "在漩龟岛")
    found = kavro.discover(lines, seg)
    assert {"鲸礁湾", "故乡湾", "漩龟岛"} <= {f.word for f in found}
    path = tmp_path / "found.txt"
    with open(path, "w", encoding="utf-8") as f:
        assert discovery.write_words(found, f.write) == len(found)
    kavro.load_user_words(seg, str(path))
    for f in found:
        assert kavro.segment(seg, f.word) == [f.word]
    words = [w for line in lines for w in kavro.segment(seg, line)]
    assert words.count("鲸礁湾") == 4 and words.count("故乡湾") == 4


def test_frequencies_leave_room_in_the_total(load, tmp_path):
    # A dictionary whose total leaves 40 below 2**31: the found words'
    # frequencies are cut down to a quarter of that, and still load.
    rest = sum(int(w.split()[1]) for w in WORDS[1:])
    heavy = [f"我们 {2 ** 31 - 1 - 40 - rest}"] + WORDS[1:]
    seg = load(heavy)
    total = cytext.fields(seg)[2]
    assert total == 2 ** 31 - 1 - 40
    found = kavro.discover(texts_of(*VARIED), seg)
    assert found
    assert sum(f.frequency for f in found) <= (2 ** 31 - 1 - total) // 4
    path = tmp_path / "found.txt"
    path.write_text("".join(f"{f.word} {f.frequency} {f.score}\n"
                            for f in found), encoding="utf-8")
    kavro.load_user_words(seg, str(path))


def test_a_subclass_is_counted_by_its_own_cut(load):
    class Own(kavro.Kavro):
        def cut(self, text, mode):
            return super().cut(text, mode)

    lines = texts_of(*VARIED)
    assert kavro.discover(lines, load(WORDS, Own)) == kavro.discover(
        lines, load(WORDS))


def test_threads_find_what_one_finds(seg, monkeypatch):
    monkeypatch.setattr(discovery, "BLOCK", 64)  # many blocks
    lines = texts_of(*VARIED, "漩龟岛的朋友", "在漩龟岛", "漩龟岛是")
    assert kavro.discover(lines, seg, jobs=3) == kavro.discover(lines, seg)


@pytest.mark.parametrize("text, longest, pieces", [
    ("鲸礁湾", 5, ["鲸礁湾"]),
    ("鲸礁湾\n我们\n北京", 5, ["鲸礁湾\n", "我们\n北京"]),
    ("鲸礁湾，我们北京", 5, ["鲸礁湾，", "我们北京"]),
    ("鲸礁湾我们北京", 3, ["鲸礁湾", "我们北", "京"]),
    ("ab鲸礁湾我们", 4, ["ab", "鲸礁湾我", "们"]),
])
def test_long_lines_are_fed_in_pieces(monkeypatch, text, longest, pieces):
    monkeypatch.setattr(discovery, "LONGEST_PIECE", longest)
    assert list(discovery._pieces(text)) == pieces


@pytest.mark.parametrize("texts, options, error", [
    ([b"bytes"], {}, TypeError),
    (["北京"], {"lang": "zh-hans"}, TypeError),
])
def test_bad_arguments(seg, texts, options, error):
    with pytest.raises(error):
        kavro.discover(texts, seg, **options)


@pytest.mark.parametrize("ideographs, least", [
    (0, 2), (1 << 20, 2), ((1 << 20) + 1, 3), (1 << 22, 4), ((1 << 22) + 1, 5),
])
def test_least_count_grows_with_the_text(ideographs, least):
    assert discovery._least_count(ideographs) == least


# --- the command line ----------------------------------------------------------------

@pytest.fixture
def corpus(tmp_path):
    lines = texts_of(*VARIED, *SUFFIXED)
    path = tmp_path / "text.txt"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return str(path)


@pytest.fixture
def words_path(write_dict):
    return write_dict(WORDS)


def discovered(stdout):
    lines = stdout.decode("utf-8").splitlines()
    return [line.split(" ") for line in lines]


def test_discover_command_writes_a_user_dictionary(words_path, corpus,
                                                   tmp_path):
    res = run(["discover", "-d", words_path, corpus])
    assert res.returncode == 0, res.stderr
    lines = discovered(res.stdout)
    assert {"鲸礁湾", "故乡湾"} <= {fields[0] for fields in lines}
    assert all(len(fields) == 3 and int(fields[1]) > 0 for fields in lines)
    # The same from standard input, to -o's file.
    out = tmp_path / "found.txt"
    with open(corpus, "rb") as f:
        piped = run(["discover", "-d", words_path, "-o", str(out)],
                    stdin=f.read())
    assert piped.returncode == 0 and piped.stdout == b""
    assert out.read_bytes() == res.stdout
    # Every line loads with -u, and the words come out whole.
    cut = run(["-d", words_path, "-u", str(out), corpus])
    assert cut.returncode == 0, cut.stderr
    assert "鲸礁湾" in cut.stdout.decode("utf-8").split()


def test_discover_option_segments_with_what_it_found(words_path, corpus,
                                                     tmp_path):
    out = tmp_path / "found.txt"
    assert run(["discover", "-d", words_path, "-o", str(out),
                corpus]).returncode == 0
    expected = run(["-d", words_path, "-u", str(out), corpus])
    got = run(["-d", words_path, "--discover", corpus])
    assert got.returncode == 0, got.stderr
    assert got.stdout == expected.stdout
    with open(corpus, "rb") as f:
        piped = run(["-d", words_path, "--discover"], stdin=f.read())
    assert piped.returncode == 0, piped.stderr
    assert piped.stdout == expected.stdout


@pytest.mark.parametrize("args", [["--", "discover"], ["./discover"]])
def test_a_file_named_like_a_subcommand(words_path, tmp_path, args):
    (tmp_path / "discover").write_text("北京大学\n", encoding="utf-8")
    res = subprocess.run([sys.executable, "-m", "kavro", "-d", words_path]
                         + args, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=environment(),
                         cwd=str(tmp_path), timeout=120)
    assert res.returncode == 0, res.stderr
    assert res.stdout.decode("utf-8") == "北京 大 学\n"


@pytest.mark.parametrize("args, message", [
    (["discover", "no-such-file"], "no-such-file: no such file"),
    (["discover", "-u", "no-such-user"], "no-such-user: cannot read user"),
    (["discover", "-d", "no-such-dict"], "no-such-dict: no such dictionary"),
])
def test_discover_command_errors(args, message):
    res = run(args)
    assert res.returncode == 1
    assert res.stderr.decode("utf-8").startswith("kavro discover: ")
    assert message in res.stderr.decode("utf-8")


@pytest.mark.parametrize("text, size", [
    ("512M", 512 << 20), ("1G", 1 << 30), ("1.5G", 3 << 29), ("2MiB", 2 << 20),
    ("3 mb", 3 << 20), ("2048k", 2 << 20), (str(1 << 20), 1 << 20),
    (".5g", 1 << 29),
])
def test_memory_sizes(text, size):
    assert discovery.memory_size(text) == size


@pytest.mark.parametrize("text, message", [
    ("x", "not a size"), ("", "not a size"), ("-1M", "not a size"),
    ("1e9", "not a size"), ("1.5.G", "not a size"), ("12X", "not a size"),
    ("0", "too small"), ("1K", "too small"), (str((1 << 20) - 1), "too small"),
    ("99999999T", "too large"),
])
def test_bad_memory_sizes_are_usage_errors(words_path, corpus, text,
                                           message):
    res = run(["discover", "-d", words_path, f"--memory={text}", corpus])
    assert res.returncode == 2 and res.stdout == b""
    err = res.stderr.decode("utf-8")
    assert f"argument --memory: {message}: {text!r}" in err, err


@pytest.mark.parametrize("args, budget", [
    ([], discovery.BUDGET), (["--memory", "3M"], 3 << 20),
    (["--memory", "1G", "-j", "2"], 1 << 30),
])
def test_memory_option_is_the_counters_budget(monkeypatch, capfdbinary,
                                              words_path, corpus, args,
                                              budget):
    made = []
    real = cytext.discover_counter

    def counter(lanes, given, longest):
        made.append(given)
        return real(lanes, given, longest)

    monkeypatch.setattr(cytext, "discover_counter", counter)
    assert discovery.main(["-d", words_path, corpus] + args) == 0
    assert made == [budget]
    found = [line.split()[0] for line in
             capfdbinary.readouterr().out.decode("utf-8").splitlines()]
    assert "鲸礁湾" in found


def test_discover_command_reads_other_encodings(words_path, corpus,
                                               tmp_path):
    with open(corpus, encoding="utf-8") as f:
        text = f.read()
    encoded = tmp_path / "gb.txt"
    encoded.write_bytes(text.encode("gb18030"))
    expected = run(["discover", "-d", words_path, corpus]).stdout
    res = run(["discover", "-d", words_path, "--encoding", "gb18030",
               str(encoded)])
    assert res.returncode == 0, res.stderr
    assert res.stdout == expected
    wrong = run(["discover", "-d", words_path, str(encoded)])
    assert wrong.returncode == 1
    assert "not valid utf-8" in wrong.stderr.decode("utf-8")
    assert "--encoding gb18030" in wrong.stderr.decode("utf-8")


def test_discover_command_writes_utf8_in_any_locale(words_path, corpus):
    res = run(["discover", "-d", words_path, corpus],
              env=environment(LC_ALL="C", LANG="C", PYTHONIOENCODING="ascii"))
    assert res.returncode == 0, res.stderr
    assert "鲸礁湾" in res.stdout.decode("utf-8")


def test_help_names_the_subcommands():
    res = run(["--help"])
    text = " ".join(res.stdout.decode("utf-8").split())
    from kavro import cli
    for name in cli.SUBCOMMANDS:
        assert f"'kavro {name}" in text, name
    assert "./NAME" in text


def test_subcommands_table_names_callables():
    from kavro import cli
    for name in cli.SUBCOMMANDS:
        assert callable(cli._subcommand(name))


def test_discover_command_reads_a_named_pipe(words_path, corpus, tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    with open(corpus, "rb") as f:
        data = f.read()
    proc = subprocess.Popen([sys.executable, "-m", "kavro", "discover", "-d",
                             words_path, str(fifo)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=environment(),
                            cwd=HERE)
    with open(fifo, "wb") as w:
        w.write(data)
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    assert out == run(["discover", "-d", words_path, corpus]).stdout


# --- memory ----------------------------------------------------------------------

# Four million random ideographs (far more distinct strings than a small
# budget holds), made as they are read: the peak RSS that discovery adds
# (VmHWM after, less VmHWM before) in MiB.
MEMORY_CHILD = """
import random, sys
import kavro
from kavro.cykavro import Kavro

path, budget, jobs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def peak():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024

seg = Kavro()
seg.load_userdict(path)
rng = random.Random(7)
alphabet = [chr(c) for c in range(0x5000, 0x5000 + 4000)]
lines = ("".join(rng.choices(alphabet, k=1000)) for _ in range(4000))
before = peak()
kavro.discover(lines, seg, budget=budget, jobs=jobs)
print((peak() - before) >> 20)
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"),
                    reason="reads /proc/self/status")
@pytest.mark.parametrize("jobs", [1, 4])
def test_memory_is_bounded_by_the_budget(words_path, jobs):
    from conftest import under_sanitizer_or_valgrind
    if under_sanitizer_or_valgrind():
        pytest.skip("the sanitizers' allocators keep what is freed")
    res = subprocess.run([sys.executable, "-c", MEMORY_CHILD, words_path,
                          str(16 << 20), str(jobs)], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=environment(), cwd=HERE,
                         timeout=300)
    assert res.returncode == 0, res.stderr.decode("utf-8", "replace")
    # The tables' 16 MiB, what a pruning keeps beside them, the blocks of
    # text and the strings read back: far below the 600 MiB or so that
    # counting every string would take.
    assert int(res.stdout) < 80
