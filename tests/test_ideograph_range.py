"""The ends of the ideographs that the dictionary segments, U+4E00 to
U+9FD5, are the same on every path: Kavro.cut, kavro.segment,
TextSegmenter (the whole-text path, without the GIL) and the command line,
each against the models (tests/model.py's cut, tests/segment_model.py's rules). Every
short text of code points at and beside both ends, among dictionary words,
letters, digits, marks and spaces, in every mode."""

import itertools

import pytest

import kavro
from kavro import cytext
from kavro.batch import TextSegmenter
from kavro.cykavro import Kavro

from helpers import output_by_model, segment_by_model
from model import Model
from test_cli import environment, run

# Just outside, the first, the last, just outside; a word's parts, a letter,
# a digit, a mark, a kana and a space.
EDGES = ["\u4dff", "\u4e00", "\u9fd5", "\u9fd6"]
ALPHABET = EDGES + ["北", "京", "a", "1", "，", "ー", " "]
TEXTS = ["".join(p) for n in (1, 2, 3) for p in itertools.product(ALPHABET, repeat=n)]
# Words with the edges in them; the edges are no words themselves, so that
# in "all" and "search" segment keeps U+4E00 and U+9FD5 as words of their
# own where they are in no word (they are segmented) and passes U+4DFF and
# U+9FD6 by.
WORDS = ["北京 10", "北 2", "京 3", "\u9fd5京 4", "北\u9fd6 3", "\u4dff北 2",
         "京\u4e00 6", "\u4e00\u9fd5 2", "ー 1"]


@pytest.fixture(scope="module")
def dictionary(tmp_path_factory):
    path = tmp_path_factory.mktemp("edges") / "edges.dict"
    path.write_text("".join(line + "\n" for line in WORDS), encoding="utf-8")
    return str(path)


class OwnCut(Kavro):
    """A segmenter whose cut is its own: segment then calls it for each
    piece and places its words itself."""

    def cut(self, text, mode):
        return super().cut(text, mode)


@pytest.fixture(scope="module")
def segmenters(dictionary):
    seg = kavro.load(dictionary)
    model = Model()
    model.load_userdict(dictionary)
    return seg, model


@pytest.fixture(scope="module")
def own_cut(dictionary):
    seg = OwnCut()
    seg.load_userdict(dictionary)
    return seg


@pytest.mark.parametrize("mode", kavro.MODES)
def test_cut_and_segment_agree_with_the_models_at_the_ends(segmenters, mode):
    seg, model = segmenters
    for text in TEXTS:
        assert seg.cut(text, mode) == model.cut(text, mode), text
        assert cytext.segment(seg, text, mode) == segment_by_model(model, text, mode), text


@pytest.mark.parametrize("mode", kavro.MODES)
def test_segment_with_a_cut_of_its_own_agrees_with_the_model_at_the_ends(segmenters, own_cut,
                                                                         mode):
    _, model = segmenters
    for text in TEXTS:
        assert cytext.segment(own_cut, text, mode) == segment_by_model(model, text, mode), text


@pytest.mark.parametrize("plain", [False, True])
@pytest.mark.parametrize("mode", kavro.MODES)
def test_whole_texts_agree_with_the_models_at_the_ends(segmenters, mode, plain):
    seg, model = segmenters
    expected = output_by_model(model, TEXTS, mode, plain=plain)
    text = "".join(line + "\n" for line in TEXTS)
    segmenter = TextSegmenter(seg, mode=mode, plain=plain)
    assert segmenter.segment_text(text) == expected
    assert segmenter.segment_bytes(text.encode("utf-8")) == (expected.encode("utf-8"),
                                                             len(TEXTS))


@pytest.mark.parametrize("mode", kavro.MODES)
def test_the_command_line_agrees_with_the_models_at_the_ends(segmenters, dictionary, tmp_path,
                                                             mode):
    _, model = segmenters
    env = environment(XDG_CACHE_HOME=str(tmp_path / "cache"))
    text = "".join(line + "\n" for line in TEXTS)
    res = run(["-d", dictionary, "-m", mode], text.encode("utf-8"), env=env)
    assert (res.returncode, res.stderr) == (0, b"")
    assert res.stdout.decode("utf-8") == output_by_model(model, TEXTS, mode)
