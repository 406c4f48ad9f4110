"""segment's and tokenize's arguments given by keyword: each name binds its
own parameter, whatever the order, and a name they do not have, one given
twice or one missing is a TypeError that names it."""

import pytest

import kavro

WORDS = ["北京 10", "大学 8", "北京大学 20"]
TEXT = "北京大学 ok"


@pytest.fixture
def seg(load):
    return load(WORDS)


@pytest.mark.parametrize("args, keywords, expected", [
    ((), {"seg": None, "text": TEXT}, ("max", "code_point")),
    ((), {"text": TEXT, "seg": None, "mode": "all"}, ("all", "code_point")),
    ((None,), {"mode": "search", "text": TEXT}, ("search", "code_point")),
    ((None, TEXT), {"unit": "utf8"}, ("max", "utf8")),
    ((None, TEXT), {"unit": "utf16", "mode": "all"}, ("all", "utf16")),
    ((None, TEXT, "all"), {"unit": "utf8"}, ("all", "utf8")),
])
def test_each_keyword_binds_its_parameter(seg, args, keywords, expected):
    args = tuple(seg if a is None else a for a in args)
    keywords = {k: seg if v is None else v for k, v in keywords.items()}
    mode, unit = expected
    assert list(kavro.tokenize(*args, **keywords)) == \
        list(kavro.tokenize(seg, TEXT, mode, unit))
    if unit == "code_point":
        assert kavro.segment(*args, **keywords) == \
            kavro.segment(seg, TEXT, mode)


@pytest.mark.parametrize("function", [kavro.segment, kavro.tokenize])
@pytest.mark.parametrize("args, keywords, message", [
    ((None, TEXT), {"sag": None}, "unexpected keyword argument 'sag'"),
    ((None, TEXT), {"seg": None}, "multiple values for argument 'seg'"),
    ((None, TEXT), {"text": TEXT}, "multiple values for argument 'text'"),
    ((None,), {"mode": "max"}, "missing required argument: 'text'"),
    ((), {"text": TEXT}, "missing required argument: 'seg'"),
])
def test_a_keyword_amiss_is_named(seg, function, args, keywords, message):
    args = tuple(seg if a is None else a for a in args)
    keywords = {k: seg if v is None else v for k, v in keywords.items()}
    with pytest.raises(TypeError, match=message):
        function(*args, **keywords)


def test_unit_is_no_keyword_of_segment(seg):
    with pytest.raises(TypeError, match="unexpected keyword argument 'unit'"):
        kavro.segment(seg, TEXT, unit="utf8")
