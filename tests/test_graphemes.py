"""Grapheme clusters stay whole in segment's words.

No word of segment, tokenize, TextSegmenter or the command line's default
output starts or ends inside an extended grapheme cluster: emoji joined by
zero-width joiners, flags, keycaps, skin tones, variation selectors,
combining marks, Hangul jamo.  The clusters are checked against an
implementation that shares no code with kavro's, the ``regex`` module's
``\\X`` (of the Unicode version of kavro's tables), and against Unicode's own
GraphemeBreakTest.txt where it is installed; Kavro.cut and --plain know
nothing of clusters.
"""

import os
import subprocess
import sys

import pytest
from hypothesis import given, settings, strategies as st

import kavro
import kavro.text
import grapheme_model as graphemes
import grapheme_ranges as grapheme_table
import segment_model
from kavro import cykavro, cytext
from kavro.batch import TextSegmenter

from test_long_lines import Sizes, at_once, by_file

regex = pytest.importorskip("regex")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UNICODE_DATA = "/usr/share/unicode"
HERE = os.path.dirname(os.path.abspath(__file__))

WORDS = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "中国 12",
         "人民 11", "国人 3", "中 5", "国 5", "好 4", "年代 6"]

ZWJ = "\u200d"
FAMILY = "\U0001F468" + ZWJ + "\U0001F469" + ZWJ + "\U0001F467"
CHINA = "\U0001F1E8\U0001F1F3"
USA = "\U0001F1FA\U0001F1F8"
THUMB_TONE = "\U0001F44D\U0001F3FD"
KEYCAP_1 = "1\ufe0f\u20e3"
KEYCAP_HASH = "#\ufe0f\u20e3"
ACUTE = "\u0301"

# The characters drawn for the property tests: each class that the rules of
# clusters treat apart, and what segment's rules treat apart around them.
ALPHABET = (
    ZWJ + "\U0001F468\U0001F469\U0001F467\U0001F44D\u2764\u00a9\U0001F3F4"
    "\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8"  # regional indicators
    "\U0001F3FB\U0001F3FD"  # skin tones
    "\ufe0f\ufe0e\U000E0100\U000E0067\U000E007F"  # selectors and tags
    "\u0301\u0308\u20e3\u0903\u093f\u094d\u302a\u3099\uff9e"  # marks
    "\u0600\u0d4e"  # prepended
    "\u1100\u1161\u11a8\uac00\uac01한"  # jamo and syllables
    "\r\n\t\x00\u200b\u2028"  # line ends and controls
    "北京大学中国人民好年代一二三"  # ideographs
    "abzé0123.,%"  # Latin letters, digits, what a number holds
    " \u3000\xa0" "，。—…か" "иकषｶ_")
# Pieces of clusters, so that the rare sequences come often.
PIECES = [ZWJ + "\U0001F469", "\U0001F44D" + ZWJ, FAMILY, CHINA, USA,
          "\U0001F1E8" * 3, "\U0001F3F4\U000E0067\U000E007F",
          "\u2764\ufe0f" + ZWJ, "\u1100\u1161\u11a8", "\uac00\u11a8",
          "\u0915\u094d\u0937", "\r\n"]
texts = st.lists(st.one_of(st.sampled_from(ALPHABET), st.sampled_from(PIECES)),
                 max_size=24).map("".join)


@pytest.fixture(scope="module")
def seg(tmp_path_factory):
    """A segmenter that the tests share (they never change it)."""
    path = tmp_path_factory.mktemp("dict") / "words.txt"
    path.write_text("".join(line + "\n" for line in WORDS), encoding="utf-8")
    return kavro.load(str(path))


def clusters(text):
    return regex.findall(r"\X", text)


def boundaries_of(text):
    """The places of text where a cluster begins or the text ends, by
    regex's \\X."""
    at, places = 0, {0}
    for cluster in clusters(text):
        at += len(cluster)
        places.add(at)
    return places


def without_white_space(text):
    """The text's clusters but those of white space only, joined: what the
    words of "max" rejoin to."""
    return "".join(c for c in clusters(text) if not c.isspace())


def test_regex_has_the_unicode_version_of_the_tables():
    # regex names no Unicode version: the clusters that changed between
    # 14.0 and 15.1 tell it.  U+11F00 (Kawi) is a mark from 15.0 on; from
    # 15.1 on a virama joins two Devanagari consonants.
    assert grapheme_table.UNICODE_VERSION == "15.0.0"
    assert clusters("a\U00011F00") == ["a\U00011F00"]
    assert clusters("\u0915\u094d\u0937") == ["\u0915\u094d", "\u0937"]


# --- the tables -------------------------------------------------------------

def generator():
    sys.path.insert(0, os.path.join(ROOT, "scripts"))
    try:
        import grapheme_table as script
    finally:
        sys.path.pop(0)
    return script


@pytest.mark.skipif(not os.path.exists(os.path.join(
    UNICODE_DATA, "auxiliary", "GraphemeBreakProperty.txt")),
    reason="Unicode's data files are not installed "
           "(apt-get install unicode-data)")
def test_the_checked_in_tables_are_the_generators_output():
    script = generator()
    header, module = script.render(UNICODE_DATA)
    with open(os.path.join(ROOT, "src", "core", "grapheme_table.h"),
              encoding="utf-8") as f:
        assert script.same_code(f.read(), header)
    with open(os.path.join(ROOT, "tests", "grapheme_ranges.py"),
              encoding="utf-8") as f:
        assert f.read() == module


def break_tests():
    path = os.path.join(UNICODE_DATA, "auxiliary", "GraphemeBreakTest.txt")
    if not os.path.exists(path):
        return []
    cases = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split("#")[0].split()
            if not fields:
                continue
            text, places = "", []
            for field in fields:
                if field == "÷":
                    places.append(len(text))
                elif field != "×":
                    text += chr(int(field, 16))
            cases.append((text, places))
    return cases


BREAK_TESTS = break_tests()


@pytest.mark.skipif(not BREAK_TESTS, reason="GraphemeBreakTest.txt is not "
                    "installed (apt-get install unicode-data)")
def test_the_models_boundaries_are_unicodes():
    wrong = []
    for text, places in BREAK_TESTS:
        at = graphemes.boundaries(text)
        got = [p for p in range(len(text) + 1) if at[p]]
        if got != places:
            wrong.append((text, got, places))
    assert wrong == []
    assert len(BREAK_TESTS) > 500


@pytest.mark.skipif(not BREAK_TESTS, reason="GraphemeBreakTest.txt is not "
                    "installed (apt-get install unicode-data)")
@pytest.mark.parametrize("mode", kavro.MODES)
def test_the_native_words_of_unicodes_cases_are_the_models(seg, mode):
    # The model's boundaries are Unicode's (above): the native words of
    # every case of Unicode's tests, which the native boundaries make, are
    # the model's.
    for text, _ in BREAK_TESTS:
        assert kavro.segment(seg, text, mode) == \
            segment_model.segment(seg, text, mode), repr(text)


@settings(max_examples=300, deadline=None)
@given(text=texts)
def test_the_models_boundaries_are_regexs(text):
    at = graphemes.boundaries(text)
    assert {p for p in range(len(text) + 1) if at[p]} == boundaries_of(text)


# --- words ------------------------------------------------------------------

# What "max" gives: each cluster with its base, a boundary only where a
# cluster ends.
CASES = [
    (FAMILY, [FAMILY]),
    (CHINA + USA, [CHINA, USA]),
    (CHINA + "\U0001F1FA", [CHINA, "\U0001F1FA"]),
    ("我" + CHINA + "中国", ["我", CHINA, "中国"]),
    (KEYCAP_HASH + "好", [KEYCAP_HASH, "好"]),
    (KEYCAP_1 + "好", [KEYCAP_1, "好"]),
    (THUMB_TONE + "好" + THUMB_TONE, [THUMB_TONE, "好", THUMB_TONE]),
    # An ideograph's selector goes with the word that holds it.
    ("北\ufe0f京大学", ["北\ufe0f", "京", "大学"]),
    ("北京\ufe0f大学", ["北京\ufe0f", "大学"]),
    # A mark inside a Latin word, and in words of other letters.
    ("cafe" + ACUTE + "s好", ["cafe" + ACUTE + "s", "好"]),
    ("re" + ACUTE + "sume" + ACUTE, ["re" + ACUTE + "sume" + ACUTE]),
    ("2001" + ACUTE + "年", ["2001" + ACUTE, "年"]),
    ("и\u0306од", ["и\u0306од"]),
    ("\u0939\u093f\u0928\u094d\u0926\u0940", ["\u0939\u093f\u0928\u094d\u0926\u0940"]),
    # Hangul jamo make one syllable, and a syllable its trailing jamo.
    ("\u1100\u1161\u11a8 \uac00\u11a8", ["\u1100\u1161\u11a8", "\uac00\u11a8"]),
    # A mark after white space has it for its base; after a control, none.
    ("a " + ACUTE + "b", ["a", " " + ACUTE, "b"]),
    ("a\t" + ACUTE + "b", ["a", ACUTE, "b"]),
    # A prepended mark goes with what follows it.
    ("\u0600a", ["\u0600a"]),
    # Nothing that joins: the words as before.
    ("北京大学，WTO组织", ["北京大学", "，", "WTO", "组", "织"]),
]


@pytest.mark.parametrize("text, words", CASES)
def test_max_keeps_clusters_whole(seg, text, words):
    assert kavro.segment(seg, text) == words
    assert segment_model.segment(seg, text, "max") == words
    assert [w for w, _, _ in kavro.tokenize(seg, text)] == words


@pytest.mark.parametrize("text, words", [
    ("北\ufe0f京大学", ["北\ufe0f", "北\ufe0f京", "京", "大学"]),
    ("中国" + FAMILY, ["中", "中国", "国", FAMILY]),
    (CHINA + "好", [CHINA, "好"]),
])
def test_all_and_search_keep_clusters_whole(seg, text, words):
    # In "all" a word that comes to be the one before it again is dropped;
    # the selector sits between 北 and 京, so that no word holds both.
    assert kavro.segment(seg, text, "all") == [
        w for w in words if w != "北\ufe0f京"]
    assert segment_model.segment(seg, text, "all") == \
        kavro.segment(seg, text, "all")


@pytest.mark.parametrize("text", ["中" + FAMILY, "中" + CHINA,
                                  "中" + KEYCAP_1, "北\ufe0f京"])
def test_cut_and_plain_know_nothing_of_clusters(seg, text):
    # Kavro.cut gives each code point of a block with an ideograph that no
    # word holds alone, inside a cluster too.
    words = seg.cut(text, "max")
    assert "".join(words) == text
    ends, at = set(), 0
    for w in words:
        at += len(w)
        ends.add(at)
    assert not ends <= boundaries_of(text)
    ts = TextSegmenter(seg, plain=True)
    assert ts.segment_text(text + "\n") == " ".join(words) + "\n"


class Cut(cykavro.Kavro):
    """A subclass whose cut is its own: segment places its words itself."""

    def cut(self, sentence, mode="max"):
        return list(super().cut(sentence, mode))


@settings(max_examples=400, deadline=None)
@given(text=texts, mode=st.sampled_from(kavro.MODES))
def test_no_word_boundary_inside_a_cluster(seg, text, mode):
    places = boundaries_of(text)
    words = kavro.segment(seg, text, mode)
    spans = list(kavro.tokenize(seg, text, mode))
    assert [w for w, _, _ in spans] == words
    for word, start, end in spans:
        assert text[start:end] == word
        assert start in places and end in places, (word, start, end)
    if mode == "max":
        assert "".join(words) == without_white_space(text)
    # The model, and a cut of a subclass's own, give the same words.
    assert segment_model.segment(seg, text, mode) == words


@settings(max_examples=150, deadline=None)
@given(text=texts, mode=st.sampled_from(kavro.MODES))
def test_a_subclasss_cut_gives_the_same_words(tmp_path_factory, text, mode):
    path = tmp_path_factory.getbasetemp() / "graphemes-words.txt"
    if not path.exists():
        path.write_text("".join(w + "\n" for w in WORDS), encoding="utf-8")
    plain, own = cykavro.Kavro(), Cut()
    plain.load_userdict(str(path))
    own.load_userdict(str(path))
    assert kavro.segment(own, text, mode) == kavro.segment(plain, text, mode)


lines = st.lists(st.text(alphabet=ALPHABET.replace("\r", "").replace(
    "\n", "").replace("\u2028", ""), max_size=30), min_size=1, max_size=5)


@settings(max_examples=200, deadline=None)
@given(lines=lines, mode=st.sampled_from(kavro.MODES))
def test_text_segmenter_gives_segments_words(seg, lines, mode):
    ts = TextSegmenter(seg, mode=mode, separator="|")
    expected = "".join("|".join(kavro.segment(seg, line, mode)) + "\n"
                       for line in lines)
    assert ts.segment_text("\n".join(lines) + "\n") == expected


@settings(max_examples=300, deadline=None)
@given(text=texts, words_before=st.booleans())
def test_a_long_line_is_cut_only_between_clusters(text, words_before):
    p = cytext.cut_point(text + "北京 ", False, words_before)
    assert p == -1 or p in boundaries_of(text + "北京 ")


@pytest.mark.parametrize("text", [
    # A run whose unit or mark has a mark after it, then a space before it.
    "2001年" + ACUTE + "北京大学 ", "50%\ufe0f北京大学 ",
    "——" + ACUTE + "北京大学 ", "一二三年" + ACUTE + "北京大学 ",
    "北京 " + ACUTE + "北京大学",
])
@pytest.mark.parametrize("words_before", [False, True])
def test_no_cut_point_after_a_run_or_a_space_inside_a_cluster(
        text, words_before):
    p = cytext.cut_point(text, False, words_before)
    assert p == -1 or p in boundaries_of(text)


@pytest.mark.parametrize("mode", kavro.MODES)
@pytest.mark.parametrize("unit", [
    "北京" + FAMILY + " WTO" + CHINA,
    "大学2001" + ACUTE + "年代 " + THUMB_TONE,
    "中国 " + ACUTE + "人民 a" + "\ufe0f" * 3,
])
def test_a_long_line_in_pieces_keeps_its_clusters(seg, mode, unit):
    data = (unit * 300).encode("utf-8")
    ts = TextSegmenter(seg, mode=mode, offsets=True)
    whole = at_once(ts, data)
    text = data.decode("utf-8")
    spans = " ".join(f"{w}/{s}-{e}" for w, s, e in
                     kavro.tokenize(seg, text, mode)) + "\n"
    assert whole == (spans.encode("utf-8"), 1)
    with Sizes(16, 24):
        assert by_file(ts, data, 1) == whole


@pytest.mark.parametrize("mode", kavro.MODES)
def test_segment_walks_a_long_text_in_pieces_between_clusters(seg, mode):
    # Longer than the pieces that segment walks between two runs of the
    # signal handlers: each piece ends after a run, and none inside a
    # cluster (the one run here ends before a selector).
    unit = "北京2001年\ufe0f" + CHINA + "大学 "
    text = unit * (2 * (1 << 18) // len(unit) + 1)
    words = kavro.segment(seg, text, mode)
    assert words == segment_model.segment(seg, text, mode)
    assert words.count("2001年\ufe0f") == text.count("2001年\ufe0f")


def run_command(args, stdin):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.dirname(os.path.abspath(kavro.__file__)))]
        + [p for p in [env.get("PYTHONPATH")] if p])
    return subprocess.run([sys.executable, "-m", "kavro"] + args,
                          input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, cwd=HERE,
                          timeout=120)


def test_the_command_line_keeps_clusters_but_with_plain(seg, tmp_path):
    path = tmp_path / "words.txt"
    path.write_text("".join(w + "\n" for w in WORDS), encoding="utf-8")
    texts = [text for text, _ in CASES if "\t" not in text]
    stdin = "".join(t + "\n" for t in texts).encode("utf-8")
    res = run_command(["-d", str(path)], stdin)
    assert res.returncode == 0, res.stderr
    assert res.stdout.decode("utf-8") == "".join(
        " ".join(kavro.segment(seg, t)) + "\n" for t in texts)
    res = run_command(["-d", str(path), "--plain"], stdin)
    assert res.returncode == 0, res.stderr
    assert res.stdout.decode("utf-8") == "".join(
        " ".join(seg.cut(t, "max")) + "\n" for t in texts)
