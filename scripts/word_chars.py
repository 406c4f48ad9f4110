"""Writes src/core/word_chars.h, the native tables of kavro/word_chars.py.

    python scripts/word_chars.py
"""

import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "kavro"))

import word_chars  # noqa: E402

HEADER = """\
// The characters of segment's rules for words that no dictionary lists,
// as sorted tables of code points. Written by scripts/word_chars.py from
// kavro/word_chars.py, the lists the model reads: edit those and run it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace kavro {
namespace word_chars {
"""

FOOTER = """
template <size_t N>
bool holds(const uint32_t (&table)[N], uint32_t c) {
  return std::binary_search(std::begin(table), std::end(table), c);
}

}  // namespace word_chars
}  // namespace kavro
"""


# The native tables and the lists of kavro/word_chars.py they hold.
TABLES = (
    ("Numerals", "NUMERALS"),
    ("DigitNumerals", "DIGIT_NUMERALS"),
    ("TimeUnits", "TIME_UNITS"),
    ("DateUnits", "DATE_UNITS"),
    ("Surnames", "SURNAMES"),
    ("NotGiven", "NOT_GIVEN"),
    ("Foreign", "FOREIGN"),
)


def table(name, chars):
    cps = sorted(set(map(ord, chars)))
    lines = [f"constexpr uint32_t k{name}[] = {{"]
    row = []
    for cp in cps:
        row.append(f"0x{cp:04X},")
        if len(row) == 10:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines.append("};")
    return "\n".join(lines) + "\n"


def character(name, char):
    return f"constexpr uint32_t k{name} = 0x{ord(char):04X};  // {char}\n"


def main():
    parts = [HEADER]
    parts.append(character("Ordinal", word_chars.ORDINAL))
    for name, attr in TABLES:
        parts.append(table(name, getattr(word_chars, attr)))
    parts.append(FOOTER)
    path = os.path.join(ROOT, "src", "core", "word_chars.h")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(parts).replace("\n\n\n", "\n\n"))
    exe = shutil.which("clang-format")
    if exe is not None:
        subprocess.run([exe, "-i", path], check=True)


if __name__ == "__main__":
    main()
