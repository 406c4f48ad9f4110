"""Writes char_table.h: the code points above ASCII that str.isalnum and
str.isspace take, as sorted ranges, for the extension's character classes
(it has no interpreter to ask). Run with the interpreter whose Unicode
version the table is to follow:

    python3 src/sqlite/make_char_table.py > src/sqlite/char_table.h
"""

import sys
import unicodedata


def ranges(test):
    found = []
    start = None
    for c in range(0x80, 0x110000):
        inside = test(chr(c))
        if inside and start is None:
            start = c
        elif not inside and start is not None:
            found.append((start, c - 1))
            start = None
    if start is not None:
        found.append((start, 0x10FFFF))
    return found


def table(name, found):
    lines = [f"inline constexpr CodeRange {name}[] = {{"]
    row = []
    for a, b in found:
        row.append(f"{{0x{a:X}, 0x{b:X}}},")
        if len(row) == 4:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines.append("};")
    return "\n".join(lines)


def main():
    out = [
        "// Written by src/sqlite/make_char_table.py: the code points above ASCII",
        "// that str.isalnum and str.isspace take (Unicode "
        f"{unicodedata.unidata_version}), as sorted inclusive ranges.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace kavro {",
        "namespace sqlite {",
        "",
        "struct CodeRange {",
        "  uint32_t first, last;",
        "};",
        "",
        table("kAlnumRanges", ranges(str.isalnum)),
        "",
        table("kSpaceRanges", ranges(str.isspace)),
        "",
        "}  // namespace sqlite",
        "}  // namespace kavro",
        "",
    ]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
