"""The check of a mapped index file against a forger: a file whose checksums
match but whose trie has a cycle, a record with two parents, children before
their parent, tables that overlap, more levels than its header says, or a
filter that denies keys of its trie, is refused (Cutter.from_index_file
gives None, and kavro.compiled.open_cutter rebuilds the file); a filter that
marks more than the trie holds changes nothing. Whatever bytes a file holds,
a file that is taken cuts within its trie's depth."""

import os
import struct
import tempfile

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import kavro
from kavro import compiled, cykavro
from kavro.cytext import Cutter

from index_forging import HASHED, MASK, NO_CODE_POINT, Forged
from test_compiled import (TEXT, WORDS, NoLoading, kavro_cutter, large_words, outputs,
                           write_words)

POSITIVE = 3 << 21
STAMP = b"stamp"
# Beside test_compiled's words: a row of two children (北京, 北方), and
# words five deep.
CHECK_WORDS = WORDS + ["北方 2", "北京大学生 3", "方向 4"]
CHECK_TEXT = TEXT + "北方向北京大学生方向"


class Trie:
    """The records of a forged file read as the trie a walk sees: each
    node's level and parent, and the code points that lead to it."""

    def __init__(self, forged):
        self.forged = forged
        self.direct = forged.header["direct"]
        self.level = {0: 0}
        self.parent = {0: None}
        self.code_point = {}
        order = [0]
        for at in range(1, 1 + self.direct):
            self.level[at], self.parent[at], self.code_point[at] = 1, 0, at - 1
            order.append(at)
        for at in order:  # grows as the walk goes
            for child in self.children(at):
                self.level[child], self.parent[child] = self.level[at] + 1, at
                self.code_point[child] = self.info(child) & NO_CODE_POINT
                order.append(child)
        self.order = order

    def info(self, at):
        return self.forged.record(at)[0]

    def table(self, at):
        info, children, _ = self.forged.record(at)
        size = info >> 24
        return children, (1 << size if info & HASHED else size)

    def children(self, at):
        children, slots = self.table(at)
        return [c for c in range(children, children + slots)
                if self.info(c) & NO_CODE_POINT != NO_CODE_POINT]

    def nodes(self, level, with_table=None, hashed=False):
        """The nodes of a level (None: any but the root's), with a table of
        children or without (None: either), a hash table when `hashed`."""
        return [at for at in self.order if at != 0 and (level is None or self.level[at] == level)
                and (with_table is None or (self.table(at)[1] > 0) == with_table)
                and (not hashed or self.info(at) & HASHED)]

    def path(self, at):
        points = []
        while at != 0:
            points.append(self.code_point[at])
            at = self.parent[at]
        return points[::-1]

    def set_table(self, at, children, slots, hashed=False):
        info, _, log_frequency = self.forged.record(at)
        size = slots.bit_length() - 1 if hashed else slots
        info = (info & 0x7FFFFF) | (HASHED if hashed else 0) | (size << 24)
        self.forged.set_record(at, info, children if slots else 0, log_frequency)

    def take_table(self, at, other):
        """Gives `at` the table of `other`, which is left with none."""
        children, slots = self.table(other)
        hashed = bool(self.info(other) & HASHED)
        self.set_table(other, 0, 0)
        self.set_table(at, children, slots, hashed)

    def filter_bit(self, points):
        """The filter's place of the first two or three code points."""
        shift = self.forged.header["fragment_shift"]
        h = (((points[0] << 21) | points[1]) * 0x9E3779B97F4A7C15) & MASK
        place = h >> shift
        if len(points) == 3:
            block = place & ~511
            place = block | ((((h + points[2]) & MASK) * 0xC2B2AE3D27D4EB4F) & MASK) >> 55
        return place

    def clear_filter_bit(self, place):
        at = self.forged.header["fragments_offset"] + 8 * (place >> 6)
        (word,) = struct.unpack_from("=Q", self.forged.data, at)
        assert word >> (place & 63) & 1
        struct.pack_into("=Q", self.forged.data, at, word & ~(1 << (place & 63)))


# --- forgeries: each makes a file that a walk cannot rely on -------------------


def unchanged(trie):
    pass


def self_child(trie):
    leaf = trie.nodes(2, with_table=False)[0]
    trie.set_table(leaf, leaf, 1)


def child_cycle(trie):
    # The deepest leaf's table: that of its grandparent, which holds its
    # parent (parent, leaf, parent, ...).
    leaf = trie.nodes(None, with_table=False)[-1]
    grandparent = trie.parent[trie.parent[leaf]]
    trie.set_table(leaf, *trie.table(grandparent))


def two_parents(trie):
    # A leaf of the first level shares the table of a later node; no cycle,
    # every table after its parents.
    leaf = trie.nodes(1, with_table=False)[0]
    other = trie.nodes(1, with_table=True)[-1]
    trie.set_table(leaf, *trie.table(other))


def child_before_parent(trie):
    # The deepest leaf takes over the table of a node of the first level
    # that is no ancestor of it: each record keeps one parent, and there is
    # no cycle, but those children lie before their new parent.
    leaf = trie.nodes(None, with_table=False)[-1]
    ancestors = set()
    at = leaf
    while at is not None:
        ancestors.add(at)
        at = trie.parent[at]
    other = [at for at in trie.nodes(1, with_table=True) if at not in ancestors][0]
    trie.take_table(leaf, other)


def orphan_claims_itself(trie):
    # The last table loses its parent, and its first record claims it: a
    # record that is the child of none before it.
    owner = max(trie.nodes(None, with_table=True), key=lambda at: trie.table(at)[0])
    children, slots = trie.table(owner)
    trie.set_table(owner, 0, 0)
    trie.set_table(children, children, slots)


def last_table_past_the_end(trie):
    owner = max(trie.nodes(None, with_table=True), key=lambda at: trie.table(at)[0])
    children, slots = trie.table(owner)
    hashed = bool(trie.info(owner) & HASHED)
    trie.set_table(owner, children, 2 * slots if hashed else slots + 1, hashed)


def empty_slot_with_children(trie):
    # An empty slot takes the table of the record of its level next to it
    # that has one, so that the tables keep their order and the levels
    # their ends.
    table = trie.nodes(None, with_table=True, hashed=True)[0]
    children, slots = trie.table(table)
    empty = [at for at in range(children, children + slots)
             if trie.info(at) & NO_CODE_POINT == NO_CODE_POINT][0]
    owners = trie.nodes(trie.level[table] + 1, with_table=True)
    after = [at for at in owners if at > empty]
    trie.take_table(empty, after[0] if after else max(owners))


def root_is_a_key(trie):
    info, children, log_frequency = trie.forged.record(0)
    trie.forged.set_record(0, info | POSITIVE, children, log_frequency)


def rows(trie, least):
    return [at for at in trie.nodes(None, with_table=True)
            if not trie.info(at) & HASHED and trie.table(at)[1] >= least]


def row_one_too_long(trie):
    at = rows(trie, 1)[0]
    children, slots = trie.table(at)
    trie.set_table(at, children, slots + 1)


def row_one_too_short(trie):
    at = rows(trie, 2)[0]
    children, slots = trie.table(at)
    trie.set_table(at, children, slots - 1)


def hash_table_twice_as_large(trie):
    at = trie.nodes(None, with_table=True, hashed=True)[-1]
    children, slots = trie.table(at)
    trie.set_table(at, children, 2 * slots, hashed=True)


def hash_table_half_as_large(trie):
    at = trie.nodes(None, with_table=True, hashed=True)[-1]
    children, slots = trie.table(at)
    trie.set_table(at, children, slots // 2, hashed=True)


def depth_one_less(trie):
    trie.forged.header["depth"] -= 1


def depth_one_more(trie):
    trie.forged.header["depth"] += 1


def filter_denies_two(trie):
    trie.clear_filter_bit(trie.filter_bit(trie.path(trie.nodes(2)[0])))


def filter_denies_three(trie):
    trie.clear_filter_bit(trie.filter_bit(trie.path(trie.nodes(3)[-1])))


def filter_denies_three_of_a_first(trie):
    # Of a node under a record laid out in full, in the large layout.
    under = [at for at in trie.nodes(3) if trie.path(at)[0] < trie.direct] or trie.nodes(3)
    trie.clear_filter_bit(trie.filter_bit(trie.path(under[0])))


REFUSED = [self_child, child_cycle, two_parents, child_before_parent, orphan_claims_itself,
           last_table_past_the_end, empty_slot_with_children,
           root_is_a_key, row_one_too_long, row_one_too_short, hash_table_twice_as_large,
           hash_table_half_as_large, depth_one_less, depth_one_more, filter_denies_two,
           filter_denies_three, filter_denies_three_of_a_first]


@pytest.fixture(autouse=True)
def cache_home(tmp_path, monkeypatch):
    """The user's cache directory, in the test's own directory."""
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))


@pytest.fixture(scope="module", params=["small", "large"])
def saved(request, tmp_path_factory):
    """A dictionary, the bytes of its saved index (with the stamp that
    kavro.compiled gives the dictionary) and the outputs of a cutter on the
    index built from it."""
    directory = tmp_path_factory.mktemp(request.param)
    path = str(directory / "words.txt")
    words = CHECK_WORDS if request.param == "small" else large_words(9000) + CHECK_WORDS
    write_words(path, words)
    built = kavro_cutter(path)
    built.save_index(str(directory / "index"), compiled.sources_stamp([path])[0])
    with open(directory / "index", "rb") as f:
        data = f.read()
    return path, data, outputs(built, CHECK_TEXT)


def forge(data, change):
    forged = Forged(data)
    change(Trie(forged))
    return forged.bytes()


def mapped(directory, data, stamp):
    place = str(directory / "forged")
    with open(place, "wb") as f:
        f.write(data)
    return Cutter.from_index_file(place, stamp)


@pytest.mark.parametrize("change", REFUSED)
def test_forged_file_is_refused(tmp_path, saved, change):
    path, data, expected = saved
    stamp = compiled.sources_stamp([path])[0]
    cutter = mapped(tmp_path, forge(data, unchanged), stamp)
    assert cutter is not None and outputs(cutter, CHECK_TEXT) == expected
    forged = forge(data, change)
    assert forged != data
    assert mapped(tmp_path, forged, stamp) is None


def filter_marks_everything(trie):
    start = trie.forged.header["fragments_offset"]
    end = start + 8 * trie.forged.header["fragment_words"]
    trie.forged.data[start:end] = b"\xff" * (end - start)


def test_filter_that_marks_more_changes_no_word(tmp_path, saved):
    path, data, expected = saved
    cutter = mapped(tmp_path, forge(data, filter_marks_everything), compiled.sources_stamp([path])[0])
    assert cutter is not None
    assert outputs(cutter, CHECK_TEXT) == expected


def test_forged_file_beside_the_dictionary_is_rebuilt(monkeypatch, tmp_path, saved):
    path, data, expected = saved
    place = compiled.compiled_places(path)[0]
    with open(place, "wb") as f:
        f.write(forge(data, child_cycle))
    assert outputs(compiled.open_cutter(path), CHECK_TEXT) == expected
    # The file was written anew, and it is used from now on.
    with monkeypatch.context() as m:
        m.setattr(cykavro, "Kavro", NoLoading)
        assert outputs(compiled.open_cutter(path), CHECK_TEXT) == expected
    os.unlink(place)


def test_file_of_the_previous_format_is_refused_and_rebuilt(monkeypatch, saved):
    path, data, expected = saved
    old = Forged(data)
    old.header["version"] = 1
    old.header["depth"] = 0  # format 1 had zeros there
    place = compiled.compiled_places(path)[0]
    with open(place, "wb") as f:
        f.write(old.bytes())
    assert Cutter.from_index_file(place, compiled.sources_stamp([path])[0]) is None
    assert outputs(compiled.open_cutter(path), CHECK_TEXT) == expected
    with monkeypatch.context() as m:
        m.setattr(cykavro, "Kavro", NoLoading)
        assert outputs(compiled.open_cutter(path), CHECK_TEXT) == expected
    os.unlink(place)


# --- what the writer lays out ---------------------------------------------------------


EDITS = [("北京大", 4), ("中十", 3), ("中百", 3), ("中千", 2), ("中万", 2), ("北京", 0),
         ("国人", 5), ("国家", 6), ("国民", 2), ("国王", 1), ("国土", 1), ("国立", 1),
         ("国宝", 1), ("国画", 1), ("国语", 1), ("新词", 9)]


@pytest.mark.parametrize("words", [CHECK_WORDS, large_words(9000) + CHECK_WORDS],
                         ids=["small", "large"])
def test_edited_index_is_saved_in_order(tmp_path, words):
    # Edits that follow the index in place lay tables out anew at its end
    # and leave the old ones behind; the file holds only what walks reach.
    path = str(tmp_path / "words.txt")
    write_words(path, words)
    seg = cykavro.Kavro()
    seg.load_userdict(path)
    cutter = Cutter(seg)
    cutter.cut_text(CHECK_TEXT, "max", False, " ", False)  # the index, built
    for word, frequency in EDITS:
        kavro.add_word(seg, word, frequency)
    text = CHECK_TEXT + "".join(word for word, _ in EDITS)
    expected = outputs(cutter, text)
    cutter.save_index(str(tmp_path / "index"), STAMP)
    loaded = Cutter.from_index_file(str(tmp_path / "index"), STAMP)
    assert loaded is not None
    assert outputs(loaded, text) == expected
    # The depth is the trie's: one level fewer or more is refused.
    with open(tmp_path / "index", "rb") as f:
        data = f.read()
    for change in (depth_one_less, depth_one_more):
        assert mapped(tmp_path, forge(data, change), STAMP) is None


# --- whatever the bytes, a file that is taken cuts within its depth ------------------------

BOUND_TEXT = "北京大学生活在中国人民中间中一中二中九北方向北京大学生方向𠀀中国零值负值一二三"


def small_index():
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "words.txt")
        write_words(path, CHECK_WORDS)
        kavro_cutter(path).save_index(os.path.join(directory, "index"), STAMP)
        with open(os.path.join(directory, "index"), "rb") as f:
            return f.read()


SMALL_INDEX = small_index()
PAYLOAD_START = Forged(SMALL_INDEX).header["records_offset"]


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(edits=st.lists(st.tuples(st.integers(PAYLOAD_START, len(SMALL_INDEX) - 1),
                                st.integers(0, 255)), min_size=1, max_size=6),
       depth=st.sampled_from([None, 0, 1, 4, 5, 6, 40, 2 ** 20]))
def test_edited_bytes_are_refused_or_cut_within_the_depth(tmp_path_factory, edits, depth):
    forged = Forged(SMALL_INDEX)
    for at, value in edits:
        forged.data[at] = value
    if depth is not None:
        forged.header["depth"] = depth
    directory = tmp_path_factory.mktemp("edited")
    cutter = mapped(directory, forged.bytes(), STAMP)
    if cutter is None:
        return
    taken_depth = forged.header["depth"]
    n = len(BOUND_TEXT)
    best = cutter.cut_text(BOUND_TEXT, "max", True, "/", False).rstrip("\n").split("/")
    assert "".join(best) == BOUND_TEXT
    assert max(len(w) for w in best) <= max(1, taken_depth)
    every = cutter.cut_text(BOUND_TEXT, "all", True, "/", False).rstrip("\n").split("/")
    # Each start gives at most a word of each length up to the depth.
    assert len(every) <= n * max(1, taken_depth)
    assert all(len(w) <= max(1, taken_depth) and w in BOUND_TEXT for w in every)
