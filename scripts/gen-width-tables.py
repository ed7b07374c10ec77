#!/usr/bin/env python3
"""Writes src/screen/width_tables.cpp: the sorted code point ranges of zero-width and of
double-width characters that screen::charWidth searches.

Input: the Unicode Character Database (EastAsianWidth.txt, UnicodeData.txt, PropList.txt) as
Debian's unicode-data package installs it (apt-get install unicode-data), or another directory
given as the first argument. The tables in the tree come from Unicode 15.0.0, Debian 12's
unicode-data 15.0.0-1; the version, read from EastAsianWidth.txt, is written into the file's
first lines (debian/copyright names it too: the tables are derived from Unicode's data files,
under Unicode's licence for them).

Rules:
  width 0: general categories Mn, Me (combining marks), Cf (format characters such as
           U+200B..U+200F, U+2060.., U+FEFF) except U+00AD SOFT HYPHEN and the prepended
           concatenation marks (PropList.txt's Prepended_Concatenation_Mark: U+0600 ARABIC
           NUMBER SIGN and the like, shown as a sign above the digits after it), which
           terminals show in one cell, as glibc's wcwidth says; Cc, Zl, Zp; Hangul jungseong
           and jongseong (U+1160..U+11FF and U+D7B0..U+D7FF), which join the preceding
           choseong into one syllable cell.
  width 2: East Asian Width W and F, including the unassigned code points that default to W.
  width 1: everything else, East Asian ambiguous (A) included.
"""
import os
import re
import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "screen",
                   "width_tables.cpp")
MAX = 0x110000

# Unassigned code points in these ranges default to W.
DEFAULT_WIDE = [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF), (0x20000, 0x2FFFD),
                (0x30000, 0x3FFFD)]


def parse_range(text):
    if ".." in text:
        a, b = text.split("..")
        return int(a, 16), int(b, 16)
    return int(text, 16), int(text, 16)


def ucd_version():
    """The version in EastAsianWidth.txt's first line, "# EastAsianWidth-15.0.0.txt"."""
    with open(os.path.join(UCD, "EastAsianWidth.txt"), encoding="utf-8") as f:
        first = f.readline()
    match = re.match(r"# EastAsianWidth-([0-9.]+)\.txt", first)
    if not match:
        sys.exit(f"no version in the first line of EastAsianWidth.txt: {first.strip()}")
    return match.group(1)


def read_wide():
    wide = bytearray(MAX)
    for a, b in DEFAULT_WIDE:
        for cp in range(a, b + 1):
            wide[cp] = 1
    with open(os.path.join(UCD, "EastAsianWidth.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, value = (field.strip() for field in line.split(";"))
            a, b = parse_range(cps)
            for cp in range(a, b + 1):
                wide[cp] = 1 if value in ("W", "F") else 0
    return wide


def read_zero():
    zero = bytearray(MAX)
    first = None
    with open(os.path.join(UCD, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            cp, name, category = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            start = first if name.endswith(", Last>") else cp
            first = None
            if category in ("Mn", "Me", "Cf", "Cc", "Zl", "Zp") and cp != 0x00AD:
                for c in range(start, cp + 1):
                    zero[c] = 1
    for first, last in ((0x1160, 0x11FF), (0xD7B0, 0xD7FF)):
        for cp in range(first, last + 1):
            zero[cp] = 1
    for first, last in read_property("PropList.txt", "Prepended_Concatenation_Mark"):
        for cp in range(first, last + 1):
            zero[cp] = 0
    return zero


def read_property(name, prop):
    """The code point ranges that file `name` gives property `prop`."""
    out = []
    with open(os.path.join(UCD, name), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, value = (field.strip() for field in line.split(";"))
            if value == prop:
                out.append(parse_range(cps))
    if not out:
        sys.exit(f"no code point has {prop} in {name}")
    return out


def ranges(flags):
    out = []
    cp = 0
    while cp < MAX:
        if flags[cp]:
            start = cp
            while cp + 1 < MAX and flags[cp + 1]:
                cp += 1
            out.append((start, cp))
        cp += 1
    return out


def emit(name, items):
    lines = [f"extern const CodeRange {name}[] = {{"]
    row = []
    for a, b in items:
        row.append(f"{{0x{a:05X}, 0x{b:05X}}},")
        if len(row) == 4:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines.append("};")
    lines.append(f"extern const std::size_t {name}Count = std::size({name});")
    return "\n".join(lines)


def main():
    zero = read_zero()
    wide = read_wide()
    for cp in range(MAX):
        if zero[cp]:
            wide[cp] = 0  # a combining mark in a wide block still takes no cell
    text = "\n".join([
        "// Generated by scripts/gen-width-tables.py from the Unicode Character Database "
        + ucd_version(),
        "// (EastAsianWidth.txt, UnicodeData.txt, PropList.txt). Do not edit; run the script again.",
        "",
        '#include "screen/width_tables.h"',
        "",
        "#include <iterator>",
        "",
        "namespace screen::width_tables {",
        "",
        emit("zeroWidth", ranges(zero)),
        "",
        emit("doubleWidth", ranges(wide)),
        "",
        "}  // namespace screen::width_tables",
        "",
    ])
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
