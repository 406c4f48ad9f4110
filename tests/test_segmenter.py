import abc
import gc
import weakref

import pytest

from kavro.cykavro import Kavro

from conftest import BEIJING
from helpers import raw_call, state_of


def test_type_properties():
    assert Kavro.__module__ == "kavro.cykavro"
    assert Kavro.__name__ == "Kavro"
    assert Kavro.__qualname__ == "Kavro"
    assert Kavro.__bases__ == (object,)
    assert Kavro.__doc__ is None
    for name in ("load_userdict", "cut", "__reduce__", "__setstate__"):
        assert getattr(Kavro, name).__doc__ is None
    # Garbage-collected and subclassable.
    assert Kavro.__flags__ & (1 << 14)
    assert Kavro.__flags__ & (1 << 10)
    seg = Kavro()
    assert not hasattr(seg, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(seg)
    for field in ("dict", "vocab_size", "total_count", "max_token_length"):
        with pytest.raises(AttributeError):
            getattr(seg, field)
    assert "_get_DAG" not in dir(Kavro) and "_max_prob_cut" not in dir(Kavro)


def test_new_object_state():
    assert state_of(Kavro()) == (None, 0, 0, 0)
    assert state_of(Kavro.__new__(Kavro, 1, 2, x=3)) == (None, 0, 0, 0)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1,), {}, "__init__() takes exactly 0 positional arguments (1 given)"),
        ((1, 2), {}, "__init__() takes exactly 0 positional arguments (2 given)"),
        ((), {"x": 1}, "__init__() got an unexpected keyword argument 'x'"),
        ((1,), {"x": 1}, "__init__() takes exactly 0 positional arguments (1 given)"),
    ],
)
def test_init_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Kavro(*args, **kwargs)
    assert str(info.value) == message


def test_init_keywords_must_be_strings():
    seg = Kavro()
    with pytest.raises(TypeError) as info:
        raw_call(seg.__init__, (), {1: 2})
    assert str(info.value) == "__init__() keywords must be strings"


def test_init_again_zeroes_counters_and_keeps_mapping(beijing):
    mapping = state_of(beijing)[0]
    assert state_of(beijing)[1:] == (4, 52, 7)
    beijing.__init__()
    assert state_of(beijing) == (mapping, 0, 0, 0)
    assert state_of(beijing)[0] is mapping
    with pytest.raises(TypeError):
        beijing.__init__(1)
    assert state_of(beijing)[0] is mapping


def test_abstract_subclass_is_refused_by_object_new():
    class Abstract(Kavro, metaclass=abc.ABCMeta):
        @abc.abstractmethod
        def f(self):
            pass

    with pytest.raises(TypeError) as info:
        Abstract()
    assert "abstract" in str(info.value)


def test_subclass_without_init_call_starts_with_zero_counters():
    class Sub(Kavro):
        def __init__(self, value):
            self.value = value

    s = Sub(5)
    assert state_of(s) == (None, 0, 0, 0)
    assert s.value == 5


def test_subclass_attribute_named_dict_is_an_instance_attribute(beijing, load):
    class Sub(Kavro):
        pass

    s = load(BEIJING, Sub)
    s.dict = "mine"
    assert s.__dict__ == {"dict": "mine"}
    assert s.cut("北京大学", "max") == ["北京大学"]


def test_subclass_del_runs_once():
    calls = []

    class Sub(Kavro):
        def __del__(self):
            calls.append(1)

    s = Sub()
    del s
    gc.collect()
    assert calls == [1]


def test_cycle_through_the_mapping_is_collected():
    class Sub(Kavro):
        pass

    s = Sub()
    mapping = {}
    s.__setstate__((mapping, 0, 0, 0))
    mapping["self"] = s
    ref = weakref.ref(s)
    del s, mapping
    gc.collect()
    assert ref() is None


class Recording(Kavro):
    def __init__(self):
        self.calls = []

    def cut(self, text, mode):
        self.calls.append((text, mode))
        return super().cut(text, mode)


def test_override_receives_inner_calls_of_search(load):
    s = load(["北京 10", "大学 8", "中 1"], Recording)
    words = s.cut("北京大学", "search")
    assert s.calls == [("北京大学", "search"), ("北京", "all"), ("大学", "all")]
    assert words == ["北京", "大学"]


def overriding_inner_cuts(answer, slots):
    """A subclass whose cut answers the inner "all" cuts of a search with
    answer(text), or raises `answer` if it is an exception; with __slots__
    if `slots`."""

    def cut(self, text, mode):
        if mode != "all":
            return Kavro.cut(self, text, mode)
        if isinstance(answer, BaseException):
            raise answer
        return answer(text)

    namespace = {"cut": cut}
    if slots:
        namespace["__slots__"] = ("extra",)
    return type("Override", (Kavro,), namespace)


@pytest.mark.parametrize(
    "answer, slots, text, expected",
    [
        # The override's items are taken as they are, None too.
        (lambda text: ["<" + text + ">", None], False, "北京大学",
         ["<北京>", None, "<大学>", None]),
        (lambda text: ["slotted"], True, "北京", ["slotted"]),
        # Unless they are not str at all.
        (lambda text: [1], False, "北京", TypeError("Expected unicode, got int")),
        (lambda text: ("x", b"y"), False, "北京", TypeError("Expected unicode, got bytes")),
        # An exception of the override ends the search.
        (KeyError("inner"), False, "北京", KeyError("inner")),
        (KeyError("inner"), True, "北京", KeyError("inner")),
    ],
    ids=["items used", "slots", "int item", "bytes item", "raises", "slots raises"],
)
def test_override_answers_the_inner_cuts_of_search(load, answer, slots, text, expected):
    s = load(["北京 10", "大学 8"], overriding_inner_cuts(answer, slots))
    if isinstance(expected, BaseException):
        with pytest.raises(type(expected)) as info:
            s.cut(text, "search")
        assert str(info.value) == str(expected)
    else:
        assert s.cut(text, "search") == expected


def test_instance_attribute_overrides_one_object_only(load):
    class Sub(Kavro):
        pass

    a = load(["北京 10", "大学 8"], Sub)
    b = load(["北京 10", "大学 8"], Sub)
    # Fill the dispatch cache with the native body first.
    assert a.cut("北京大学", "search") == ["北京", "大学"]
    seen = []
    a.cut = lambda text, mode: seen.append(text) or [text.upper()]
    assert Kavro.cut(a, "北京大学", "search") == ["北京", "大学"]
    assert seen == ["北京", "大学"]
    assert b.cut("北京大学", "search") == ["北京", "大学"]
    del a.cut
    assert a.cut("北京大学", "search") == ["北京", "大学"]
    assert seen == ["北京", "大学"]


def test_method_added_later_to_an_intermediate_class_is_honoured(load):
    class Middle(Kavro):
        pass

    class Leaf(Middle):
        pass

    s = load(["北京 10", "大学 8"], Leaf)
    assert s.cut("北京大学", "search") == ["北京", "大学"]  # cache filled
    assert s.cut("北京大学", "search") == ["北京", "大学"]

    def cut(self, text, mode):
        return ["middle:" + text]

    Middle.cut = cut
    assert Kavro.cut(s, "北京大学", "search") == ["middle:北京", "middle:大学"]
    del Middle.cut
    assert Kavro.cut(s, "北京大学", "search") == ["北京", "大学"]


def test_class_binding_the_native_cut_gets_the_native_body(load):
    class Same(Kavro):
        cut = Kavro.cut

    s = load(["北京 10", "大学 8"], Same)
    assert s.cut("北京大学", "search") == ["北京", "大学"]
    assert s.cut("北京大学", "search") == ["北京", "大学"]


def test_failing_override_lookup_ends_the_call(load):
    class Broken(Kavro):
        def __getattribute__(self, name):
            if name == "cut":
                raise LookupError("no cut here")
            return object.__getattribute__(self, name)

    s = load(["北京 10"], Broken)
    with pytest.raises(LookupError):
        Kavro.cut(s, "北京", "search")
    assert Kavro.cut(s, "北京", "max") == ["北京"]
