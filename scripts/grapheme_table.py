"""Writes the tables of Unicode's grapheme cluster break property: the native
src/core/grapheme_table.h and tests/grapheme_ranges.py, which the Python rules
model reads.

    python scripts/grapheme_table.py [--data DIR] [--check]

DIR holds Unicode's data files, as Debian's unicode-data package lays them
out (the default, /usr/share/unicode): auxiliary/GraphemeBreakProperty.txt
and emoji/emoji-data.txt (for Extended_Pictographic).  Both tables are made
from the same code point classes, and name the Unicode version they come
from.  --check writes nothing and exits 1 when a checked-in table differs
from what the data files give (the header's white space aside: clang-format
lays it out, where it is installed).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_DATA = "/usr/share/unicode"
HEADER_PATH = os.path.join(ROOT, "src", "core", "grapheme_table.h")
MODULE_PATH = os.path.join(ROOT, "tests", "grapheme_ranges.py")

# The classes, in the order of their numbers in both tables. "Pictographic"
# is Extended_Pictographic, whose code points are all of the class Other.
CLASSES = ("Other", "CR", "LF", "Control", "Extend", "ZWJ",
           "Regional_Indicator", "Prepend", "SpacingMark", "L", "V", "T",
           "LV", "LVT", "Pictographic")
# The classes of code points that make a text need clusters, as
# src/core/grapheme_break.h's kJoining has them (it checks the ranges below
# at compile time): the header names the widest ranges of code points that
# hold none around those that most texts are made of: ASCII and Latin-1,
# general punctuation, CJK punctuation, the ideographs (with kana), Hangul
# syllables and the full-width forms.
JOINING = ("Extend", "ZWJ", "SpacingMark", "Regional_Indicator", "Prepend",
           "L", "V", "T")
QUIET_AROUND = (0x0000, 0x2014, 0x3001, 0x4E00, 0xAC00, 0xFF0C)
MAX_CODE_POINT = 0x10FFFF
# The native table's blocks of code points, each a row of classes.
BLOCK_SHIFT = 7
BLOCK = 1 << BLOCK_SHIFT

_LINE = re.compile(r"^([0-9A-F]{4,6})(?:\.\.([0-9A-F]{4,6}))?\s*;\s*(\w+)")


def read_ranges(path):
    """(first, last, value) of each line of a Unicode data file, and the
    version named on its first line."""
    ranges = []
    with open(path, encoding="utf-8") as f:
        first = f.readline()
        found = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
        for line in f:
            if found is None:
                found = re.search(r"Emoji Version (\d+\.\d+)", line)
            m = _LINE.match(line)
            if m:
                lo = int(m.group(1), 16)
                hi = int(m.group(2), 16) if m.group(2) else lo
                ranges.append((lo, hi, m.group(3)))
    return ranges, found.group(1) if found else None


def classes(data):
    """The class number of every code point, and the Unicode version."""
    of = bytearray(MAX_CODE_POINT + 1)
    breaks, version = read_ranges(
        os.path.join(data, "auxiliary", "GraphemeBreakProperty.txt"))
    for lo, hi, name in breaks:
        of[lo:hi + 1] = bytes([CLASSES.index(name)]) * (hi - lo + 1)
    emoji, emoji_version = read_ranges(
        os.path.join(data, "emoji", "emoji-data.txt"))
    if emoji_version is None or not version.startswith(emoji_version + "."):
        raise SystemExit(f"GraphemeBreakProperty {version} beside "
                         f"emoji-data {emoji_version}")
    pictographic = CLASSES.index("Pictographic")
    for lo, hi, name in emoji:
        if name != "Extended_Pictographic":
            continue
        for cp in range(lo, hi + 1):
            if of[cp] != 0:
                raise SystemExit(f"U+{cp:04X} is Extended_Pictographic and "
                                 f"{CLASSES[of[cp]]}")
            of[cp] = pictographic
    return of, version


def runs(of):
    """(first code point, class) where each run of one class starts."""
    out = []
    for cp, value in enumerate(of):
        if not out or out[-1][1] != value:
            out.append((cp, value))
    return out


def rows(items, per_row, indent="    "):
    lines = []
    for i in range(0, len(items), per_row):
        lines.append(indent + " ".join(items[i:i + per_row]))
    return lines


def render_header(of, version):
    blocks, block_of = [], []
    seen = {}
    for start in range(0, MAX_CODE_POINT + 1, BLOCK):
        row = bytes(of[start:start + BLOCK])
        if row not in seen:
            seen[row] = len(blocks)
            blocks.append(row)
        block_of.append(seen[row])
    if len(blocks) > 256:
        raise SystemExit(f"{len(blocks)} blocks: more than a byte numbers")
    joining = {CLASSES.index(name) for name in JOINING}
    quiet = []
    for cp in QUIET_AROUND:
        first = last = cp
        while first > 0 and of[first - 1] not in joining:
            first -= 1
        while last < 0xFFFF and of[last + 1] not in joining:
            last += 1
        quiet.append((first, last))
    enum = "\n".join(f"  k{name.replace('_', '')} = {i},"
                     for i, name in enumerate(CLASSES))
    out = [f"""\
// The grapheme cluster break classes of Unicode {version}, with
// Extended_Pictographic as a class of its own, for every code point: a
// table of blocks of {BLOCK} code points, each a row of classes, and which row
// each block has. Written by scripts/grapheme_table.py from Unicode's
// GraphemeBreakProperty.txt and emoji-data.txt: do not edit, run it.
#pragma once

#include <cstdint>

namespace kavro {{
namespace grapheme {{

constexpr char kUnicodeVersion[] = "{version}";

enum BreakClass : uint8_t {{
{enum}
}};

// Ranges of code points none of which is Extend, ZWJ, SpacingMark,
// Regional_Indicator, Prepend, L, V or T: those around ASCII, general and
// CJK punctuation, the ideographs, Hangul syllables and full-width forms.
constexpr uint32_t kQuietFirst[] = {{{", ".join(f"0x{a:04X}" for a, _ in quiet)}}};
constexpr uint32_t kQuietLast[] = {{{", ".join(f"0x{b:04X}" for _, b in quiet)}}};

constexpr int kBlockShift = {BLOCK_SHIFT};
constexpr uint32_t kLastCodePoint = 0x{MAX_CODE_POINT:X};

// The row of each block of code points.
constexpr uint8_t kBlockRow[] = {{"""]
    out += rows([f"{b}," for b in block_of], 24)
    out.append("};")
    out.append("")
    out.append("// The class of each code point of a block, by row.")
    out.append(f"constexpr uint8_t kRows[][{BLOCK}] = {{")
    for row in blocks:
        out.append("    {")
        out += rows([f"{v}," for v in row], 32, "        ")
        out.append("    },")
    out.append("};")
    out.append("")
    out.append("}  // namespace grapheme")
    out.append("}  // namespace kavro")
    return "\n".join(out) + "\n"


def render_module(of, version):
    starts = runs(of)
    names = ", ".join(f'"{n}"' for n in CLASSES)
    out = [f'''\
"""The grapheme cluster break classes of Unicode {version}, with
Extended_Pictographic as a class of its own: where each run of code points
of one class starts, and its class (a number, indexing CLASSES).  Written by
scripts/grapheme_table.py from Unicode's GraphemeBreakProperty.txt and
emoji-data.txt: do not edit, run it."""

UNICODE_VERSION = "{version}"

CLASSES = ({names})
''']
    out.append("STARTS = (")
    out += rows([f"0x{cp:X}," for cp, _ in starts], 10)
    out.append(")")
    out.append("")
    out.append("VALUES = bytes((")
    out += rows([f"{v}," for _, v in starts], 20)
    out.append("))")
    return "\n".join(out) + "\n"


def render(data):
    """The header's and the module's text from the data files in data."""
    of, version = classes(data)
    return render_header(of, version), render_module(of, version)


def same_code(a, b):
    """Whether two C++ texts differ in white space alone."""
    return a.split() == b.split()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", default=DEFAULT_DATA)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args(argv)
    header, module = render(args.data)
    stale = []
    for path, text in ((HEADER_PATH, header), (MODULE_PATH, module)):
        if args.check:
            with open(path, encoding="utf-8") as f:
                held = f.read()
            if not (same_code(held, text) if path == HEADER_PATH
                    else held == text):
                stale.append(path)
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    exe = shutil.which("clang-format")
    if exe is not None and not args.check:
        subprocess.run([exe, "-i", HEADER_PATH], check=True)
    for path in stale:
        print(f"{os.path.relpath(path, ROOT)} differs from what "
              f"{args.data} gives", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
