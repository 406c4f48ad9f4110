"""Python code that runs in the middle of a cut where the native index is in
use: a lookup of `log` through the builtins, a `get` that rebinds a global,
a property `cut`, an object's own attributes as the mapping, a signal
handler.  Each case either matches the model, where the model defines the
result, or at least ends without a crash and with words of the text.

The index of a mapping is built once the plain lookups have cut about a
code point per key since the mapping was indexed, so each case first cuts
a text long enough for that.
"""

import builtins
import gc
import math
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import kavro
from kavro import cykavro
from kavro.cykavro import Kavro

from conftest import under_sanitizer_or_valgrind

import model as model_module
from helpers import state_of
from model import Model

B = {"北": 2, "北京": 10, "京": 3, "北京大": 0, "北京大学": 20, "大": 5, "大学": 8, "学": 4}
WARM_UP = "北京大学" * 20


def loaded(mapping, cls=Kavro, total=52):
    seg = cls()
    seg.__setstate__((mapping, 4, total, 7))
    seg.cut(WARM_UP, "max")
    return seg


@pytest.fixture
def restore_log():
    saved = cykavro.__dict__.get("log")
    had_getattr = hasattr(builtins, "__getattr__")
    saved_getattr = getattr(builtins, "__getattr__", None)
    yield
    cykavro.log = saved
    if had_getattr:
        builtins.__getattr__ = saved_getattr
    elif hasattr(builtins, "__getattr__"):
        del builtins.__getattr__


@pytest.mark.parametrize("mode", ["max", "search"])
@pytest.mark.parametrize("repeat", [1, 50])
def test_log_from_the_builtins_that_swaps_the_mapping(restore_log, mode, repeat):
    seg = loaded(dict(B))
    other = {"中": 0, "中国": 10, "国": 3}
    armed = [True]

    def lazy(name):
        if name != "log":
            raise AttributeError(name)
        if armed[0]:
            armed[0] = False
            seg.__setstate__((dict(other), 4, 52, 7))
            seg.cut("中国" * 20, "max")  # indexes the new mapping, drops the old
        return math.log

    del cykavro.log
    builtins.__getattr__ = lazy
    text = "北京大学" * repeat
    words = seg.cut(text, mode)
    assert not armed[0]
    # The words are those of the mapping put in place (none of whose keys
    # is in the text), each one alive and a piece of the text.
    expected = list(text) if mode == "max" else []
    assert words == expected


@pytest.mark.parametrize("mode", ["max", "all", "search"])
def test_attributes_of_an_object_as_the_mapping(mode):
    class Holder:
        pass

    holder = Holder()
    for key, value in B.items():
        setattr(holder, key, value)
    seg = loaded(holder.__dict__)
    model = Model(holder.__dict__, 52)
    setattr(holder, "北京大学", -1)
    delattr(holder, "大学")
    for text in ("北京大学", WARM_UP):
        assert seg.cut(text, mode) == model.cut(text, mode)


def looked_up_cut(base, mapping_of):
    class Lookups(base):
        """The second lookup of `cut` after arming (the one for the inner
        cut of "search") makes 北 and 学 prefixes only."""

        armed = None

        @property
        def cut(self):
            if Lookups.armed is not None:
                Lookups.armed -= 1
                if Lookups.armed == 0:
                    mapping = mapping_of(self)
                    mapping["北"] = 0
                    mapping["学"] = 0
            return base.cut.__get__(self)

    return Lookups


def test_lookup_of_cut_that_changes_the_mapping_of_the_graph():
    results = []
    for base, mapping_of in ((Kavro, lambda s: s.__reduce__()[2][0]), (Model, lambda s: s.dict)):
        obj = looked_up_cut(base, mapping_of)()
        if base is Kavro:
            obj.__setstate__((dict(B), 4, 52, 7))
        else:
            obj.dict, obj.total_count = dict(B), 52
        obj.cut(WARM_UP, "max")
        type(obj).armed = 2
        results.append(obj.cut("北京大学", "search"))
    assert results[0] == results[1] == ["北京", "北京大学", "京", "大", "大学"]


def test_log_is_looked_up_before_get():
    results = []
    for obj, module in ((Kavro(), cykavro), (Model(), model_module)):
        original = module.log

        class Rebinding(dict):
            # The word graph asks for 北京大学 once alone; the scoring asks
            # again, between its lookup of `log` and its call.
            asked = 0

            def get(self, *args):
                if args == ("北京大学",):
                    Rebinding.asked += 1
                    if Rebinding.asked == 2:
                        module.log = lambda x: -100.0
                return dict.get(self, *args)

        try:
            if isinstance(obj, Kavro):
                obj.__setstate__((Rebinding(B), 4, 52, 7))
            else:
                obj.dict, obj.total_count = Rebinding(B), 52
            results.append(obj.cut("北京大学", "max"))
        finally:
            module.log = original
    assert results[0] == results[1] == ["北京大学"]


@pytest.mark.parametrize("value, direction", [
    (2 ** 64, "large"), (2 ** 31, "large"), (99999999999999999999999, "large"),
    (-2 ** 31 - 1, "small"), (-2 ** 64, "small"),
])
def test_overflow_says_which_way(write_dict, value, direction):
    with pytest.raises(OverflowError, match=direction):
        Kavro().__setstate__(({}, value, 0, 0))
    with pytest.raises(OverflowError, match=direction):
        Kavro().load_userdict(write_dict([f"北京 {value}"]))


# --- signals during a long cut ----------------------------------------------

LONG = "北京大学生" * 1_000_000  # 5 M code points, about a second per mode


@pytest.fixture
def timer():
    if not hasattr(signal, "setitimer"):
        pytest.skip("no interval timer")
    previous = signal.getsignal(signal.SIGALRM)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("mode", ["max", "all", "search"])
def test_signal_handlers_run_during_a_long_cut(timer, mode):
    seg = loaded(dict(B))
    expected = Model(dict(B), 52).cut("北京大学生" * 3, mode)
    during = []

    def handler(signum, frame):
        during.append(in_cut[0])

    signal.signal(signal.SIGALRM, handler)
    in_cut = [True]
    signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
    words = seg.cut(LONG, mode)
    in_cut[0] = False
    signal.setitimer(signal.ITIMER_REAL, 0)
    # Pending signals are handled once when they are checked, so more than
    # one call during the cut means the cut checked for them as it went.
    assert during.count(True) >= 3
    assert words[:len(expected)] == expected


@pytest.mark.parametrize("mode", ["max", "all", "search"])
@pytest.mark.parametrize("meddle", ["raise", "swap", "rebind log", "clear", "clear the graph's",
                                    "add words", "remove a word"])
def test_signal_handler_that_meddles(timer, restore_log, mode, meddle):
    seg = loaded(dict(B))
    calls = []
    # Imported here: not by a handler in the middle of an import.
    add_word, remove_word = kavro.add_word, kavro.remove_word

    class Stop(Exception):
        pass

    cutting = [False]

    def handler(signum, frame):
        calls.append(1)
        # While the cut runs only (a signal still due after it must not
        # raise), and at every call: a collection that a signal check runs
        # may call a handler inside a finalizer, which ignores what it
        # raises.
        if meddle == "raise" and cutting[0]:
            raise Stop
        if meddle == "swap" and len(calls) == 1:
            seg.__setstate__(({"中": 0, "中国": 10, "国": 3}, 4, 52, 7))
            seg.cut("中国" * 20, "max")
        if meddle == "rebind log":
            cykavro.log = lambda x: 0.0
        if meddle == "clear" and len(calls) == 1:
            seg.__reduce__()[2][0].clear()
        # The first check comes as the block begins, the second halfway
        # through its graph.
        if meddle == "clear the graph's" and len(calls) == 2:
            seg.__reduce__()[2][0].clear()
        # Edits of the index that the cut holds: they edit a copy of it.
        if meddle == "add words":
            add_word(seg, "北京大学生" + "生" * len(calls), 50)
            add_word(seg, "京大", 60)
        if meddle == "remove a word" and len(calls) == 1:
            remove_word(seg, "大学")

    if meddle == "clear the graph's":
        # A Python log: the block goes the graph's way, whose scan reads the
        # index until the mapping changes under it.
        cykavro.log = lambda x: math.log(x)

    text = LONG[:2_000_000]  # two checks at least, and a short way for the graph
    # From 3.12 on a signal check may run the collector first; a handler
    # called inside a finalizer it runs would have its exception ignored.
    gc.collect()
    gc.disable()
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
    try:
        # A signal due while a first Stop unwinds may raise another: each is
        # caught outside, once the cut is marked done.
        try:
            cutting[0] = True
            words = seg.cut(text, mode)
        finally:
            cutting[0] = False
    except Stop:
        words = None
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        gc.enable()
    cykavro.log = math.log
    assert calls
    if meddle == "raise":
        assert words is None
        # The segmenter is as it was.
        assert seg.cut("北京大学", mode) == Model(dict(B), 52).cut("北京大学", mode)
    else:
        # Every word is a piece of the text at its place.
        assert all(type(w) is str for w in words)
        if mode == "max":
            assert "".join(words) == text
        if meddle in ("add words", "remove a word"):
            mapping, _, total, _ = state_of(seg)
            assert seg.cut("北京大学生" * 3, mode) == Model(dict(mapping), total).cut(
                "北京大学生" * 3, mode)


# --- what a segmenter keeps -----------------------------------------------------

def run_child(code, cwd):
    # From a folder of its own, so that the installed package is imported.
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=str(cwd),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout.decode().split()


MEASURE = f"""
    import sys
    sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
    from resident import resident
    from kavro.cykavro import Kavro
"""


MEASURABLE = pytest.mark.skipif(
    not sys.platform.startswith("linux") or under_sanitizer_or_valgrind(),
    reason="reads /proc; the sanitizers' allocator keeps what is freed")


@MEASURABLE
@pytest.mark.parametrize("mode", ["max", "all", "search"])
def test_a_long_cut_keeps_no_large_buffers(tmp_path, mode):
    kept, = run_child(MEASURE + """
    seg = Kavro()
    seg.__setstate__(({"北": 2, "北京": 10, "京": 3, "大": 5, "大学": 8, "学": 4, "学生": 6,
                       "生": 1}, 4, 52, 7))
    seg.cut("北京大学生" * 20, "%s")
    before = resident()
    words = seg.cut("北京大学生" * 800000, "%s")
    del words
    print(resident() - before)
    """ % (mode, mode), tmp_path)
    # The cut's buffers for 4 M code points take well over 100 MB.
    assert int(kept) < 24 << 20


@MEASURABLE
def test_small_segmenters_are_small(tmp_path):
    per_segmenter, = run_child(MEASURE + """
    def small(i):
        seg = Kavro()
        base = chr(0x4E00 + 8 * i)
        words = {base + chr(0x4E01 + 8 * i + k): 5 for k in range(7)}
        words[base] = 3
        seg.__setstate__((words, 2, 38, 8))
        seg.cut("".join(words) * 4, "max")  # builds its index
        return seg

    first = [small(i) for i in range(20)]
    before = resident()
    many = [small(i) for i in range(20, 520)]
    print((resident() - before) // 500)
    """, tmp_path)
    assert int(per_segmenter) <= 64 * 1024


def test_override_set_on_the_object_after_the_dispatch_found_none():
    class Sub(Kavro):
        pass

    seg = Sub()
    seg.__setstate__((dict(B), 4, 52, 7))
    assert seg.cut(WARM_UP, "search")  # the inner cuts find no override
    calls = []
    seg.cut = lambda text, mode: calls.append((text, mode)) or [text]
    assert Kavro.cut(seg, "北京大学", "search") == ["北京大学"]
    assert calls == [("北京大学", "all")]
