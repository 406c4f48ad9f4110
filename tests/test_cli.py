"""The kavro command line (python -m kavro) and the dictionary builder."""

import fcntl
import json
import os
import pty
import shutil
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

import pytest

import kavro
from kavro import dictionary, segment


WORDS = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4",
         "组织 9", "中国 12", "人民 11", "中国人 4"]
LINES = ["北京大学，WTO组织在2001年", "", "中国人民 3.14 ok", "——北京"]
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(
    kavro.__file__)))
# Commands run here, where no kavro/ directory shadows the tested package.
HERE = os.path.dirname(os.path.abspath(__file__))


def environment(**extra):
    env = dict(os.environ)
    # The command must import the same kavro as these tests.
    env["PYTHONPATH"] = os.pathsep.join(
        [PACKAGE_ROOT] + [p for p in [env.get("PYTHONPATH")] if p])
    env.update(extra)
    return env


def run(args, stdin=b"", env=None, module="kavro"):
    return subprocess.run(
        [sys.executable, "-m", module] + list(args), input=stdin,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=env or environment(), cwd=HERE, timeout=120)


@pytest.fixture
def dict_path(write_dict):
    return write_dict(WORDS)


@pytest.fixture
def seg(dict_path):
    return kavro.load(dict_path)


@pytest.fixture
def text_file(tmp_path):
    path = tmp_path / "in.txt"
    path.write_bytes("\r\n".join(LINES).encode("utf-8") + b"\r\n")
    return str(path)


def test_stdin_to_stdout_one_line_per_line(dict_path):
    data = "\ufeff北京大学\r\n\nWTO组织 2001年\n北京".encode("utf-8")
    res = run(["-d", dict_path], data)
    assert res.returncode == 0, res.stderr
    assert res.stderr == b""
    assert res.stdout.decode("utf-8") == "北京大学\n\nWTO 组织 2001年\n北京\n"


@pytest.mark.parametrize("options, mode, plain, sep", [
    ([], "max", False, " "),
    (["-s", " / "], "max", False, " / "),
    (["-m", "all"], "all", False, " "),
    (["--mode", "search", "--separator", "|"], "search", False, "|"),
    (["--plain"], "max", True, " "),
    (["--plain", "-m", "search"], "search", True, " "),
])
def test_modes_and_separators(dict_path, seg, text_file, options, mode,
                              plain, sep):
    res = run(["-d", dict_path, text_file] + options)
    assert res.returncode == 0, res.stderr
    cut = (lambda t: seg.cut(t, mode)) if plain else (
        lambda t: segment(seg, t, mode))
    expected = "".join(sep.join(cut(line)) + "\n" for line in LINES)
    assert res.stdout.decode("utf-8") == expected


def test_json_lists(dict_path, seg, text_file):
    res = run(["-d", dict_path, "--json", text_file])
    assert res.returncode == 0, res.stderr
    out = [json.loads(line) for line in res.stdout.decode("utf-8").splitlines()]
    assert out == [segment(seg, line) for line in LINES]
    assert "北京大学" in res.stdout.decode("utf-8")  # not \u-escaped


@pytest.mark.parametrize("options, mode, as_json, sep", [
    ([], "max", False, " "),
    (["-m", "search", "-s", " | "], "search", False, " | "),
    (["--json", "-m", "all"], "all", True, None),
])
def test_offsets(dict_path, seg, text_file, options, mode, as_json, sep):
    res = run(["-d", dict_path, "--offsets", text_file] + options)
    assert res.returncode == 0, res.stderr
    out = res.stdout.decode("utf-8").splitlines()
    spans = [list(kavro.tokenize(seg, line, mode)) for line in LINES]
    if as_json:
        assert [json.loads(line) for line in out] == [
            [list(span) for span in line] for line in spans]
    else:
        assert out == [sep.join(f"{w}/{start}-{end}" for w, start, end in line)
                       for line in spans]


def test_files_and_stdin_in_the_order_given(dict_path, tmp_path):
    a, b = tmp_path / "a.txt", tmp_path / "b.txt"
    a.write_text("北京\n", encoding="utf-8")
    b.write_text("大学\n中国\n", encoding="utf-8")
    res = run(["-d", dict_path, str(b), "-", str(a)], "人民\n".encode("utf-8"))
    assert res.stdout.decode("utf-8") == "大学\n中国\n人民\n北京\n"


@pytest.mark.parametrize("options", [[], ["--json", "-m", "search"],
                                     ["--offsets", "-m", "all"]])
def test_jobs_keep_the_input_order(dict_path, tmp_path, options):
    # Enough lines for many chunks, each line different.
    lines = ["{}北京大学{}中国人民{}".format(i, "，" * (i % 7), i * 7)
             for i in range(6000)]
    path = tmp_path / "many.txt"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    single = run(["-d", dict_path, str(path)] + options)
    assert single.returncode == 0, single.stderr
    assert len(single.stdout.splitlines()) == len(lines)
    for jobs in ("2", "3", "0"):
        multi = run(["-d", dict_path, "-j", jobs, str(path)] + options)
        assert multi.returncode == 0, multi.stderr
        assert multi.stdout == single.stdout


def one_error_line(res):
    assert res.returncode == 1
    err = res.stderr.decode("utf-8")
    assert "Traceback" not in err
    assert len(err.splitlines()) == 1, err
    return err


NO_FREQUENCY = ("no frequency after the word (expected 'word frequency', "
                "one space between)")


@pytest.mark.parametrize("content, line, reason", [
    (b"\xe5\x8c\x97\xe4\xba\xac 10\n\n\xe5\xa4\xa7 5\n", 2, "blank line"),
    ("北京 10\n大学 8\n大学\n".encode("utf-8"), 3, NO_FREQUENCY),
    ("北京 10\n大学\t8\n".encode("utf-8"), 2, NO_FREQUENCY),
    # Split at each space: the second field is empty.
    ("北京 10\r\n大学  8\r\n".encode("utf-8"), 2,
     "frequency '' is not an integer"),
    ("北京 10\n大学 8.5\n".encode("utf-8"), 2,
     "frequency '8.5' is not an integer"),
    ("北京 10\n学 x\n".encode("utf-8"), 2, "frequency 'x' is not an integer"),
    ("北京 10\r大学 2147483648\r".encode("utf-8"), 2,
     "frequency 2147483648 is outside the signed 32-bit range"),
    ("北京 10\n大学 -2147483649 n\n".encode("utf-8"), 2,
     "frequency -2147483649 is outside the signed 32-bit range"),
    (b"\xe5\x8c\x97 1\n\xe5\x8c\x97 2\n\xe5\x8c 3\n", 3, "invalid UTF-8 ("),
])
@pytest.mark.parametrize("through", ["file", "pipe"])
def test_bad_dictionary_line_is_named(tmp_path, text_file, content, line,
                                      reason, through):
    if through == "file":
        path = tmp_path / "bad.dict"
        path.write_bytes(content)
        res = run(["-d", str(path)], "北京\n".encode("utf-8"))
    else:  # read once, from standard input
        path = "/dev/stdin"
        res = run(["-d", path, text_file], content)
    err = one_error_line(res)
    assert err.startswith(f"kavro: {path}:{line}: bad dictionary line: "
                          f"{reason}")
    assert res.stdout == b""


@pytest.mark.parametrize("make", [lambda p: p / "missing.dict",
                                  lambda p: p])
def test_unreadable_dictionary_is_named(tmp_path, make):
    path = make(tmp_path)
    err = one_error_line(run(["-d", str(path)], b"x\n"))
    assert str(path) in err


def test_missing_default_dictionary_names_packages_and_build(tmp_path):
    res = run([], "北京\n".encode("utf-8"),
              env=environment(XDG_DATA_HOME=str(tmp_path)))
    err = one_error_line(res)
    for name in ("rime-essay", "opencc", "friso-dict",
                 "python -m kavro.dictionary build"):
        assert name in err


def test_default_dictionary_is_used_once_built(tmp_path):
    target = tmp_path / "kavro" / dictionary.DICTIONARY_NAME
    target.parent.mkdir()
    target.write_text("\n".join(WORDS) + "\n", encoding="utf-8")
    env = environment(XDG_DATA_HOME=str(tmp_path))
    res = run([], "北京大学\n".encode("utf-8"), env=env)
    assert res.returncode == 0, res.stderr
    assert res.stdout.decode("utf-8") == "北京大学\n"
    path = run(["path"], env=env, module="kavro.dictionary")
    assert path.stdout.decode().strip() == str(target)


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_undecodable_input_names_file_and_line(dict_path, tmp_path, jobs):
    path = tmp_path / "bad.txt"
    path.write_bytes("北京\n大学\n".encode("utf-8") + b"ab\xff\n" +
                     "中国\n".encode("utf-8"))
    res = run(["-d", dict_path, "-j", jobs, str(path)])
    err = one_error_line(res)
    assert f"{path}:3:" in err
    assert res.stdout.decode("utf-8") == "北京\n大学\n"


def test_missing_input_file(dict_path, tmp_path):
    err = one_error_line(run(["-d", dict_path, str(tmp_path / "nope.txt")]))
    assert "nope.txt" in err


def test_every_input_is_checked_before_the_first_is_segmented(
        dict_path, text_file, tmp_path):
    res = run(["-d", dict_path, text_file, text_file, str(tmp_path / "no")])
    assert "no: no such file" in one_error_line(res)
    assert res.stdout == b""


@pytest.mark.parametrize("data", [
    "北京大学\r中国\r".encode(), "北京大学\r\n中国".encode(),
    "\ufeff北京大学\n中国\n".encode()])
def test_line_ends_and_byte_order_mark_of_the_input(dict_path, data):
    res = run(["-d", dict_path], data)
    assert res.stdout.decode() == "北京大学\n中国\n"


def test_dictionary_byte_order_mark_is_dropped(tmp_path):
    path = tmp_path / "bom.dict"
    path.write_bytes("\ufeff北京大学 20\n北京 10\n".encode())
    assert run(["-d", str(path)], "北京大学\n".encode()).stdout.decode() == \
        "北京大学\n"


@pytest.mark.parametrize("lines", [[], ["北京 -3", "大学 1"]])
def test_dictionary_without_a_positive_total_is_named(tmp_path, lines):
    path = tmp_path / "none.dict"
    path.write_text("".join(line + "\n" for line in lines), encoding="utf-8")
    err = one_error_line(run(["-d", str(path)], "北京\n".encode()))
    assert f"{path}: the dictionary's frequencies add up to" in err


def read_all_along(proc):
    """Reads the process's output as it comes, in a thread of its own (a
    write that waits for the reader holds a signal back until it is done):
    the bytes so far, an event set once some came, and the thread."""
    out = bytearray()
    writing = threading.Event()

    def read():
        while True:
            chunk = proc.stdout.read1(1 << 16)
            if not chunk:
                return
            out.extend(chunk)
            writing.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return out, writing, reader


@pytest.mark.parametrize("jobs", ["1", "4"])
@pytest.mark.parametrize("starved", [False, True],
                         ids=["busy", "waiting for input"])
def test_ctrl_c_stops_at_a_line_end(dict_path, jobs, starved):
    proc = subprocess.Popen(
        [sys.executable, "-m", "kavro", "-d", dict_path, "-j", jobs],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=environment(), cwd=HERE, start_new_session=True)
    line = "北京大学，WTO组织在2001年中国人民\n".encode() * 200
    done = threading.Event()

    def feed():
        try:
            while not done.is_set():
                proc.stdin.write(line)
                if starved:
                    proc.stdin.flush()
                    done.wait(0.05)
        except (BrokenPipeError, OSError):
            pass

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    out, writing, reader = read_all_along(proc)
    # Interrupted in the middle of its work, however long a busy machine
    # takes to start it.
    assert writing.wait(60), proc.stderr.read() if proc.poll() is not None else "no output"
    time.sleep(0.5)
    os.killpg(proc.pid, signal.SIGINT)
    # The input never ends: only the interrupt stops the command (the
    # timeout marks a hang, not a speed).
    try:
        status = proc.wait(timeout=10)
    finally:
        done.set()
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    reader.join(10)
    err = proc.stderr.read()
    assert status == 130, err
    assert b"Traceback" not in err and err == b""
    assert out and out.endswith(b"\n")
    assert len(out.splitlines()) > 0


def test_debug_shows_the_traceback(tmp_path):
    path = tmp_path / "bad.dict"
    path.write_bytes(b"x 1\n\n")
    res = run(["--debug", "-d", str(path)], b"x\n")
    assert res.returncode != 0
    assert b"Traceback" in res.stderr


@pytest.mark.parametrize("options", [["-m", "fast"], ["-j", "x"],
                                     ["--json", "-s", ","],
                                     ["--plain", "--offsets"]])
def test_usage_errors(dict_path, options):
    res = run(["-d", dict_path] + options, b"x\n")
    assert res.returncode == 2
    assert b"usage" in res.stderr


def run_on_terminal(args, stdin=b"", env=None):
    """Run with standard error on a pseudo-terminal; return what it shows."""
    master, slave = pty.openpty()
    # A terminal of 80 columns (a new one has none, and the bar no room).
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    try:
        proc = subprocess.Popen(
            [sys.executable, "-m", "kavro"] + args, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=slave, env=env or environment(),
            cwd=HERE)
        os.close(slave)
        out, _ = proc.communicate(stdin, timeout=120)
        shown = b""
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:
                break
            if not data:
                break
            shown += data
    finally:
        os.close(master)
    assert proc.returncode == 0
    return out, shown.decode("utf-8", "replace")


def test_progress_bar_only_on_a_terminal_for_files(dict_path, text_file):
    pytest.importorskip("tqdm", reason="the bar needs tqdm (the extra progress)")
    out, shown = run_on_terminal(["-d", dict_path, text_file])
    assert "kavro" in shown and "%" in shown
    assert out.decode("utf-8").count("\n") == len(LINES)
    _, shown = run_on_terminal(["-d", dict_path], b"x\n")
    assert shown == ""
    _, shown = run_on_terminal(["-d", dict_path, "--no-progress", text_file])
    assert shown == ""


def test_without_tqdm_no_bar_and_the_same_output(dict_path, text_file,
                                                 tmp_path):
    hidden = tmp_path / "hidden" / "tqdm"
    hidden.mkdir(parents=True)
    (hidden / "__init__.py").write_text("raise ImportError('no tqdm here')\n")
    env = environment()
    env["PYTHONPATH"] = os.pathsep.join([str(hidden.parent), env["PYTHONPATH"]])
    out, shown = run_on_terminal(["-d", dict_path, text_file], env=env)
    assert shown == ""
    assert out == run(["-d", dict_path, text_file]).stdout


def test_console_script(dict_path):
    script = shutil.which("kavro", path=os.path.dirname(sys.executable))
    if script is None:
        pytest.skip("the kavro console script is not installed")
    res = subprocess.run([script, "-d", dict_path], input="北京大学\n".encode(
        "utf-8"), stdout=subprocess.PIPE, env=environment(), cwd=HERE,
        timeout=120)
    assert res.stdout.decode("utf-8") == "北京大学\n"


# --- the default dictionary ------------------------------------------------------

def test_selection_of_entries():
    entries = {"北": 3, "京": 0, "北京": 10, "一年": 50, "第三条": 4,
               "一个": 9, "百年": 7, "新的": 8, "新": 5, "目的": 4,
               "北京人": 6, "生词": 5, "有 空": 2, "中国": -1}
    known = {"北京", "一年", "第三条", "一个", "百年", "新的", "目的",
             "有 空", "中国"}
    got = dictionary.select_entries(entries, known, single_char_boost=8)
    # Single characters boosted, other entries only when known words, not
    # counted phrases, not word + 的, and with a positive frequency.
    assert got == {"北": 24, "北京": 10, "一个": 9, "百年": 7, "新": 40,
                   "目的": 4}


def test_frequencies_fit_in_32_bits():
    big = {"北": 2 ** 30, "京": 2 ** 30, "北京": 2 ** 30}
    got = dictionary.select_entries(big, {"北京"}, single_char_boost=1)
    assert sum(got.values()) <= 2 ** 31 - 1
    assert set(got) == set(big)


def fake_sources(tmp_path):
    essay = tmp_path / "essay.txt"
    essay.write_text("北\t3\n京\t5\n北京\t100\n大學\t7\n大学\t1\n一年\t9\n"
                     "北京的\t4\n", encoding="utf-8")
    friso = tmp_path / "friso"
    friso.mkdir()
    (friso / "friso.lex.ini").write_text(
        "# lexicons\n__LEX_CJK_WORDS__ :[\n    lex-main.lex;\n"
        "    lex-place.lex;\n]\n__LEX_CJK_UNITS__ :[\n    lex-units.lex;\n]\n",
        encoding="utf-8")
    (friso / "lex-main.lex").write_text("大学/null\n一年/null\n北京的/null\n",
                                        encoding="utf-8")
    (friso / "lex-place.lex").write_text("北京/null\n", encoding="utf-8")
    (friso / "lex-units.lex").write_text("米\n", encoding="utf-8")
    return str(essay), str(friso)


def test_build_merges_converted_words(tmp_path):
    essay, friso = fake_sources(tmp_path)
    to_simplified = {"大學": "大学"}
    out = str(tmp_path / "out" / "d.dict")
    path, count = dictionary.build(
        out, essay, friso,
        convert=lambda words: [to_simplified.get(w, w) for w in words])
    lines = open(path, encoding="utf-8").read().splitlines()
    assert sorted(lines) == sorted(
        [f"北 {3 * dictionary.SINGLE_CHAR_BOOST}",
         f"京 {5 * dictionary.SINGLE_CHAR_BOOST}",
         "北京 100", "大学 8"])
    assert count == 4
    assert os.path.exists(path + ".NOTICE")
    seg = kavro.load(path)
    assert seg.cut("北京大学", "max") == ["北京", "大学"]


@pytest.mark.skipif(shutil.which("opencc") is None, reason="needs opencc")
def test_build_command_with_opencc(tmp_path):
    essay, friso = fake_sources(tmp_path)
    env = environment(XDG_DATA_HOME=str(tmp_path / "data"))
    res = run(["build", "--essay", essay, "--friso-dir", friso], env=env,
              module="kavro.dictionary")
    assert res.returncode == 0, res.stderr
    built = tmp_path / "data" / "kavro" / dictionary.DICTIONARY_NAME
    assert "大学 8" in built.read_text(encoding="utf-8").splitlines()


def test_build_command_names_a_missing_source(tmp_path):
    res = run(["build", "--essay", str(tmp_path / "none.txt"), "-o",
               str(tmp_path / "d.dict")], module="kavro.dictionary")
    assert res.returncode == 1
    assert b"rime-essay" in res.stderr and b"Traceback" not in res.stderr


def test_user_dictionaries_on_top(write_dict, tmp_path):
    env = environment(XDG_CACHE_HOME=str(tmp_path / "cache"))
    base = write_dict(["北京 10", "新 3", "冠 1", "肺 1", "炎 1"])
    user = write_dict(["新冠肺炎"])
    bad = write_dict(["新冠 x"])
    for _ in range(2):  # building the compiled index, then mapping it
        res = run(["-d", base, "-u", user], "北京新冠肺炎\n".encode(), env=env)
        assert (res.returncode, res.stdout.decode(), res.stderr) == (0, "北京 新冠肺炎\n", b"")
    res = run(["-d", base, "-u", user, "-u", bad], b"x\n", env=env)
    assert (res.returncode, res.stdout) == (1, b"")
    assert res.stderr.decode() == f"kavro: {bad}:1: the frequency 'x' is not an integer\n"
    res = run(["-d", base, "-u", str(tmp_path / "none.txt")], b"x\n", env=env)
    assert res.returncode == 1
    assert res.stderr.decode() == (f"kavro: {tmp_path / 'none.txt'}: cannot read user "
                                   "dictionary: No such file or directory\n")
