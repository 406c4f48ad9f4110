"""A plain Python model of the segmenter in kavro.cykavro.

The model follows the extension step by step and is the reference that the
differential tests hold the extension against.  It is written for clarity:
each method does what the extension's method of the same name does, with
the same Python facilities called in the same order.

It leaves out what the tests never compare: the argument type checks of
the Python entry points, the override dispatch (``self.cut`` from inside
``cut`` is an ordinary method call, so subclasses are honoured the same
way) and pickling.
"""

import re
import struct
from math import log

re_split = re.compile("([,;:.?!\\s\\r\\n])")
re_zh = re.compile("[\\u4E00-\\u9FD5]")

INT32_MIN = -2 ** 31
INT32_MAX = 2 ** 31 - 1


def wrap_int32(value):
    """Reduce an integer to signed 32-bit two's complement, as a C int32_t."""
    return (value - INT32_MIN) % 2 ** 32 + INT32_MIN


def to_int32(value):
    """Take a Python int into a signed 32-bit integer, refusing overflow."""
    if not INT32_MIN <= value <= INT32_MAX:
        raise OverflowError("value out of range for a signed 32-bit integer")
    return value


def to_single(value):
    """Round a double to the nearest single-precision value and widen it back."""
    return struct.unpack("f", struct.pack("f", value))[0]


class Model:
    def __init__(self, mapping=None, total_count=0):
        self.dict = mapping
        self.vocab_size = 0
        self.total_count = total_count
        self.max_token_length = 0

    def load_userdict(self, file_path):
        self.dict = {}
        with open(file_path, "r", encoding="utf-8") as f:
            for line in f:
                fields = line.strip().split(" ")
                word = fields[0]
                freq = to_int32(int(fields[1]))
                self.vocab_size = wrap_int32(self.vocab_size + 1)
                self.total_count = wrap_int32(self.total_count + freq)
                self.max_token_length = max(self.max_token_length, len(word))
                for i in range(1, len(word)):
                    prefix = word[:i]
                    if prefix not in self.dict:
                        self.dict[prefix] = 0
                self.dict[word] = freq

    def _get_DAG(self, text):
        N = len(text)
        DAG = {}
        for k in range(N):
            ends = [k]
            DAG[k] = ends
            i = k + 1
            frag = text[k:i + 1]
            while i < N and self.dict.get(frag, -1) >= 0:
                if self.dict.get(frag) > 0:
                    ends.append(i)
                i += 1
                frag = text[k:i + 1]
        return DAG

    def _frequency(self, word):
        value = self.dict.get(word)
        if value is None:
            return 1
        if value > 1:
            return value
        return 1

    def _max_prob_cut(self, text, DAG):
        N = len(text)
        path = {N: (0, 0, "")}
        logtotal = to_single(log(self.total_count))
        for idx in range(N - 1, -1, -1):
            candidates = []
            for x in DAG[idx]:
                w = text[idx:x + 1]
                s = (log(self._frequency(w)) - logtotal) + path[x + 1][0]
                candidates.append((s, x, w))
            path[idx] = max(candidates)
        words = []
        idx = 0
        while idx < N:
            words.append(path[idx][2])
            idx = path[idx][1] + 1
        return words

    def cut(self, text, mode):
        result = []
        for block in re_split.split(text):
            if re_zh.findall(block):
                DAG = self._get_DAG(block)
                if mode == "max":
                    result.extend(self._max_prob_cut(block, DAG))
                elif mode == "all":
                    for k, ends in DAG.items():
                        for j in ends:
                            frag = block[k:j + 1]
                            value = self.dict.get(frag)
                            if value is not None and value > 0:
                                result.append(frag)
                elif mode == "search":
                    for w in self._max_prob_cut(block, DAG):
                        for item in self.cut(w, "all"):
                            result.append(item)
                else:
                    raise ValueError(f"no support for cut mode: {mode}")
            elif block.strip():
                result.append(block)
        return result


def outcome(call, *args):
    """How a call ended, in a form that compares across implementations."""
    try:
        result = call(*args)
    except Exception as exc:  # noqa: BLE001 - the outcome is any exception
        # The wording of an int32 overflow is the implementation's own.
        message = None if isinstance(exc, OverflowError) else str(exc)
        return ("raises", type(exc).__name__, message)
    if type(result) is list:
        return ("returns", [w if type(w) is str else type(w) for w in result])
    return ("returns", result)
