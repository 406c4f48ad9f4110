"""The command line's encodings and its choice of dictionary per input:
--encoding, --output-encoding, UTF-16 and UTF-32 byte-order marks, the hint
for a file that is not UTF-8, --lang auto for each file, and the warning for
a dictionary of the other script."""

import codecs
import io

import pytest

import kavro
from kavro import inputs
from test_cli import environment, run

WORDS = ["北京 10", "北 2", "京 3", "大学 8", "大 5", "学 4", "我们 9", "我 2",
         "们 1", "學習 6", "我們 7", "中文 5"]
# A line end of each kind, a line of Big5's and GB18030's ranges both.
TEXT = "我们北京大学\r\n學習中文\r北京\n"


@pytest.fixture
def dict_path(write_dict):
    return write_dict(WORDS)


def expected(dict_path, text=TEXT):
    """What the command writes for ``text`` in UTF-8."""
    ts = kavro.TextSegmenter(kavro.load(dict_path))
    return ts.segment_text(text).encode("utf-8")


@pytest.mark.parametrize("encoding, mark", [
    ("gb18030", b""),
    ("utf-16-le", b""),
    ("utf-16-be", b""),
    ("utf-16", b""),                        # the codec's own mark
    ("utf-8", codecs.BOM_UTF16_LE),         # marks tell whatever --encoding says
    ("utf-8", codecs.BOM_UTF16_BE),
    ("utf-8", codecs.BOM_UTF32_LE),
    ("utf-8", codecs.BOM_UTF32_BE),
])
@pytest.mark.parametrize("jobs", ["1", "3"])
def test_inputs_in_other_encodings(dict_path, tmp_path, encoding, mark, jobs):
    source = encoding if not mark else {
        codecs.BOM_UTF16_LE: "utf-16-le", codecs.BOM_UTF16_BE: "utf-16-be",
        codecs.BOM_UTF32_LE: "utf-32-le", codecs.BOM_UTF32_BE: "utf-32-be",
    }[mark]
    path = tmp_path / "in.txt"
    path.write_bytes(mark + (TEXT * 500).encode(source))
    res = run(["-d", dict_path, "-j", jobs, "--encoding", encoding, str(path)])
    assert res.returncode == 0, res.stderr
    assert res.stdout == expected(dict_path, TEXT * 500)


def test_big5_through_a_pipe_and_out_in_gb18030(dict_path):
    text = "我們學習中文\n北京\n"
    res = run(["-d", dict_path, "--encoding", "big5",
               "--output-encoding", "gb18030"], text.encode("big5"))
    assert res.returncode == 0, res.stderr
    assert res.stdout == expected(dict_path, text).decode().encode("gb18030")


@pytest.mark.parametrize("encoding, hint", [
    ("gb18030", "gb18030"),
    ("big5", "big5"),
    ("utf-16-le", "utf-16-le"),
])
def test_a_file_not_in_utf8_gets_a_hint(dict_path, tmp_path, encoding, hint):
    text = "我們在學校學習中文，這是一個很好的問題。\n" if encoding == "big5" \
        else "我们在学校学习中文，这是一个很好的问题。\n"
    path = tmp_path / "in.txt"
    path.write_bytes(text.encode(encoding))
    res = run(["-d", dict_path, str(path)])
    assert res.returncode == 1
    assert res.stderr.decode().strip().endswith(
        f"it looks like {hint}: try --encoding {hint}")


def test_a_fault_in_another_encoding_names_its_line_after_the_lines_before(
        dict_path, tmp_path):
    good = "北京\n大学\r\n" * 3000  # past a block of the decoding
    path = tmp_path / "in.txt"
    # The fault inside a line: the part before it is not written either.
    path.write_bytes((good + "大学").encode("gb18030") + b"\x81\x20"
                     + "北京\n".encode("gb18030"))
    res = run(["-d", dict_path, "--encoding", "gb18030", str(path)])
    assert res.returncode == 1
    assert res.stdout == expected(dict_path, good)
    assert res.stderr.decode().startswith(f"kavro: {path}:6001: not valid gb18030")


@pytest.mark.parametrize("args", [["--encoding", "klingon"],
                                  ["--output-encoding", "klingon"]])
def test_an_unknown_encoding_is_a_usage_error(dict_path, args):
    res = run(["-d", dict_path] + args, b"")
    assert res.returncode == 2 and b"unknown encoding: klingon" in res.stderr


def test_an_output_encoding_that_cannot_write_a_character(dict_path):
    res = run(["-d", dict_path, "--output-encoding", "big5"], "北京 😀\n".encode())
    assert res.returncode == 1
    assert "cannot write '😀' (U+1F600)" in res.stderr.decode()


@pytest.mark.parametrize("start, found, held", [
    # Read no further than the mark needs: its bytes are read one at a time.
    (codecs.BOM_UTF16_LE + b"a\x00", "utf-16-le", b"a"),
    (codecs.BOM_UTF32_LE + b"a\x00\x00\x00", "utf-32-le", b""),
    (codecs.BOM_UTF16_LE, "utf-16-le", b""),      # nothing after the mark
    (codecs.BOM_UTF16_BE + b"\x00a", "utf-16-be", b""),
    (codecs.BOM_UTF32_BE, "utf-32-be", b""),
    (b"\xef\xbb\xbfab", None, b"\xef"),         # UTF-8's is left for the reader
    (b"\xff", None, b"\xff"),
    (b"ab", None, b"a"),                           # one read, no more
])
def test_wide_marks(start, found, held):
    class OneByteAtATime(io.RawIOBase):
        """A pipe whose writer writes a byte at a time."""
        def __init__(self, data):
            self.data = data

        def readable(self):
            return True

        def read(self, size=-1):
            data, self.data = self.data[:1], self.data[1:]
            return data
    source = inputs.Input("x", OneByteAtATime(start), False)
    assert source.wide_mark() == found
    assert source.held == held


def default_dictionaries_or_skip():
    try:
        for lang in kavro.dictionary.LANGUAGES:
            kavro.default_dictionary(lang)
    except kavro.DictionaryNotFoundError as e:
        pytest.skip(f"needs both default dictionaries: {e}")


SIMPLIFIED = "这是一个很好的问题，我们一起来学习。\n" * 10
TRADITIONAL = "這是一個很好的問題，我們一起來學習。\n" * 10


def test_lang_auto_chooses_for_each_file(tmp_path):
    default_dictionaries_or_skip()
    hans, hant = tmp_path / "hans.txt", tmp_path / "hant.txt"
    hans.write_text(SIMPLIFIED, encoding="utf-8")
    hant.write_text(TRADITIONAL, encoding="utf-8")
    res = run(["--lang", "auto", "--debug", str(hans), str(hant), str(hans)],
              env=environment())
    assert res.returncode == 0, res.stderr
    by_lang = {lang: kavro.TextSegmenter(kavro.load(lang=lang))
               for lang in ("zh-hans", "zh-hant")}
    assert res.stdout.decode() == (
        by_lang["zh-hans"].segment_text(SIMPLIFIED)
        + by_lang["zh-hant"].segment_text(TRADITIONAL)
        + by_lang["zh-hans"].segment_text(SIMPLIFIED))
    assert by_lang["zh-hans"].segment_text(TRADITIONAL) != \
        by_lang["zh-hant"].segment_text(TRADITIONAL)
    said = res.stderr.decode().splitlines()
    assert said == [f"kavro: {hans}: --lang auto chose zh-hans",
                    f"kavro: {hant}: --lang auto chose zh-hant",
                    f"kavro: {hans}: --lang auto chose zh-hans"]


@pytest.mark.parametrize("lang, text, warned", [
    ("zh-hans", TRADITIONAL, "zh-hant"),
    ("zh-hant", SIMPLIFIED, "zh-hans"),
    ("zh-hans", SIMPLIFIED, None),
    ("zh-hans", TRADITIONAL[:30], None),    # too little to be plain
])
def test_the_other_scripts_text_is_warned_of(tmp_path, lang, text, warned):
    default_dictionaries_or_skip()
    path = tmp_path / "in.txt"
    path.write_text(text, encoding="utf-8")
    res = run(["--lang", lang, str(path)], env=environment())
    assert res.returncode == 0
    if warned is None:
        assert res.stderr == b""
    else:
        assert res.stderr.decode() == (
            f"kavro: warning: {path} looks like {warned} text, cut with the "
            f"{lang} dictionary (--lang {warned} or --lang auto fits it)\n")


# --- exit statuses --------------------------------------------------------------

def test_a_reader_that_goes_away_ends_it_as_sigpipe_would(dict_path, tmp_path):
    import subprocess
    import sys
    path = tmp_path / "big.txt"
    path.write_text("北京大学\n" * 200000, encoding="utf-8")
    done = subprocess.run(
        ["bash", "-c", f'"{sys.executable}" -m kavro -d "{dict_path}" "{path}" '
                       '| head -n 1; echo "${PIPESTATUS[0]}" >&2'],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(),
        # Not the checkout's root, whose kavro/ would shadow the installed one.
        cwd=str(tmp_path), timeout=120)
    assert done.stdout == expected(dict_path, "北京大学\n")
    assert done.stderr.decode().strip() == "141"  # and nothing said


@pytest.mark.parametrize("jobs", ["-1", "x", "1.5"])
def test_a_bad_number_of_jobs_is_a_usage_error(dict_path, jobs):
    res = run(["-d", dict_path, "-j", jobs], b"")
    assert res.returncode == 2
    assert b"usage: kavro" in res.stderr and b"argument -j/--jobs" in res.stderr


def test_version():
    res = run(["--version"])
    assert (res.returncode, res.stdout.decode()) == (0, f"kavro {kavro.__version__}\n")
