"""The default dictionaries of both scripts: where they are, how they are
chosen, and how the builder picks their entries (on small fake sources)."""

import os
import shutil
import stat

import pytest

import kavro
from kavro import dictionary
from test_cli import environment, fake_sources, run

# The third word of each is the whole of the first two; 学 and 學 are the
# characters of one script alone.
LANG_WORDS = {"zh-hans": ["北京 10", "大学 8", "北京大学 20", "学 3", "大 2"],
              "zh-hant": ["臺灣 10", "大學 8", "臺灣大學 20", "學 3", "大 2"]}


@pytest.fixture
def data_home(monkeypatch, tmp_path):
    """XDG_DATA_HOME in a fresh folder; returns its kavro folder."""
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    return tmp_path / "kavro"


def install(folder, langs):
    folder.mkdir(exist_ok=True)
    for lang in langs:
        (folder / f"{lang}.dict").write_text(
            "\n".join(LANG_WORDS[lang]) + "\n", encoding="utf-8")


# --- finding them ------------------------------------------------------------

@pytest.mark.parametrize("lang", dictionary.LANGUAGES)
def test_default_dictionary_of_each_language(data_home, lang):
    install(data_home, dictionary.LANGUAGES)
    path = dictionary.default_dictionary(lang)
    assert path == str(data_home / f"{lang}.dict")
    assert dictionary.default_path(lang) == path
    seg = kavro.load(lang=lang)
    whole = LANG_WORDS[lang][2].split()[0]
    assert seg.cut(whole, "max") == [whole]


def test_simplified_is_the_default(data_home):
    install(data_home, ["zh-hans"])
    assert dictionary.default_dictionary() == \
        dictionary.default_dictionary("zh-hans")
    assert kavro.load().cut("北京大学", "max") == ["北京大学"]


@pytest.mark.parametrize("lang", dictionary.LANGUAGES)
def test_missing_dictionary_names_its_build(data_home, lang):
    other = [x for x in dictionary.LANGUAGES if x != lang]
    install(data_home, other)
    with pytest.raises(kavro.DictionaryNotFoundError) as info:
        kavro.load(lang=lang)
    message = str(info.value)
    assert f"{lang}.dict" in message and lang in message
    assert dictionary.build_command(lang) in message
    assert ("--lang" in message) == (lang != dictionary.DEFAULT_LANG)


@pytest.mark.parametrize("lang", ["zh", "ZH-HANT", "zh_hant", "", 3])
def test_unknown_language_is_refused(data_home, lang):
    install(data_home, dictionary.LANGUAGES)
    for call in (dictionary.default_dictionary, dictionary.default_path,
                 lambda x: kavro.load(lang=x)):
        with pytest.raises(ValueError, match="no default dictionary for"):
            call(lang)


def test_load_takes_a_path_or_a_lang(write_dict):
    with pytest.raises(TypeError):
        kavro.load(write_dict(LANG_WORDS["zh-hant"]), lang="zh-hant")
    with pytest.raises(TypeError):
        kavro.load(None, "zh-hant")


# --- the command line's --lang -----------------------------------------------

@pytest.mark.parametrize("args, text, expected", [
    ([], "北京大学", "北京大学"),
    (["--lang", "zh-hans"], "北京大学", "北京大学"),
    (["--lang", "zh-hant"], "臺灣大學", "臺灣大學"),
    (["--lang", "zh-hant"], "北京大学", "北 京 大 学"),
    (["--lang", "auto"], "臺灣大學", "臺灣大學"),
    (["--lang", "auto"], "北京大学", "北京大学"),
    (["--lang", "auto"], "北京大學", "北 京 大學"),
    (["--lang", "auto"], "北京", "北京"),
])
def test_lang_option_chooses_the_dictionary(tmp_path, args, text, expected):
    install(tmp_path / "kavro", dictionary.LANGUAGES)
    res = run(args, f"{text}\n".encode("utf-8"),
              env=environment(XDG_DATA_HOME=str(tmp_path)))
    assert res.returncode == 0, res.stderr
    assert res.stdout.decode("utf-8") == f"{expected}\n"


@pytest.mark.parametrize("lang", ["zh-hant", "auto"])
def test_lang_option_names_a_missing_dictionary(tmp_path, lang):
    install(tmp_path / "kavro", ["zh-hans"])
    res = run(["--lang", lang], "臺灣\n".encode("utf-8"),
              env=environment(XDG_DATA_HOME=str(tmp_path)))
    assert res.returncode == 1 and res.stdout == b""
    err = res.stderr.decode("utf-8").strip()
    assert len(err.splitlines()) == 1
    assert "zh-hant.dict" in err and "--lang zh-hant" in err


@pytest.mark.parametrize("args", [["--lang", "zh"], ["--lang"],
                                  ["--lang", "zh-hant", "-d", "x.dict"]])
def test_lang_option_usage_errors(tmp_path, args):
    res = run(args, b"x\n", env=environment(XDG_DATA_HOME=str(tmp_path)))
    assert res.returncode == 2
    assert b"usage" in res.stderr


def test_path_command_of_each_language(tmp_path):
    install(tmp_path / "kavro", ["zh-hant"])
    env = environment(XDG_DATA_HOME=str(tmp_path))
    res = run(["path", "--lang", "zh-hant"], env=env,
              module="kavro.dictionary")
    assert res.stdout.decode().strip() == str(tmp_path / "kavro" /
                                              "zh-hant.dict")
    res = run(["path"], env=env, module="kavro.dictionary")
    assert res.returncode == 1 and b"zh-hans" in res.stderr


def test_auto_reads_the_input_once(tmp_path):
    install(tmp_path / "kavro", dictionary.LANGUAGES)
    # More than the first chunk that chooses, on standard input and in
    # files, and every line comes out once, in order.
    lines = ["臺灣大學"] * 20000 + ["北京大学"] * 5
    text = ("\n".join(lines) + "\n").encode("utf-8")
    path = tmp_path / "in.txt"
    path.write_bytes(text)
    env = environment(XDG_DATA_HOME=str(tmp_path))
    for args, stdin in (([], text), ([str(path), str(path)], b"")):
        res = run(["--lang", "auto"] + args, stdin, env=env)
        assert res.returncode == 0, res.stderr
        out = res.stdout.decode("utf-8").splitlines()
        want = ["臺灣大學"] * 20000 + ["北 京 大 学"] * 5
        assert out == want * (len(args) or 1)


@pytest.mark.parametrize("text, lang", [
    ("", "zh-hans"), ("abc", "zh-hans"), ("北京", "zh-hans"),
    ("學", "zh-hant"), ("学", "zh-hans"), ("學学", "zh-hans"),
    ("學學学", "zh-hant"), ("這是學校", "zh-hant"),
])
def test_guess_lang_counts_each_script_s_own_characters(text, lang):
    characters = {"zh-hans": set("学这"), "zh-hant": set("學這")}
    assert dictionary.guess_lang(text, characters) == lang


def test_script_characters_come_from_both_dictionaries(data_home):
    install(data_home, dictionary.LANGUAGES)
    assert dictionary.script_characters() == {"zh-hans": {"学"},
                                              "zh-hant": {"學"}}
    (data_home / "zh-hant.dict").unlink()
    with pytest.raises(kavro.DictionaryNotFoundError, match="zh-hant"):
        dictionary.guess_lang("學")


# --- choosing the entries ----------------------------------------------------

@pytest.mark.parametrize("word, hans, hant", [
    ("一年", True, True),
    ("第三条", True, True),
    ("一个", False, True),
    ("三种", False, True),
    ("这种", False, True),
    ("每天", False, True),
    ("各种", False, True),
    ("那里", False, False),
    ("各国", False, False),
    ("百年", False, False),
    ("本人", False, False),
    ("这里", False, False),
    ("个人", False, False),
    ("一家", False, True),
    ("一部分", False, False),
])
def test_counted_phrases(word, hans, hant):
    assert dictionary.is_counted_phrase(word, "zh-hans") == hans
    assert dictionary.is_counted_phrase(word) == hans
    assert dictionary.is_counted_phrase(word, "zh-hant") == hant


@pytest.mark.parametrize("word, phrase", [
    ("都会", True), ("就在", True), ("将于", True), ("仍有", True),
    ("不是", True), ("都是", True), ("还是", False), ("还有", True),
    ("不能", False), ("将来", False), ("都市", False), ("就是说", False),
    ("是都", False), ("会", False), ("很大", True), ("很多", False),
    ("很少", False), ("很大的", False), ("这一", True), ("另一", True),
    ("统一", False), ("这一点", False), ("并没有", True), ("就像", True),
    ("才能", True), ("可能", False), ("令人", True), ("人令", False),
    ("还不错", True), ("还是说", False), ("并未", True), ("未必", False),
])
def test_typed_phrases(word, phrase):
    assert dictionary.is_typed_phrase(word) == phrase
    assert dictionary.is_typed_phrase(word, "zh-hant") == phrase
    got = dictionary.select_entries({word: 5}, {word}, 1)
    assert got == ({} if phrase else {word: 5})


def test_particle_after_a_word():
    entries = {"新": 9, "新的": 8, "为": 9, "为了": 7, "除": 3, "除了": 5,
               "目": 2, "目的": 6, "到": 9, "到了": 4}
    got = dictionary.select_entries(entries, set(entries), 1)
    assert got == {"新": 9, "为": 9, "为了": 7, "除": 3, "除了": 5, "目": 2,
                   "目的": 6, "到": 9}


@pytest.mark.parametrize("word, hant", [("这是", True), ("那是", True),
                                        ("就是", True), ("是这", False),
                                        ("最大", True), ("最后", False)])
def test_typed_phrases_of_traditional_text(word, hant):
    assert dictionary.is_typed_phrase(word, "zh-hant") == hant
    assert dictionary.is_typed_phrase(word) == (word == "就是")


@pytest.mark.parametrize("word, compound", [
    ("经济发展", True),      # 经济 30 and 发展 40, each over twice its 10
    ("有关部门", False),     # 部门 only 20: not over twice 10
    ("国家电力公司", True),  # 国家电力 21 and 公司 50 against its 10
    ("一心一意", False),     # 一意 is no word
    ("三心二意", False),     # nor is 二意
    ("经济", False),         # too short
    ("发展经济", False),     # no entry itself
])
def test_compounds(word, compound):
    frequencies = {"经济发展": 10, "经济": 30, "发展": 40, "有关部门": 10,
                   "有关": 90, "部门": 20, "国家电力公司": 10,
                   "国家电力": 21, "公司": 50, "一心一意": 10, "一心": 99,
                   "三心二意": 10, "三心": 99}
    assert dictionary.is_compound(word, frequencies) == compound
    assert dictionary.is_compound(word, frequencies, ratio=0.5) == (
        word in ("经济发展", "有关部门", "国家电力公司"))


@pytest.mark.parametrize("word, phrase", [
    ("世界上", True), ("情况下", True), ("发展中", True), ("朋友们", True),
    ("各部门", True), ("各民主党派", True), ("马上", False),
    ("特别是", True), ("情况要", True), ("主要", False), ("但是", False),
    ("我们", False), ("各自", False), ("各界人士", False),
    ("世界上下", False), ("上世界", False), ("世界们们", False),
])
def test_headed_phrases(word, phrase):
    # 马, 我 and 自 are too short a part; 界人士 and 世界上 are not kept.
    kept = {"世界", "情况", "发展", "朋友", "部门", "民主党派", "特别", "马",
            "我", "自"}
    assert dictionary.is_headed_phrase(word, kept) == phrase


def test_selection_leaves_out_compounds_of_kept_words():
    entries = {"经济发展": 10, "经济": 30, "发展": 40, "国家电力": 1,
               "国家": 9, "电力": 9, "气象": 5, "气象站": 30, "经济上": 3,
               "电力上": 2}
    known = set(entries) - {"电力"}
    # 国家电力's tail is no kept word, nor 电力上's head; 气象站 is too
    # short for a compound.
    assert dictionary.select_entries(entries, known, 1) == {
        "经济": 30, "发展": 40, "国家电力": 1, "国家": 9, "气象": 5,
        "气象站": 30, "电力上": 2}


# A traditional source: words, their simplified and their Taiwan forms.
ESSAY_HANT = [("臺", "台", "臺", 6), ("灣", "湾", "灣", 2),
              ("臺灣", "台湾", "臺灣", 40), ("爲", "为", "為", 9),
              ("爲了", "为了", "為了", 30), ("一個", "一个", "一個", 50),
              ("這種", "这种", "這種", 20), ("新的", "新的", "新的", 8),
              ("新", "新", "新", 5), ("乾淨", "干净", "乾淨", 7),
              ("幹部", "干部", "幹部", 3), ("北京人", "北京人", "北京人", 4),
              ("裏面", "里面", "裡面", 11), ("裡面", "里面", "裡面", 2),
              ("打 球", "打 球", "打 球", 1), ("大學", "大学", "大學", 0),
              ("瞭解", "了解", "瞭解", 12)]
KNOWN = {"台湾", "为了", "一个", "这种", "新的", "干净", "干部", "里面",
         "打 球", "大学", "了解"}
# The simplified characters that traditional text writes otherwise.
TO_TRADITIONAL = {"台": "臺", "湾": "灣", "为": "爲", "个": "個", "这": "這",
                  "种": "種", "干": "乾", "净": "淨", "里": "裏", "学": "學"}


def convert(table):
    return lambda words: [table.get(w, w) for w in words]


def fake_converters():
    to_simplified = {w: s for w, s, _, _ in ESSAY_HANT}
    to_taiwan = {w: t for w, _, t, _ in ESSAY_HANT}
    return convert(to_simplified), [convert(to_taiwan)]


def test_shared_characters():
    shared = dictionary.shared_characters(["了解", "台湾", "干部"],
                                          convert(TO_TRADITIONAL))
    assert shared == {"了", "解", "部"}


@pytest.mark.parametrize("to_traditional", [None, convert(TO_TRADITIONAL)])
def test_traditional_entries_keep_each_form_judged_by_its_simplified(
        to_traditional):
    to_simplified, variants = fake_converters()
    pairs = [(w, f) for w, _, _, f in ESSAY_HANT]
    entries, simplified = dictionary.traditional_entries(
        pairs, to_simplified, variants, to_traditional)
    # 裏面 and 裡面 share the Taiwan form 裡面: their frequencies add up there.
    assert entries["裏面"] == 11 and entries["裡面"] == 13
    assert entries["爲了"] == entries["為了"] == 30
    assert simplified["為了"] == "为了" and simplified["乾淨"] == "干净"
    # 了解's characters are written alike in both scripts: it is a form too.
    if to_traditional:
        assert entries["了解"] == 12 and simplified["了解"] == "了解"
    else:
        assert "了解" not in entries
    assert "干部" not in entries and "台湾" not in entries
    got = dictionary.select_entries(entries, KNOWN, 8, "zh-hant", simplified)
    # Each form judged by its simplified word: 一个 and 这种 are counted
    # phrases in traditional text, 新的 a character and a particle, but 为了
    # a word.
    expected = {
        "臺": 48, "灣": 16, "臺灣": 40, "爲": 72, "為": 72, "新": 40,
        "乾淨": 7, "幹部": 3, "裏面": 11, "裡面": 13, "瞭解": 12, "爲了": 30,
        "為了": 30}
    if to_traditional:
        expected["了解"] = 12
    assert got == expected


def test_simplified_selection_keeps_what_traditional_counts_apart():
    entries = {"一个": 50, "这种": 20, "一年": 9, "这里": 30, "这": 9}
    known = set(entries)
    assert dictionary.select_entries(entries, known, 1) == {
        "一个": 50, "这种": 20, "这里": 30, "这": 9}
    assert dictionary.select_entries(entries, known, 1, "zh-hant") == {
        "这里": 30, "这": 9}
    with pytest.raises(ValueError):
        dictionary.select_entries(entries, known, 1, "zh-Hant")


def write_essay(path, rows):
    path.write_text("".join(f"{w}\t{f}\n" for w, f in rows),
                    encoding="utf-8")
    return str(path)


def test_build_traditional_dictionary(tmp_path):
    _, friso = fake_sources(tmp_path)
    (tmp_path / "friso" / "lex-main.lex").write_text(
        "".join(f"{w}/null\n" for w in sorted(KNOWN)), encoding="utf-8")
    essay = write_essay(tmp_path / "essay.txt",
                        [(w, f) for w, _, _, f in ESSAY_HANT])
    to_simplified, variants = fake_converters()
    path, count = dictionary.build(
        str(tmp_path / "out" / "zh-hant.dict"), essay, friso, to_simplified,
        lang="zh-hant", variants=variants,
        to_traditional=convert(TO_TRADITIONAL))
    lines = open(path, encoding="utf-8").read().splitlines()
    assert count == len(lines) == 14
    assert "臺灣 40" in lines and "為 72" in lines and "了解 12" in lines
    assert not any(line.startswith(("一個 ", "這種 ")) for line in lines)
    notice = open(path + ".NOTICE", encoding="utf-8").read()
    assert "--lang zh-hant" in notice and "t2tw.json" in notice
    assert "s2t.json" in notice
    seg = kavro.load(path)
    assert seg.cut("爲了臺灣", "max") == ["爲了", "臺灣"]
    assert seg.cut("新的臺灣", "max") == ["新", "的", "臺灣"]
    assert seg.cut("一個", "max") == ["一", "個"]


# --- opencc through its standard streams -------------------------------------

def fake_program(tmp_path, body):
    path = tmp_path / "fake-opencc"
    path.write_text(f"#!/bin/sh\n{body}\n", encoding="utf-8")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return str(path)


def test_opencc_is_fed_through_its_standard_input(tmp_path):
    # It must get "-c CONFIG" alone, the words on standard input.
    program = fake_program(
        tmp_path, '[ "$#" -eq 2 ] && [ "$1" = -c ] || exit 3\n'
        'exec tr abc ABC')
    words = ["abc", "xa", "", "北京c"]
    assert dictionary.opencc_convert(words, "x.json", program) == \
        ["ABC", "xA", "", "北京C"]
    assert dictionary.opencc_convert([], "x.json", program) == []
    assert os.listdir(tmp_path) == ["fake-opencc"]


@pytest.mark.parametrize("body, message", [
    ("echo 'no such config' >&2; exit 1", "no such config"),
    ("head -n 1", "gave 1 lines for 2 words"),
    ("printf '\\377\\n\\n'", "invalid UTF-8"),
])
def test_opencc_failures_are_source_errors(tmp_path, body, message):
    program = fake_program(tmp_path, body)
    with pytest.raises(dictionary.DictionarySourceError, match=message):
        dictionary.opencc_convert(["a", "b"], "t2s.json", program)


def test_missing_opencc_is_named(tmp_path):
    with pytest.raises(dictionary.DictionarySourceError, match="opencc"):
        dictionary.opencc_convert(["a"], "t2s.json",
                                  str(tmp_path / "no-opencc"))


@pytest.mark.skipif(shutil.which("opencc") is None, reason="needs opencc")
@pytest.mark.parametrize("args, langs", [
    ([], dictionary.LANGUAGES),
    (["--lang", "zh-hant"], ["zh-hant"]),
])
def test_build_command_builds_each_language(tmp_path, args, langs):
    essay, friso = fake_sources(tmp_path)
    write_essay(tmp_path / "essay.txt", [("大學", 7), ("爲", 3), ("一個", 9)])
    (tmp_path / "friso" / "lex-main.lex").write_text(
        "大学/null\n一个/null\n", encoding="utf-8")
    env = environment(XDG_DATA_HOME=str(tmp_path / "data"))
    res = run(["build", "--essay", essay, "--friso-dir", friso] + args,
              env=env, module="kavro.dictionary")
    assert res.returncode == 0, res.stderr
    built = sorted(os.listdir(tmp_path / "data" / "kavro"))
    assert built == sorted(x for lang in langs
                           for x in (f"{lang}.dict", f"{lang}.dict.NOTICE",
                                     f"{lang}.model"))
    words = {lang: (tmp_path / "data" / "kavro" / f"{lang}.dict").read_text(
        encoding="utf-8").splitlines() for lang in langs}
    if "zh-hans" in words:
        assert words["zh-hans"] == ["一个 9", "为 24", "大学 7"]
    # Taiwan's and Hong Kong's 為 beside essay.txt's 爲; 一個 counted.
    assert words["zh-hant"] == ["大學 7", "為 24", "爲 24"]


# --- proper names ------------------------------------------------------------

def name_sources(tmp_path, listed=("lex-main.lex", "lex-cn-place.lex",
                                   "lex-org.lex")):
    """friso's index listing ``listed``, a main lexicon and two lexicons of
    names, and an essay whose longer entries are each two more frequent
    kept words."""
    friso = tmp_path / "friso"
    friso.mkdir()
    (friso / "friso.lex.ini").write_text(
        "__LEX_CJK_WORDS__ :[\n" + "".join(f"    {n};\n" for n in listed)
        + "]\n", encoding="utf-8")
    lexicons = {
        "lex-main.lex": ["北京", "大学", "北京大学", "经济", "发展",
                         "经济发展", "北京师范大学", "师范大学", "中国",
                         "中国经济", "自治区", "内蒙古", "内蒙古自治区",
                         "世界", "银行", "世界银行"],
        "lex-cn-place.lex": ["北京", "内蒙古自治区", "内蒙古"],
        "lex-org.lex": ["世界银行"],
        "lex-nation.lex": ["中国"],
    }
    for name, words in lexicons.items():
        (friso / name).write_text("".join(f"{w}/null\n" for w in words),
                                  encoding="utf-8")
    essay = write_essay(tmp_path / "essay.txt", [
        ("北京", 100), ("大学", 80), ("北京大学", 30), ("经济", 90),
        ("发展", 70), ("经济发展", 5), ("师范大学", 40), ("北京师范大学", 2),
        ("中国", 100), ("中国经济", 3), ("自治区", 50), ("内蒙古", 60),
        ("内蒙古自治区", 4), ("世界", 90), ("银行", 60), ("世界银行", 3)])
    return essay, str(friso)


@pytest.mark.parametrize("listed, kept, left_out", [
    # Names of places, institutions after them, organisations: kept whole;
    # other compounds of kept words, and a name of an unlisted lexicon
    # (中国, of lex-nation) with a word after it, are left out.
    (("lex-main.lex", "lex-cn-place.lex", "lex-org.lex"),
     ["北京大学", "北京师范大学", "内蒙古自治区", "世界银行"],
     ["经济发展", "中国经济"]),
    # Without the lexicons of names, the names are compounds like any other.
    (("lex-main.lex",), [],
     ["北京大学", "北京师范大学", "内蒙古自治区", "世界银行", "经济发展"]),
])
def test_build_keeps_the_names_that_the_sources_list(tmp_path, listed, kept,
                                                     left_out):
    essay, friso = name_sources(tmp_path, listed)
    path, _ = dictionary.build(str(tmp_path / "out" / "d.dict"), essay,
                               friso, lambda words: list(words))
    words = {line.split()[0]
             for line in open(path, encoding="utf-8").read().splitlines()}
    assert set(kept) <= words
    assert not set(left_out) & words
    seg = kavro.load(path)
    assert seg.cut("北京大学", "max") == (["北京大学"] if kept
                                          else ["北京", "大学"])


@pytest.mark.parametrize("word, name", [
    ("北京", True),
    ("北京大学", True),
    ("北京师范大学", True),
    ("大学", False),
    ("北京经济", False),
    ("经济大学", False),
])
def test_proper_names(word, name):
    assert dictionary.is_proper_name(word, {"北京"}) == name


# --- stop lists ----------------------------------------------------------------

# friso's stop word lexicon: marks, Latin words, ideographs, and comments.
STOP_LEXICON = "#cn-punctuation\n，\n。\n#0\n的\n了\n这\n个\nthe\n着\n"
# The traditional forms of the stop words, and their Taiwan forms.
STOP_TRADITIONAL = {"这": "這", "个": "個", "着": "着"}
STOP_TAIWAN = {"着": "著"}


def stop_sources(tmp_path, index_lists_it=True, name="lex-stopword.lex"):
    essay, friso = fake_sources(tmp_path)
    folder = tmp_path / "friso"
    if index_lists_it:
        with open(folder / "friso.lex.ini", "a", encoding="utf-8") as f:
            f.write(f"__LEX_STOPWORDS__:[\n    {name};\n]\n")
    if name is not None:
        (folder / name).write_text(STOP_LEXICON, encoding="utf-8")
    return essay, friso


@pytest.mark.parametrize("lang, expected", [
    ("zh-hans", ["个", "了", "的", "the", "这", "着"]),
    # Each in traditional characters, and Taiwan's 著 beside 着.
    ("zh-hant", ["了", "個", "的", "the", "這", "着", "著"]),
])
@pytest.mark.parametrize("index_lists_it, name", [
    (True, "lex-stopword.lex"),
    (True, "lex-other-stop.lex"),    # the index names the lexicon
    (False, "lex-stopword.lex"),     # friso's own name, when none is listed
])
def test_build_writes_the_stop_list_beside_the_dictionary(
        tmp_path, lang, expected, index_lists_it, name):
    essay, friso = stop_sources(tmp_path, index_lists_it, name)
    path, _ = dictionary.build(
        str(tmp_path / "out" / f"{lang}.dict"), essay, friso,
        lambda words: list(words), lang=lang, variants=[convert(STOP_TAIWAN)],
        to_traditional=convert(STOP_TRADITIONAL))
    stop = tmp_path / "out" / f"{lang}.stop"
    assert dictionary.stop_path(path) == str(stop)
    # Sorted by code point, one a line; no mark, no comment.
    assert stop.read_text(encoding="utf-8").splitlines() == sorted(expected)
    assert dictionary.read_stop_words(str(stop)) == frozenset(expected)
    notice = open(path + ".NOTICE", encoding="utf-8").read()
    assert f"{lang}.stop" in notice and name in notice


def test_build_without_a_stop_lexicon_leaves_no_stop_list(tmp_path):
    essay, friso = stop_sources(tmp_path, index_lists_it=False, name=None)
    out = tmp_path / "out"
    out.mkdir()
    # A list of an earlier build does not stay beside the new dictionary.
    (out / "zh-hans.stop").write_text("的\n", encoding="utf-8")
    path, _ = dictionary.build(str(out / "zh-hans.dict"), essay, friso,
                               lambda words: list(words))
    assert sorted(os.listdir(out)) == ["zh-hans.dict", "zh-hans.dict.NOTICE",
                                       "zh-hans.model"]
    assert "no stop list" in open(path + ".NOTICE", encoding="utf-8").read()


@pytest.mark.parametrize("dictionary_name, stop_name", [
    ("zh-hans.dict", "zh-hans.stop"),
    ("words.txt", "words.txt.stop"),
    ("d.dict.txt", "d.dict.txt.stop"),
])
def test_stop_path_is_beside_the_dictionary(tmp_path, dictionary_name,
                                            stop_name):
    assert dictionary.stop_path(str(tmp_path / dictionary_name)) == \
        str(tmp_path / stop_name)


def test_read_stop_words_drops_the_mark_and_blank_lines(tmp_path):
    path = tmp_path / "x.stop"
    path.write_bytes("\ufeff的\n\n 了 \r\nthe\n".encode("utf-8"))
    assert dictionary.read_stop_words(str(path)) == {"的", "了", "the"}


@pytest.mark.skipif(shutil.which("opencc") is None, reason="needs opencc")
def test_build_command_writes_both_scripts_stop_lists(tmp_path):
    essay, friso = stop_sources(tmp_path)
    env = environment(XDG_DATA_HOME=str(tmp_path / "data"))
    res = run(["build", "--essay", essay, "--friso-dir", friso], env=env,
              module="kavro.dictionary")
    assert res.returncode == 0, res.stderr
    folder = tmp_path / "data" / "kavro"
    stops = {lang: dictionary.read_stop_words(str(folder / f"{lang}.stop"))
             for lang in dictionary.LANGUAGES}
    assert stops["zh-hans"] == {"的", "了", "这", "个", "着", "the"}
    # opencc's s2t.json, then Taiwan's and Hong Kong's forms.
    assert {"這", "個", "的", "了", "the"} <= stops["zh-hant"]
    assert not {"这", "个"} & stops["zh-hant"]
    assert "zh-hans.stop (6 stop words)" in res.stdout.decode("utf-8")
