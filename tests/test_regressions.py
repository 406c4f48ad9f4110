"""Python code that runs in the middle of an operation and changes what the
operation is working on: the caller's keyword dictionary, the segmenter's
mapping and counters.  Each case is held against the model where it defines
the result; under the sanitizer build these are the cases that would read
freed memory if the module held a borrowed reference across the call.
"""

import copy

import pytest

from kavro import cykavro
from kavro.cykavro import Kavro

from conftest import BEIJING

from model import Model

BEIJING_MAPPING = {"北": 2, "北京": 10, "京": 3, "大": 5, "大学": 8, "学": 4, "北京大": 0,
                   "北京大学": 20}
OTHER = {"中": 0, "中国": 10, "中国人": 5, "人": 3, "人民": 7, "北": 0, "北京": 1}


class ClearsOnInt:
    """A checksum whose conversion empties the keyword dictionary that
    carries it."""

    def __init__(self, kwargs):
        self.kwargs = kwargs

    def __int__(self):
        self.kwargs.clear()
        return 227018099


def test_reconstructor_holds_its_keyword_arguments():
    state = ({"".join(["北", "京"]): 3, "北": 0}, 2, 3, 1)
    kwargs = {"__pyx_type": Kavro, "__pyx_state": state}
    kwargs["__pyx_checksum"] = ClearsOnInt(kwargs)
    del state
    obj = cykavro.__pyx_unpickle_Kavro(**kwargs)
    assert kwargs == {}
    assert obj.__reduce__()[2] == ({"北京": 3, "北": 0}, 2, 3, 1)


@pytest.mark.parametrize("mode", ["max", "all", "search"])
def test_cut_holds_its_keyword_arguments(mode):
    class ClearsOnGet(dict):
        def get(self, *args):
            kwargs.clear()
            return dict.get(self, *args)

    seg = Kavro()
    seg.__setstate__((ClearsOnGet(OTHER), 3, 20, 7))
    text = "".join(["中国人民"] * 40)
    expected = Model(dict(OTHER), 20).cut(text, mode)
    kwargs = {"text": "".join(["中国人民"] * 40), "mode": "".join(mode)}
    assert seg.cut(**kwargs) == expected
    assert kwargs == {}


# --- changes made by an override of cut during a "search" cut ---------------

def put_state(obj, mapping, total):
    if isinstance(obj, Kavro):
        obj.__setstate__((mapping, 3, total, 7))
    else:
        obj.dict, obj.total_count = mapping, total


def mapping_of(obj):
    return obj.__reduce__()[2][0] if isinstance(obj, Kavro) else obj.dict


CHANGES = {
    "new mapping": lambda obj, calls: put_state(obj, dict(OTHER), 26),
    "dict subclass": lambda obj, calls: put_state(obj, type("D", (dict,), {})(OTHER), 26),
    "mapping None": lambda obj, calls: put_state(obj, None, 26) if calls > 2 else None,
    "add word": lambda obj, calls: mapping_of(obj).__setitem__("大学生", 30),
    "remove word": lambda obj, calls: mapping_of(obj).pop("大学", None),
    "clear": lambda obj, calls: mapping_of(obj).clear(),
    "counters": lambda obj, calls: put_state(obj, mapping_of(obj), 1 + calls),
    "reload": lambda obj, calls: obj.load_userdict(obj.other_path),
}


def changing(base, change):
    class Changing(base):
        calls = 0

        def cut(self, text, mode):
            Changing.calls += 1
            if mode == "all":
                CHANGES[change](self, Changing.calls)
            return base.cut(self, text, mode)
    return Changing


@pytest.mark.parametrize("change", sorted(CHANGES))
@pytest.mark.parametrize("text", ["北京大学", "北京大学生活, 大学北京人民", "大学大学大学"])
def test_override_that_changes_the_segmenter_mid_cut(write_dict, change, text):
    path = write_dict(BEIJING)
    other_path = write_dict([f"{word} {value}" for word, value in OTHER.items()])
    results = []
    for base in (Kavro, Model):
        obj = changing(base, change)()
        obj.other_path = other_path
        obj.load_userdict(path)
        try:
            results.append(("returns", obj.cut(text, "search")))
        except Exception as exc:  # noqa: BLE001 - compared across both
            results.append(("raises", type(exc), str(exc)))
    assert results[0] == results[1]


def test_mapping_whose_get_swaps_the_mapping():
    # Lookups that put in an exact dict (which has a native index) and then
    # a dict subclass again, while the word graph and the route are built.
    seg = Kavro()
    model = Model()

    class Swapping(dict):
        def get(self, *args):
            Swapping.calls += 1
            if Swapping.calls % 3 == 0:
                if Swapping.calls % 2:
                    put_state(self.owner, dict(OTHER), 26)
                else:
                    put_state(self.owner, swapping(self.owner, OTHER), 26)
            return dict.get(self, *args)

    def swapping(owner, items):
        mapping = Swapping(copy.deepcopy(items))
        mapping.owner = owner
        return mapping

    outcomes = []
    for obj in (seg, model):
        Swapping.calls = 0
        put_state(obj, swapping(obj, OTHER), 26)
        text = "中国人民北京中国人"
        outcomes.append([obj.cut(text, mode) for mode in ("max", "all", "search")])
    assert outcomes[0] == outcomes[1]


def meddling(base):
    class Meddling(base):
        """Each lookup of `cut` (the dispatch makes one for every inner cut
        of "search" while the class keeps changing) drops a word of the
        mapping and adds a new one."""

        lookups = 0

        def __getattribute__(self, name):
            if name == "cut":
                Meddling.lookups += 1
                mapping = mapping_of(self)
                if mapping:
                    mapping.pop(sorted(mapping)[-1])
                mapping["".join(["大", "学", "生"])] = Meddling.lookups
            return object.__getattribute__(self, name)
    return Meddling


@pytest.mark.parametrize("text", ["北京大学", "北京大学生活, 大学北京人民", "大学生北京大学大学"])
def test_lookup_of_cut_that_changes_the_mapping(write_dict, text):
    path = write_dict(BEIJING)
    results = []
    for base in (Kavro, Model):
        obj = meddling(base)()
        obj.load_userdict(path)
        results.append([obj.cut(text, mode) for mode in ("search", "max", "search")])
        results.append(sorted(mapping_of(obj).items()))
    assert results[0] == results[2]
    assert results[1] == results[3]


def test_mapping_whose_get_rebinds_the_split_then_gives_way_to_an_exact_dict():
    # The first block's lookups rebind re_split and put an exact dict in
    # place: the "search" cut of the next block must divide its inner cuts
    # with the rebound pattern, as the model does.
    import re
    import model as model_module

    outcomes = []
    for obj, module in ((Kavro(), cykavro), (Model(), model_module)):
        original = module.re_split

        class Rebinding(dict):
            def get(self, *args):
                module.re_split = re.compile("(大)")
                put_state(obj, dict(self), 26)
                return dict.get(self, *args)

        put_state(obj, Rebinding(BEIJING_MAPPING), 26)
        try:
            outcomes.append(obj.cut("北京,北京大学", "search"))
        finally:
            module.re_split = original
    assert outcomes[0] == outcomes[1]
