"""kavro.keywords and ``kavro keywords``: the counting (native, and the
fallback it must equal), the two scores against references written here
from their definitions, the stop lists, and the command."""

import collections
import json
import math
import warnings

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import kavro
from kavro import cytext, dictionary, keyword_scores, segment
from kavro.cykavro import Kavro

from test_cli import environment, run

# A tiny dictionary of each script, its stop list beside it, and a text.
FIXTURES = {
    "zh-hans": {
        "words": ["北京 200", "大学 150", "北京大学 60", "学生 80", "我们 300",
                  "的 1000", "在 400", "图书馆 20", "学习 100", "中文 50",
                  "今天 120", "书 30", "很 200", "多 150", "了 500"],
        "stop": ["的", "在", "我们", "了", "很"],
        "text": "我们在北京大学的图书馆学习中文。今天学生在图书馆学习了。"
                "图书馆的中文书很多，WTO 2001年的书也很多。",
    },
    "zh-hant": {
        "words": ["北京 200", "大學 150", "北京大學 60", "學生 80", "我們 300",
                  "的 1000", "在 400", "圖書館 20", "學習 100", "中文 50",
                  "今天 120", "書 30", "很 200", "多 150", "了 500"],
        "stop": ["的", "在", "我們", "了", "很"],
        "text": "我們在北京大學的圖書館學習中文。今天學生在圖書館學習了。"
                "圖書館的中文書很多，WTO 2001年的書也很多。",
    },
}


def write_fixture(folder, lang, stop=True):
    """The fixture dictionary of ``lang`` in ``folder``, with its stop list
    unless ``stop`` is false; returns the dictionary's path."""
    fixture = FIXTURES[lang]
    path = folder / f"{lang}.dict"
    path.write_text("\n".join(fixture["words"]) + "\n", encoding="utf-8")
    if stop:
        (folder / f"{lang}.stop").write_text(
            "\n".join(fixture["stop"]) + "\n", encoding="utf-8")
    return str(path)


@pytest.fixture(params=sorted(FIXTURES))
def lang(request):
    return request.param


@pytest.fixture
def fixture_dict(tmp_path, lang):
    return write_fixture(tmp_path, lang)


# --- references, from the definitions ------------------------------------------

def xlogx(x):
    return x * math.log(x) if x > 0 else 0.0


def g2_reference(a, n, f, total):
    """G² of the 2x2 table by its entropy form:
    2 (sum O ln O - sum rows ln rows - sum columns ln columns + T ln T)."""
    cells = [a, n - a, f, total - f]
    rows = [n, total]
    columns = [a + f, n + total - a - f]
    return 2 * (sum(map(xlogx, cells)) - sum(map(xlogx, rows))
                - sum(map(xlogx, columns)) + xlogx(n + total))


def has_word_character(word):
    return any(c.isalnum() for c in word)


def keyness_reference(seg, text, stop):
    words = segment(seg, text)
    counts = collections.Counter(words)
    first = {w: i for i, w in reversed(list(enumerate(words)))}
    n = sum(c for w, c in counts.items() if has_word_character(w))
    mapping, _, total, _ = cytext.fields(seg)
    scored = []
    for w, a in counts.items():
        f = mapping.get(w, 0)
        if has_word_character(w) and w not in stop and a / n > f / total:
            scored.append((w, g2_reference(a, n, f, total)))
    scored.sort(key=lambda p: (-p[1], first[p[0]]))
    return scored


def pagerank_reference(sequence, window, damping=0.85, steps=300):
    """Power iteration over the weighted adjacency matrix of the
    co-occurrence graph: s = (1 - d) + d M s, M[v][u] = W[u][v] / W[u]."""
    nodes = sorted(set(sequence))
    at = {v: i for i, v in enumerate(nodes)}
    size = len(nodes)
    weight = [[0] * size for _ in range(size)]
    for i, u in enumerate(sequence):
        for v in sequence[i + 1:i + window]:
            if u != v:
                weight[at[u]][at[v]] += 1
                weight[at[v]][at[u]] += 1
    out = [sum(row) for row in weight]
    score = [1.0] * size
    for _ in range(steps):
        score = [(1 - damping) + damping * sum(
            weight[u][v] / out[u] * score[u] for u in range(size) if out[u])
            for v in range(size)]
    return {v: score[at[v]] for v in nodes}


def textrank_reference(seg, text, stop, window=5):
    words = segment(seg, text)
    candidates = [w for w in words
                  if has_word_character(w) and w not in stop]
    ranks = pagerank_reference(candidates, window)
    first = {w: i for i, w in reversed(list(enumerate(candidates)))}
    return sorted(ranks.items(), key=lambda p: (-p[1], first[p[0]]))


def assert_ranked_alike(got, expected):
    assert [w for w, _ in got] == [w for w, _ in expected]
    for (_, s), (_, e) in zip(got, expected):
        assert s == pytest.approx(e, rel=1e-5, abs=1e-6)


# --- the scores ------------------------------------------------------------------

@pytest.mark.parametrize("a, n, f, total", [
    (3, 10, 20, 1000),
    (1, 50, 0, 10 ** 6),      # a word the dictionary lacks
    (40, 100, 5, 10 ** 9),    # the dictionary's total as large as the default's
    (7, 7, 1, 2),
])
def test_g2_is_dunnings_log_likelihood(a, n, f, total):
    # By hand: 2 sum O ln(O / E) over the four cells, E = row * column / T.
    t = n + total
    hand = 2 * (
        a * math.log(a / (n * (a + f) / t))
        + (n - a) * (math.log((n - a) / (n * (t - a - f) / t)) if n > a else 0)
        + (f * math.log(f / (total * (a + f) / t)) if f else 0)
        + (total - f) * math.log((total - f) / (total * (t - a - f) / t)))
    assert keyword_scores.g2(a, n, f, total) == pytest.approx(hand, rel=1e-9)
    assert keyword_scores.g2(a, n, f, total) == pytest.approx(
        g2_reference(a, n, f, total), rel=1e-6)


def test_keyness_follows_its_definition(fixture_dict, lang):
    got = kavro.keywords(FIXTURES[lang]["text"], top=None,
                         dictionary=fixture_dict)
    seg = kavro.load(fixture_dict)
    expected = keyness_reference(seg, FIXTURES[lang]["text"],
                                 set(FIXTURES[lang]["stop"]))
    assert len(expected) >= 5
    assert_ranked_alike(got, expected)
    # 图书馆, three times in the text and rare in the dictionary, leads.
    assert got[0][0] == ("图书馆" if lang == "zh-hans" else "圖書館")


def test_keyness_leaves_out_what_is_not_over_represented(tmp_path):
    # 学习 is as frequent in the text as in the dictionary: no keyword.
    path = tmp_path / "d.dict"
    path.write_text("学习 100\n图书馆 100\n", encoding="utf-8")
    (tmp_path / "d.stop").write_text("", encoding="utf-8")
    got = kavro.keywords("学习图书馆图书馆图书馆", top=None,
                         dictionary=str(path))
    assert [w for w, _ in got] == ["图书馆"]


def test_textrank_matches_a_power_iteration(fixture_dict, lang):
    text = FIXTURES[lang]["text"]
    got = kavro.keywords(text, top=None, method="textrank",
                         dictionary=fixture_dict)
    expected = textrank_reference(kavro.load(fixture_dict), text,
                                  set(FIXTURES[lang]["stop"]))
    assert_ranked_alike(got, expected)


@pytest.mark.parametrize("sequence, window", [
    ([0, 1, 2, 0, 1, 3], 2),
    ([0, 1, 2, 0, 1, 3], 5),
    ([0, 0, 0, 1], 3),                  # a word beside itself joins nothing
    ([0, 1, 2, 3, 4, 5, 6, 7, 0, 4], 3),
    ([2, 0, 2, 1], 2),
])
def test_textrank_on_small_graphs(sequence, window):
    got = keyword_scores.textrank(sequence, max(sequence) + 1, window)
    expected = pagerank_reference(sequence, window)
    assert set(got) == set(expected)
    for node, score in expected.items():
        assert got[node] == pytest.approx(score, abs=1e-5)


def test_a_lone_word_keeps_the_damping_share():
    assert keyword_scores.textrank([0], 1) == {0: pytest.approx(0.15)}


@pytest.mark.parametrize("method", keyword_scores.METHODS)
def test_equal_scores_keep_the_order_of_first_occurrence(tmp_path, method):
    # 甲 and 乙 are alike in every way but their places.
    path = tmp_path / "d.dict"
    path.write_text("书 10\n", encoding="utf-8")
    (tmp_path / "d.stop").write_text("", encoding="utf-8")
    for text, order in (("甲书乙", ["甲", "乙"]), ("乙书甲", ["乙", "甲"])):
        got = kavro.keywords(text, top=None, method=method,
                             dictionary=str(path))
        ties = [w for w, _ in got if w in "甲乙"]
        assert ties == order
        scores = dict(got)
        assert scores["甲"] == scores["乙"]


@pytest.mark.parametrize("method", keyword_scores.METHODS)
@pytest.mark.parametrize("top", [0, 1, 3, None])
def test_top_cuts_the_ranking(fixture_dict, lang, method, top):
    text = FIXTURES[lang]["text"]
    whole = kavro.keywords(text, top=None, method=method,
                           dictionary=fixture_dict)
    assert kavro.keywords(text, top=top, method=method,
                          dictionary=fixture_dict) == whole[:top]


@pytest.mark.parametrize("method", keyword_scores.METHODS)
@pytest.mark.parametrize("text", ["", "，。！", "   \n"])
def test_a_text_without_candidates_has_no_keywords(fixture_dict, method,
                                                    text):
    assert kavro.keywords(text, method=method, dictionary=fixture_dict) == []


# --- what is left out ------------------------------------------------------------

@pytest.mark.parametrize("method", keyword_scores.METHODS)
def test_stop_words_and_marks_are_left_out(fixture_dict, lang, method):
    text = FIXTURES[lang]["text"]
    stop = set(FIXTURES[lang]["stop"])
    words = {w for w, _ in kavro.keywords(text, top=None, method=method,
                                          dictionary=fixture_dict)}
    assert not words & stop
    assert not {"，", "。"} & words
    assert {"WTO", "2001年"} <= words
    # Without a stop list, textrank ranks every candidate: the stop words
    # come back; the marks never do.
    if method == "textrank":
        everything = {w for w, _ in kavro.keywords(
            text, top=None, method=method, dictionary=fixture_dict,
            stop_words=())}
        assert stop <= everything and not {"，", "。"} & everything


def test_given_stop_words_replace_the_list(fixture_dict, lang):
    text = FIXTURES[lang]["text"]
    words = [w for w, _ in kavro.keywords(
        text, top=None, method="textrank", dictionary=fixture_dict,
        stop_words=["WTO"])]
    assert "WTO" not in words and "的" in words


def test_latin_stop_words_are_matched_in_any_case(tmp_path):
    path = tmp_path / "d.dict"
    path.write_text("书 10\n", encoding="utf-8")
    (tmp_path / "d.stop").write_text("the\n", encoding="utf-8")
    words = [w for w, _ in kavro.keywords("The书the书THE", top=None,
                                          method="textrank",
                                          dictionary=str(path))]
    assert words == ["书"]


def test_a_dictionary_without_a_stop_list_is_warned_of(tmp_path, lang):
    path = write_fixture(tmp_path, lang, stop=False)
    with pytest.warns(keyword_scores.StopListWarning, match="no stop list"):
        got = kavro.keywords(FIXTURES[lang]["text"], top=None,
                             method="textrank", dictionary=path)
    assert "的" in dict(got)


def test_the_stop_list_is_read_again_when_it_changes(tmp_path):
    path = write_fixture(tmp_path, "zh-hans")
    text = FIXTURES["zh-hans"]["text"]
    assert "WTO" in dict(kavro.keywords(text, top=None, dictionary=path))
    (tmp_path / "zh-hans.stop").write_text("WTO\nwords\n", encoding="utf-8")
    assert "WTO" not in dict(kavro.keywords(text, top=None, dictionary=path))


@pytest.mark.parametrize("kwargs, error", [
    ({"top": -1}, ValueError),
    ({"top": 2.5}, TypeError),
    ({"method": "tfidf"}, ValueError),
    ({"window": 1}, ValueError),
    ({"stop_words": "的了"}, TypeError),
    ({"lang": "ja"}, ValueError),
])
def test_bad_arguments(fixture_dict, kwargs, error):
    if "lang" not in kwargs:
        kwargs = dict(kwargs, dictionary=fixture_dict)
    with pytest.raises(error):
        kavro.keywords("北京大学", **kwargs)


def test_text_must_be_str(fixture_dict):
    with pytest.raises(TypeError):
        kavro.keywords(b"abc", dictionary=fixture_dict)


def test_keywords_stays_the_function_once_its_module_is_imported():
    import kavro.keyword_scores
    assert kavro.keywords is keyword_scores.keywords
    assert callable(kavro.keywords)


# --- the counting ------------------------------------------------------------------

ALPHABET = "北京大学生我们的在图书馆学习中文今天书很多了 ，。WTO2001年abc.,——"


@pytest.fixture(scope="module")
def counting_seg(tmp_path_factory):
    """The simplified fixture dictionary, loaded once for the property."""
    return kavro.load(write_fixture(tmp_path_factory.mktemp("counting"),
                                    "zh-hans"))


@settings(max_examples=300, deadline=None)
@given(text=st.text(ALPHABET, max_size=60), order=st.booleans())
def test_native_counting_equals_segments_list(counting_seg, text, order):
    seg = counting_seg
    got = cytext.word_counts(seg, text, order)
    assert got is not None
    words, counts, sequence = got
    expected = keyword_scores.count_words(segment(seg, text), order)
    assert (words, counts) == expected[:2]
    if order:
        assert list(memoryview(sequence).cast("I")) == expected[2]
    else:
        assert sequence is None


def test_a_long_text_is_counted_across_its_pieces(fixture_dict):
    # Longer than one walk between two signal checks (2^18 code points).
    text = FIXTURES["zh-hans"]["text"] * 9000
    assert len(text) > 1 << 18
    seg = kavro.load(fixture_dict)
    words, counts, sequence = cytext.word_counts(seg, text, True)
    expected = keyword_scores.count_words(segment(seg, text), True)
    assert (words, counts) == expected[:2]
    assert list(memoryview(sequence).cast("I")) == expected[2]


def test_many_distinct_words_are_counted_apart(tmp_path):
    # More distinct words than the counting's tables hold at first (2^16
    # slots at the most, kept half full): dictionary words, which the index
    # names, and runs of letters and digits, which it does not, each more
    # than once.
    words = [chr(0x4E00 + a) + chr(0x5E00 + b)
             for a in range(200) for b in range(200)]
    path = tmp_path / "many.dict"
    path.write_text("".join(f"{w} {i % 50 + 2}\n" for i, w in
                            enumerate(words)), encoding="utf-8")
    seg = kavro.load(str(path))
    runs = [f"w{i}x" for i in range(40000)]
    text = "，".join(words + runs + words[:100] + runs[:100])
    words_got, counts, sequence = cytext.word_counts(seg, text, True)
    expected = keyword_scores.count_words(segment(seg, text), True)
    assert len(expected[0]) > 80000
    assert (words_got, counts) == expected[:2]
    assert list(memoryview(sequence).cast("I")) == expected[2]


class OwnCut(Kavro):
    def cut(self, text, mode):
        return list(text)


def test_a_subclass_s_cut_is_counted_from_segments_list(fixture_dict):
    seg = OwnCut()
    seg.load_userdict(fixture_dict)
    assert cytext.word_counts(seg, "北京大学", False) is None
    assert keyword_scores.word_counts(seg, "北京大学北京") == (
        ["北", "京", "大", "学"], [2, 2, 1, 1], None)


def test_a_str_subclass_is_counted_from_segments_list(fixture_dict):
    class Text(str):
        pass
    seg = kavro.load(fixture_dict)
    assert cytext.word_counts(seg, Text("北京"), False) is None
    assert keyword_scores.word_counts(seg, Text("北京北京"))[:2] == (
        ["北京"], [2])


@pytest.mark.parametrize("args", [(), (None, "x"), (1, 2, 3, 4)])
def test_native_counting_checks_its_arguments(args):
    with pytest.raises(TypeError):
        cytext.word_counts(*args)


def test_native_counting_leaves_other_segmenters_to_the_caller():
    assert cytext.word_counts(None, "北京", False) is None


# --- the default dictionaries --------------------------------------------------------

DEFAULT_TEXTS = {
    "zh-hans": "这是一个关于图书馆的故事。我们在图书馆里看书，图书馆很安静。",
    "zh-hant": "這是一個關於圖書館的故事。我們在圖書館裡看書，圖書館很安靜。",
}


@pytest.mark.parametrize("default_lang", dictionary.LANGUAGES)
@pytest.mark.parametrize("method", keyword_scores.METHODS)
def test_the_default_dictionaries_stop_lists(default_lang, method):
    try:
        stop_list = keyword_scores.stop_list(default_lang)
    except dictionary.DictionaryNotFoundError as e:
        pytest.skip(str(e))
    if stop_list is None:
        pytest.skip(f"the default dictionary of {default_lang} was built "
                    "without a stop list")
    stop = dictionary.read_stop_words(stop_list)
    text = DEFAULT_TEXTS[default_lang]
    in_text = {w for w in segment(kavro.load(lang=default_lang), text)
               if w in stop}
    assert len(in_text) >= 3
    got = kavro.keywords(text, top=None, method=method, lang=default_lang)
    assert got[0][0] == ("图书馆" if default_lang == "zh-hans" else "圖書館")
    assert not in_text & {w for w, _ in got}


# --- the command ----------------------------------------------------------------------

def keywords_command(args, stdin=b""):
    return run(["keywords"] + list(args), stdin=stdin,
               env=environment(XDG_CACHE_HOME="/nonexistent/kavro-cache"))


def lines_of(out):
    pairs = []
    for line in out.decode("utf-8").splitlines():
        word, score = line.split("\t")
        pairs.append((word, float(score)))
    return pairs


@pytest.mark.parametrize("method", keyword_scores.METHODS)
def test_command_writes_words_and_scores(tmp_path, fixture_dict, lang, method):
    text = FIXTURES[lang]["text"]
    (tmp_path / "in.txt").write_text(text, encoding="utf-8")
    res = keywords_command(["-d", fixture_dict, "--method", method, "--top",
                            "4", str(tmp_path / "in.txt")])
    assert res.returncode == 0, res.stderr
    expected = kavro.keywords(text, top=4, method=method,
                              dictionary=fixture_dict)
    got = lines_of(res.stdout)
    assert [w for w, _ in got] == [w for w, _ in expected]
    for (_, s), (_, e) in zip(got, expected):
        assert s == pytest.approx(e, abs=1e-4)


def test_command_reads_standard_input_and_writes_json(fixture_dict, lang):
    text = FIXTURES[lang]["text"]
    res = keywords_command(["-d", fixture_dict, "--json", "--top", "0"],
                           stdin="\ufeff".encode("utf-8") + text.encode())
    assert res.returncode == 0, res.stderr
    got = json.loads(res.stdout.decode("utf-8"))
    expected = kavro.keywords(text, top=None, dictionary=fixture_dict)
    assert [tuple(pair) for pair in got] == \
        [(w, pytest.approx(s)) for w, s in expected]


def test_command_reads_its_files_as_one_text(tmp_path, fixture_dict):
    text = FIXTURES["zh-hans"]["text"]
    first, second = text[:20], text[20:]
    (tmp_path / "a.txt").write_text(first, encoding="utf-8")
    (tmp_path / "b.txt").write_bytes(second.encode("utf-16"))
    res = keywords_command(["-d", fixture_dict, "--top", "0",
                            str(tmp_path / "a.txt"), str(tmp_path / "b.txt")])
    assert res.returncode == 0, res.stderr
    expected = kavro.keywords(first + "\n" + second, top=None,
                              dictionary=fixture_dict)
    assert [w for w, _ in lines_of(res.stdout)] == [w for w, _ in expected]


def test_command_with_a_user_dictionary(tmp_path, fixture_dict):
    (tmp_path / "user.txt").write_text("书很多 5\n", encoding="utf-8")
    text = FIXTURES["zh-hans"]["text"]
    res = keywords_command(["-d", fixture_dict, "-u",
                            str(tmp_path / "user.txt"), "--top", "0"],
                           stdin=text.encode())
    assert res.returncode == 0, res.stderr
    assert "书很多" in dict(lines_of(res.stdout))


def test_command_warns_of_a_missing_stop_list(tmp_path):
    path = write_fixture(tmp_path, "zh-hans", stop=False)
    res = keywords_command(["-d", path, "--method", "textrank", "--top",
                            "0"], stdin=FIXTURES["zh-hans"]["text"].encode())
    assert res.returncode == 0, res.stderr
    assert b"no stop list" in res.stderr
    assert "的" in dict(lines_of(res.stdout))


@pytest.mark.parametrize("args, message", [
    (["missing.txt"], b"missing.txt: no such file"),
    (["-d", "/nonexistent/d.dict"], b"no such dictionary file"),
    (["--method", "textrank", "--window", "1"], b"--window must be 2"),
    (["--encoding", "no-such-code"], b"unknown encoding"),
    (["-u", "/nonexistent/user.txt"], b"cannot read user dictionary"),
])
def test_command_errors_are_one_line(tmp_path, fixture_dict, args, message):
    if "-d" not in args:
        args = ["-d", fixture_dict] + args
    res = keywords_command(args, stdin="北京".encode())
    assert res.returncode == 1
    assert message in res.stderr and res.stderr.count(b"\n") == 1
    assert res.stdout == b""


def test_command_refuses_bad_text(tmp_path, fixture_dict):
    res = keywords_command(["-d", fixture_dict], stdin=b"\xc3\x28abc")
    assert res.returncode == 1 and b"not valid" in res.stderr


@pytest.mark.parametrize("args", [["--top", "-1"], ["--method", "x"],
                                  ["--top", "many"]])
def test_command_usage_errors(args):
    res = keywords_command(args)
    assert res.returncode == 2 and b"usage" in res.stderr


@pytest.mark.parametrize("default_lang", dictionary.LANGUAGES)
def test_command_lang_auto_chooses_by_the_script(default_lang):
    try:
        for lang in dictionary.LANGUAGES:
            dictionary.default_dictionary(lang)
    except dictionary.DictionaryNotFoundError as e:
        pytest.skip(str(e))
    text = DEFAULT_TEXTS[default_lang]
    res = keywords_command(["--lang", "auto", "--top", "0"],
                           stdin=text.encode("utf-8"))
    assert res.returncode == 0, res.stderr
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", keyword_scores.StopListWarning)
        expected = kavro.keywords(text, top=None, lang=default_lang)
    assert [w for w, _ in lines_of(res.stdout)] == [w for w, _ in expected]
