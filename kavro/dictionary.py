"""The default dictionaries: where they live and how they are built.

kavro ships no word list of its own.  Its two default dictionaries, for
simplified Chinese (``zh-hans``, the default) and for traditional Chinese
(``zh-hant``, Taiwan and Hong Kong), come from the data wheel kavro-dict
when it is installed (``kavro._packaged``, built by
``scripts/build_dict_wheel.sh``), or are built on the user's machine from
three Debian packages:

* ``rime-essay`` (LGPL-3): ``/usr/share/rime-data/essay.txt``, an input
  method's list of words and phrases with frequencies, in traditional
  characters (``word<TAB>frequency``);
* ``opencc`` (Apache-2.0): the ``opencc`` converter with its ``t2s.json``
  configuration, which turns the list into simplified characters, and its
  ``t2tw.json`` and ``t2hk.json``, which give the Taiwan and Hong Kong forms
  of its traditional characters (爲/為, 裏/裡);
* ``friso-dict`` (Apache-2.0): friso's lexicons
  (``/usr/share/friso/dict/UTF-8/``), used to tell words from the typed
  phrases of the input-method list.

Install them with ``apt-get install rime-essay opencc friso-dict`` and build
the dictionaries with ``python -m kavro.dictionary build``.  Each is a file
in the segmenter's ``word frequency`` format, written to
``${XDG_DATA_HOME:-~/.local/share}/kavro/LANG.dict``, with a notice file
beside it that names its sources and their licences, and its stop list
``LANG.stop`` (``stop_path``): friso's stop words (``lex-stopword.lex``)
that hold a letter, a digit or an ideograph, one a line, in the forms of
the dictionary's script (``stop_words_of``), which ``kavro.keywords``
leaves out.

How the lists are made (measured on word-segmented news text, simplified
and traditional):

* every entry is converted alone with ``t2s``; the simplified list merges
  traditional entries that become the same simplified word, their
  frequencies added.  The traditional list keeps each entry as it is and in
  its Taiwan and Hong Kong forms, each form with the entry's frequency
  (entries that share a form add up), and its simplified form too when
  ``s2t.json`` leaves each of its characters as it is (了解 beside 瞭解);
  it judges each form by the simplified word it comes from;
* single characters are kept, with their frequency multiplied by
  ``SINGLE_CHAR_BOOST``: the input-method counts favour long entries, and
  without the boost the best route glues common characters into phrases;
* longer entries are kept only when friso's lexicons know them as words,
  their frequency is positive, they are no numeral followed by a measure
  word (一年, 三条, 万元: counted, not words), no adverb followed by an
  auxiliary, a copula, a preposition or a negation (都会, 将于, 不是, 并没有),
  nor 很 and an adjective, a demonstrative and 一 or 令 and 人 (很大, 这一,
  令人), and no word followed by the particle 的 or 了 (新的, 有了; but 为了,
  除了 and 目的 are words);
* an entry of four or more characters that is two kept words, each more
  than ``COMPOUND_RATIO`` times as frequent as it, is a compound and left
  out (经济发展, 有关部门): the best route finds it as two words; so is a
  kept word with a localizer, 们, 是 or 要 after it or 各 before it
  (世界上, 朋友们, 特别是, 各部门).  But a proper name is kept whole: an
  entry of friso's lexicons of names (``NAME_LEXICONS``: places, nations,
  organisations, companies, government bodies, ethnic groups, sights and
  festivals: 内蒙古自治区, 中国银行), or such a name followed by a word that
  ends in the head of an institution's name (``INSTITUTION_HEADS``: 北京大学,
  上海师范大学, 北京日报).  Traditional text is segmented with
  numerals and demonstratives apart from every measure word (一 個, 這 種,
  每 天) and from 是, and 最 apart from an adjective, so the traditional list
  also leaves out 一个, 这种, 一家, 这是, 最大 and the like.
"""

from __future__ import annotations

import os
import re
import sys

# The building's modules (argparse, shutil, subprocess, tempfile) are
# imported where they are used: finding the default dictionary, which the
# command line's start-up does, needs none of them. typing is for the type
# checker only (mypy takes any TYPE_CHECKING for true).
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import (BinaryIO, Callable, Container, Iterable, Iterator,
                        Mapping, Sequence)

    # Turns words into other characters, one for one.
    _Convert = Callable[[Sequence[str]], list[str]]

__all__ = [
    "DictionaryNotFoundError",
    "DictionarySourceError",
    "LANGUAGES",
    "build",
    "data_dir",
    "default_dictionary",
    "default_path",
    "guess_lang",
    "main",
    "model_path",
    "read_stop_words",
    "stop_path",
]

# The languages of the default dictionaries; the first is the default.
LANGUAGES = ("zh-hans", "zh-hant")
DEFAULT_LANG = LANGUAGES[0]
DICTIONARY_NAME = f"{DEFAULT_LANG}.dict"
NOTICE_NAME = f"{DICTIONARY_NAME}.NOTICE"

ESSAY_PATH = "/usr/share/rime-data/essay.txt"
FRISO_DIR = "/usr/share/friso/dict/UTF-8"
OPENCC_CONFIG = "t2s.json"
# The traditional forms kept beside essay.txt's own: Taiwan's and Hong Kong's.
OPENCC_VARIANT_CONFIGS = ("t2tw.json", "t2hk.json")
# Tells the characters that both scripts write alike.
OPENCC_BACK_CONFIG = "s2t.json"
DEBIAN_PACKAGES = ("rime-essay", "opencc", "friso-dict")
BUILD_COMMAND = "python -m kavro.dictionary build"

SINGLE_CHAR_BOOST = 8
# An entry of four or more characters is left out as a compound when it is
# two kept entries that are each more than this many times as frequent.
COMPOUND_RATIO = 2

# The frequency field is a signed 32-bit integer, and so is the segmenter's
# running total of all frequencies.
INT32_MAX = 2 ** 31 - 1

# friso's word lexicons, used when its lexicon index cannot be read.
FRISO_WORD_LEXICONS = ("lex-main.lex",)
# friso's lexicon of stop words, used when its index lists none.
FRISO_STOP_LEXICONS = ("lex-stopword.lex",)
# A dictionary LANG.dict has its stop list in LANG.stop beside it.
STOP_SUFFIX = ".stop"
MODEL_SUFFIX = ".model"
# friso's lexicons of proper names: places, nations, organisations,
# companies, government bodies, ethnic groups, sights and festivals.
NAME_LEXICONS = ("lex-cn-place.lex", "lex-nation.lex", "lex-org.lex",
                 "lex-company.lex", "lex-admin.lex", "lex-cn-mz.lex",
                 "lex-touris.lex", "lex-festival.lex")
# What ends the name of an institution after a proper name (北京大学, 中国
# 人民银行, 上海第一医院): from general knowledge of how Chinese names
# institutions.
INSTITUTION_HEADS = (
    "大学", "学院", "中学", "小学", "学校", "银行", "医院", "公司", "集团",
    "研究所", "研究院", "科学院", "委员会", "法院", "检察院",
    "博物馆", "图书馆", "电视台", "电台", "出版社", "日报", "晚报", "协会",
    "学会", "机场", "火车站", "军区")

_NUMERAL = "零〇○一二三四五六七八九十万亿两几多数半"
_MEASURE = "条位名项岁张元人届台级倍米吨亩斤里秒份座支架辆层句场首片股周号期年日天"
# A numeral (optionally an ordinal with 第) followed by measure words.  百 and
# 千 may not lead (百年 and 千年 are words); 个, 次, 种, 件, 批 and 月 are left
# out (一个, 一次, 十二月 are segmented as words).
#
# The patterns are compiled on first use (re keeps them), sparing the
# start-up of what only looks up the default dictionary.
_COUNTED = f"第?[{_NUMERAL}][{_NUMERAL}百千]*[{_MEASURE}]+"
# Traditional text also keeps the numerals apart from the measure words that
# the simplified list lets stay with them (一个, 三种), and the demonstratives
# apart from all but 里 (这种, 每天, but 这里).
_MEASURE_HANT = _MEASURE + "个种次件批家本部滴"
_COUNTED_HANT = (
    f"第?[{_NUMERAL}][{_NUMERAL}百千]*[{_MEASURE_HANT}]+"
    f"|[这那哪每各某该][{_MEASURE_HANT.replace('里', '')}]+")
# Entries that are typed as one but are two words: an adverb before an
# auxiliary, a copula or a preposition (都会, 就在, 将于, 都是, 不是; 还是,
# "or", is a word) or before what starts with a negation, 像 or 能 (并没有,
# 并未, 就像, 才能), 很 before all but 多 and 少 (很大), a demonstrative before 一
# (这一, 每一), a causative verb before 人 (令人).
_ADVERBS = "都就还并才又却仍将再曾也"
_TYPED_PHRASE = (
    f"[{_ADVERBS}](?:[会在有将于以对与被使由向]|[不没未像能].*)"
    f"|[{_ADVERBS.replace('还', '')}不]是|很[^多少]|[这那每另]一|[令让使叫]人")
# Traditional text also writes a demonstrative and 是 apart (这是), and 最
# and a one-character adjective (最大).
_TYPED_PHRASE_HANT = (
    f"{_TYPED_PHRASE}|[这那]是|最[大小高低新强长短深快慢少]")
# Two words when the part in the group is a kept word of two or more
# characters: a localizer, the plural suffix, the copula or 要 after it
# (世界上, 情况下, 朋友们, 特别是, 一定要), 各 before it (各部门).
_HEADED_PHRASE = "(?P<part>..+)[上下中们是要]|各(?P<rest>..+)"
_PARTICLES = "的了"
# Words that end in a character that is a particle elsewhere: the
# prepositions 为了 and 除了, and 目的 ("aim").
_PARTICLE_WORDS = frozenset(("为了", "除了", "目的"))


class DictionaryNotFoundError(FileNotFoundError):
    """The default dictionary has not been built yet."""


class DictionarySourceError(RuntimeError):
    """A source that the default dictionary is built from is missing."""


def data_dir() -> str:
    """The directory that holds kavro's data: ``$XDG_DATA_HOME/kavro``."""
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(
        os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "kavro")


def check_lang(lang: str) -> str:
    """Return ``lang`` if it is one of ``LANGUAGES``, else raise ValueError."""
    if type(lang) is not str or lang not in LANGUAGES:
        raise ValueError(
            f"no default dictionary for language {lang!r} (languages: "
            f"{', '.join(LANGUAGES)})")
    return lang


def default_path(lang: str = DEFAULT_LANG) -> str:
    """Where the default dictionary of ``lang`` is (or would be) stored."""
    return os.path.join(data_dir(), f"{check_lang(lang)}.dict")


def stop_path(dictionary: str) -> str:
    """Where the stop list of the dictionary file ``dictionary`` is (or
    would be): beside it, its name's ``.dict`` replaced by ``.stop``
    (``zh-hans.dict``: ``zh-hans.stop``), or ``.stop`` added to a name
    without it."""
    root, ext = os.path.splitext(dictionary)
    return (root if ext == ".dict" else dictionary) + STOP_SUFFIX


def model_path(dictionary: str) -> str:
    """Where the model of the runs of single ideographs of the dictionary
    file ``dictionary`` is (or would be): beside it, its name's ``.dict``
    replaced by ``.model`` (``zh-hans.dict``: ``zh-hans.model``), or
    ``.model`` added to a name without it."""
    root, ext = os.path.splitext(dictionary)
    return (root if ext == ".dict" else dictionary) + MODEL_SUFFIX


def read_stop_words(path: str) -> frozenset[str]:
    """The words of a stop list: one a line, blank lines left out, a
    byte-order mark at its start dropped.  Raises OSError, or
    UnicodeDecodeError for a file that is no UTF-8."""
    with open(path, encoding="utf-8-sig") as f:
        return frozenset(w for w in (line.strip() for line in f) if w)


def _missing_message(path: str, lang: str) -> str:
    command = build_command(lang)
    return (
        f"the default kavro dictionary for {lang} has not been built ({path} "
        f"is missing); install the data wheel kavro-dict (pip install "
        f"kavro_dict-*.whl), or install the Debian packages "
        f"{', '.join(DEBIAN_PACKAGES)} (apt-get install "
        f"{' '.join(DEBIAN_PACKAGES)}) and run '{command}'")


def default_dictionary(lang: str = DEFAULT_LANG) -> str:
    """Return the path of the default dictionary of ``lang`` (one of
    ``LANGUAGES``, by default simplified Chinese): the data wheel
    kavro-dict's when it is installed and has it, else the one built on this
    machine.

    Raises ValueError for another language and DictionaryNotFoundError,
    naming the data wheel, the Debian packages and the build command, when
    there is neither.
    """
    from ._packaged import packaged_dictionary
    packaged = packaged_dictionary(check_lang(lang))
    if packaged is not None:
        return packaged
    path = default_path(lang)
    if not os.path.isfile(path):
        raise DictionaryNotFoundError(_missing_message(path, lang))
    return path


def script_characters() -> dict[str, set[str]]:
    """The characters that one default dictionary has as words and the
    others have not: {language: set of characters}.  Raises
    DictionaryNotFoundError when one of them has not been built."""
    chars = {}
    for lang in LANGUAGES:
        with open(default_dictionary(lang), encoding="utf-8") as f:
            chars[lang] = {line[0] for line in f if line[1:2] == " "}
    return {lang: own.difference(*(chars[x] for x in LANGUAGES if x != lang))
            for lang, own in chars.items()}


def guess_lang(text: str,
               characters: Mapping[str, Container[str]] | None = None) -> str:
    """The language of the default dictionary for ``text``: the one whose
    own characters (``script_characters()`` unless given) it holds most of;
    the default language when none wins."""
    if characters is None:
        characters = script_characters()
    counts = {lang: 0 for lang in LANGUAGES}
    for c in text:
        for lang in LANGUAGES:
            if c in characters.get(lang, ()):
                counts[lang] += 1
    return max(LANGUAGES, key=counts.__getitem__)


# Common characters written apart in the two scripts, in the same order:
# text that holds many of one script's and few of the other's is plainly
# in that script.
_SCRIPT_MARKS = {
    "zh-hans": "这们个说国时会来为对发经后过还没见开关长门问间车东无书学",
    "zh-hant": "這們個說國時會來為對發經後過還沒見開關長門問間車東無書學",
}


def plainly_other_script(text: str, lang: str) -> str | None:
    """The other language, when ``text`` is plainly in its script and not
    in that of ``lang`` (twenty of its common characters or more, ten times
    as many as of ``lang``'s); else None."""
    counts = {name: sum(text.count(c) for c in marks)
              for name, marks in _SCRIPT_MARKS.items()}
    own = counts.get(lang, 0)
    for name, count in counts.items():
        if name != lang and count >= 20 and count > 10 * own:
            return name
    return None


# --- sources -----------------------------------------------------------------

def read_essay(path: str) -> Iterator[tuple[str, int]]:
    """Yield (word, frequency) from an essay list (``word<TAB>frequency``)."""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line:
                continue
            fields = line.split("\t")
            if len(fields) < 2:
                raise DictionarySourceError(
                    f"{path}:{number}: expected 'word<TAB>frequency'")
            try:
                frequency = int(fields[1])
            except ValueError:
                raise DictionarySourceError(
                    f"{path}:{number}: frequency {fields[1]!r} is not an "
                    "integer") from None
            yield fields[0], frequency


def _index_section(directory: str, wanted: str) -> list[str]:
    """The lexicons that the section ``wanted`` of friso's index
    ``friso.lex.ini`` lists; none when it cannot be read."""
    index = os.path.join(directory, "friso.lex.ini")
    names = []
    try:
        with open(index, encoding="utf-8") as f:
            section = None
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                if line.startswith("__LEX_"):
                    section = line.split(":", 1)[0].strip()
                elif line.startswith("]"):
                    section = None
                elif section == wanted:
                    names.append(line.rstrip(";").strip())
    except OSError:
        names = []
    return names


def friso_lexicons(directory: str) -> list[str]:
    """The word lexicons that friso's index ``friso.lex.ini`` lists."""
    return [n for n in (_index_section(directory, "__LEX_CJK_WORDS__")
                        or FRISO_WORD_LEXICONS)
            if os.path.isfile(os.path.join(directory, n))]


def friso_stop_lexicons(directory: str) -> list[str]:
    """The stop word lexicons of friso's index (``__LEX_STOPWORDS__``), or
    FRISO_STOP_LEXICONS when it lists none; those that are there."""
    return [n for n in (_index_section(directory, "__LEX_STOPWORDS__")
                        or FRISO_STOP_LEXICONS)
            if os.path.isfile(os.path.join(directory, n))]


def read_friso_words(directory: str) -> set[str]:
    """The set of words of friso's word lexicons (``word/synonyms[/freq]``)."""
    names = friso_lexicons(directory)
    if not names:
        raise DictionarySourceError(
            f"no friso lexicon in {directory} (install the Debian package "
            "friso-dict)")
    words: set[str] = set()
    for name in names:
        words.update(_lexicon_words(os.path.join(directory, name)))
    return words


def _lexicon_words(path: str) -> Iterator[str]:
    """The words of a friso lexicon: the first field of each line, before a
    '/', but for blank lines and comments."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            word = line.split("/", 1)[0].strip()
            if word:
                yield word


def read_friso_stop_words(directory: str) -> set[str] | None:
    """The stop words of friso's stop word lexicons that hold a letter, a
    digit or an ideograph (its punctuation is left out: no keyword is
    made of marks alone); None when there is no such lexicon."""
    names = friso_stop_lexicons(directory)
    if not names:
        return None
    words: set[str] = set()
    for name in names:
        words.update(w for w in _lexicon_words(os.path.join(directory, name))
                     if any(c.isalnum() for c in w))
    return words


def read_friso_names(directory: str) -> set[str]:
    """The proper names of friso's lexicons of names (NAME_LEXICONS) that
    its index lists among the word lexicons; none when it lists none."""
    names: set[str] = set()
    for name in friso_lexicons(directory):
        if name in NAME_LEXICONS:
            names.update(_lexicon_words(os.path.join(directory, name)))
    return names


def opencc_convert(words: Sequence[str], config: str = OPENCC_CONFIG,
                   program: str = "opencc") -> list[str]:
    """Convert each word alone with the opencc command line tool.

    The words go to its standard input one a line, and the converted lines
    come back on its standard output (opencc reads and writes these when it
    is given no -i and -o).
    """
    import shutil
    import subprocess
    exe = shutil.which(program)
    if exe is None:
        raise DictionarySourceError(
            "the opencc program is not installed (install the Debian package "
            "opencc)")
    data = "".join(f"{w}\n" for w in words).encode("utf-8")
    proc = subprocess.run([exe, "-c", config], input=data,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise DictionarySourceError(
            f"opencc -c {config} failed: "
            f"{proc.stderr.decode('utf-8', 'replace').strip()}")
    try:
        out = proc.stdout.decode("utf-8").split("\n")
    except UnicodeDecodeError as e:
        raise DictionarySourceError(
            f"opencc -c {config} wrote invalid UTF-8 ({e.reason})") from None
    if out and out[-1] == "":
        out.pop()
    if len(out) != len(words):
        raise DictionarySourceError(
            f"opencc gave {len(out)} lines for {len(words)} words")
    return out


# --- building ----------------------------------------------------------------

def is_counted_phrase(word: str, lang: str = DEFAULT_LANG) -> bool:
    """True for a numeral followed by measure words, such as 一年 or 第三条;
    for ``zh-hant`` also 一个 and a demonstrative before a measure word
    (这种).  ``word`` is in simplified characters."""
    pattern = _COUNTED_HANT if lang == "zh-hant" else _COUNTED
    return re.fullmatch(pattern, word) is not None


def is_typed_phrase(word: str, lang: str = DEFAULT_LANG) -> bool:
    """True for an entry that is two words whatever they are: an adverb
    followed by an auxiliary, a copula, a preposition, a negation, 像 or 能
    (都会, 将于, 不是, 并没有), 很 and an adjective (很大), a demonstrative
    and 一 (这一), a causative verb and 人 (令人); for ``zh-hant`` also a
    demonstrative and 是 (这是), 最 and an adjective (最大).  ``word`` is in
    simplified characters."""
    pattern = _TYPED_PHRASE_HANT if lang == "zh-hant" else _TYPED_PHRASE
    return re.fullmatch(pattern, word) is not None


def is_headed_phrase(word: str, kept: Container[str]) -> bool:
    """True for a word of ``kept`` (a collection of words) with a localizer,
    们, 是 or 要 after it (世界上, 朋友们, 特别是), or with 各 before it
    (各部门)."""
    m = re.fullmatch(_HEADED_PHRASE, word)
    return m is not None and (m.group("part") or m.group("rest")) in kept


def is_compound(word: str, frequencies: Mapping[str, int],
                ratio: float = COMPOUND_RATIO) -> bool:
    """True when ``word`` (four or more characters) is two words of
    ``frequencies`` (a dict word -> frequency), each of two or more
    characters and more than ``ratio`` times as frequent as ``word``."""
    if len(word) < 4 or word not in frequencies:
        return False
    limit = ratio * frequencies[word]
    return any(
        frequencies.get(word[:i], 0) > limit
        and frequencies.get(word[i:], 0) > limit
        for i in range(2, len(word) - 1))


def is_proper_name(word: str, names: Container[str]) -> bool:
    """True for a word of ``names`` (proper names), or for such a name
    followed by a word that ends in one of INSTITUTION_HEADS (北京大学,
    北京师范大学)."""
    if word in names:
        return True
    for head in INSTITUTION_HEADS:
        if word.endswith(head):
            if any(word[:i] in names
                   for i in range(1, len(word) - len(head) + 1)):
                return True
    return False


def select_entries(entries: Mapping[str, int], known_words: Container[str],
                   single_char_boost: int = SINGLE_CHAR_BOOST,
                   lang: str = DEFAULT_LANG,
                   simplified: Mapping[str, str] | None = None,
                   names: Container[str] = frozenset()) -> dict[str, int]:
    """Choose and weight the entries of the dictionary of ``lang``.

    ``entries`` maps words to their summed frequencies and ``known_words`` is
    the set of simplified words that may be kept when longer than one
    character.  For a traditional list, ``simplified`` maps each word to the
    simplified word it comes from, and each word is judged by that one.
    ``names`` are the proper names of the sources (simplified): a word that
    is one (``is_proper_name``) is kept even when it is a compound of kept
    words or a headed phrase.  Returns a dict word -> frequency.
    """
    check_lang(lang)
    present: Container[str]
    if simplified is None:
        simplified = {}
        present = entries
    else:
        present = set(simplified.values())
    out = {}
    for word, freq in entries.items():
        if not word or any(c.isspace() for c in word) or freq <= 0:
            continue
        if len(word) == 1:
            out[word] = freq * single_char_boost
            continue
        plain = simplified.get(word, word)
        if (plain not in known_words or is_counted_phrase(plain, lang)
                or is_typed_phrase(plain, lang)):
            continue
        if (plain[-1] in _PARTICLES and plain[:-1] in present
                and plain not in _PARTICLE_WORDS):
            continue
        out[word] = freq
    # The kept words longer than one character, by their simplified form.
    kept: dict[str, int] = {}
    for word, freq in out.items():
        plain = simplified.get(word, word)
        if len(plain) > 1:
            kept[plain] = max(kept.get(plain, 0), freq)
    out = {w: f for w, f in out.items()
           if is_proper_name(simplified.get(w, w), names)
           or not (is_compound(simplified.get(w, w), kept)
                   or is_headed_phrase(simplified.get(w, w), kept))}
    total = sum(out.values())
    if total > INT32_MAX:
        # Keep the total (and so every frequency) within 32 bits.
        scale = INT32_MAX / total
        out = {w: max(1, int(f * scale)) for w, f in out.items()}
    return out


def _converted(convert: _Convert, words: list[str]) -> list[str]:
    out = list(convert(words))
    if len(out) != len(words):
        raise DictionarySourceError(
            f"a conversion gave {len(out)} words for {len(words)}")
    return out


def merge_converted(pairs: Iterable[tuple[str, int]],
                    convert: _Convert) -> dict[str, int]:
    """Convert the words of (word, frequency) pairs and add up duplicates."""
    pairs = list(pairs)
    converted = _converted(convert, [w for w, _ in pairs])
    merged: dict[str, int] = {}
    for new, (_, freq) in zip(converted, pairs):
        merged[new] = merged.get(new, 0) + freq
    return merged


def shared_characters(words: Iterable[str],
                      to_traditional: _Convert) -> set[str]:
    """The characters of ``words`` that ``to_traditional`` (a converter of
    words to traditional characters) leaves as they are: those that both
    scripts write alike."""
    chars = sorted({c for w in words for c in w})
    return {c for c, t in zip(chars, _converted(to_traditional, chars))
            if c == t}


def traditional_entries(pairs: Iterable[tuple[str, int]], convert: _Convert,
                        variants: Sequence[_Convert],
                        to_traditional: _Convert | None = None
                        ) -> tuple[dict[str, int], dict[str, str]]:
    """The entries of a traditional list and their simplified words.

    Each word of the (word, frequency) pairs is kept as it is and in the
    forms that the converters ``variants`` give it, each form with the
    word's frequency (the words that share a form add up); ``convert`` gives
    the simplified word of each.  With ``to_traditional``, the simplified
    word is a form too when each of its characters is written alike in both
    scripts (了解 beside 瞭解).  Returns (dict form -> frequency, dict form
    -> simplified word).
    """
    pairs = list(pairs)
    words = [w for w, _ in pairs]
    plain = _converted(convert, words)
    forms = [words] + [_converted(v, words) for v in variants]
    if to_traditional is not None:
        shared = shared_characters(plain, to_traditional)
        forms.append([p if all(c in shared for c in p) else w
                      for w, p in zip(words, plain)])
    entries: dict[str, int] = {}
    simplified: dict[str, str] = {}
    for i, (_, freq) in enumerate(pairs):
        for form in {f[i] for f in forms}:
            entries[form] = entries.get(form, 0) + freq
            simplified.setdefault(form, plain[i])
    return entries, simplified


def write_dictionary(entries: Mapping[str, int], path: str) -> None:
    """Write ``word frequency`` lines, sorted by word, atomically."""
    _write_lines((f"{word} {entries[word]}" for word in sorted(entries)),
                 path)


def write_stop_words(words: Iterable[str], path: str) -> None:
    """Write a stop list, a word a line sorted, atomically."""
    _write_lines(sorted(set(words)), path)


def write_model(data: bytes, path: str) -> None:
    """Write a model file's bytes to ``path``, atomically."""
    _write_file(path, lambda f: f.write(data))


def _write_lines(lines: Iterable[str], path: str) -> None:
    """Write the lines to ``path`` by a new file renamed over it."""
    def write(f: BinaryIO) -> None:
        for line in lines:
            f.write(f"{line}\n".encode("utf-8"))
    _write_file(path, write)


def _write_file(path: str, write: Callable[[BinaryIO], object]) -> None:
    """Write ``path`` by ``write(f)`` to a new file renamed over it."""
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    import tempfile
    fd, tmp = tempfile.mkstemp(prefix=".kavro-", dir=directory)
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        with os.fdopen(fd, "wb") as f:
            write(f)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def stop_words_of(words: Iterable[str], lang: str = DEFAULT_LANG,
                  to_traditional: _Convert | None = None,
                  variants: Sequence[_Convert] = ()) -> set[str]:
    """The stop list of ``lang`` from the simplified stop words ``words``:
    those words for ``zh-hans``; for ``zh-hant`` each word in traditional
    characters (``to_traditional``, by default opencc with ``s2t.json``)
    and in the forms that ``variants`` give that (Taiwan's and Hong
    Kong's, as the dictionary's entries have them)."""
    words = sorted(set(words))
    if check_lang(lang) != "zh-hant":
        return set(words)
    if to_traditional is None:
        to_traditional = _opencc_converter(OPENCC_BACK_CONFIG)
    traditional = _converted(to_traditional, words)
    forms = set(traditional)
    for variant in variants:
        forms.update(_converted(variant, traditional))
    return forms


NOTICE = """\
{name} was built by kavro ({command}) from these Debian packages:

- rime-essay: {essay} (LGPL-3), {conversion};
- friso-dict: the word lexicons in {friso} (Apache-2.0), used to
  choose which entries of the list are kept{stop}.

The word list is a derivative of rime-essay and is covered by the LGPL-3.
{model}"""

# How the NOTICE names the model learnt from the word list.
MODEL_NOTICE = (
    "\n{name}, the model of the runs of single ideographs beside it, was\n"
    "learnt by kavro from the word list alone (kavro.runs_model), and is a\n"
    "derivative of it too, under the same licence.\n")

CONVERSIONS = {
    "zh-hans": f"converted to simplified characters\n  with opencc "
               f"(Apache-2.0) and its {OPENCC_CONFIG} configuration",
    "zh-hant": "kept in traditional characters, with the\n  Taiwan and Hong "
               "Kong forms that opencc (Apache-2.0) gives with its\n  "
               f"{' and '.join(OPENCC_VARIANT_CONFIGS)} configurations, each "
               "judged by its simplified\n  form (opencc's "
               f"{OPENCC_CONFIG}), which is kept too where both scripts\n  "
               f"write its characters alike (opencc's {OPENCC_BACK_CONFIG})",
}


# How the NOTICE names the stop list, or its absence.
STOP_NOTICE = (",\n  and its stop words ({lexicons}), {forms}\n"
               "  the stop list {name}, which kavro.keywords leaves out")
NO_STOP_NOTICE = (";\n  it has no stop word lexicon, so {name} has no stop "
                  "list beside it")
STOP_FORMS = {
    "zh-hans": "as they are in",
    "zh-hant": "in traditional characters\n  (opencc's "
               f"{OPENCC_BACK_CONFIG}, then its "
               f"{' and '.join(OPENCC_VARIANT_CONFIGS)} forms) in",
}


def build_command(lang: str = DEFAULT_LANG) -> str:
    """The command that builds the default dictionary of ``lang``."""
    return BUILD_COMMAND if lang == DEFAULT_LANG else \
        f"{BUILD_COMMAND} --lang {lang}"


def _opencc_converter(config: str) -> _Convert:
    return lambda words: opencc_convert(words, config)


def build(output: str | None = None, essay: str = ESSAY_PATH,
          friso_dir: str = FRISO_DIR, convert: _Convert | None = None,
          single_char_boost: int = SINGLE_CHAR_BOOST, lang: str = DEFAULT_LANG,
          variants: Sequence[_Convert] | None = None,
          to_traditional: _Convert | None = None,
          model: bool = True) -> tuple[str, int]:
    """Build the default dictionary of ``lang``; return (path, number of
    entries).

    ``convert`` turns a list of words into simplified characters, one for
    one; by default the opencc program with ``t2s.json``.  ``variants``, for
    ``zh-hant``, are such converters to the other traditional forms kept;
    by default opencc with ``t2tw.json`` and ``t2hk.json``; and
    ``to_traditional`` the converter that tells which characters both
    scripts write alike, by default opencc with ``s2t.json``.  With
    ``model``, the model of the runs of single ideographs is learnt from
    the dictionary (``kavro.runs_model``) and written beside it
    (``model_path``).
    """
    check_lang(lang)
    output = output or default_path(lang)
    if not os.path.isfile(essay):
        raise DictionarySourceError(
            f"{essay} is missing (install the Debian package rime-essay)")
    known = read_friso_words(friso_dir)
    convert = convert or opencc_convert
    if lang == "zh-hant":
        if variants is None:
            variants = [_opencc_converter(c) for c in OPENCC_VARIANT_CONFIGS]
        if to_traditional is None:
            to_traditional = _opencc_converter(OPENCC_BACK_CONFIG)
        merged, simplified = traditional_entries(
            read_essay(essay), convert, variants, to_traditional)
    else:
        merged, simplified = merge_converted(read_essay(essay), convert), None
    entries = select_entries(merged, known, single_char_boost, lang,
                             simplified, read_friso_names(friso_dir))
    if not entries:
        raise DictionarySourceError(f"no entry left from {essay}")
    stop_words = read_friso_stop_words(friso_dir)
    write_dictionary(entries, output)
    model_notice = ""
    if model:
        from . import runs_model
        plain = (simplified or {}).get
        write_model(runs_model.build_model(
            entries, runs_model.veto_pairs(
                merged, entries, lambda w: plain(w, w), lang), lang),
            model_path(output))
        model_notice = MODEL_NOTICE.format(
            name=os.path.basename(model_path(output)))
    stop = stop_path(output)
    if stop_words is None:
        # No stale list of an earlier build stays beside the new dictionary.
        try:
            os.unlink(stop)
        except FileNotFoundError:
            pass
        stop_notice = NO_STOP_NOTICE.format(name=os.path.basename(output))
    else:
        write_stop_words(stop_words_of(stop_words, lang, to_traditional,
                                       variants or ()), stop)
        stop_notice = STOP_NOTICE.format(
            lexicons=", ".join(friso_stop_lexicons(friso_dir)),
            forms=STOP_FORMS[lang], name=os.path.basename(stop))
    with open(os.path.join(os.path.dirname(os.path.abspath(output)),
                           os.path.basename(output) + ".NOTICE"),
              "w", encoding="utf-8") as f:
        f.write(NOTICE.format(name=os.path.basename(output),
                              command=build_command(lang), essay=essay,
                              conversion=CONVERSIONS[lang],
                              friso=friso_dir, stop=stop_notice,
                              model=model_notice))
    return output, len(entries)


# --- command line ------------------------------------------------------------

def main(argv: Sequence[str] | None = None) -> int:
    import argparse
    parser = argparse.ArgumentParser(
        prog="python -m kavro.dictionary",
        description="Build or locate kavro's default dictionaries.")
    sub = parser.add_subparsers(dest="command")
    b = sub.add_parser("build", help="build the default dictionaries from "
                       "the Debian packages " + ", ".join(DEBIAN_PACKAGES))
    b.add_argument("--lang", choices=LANGUAGES,
                   help="build this one only (default: all of them; with "
                        f"-o, {DEFAULT_LANG})")
    b.add_argument("-o", "--output",
                   help="where to write it (default: "
                        f"{os.path.join(data_dir(), 'LANG.dict')})")
    b.add_argument("--essay", default=ESSAY_PATH,
                   help="rime-essay word list (default: %(default)s)")
    b.add_argument("--friso-dir", default=FRISO_DIR,
                   help="friso lexicon directory (default: %(default)s)")
    b.add_argument("--force", action="store_true",
                   help="rebuild even if the dictionary exists")
    b.add_argument("--no-model", action="store_true",
                   help="write no model beside the dictionary (its "
                        "learning needs kavro's built extension)")
    p = sub.add_parser("path", help="print the path of a default dictionary "
                       "(fails if it has not been built)")
    p.add_argument("--lang", choices=LANGUAGES, default=DEFAULT_LANG,
                   help="its language (default: %(default)s)")
    args = parser.parse_args(argv)
    prog = "kavro.dictionary"
    if args.command == "path":
        try:
            print(default_dictionary(args.lang))
        except DictionaryNotFoundError as e:
            print(f"{prog}: {e}", file=sys.stderr)
            return 1
        return 0
    if args.command == "build":
        if args.lang:
            langs = [args.lang]
        else:
            langs = [DEFAULT_LANG] if args.output else list(LANGUAGES)
        for lang in langs:
            output = args.output or default_path(lang)
            if os.path.isfile(output) and not args.force:
                print(f"{output} exists (use --force to rebuild)")
                continue
            try:
                path, count = build(output, args.essay, args.friso_dir,
                                    lang=lang, model=not args.no_model)
            except (DictionarySourceError, OSError) as e:
                print(f"{prog}: {e}", file=sys.stderr)
                return 1
            print(f"wrote {path} ({count} entries)")
            if os.path.isfile(model_path(path)):
                print(f"wrote {model_path(path)}")
            stop = stop_path(path)
            if os.path.isfile(stop):
                print(f"wrote {stop} ({len(read_stop_words(stop))} stop "
                      "words)")
            else:
                print(f"no stop list for {path}: {args.friso_dir} has no "
                      "stop word lexicon (lex-stopword.lex)")
        return 0
    parser.print_help(sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
