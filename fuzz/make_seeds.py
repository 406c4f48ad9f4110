"""Writes the seed corpus of fuzz_kavro.py into a directory.

    python fuzz/make_seeds.py DIR

Each seed is a small dictionary followed by commands (see fuzz_kavro.py for
the format), made from the cases that the tests spell out: prefixes, zero and
negative frequencies, near ties, odd number formats, malformed lines, other
line ends, a byte-order mark, and texts with separators, white space,
full-width punctuation and ideographs inside and outside the range.
"""

import hashlib
import os
import sys

(CUT_MAX, CUT_ALL, CUT_SEARCH, CUT_MODE, LOAD, STATE, CHANGE, PICKLE, RECONSTRUCT,
 MEDDLE, SEGMENT, EDIT, INDEX, MODEL) = range(14)
# fuzz_kavro.OPERATIONS: the op byte is taken modulo it, so that the
# operation 0 is written as this (a NUL byte would end the command).
OPERATIONS = 14

DICTIONARIES = [
    "北京 10\n北 2\n京 3\n大学 8\n北京大学 20\n大 5\n学 4\n",
    "中国 10\n中国人 5\n",
    "中国人 5\n中国 10\n",
    "中国 0\n中国人 5\n",
    "中国 -1\n中国人 5\n",
    "中国 10\n中 5\n国 5\n",
    "中国 1\n中 10\n国 10\n",
    "中国 1\n中 0\n国 0\n",
    "中国 2\n中 3\n国 10\n",
    "中国 10\n中国 4\n",
    "中国 10 ns\n人 3\n",
    "中国 +7\n人民 007\n大学 1_000\n学 ５\n",
    "中国 2147483647\n",
    "中国 2000000000\n人民 2000000000\n",
    "\ufeff中国 10\r\n人民 3\r\n",
    "中国 10\r人民 3\r",
    "\u3000中国 10\t\n 人民 3 \n",
    "中国 10\n\n人民 3\n",
    "中国 10\n人民\n",
    "中国  10\n",
    "中国\t10\n",
    "中国 12.5\n",
    "中国 2147483648\n",
    "中国 -2147483649\n",
    "a中 3\n\uff0c国 2\n\u3400 5\n",
    "",
]

TEXTS = [
    "北京大学", "北京的大学", "北京大学, ok", "北京，大学", "中国人民", "人中国",
    "Hello, world!", "3.14", " \t\u3000\r\n", "abc中文", "\u9fd5\u9fd6\u3400\u4e00",
    "中国\U00020000人", "中;国:人.民?大!学",
]


def seed(dictionary, *commands):
    parts = [dictionary.encode("utf-8")]
    for op, payload in commands:
        parts.append(bytes([op or OPERATIONS]) + (payload.encode("utf-8") if isinstance(payload, str)
                                    else payload))
    return b"\0".join(parts)


def seeds():
    for dictionary in DICTIONARIES:
        for text in TEXTS[:6]:
            yield seed(dictionary, (CUT_MAX, text), (CUT_ALL, text), (CUT_SEARCH, text))
    for text in TEXTS:
        yield seed(DICTIONARIES[0], (CUT_MAX, text), (CUT_ALL, text), (CUT_SEARCH, text))
    for mode in ("fast", "MAX", "max ", ""):
        yield seed(DICTIONARIES[0], (CUT_MODE, mode + "\1北京"), (CUT_MODE, mode + "\1hello"))
    yield seed("", (CUT_MAX, "北京"), (CUT_ALL, "北京"), (CUT_SEARCH, "hello, x"))
    yield seed(DICTIONARIES[1], (LOAD, DICTIONARIES[0]), (CUT_SEARCH, "北京大学, 中国人"))
    yield seed(DICTIONARIES[1], (LOAD, "中国 10\n人民\n"), (CUT_MAX, "中国人民"))
    yield seed(DICTIONARIES[0], (LOAD, b"\xff\xfe 3\n"), (CUT_MAX, "北京"))
    # States: counters from the first bytes, then a lenient dictionary.
    yield seed("", (STATE, b"\x00\x03\x14" + "中国 10\n中 0\n".encode()), (CUT_MAX, "中国人"))
    yield seed("", (STATE, b"\x01\x03\x14" + "中国 10\n".encode()), (CUT_SEARCH, "中国人"))
    yield seed("", (STATE, b"\x06\x03\x14"), (CUT_MAX, "中国"))
    yield seed("", (STATE, b"\x00\xff\xcb" + "中国 3\n".encode()), (CUT_ALL, "中国"))
    yield seed(DICTIONARIES[0], (STATE, b"\x00\x03\xc8" + "北京 3\n".encode()),
               (CUT_MAX, "北京"))
    # Changes to the shared mapping between cuts.
    yield seed(DICTIONARIES[1], (CUT_MAX, "中国人民"), (CHANGE, "中国人民 30\n中国人 0\n"),
               (CUT_MAX, "中国人民"), (CHANGE, "中国 -1\n"), (CUT_ALL, "中国人民"))
    yield seed(DICTIONARIES[0], (CHANGE, "北京 99999999999999999999\n"), (CUT_MAX, "北京大学"))
    # Pickling and the reconstructor.
    yield seed(DICTIONARIES[0], (PICKLE, b"\x02" + "北京大学".encode()), (PICKLE, b"\x00hello"))
    yield seed("", (PICKLE, b"\x04hello"))
    yield seed(DICTIONARIES[1], (RECONSTRUCT, "="), (RECONSTRUCT, b"\x39\x30\x00\x00\x00"),
               (RECONSTRUCT, b"\xff\xff\xff\xff\x7f"))
    # Python code in the middle of cuts: every hook with every action, in
    # each mode.
    for hook in range(5):
        for action in range(8):
            yield seed(DICTIONARIES[0], (MEDDLE, bytes([hook, 1 + action % 3, action, action % 3])
                                         + "北京大学, 北京大学生|北 0\n大学 9\n学 0\n".encode()))
    # segment's rules natively, and the whole-text entry: every mode, plain
    # or not, joined or as JSON.
    for how in range(16):
        for text in ("WTO在2001年12月，北京大学生——很好\r\n二○○一年90年代 3.14%",
                     "北京, 大学\u3000中国\t\"人民\"\\ ○○ a_b²"):
            yield seed(DICTIONARIES[0], (SEGMENT, bytes([how]) + text.encode()))
    yield seed("", (SEGMENT, "北京2001年".encode()), (SEGMENT, b"\x01" + "北京".encode()))
    # Users' words between cuts: added, re-weighted, removed, refused.
    yield seed(DICTIONARIES[1], (CUT_MAX, "中国人民大学"), (EDIT, "中国人民大 40\n人民 -1\n"),
               (CUT_MAX, "中国人民大学"), (SEGMENT, "中国人民大学".encode()),
               (EDIT, "中国人民大 0\n中国 2147483647\n大学 -1\n"), (CUT_ALL, "中国人民大学"))
    yield seed("", (EDIT, "北京 5\n北 1\n"), (CUT_SEARCH, "北京大学"), (PICKLE, b"\x02" + "北京".encode()))
    # Index files edited as a forger would: nothing, a record its own child,
    # another depth, another total, the filter's words cleared or filled.
    # (The records begin at byte 192 of a file with the fuzzer's stamp.)
    for mode in range(3):
        for edits in ([], [(211, 1), (212, 1)], [(96, 9)], [(96, 1)], [(32, 0)],
                      [(-8, 0), (-16, 0), (-200, 0)], [(-8, 0xFF), (-100, 0xFF)],
                      [(192 + 16 * 3 + 4, 0), (192 + 16 * 3 + 3, 2)]):
            payload = str(mode).encode() + b" " + " ".join(f"{at}={value}" for at, value in edits).encode()
            yield seed(DICTIONARIES[0], (INDEX, payload + "\1北京大学, 北京大学生".encode()))
            yield seed(DICTIONARIES[1], (EDIT, "中国人民大 40\n中国人民 -1\n"),
                       (INDEX, payload + "\1中国人民大学".encode()))
            yield seed(DICTIONARIES[0], (INDEX, payload + ("\1" + "北" * 20 + "京" * 20).encode()))
    # Model files edited, with checksums made to match (1) or not (0):
    # nothing, the version, the weights' and the lexicon's sizes, the
    # lexicon's count, the scale, the name, the payload's size, a weight,
    # a lexicon slot cleared or filled.
    for forge in "01":
        for edits in ([], [(8, 2)], [(28, 30)], [(28, 7)], [(32, 19)], [(36, 255)], [(43, 0xFF)],
                      [(48, ord("Z"))], [(64, 1)], [(200, 0x7F), (201, 0x7F)], [(-8, 0)],
                      [(-1, 0xFF), (-9, 0xFF), (-17, 0xFF)]):
            payload = forge.encode() + b" ".join(f"{at}={value}".encode() for at, value in edits)
            yield seed(DICTIONARIES[0], (MODEL, payload + "\1北京大学 生活\n北京 大学生".encode()))
    yield seed(DICTIONARIES[1], (MODEL, "1\1中国人民 大学\n\n中国人 民".encode()))
    yield seed("", (MODEL, "1\1北京".encode()))


def main(directory):
    os.makedirs(directory, exist_ok=True)
    count = 0
    for data in seeds():
        name = hashlib.sha1(data).hexdigest()
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
        count += 1
    print(f"{count} seeds in {directory}")


if __name__ == "__main__":
    main(sys.argv[1])
