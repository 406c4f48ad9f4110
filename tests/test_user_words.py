"""Users' own words: edits at run time against the model's cuts of the edited
mapping, the frequencies that add_word and suggest_frequency choose, user
dictionaries loaded on top (all or nothing), and the command line's -u."""

import copy
import os
import pickle
import random

import pytest
from hypothesis import given, settings, strategies as st

import kavro
from kavro import cykavro, cytext
from kavro.compiled import compiled_places
from kavro.cykavro import Kavro
from kavro.user_words import LONGEST_WORD

from helpers import segment_by_model, state_of
from model import Model
from test_cli import environment, run

IDEOGRAPHS = "中国人民大学北京新冠"
BASE = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4",
        "中国 30", "中 9", "国 7", "人民 12", "人 6", "民 2", "新 3"]


def loaded(lines=BASE):
    """A segmenter holding the mapping that load_userdict makes of ``lines``
    (put in place through pickling's __setstate__, as a load leaves it)."""
    mapping = {}
    for line in lines:
        word, frequency = line.split(" ")
        for i in range(1, len(word)):
            mapping.setdefault(word[:i], 0)
        mapping[word] = int(frequency)
    seg = Kavro()
    seg.__setstate__((mapping, max(map(len, mapping)), sum(mapping.values()), len(lines)))
    return seg


def model_of(seg):
    mapping, max_token_length, total, vocab = state_of(seg)
    model = Model(dict(mapping), total)
    model.max_token_length = max_token_length
    model.vocab_size = vocab
    return model


def check_mapping(seg):
    """The keys are closed under prefixes, and the total is the sum of the
    values (as the loaded dictionaries here have no word twice)."""
    mapping, _, total, _ = state_of(seg)
    for key in mapping:
        for i in range(1, len(key)):
            assert key[:i] in mapping, (key, key[:i])
    assert total == sum(mapping.values())


words = st.text(st.sampled_from(IDEOGRAPHS), min_size=1, max_size=5)
edits = st.lists(st.one_of(
    st.tuples(st.just("add"), words, st.integers(0, 60)),
    st.tuples(st.just("guess"), words, st.none()),
    st.tuples(st.just("remove"), words, st.none()),
), max_size=25)
texts = st.text(st.sampled_from(IDEOGRAPHS + "，a1 "), max_size=30)


@settings(max_examples=150, deadline=None)
@given(edits=edits, text=texts, with_cutter=st.booleans())
def test_cuts_after_edits_equal_the_models_cuts_of_the_edited_mapping(edits, text, with_cutter):
    # A cutter holds the index it read last, which edits then leave as it
    # is (they edit a copy); without one, the index is edited in place.
    seg = loaded()
    cutter = cytext.Cutter(seg) if with_cutter else None
    for what, word, frequency in edits:
        if what == "add":
            assert kavro.add_word(seg, word, frequency) == frequency
        elif what == "guess":
            kavro.add_word(seg, word)
        else:
            kavro.remove_word(seg, word)
            assert state_of(seg)[0].get(word, 0) == 0
        check_mapping(seg)
        model = model_of(seg)
        # Kavro.cut, segment and the whole-text cutter all read the edit,
        # through the index that any of them built last or the lookups.
        for mode in ("max", "all", "search"):
            assert seg.cut(text, mode) == model.cut(text, mode)
        assert kavro.segment(seg, text) == segment_by_model(model, text, "max")
        if cutter is not None:
            assert cutter.cut_text(text + "\n", "max", False, " ", False) == (
                " ".join(segment_by_model(model, text, "max")) + "\n")
    copied = pickle.loads(pickle.dumps(seg))
    assert state_of(copied) == state_of(seg)
    assert copied.cut(text, "max") == seg.cut(text, "max")


def large_base():
    """Over 8192 keys: the index lays the first code points out in full."""
    rng = random.Random(3)
    lines = set(BASE)
    while len(lines) < 9000:
        word = "".join(rng.choice(IDEOGRAPHS + "的一是了不在有") for _ in range(rng.randint(2, 5)))
        lines.add(f"{word} {rng.randint(1, 50)}")
    merged = {}
    for line in sorted(lines):
        word, frequency = line.split(" ")
        merged[word] = frequency
    return [f"{w} {f}" for w, f in merged.items()]


LARGE = large_base()


@settings(max_examples=30, deadline=None)
@given(edits=edits, text=st.text(st.sampled_from(IDEOGRAPHS + "的一是了不在有"), max_size=40))
def test_edits_follow_the_index_of_a_large_mapping(edits, text):
    seg = loaded(LARGE)
    seg.cut("中国人民大学" * 2000, "max")  # long enough to build the index
    for what, word, frequency in edits:
        if what == "remove":
            kavro.remove_word(seg, word)
        else:
            kavro.add_word(seg, word, frequency)
        model = model_of(seg)
        for mode in ("max", "all"):
            assert seg.cut(text, mode) == model.cut(text, mode)


@settings(max_examples=150, deadline=None)
@given(word=st.text(st.sampled_from(IDEOGRAPHS), min_size=2, max_size=6))
def test_a_word_without_frequency_gets_the_smallest_that_makes_it_whole(word):
    seg = loaded()
    before = state_of(seg)[0].get(word, 0)
    suggested = kavro.suggest_frequency(seg, word)
    assert state_of(seg)[0].get(word, 0) == before  # nothing applied
    assert kavro.add_word(seg, word) == suggested
    assert seg.cut(word, "max") == [word]
    if suggested > max(before, 1):
        # One less and the parts win.
        kavro.add_word(seg, word, suggested - 1)
        assert seg.cut(word, "max") != [word]


@settings(max_examples=150, deadline=None)
@given(parts=st.lists(st.text(st.sampled_from(IDEOGRAPHS), min_size=1, max_size=2),
                      min_size=2, max_size=3),
       own=st.integers(0, 400))
def test_the_frequency_for_parts_is_the_greatest_that_gives_them(parts, own):
    seg = loaded()
    joined = "".join(parts)
    kavro.add_word(seg, joined, own)
    try:
        found = kavro.suggest_frequency(seg, parts)
    except ValueError:
        # No frequency of the whole gives these parts.
        kavro.add_word(seg, joined, 0)
        assert seg.cut(joined, "max") != parts
        return
    assert found <= own
    kavro.add_word(seg, joined, found)
    assert seg.cut(joined, "max") == parts
    if found < own:
        kavro.add_word(seg, joined, found + 1)
        assert seg.cut(joined, "max") != parts


def test_a_users_word_wins_over_its_parts_in_a_sentence(load):
    seg = load(BASE + ["图书馆 9", "图 2", "书 2", "馆 1", "学习 7", "习 1", "在 9",
                       "肺炎 5", "肺 1", "炎 1", "冠 1", "我们 8", "我 4", "们 3"])
    text = "我们在图书馆学习新冠肺炎"
    assert "新冠肺炎" not in seg.cut(text, "max")
    kavro.add_word(seg, "新冠肺炎")
    assert seg.cut(text, "max")[-1] == "新冠肺炎"
    assert kavro.segment(seg, text)[-1] == "新冠肺炎"
    kavro.remove_word(seg, "新冠肺炎")
    assert "新冠肺炎" not in seg.cut(text, "max")


def test_counters_follow_the_words(beijing):
    _, length, total, vocab = state_of(beijing)
    kavro.add_word(beijing, "北京人", 5)
    assert state_of(beijing)[1:] == (3 if length < 3 else length, total + 5, vocab + 1)
    kavro.add_word(beijing, "北京人", 2)  # re-weighted
    assert state_of(beijing)[2:] == (total + 2, vocab + 1)
    kavro.remove_word(beijing, "北京人")
    assert state_of(beijing)[2:] == (total, vocab)
    # Removing what is no word changes nothing: an absent word, a prefix.
    before = copy.deepcopy(state_of(beijing))
    kavro.remove_word(beijing, "没有")
    kavro.remove_word(beijing, "北京大")
    assert state_of(beijing) == before


@pytest.mark.parametrize("call, error", [
    (lambda s: kavro.add_word(s, 5), TypeError),
    (lambda s: kavro.add_word(s, " \u3000"), ValueError),
    (lambda s: kavro.add_word(s, "北京", -1), ValueError),
    (lambda s: kavro.add_word(s, "北京", 2 ** 31), ValueError),
    (lambda s: kavro.add_word(s, "北京", 1.5), TypeError),
    (lambda s: kavro.add_word(s, "北京", True), TypeError),
    (lambda s: kavro.add_word(s, "北京人", 2 ** 31 - 1), OverflowError),
    (lambda s: kavro.add_word(s, "北.京"), ValueError),
    (lambda s: kavro.remove_word(s, None), TypeError),
    (lambda s: kavro.suggest_frequency(s, ["北京"]), ValueError),
    (lambda s: kavro.add_word(object(), "北京", 1), TypeError),
])
def test_bad_edits_raise_and_change_nothing(beijing, call, error):
    before = copy.deepcopy(state_of(beijing))
    with pytest.raises(error):
        call(beijing)
    assert state_of(beijing) == before


def test_edits_on_a_segmenter_never_loaded():
    seg = Kavro()
    kavro.add_word(seg, "北京", 5)
    assert state_of(seg) == ({"北": 0, "北京": 5}, 2, 5, 1)
    assert seg.cut("北京", "max") == ["北京"]
    fresh = Kavro()
    assert kavro.add_word(fresh, "北京") == 1  # nothing else to beat
    assert fresh.cut("北京", "max") == ["北京"]
    # A failed load leaves it without a mapping, as it was.
    with pytest.raises(ValueError):
        kavro.add_word(Kavro(), "北京", -1)


class OwnMapping(dict):
    """A mapping that is no exact dict: kavro.user_words then makes the
    native word edit's changes (cytext.word_edit) itself."""


counted = st.lists(st.one_of(
    st.tuples(st.just("add"), words, st.integers(0, 60)),
    st.tuples(st.just("remove"), words, st.none()),
    st.tuples(st.just("load"), words, st.integers(0, 60)),
), max_size=25)


@settings(max_examples=150, deadline=None)
@given(edits=counted, vocab=st.sampled_from([len(BASE), 2 ** 31 - 2, -2 ** 31]))
def test_the_edit_of_another_mapping_keeps_the_counters_as_a_dicts(
        tmp_path_factory, edits, vocab):
    # The count wraps in 32 bits, both ways.
    native, python = loaded(), loaded()
    mapping, length, total, _ = state_of(native)
    native.__setstate__((mapping, length, total, vocab))
    python.__setstate__((OwnMapping(mapping), length, total, vocab))
    folder = tmp_path_factory.mktemp("user")
    for what, word, frequency in edits:
        for seg in (native, python):
            if what == "add":
                kavro.add_word(seg, word, frequency)
            elif what == "remove":
                kavro.remove_word(seg, word)
            else:
                path = folder / "user.txt"
                path.write_text(f"{word} {frequency}\n北京人 {frequency}\n", encoding="utf-8")
                kavro.load_user_words(seg, path)
        assert type(state_of(python)[0]) is OwnMapping
        assert state_of(python)[1:] == state_of(native)[1:]
        assert dict(state_of(python)[0]) == state_of(native)[0]


# --- user dictionaries ------------------------------------------------------------

def test_user_dictionaries_load_on_top_in_turn(load, write_dict):
    seg = load(BASE)
    first = write_dict(["\ufeff北京人 5 ns", "新冠肺炎", "人民 40"])
    second = write_dict(["北京人\t7"], newline="\r\n")
    kavro.load_user_words(seg, first)
    kavro.load_user_words(seg, second)
    mapping = state_of(seg)[0]
    # The mark is dropped, a tag ignored, a tab separates, later overrides.
    assert (mapping["北京人"], mapping["人民"]) == (7, 40)
    assert seg.cut("新冠肺炎", "max") == ["新冠肺炎"]
    check_mapping(seg)


def test_load_takes_user_dictionaries(write_dict):
    base = write_dict(BASE)
    one = write_dict(["北京人 5"])
    two = write_dict(["北京人 6"])
    seg = kavro.load(base, user=[one, two])
    assert state_of(seg)[0]["北京人"] == 6
    assert state_of(kavro.load(base, user=one))[0]["北京人"] == 5


@pytest.mark.parametrize("lines, line, reason", [
    (["北京人 5", "   ", "中国人 3"], 2, "no word"),
    (["北京人 5", ""], 2, "no word"),
    (["北京人 5", "中国人 -3"], 2, "negative"),
    (["中国人 3.5"], 1, "not an integer"),
    (["中国人 many"], 1, "not an integer"),
    (["中国人 2147483648"], 1, "above 2147483647"),
    (["北京人 5", "中国人 2147483600"], 2, "add up"),
    (["北京人 5", "a.b"], 2, "cannot come out"),
    ("北京人 5\n中国 3\n".encode() + b"\xff\n", 3, "invalid UTF-8"),
])
def test_a_bad_user_dictionary_names_its_line_and_changes_nothing(
        load, write_dict, lines, line, reason):
    seg = load(BASE)
    text = "北京人中国人民大学" * 4  # long enough to build the index
    seg.cut(text, "max")
    before = copy.deepcopy(state_of(seg))
    path = write_dict(lines)
    with pytest.raises(kavro.UserDictionaryError) as caught:
        kavro.load_user_words(seg, path)
    error = caught.value
    assert (error.path, error.line) == (path, line)
    assert str(error).startswith(f"{path}:{line}: ") and reason in str(error)
    assert pickle.loads(pickle.dumps(error)).line == line
    assert state_of(seg) == before
    # The index took the lines back with the mapping.
    assert seg.cut(text, "all") == model_of(seg).cut(text, "all")


def test_a_missing_user_dictionary_raises_the_os_error(beijing, tmp_path):
    before = copy.deepcopy(state_of(beijing))
    with pytest.raises(FileNotFoundError):
        kavro.load_user_words(beijing, tmp_path / "none.txt")
    assert state_of(beijing) == before


def test_a_text_segmenter_of_a_dictionary_with_user_dictionaries(write_dict, tmp_path,
                                                                  monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    base = write_dict(BASE + ["冠 1", "肺 1", "炎 1"])
    user = write_dict(["新冠肺炎", "中国人 40"])
    text = "北京新冠肺炎中国人民\n中国人\n"

    def expected():
        seg = kavro.load(base, user=user)
        return "".join(" ".join(kavro.segment(seg, line)) + "\n" for line in text.splitlines())

    first = kavro.TextSegmenter(dictionary=base, user=[user])
    assert first.segment_text(text) == expected()
    # The compiled index of both, in the cache only (not beside the
    # dictionary, which is the dictionary's own).
    places = compiled_places(base, [user])
    assert len(places) == 1 and os.path.exists(places[0])
    assert not os.path.exists(compiled_places(base)[0])
    # The next one maps it, loading nothing.
    with monkeypatch.context() as m:
        m.setattr(cykavro, "Kavro", None)
        mapped = kavro.TextSegmenter(dictionary=base, user=[user])
    assert mapped.segmenter is None
    assert mapped.segment_text(text) == first.segment_text(text)
    # A changed user dictionary is seen, and its file made anew.
    with open(user, "a", encoding="utf-8") as f:
        f.write("民 900\n")
    os.utime(user, ns=(0, os.stat(user).st_mtime_ns + 5_000_000_000))
    assert expected() != first.segment_text(text)
    assert kavro.TextSegmenter(dictionary=base, user=[user]).segment_text(text) == expected()
    with pytest.raises(kavro.UserDictionaryError):
        kavro.TextSegmenter(dictionary=base, user=[write_dict(["中国 -1"])])


# --- the longest word ---------------------------------------------------------------

def long_word(length):
    return ("中国人民大学北京新冠" * (length // 10 + 1))[:length]


def by_add_word(seg, word, write_dict):
    kavro.add_word(seg, word, 1_000_000)


def by_add_word_guessing(seg, word, write_dict):
    kavro.add_word(seg, word)


def by_set_word(seg, word, write_dict):
    cytext.set_word(seg, word, 1_000_000)


def by_user_dictionary(seg, word, write_dict):
    kavro.load_user_words(seg, write_dict(["北京人 5", f"{word} 1000000", "中国人 3"]))


@pytest.mark.parametrize("how", [by_add_word, by_add_word_guessing, by_set_word,
                                 by_user_dictionary])
@pytest.mark.parametrize("length", [LONGEST_WORD, LONGEST_WORD + 1])
def test_a_users_word_may_be_as_long_as_the_bound_and_no_longer(load, write_dict, how,
                                                                 length):
    # Each prefix of a word becomes a key: memory as the square of its length.
    assert LONGEST_WORD == cytext.LONGEST_WORD
    assert 100 <= LONGEST_WORD <= 1000
    seg = load(BASE)
    seg.cut("北京人中国人民大学" * 4, "max")  # an index for the edits to follow
    word = long_word(length)
    if length <= LONGEST_WORD:
        how(seg, word, write_dict)
        assert seg.cut(word, "max") == [word]
        assert kavro.segment(seg, word) == [word]
        check_mapping(seg)
        return
    before = copy.deepcopy(state_of(seg))
    with pytest.raises(ValueError) as caught:
        how(seg, word, write_dict)
    reason = f"a word may hold at most {LONGEST_WORD} code points, not {length}"
    if how is by_user_dictionary:
        assert isinstance(caught.value, kavro.UserDictionaryError)
        assert (caught.value.line, caught.value.reason) == (2, reason)
    else:
        assert str(caught.value) == reason
    assert state_of(seg) == before


@pytest.mark.parametrize("length", [LONGEST_WORD, LONGEST_WORD + 1])
def test_the_command_line_takes_a_user_word_as_long_as_the_bound_and_no_longer(
        write_dict, tmp_path, length):
    env = environment(XDG_CACHE_HOME=str(tmp_path / "cache"))
    base = write_dict(BASE)
    word = long_word(length)
    user = write_dict(["北京人 5", f"{word} 1000000"])
    res = run(["-d", base, "-u", user], f"{word}\n".encode(), env=env)
    if length <= LONGEST_WORD:
        assert (res.returncode, res.stdout.decode(), res.stderr) == (0, f"{word}\n", b"")
    else:
        assert (res.returncode, res.stdout) == (1, b"")
        assert res.stderr.decode() == (f"kavro: {user}:2: a word may hold at most "
                                       f"{LONGEST_WORD} code points, not {length}\n")


def test_a_longer_word_that_a_dictionary_loaded_can_be_taken_out_but_not_set(load):
    word = long_word(LONGEST_WORD + 1)
    seg = load(BASE + [f"{word} 9"])  # load_userdict takes any word
    assert seg.cut(word, "max") == [word]
    with pytest.raises(ValueError):
        kavro.add_word(seg, word, 3)
    with pytest.raises(ValueError):
        kavro.suggest_frequency(seg, [word[:100], word[100:]])
    kavro.remove_word(seg, word)
    assert state_of(seg)[0][word] == 0
    assert seg.cut(word, "max") == model_of(seg).cut(word, "max")
    # Nothing to take out: no prefixes made.
    absent = long_word(LONGEST_WORD + 2)[1:] + "冠"
    with pytest.raises(ValueError):
        cytext.set_word(seg, absent, 0)
    kavro.remove_word(seg, absent)
    assert absent[:-1] not in state_of(seg)[0]
