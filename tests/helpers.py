"""Helpers shared by the tests and by fuzz/fuzz_kavro.py, which imports them
without pytest; the fixtures are in conftest.py."""

import ctypes


def state_of(seg):
    """The four fields of a segmenter, read through its pickling state:
    (mapping, max_token_length, total_count, vocab_size)."""
    reduced = seg.__reduce__()
    state = reduced[1][2] if len(reduced) == 2 else reduced[2]
    return tuple(state[:4])


def raw_call(function, args, kwargs):
    """A call through the C API's PyObject_Call, so that keyword names need
    not be str."""
    api = ctypes.pythonapi
    api.PyObject_Call.restype = ctypes.py_object
    api.PyObject_Call.argtypes = [ctypes.py_object] * 3
    return api.PyObject_Call(function, args, kwargs)


class Pieces:
    """A stand-in for re_split or re_zh that returns fixed pieces, or raises
    a new exception of the given class."""

    def __init__(self, result):
        self.result = result

    def split(self, text):
        if isinstance(self.result, type):
            raise self.result("refused")
        return self.result

    findall = split


def segment_by_model(seg, text, mode):
    """kavro.segment by its model, the regular expressions of
    tests/segment_model.py."""
    import segment_model
    return segment_model.segment(seg, text, mode)


def output_by_model(seg, lines, mode, plain=False, separator=" ",
                    as_json=False):
    """What TextSegmenter gives for ``lines``, made by the model: segment's
    (or cut's) words of each line, joined or as JSON, a line each."""
    import json
    out = []
    for line in lines:
        words = seg.cut(line, mode) if plain else segment_by_model(
            seg, line, mode)
        out.append(json.dumps(words, ensure_ascii=False) if as_json
                   else separator.join(words))
    return "".join(line + "\n" for line in out)
