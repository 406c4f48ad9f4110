"""The compiled dictionary index: Cutter.save_index writes the index a cutter
reads, Cutter.from_index_file maps it back, and kavro.compiled.open_cutter
decides when a compiled file may be used, rebuilds it when it may not, and
works without it where no place is writable."""

import os
import random
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import kavro
from kavro import compiled, cykavro
from kavro.cytext import Cutter

from index_forging import HASHED, NO_CODE_POINT, Forged

# Nine first characters (the root's children hashed), a node with nine
# children (hashed too), words four deep, a word beyond the Basic
# Multilingual Plane, a zero and a negative value.
WORDS = (
    ["北京 10", "北京大学 20", "大学 8", "学生 6", "生活 5", "中国 30", "人民 9", "国 2",
     "𠀀中 4", "零值 0", "负值 -3", "一 7", "二 3", "三 3"]
    + [f"中{c} {n}" for n, c in enumerate("一二三四五六七八九", 1)]
)
TEXT = ("北京大学生活在中国人民中间，中一中二中九 WTO 2001年。\n"
        "𠀀中国零值负值一二三，北京！\r\n\n学生 生活")
FORMATS = [(mode, plain) for mode in ("max", "all", "search") for plain in (False, True)]
HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(kavro.__file__)))


def write_words(path, words):
    with open(path, "wb") as f:
        f.write("".join(w + "\n" for w in words).encode("utf-8"))


def large_words(count, seed=0):
    """A dictionary of `count` words: the index's large layout."""
    rng = random.Random(seed)
    letters = [chr(0x4E00 + i) for i in range(3000)]
    words = {"".join(rng.choice(letters) for _ in range(rng.randint(1, 4)))
             for _ in range(count)}
    return [f"{w} {rng.randint(1, 5000)}" for w in sorted(words)]


def outputs(cutter, text=TEXT):
    return [cutter.cut_text(text, mode, plain, " ", False) for mode, plain in FORMATS]


def kavro_cutter(path):
    seg = cykavro.Kavro()
    seg.load_userdict(path)
    return Cutter(seg)


class NoLoading:
    """Stands for Kavro where a test shows that no dictionary is loaded."""

    def __init__(self):
        raise AssertionError("the dictionary was loaded")


@pytest.fixture(autouse=True)
def cache_home(tmp_path, monkeypatch):
    """The user's cache directory, in the test's own directory."""
    cache = tmp_path / "cache"
    monkeypatch.setenv("XDG_CACHE_HOME", str(cache))
    return cache


@pytest.fixture
def source(tmp_path):
    """A dictionary file in a directory of its own."""
    directory = tmp_path / "dict"
    directory.mkdir()
    path = str(directory / "words.txt")
    write_words(path, WORDS)
    return path


def beside(path):
    return compiled.compiled_places(path)[0]


def in_cache(path):
    return compiled.compiled_places(path)[1]


def assert_compiled_file_used(monkeypatch, path):
    """open_cutter answers from a compiled file, loading nothing, with what a
    Kavro of the dictionary gives."""
    expected = outputs(kavro_cutter(path))
    with monkeypatch.context() as m:
        m.setattr(cykavro, "Kavro", NoLoading)
        cutter = compiled.open_cutter(path)
    assert outputs(cutter) == expected


# --- the mapped index gives what the built one gives ---------------------------


@pytest.mark.parametrize("words", [WORDS, large_words(12000)], ids=["small", "large"])
def test_compiled_cutter_equals_kavro_cutter(tmp_path, monkeypatch, words):
    path = str(tmp_path / "words.txt")
    write_words(path, words)
    text = TEXT + "".join(w.split()[0] for w in words[::7]) + "中国北京"
    first = compiled.open_cutter(path)
    assert os.path.isfile(beside(path))
    expected = outputs(kavro_cutter(path), text)
    assert outputs(first, text) == expected
    with monkeypatch.context() as m:
        m.setattr(cykavro, "Kavro", NoLoading)
        again = compiled.open_cutter(path)
    assert outputs(again, text) == expected
    assert again.cut_utf8(text.encode("utf-8"), "search", False, "/", True) == \
        kavro_cutter(path).cut_utf8(text.encode("utf-8"), "search", False, "/", True)


WORD = st.text(alphabet="北京大学生中国人𠀀a1", min_size=1, max_size=4)


@settings(max_examples=60, deadline=None)
@given(entries=st.dictionaries(WORD, st.integers(-2, 60), min_size=1, max_size=25),
       text=st.text(alphabet="北京大学生中国人𠀀a1 ，。\n", max_size=40))
def test_mapped_and_built_indexes_cut_alike(entries, text):
    entries[next(iter(entries))] = 61  # a positive total
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "words.txt")
        write_words(path, [f"{w} {n}" for w, n in entries.items()])
        built = kavro_cutter(path)
        built.save_index(os.path.join(directory, "index"), b"stamp")
        mapped = Cutter.from_index_file(os.path.join(directory, "index"), b"stamp")
        assert outputs(mapped, text) == outputs(built, text)


# --- when a compiled file is used --------------------------------------------------


def same_size_other_content(path):
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data.replace("北京 10".encode("utf-8"), "北京 99".encode("utf-8")))


def longer(path):
    with open(path, "ab") as f:
        f.write("京大 50\n".encode("utf-8"))


def same_content(path):
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data)


@pytest.mark.parametrize("keep_time", [True, False], ids=["same-mtime", "new-mtime"])
@pytest.mark.parametrize("change", [same_size_other_content, longer, same_content])
def test_changed_source_is_detected_and_rebuilt(monkeypatch, source, change, keep_time):
    compiled.open_cutter(source)
    with open(beside(source), "rb") as f:
        old_file = f.read()
    st_before = os.stat(source)
    change(source)
    later = st_before.st_mtime_ns + (0 if keep_time else 5_000_000_000)
    os.utime(source, ns=(st_before.st_atime_ns, later))
    if change is same_content and keep_time:
        # Nothing tells this source from the one compiled: the file stays.
        assert_compiled_file_used(monkeypatch, source)
        return
    cutter = compiled.open_cutter(source)
    assert outputs(cutter) == outputs(kavro_cutter(source))
    with open(beside(source), "rb") as f:
        assert f.read() != old_file
    assert_compiled_file_used(monkeypatch, source)


def truncate_to_half(data):
    return data[:len(data) // 2]


def truncate_by_one(data):
    return data[:-1]


def longer_by_a_block(data):
    return data + bytes(64)


def flip_last_payload_byte(data):
    return data[:-1] + bytes([data[-1] ^ 1])


def flip_version(data):
    return data[:8] + bytes([data[8] ^ 2]) + data[9:]


def random_bytes(data):
    return random.Random(1).getrandbits(8 * len(data)).to_bytes(len(data), "little")


def empty(data):
    return b""


CORRUPTIONS = [truncate_to_half, truncate_by_one, longer_by_a_block, flip_last_payload_byte,
               flip_version, random_bytes, empty]


@pytest.mark.parametrize("corrupt", CORRUPTIONS)
def test_bad_compiled_file_is_refused_and_rebuilt(monkeypatch, source, corrupt):
    compiled.open_cutter(source)
    place = beside(source)
    with open(place, "rb") as f:
        data = f.read()
    with open(place, "wb") as f:
        f.write(corrupt(data))
    cutter = compiled.open_cutter(source)
    assert outputs(cutter) == outputs(kavro_cutter(source))
    assert_compiled_file_used(monkeypatch, source)


def test_every_flipped_byte_is_refused(tmp_path, source):
    place = str(tmp_path / "index")
    kavro_cutter(source).save_index(place, b"the stamp")
    with open(place, "rb") as f:
        data = bytearray(f.read())
    assert Cutter.from_index_file(place, b"the stamp") is not None
    for at in range(len(data)):
        data[at] ^= 0x10
        with open(place, "wb") as f:
            f.write(data)
        assert Cutter.from_index_file(place, b"the stamp") is None, at
        data[at] ^= 0x10


@pytest.mark.parametrize("stamp", [b"", b"the stam", b"the stamp!", b"The stamp"])
def test_file_of_another_stamp_is_refused(tmp_path, source, stamp):
    place = str(tmp_path / "index")
    kavro_cutter(source).save_index(place, b"the stamp")
    assert Cutter.from_index_file(place, stamp) is None


def first_stamp_version(path):
    """The stamp that the first version of the layout gave a source: no
    path, and a version of 1."""
    import hashlib

    st = os.stat(path)
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).digest()
    return b"kavro index stamp 1\n" + struct.pack("<Qq", st.st_size, st.st_mtime_ns) + digest


def test_file_of_the_first_stamp_version_is_rebuilt(monkeypatch, tmp_path, source):
    # A file that an earlier kavro wrote, of another dictionary: refused, and
    # rebuilt with this version's stamp, never read.
    other = str(tmp_path / "other.txt")
    write_words(other, ["北京大 99", "学生活 99"])
    kavro_cutter(other).save_index(beside(source), first_stamp_version(source))
    assert outputs(compiled.open_cutter(source)) == outputs(kavro_cutter(source))
    assert Cutter.index_stamp(beside(source)) == stamp_of(source)
    assert compiled.stamp_sources(first_stamp_version(source)) is None
    assert_compiled_file_used(monkeypatch, source)


def test_the_stamp_names_each_source(tmp_path, source):
    users = [str(tmp_path / "user-1.txt"), str(tmp_path / "user-2.txt")]
    for n, user in enumerate(users):
        write_words(user, [f"词{n} 3"])
    compiled.open_cutter(source, user=users)
    place = compiled.compiled_places(source, users)[0]
    named = compiled.stamp_sources(Cutter.index_stamp(place))
    assert named == [(p, os.stat(p).st_size, os.stat(p).st_mtime_ns)
                     for p in [source] + users]


def test_foreign_file_in_place_is_rebuilt(monkeypatch, tmp_path, source):
    other = str(tmp_path / "other.txt")
    write_words(other, ["北京 1", "大学 1"])
    compiled.open_cutter(other)
    os.replace(beside(other), beside(source))
    assert outputs(compiled.open_cutter(source)) == outputs(kavro_cutter(source))
    assert_compiled_file_used(monkeypatch, source)


def test_half_written_temporary_file_beside_is_ignored(monkeypatch, source):
    directory = os.path.dirname(source)
    kavro_cutter(source).save_index(os.path.join(directory, "whole"), b"x")
    with open(os.path.join(directory, "whole"), "rb") as f:
        half = f.read()[:300]
    os.unlink(os.path.join(directory, "whole"))
    temporary = os.path.join(directory, f".{os.path.basename(beside(source))}.1.abc.tmp")
    with open(temporary, "wb") as f:
        f.write(half)
    assert outputs(compiled.open_cutter(source)) == outputs(kavro_cutter(source))
    assert_compiled_file_used(monkeypatch, source)


KILLED_BUILDER = """
import resource, signal, sys
from kavro import cykavro
from kavro.cytext import Cutter
seg = cykavro.Kavro()
seg.load_userdict(sys.argv[1])
# The file may grow to 4 KiB: the write past it kills the builder (SIGXFSZ,
# which Python ignores unless told).
signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
Cutter(seg).save_index(sys.argv[2], b"stamp")
"""


def run_python(script, *args, timeout=120):
    """Runs `script` in a Python of its own, with this package."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [PACKAGE_ROOT] + [p for p in [os.environ.get("PYTHONPATH")] if p]))
    return subprocess.run([sys.executable, "-c", script, *args], env=env, cwd=HERE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def hold_lock(path):
    """A file at `path` that this process holds locked, as a live builder
    holds its temporary file."""
    import fcntl

    f = open(path, "wb")
    f.write(b"half")
    f.flush()
    fcntl.flock(f.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
    return f


@pytest.mark.skipif(not hasattr(os, "fork") or sys.platform == "darwin",
                    reason="a file size limit that kills")
def test_temporary_files_of_killed_builders_are_removed_at_once(monkeypatch, tmp_path,
                                                               source):
    # A builder killed as it writes leaves its temporary file; the next build
    # removes it at once (no live builder holds its lock), but keeps a live
    # builder's (locked) and the files of other dictionaries.
    directory = os.path.dirname(source)
    large = str(tmp_path / "large.txt")
    write_words(large, large_words(3000))
    killed = run_python(KILLED_BUILDER, large, beside(source))
    assert killed.returncode == -signal.SIGXFSZ, killed.stderr
    prefix = f".{os.path.basename(beside(source))}."
    left = [n for n in os.listdir(directory) if n.startswith(prefix)]
    assert len(left) == 1 and left[0].endswith(".tmp")
    assert not os.path.exists(beside(source))
    live = hold_lock(os.path.join(directory, prefix + "2.def.tmp"))
    other = os.path.join(directory, ".other.kvx.3.abc.tmp")
    with open(other, "wb") as f:
        f.write(b"half")
    try:
        compiled.open_cutter(source)
        assert sorted(os.listdir(directory)) == sorted(
            [os.path.basename(p) for p in (source, beside(source), live.name, other)])
    finally:
        live.close()
    assert_compiled_file_used(monkeypatch, source)


def test_a_build_holds_the_lock_of_its_temporary_file(tmp_path):
    # While save_index writes, its temporary file (once it has bytes) is
    # locked: a sweep running beside the builds takes none, and every build
    # ends whole.
    import fcntl

    cutter = kavro_cutter(str(_large_dictionary(tmp_path)))
    place = str(tmp_path / "index")
    done = threading.Event()
    seen = {"locked": 0, "unlocked": 0}

    def watch():
        while not done.is_set():
            for name in os.listdir(str(tmp_path)):
                if not name.endswith(".tmp"):
                    continue
                try:
                    fd = os.open(os.path.join(str(tmp_path), name), os.O_RDONLY)
                except OSError:
                    continue  # renamed into place already
                try:
                    held = os.fstat(fd)
                    if held.st_size == 0:
                        continue  # not yet locked, nor written
                    try:
                        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    except BlockingIOError:
                        seen["locked"] += 1
                        continue
                    try:  # unlocked, and still a temporary file?
                        named = os.lstat(os.path.join(str(tmp_path), name))
                    except OSError:
                        continue  # renamed into place, then let go
                    seen["unlocked"] += named.st_ino == held.st_ino
                finally:
                    os.close(fd)
            compiled._remove_stale(str(tmp_path), ".index.")

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        for n in range(40):
            cutter.save_index(place, b"stamp %d" % n)
            if seen["locked"] >= 3:
                break
    finally:
        done.set()
        watcher.join()
    assert seen["unlocked"] == 0 and seen["locked"] > 0
    assert Cutter.from_index_file(place, b"stamp %d" % n) is not None
    assert sorted(os.listdir(str(tmp_path))) == ["index", "large.txt"]


def _large_dictionary(tmp_path):
    path = tmp_path / "large.txt"
    write_words(str(path), large_words(30000, seed=3))
    return path


# --- a file in place is never changed -------------------------------------------------

SAVE_ONTO_MAPPED = """
import sys
from kavro import cykavro
from kavro.cytext import Cutter
text, place = sys.argv[1], sys.argv[2]
def cutter_of(path):
    seg = cykavro.Kavro()
    seg.load_userdict(path)
    return Cutter(seg)
def cuts(cutter):
    return [cutter.cut_text(text, m, p, " ", False)
            for m in ("max", "all", "search") for p in (False, True)]
own = cutter_of(sys.argv[3])
own.save_index(place, b"own")
mapped = Cutter.from_index_file(place, b"own")
expected = cuts(own)
mapped.save_index(place, b"own")          # onto the file it has mapped
assert cuts(mapped) == expected
other = cutter_of(sys.argv[4])
other.save_index(place, b"other")         # another dictionary's, onto it
assert cuts(mapped) == expected
again = Cutter.from_index_file(place, b"other")
assert cuts(again) == cuts(other) != expected
print("whole")
"""


@pytest.mark.parametrize("other_words", [
    [w.replace("北京", "南京") for w in WORDS],   # an index of the same size
    large_words(3000),                            # a larger one
    ["一 1"],                                     # a smaller one
], ids=["same-size", "larger", "smaller"])
def test_saving_onto_a_mapped_file_leaves_its_mapping_whole(tmp_path, source, other_words):
    other = str(tmp_path / "other.txt")
    write_words(other, other_words)
    done = run_python(SAVE_ONTO_MAPPED, TEXT, str(tmp_path / "index"), source, other)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"whole\n", b"")
    assert sorted(os.listdir(str(tmp_path))) == ["dict", "index", "other.txt"]


# --- forged files: whole and checksummed, with a structure a walk cannot take ----



def hashed_root(forged):
    info, children, _ = forged.record(0)
    assert info & HASHED  # nine first characters
    return children, 1 << (info >> 24)


def unchanged(forged):
    pass


def fill_the_root_table(forged):
    children, slots = hashed_root(forged)
    for i in range(children, children + slots):
        info, grandchildren, log_frequency = forged.record(i)
        if info & 0x1FFFFF == NO_CODE_POINT:
            forged.set_record(i, (info & ~0x1FFFFF) | (0x3400 + i), grandchildren, log_frequency)


def children_past_the_end(forged):
    info, _, log_frequency = forged.record(0)
    forged.set_record(0, info, forged.header["record_count"] - 2, log_frequency)


def shared_children(forged):
    children, _ = hashed_root(forged)
    info, _, log_frequency = forged.record(0)
    forged.set_record(children, info, children, log_frequency)


def code_point_out_of_range(forged):
    children, _ = hashed_root(forged)
    info, grandchildren, log_frequency = forged.record(children)
    forged.set_record(children, (info & ~0x1FFFFF) | 0x110000, grandchildren, log_frequency)


def not_a_number(forged):
    info, children, _ = forged.record(1)
    forged.set_record(1, info, children, float("nan"))


def table_too_large(forged):
    info, children, log_frequency = forged.record(0)
    forged.set_record(0, (info & 0xFFFFFF) | (31 << 24), children, log_frequency)


def even_multiplier(forged):
    forged.header["multiplier"] &= ~1


def filter_of_another_shift(forged):
    forged.header["fragment_shift"] -= 1


def large_layout_claimed(forged):
    forged.header["direct"] = 0x10000


@pytest.mark.parametrize("forge", [
    fill_the_root_table, children_past_the_end, shared_children, code_point_out_of_range,
    not_a_number, table_too_large, even_multiplier, filter_of_another_shift,
    large_layout_claimed])
def test_forged_structure_is_refused(tmp_path, source, forge):
    place = str(tmp_path / "index")
    kavro_cutter(source).save_index(place, b"stamp")
    with open(place, "rb") as f:
        data = f.read()
    for change, accepted in ((unchanged, True), (forge, False)):
        forged = Forged(data)
        change(forged)
        with open(place, "wb") as f:
            f.write(forged.bytes())
        assert (Cutter.from_index_file(place, b"stamp") is not None) is accepted


# --- a file is read only when no one else could have written it ----------------------

OTHER_UID = 54321


def stamp_of(*sources):
    """The stamp open_cutter gives the files, as anyone who can read them can
    make it."""
    return compiled.sources_stamp(sources)[0]


def file_id(path):
    st = os.lstat(path)
    return st.st_ino, st.st_size, st.st_mtime_ns, st.st_mode, st.st_uid


def add_mode(path, bits):
    os.chmod(path, stat.S_IMODE(os.lstat(path).st_mode) | bits)


def as_root():
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        pytest.skip("giving a file to another user takes root")


def file_writable_by_group(place):
    add_mode(place, stat.S_IWGRP)


def file_writable_by_others(place):
    add_mode(place, stat.S_IWOTH)


def directory_writable_by_group(place):
    add_mode(os.path.dirname(place), stat.S_IWGRP)


def sticky_directory_writable_by_all(place):
    os.chmod(os.path.dirname(place), 0o1777)


def file_of_another_user(place):
    as_root()
    os.chown(place, OTHER_UID, -1)


def directory_of_another_user(place):
    as_root()
    os.chown(os.path.dirname(place), OTHER_UID, -1)


def symbolic_link_to_the_file(place):
    os.rename(place, place + ".real")
    os.symlink(os.path.basename(place) + ".real", place)


def unchanged_file(place):
    pass


@pytest.mark.parametrize("change, owner, trusted", [
    (unchanged_file, -1, True),
    (file_writable_by_group, -1, False),
    (file_writable_by_others, -1, False),
    (directory_writable_by_group, -1, False),
    (sticky_directory_writable_by_all, -1, False),
    (symbolic_link_to_the_file, -1, False),
    (file_of_another_user, -1, False),
    (file_of_another_user, OTHER_UID, True),
    (file_of_another_user, OTHER_UID + 1, False),
    (directory_of_another_user, -1, False),
    (directory_of_another_user, OTHER_UID, True),
])
def test_only_a_file_no_one_else_could_write_is_read(tmp_path, source, change, owner, trusted):
    directory = tmp_path / "place"
    directory.mkdir(mode=0o755)
    place = str(directory / "index")
    built = kavro_cutter(source)
    built.save_index(place, b"stamp")
    change(place)
    mapped = Cutter.from_index_file(place, b"stamp", owner=owner)
    assert (mapped is not None) is trusted
    if trusted:
        assert outputs(mapped) == outputs(built)


PLANTED = ["北京大 99", "学生活 99", "中国人民中 99"]


@pytest.mark.parametrize("plant, directory_trusted", [
    (directory_writable_by_group, False),
    (sticky_directory_writable_by_all, False),
    (file_of_another_user, True),
    (file_writable_by_others, True),
])
def test_a_planted_index_beside_the_dictionary_is_not_used(tmp_path, source, plant,
                                                           directory_trusted):
    # Another user who can write beside the dictionary plants an index of
    # words of their own, with the stamp anyone can compute from the
    # dictionary: the words stay the dictionary's. In a directory others can
    # write, the file goes to the user's own cache, never beside; in the
    # user's own directory, the user's file takes the planted one's place.
    planted = str(tmp_path / "planted.txt")
    write_words(planted, PLANTED)
    kavro_cutter(planted).save_index(beside(source), stamp_of(source))
    plant(beside(source))
    planted_file = file_id(beside(source))
    assert outputs(compiled.open_cutter(source)) == outputs(kavro_cutter(source))
    written = in_cache(source)
    if directory_trusted:
        assert not os.path.exists(in_cache(source))
        assert file_id(beside(source)) != planted_file
        written = beside(source)
    else:
        assert file_id(beside(source)) == planted_file  # left as it was
    assert outputs(Cutter.from_index_file(written, stamp_of(source))) == \
        outputs(kavro_cutter(source))


def test_the_index_of_the_dictionary_owner_is_used(monkeypatch, tmp_path, source):
    # A dictionary and its index, both another user's (a system-wide one, say):
    # its owner could change the words anyway, so their index is used.
    as_root()
    compiled.open_cutter(source)
    for path in (os.path.dirname(source), source, beside(source)):
        os.chown(path, OTHER_UID, -1)
    assert_compiled_file_used(monkeypatch, source)


def test_the_cache_directory_is_the_user_s_alone(monkeypatch, tmp_path, cache_home, source):
    refuse_writes_in(monkeypatch, os.path.dirname(source))
    compiled.open_cutter(source)
    assert stat.S_IMODE(os.stat(str(cache_home / "kavro")).st_mode) == 0o700
    assert_compiled_file_used(monkeypatch, source)
    # A cache that others can write is neither read nor written.
    planted = str(tmp_path / "planted.txt")
    write_words(planted, PLANTED)
    kavro_cutter(planted).save_index(in_cache(source), stamp_of(source))
    os.chmod(str(cache_home / "kavro"), 0o770)
    assert outputs(compiled.open_cutter(source)) == outputs(kavro_cutter(source))
    assert Cutter.from_index_file(in_cache(source), stamp_of(source)) is None
    os.chmod(str(cache_home / "kavro"), 0o700)  # the planted file stayed as it was
    assert outputs(Cutter.from_index_file(in_cache(source), stamp_of(source))) == \
        outputs(kavro_cutter(planted))


# --- what is no regular file is never waited for ---------------------------------------

PIPES_AT_THE_PLACES = """
import os, sys
from kavro import compiled
path = sys.argv[1]
for place in compiled.compiled_places(path):
    os.makedirs(os.path.dirname(place), mode=0o700, exist_ok=True)
    os.mkfifo(place)
sys.stdout.write(compiled.open_cutter(path).cut_text(sys.argv[2], "max", False, " ", False))
"""

SOURCE_SWAPPED_FOR_A_PIPE = """
import os, stat, sys
from kavro import compiled
path, pipe = sys.argv[1], sys.argv[3]
os.mkfifo(pipe)
real_stat = os.stat
# The pipe is a regular file when it is looked at, a pipe when it is opened.
os.stat = lambda p, *a, **k: real_stat(path if p == pipe else p, *a, **k)
assert compiled._stamp(pipe) is None
os.stat = real_stat
sys.stdout.write(compiled.open_cutter(path).cut_text(sys.argv[2], "max", False, " ", False))
"""

A_PIPE_GIVEN_TO_THE_CUTTER = """
import os, sys
from kavro import compiled
from kavro.cytext import Cutter
pipe = sys.argv[3]
os.mkfifo(pipe)
assert Cutter.from_index_file(pipe, b"stamp") is None
assert Cutter.index_stamp(pipe) is None
sys.stdout.write(compiled.open_cutter(sys.argv[1]).cut_text(sys.argv[2], "max", False, " ",
                                                            False))
"""


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no named pipes")
@pytest.mark.parametrize("script", [
    PIPES_AT_THE_PLACES, SOURCE_SWAPPED_FOR_A_PIPE, A_PIPE_GIVEN_TO_THE_CUTTER,
], ids=["index-places", "swapped-source", "cutter"])
def test_a_pipe_where_a_file_belongs_is_not_waited_for(tmp_path, source, script):
    # In a process of its own, so that waiting on the pipe fails the test
    # (at the timeout) rather than hanging the suite.
    done = run_python(script, source, TEXT, str(tmp_path / "pipe"), timeout=60)
    expected = kavro_cutter(source).cut_text(TEXT, "max", False, " ", False)
    assert (done.returncode, done.stdout.decode("utf-8"), done.stderr) == (0, expected, b"")
    # The index went where the pipe was (renamed over it) and is used.
    assert stat.S_ISREG(os.stat(beside(source)).st_mode)


# --- where the file goes ---------------------------------------------------------------


def refuse_writes_in(monkeypatch, directory):
    real_write = compiled._write

    def write(cutter, place, stamp):
        if os.path.dirname(os.path.abspath(place)) == directory:
            raise PermissionError(13, "Permission denied", place)
        return real_write(cutter, place, stamp)

    monkeypatch.setattr(compiled, "_write", write)


@pytest.fixture
def unwritable_dict_dir(request, monkeypatch, source):
    directory = os.path.dirname(source)
    if request.param == "chmod":
        os.chmod(directory, 0o555)
        request.addfinalizer(lambda: os.chmod(directory, 0o755))
        if os.access(directory, os.W_OK):
            pytest.skip("chmod does not stop this user from writing (root)")
    else:
        refuse_writes_in(monkeypatch, directory)
    return source


@pytest.mark.parametrize("unwritable_dict_dir", ["chmod", "refused"], indirect=True)
def test_unwritable_directory_puts_the_file_in_the_cache(monkeypatch, unwritable_dict_dir):
    source = unwritable_dict_dir
    assert outputs(compiled.open_cutter(source)) == outputs(kavro_cutter(source))
    assert not os.path.exists(beside(source))
    assert os.path.isfile(in_cache(source))
    assert_compiled_file_used(monkeypatch, source)


@pytest.mark.parametrize("unwritable_dict_dir", ["chmod", "refused"], indirect=True)
def test_no_writable_place_works_without_the_file(monkeypatch, tmp_path, capfd,
                                                  unwritable_dict_dir):
    source = unwritable_dict_dir
    not_a_directory = tmp_path / "a-file"
    not_a_directory.write_bytes(b"")
    monkeypatch.setenv("XDG_CACHE_HOME", str(not_a_directory / "cache"))
    for _ in range(2):
        assert outputs(compiled.open_cutter(source)) == outputs(kavro_cutter(source))
    assert not os.path.exists(beside(source))
    assert sorted(os.listdir(os.path.dirname(source))) == ["words.txt"]
    assert capfd.readouterr() == ("", "")


def test_cache_file_used_when_the_directory_is_unwritable(monkeypatch, source):
    refuse_writes_in(monkeypatch, os.path.dirname(source))
    compiled.open_cutter(source)
    assert_compiled_file_used(monkeypatch, source)


def test_without_build_nothing_is_written(source):
    assert outputs(compiled.open_cutter(source, build=False)) == outputs(kavro_cutter(source))
    assert not os.path.exists(beside(source))
    assert not os.path.exists(in_cache(source))


@pytest.mark.parametrize("words", [["北京 0", "大学 0"], []], ids=["zero-total", "empty"])
def test_dictionary_without_positive_total_gets_no_file(tmp_path, words):
    path = str(tmp_path / "words.txt")
    write_words(path, words)
    cutter = compiled.open_cutter(path)
    assert cutter.cut_text("北京大学", "all", True, " ", False) == \
        kavro_cutter(path).cut_text("北京大学", "all", True, " ", False)
    assert not os.path.exists(beside(path))


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no named pipes")
def test_pipe_is_left_for_the_load(tmp_path):
    pipe = str(tmp_path / "words.pipe")
    os.mkfifo(pipe)
    data = "".join(w + "\n" for w in WORDS).encode("utf-8")

    def feed():
        with open(pipe, "wb") as f:
            f.write(data)

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    cutter = compiled.open_cutter(pipe)
    feeder.join(timeout=30)
    path = str(tmp_path / "words.txt")
    with open(path, "wb") as f:
        f.write(data)
    assert outputs(cutter) == outputs(kavro_cutter(path))
    assert not os.path.exists(beside(pipe))


def test_load_errors_propagate(tmp_path):
    path = str(tmp_path / "bad.txt")
    with open(path, "wb") as f:
        f.write("北京 ten\n".encode("utf-8"))
    with pytest.raises(ValueError):
        compiled.open_cutter(path)
    with pytest.raises(FileNotFoundError):
        compiled.open_cutter(str(tmp_path / "missing.txt"))
    assert os.listdir(str(tmp_path)) == ["bad.txt"]


# --- the two methods' own faults ---------------------------------------------------------


class OwnCut(cykavro.Kavro):
    def cut(self, text, mode="max"):
        return [text]


def test_save_index_refuses_an_index_that_cannot_serve(tmp_path, source):
    seg = OwnCut()
    seg.load_userdict(source)
    with pytest.raises(ValueError, match="cannot serve"):
        Cutter(seg).save_index(str(tmp_path / "index"), b"stamp")
    assert not os.path.exists(str(tmp_path / "index"))


def test_save_index_reports_an_unwritable_path(tmp_path, source):
    (tmp_path / "a-file").write_bytes(b"")
    path = str(tmp_path / "a-file" / "index")
    with pytest.raises(OSError) as raised:
        kavro_cutter(source).save_index(path, b"stamp")
    assert raised.value.filename == path


@pytest.mark.parametrize("args, error", [
    (("index", "stamp"), TypeError),
    ((b"in\0dex", b"stamp"), ValueError),
    ((3, b"stamp"), TypeError),
])
def test_bad_arguments(tmp_path, source, args, error):
    cutter = kavro_cutter(source)
    with pytest.raises(error):
        cutter.save_index(*args)
    with pytest.raises(error):
        Cutter.from_index_file(*args)


def test_missing_or_directory_path_gives_none(tmp_path):
    assert Cutter.from_index_file(str(tmp_path / "missing"), b"stamp") is None
    assert Cutter.from_index_file(str(tmp_path), b"stamp") is None


def test_mapped_cutter_outlives_its_file(tmp_path, source):
    place = tmp_path / "index"
    built = kavro_cutter(source)
    built.save_index(place, b"stamp")  # a path-like object
    mapped = Cutter.from_index_file(place, b"stamp")
    os.unlink(str(place))
    assert outputs(mapped) == outputs(built)
    mapped.save_index(str(place), b"again")
    assert outputs(Cutter.from_index_file(str(place), b"again")) == outputs(built)


# --- builders at once ----------------------------------------------------------------------

BUILDER = """
import os, sys, time
from kavro import compiled
go = sys.argv[2]
while not os.path.exists(go):
    time.sleep(0.001)
cutter = compiled.open_cutter(sys.argv[1])
sys.stdout.write(cutter.cut_text(sys.argv[3], "max", False, " ", False))
"""


def test_concurrent_builders_leave_a_whole_file(monkeypatch, tmp_path, cache_home):
    path = str(tmp_path / "words.txt")
    write_words(path, large_words(30000, seed=2))
    text = TEXT * 3
    go = str(tmp_path / "go")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [PACKAGE_ROOT] + [p for p in [os.environ.get("PYTHONPATH")] if p]))
    builders = [subprocess.Popen([sys.executable, "-c", BUILDER, path, go, text], env=env,
                                 cwd=HERE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for _ in range(4)]
    with open(go, "wb"):
        pass
    results = [b.communicate(timeout=120) for b in builders]
    expected = kavro_cutter(path).cut_text(text, "max", False, " ", False).encode("utf-8")
    assert [(b.returncode, out, err) for b, (out, err) in zip(builders, results)] == \
        [(0, expected, b"")] * 4
    # No temporary file is left, and nothing went to the cache.
    assert sorted(os.listdir(str(tmp_path))) == ["go", "words.txt", "words.txt.kvx"]
    assert_compiled_file_used(monkeypatch, path)
