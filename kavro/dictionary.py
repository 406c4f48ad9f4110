"""The default dictionary: where it lives and how it is built.

kavro ships no word list of its own.  The default dictionary for simplified
Chinese is built on the user's machine from three Debian packages:

* ``rime-essay`` (LGPL-3): ``/usr/share/rime-data/essay.txt``, an input
  method's list of words and phrases with frequencies, in traditional
  characters (``word<TAB>frequency``);
* ``opencc`` (Apache-2.0): the ``opencc`` converter with its ``t2s.json``
  configuration, which turns the list into simplified characters;
* ``friso-dict`` (Apache-2.0): friso's lexicons
  (``/usr/share/friso/dict/UTF-8/``), used to tell words from the typed
  phrases of the input-method list.

Install them with ``apt-get install rime-essay opencc friso-dict`` and build
the dictionary with ``python -m kavro.dictionary build``.  The result is a
file in the segmenter's ``word frequency`` format, written to
``${XDG_DATA_HOME:-~/.local/share}/kavro/zh-hans.dict``, with a notice file
beside it that names its sources and their licences.

How the list is made (measured on word-segmented news text):

* every entry is converted alone with ``t2s``; traditional entries that
  become the same simplified word are merged, their frequencies added;
* single characters are kept, with their frequency multiplied by
  ``SINGLE_CHAR_BOOST``: the input-method counts favour long entries, and
  without the boost the best route glues common characters into phrases;
* longer entries are kept only when friso's lexicons know them as words,
  their frequency is positive, they are no numeral followed by a measure
  word (一年, 三条, 万元: counted, not words) and no word followed by the
  particle 的 or 了 (新的, 有了).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

__all__ = [
    "DictionaryNotFoundError",
    "DictionarySourceError",
    "build",
    "data_dir",
    "default_dictionary",
    "default_path",
    "main",
]

DICTIONARY_NAME = "zh-hans.dict"
NOTICE_NAME = "zh-hans.dict.NOTICE"

ESSAY_PATH = "/usr/share/rime-data/essay.txt"
FRISO_DIR = "/usr/share/friso/dict/UTF-8"
OPENCC_CONFIG = "t2s.json"
DEBIAN_PACKAGES = ("rime-essay", "opencc", "friso-dict")
BUILD_COMMAND = "python -m kavro.dictionary build"

SINGLE_CHAR_BOOST = 8

# The frequency field is a signed 32-bit integer, and so is the segmenter's
# running total of all frequencies.
INT32_MAX = 2 ** 31 - 1

# friso's word lexicons, used when its lexicon index cannot be read.
FRISO_WORD_LEXICONS = ("lex-main.lex",)

_NUMERAL = "零〇○一二三四五六七八九十万亿两几多数半"
_MEASURE = "条位名项岁张元人届台级倍米吨亩斤里秒份座支架辆层句场首片股周号期年日天"
# A numeral (optionally an ordinal with 第) followed by measure words.  百 and
# 千 may not lead (百年 and 千年 are words); 个, 次, 种, 件, 批 and 月 are left
# out (一个, 一次, 十二月 are segmented as words).
_COUNTED = re.compile(
    f"第?[{_NUMERAL}][{_NUMERAL}百千]*[{_MEASURE}]+")
_PARTICLES = "的了"
_IDEOGRAPHS = re.compile("[\u4e00-\u9fd5]+")


class DictionaryNotFoundError(FileNotFoundError):
    """The default dictionary has not been built yet."""


class DictionarySourceError(RuntimeError):
    """A source that the default dictionary is built from is missing."""


def data_dir():
    """The directory that holds kavro's data: ``$XDG_DATA_HOME/kavro``."""
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(
        os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "kavro")


def default_path():
    """Where the default dictionary is (or would be) stored."""
    return os.path.join(data_dir(), DICTIONARY_NAME)


def _missing_message(path):
    return (
        "the default kavro dictionary has not been built ({} is missing); "
        "install the data wheel kavro-dict (pip install kavro_dict-*.whl), "
        "or install the Debian packages {} (apt-get install {}) and run "
        "'{}'".format(path, ", ".join(DEBIAN_PACKAGES),
                      " ".join(DEBIAN_PACKAGES), BUILD_COMMAND))


def default_dictionary():
    """Return the path of the default dictionary.

    Raises DictionaryNotFoundError, naming the Debian packages and the build
    command, when it has not been built.
    """
    from ._packaged import packaged_dictionary
    packaged = packaged_dictionary()
    if packaged is not None:
        return packaged
    path = default_path()
    if not os.path.isfile(path):
        raise DictionaryNotFoundError(_missing_message(path))
    return path


# --- sources -----------------------------------------------------------------

def read_essay(path):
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


def friso_lexicons(directory):
    """The word lexicons that friso's index ``friso.lex.ini`` lists."""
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
                elif section == "__LEX_CJK_WORDS__":
                    names.append(line.rstrip(";").strip())
    except OSError:
        names = []
    return [n for n in (names or FRISO_WORD_LEXICONS)
            if os.path.isfile(os.path.join(directory, n))]


def read_friso_words(directory):
    """The set of words of friso's word lexicons (``word/synonyms[/freq]``)."""
    names = friso_lexicons(directory)
    if not names:
        raise DictionarySourceError(
            f"no friso lexicon in {directory} (install the Debian package "
            "friso-dict)")
    words = set()
    for name in names:
        with open(os.path.join(directory, name), encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                word = line.split("/", 1)[0].strip()
                if word:
                    words.add(word)
    return words


def opencc_convert(words, config=OPENCC_CONFIG, program="opencc"):
    """Convert each word alone with the opencc command line tool."""
    exe = shutil.which(program)
    if exe is None:
        raise DictionarySourceError(
            "the opencc program is not installed (install the Debian package "
            "opencc)")
    with tempfile.TemporaryDirectory(prefix="kavro-") as tmp:
        src = os.path.join(tmp, "in.txt")
        dst = os.path.join(tmp, "out.txt")
        with open(src, "w", encoding="utf-8", newline="\n") as f:
            for w in words:
                f.write(w)
                f.write("\n")
        proc = subprocess.run([exe, "-c", config, "-i", src, "-o", dst],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            raise DictionarySourceError("opencc -c {} failed: {}".format(
                config, proc.stderr.decode("utf-8", "replace").strip()))
        with open(dst, encoding="utf-8", newline="\n") as f:
            out = f.read().split("\n")
    if out and out[-1] == "":
        out.pop()
    if len(out) != len(words):
        raise DictionarySourceError(
            f"opencc gave {len(out)} lines for {len(words)} words")
    return out


# --- building ----------------------------------------------------------------

def is_counted_phrase(word):
    """True for a numeral followed by measure words, such as 一年 or 第三条."""
    return _COUNTED.fullmatch(word) is not None


def select_entries(entries, known_words, single_char_boost=SINGLE_CHAR_BOOST):
    """Choose and weight the entries of the dictionary.

    ``entries`` maps simplified words to their summed frequencies and
    ``known_words`` is the set of words that may be kept when longer than one
    character.  Returns a dict word -> frequency.
    """
    out = {}
    for word, freq in entries.items():
        if not word or any(c.isspace() for c in word) or freq <= 0:
            continue
        if len(word) == 1:
            out[word] = freq * single_char_boost
            continue
        if word not in known_words or is_counted_phrase(word):
            continue
        if (word[-1] in _PARTICLES and len(word) > 1
                and word[:-1] in entries):
            continue
        out[word] = freq
    total = sum(out.values())
    if total > INT32_MAX:
        # Keep the total (and so every frequency) within 32 bits.
        scale = INT32_MAX / total
        out = {w: max(1, int(f * scale)) for w, f in out.items()}
    return out


def merge_converted(pairs, convert):
    """Convert the words of (word, frequency) pairs and add up duplicates."""
    pairs = list(pairs)
    converted = convert([w for w, _ in pairs])
    merged = {}
    for new, (_, freq) in zip(converted, pairs):
        merged[new] = merged.get(new, 0) + freq
    return merged


def write_dictionary(entries, path):
    """Write ``word frequency`` lines, sorted by word, atomically."""
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".kavro-", dir=directory)
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
            for word in sorted(entries):
                f.write(f"{word} {entries[word]}\n")
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


NOTICE = """\
{name} was built by kavro ({command}) from these Debian packages:

- rime-essay: {essay} (LGPL-3), converted to simplified characters
  with opencc (Apache-2.0) and its {config} configuration;
- friso-dict: the word lexicons in {friso} (Apache-2.0), used to
  choose which entries of the list are kept.

The word list is a derivative of rime-essay and is covered by the LGPL-3.
"""


def build(output=None, essay=ESSAY_PATH, friso_dir=FRISO_DIR, convert=None,
          single_char_boost=SINGLE_CHAR_BOOST):
    """Build the default dictionary and return (path, number of entries).

    ``convert`` turns a list of words into simplified characters, one for
    one; by default the opencc program with ``t2s.json``.
    """
    output = output or default_path()
    if not os.path.isfile(essay):
        raise DictionarySourceError(
            f"{essay} is missing (install the Debian package rime-essay)")
    known = read_friso_words(friso_dir)
    convert = convert or opencc_convert
    merged = merge_converted(read_essay(essay), convert)
    entries = select_entries(merged, known, single_char_boost)
    if not entries:
        raise DictionarySourceError(f"no entry left from {essay}")
    write_dictionary(entries, output)
    with open(os.path.join(os.path.dirname(os.path.abspath(output)),
                           os.path.basename(output) + ".NOTICE"),
              "w", encoding="utf-8") as f:
        f.write(NOTICE.format(name=os.path.basename(output),
                              command=BUILD_COMMAND, essay=essay,
                              config=OPENCC_CONFIG, friso=friso_dir))
    return output, len(entries)


# --- command line ------------------------------------------------------------

def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python -m kavro.dictionary",
        description="Build or locate kavro's default dictionary.")
    sub = parser.add_subparsers(dest="command")
    b = sub.add_parser("build", help="build the default dictionary from "
                       "the Debian packages " + ", ".join(DEBIAN_PACKAGES))
    b.add_argument("-o", "--output",
                   help=f"where to write it (default: {default_path()})")
    b.add_argument("--essay", default=ESSAY_PATH,
                   help="rime-essay word list (default: %(default)s)")
    b.add_argument("--friso-dir", default=FRISO_DIR,
                   help="friso lexicon directory (default: %(default)s)")
    b.add_argument("--force", action="store_true",
                   help="rebuild even if the dictionary exists")
    sub.add_parser("path", help="print the path of the default dictionary "
                   "(fails if it has not been built)")
    args = parser.parse_args(argv)
    prog = "kavro.dictionary"
    if args.command == "path":
        try:
            print(default_dictionary())
        except DictionaryNotFoundError as e:
            print(f"{prog}: {e}", file=sys.stderr)
            return 1
        return 0
    if args.command == "build":
        output = args.output or default_path()
        if os.path.isfile(output) and not args.force:
            print(f"{output} exists (use --force to rebuild)")
            return 0
        try:
            path, count = build(output, args.essay, args.friso_dir)
        except (DictionarySourceError, OSError) as e:
            print(f"{prog}: {e}", file=sys.stderr)
            return 1
        print(f"wrote {path} ({count} entries)")
        return 0
    parser.print_help(sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
