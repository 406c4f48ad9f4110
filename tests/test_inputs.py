"""Inputs that are pipes: every input, dictionary and user dictionary of the
command line is opened once and read once (a named FIFO, a shell's
process substitution, standard input), and kavro.inputs, which does it."""

import io
import os
import shutil
import subprocess
import sys
import threading
import time

import pytest

from kavro import cli, inputs

from test_cli import HERE, WORDS, environment

# Long enough that a run that hangs fails rather than holds the suite.
TIMEOUT = 60
TEXT_LINES = ["北京大学", "", "中国人民 3.14 ok", "——北京", "大学组织"]


def run(args, stdin=b"", env=None):
    return subprocess.run(
        [sys.executable, "-m", "kavro"] + list(args), input=stdin,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=env, cwd=HERE, timeout=TIMEOUT)


@pytest.fixture
def env(tmp_path):
    """The command's environment, with a cache of its own."""
    return environment(XDG_CACHE_HOME=str(tmp_path / "cache"))


class FifoWriter:
    """Writes ``data`` into a new named FIFO from a thread, in pieces of
    ``piece`` bytes (a pause between two), and notes what went wrong: a
    reader that closes the FIFO early kills the writer (EPIPE here)."""

    def __init__(self, path, data, piece=None, hold=None):
        self.path = str(path)
        self.hold = hold  # an Event waited for once the FIFO is open
        self.opened = threading.Event()
        os.mkfifo(self.path)
        self.data = data
        self.piece = piece or max(1, len(data))
        self.written = 0
        self.error = None
        self.opens = 0
        self.thread = threading.Thread(target=self.write, daemon=True)
        self.thread.start()

    def write(self):
        try:
            fd = os.open(self.path, os.O_WRONLY)
            self.opens += 1
            self.opened.set()
            try:
                if self.hold is not None:
                    self.hold.wait(TIMEOUT)
                for at in range(0, len(self.data), self.piece):
                    if at:
                        time.sleep(0.005)
                    self.written += os.write(fd, self.data[at:at + self.piece])
            finally:
                os.close(fd)
        except OSError as e:
            self.error = e

    def finish(self):
        """Waits for the writer; a writer still waiting for a reader is let
        go (so that a test that failed does not leave it)."""
        if self.hold is not None:
            self.hold.set()
        self.thread.join(TIMEOUT)
        if self.thread.is_alive():
            fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
            os.close(fd)
            self.thread.join(TIMEOUT)
        return self


def text_bytes(lines=TEXT_LINES):
    return "".join(line + "\n" for line in lines).encode("utf-8")


@pytest.fixture
def files(tmp_path, write_dict):
    """A dictionary, a user dictionary and an input, as regular files."""
    base = write_dict(WORDS + ["图书 5", "图书馆 3", "馆员 2"])
    user = write_dict(["图书馆员 50", "组织者"])
    text = tmp_path / "in.txt"
    text.write_bytes(text_bytes(TEXT_LINES + ["北京图书馆员"]))
    return {"-d": base, "-u": user, "input": str(text)}


def command(files, **named):
    """The command's arguments: ``named`` gives the path of "-d", "-u" or
    "input" in place of the regular file's."""
    paths = dict(files, **named)
    return ["-d", paths["-d"], "-u", paths["-u"], paths["input"]]


@pytest.mark.parametrize("piece", [None, 7], ids=["at once", "slowly"])
@pytest.mark.parametrize("where", ["input", "-d", "-u"])
def test_a_named_fifo_is_read_once(files, tmp_path, env, where, piece):
    expected = run(command(files), env=env)
    assert expected.returncode == 0, expected.stderr
    assert len(expected.stdout.splitlines()) == len(TEXT_LINES) + 1
    with open(files[where], "rb") as f:
        data = f.read()
    writer = FifoWriter(tmp_path / "fifo", data, piece)
    try:
        res = run(command(files, **{where: writer.path}), env=env)
    finally:
        writer.finish()
    assert (res.returncode, res.stderr) == (0, b"")
    assert res.stdout == expected.stdout
    assert (writer.error, writer.opens, writer.written) == (None, 1, len(data))


def test_process_substitution(files, env):
    if shutil.which("bash") is None:
        pytest.skip("no bash")
    expected = run(command(files), env=env)
    script = 'exec "$0" -m kavro -d <(cat "$1") -u <(cat "$2") <(cat "$3")'
    res = subprocess.run(
        ["bash", "-c", script, sys.executable,
         files["-d"], files["-u"], files["input"]],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=HERE,
        timeout=TIMEOUT)
    assert (res.returncode, res.stderr) == (0, b"")
    assert res.stdout == expected.stdout


# Default dictionaries of both scripts, for --lang auto: the traditional one
# alone holds 大學 and 北京大學 whole.
SIMPLIFIED = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4",
              "國 1", "学校 3"]
TRADITIONAL = ["北京 10", "北 2", "京 3", "大學 8", "北京大學 20", "大 5", "學 4",
               "国 1", "學校 3"]


@pytest.fixture
def auto_env(tmp_path):
    data = tmp_path / "data" / "kavro"
    data.mkdir(parents=True)
    for name, lines in (("zh-hans", SIMPLIFIED), ("zh-hant", TRADITIONAL)):
        (data / f"{name}.dict").write_text(
            "".join(line + "\n" for line in lines), encoding="utf-8")
    return environment(XDG_DATA_HOME=str(tmp_path / "data"),
                       XDG_CACHE_HOME=str(tmp_path / "cache"))


@pytest.mark.parametrize("how", ["fifo", "process substitution", "stdin"])
def test_lang_auto_on_a_pipe_keeps_every_line(tmp_path, auto_env, how):
    # Far more than the bytes --lang auto reads, each line its own.
    lines = [f"{i}北京大學學校{'國' * (i % 5)}" for i in range(20000)]
    data = text_bytes(lines)
    assert len(data) > 4 * cli.AUTO_BYTES
    path = tmp_path / "in.txt"
    path.write_bytes(data)
    expected = run(["--lang", "auto", str(path)], env=auto_env)
    assert expected.returncode == 0, expected.stderr
    out = expected.stdout.decode("utf-8").splitlines()
    assert len(out) == len(lines)
    # The traditional dictionary was chosen, for every line.
    assert all("北京大學" in line.split(" ") for line in out)
    if how == "fifo":
        writer = FifoWriter(tmp_path / "fifo", data, 4096)
        try:
            res = run(["--lang", "auto", writer.path], env=auto_env)
        finally:
            writer.finish()
        assert writer.error is None
    elif how == "stdin":
        res = run(["--lang", "auto"], data, env=auto_env)
    else:
        res = subprocess.run(
            ["bash", "-c", 'exec "$0" -m kavro --lang auto <(cat "$1")',
             sys.executable, str(path)], stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=auto_env, cwd=HERE, timeout=TIMEOUT)
    assert (res.returncode, res.stderr) == (0, b"")
    assert res.stdout == expected.stdout


def test_lang_auto_reads_the_first_input_once_then_the_others(tmp_path,
                                                              auto_env):
    first = tmp_path / "a.txt"
    first.write_bytes(text_bytes(["北京大學"]))
    writer = FifoWriter(tmp_path / "fifo", text_bytes(["學校", "大學"]))
    try:
        res = run(["--lang", "auto", writer.path, str(first), "-"],
                  text_bytes(["北京"]), env=auto_env)
    finally:
        writer.finish()
    assert (res.returncode, res.stderr) == (0, b"")
    assert res.stdout.decode("utf-8") == "學校\n大學\n北京大學\n北京\n"


@pytest.mark.parametrize("content", [
    b"\xe5\x8c\x97 1\n\xe5\x8c 3\n",
    "北京 10\n大学\n".encode("utf-8"),
    "北京 10\r\n大学 x\r\n".encode("utf-8"),
])
def test_a_bad_dictionary_through_a_fifo_is_named_by_line(tmp_path, env,
                                                          content):
    writer = FifoWriter(tmp_path / "fifo", content, 3)
    try:
        res = run(["-d", writer.path], b"x\n", env=env)
    finally:
        writer.finish()
    assert res.returncode == 1
    assert res.stderr.decode("utf-8").startswith(
        f"kavro: {writer.path}:2: bad dictionary line: ")
    assert writer.error is None


def test_an_input_that_vanishes_after_the_check_is_named(files, tmp_path,
                                                         env):
    gone = tmp_path / "gone.txt"
    gone.write_bytes(b"x\n")
    # The FIFO comes first, and is held open until the second input, which
    # the command checked already, is gone.
    writer = FifoWriter(tmp_path / "fifo", b"", hold=threading.Event())
    try:
        proc = subprocess.Popen(
            [sys.executable, "-m", "kavro", "-d", files["-d"], writer.path,
             str(gone)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=env, cwd=HERE)
        assert writer.opened.wait(TIMEOUT)
        gone.unlink()
        writer.hold.set()
        out, err = proc.communicate(timeout=TIMEOUT)
    finally:
        writer.finish()
    assert (proc.returncode, out) == (1, b"")
    assert err.decode("utf-8") == f"kavro: {gone}: no such file\n"


def test_a_user_dictionary_that_vanishes_after_the_check_is_named(
        files, tmp_path, env):
    # The dictionary is a FIFO, read after the user dictionary was checked;
    # the user dictionary is gone by the time it is read.
    user = tmp_path / "user.txt"
    user.write_bytes(b"x\n")
    with open(files["-d"], "rb") as f:
        writer = FifoWriter(tmp_path / "fifo", f.read(),
                            hold=threading.Event())
    try:
        proc = subprocess.Popen(
            [sys.executable, "-m", "kavro", "-d", writer.path, "-u",
             str(user)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=env, cwd=HERE)
        assert writer.opened.wait(TIMEOUT)
        user.unlink()
        writer.hold.set()
        out, err = proc.communicate(b"x\n", timeout=TIMEOUT)
    finally:
        writer.finish()
    assert (proc.returncode, out) == (1, b"")
    assert err.decode("utf-8") == (f"kavro: {user}: cannot read user "
                                   "dictionary: No such file or directory\n")


# --- kavro.inputs ---------------------------------------------------------------

class Trickle(io.RawIOBase):
    """A pipe-like stream: each read gives at most ``piece`` bytes."""

    def __init__(self, data, piece):
        super().__init__()
        self.data = data
        self.piece = piece
        self.reads = 0

    def readable(self):
        return True

    def readinto(self, buffer):
        self.reads += 1
        n = min(len(buffer), self.piece, len(self.data))
        buffer[:n] = self.data[:n]
        self.data = self.data[n:]
        return n


def read_all(stream, way="read"):
    if way == "read whole":
        return stream.read() + stream.read()  # the second gives nothing
    if way == "buffered":  # through readinto
        stream = io.BufferedReader(stream, 4)
    parts = []
    for _ in range(100):  # a stream that never ends fails, not hangs
        chunk = stream.read(5)
        if not chunk:
            break
        parts.append(chunk)
    return b"".join(parts)


@pytest.mark.parametrize("data", [b"", b"ab", b"\xef\xbb\xbf", b"\xef\xbb",
                                  b"\xef\xbb\xbfabcdefghij", b"abcdefghijkl"])
@pytest.mark.parametrize("piece", [1, 2, 100])
@pytest.mark.parametrize("size", [0, 3, 8, 50])
@pytest.mark.parametrize("way", ["read", "read whole", "buffered"])
def test_peek_then_stream_gives_every_byte_once(data, piece, size, way):
    source = inputs.Input.standard(Trickle(data, piece))
    assert source.peek(size) == data[:size]
    assert source.peek(size) == data[:size]  # read once, kept
    assert read_all(source.stream(), way) == data


@pytest.mark.parametrize("data, rest", [
    (b"\xef\xbb\xbfab", b"ab"), (b"\xef\xbb\xbf", b""), (b"\xef\xbbab", b"\xef\xbbab"),
    (b"ab", b"ab"), (b"", b"")])
@pytest.mark.parametrize("peeked", [0, 2, 10])
def test_drop_mark(data, rest, peeked):
    source = inputs.Input.standard(Trickle(data, 1))
    source.peek(peeked)
    assert source.drop_mark() == (rest != data)
    assert read_all(source.stream()) == rest


def test_stream_is_the_file_itself_when_nothing_was_peeked(tmp_path):
    path = tmp_path / "f"
    path.write_bytes(b"abc")
    with inputs.Input.open(str(path)) as source:
        raw = source.raw
        assert source.stream() is raw
    assert raw.closed


def test_standard_input_stays_open():
    stream = io.BytesIO(b"abc")
    with inputs.Input.standard(stream) as source:
        assert source.name == "<stdin>"
    assert not stream.closed


@pytest.mark.parametrize("make, error", [
    (lambda p: p / "missing", FileNotFoundError),
    (lambda p: p, IsADirectoryError),
    (lambda p: p / "locked", PermissionError),
    (lambda p: p / "ok", None),
    (lambda p: p / "fifo", None),
])
def test_check_without_opening(tmp_path, make, error):
    (tmp_path / "ok").write_bytes(b"x")
    locked = tmp_path / "locked"
    locked.write_bytes(b"x")
    locked.chmod(0)
    os.mkfifo(str(tmp_path / "fifo"))  # opening it would wait for a writer
    path = str(make(tmp_path))
    if error is PermissionError and os.access(path, os.R_OK):
        pytest.skip("running as a user whom permissions do not stop")
    if error is None:
        assert inputs.check(path) is None
    else:
        with pytest.raises(error) as info:
            inputs.check(path)
        assert info.value.filename == path
    inputs.check("-")  # standard input: checked as it is read


# --- -j N -------------------------------------------------------------------------

@pytest.mark.parametrize("jobs, cores, threads", [
    (1, 2, 1), (8, 2, 8), (9, 2, 8), (100000, 2, 8), (0, 3, 3),
    (100000, 1, 4), (5, 16, 5),
])
def test_jobs_are_capped_per_core(monkeypatch, jobs, cores, threads):
    monkeypatch.setattr(cli, "_cores", lambda: cores)
    assert cli._jobs(jobs) == threads


@pytest.mark.parametrize("cpus", [{0}, {1, 3}, set(range(6))])
def test_cores_are_those_the_process_may_use(monkeypatch, cpus):
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: cpus, raising=False)
    assert cli._cores() == len(cpus)


def test_help_says_jobs_are_capped():
    assert f"at most {cli.JOBS_PER_CORE} per core" in " ".join(
        cli.build_parser().format_help().split())
