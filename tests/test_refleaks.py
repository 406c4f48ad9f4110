"""Reference and memory leak hunting, in the manner of CPython's -R runs.

Each operation, successful or failing, is repeated in batches: warm-up
batches first (caches, interned strings, free lists), then measured
batches.  A leak of one reference or one block per call grows every
measured batch by about the batch size, while the noise of the
interpreter does not grow steadily; an operation fails when every measured
batch grows past half a batch.

What is measured, where the interpreter offers it:

* ``sys.getallocatedblocks()``: live pymalloc blocks (0 and skipped under
  PYTHONMALLOC=malloc, where the sanitizer build's leak checker takes over);
* ``sys.gettotalrefcount()``: debug builds only;
* the reference counts of the objects that the operation touches (None, the
  segmenter, its mapping, the arguments, the type, the module globals), which
  a release build shows too.

The module's own C++ allocations are left to LeakSanitizer in the sanitizer
run of scripts/check-memory.sh: glibc's counts of memory in use include the
per-thread caches of freed blocks, which fill slowly and would read as a
leak here.
"""

import gc
import pickle
import sys
import warnings

import pytest

from kavro import cykavro
from kavro.cykavro import Kavro, __pyx_unpickle_Kavro as unpickle

from helpers import Pieces, raw_call

BATCH = 40
WARMUP_BATCHES = 10
MEASURED_BATCHES = 6

DICTIONARY = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4",
              "中国 10", "中国人 5", "人民 7"]
TEXT = "北京大学的中国人民, ok 3.14! 北京，大学\u3000end"


def _meters(probes):
    """The measures available here: name -> (read, limit per batch)."""
    meters = {}
    if sys.getallocatedblocks() > 0:
        meters["blocks"] = (sys.getallocatedblocks, BATCH // 2)
    if hasattr(sys, "gettotalrefcount"):
        meters["refs"] = (sys.gettotalrefcount, BATCH // 2)
    for index, probe in enumerate(probes):
        meters[f"refcount of probe {index} ({type(probe).__name__})"] = (
            lambda probe=probe: sys.getrefcount(probe), BATCH // 2)
    return meters


def leaks(operation, probes=()):
    """Runs `operation` in batches; returns the measures that grew steadily,
    each with its growth per measured batch."""
    meters = _meters(probes)
    for _ in range(WARMUP_BATCHES * BATCH):
        operation()
    growth = {name: [] for name in meters}
    for _ in range(MEASURED_BATCHES):
        gc.collect()
        before = {name: read() for name, (read, _) in meters.items()}
        for _ in range(BATCH):
            operation()
        gc.collect()
        for name, (read, _) in meters.items():
            growth[name].append(read() - before[name])
    return {name: deltas for name, deltas in growth.items()
            if min(deltas) > meters[name][1]}


@pytest.fixture(scope="module", autouse=True)
def frozen_heap():
    # Everything alive now is moved out of the collector's sight, so that the
    # many collections below cost little.
    gc.collect()
    if hasattr(gc, "freeze"):
        gc.freeze()
    yield
    if hasattr(gc, "unfreeze"):
        gc.unfreeze()


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    root = tmp_path_factory.mktemp("refleak-dicts")

    def write(name, data):
        path = root / name
        path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
        return str(path)

    lines = "\n".join(DICTIONARY) + "\n"
    return {
        "good": write("good.txt", lines),
        "crlf bom": write("crlf.txt", "\ufeff" + lines.replace("\n", "\r\n")),
        "empty": write("empty.txt", ""),
        "blank line": write("blank.txt", "北京 10\n\n大学 8\n"),
        "one field": write("one.txt", "北京 10\n大学\n"),
        "tab": write("tab.txt", "北京\t10\n"),
        "two spaces": write("two.txt", "北京  10\n"),
        "fraction": write("fraction.txt", "北京 12.5\n"),
        "word freq": write("word.txt", "北京 many\n"),
        "overflow": write("overflow.txt", "北京 10\n大学 2147483648\n"),
        "underflow": write("underflow.txt", "北京 -2147483649\n"),
        "bad utf-8": write("bad.txt", "北京 10\n".encode("utf-8") + b"\xff\xfe 3\n"),
        "missing": str(root / "missing.txt"),
        "directory": str(root),
    }


@pytest.fixture
def seg(files):
    s = Kavro()
    s.load_userdict(files["good"])
    return s


def raises(exception, function, *args, **kwargs):
    def call():
        try:
            function(*args, **kwargs)
        except exception:
            return
        raise AssertionError(f"{function!r} did not raise {exception.__name__}")
    return call


class Sub(Kavro):
    pass


class Slotted(Kavro):
    __slots__ = ("extra",)


class RaisingGet(dict):
    def get(self, *args):
        raise KeyError("get refused")


class OddValues(dict):
    """Values that cannot be compared with an int."""

    def get(self, key, default=None):
        return object() if len(key) > 1 else dict.get(self, key, default)


class RaisingIndex:
    def __int__(self):
        raise ArithmeticError("no int")


class IntSubclass(int):
    pass


class IntSubclassFromInt:
    def __int__(self):
        return IntSubclass(3)


def _loaded_state(files):
    s = Kavro()
    s.load_userdict(files["good"])
    return s.__reduce__()[2]


# --- successful operations -----------------------------------------------------


@pytest.mark.parametrize("mode", ["max", "all", "search"])
@pytest.mark.parametrize("mapping", ["dict", "dict subclass"])
def test_cut_does_not_leak(seg, mode, mapping):
    if mapping == "dict subclass":
        class D(dict):
            pass
        state = seg.__reduce__()[2]
        seg.__setstate__((D(state[0]),) + state[1:])
    mapping = seg.__reduce__()[2][0]
    assert not leaks(lambda: seg.cut(TEXT, mode), probes=(seg, mapping, TEXT, mode))


class OwnCut(Kavro):
    """Kavro's cut as a subclass's own: segment's words come by seg.cut."""

    def cut(self, text, mode):
        return super().cut(text, mode)


class Inventing(Kavro):
    """A cut that gives a word which is not in its text."""

    def cut(self, text, mode):
        return super().cut(text, mode) + ["人民"]


def first_and_rest(spans):
    """A tokenize iterator read one span, then dropped."""
    next(spans, None)


@pytest.mark.parametrize("read", [list, first_and_rest])
@pytest.mark.parametrize("unit", ["code_point", "utf8", "utf16"])
@pytest.mark.parametrize("mode", ["max", "all", "search"])
@pytest.mark.parametrize("cls", [Kavro, OwnCut])
def test_tokenize_does_not_leak(files, cls, mode, unit, read):
    import kavro
    seg = cls()
    seg.load_userdict(files["good"])
    # Places past the interpreter's own small ints, astral code points.
    text = TEXT + "😀" + "北京大学" * 100
    assert not leaks(lambda: read(kavro.tokenize(seg, text, mode, unit=unit)),
                     probes=(seg, text, mode, unit))


@pytest.mark.parametrize("cls, unit, exception", [
    (Kavro, "bytes", ValueError), (Kavro, None, ValueError),
    (Inventing, "utf8", ValueError)])
def test_refused_tokenize_does_not_leak(files, cls, unit, exception):
    import kavro
    seg = cls()
    seg.load_userdict(files["good"])
    assert not leaks(raises(exception, kavro.tokenize, seg, TEXT, "all",
                            unit=unit), probes=(seg, unit))


class OwnMapping(dict):
    pass


@pytest.mark.parametrize("mapping", [dict, OwnMapping])
def test_word_edit_and_line_fault_do_not_leak(mapping):
    from kavro import cytext
    words = mapping({"北": 2, "北京": 3})
    assert not leaks(lambda: cytext.word_edit(words, "北京大学", 5, (2, 5, 2)),
                     probes=(words,))
    for line in ("北京 x", "北京 99999999999", "", "北京 5"):
        assert not leaks(lambda: cytext.line_fault(line), probes=(line,))


@pytest.mark.parametrize("name", ["good", "crlf bom", "empty"])
def test_load_userdict_does_not_leak(files, name):
    seg = Kavro()
    path = files[name]
    assert not leaks(lambda: seg.load_userdict(path), probes=(seg, path))


def test_object_lifecycle_does_not_leak(files):
    path = files["good"]

    def make_and_drop():
        s = Sub()
        s.attribute = [1]
        s.load_userdict(path)
        s.__init__()
        Slotted().load_userdict(path)

    assert not leaks(make_and_drop, probes=(Sub, Slotted, Kavro, path))


def test_cycle_through_mapping_is_collected():
    def make_cycle():
        s = Sub()
        mapping = {"北": 0, "北京": 3, "self": s}
        s.__setstate__((mapping, 2, 3, 1, {"back": s}))
        s.cut("北京", "max")

    assert not leaks(make_cycle, probes=(Sub,))


@pytest.mark.parametrize("protocol", [0, 2, pickle.HIGHEST_PROTOCOL])
@pytest.mark.parametrize("cls", [Kavro, Sub, Slotted])
def test_pickle_round_trip_does_not_leak(files, cls, protocol):
    seg = cls()
    seg.load_userdict(files["good"])
    if cls is Sub:
        seg.attribute = "kept"
    bare = cls()
    mapping = seg.__reduce__()[2][0]

    def round_trip():
        pickle.loads(pickle.dumps(seg, protocol))
        pickle.loads(pickle.dumps(bare, protocol))

    assert not leaks(round_trip, probes=(seg, bare, mapping, cls, unpickle))


def test_setstate_and_reconstructor_do_not_leak(files):
    state = _loaded_state(files)
    seg = Sub()
    long_state = state + ({"a": 1}, "ignored")
    floats = (state[0], 2.9, 3.5, True)

    def apply():
        seg.__setstate__(state)
        seg.__setstate__(long_state)
        seg.__setstate__(floats)
        unpickle(Kavro, 227018099, state)
        unpickle(Sub, 227018099, long_state)
        unpickle(__pyx_type=Kavro, __pyx_checksum=227018099.0, __pyx_state=None)
        Kavro().__setstate__(long_state)

    assert not leaks(apply, probes=(seg, state[0], Sub, Kavro, long_state))


def test_override_dispatch_does_not_leak(files):
    class Echo(Kavro):
        def cut(self, text, mode):
            return Kavro.cut(self, text, mode)

    seg = Echo()
    seg.load_userdict(files["good"])
    single = Sub()
    single.load_userdict(files["good"])
    single.cut = lambda text, mode: [text]

    def search():
        seg.cut("北京大学", "search")
        Kavro.cut(single, "北京大学", "search")

    assert not leaks(search, probes=(seg, single, Echo))


@pytest.mark.parametrize("action", ["ignore", "error"])
def test_int_conversion_warning_does_not_leak(files, action):
    # An int subclass from __int__ is a DeprecationWarning: let pass, or
    # turned into the exception that ends __setstate__.
    mapping = _loaded_state(files)[0]
    state = (mapping, IntSubclassFromInt(), 1, 1)
    seg = Kavro()
    if action == "error":
        setstate = raises(DeprecationWarning, seg.__setstate__, state)
    else:
        def setstate():
            seg.__setstate__(state)

    def convert():
        with warnings.catch_warnings():
            warnings.simplefilter(action, DeprecationWarning)
            setstate()

    assert not leaks(convert, probes=(seg, state, mapping))


# --- failing operations ----------------------------------------------------------


LOAD_FAILURES = [
    ("blank line", IndexError), ("one field", IndexError), ("tab", IndexError),
    ("two spaces", ValueError), ("fraction", ValueError), ("word freq", ValueError),
    ("overflow", OverflowError), ("underflow", OverflowError),
    ("bad utf-8", UnicodeDecodeError), ("missing", FileNotFoundError),
    ("directory", OSError),
]


@pytest.mark.parametrize("name, exception", LOAD_FAILURES, ids=[n for n, _ in LOAD_FAILURES])
def test_failed_load_does_not_leak(files, name, exception):
    seg = Kavro()
    path = files[name]
    assert not leaks(raises(exception, seg.load_userdict, path), probes=(seg, path))


class PathText(str):
    pass


@pytest.mark.parametrize("argument", [None, b"path", 3, PathText("x")],
                         ids=["None", "bytes", "int", "str subclass"])
def test_bad_load_argument_does_not_leak(argument):
    seg = Kavro()
    assert not leaks(raises(TypeError, seg.load_userdict, argument), probes=(seg, argument))


CUT_ARGUMENT_FAULTS = [
    ((), {}), (("北京",), {}), (("北京", "all", "x"), {}), ((), {"text": "北京"}),
    (("北京",), {"mode": "all", "lang": "zh"}), (("北京", "all"), {"text": "x"}),
    ((b"x", "all"), {}), (("北京", 1), {}), (("北京",), {"mode": "all", 1: 2}),
]


@pytest.mark.parametrize("args, kwargs", CUT_ARGUMENT_FAULTS,
                         ids=[str(i) for i in range(len(CUT_ARGUMENT_FAULTS))])
def test_bad_cut_arguments_do_not_leak(seg, args, kwargs):
    assert not leaks(raises(TypeError, raw_call, seg.cut, args, kwargs), probes=(seg,) + args)


@pytest.mark.parametrize("loaded, text, mode, exception", [
    (True, "北京", "fast", ValueError), (True, "北京", None, ValueError),
    (True, None, "max", TypeError),
    (False, "北京大学", "max", AttributeError), (False, "北京大学", "all", AttributeError),
    (False, "北京大学", "search", AttributeError),
], ids=["bad mode", "None mode", "None text", "max without dictionary",
        "all without dictionary", "search without dictionary"])
def test_cut_errors_do_not_leak(files, loaded, text, mode, exception):
    seg = Kavro()
    if loaded:
        seg.load_userdict(files["good"])
    assert not leaks(raises(exception, seg.cut, text, mode), probes=(seg, mode))


@pytest.mark.parametrize("mapping, exception", [
    (RaisingGet({"北": 0}), KeyError), (OddValues({"北": 0}), TypeError), (3, AttributeError),
], ids=["get raises", "values not comparable", "no get"])
@pytest.mark.parametrize("mode", ["max", "all", "search"])
def test_failing_mapping_does_not_leak(mapping, exception, mode):
    seg = Kavro()
    seg.__setstate__((mapping, 2, 10, 1))
    assert not leaks(raises(exception, seg.cut, "北京大学", mode), probes=(seg, mapping))


@pytest.mark.parametrize("args, kwargs, exception", [
    ((1,), {}, TypeError), ((), {"x": 1}, TypeError), ((), {1: 2}, TypeError),
])
def test_bad_init_arguments_do_not_leak(args, kwargs, exception):
    assert not leaks(raises(exception, raw_call, Kavro, args, kwargs), probes=(Kavro,))


UNPICKLE_FAULTS = [
    ((Kavro, 227018099), {}, TypeError),
    ((Kavro, 227018099, None, 1), {}, TypeError),
    ((Kavro,), {"__pyx_checksum": 227018099, "__pyx_state": None, "x": 1}, TypeError),
    ((Kavro, 227018099, None), {"__pyx_type": Kavro}, TypeError),
    ((), {"__pyx_type": Kavro, 1: 2, "__pyx_checksum": 1, "__pyx_state": None}, TypeError),
    ((Kavro, 12345, None), {}, pickle.PickleError),
    ((Kavro, "227018099", None), {}, TypeError),
    ((Kavro, 2 ** 40, None), {}, OverflowError),
    ((Kavro, RaisingIndex(), None), {}, ArithmeticError),
    ((dict, 227018099, None), {}, TypeError),
    ((Kavro, 227018099, [None, 0, 0, 0]), {}, TypeError),
    ((Kavro, 227018099, ({},)), {}, IndexError),
    ((Kavro, 227018099, ({}, 1, "x", 0)), {}, TypeError),
    ((Kavro, 227018099, ({}, 1, 2, 2 ** 31)), {}, OverflowError),
    ((Sub, 227018099, ({}, 1, 2, 3, 5)), {}, TypeError),
]


@pytest.mark.parametrize("args, kwargs, exception", UNPICKLE_FAULTS,
                         ids=[str(i) for i in range(len(UNPICKLE_FAULTS))])
def test_failed_reconstructor_does_not_leak(args, kwargs, exception):
    probes = tuple(a for a in args if not isinstance(a, int)) + (Kavro, Sub)
    assert not leaks(raises(exception, raw_call, unpickle, args, kwargs), probes=probes)


class NamedState(tuple):
    pass


@pytest.mark.parametrize("state, exception", [
    (None, TypeError), ([{}, 0, 0, 0], TypeError), (NamedState(({}, 0, 0, 0)), TypeError),
    (({},), IndexError), (({}, 0, 0), IndexError), (({}, RaisingIndex(), 0, 0), ArithmeticError),
    (({}, 0, 0, 2 ** 31), OverflowError), (({}, 0, 0, 0, 7), TypeError),
], ids=["None", "list", "tuple subclass", "one item", "three items", "int raises",
        "overflow", "update refuses"])
def test_failed_setstate_does_not_leak(state, exception):
    seg = Sub()
    assert not leaks(raises(exception, seg.__setstate__, state), probes=(seg, state))


def test_raising_overrides_do_not_leak(files):
    class Refusing(Kavro):
        def cut(self, text, mode):
            if mode == "all":
                raise LookupError("inner cut refused")
            return Kavro.cut(self, text, mode)

    class Hidden(Kavro):
        def __getattribute__(self, name):
            if name == "cut":
                raise AttributeError("hidden")
            return object.__getattribute__(self, name)

    refusing = Refusing()
    refusing.load_userdict(files["good"])
    hidden = Hidden()
    hidden.load_userdict(files["good"])

    def call():
        raises(LookupError, refusing.cut, "北京大学", "search")()
        raises(AttributeError, Kavro.cut, hidden, "北京大学", "search")()

    assert not leaks(call, probes=(refusing, hidden, Refusing, Hidden))


@pytest.mark.parametrize("name, value, exception", [
    ("re_split", None, NameError), ("re_zh", None, NameError), ("log", None, NameError),
    ("re_split", Pieces(RuntimeError), RuntimeError),
    ("re_split", Pieces(["北京", 3]), TypeError),
    ("re_split", Pieces([None]), TypeError),
    ("re_zh", Pieces(RuntimeError), RuntimeError),
    ("log", lambda x: 1 / 0, ZeroDivisionError),
    ("log", lambda x: "no float", TypeError),
], ids=["no re_split", "no re_zh", "no log", "split raises", "odd piece", "None piece",
        "findall raises", "log raises", "log not float"])
@pytest.mark.parametrize("mode", ["max", "search"])
def test_failing_globals_do_not_leak(restore_globals, seg, name, value, exception, mode):
    if value is None:
        delattr(cykavro, name)
    else:
        setattr(cykavro, name, value)
    probes = (seg,) if value is None else (seg, value)
    assert not leaks(raises(exception, seg.cut, "北京大学", mode), probes=probes)


def test_reduce_without_reconstructor_does_not_leak(restore_globals, seg):
    del cykavro.__pyx_unpickle_Kavro
    assert not leaks(raises(NameError, seg.__reduce__), probes=(seg,))


def test_rebound_globals_that_work_do_not_leak(restore_globals, seg):
    import math
    import re
    cykavro.re_split = re.compile("([,;:.?!\\s\\r\\n])")
    cykavro.re_zh = re.compile("[\u4e00-\u9fd5]")
    cykavro.log = lambda x: math.log(x)
    assert not leaks(lambda: seg.cut(TEXT, "search"), probes=(seg, cykavro.log))


# --- the measurement itself ----------------------------------------------------------


def test_a_leak_is_seen():
    kept = []
    probe = object()
    found = leaks(lambda: kept.append((probe, [])), probes=(probe,))
    assert "refcount of probe 0 (object)" in found
    if sys.getallocatedblocks() > 0:
        assert "blocks" in found
