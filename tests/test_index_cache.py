"""The cache of compiled indexes (kavro.index_cache): kept within its cap,
the files whose sources are gone first, then the least recently used; and
the command that lists and clears it."""

import os
import subprocess
import sys
import time

import pytest

from kavro import cli, compiled, cykavro, index_cache
from kavro.cytext import Cutter

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT = "北京大学生活在中国人民中间。\n"
WORDS = ["北京 10", "北京大学 20", "大学 8", "学生 6", "生活 5", "中国 30", "人民 9"]


def write_words(path, words):
    with open(path, "wb") as f:
        f.write("".join(w + "\n" for w in words).encode("utf-8"))


@pytest.fixture(autouse=True)
def cache(tmp_path, monkeypatch):
    """The user's cache directory of compiled indexes, in the test's own
    directory."""
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    monkeypatch.delenv("KAVRO_CACHE_SIZE", raising=False)
    return str(tmp_path / "cache" / "kavro")


@pytest.fixture
def source(tmp_path):
    path = str(tmp_path / "words.txt")
    write_words(path, WORDS)
    return path


class Entries:
    """Cache files made for the dictionary with one user dictionary each,
    all of one size (a user word of two ideographs each)."""

    def __init__(self, tmp_path, source):
        self.tmp_path = tmp_path
        self.source = source
        self.users = {}

    def make(self, name, seconds_ago=0):
        user = str(self.tmp_path / f"user-{name}.txt")
        write_words(user, [f"{chr(0x4E00 + len(self.users))}{chr(0x5000 + len(self.users))} 5"])
        self.users[name] = user
        compiled.open_cutter(self.source, user=[user])
        place = self.place(name)
        assert os.path.isfile(place)
        if seconds_ago:
            self.age(name, seconds_ago)
        return place

    def place(self, name):
        return compiled.compiled_places(self.source, [self.users[name]])[0]

    def age(self, name, seconds_ago):
        then = time.time() - seconds_ago
        os.utime(self.place(name), (then, then))

    def present(self):
        return sorted(name for name in self.users if os.path.exists(self.place(name)))


@pytest.fixture
def entries(tmp_path, source):
    return Entries(tmp_path, source)


@pytest.mark.parametrize("value, size", [
    (None, index_cache.DEFAULT_SIZE),
    ("1000", 1000),
    ("2K", 2 << 10),
    ("3m", 3 << 20),
    ("1GB", 1 << 30),
    (" 5 M ", 5 << 20),
    ("0", 0),
    ("", index_cache.DEFAULT_SIZE),
    ("lots", index_cache.DEFAULT_SIZE),
    ("-5", index_cache.DEFAULT_SIZE),
    ("1.5G", index_cache.DEFAULT_SIZE),
])
def test_cache_size_from_the_environment(monkeypatch, value, size):
    if value is not None:
        monkeypatch.setenv("KAVRO_CACHE_SIZE", value)
    assert index_cache.cache_size() == size


def fit(monkeypatch, entries, count):
    """Sets the cap to `count` files of the entries' size."""
    sizes = {os.path.getsize(entries.place(name)) for name in entries.users}
    assert len(sizes) == 1
    monkeypatch.setenv("KAVRO_CACHE_SIZE", str(count * sizes.pop()))


def gone(entries, name):
    os.unlink(entries.users[name])


def changed(entries, name):
    with open(entries.users[name], "ab") as f:
        f.write("再见 3\n".encode("utf-8"))


def still_there(entries, name):
    pass


@pytest.mark.parametrize("source_now, evicted", [
    (still_there, "a"),   # the least recently used
    (gone, "c"),          # the one whose source is gone, though used since
    (changed, "c"),       # one whose source changed can never be used again
])
def test_a_full_cache_evicts(monkeypatch, entries, source_now, evicted):
    for name, seconds_ago in (("a", 300), ("b", 200), ("c", 100)):
        entries.make(name, seconds_ago)
    fit(monkeypatch, entries, 3)
    source_now(entries, "c")
    entries.make("d")
    assert entries.present() == sorted({"a", "b", "c", "d"} - {evicted})


def test_a_file_used_again_is_recently_used(monkeypatch, entries):
    for name, seconds_ago in (("a", 300), ("b", 200), ("c", 100)):
        entries.make(name, seconds_ago)
    fit(monkeypatch, entries, 3)
    cutter = compiled.open_cutter(entries.source, user=[entries.users["a"]])
    assert cutter is not None and time.time() - os.stat(entries.place("a")).st_mtime < 60
    entries.make("d")
    assert entries.present() == ["a", "c", "d"]


def test_a_file_just_written_stays_and_evicted_mappings_stay_whole(monkeypatch, entries):
    entries.make("a")
    mapped = Cutter.from_index_file(entries.place("a"), Cutter.index_stamp(entries.place("a")))
    expected = mapped.cut_text(TEXT, "max", False, " ", False)
    monkeypatch.setenv("KAVRO_CACHE_SIZE", "0")
    entries.make("b")
    assert entries.present() == ["b"]
    assert mapped.cut_text(TEXT, "max", False, " ", False) == expected


def test_under_the_cap_nothing_goes(monkeypatch, entries):
    for name in "abc":
        entries.make(name)
    gone(entries, "a")
    fit(monkeypatch, entries, 4)
    entries.make("d")
    assert entries.present() == ["a", "b", "c", "d"]


# --- the command ------------------------------------------------------------------


def foreign_file(cache, source):
    """A file of the cache with a stamp of another layout."""
    place = os.path.join(cache, "0" * 32 + compiled.SUFFIX)
    seg = cykavro.Kavro()
    seg.load_userdict(source)
    Cutter(seg).save_index(place, b"kavro index stamp 1\n" + b"\0" * 48)
    return place


def test_list_shows_each_file_with_its_sources(capsys, cache, entries):
    for name in "ab":
        entries.make(name)
    gone(entries, "b")
    foreign = foreign_file(cache, entries.source)
    assert index_cache.main(["list"]) == 0
    out = capsys.readouterr().out
    lines = out.splitlines()
    for name, state in (("a", "current"), ("b", "sources gone or changed")):
        at = next(i for i, line in enumerate(lines)
                  if line.startswith(os.path.basename(entries.place(name))))
        assert lines[at].endswith(state)
        assert lines[at + 1:at + 3] == [f"    {entries.source}", f"    {entries.users[name]}"]
    assert any(line.startswith(os.path.basename(foreign)) and line.endswith("sources unknown")
               for line in lines)
    assert lines[-1].startswith("3 files, ") and lines[-1].endswith(f" in {cache}")
    # The command line's "cache" says the same.
    assert cli.main(["cache"]) == 0
    assert capsys.readouterr().out == out


def test_clear_removes_every_file_but_a_live_builder_s(capsys, cache, entries):
    import fcntl

    for name in "ab":
        entries.make(name)
    foreign_file(cache, entries.source)
    abandoned = os.path.join(cache, ".x.kvx.1.abc.tmp")
    with open(abandoned, "wb") as f:
        f.write(b"half")
    live = open(os.path.join(cache, ".y.kvx.2.def.tmp"), "wb")
    fcntl.flock(live.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
    try:
        assert cli.main(["cache", "clear"]) == 0
        assert os.listdir(cache) == [os.path.basename(live.name)]
    finally:
        live.close()
    assert capsys.readouterr().out.startswith("removed ")
    assert index_cache.main(["list"]) == 0
    assert capsys.readouterr().out.startswith("0 files, 0.0 MB of ")


@pytest.mark.parametrize("argv", [["lsit"], ["list", "clear"], ["--help"]])
def test_bad_usage(capsys, argv):
    assert index_cache.main(argv) == 2
    assert capsys.readouterr().err == "usage: kavro cache [list|clear]\n"


def test_the_module_runs_as_a_command(cache, entries):
    entries.make("a")
    done = subprocess.run([sys.executable, "-m", "kavro.index_cache", "list"], cwd=HERE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert (done.returncode, done.stderr) == (0, b"")
    assert f"    {entries.users['a']}\n".encode() in done.stdout
