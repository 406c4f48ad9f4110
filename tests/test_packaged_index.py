"""The compiled indexes a data package (kavro-dict) ships beside its
dictionaries: used as they are wherever the package is installed, never
written, and set aside for one built in the user's cache when they do not
fit (another format, another dictionary, a file that cannot be trusted).

The tests build a stand-in package kavro_dict in a temporary directory, its
index written by ``write_packaged_index`` as scripts/build_dict_wheel.sh
writes it, and check the package's directory is left exactly as it was."""

import hashlib
import os
import shutil
import struct
import subprocess
import sys

import pytest

import kavro
from kavro import _packaged, compiled
from kavro.batch import TextSegmenter
from kavro.cytext import Cutter
from index_forging import FIELDS, RECORD, Forged

WORDS = ["北京大学 20", "北京 10", "大学 8", "北 2", "京 3", "学生 6"]
TEXT = "北京大学学生"
CUT = "北京大学 学生"
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(kavro.__file__)))
# The header as every machine of the file's byte order reads it: fixed
# widths, little-endian, no padding.
LITTLE_HEADER = struct.Struct("<8sIIIIiIiIQQQQQQQ3QQ")


def write_notice(package):
    sums = [f"{_packaged.sha256_of(os.path.join(package, rel))}  {rel}"
            for rel in _packaged.package_files(package)]
    with open(os.path.join(package, "NOTICE"), "w", encoding="utf-8") as f:
        f.write("kavro-dict 0.0: a test package.\n\n" + "".join(f"{s}\n" for s in sums))


def make_package(site, words=WORDS, seed="7"):
    """A package kavro_dict in ``site`` with zh-hans.dict, its shipped
    index (built in a process of its own, as the wheel's build does) and a
    NOTICE listing both; returns its directory."""
    package = os.path.join(site, "kavro_dict")
    os.makedirs(package)
    with open(os.path.join(package, "__init__.py"), "w") as f:
        f.write("raise RuntimeError('kavro_dict was imported')\n")
    with open(os.path.join(package, "zh-hans.dict"), "w", encoding="utf-8") as f:
        f.write("".join(f"{w}\n" for w in words))
    env = dict(os.environ, KAVRO_INDEX_SEED=seed)
    subprocess.run([sys.executable, "-c", "import sys; from kavro.compiled import "
                    "write_packaged_index; write_packaged_index(sys.argv[1])",
                    os.path.join(package, "zh-hans.dict")], check=True, env=env,
                   cwd=site, timeout=120)
    write_notice(package)
    return package


def listing(directory):
    """Every name under ``directory`` with its kind, size and times."""
    seen = {}
    for root, dirs, files in os.walk(directory):
        for name in [""] + dirs + files:
            st = os.lstat(os.path.join(root, name))
            seen[os.path.relpath(os.path.join(root, name), directory)] = (
                st.st_mode, st.st_size, st.st_mtime_ns)
    return seen


def cache_files(cache):
    return sorted(n for n in os.listdir(cache) if n.endswith(compiled.SUFFIX)) \
        if os.path.isdir(cache) else []


@pytest.fixture
def cache(tmp_path, monkeypatch):
    home = tmp_path / "cache"
    monkeypatch.setenv("XDG_CACHE_HOME", str(home))
    return str(home / "kavro")


@pytest.fixture
def package(tmp_path):
    return make_package(str(tmp_path / "site"))


def cuts(cutter):
    return cutter.cut_text(TEXT, "max", False, " ", False).rstrip("\n")


# Each way in: the cutter, kavro.load, a TextSegmenter by its dictionary.
OPENERS = {
    "open_cutter": lambda path: cuts(compiled.open_cutter(path)),
    "kavro.load": lambda path: " ".join(kavro.segment(kavro.load(path), TEXT)),
    "TextSegmenter": lambda path: TextSegmenter(dictionary=path).segment_text(TEXT).rstrip("\n"),
}


@pytest.mark.parametrize("opener", sorted(OPENERS))
def test_the_shipped_index_serves_and_nothing_is_written(package, cache, opener):
    before = listing(package)
    assert OPENERS[opener](os.path.join(package, "zh-hans.dict")) == CUT
    assert listing(package) == before
    assert cache_files(cache) == []  # no build: the shipped index served
    assert _packaged.check_files(package) == []


def test_the_shipped_index_serves_from_anywhere(tmp_path, package, cache):
    # Another machine: another path, other times; the stamp is the content.
    moved = str(tmp_path / "elsewhere" / "lib" / "kavro_dict")
    shutil.copytree(package, moved)
    os.utime(os.path.join(moved, "zh-hans.dict"), (1, 1))
    with open(os.path.join(moved, "zh-hans.dict.kvx"), "rb") as f:
        assert str(tmp_path).encode() not in f.read()
    assert cuts(compiled.open_cutter(os.path.join(moved, "zh-hans.dict"))) == CUT
    assert cache_files(cache) == []


def rewrite_index(package, edit):
    path = os.path.join(package, "zh-hans.dict.kvx")
    with open(path, "rb") as f:
        data = f.read()
    os.unlink(path)  # a new file, as a package's build leaves it
    with open(path, "wb") as f:
        f.write(edit(data))


def another_version(data):
    forged = Forged(data)
    forged.header["version"] += 1
    return forged.bytes()


def big_endian(data):
    """The file as a big-endian writer would make it: every field of the
    header, every record and every filter word in the other byte order."""
    forged = Forged(data)
    h = forged.header
    out = bytearray(data)
    struct.Struct(">8sIIIIiIiIQQQQQQQ3QQ").pack_into(
        out, 0, *(h[f] for f in FIELDS))
    for i in range(h["record_count"]):
        at = h["records_offset"] + RECORD.size * i
        struct.pack_into(">IId", out, at, *RECORD.unpack_from(data, at))
    for i in range(h["fragment_words"]):
        at = h["fragments_offset"] + 8 * i
        struct.pack_into(">Q", out, at, *struct.unpack_from("<Q", data, at))
    return bytes(out)


def flip_record_byte(data):
    forged = Forged(data)
    at = forged.header["records_offset"] + RECORD.size + 9
    return data[:at] + bytes([data[at] ^ 0x40]) + data[at + 1:]


def edit_dictionary(package):
    with open(os.path.join(package, "zh-hans.dict"), "a", encoding="utf-8") as f:
        f.write("学 1\n")


def other_dictionarys_index(package):
    other = make_package(os.path.join(os.path.dirname(os.path.dirname(package)), "other"),
                         words=WORDS + ["生 1"])
    os.unlink(os.path.join(package, "zh-hans.dict.kvx"))
    shutil.copy(os.path.join(other, "zh-hans.dict.kvx"), package)


def rebuilt(package):
    """The index built again with other hash tables: a whole, fitting file,
    but not the one the NOTICE lists."""
    other = make_package(os.path.join(os.path.dirname(os.path.dirname(package)), "rebuilt"),
                         seed="8")
    os.unlink(os.path.join(package, "zh-hans.dict.kvx"))
    shutil.copy(os.path.join(other, "zh-hans.dict.kvx"), package)


# A shipped index that must not be read, each planted as a package's owner
# could leave it; `notice`: whether the NOTICE is written again after it (a
# package built that way), else the NOTICE is the one the build wrote.
UNFIT = {
    "another format version": (lambda p: rewrite_index(p, another_version), True),
    "a big-endian writer's": (lambda p: rewrite_index(p, big_endian), True),
    "corrupt, listed so": (lambda p: rewrite_index(p, flip_record_byte), True),
    "corrupt, not as listed": (lambda p: rewrite_index(p, flip_record_byte), False),
    "the index of another dictionary": (other_dictionarys_index, True),
    "the dictionary edited, listed so": (edit_dictionary, True),
    "the dictionary edited, not as listed": (edit_dictionary, False),
    "the index not listed": (lambda p: None, "skip index"),
    "rebuilt, not as listed": (rebuilt, False),
    "the index writable by others": (
        lambda p: os.chmod(os.path.join(p, "zh-hans.dict.kvx"), 0o666), False),
    "the NOTICE writable by others": (
        lambda p: os.chmod(os.path.join(p, "NOTICE"), 0o666), False),
    "the directory writable by others": (lambda p: os.chmod(p, 0o777), False),
}


def plant_unfit(package, unfit):
    """Makes the package's index the unfit one that UNFIT names, with the
    NOTICE that goes with it."""
    plant, notice = UNFIT[unfit]
    plant(package)
    if notice is True:
        write_notice(package)
    elif notice == "skip index":
        with open(os.path.join(package, "NOTICE"), encoding="utf-8") as f:
            kept = [line for line in f if not line.rstrip().endswith(".kvx")]
        with open(os.path.join(package, "NOTICE"), "w", encoding="utf-8") as f:
            f.writelines(kept)


@pytest.mark.parametrize("unfit", sorted(UNFIT))
def test_an_unfit_shipped_index_gives_way_to_the_cache(package, cache, unfit):
    plant_unfit(package, unfit)
    before = listing(package)
    path = os.path.join(package, "zh-hans.dict")
    for _ in range(2):  # built in the cache, then read from there
        assert cuts(compiled.open_cutter(path)) == CUT
        assert len(cache_files(cache)) == 1
    assert listing(package) == before


def test_the_command_line_leaves_the_package_as_it_was(tmp_path, package, cache):
    env = dict(os.environ, XDG_CACHE_HOME=os.path.dirname(cache),
               XDG_DATA_HOME=str(tmp_path / "data"))
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(package), PACKAGE_ROOT] + [p for p in [env.get("PYTHONPATH")] if p])

    def run(*args, stdin=b""):
        return subprocess.run([sys.executable, "-m", *args], input=stdin, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=str(tmp_path), timeout=120)

    before = listing(package)
    for fitting in (True, False):
        if not fitting:  # a package of another kavro: its index must go unread
            rewrite_index(package, another_version)
            write_notice(package)
            before = listing(package)
        res = run("kavro", stdin=TEXT.encode())
        assert res.returncode == 0, res.stderr
        assert res.stdout.decode() == CUT + "\n"
        assert listing(package) == before
        assert len(cache_files(cache)) == (0 if fitting else 1)
        res = run("kavro._packaged")
        assert res.returncode == 0, res.stderr


def test_the_layout_is_the_same_on_every_little_endian_machine(tmp_path, package):
    with open(os.path.join(package, "zh-hans.dict.kvx"), "rb") as f:
        data = f.read()
    h = dict(zip(FIELDS, LITTLE_HEADER.unpack_from(data)))
    assert h["magic"] == b"KAVROIDX"
    assert data[12:16] == b"\x04\x03\x02\x01"  # its byte order, 0x01020304
    assert h["header_size"] == LITTLE_HEADER.size == 128
    assert h["file_size"] == len(data) and h["file_size"] % 64 == 0
    with open(os.path.join(package, "zh-hans.dict"), "rb") as f:
        source = f.read()
    stamp = data[h["stamp_offset"]:h["stamp_offset"] + h["stamp_size"]]
    assert stamp == compiled.packaged_stamp(
        len(source), hashlib.sha256(source).digest(), "zh-hans.dict")
    # Records of fixed widths: the root first, a code point in each.
    info, children, log_frequency = struct.unpack_from("<IId", data, h["records_offset"])
    assert info & 0x1FFFFF == 0 and log_frequency == 0.0
    # Built again elsewhere with the same seed: the same bytes.
    again = make_package(str(tmp_path / "again"))
    with open(os.path.join(again, "zh-hans.dict.kvx"), "rb") as f:
        assert f.read() == data


def test_the_seed_sets_the_hash_tables(tmp_path, package):
    with open(os.path.join(package, "zh-hans.dict.kvx"), "rb") as f:
        first = Forged(f.read()).header["multiplier"]
    other = make_package(str(tmp_path / "other"), seed="8")
    with open(os.path.join(other, "zh-hans.dict.kvx"), "rb") as f:
        assert Forged(f.read()).header["multiplier"] != first


@pytest.mark.parametrize("parts, package_file, installed", [
    (["site-packages", "x"], False, True),
    (["lib", "dist-packages"], False, True),
    (["venv", "lib", "site-packages"], False, True),
    (["data", "pkg"], True, True),
    (["data", "kavro"], False, False),
])
def test_installed_directories(tmp_path, parts, package_file, installed):
    directory = tmp_path.joinpath(*parts)
    directory.mkdir(parents=True)
    if package_file:
        (directory / "__init__.py").write_text("")
    assert compiled.installed_directory(str(directory)) is installed
    places = compiled.compiled_places(str(directory / "zh-hans.dict"))
    assert (str(directory / "zh-hans.dict.kvx") in places) is not installed


def test_nothing_is_written_beside_a_dictionary_in_site_packages(tmp_path, cache):
    directory = tmp_path / "venv" / "lib" / "site-packages" / "words"
    directory.mkdir(parents=True)
    path = directory / "my.dict"
    path.write_text("".join(f"{w}\n" for w in WORDS), encoding="utf-8")
    before = listing(str(directory))
    assert cuts(compiled.open_cutter(str(path))) == CUT
    assert listing(str(directory)) == before
    assert len(cache_files(cache)) == 1


def test_a_cutter_reads_the_shipped_index_only_with_its_stamp(package):
    # The shipped index answers to the dictionary's content, not to the
    # stamp of a file at a path and time.
    path = os.path.join(package, "zh-hans.dict")
    stamp, owner = compiled.sources_stamp([path])
    assert Cutter.from_index_file(path + compiled.SUFFIX, stamp, owner=owner) is None
