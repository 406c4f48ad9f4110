"""The model built beside a default dictionary (kavro.runs_model), and the
names "default" and "none" of --model, load(model=) and TextSegmenter."""

import os
import shutil

import pytest

import kavro
from kavro import dictionary, runs_model
from kavro.batch import TextSegmenter
from kavro.model import Model, ModelFileError, default_on, shipped_model

from test_cli import environment, run

# A tiny dictionary: common single characters, a few words, and the terms
# of a made-up field: every pair of its characters (none that the rules
# join as names or transliterations), of which the training holds out one
# in two by its hash.
SYLLABLES = "山水木火土花草雨风冰雪河湖"
WORDS = dict({
    "我": 900, "在": 800, "的": 1000, "了": 700, "是": 900, "和": 600,
    "说": 500, "他": 600, "三": 300, "条": 200, "都": 400, "会": 400,
    "北京": 300, "大学": 200, "学习": 200, "中文": 100, "我们": 300,
}, **{c: 20 for c in SYLLABLES},
   **{a + b: 5 for a in SYLLABLES for b in SYLLABLES if a != b})
# The entries of the sources that the build calls two words.
SOURCES = list(WORDS) + ["三条", "都会", "我的", "他的", "目的"]
SMALL_BITS = 12
# So few of the commonest single characters begin or end no held-out word
# (a real dictionary has thousands of single characters, this one 26).
COMMON = 8


def build(entries=WORDS, lang="zh-hans", bits=SMALL_BITS, **kw):
    pairs = runs_model.veto_pairs(SOURCES, entries, lambda w: w, lang)
    return runs_model.build_model(entries, pairs, lang, weight_bits=bits,
                                  common=COMMON, **kw)


@pytest.fixture(scope="module")
def model_data():
    return build()


@pytest.fixture
def dict_path(tmp_path):
    path = str(tmp_path / "tiny.dict")
    dictionary.write_dictionary(WORDS, path)
    return path


@pytest.mark.parametrize("word, plain, lang, pair", [
    ("三条", "三条", "zh-hans", ("三", "条")),      # counted
    ("都会", "都会", "zh-hans", ("都", "会")),      # typed
    ("我的", "我的", "zh-hans", ("我", "的")),      # a kept word and 的
    ("目的", "目的", "zh-hans", None),              # a word of its own
    ("学习", "学习", "zh-hans", None),              # kept: no pair
    ("這種", "这种", "zh-hant", ("這", "種")),      # judged by its simplified
    ("這種", "这种", "zh-hans", None),              # counted in zh-hant only
    ("3的", "3的", "zh-hans", None),                # not all ideographs
])
def test_veto_pairs(word, plain, lang, pair):
    kept = {"我": 1, "這": 1, "学习": 1}
    got = runs_model.veto_pairs([word], kept, {word: plain}.get, lang)
    assert got == ([pair] if pair else [])


@pytest.mark.parametrize("sentence, cut, lines", [
    # A run of singles, tagged by the sentence's words.
    (["我", "隆美尔", "在"], ["我", "隆", "美", "尔", "在"],
     ["我 隆美尔 在"]),
    # Runs apart, broken by a word of two.
    (["隆美", "北京", "马", "克"], ["隆", "美", "北京", "马", "克"],
     ["隆美", "马 克"]),
    # A run whose edge falls inside a word of the sentence is left out.
    (["北京大学", "在"], ["北京", "大", "学", "在"], []),
    # A run of one character is no run; a digit breaks runs.
    (["我", "3", "在", "他"], ["我", "3", "在", "他"], ["在 他"]),
])
def test_runs_of_single_ideographs(sentence, cut, lines):
    assert list(runs_model._runs(sentence, cut)) == lines


def test_pseudo_sentences_write_the_pairs_apart():
    pairs = [("三", "间"), ("都", "会")]
    smaller, sentences = runs_model.pseudo_sentences(WORDS, pairs,
                                                     common=COMMON)
    words = [w for s in sentences for w in s]
    # Each held-out word of the sentences is gone from the smaller
    # dictionary, and only those.
    held = {w for w in WORDS if w not in smaller}
    assert held and all(len(w) > 1 for w in held)
    assert {w for w in words if len(w) > 1} <= held
    assert "三间" not in words and "都会" not in words
    assert "三" in words and "间" in words


def test_model_bytes_are_reproducible(model_data):
    assert build() == model_data


def test_model_is_runs_only_and_opens(model_data):
    assert int.from_bytes(model_data[20:24], "little") == runs_model.RUNS_ONLY
    assert Model(model_data).dictionary == "zh-hans"


def test_with_flags_makes_the_header_checksum_anew(model_data):
    cleared = runs_model.with_flags(model_data, 0)
    assert cleared[20:24] == b"\0\0\0\0"
    Model(cleared)
    # The old checksum does not fit the new flags.
    forged = cleared[:20] + model_data[20:24] + cleared[24:]
    with pytest.raises(ValueError, match="checksum"):
        Model(forged)


def test_default_model_is_at_most_20_mb():
    data = build(bits=runs_model.WEIGHT_BITS)
    assert len(data) <= 20_000_000
    Model(data)


def spans(words):
    out, at = [], 0
    for w in words:
        out.append((at, at + len(w)))
        at += len(w)
    return out


@pytest.mark.parametrize("text", [
    "我在北京大学学习中文",
    "隆美尔说罗马克拉",
    "阿拉伯马克思斯特拉巴斯的他",
    "我们和隆美尔在北京",
    "触控是特拉斯伯特",
])
def test_model_joins_only_within_runs_of_single_ideographs(
        dict_path, model_data, text):
    seg = kavro.load(dict_path)
    today = kavro.segment(seg, text)
    words = Model(model_data).words(seg, text)
    assert "".join(words) == text
    today_spans = spans(today)
    singles = {s for s, w in zip(today_spans, today)
               if len(w) == 1 and runs_model.is_ideograph(w)}
    for span in spans(words):
        if span in today_spans:
            continue
        # A new word is made of today's single ideographs, one after
        # another.
        inside = [s for s in today_spans
                  if span[0] <= s[0] and s[1] <= span[1]]
        assert inside and all(s in singles for s in inside)
        assert inside[0][0] == span[0] and inside[-1][1] == span[1]


@pytest.fixture(scope="module")
def lacking(tmp_path_factory):
    """(the path of the dictionary without the held-out words, texts of the
    pseudo-sentences, the held-out words): text in which words the
    dictionary lacks are left in runs of single ideographs."""
    pairs = runs_model.veto_pairs(SOURCES, WORDS, lambda w: w, "zh-hans")
    smaller, sentences = runs_model.pseudo_sentences(WORDS, pairs,
                                                     common=COMMON)
    path = str(tmp_path_factory.mktemp("lacking") / "lacking.dict")
    dictionary.write_dictionary(smaller, path)
    held = {w for w in WORDS if w not in smaller}
    return path, ["".join(s) for s in sentences], held


def test_the_model_joins_words_the_dictionary_lacks(lacking, model_data):
    path, texts, held = lacking
    seg = kavro.load(path)
    model = Model(model_data)
    joined = set()
    for t in texts:
        today = set(spans(kavro.segment(seg, t)))
        words = model.words(seg, t)
        joined |= {w for w, span in zip(words, spans(words))
                   if span not in today}
    # It finds held-out words, and joins little else.
    assert len(joined & held) >= 3
    assert len(joined - held) <= len(joined & held)


# --- "default" and "none" ----------------------------------------------------


@pytest.fixture
def data_home(tmp_path, monkeypatch, model_data, lacking):
    """XDG_DATA_HOME with both default dictionaries (lacking the held-out
    words) and their models."""
    home = tmp_path / "data"
    folder = home / "kavro"
    folder.mkdir(parents=True)
    with open(lacking[0], "rb") as f:
        words = f.read()
    for lang in dictionary.LANGUAGES:
        path = str(folder / f"{lang}.dict")
        with open(path, "wb") as f:
            f.write(words)
        with open(dictionary.model_path(path), "wb") as f:
            f.write(model_data)
    monkeypatch.setenv("XDG_DATA_HOME", str(home))
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    return home


# Held-out words in a text: the model joins some of them.
TEXT = "我说山水在木火和花草雨风了冰雪是河湖他说火山的草木"


def expected(lang, name):
    """The words of TEXT with the model ("default"), without ("none"), or
    as the record of the gate says for lang (None)."""
    seg = kavro.load(lang=lang, model="none")
    on = name == "default" or (name is None and default_on(lang))
    if on:
        return shipped_model(dictionary.default_dictionary(lang)).words(
            seg, TEXT)
    return kavro.segment(seg, TEXT)


def test_the_fixture_model_changes_the_text(data_home):
    assert expected("zh-hans", "default") != expected("zh-hans", "none")


@pytest.mark.parametrize("lang", dictionary.LANGUAGES)
@pytest.mark.parametrize("name", [None, "default", "none"])
def test_model_names_on_the_command_line(data_home, lang, name):
    args = ["--lang", lang] + ([] if name is None else ["--model", name])
    r = run(args, TEXT.encode("utf-8"),
            env=environment(XDG_DATA_HOME=str(data_home)))
    assert r.returncode == 0, r.stderr
    assert r.stdout.decode("utf-8").split() == expected(lang, name)


@pytest.mark.parametrize("lang", dictionary.LANGUAGES)
@pytest.mark.parametrize("name", [None, "default", "none"])
def test_model_names_in_python(data_home, lang, name):
    seg = kavro.load(lang=lang, model=name)
    words = seg.segment(TEXT) if hasattr(seg, "model") else \
        kavro.segment(seg, TEXT)
    assert words == expected(lang, name)
    ts = TextSegmenter(dictionary=dictionary.default_dictionary(lang),
                       model=name)
    # A dictionary named is no default one: the model only when asked.
    assert ts.segment_text(TEXT).split() == expected(
        lang, "none" if name is None else name)


def test_text_segmenter_of_the_default_dictionary(data_home):
    ts = TextSegmenter()
    assert ts.segment_text(TEXT).split() == expected(dictionary.DEFAULT_LANG,
                                                 None)
    assert (TextSegmenter(model="default").segment_text(TEXT).split() ==
            expected(dictionary.DEFAULT_LANG, "default"))


@pytest.mark.parametrize("options", [
    {"mode": "all"}, {"plain": True}, {"offsets": "utf8"}])
def test_no_model_by_default_where_none_serves(data_home, monkeypatch,
                                               options):
    monkeypatch.setattr("kavro.model_default.ON",
                        {lang: True for lang in dictionary.LANGUAGES})
    assert TextSegmenter(**options).model is None
    assert TextSegmenter().model is not None


def test_default_needs_a_dictionary_not_a_segmenter(dict_path):
    with pytest.raises(ValueError, match="dictionary="):
        TextSegmenter(kavro.load(dict_path), model="default")


def test_a_missing_model_is_named(dict_path):
    with pytest.raises(ModelFileError, match="tiny.model.*is missing"):
        kavro.load(dict_path, model="default")
    with pytest.raises(ModelFileError, match="is missing"):
        TextSegmenter(dictionary=dict_path, model="default")
    r = run(["-d", dict_path, "--model", "default"], "我在".encode("utf-8"))
    assert r.returncode == 1
    err = r.stderr.decode("utf-8")
    assert "tiny.model" in err and "is missing" in err
    assert "Traceback" not in err


def test_a_default_model_that_is_missing_leaves_the_default_mode(
        data_home, monkeypatch):
    # An older build has no model beside its dictionary: none is taken.
    monkeypatch.setattr("kavro.model_default.ON",
                        {lang: True for lang in dictionary.LANGUAGES})
    os.unlink(dictionary.model_path(dictionary.default_dictionary()))
    assert TextSegmenter().model is None
    assert type(kavro.load()) is kavro.Kavro


def test_default_pickles_by_its_name(data_home):
    import pickle
    ts = TextSegmenter(model="default")
    again = pickle.loads(pickle.dumps(ts))
    assert again.model is not None
    assert len(pickle.dumps(ts)) < 10_000


def test_build_writes_the_model_and_names_it(tmp_path, monkeypatch):
    # The dictionary's build, on sources of a few lines.
    essay = tmp_path / "essay.txt"
    essay.write_text("".join(f"{w}\t{f}\n" for w, f in WORDS.items()) +
                     "三條\t50\n", encoding="utf-8")
    friso = tmp_path / "friso"
    friso.mkdir()
    (friso / "friso.lex.ini").write_text(
        "__LEX_CJK_WORDS__ :[\n    lex-main.lex;\n]\n", encoding="utf-8")
    (friso / "lex-main.lex").write_text(
        "".join(f"{w}/null\n" for w in WORDS), encoding="utf-8")
    out = str(tmp_path / "out" / "zh-hans.dict")
    dictionary.build(out, str(essay), str(friso), convert=lambda ws: [
        w.replace("條", "条") for w in ws])
    model = dictionary.model_path(out)
    assert Model(open(model, "rb").read()).dictionary == "zh-hans"
    with open(out + ".NOTICE", encoding="utf-8") as f:
        assert "zh-hans.model" in f.read()
    os.unlink(model)
    dictionary.build(out, str(essay), str(friso), convert=lambda ws: ws,
                     model=False)
    assert not os.path.exists(model)


# --- the data wheel ------------------------------------------------------------


@pytest.fixture
def packaged(tmp_path, monkeypatch, model_data, lacking):
    """A stand-in kavro_dict first on sys.path, with a dictionary and its
    model for each language, and its NOTICE; no dictionary built."""
    import importlib
    import sys

    from test_packaged_dictionary import write_notice
    site = tmp_path / "site"
    package = site / "kavro_dict"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text(
        "raise RuntimeError('kavro_dict was imported')\n")
    with open(lacking[0], "rb") as f:
        words = f.read()
    for lang in dictionary.LANGUAGES:
        (package / f"{lang}.dict").write_bytes(words)
        (package / f"{lang}.model").write_bytes(model_data)
    write_notice(str(package))
    monkeypatch.syspath_prepend(str(site))
    monkeypatch.delitem(sys.modules, "kavro_dict", raising=False)
    importlib.invalidate_caches()
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "empty"))
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    return str(package)


def test_the_data_wheel_lists_and_serves_its_models(packaged):
    from kavro import _packaged
    files = _packaged.package_files(packaged)
    for lang in dictionary.LANGUAGES:
        assert f"{lang}.model" in files
        path = dictionary.default_dictionary(lang)
        assert path == os.path.join(packaged, f"{lang}.dict")
        assert dictionary.model_path(path) == os.path.join(
            packaged, f"{lang}.model")
        assert (kavro.load(lang=lang, model="default").segment(TEXT) ==
                expected(lang, "default"))
    assert _packaged.check_files(packaged) == []
    # A model changed after the NOTICE was written is found.
    with open(os.path.join(packaged, "zh-hant.model"), "ab") as f:
        f.write(b"\0")
    assert any("zh-hant.model" in p for p in _packaged.check_files(packaged))


def test_an_installed_data_wheel_has_a_model_per_dictionary():
    from kavro import _packaged
    directories = _packaged.package_directories()
    if not directories:
        pytest.skip("the data wheel kavro-dict is not installed")
    for directory in directories:
        sums = _packaged.notice_checksums(os.path.join(directory, "NOTICE"))
        for name in os.listdir(directory):
            if name.endswith(".dict"):
                model = name[:-len(".dict")] + ".model"
                assert model in sums
                assert len(shipped_model(os.path.join(directory, name))
                           .data) <= 20_000_000


@pytest.mark.skipif(shutil.which("opencc") is None, reason="needs opencc")
def test_the_build_command_can_leave_the_model_out(tmp_path):
    essay = tmp_path / "essay.txt"
    essay.write_text("".join(f"{w}\t{f}\n" for w, f in WORDS.items()),
                     encoding="utf-8")
    friso = tmp_path / "friso"
    friso.mkdir()
    (friso / "friso.lex.ini").write_text(
        "__LEX_CJK_WORDS__ :[\n    lex-main.lex;\n]\n", encoding="utf-8")
    (friso / "lex-main.lex").write_text(
        "".join(f"{w}/null\n" for w in WORDS), encoding="utf-8")
    out = tmp_path / "out"
    for extra, models in [(["--no-model"], []), ([], ["zh-hant.model"])]:
        r = run(["build", "--force", "--lang", "zh-hant", "--essay",
                 str(essay), "--friso-dir", str(friso)] + extra,
                env=environment(XDG_DATA_HOME=str(out)),
                module="kavro.dictionary")
        assert r.returncode == 0, r.stderr
        assert sorted(n for n in os.listdir(out / "kavro")
                      if n.endswith(".model")) == models
