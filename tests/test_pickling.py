import collections
import copy
import pickle
import warnings

import pytest

import kavro
from kavro import cykavro
from kavro.cykavro import Kavro

from conftest import BEIJING
from helpers import state_of

unpickle = cykavro.__pyx_unpickle_Kavro


class Sub(Kavro):
    def __new__(cls, *args):
        raise AssertionError("__new__ of the subclass must not run")

    def __init__(self, *args):
        raise AssertionError("__init__ of the subclass must not run")


class Plain(Kavro):
    pass


class Slotted(Kavro):
    __slots__ = ("extra",)


class Recording(Kavro):
    def __setstate__(self, state):
        self.seen = state
        Kavro.__setstate__(self, state)


def test_reduce_forms(beijing):
    assert Kavro().__reduce__() == (unpickle, (Kavro, 227018099, (None, 0, 0, 0)))
    reduced = beijing.__reduce__()
    assert len(reduced) == 3 and reduced[:2] == (unpickle, (Kavro, 227018099, None))
    assert reduced[2] == (state_of(beijing)[0], 4, 52, 7)
    assert reduced[2][0] is state_of(beijing)[0]
    empty_plain = Plain.__new__(Plain).__reduce__()
    assert empty_plain == (unpickle, (Plain, 227018099, None), (None, 0, 0, 0, {}))
    assert Slotted().__reduce__() == (unpickle, (Slotted, 227018099, (None, 0, 0, 0)))


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_round_trip_every_protocol(beijing, protocol):
    back = pickle.loads(pickle.dumps(beijing, protocol))
    assert type(back) is Kavro
    assert state_of(back) == state_of(beijing)
    for mode in ("max", "all", "search"):
        assert back.cut("北京大学, 北京的大学", mode) == beijing.cut("北京大学, 北京的大学", mode)
    fresh = pickle.loads(pickle.dumps(Kavro(), protocol))
    assert state_of(fresh) == (None, 0, 0, 0)


# Pickles written by hand in the stored form: the reconstructor
# kavro.cykavro.__pyx_unpickle_Kavro, the class, 227018099, the state tuple.
STORED = {
    0: (
        b"ckavro.cykavro\n__pyx_unpickle_Kavro\np0\n(ckavro.cykavro\nKavro\np1\n"
        b"I227018099\nNtp2\nRp3\n((dp4\nV\\u4e2d\np5\nI0\nsV\\u4e2d\\u56fd\np6\nI10\ns"
        b"I2\nI10\nI1\ntp7\nb."
    ),
    2: (
        b"\x80\x02ckavro.cykavro\n__pyx_unpickle_Kavro\nq\x00ckavro.cykavro\nKavro\nq\x01"
        b"J\x73\x05\x88\x0dN\x87q\x02Rq\x03(}q\x04(X\x03\x00\x00\x00\xe4\xb8\xadq\x05K\x00"
        b"X\x06\x00\x00\x00\xe4\xb8\xad\xe5\x9b\xbdq\x06K\nuK\x02K\nK\x01tq\x07b."
    ),
    4: (
        b"\x80\x04\x8c\rkavro.cykavro\x94"
        b"\x8c\x14__pyx_unpickle_Kavro\x94\x93\x94h\x00\x8c\x05Kavro\x94\x93\x94"
        b"J\x73\x05\x88\x0dN\x87\x94R\x94(}\x94(\x8c\x03\xe4\xb8\xad\x94K\x00"
        b"\x8c\x06\xe4\xb8\xad\xe5\x9b\xbd\x94K\nuK\x02K\nK\x01t\x94b."
    ),
}


@pytest.mark.parametrize("protocol", sorted(STORED))
def test_stored_pickles_stay_readable(protocol):
    seg = pickle.loads(STORED[protocol])
    assert type(seg) is Kavro
    assert state_of(seg) == ({"中": 0, "中国": 10}, 2, 10, 1)
    assert seg.cut("中国", "max") == ["中国"]


def test_stored_plain_form_pickle():
    data = (
        b"\x80\x02ckavro.cykavro\n__pyx_unpickle_Kavro\nq\x00ckavro.cykavro\nKavro\nq\x01"
        b"J\x73\x05\x88\x0d(NK\x05K\x07K\x03tq\x02\x87q\x03Rq\x04."
    )
    assert state_of(pickle.loads(data)) == (None, 5, 7, 3)


def test_copy_shares_and_deepcopy_copies_the_mapping(beijing):
    shallow = copy.copy(beijing)
    deep = copy.deepcopy(beijing)
    assert state_of(shallow)[0] is state_of(beijing)[0]
    assert state_of(deep)[0] is not state_of(beijing)[0]
    assert state_of(deep) == state_of(beijing)
    assert deep.cut("北京大学", "all") == beijing.cut("北京大学", "all")


def test_subclass_new_and_init_not_called_but_setstate_is(load):
    s = Plain()
    s.__setstate__((state_of(load(BEIJING))[0], 4, 52, 7))
    s.colour = "red"
    data = pickle.dumps(s)
    # Sub refuses __new__ and __init__; unpickling must not call them.
    obj = unpickle(Sub, 227018099, None)
    assert type(obj) is Sub and state_of(obj) == (None, 0, 0, 0)
    rec = Recording.__new__(Recording)
    rec.colour = "blue"
    back = pickle.loads(pickle.dumps(rec))
    assert back.seen == (None, 0, 0, 0, {"colour": "blue"})
    assert back.colour == "blue"
    plain_back = pickle.loads(data)
    assert plain_back.colour == "red" and state_of(plain_back) == state_of(s)


def test_slots_values_are_not_part_of_the_state():
    s = Slotted()
    s.extra = 5
    back = pickle.loads(pickle.dumps(s))
    assert not hasattr(back, "extra")


@pytest.mark.parametrize(
    "state, expected",
    [
        (({"a": 1}, 1.9, True, 2), ({"a": 1}, 1, 1, 2)),
        (("anything", -2147483648, 2147483647, 0), ("anything", -2147483648, 2147483647, 0)),
        ((None, 0, 0, 0, {"ignored": 1}, "more"), (None, 0, 0, 0)),
    ],
)
def test_setstate_conversions(state, expected):
    seg = Kavro()
    assert seg.__setstate__(state) is None
    assert state_of(seg) == expected


class Number:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class MyInt(int):
    pass


@pytest.mark.parametrize(
    "item, error, message",
    [
        (2147483648, OverflowError, None),
        (-2147483649, OverflowError, None),
        ("3", TypeError, "an integer is required"),
        (None, TypeError, "an integer is required"),
        ([1], TypeError, "an integer is required"),
        (Number(1.5), TypeError, "__int__ returned non-int (type float)"),
        (Number(2 ** 40), OverflowError, None),
    ],
)
def test_failing_item_keeps_earlier_assignments(item, error, message):
    seg = Kavro()
    seg.__setstate__(({"x": 1}, 1, 2, 3))
    with pytest.raises(error) as info:
        seg.__setstate__(({"new": 1}, 7, item, 9))
    if message:
        assert str(info.value) == message
    assert state_of(seg) == ({"new": 1}, 7, 2, 3)


def test_int_subclass_from_int_warns():
    seg = Kavro()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        seg.__setstate__((None, Number(MyInt(4)), 0, 0))
    assert state_of(seg)[1] == 4
    assert [str(w.message) for w in caught if w.category is DeprecationWarning] == [
        "__int__ returned non-int (type MyInt).  The ability to return an instance of a "
        "strict subclass of int is deprecated, and may be removed in a future version of Python."
    ]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            seg.__setstate__((None, 1, Number(MyInt(5)), 0))
    assert state_of(seg)[1:3] == (1, 0)


@pytest.mark.parametrize(
    "state, error, message",
    [
        (None, TypeError, "'NoneType' object is not subscriptable"),
        ([None, 0, 0, 0], TypeError, "Expected tuple, got list"),
        (collections.namedtuple("S", "a b c d")(None, 0, 0, 0), TypeError, "Expected tuple, got S"),
        ((), IndexError, "tuple index out of range"),
        (({"a": 1}, 5), IndexError, "tuple index out of range"),
    ],
)
def test_setstate_refusals(state, error, message):
    seg = Kavro()
    with pytest.raises(error) as info:
        seg.__setstate__(state)
    assert str(info.value) == message


def test_short_state_assigns_what_it_reaches():
    seg = Kavro()
    with pytest.raises(IndexError):
        seg.__setstate__(({"a": 1}, 5))
    assert state_of(seg) == ({"a": 1}, 5, 0, 0)


def test_fifth_item_is_merged_by_update():
    p = Plain()
    p.keep = 1
    p.__setstate__((None, 0, 0, 0, [("added", 2)]))
    assert p.__dict__ == {"keep": 1, "added": 2}
    with pytest.raises(TypeError):
        p.__setstate__((None, 0, 0, 0, 5))
    seg = Kavro()
    seg.__setstate__((None, 0, 0, 0, {"x": 1}))
    assert not hasattr(seg, "x")


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "__pyx_unpickle_Kavro() takes exactly 3 positional arguments (0 given)"),
        ((Kavro, 1), {}, "__pyx_unpickle_Kavro() takes exactly 3 positional arguments (2 given)"),
        ((Kavro, 1, None, 4), {},
         "__pyx_unpickle_Kavro() takes exactly 3 positional arguments (4 given)"),
        ((Kavro,), {"__pyx_state": None},
         "__pyx_unpickle_Kavro() takes exactly 3 positional arguments (1 given)"),
        ((), {"__pyx_checksum": 1, "__pyx_state": None},
         "__pyx_unpickle_Kavro() takes exactly 3 positional arguments (0 given)"),
        ((Kavro,), {"__pyx_state": None, "bogus": 1},
         "__pyx_unpickle_Kavro() takes exactly 3 positional arguments (1 given)"),
        ((Kavro, 227018099, None), {"bogus": 1},
         "__pyx_unpickle_Kavro() got an unexpected keyword argument 'bogus'"),
        ((Kavro, 227018099), {"__pyx_state": None, "__pyx_type": Kavro},
         "__pyx_unpickle_Kavro() got multiple values for keyword argument '__pyx_type'"),
    ],
)
def test_reconstructor_argument_binding(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        unpickle(*args, **kwargs)
    assert str(info.value) == message


def test_reconstructor_by_keyword():
    obj = unpickle(__pyx_state=(None, 1, 2, 3), __pyx_checksum=227018099, __pyx_type=Kavro)
    assert state_of(obj) == (None, 1, 2, 3)
    assert state_of(unpickle(Kavro, 227018099.7, None)) == (None, 0, 0, 0)


@pytest.mark.parametrize("checksum", [0, 12345, -5, 0xD880574])
def test_wrong_checksum(checksum):
    with pytest.raises(pickle.PickleError) as info:
        unpickle(Kavro, checksum, (None, 0, 0, 0))
    assert str(info.value) == (
        f"Incompatible checksums ({checksum} vs 0xd880573 = (dict, max_token_length, "
        "total_count, vocab_size))"
    )


@pytest.mark.parametrize(
    "args, error",
    [
        ((Kavro, "227018099", None), TypeError),
        ((Kavro, 2 ** 40, None), OverflowError),
        ((int, 227018099, None), TypeError),
        ((Kavro, 227018099, [None, 0, 0, 0]), TypeError),
        ((Kavro, 227018099, (None, "x", 0, 0)), TypeError),
        ((Kavro, 227018099, ({}, 0)), IndexError),
    ],
)
def test_reconstructor_refusals(args, error):
    with pytest.raises(error):
        unpickle(*args)


def test_reduce_looks_up_the_reconstructor_at_call_time(beijing):
    saved = cykavro.__pyx_unpickle_Kavro
    try:
        del cykavro.__pyx_unpickle_Kavro
        with pytest.raises(NameError) as info:
            beijing.__reduce__()
        assert str(info.value) == "name '__pyx_unpickle_Kavro' is not defined"
        marker = object()
        cykavro.__pyx_unpickle_Kavro = marker
        assert beijing.__reduce__()[0] is marker
    finally:
        cykavro.__pyx_unpickle_Kavro = saved
    assert beijing.__reduce__()[0] is saved


def test_instance_dict_failure_in_reduce_passes_through():
    class Odd(Kavro):
        @property
        def __dict__(self):
            raise KeyError("no")

    with pytest.raises(KeyError):
        Odd().__reduce__()

    class NoDict(Kavro):
        @property
        def __dict__(self):
            raise AttributeError("none")

    assert NoDict().__reduce__() == (unpickle, (NoDict, 227018099, (None, 0, 0, 0)))


# --- TextSegmenter ------------------------------------------------------------

TEXT = "北京大学 WTO\n大学北京\n"


@pytest.mark.parametrize("options", [
    {},
    {"mode": "search", "separator": " / "},
    {"mode": "all", "json": True},
    {"plain": True},
    {"offsets": True, "json": True},
])
@pytest.mark.parametrize("made_from", ["segmenter", "dictionary"])
def test_text_segmenter_pickles(write_dict, monkeypatch, tmp_path, options,
                                made_from):
    from kavro import TextSegmenter
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    path = write_dict(BEIJING)
    user = write_dict(["京大 30"])
    if made_from == "segmenter":
        seg = Kavro()
        seg.load_userdict(path)
        ts = TextSegmenter(seg, **options)
    else:
        ts = TextSegmenter(dictionary=path, user=[user], **options)
    expected = ts.segment_text(TEXT)
    for again in (pickle.loads(pickle.dumps(ts)), copy.deepcopy(ts)):
        assert type(again) is TextSegmenter
        assert again.segment_text(TEXT) == expected
        assert (again.mode, again.separator, again.json, again.plain,
                again.offsets) == (ts.mode, ts.separator, ts.json, ts.plain,
                                   ts.offsets)
    if made_from == "segmenter":
        # The pickle holds the mapping as it was: a later edit of the
        # original does not reach the copy.
        again = pickle.loads(pickle.dumps(ts))
        kavro.add_word(seg, "大学北京", 10 ** 6)
        assert ts.segment_text(TEXT) != expected
        assert again.segment_text(TEXT) == expected
