#!/usr/bin/env python3
"""Lists the C++ files of more than 500 lines and the functions of more than 80.

A function is a block whose opening line ends a header with parentheses (a definition, a TEST,
a method defined in its class) and that is neither a control statement nor a lambda nor a
type; it counts from the first line of its header to its closing brace, as clang-format lays
them out (a header's continuation lines are indented further than its first line, the closing
brace stands at the first line's indent). Braces in strings, characters and comments are
skipped. Prints "PATH: N lines" and "PATH:LINE NAME: N lines", one a line; exits 1 when any is
found, 0 otherwise. Usage: sizes.py DIR... [--except PATH...]
"""

import os
import re
import sys

FILE_LIMIT = 500
FUNCTION_LIMIT = 80
CONTROL = re.compile(
    r"^(if|else|for|while|switch|do|try|catch|namespace|struct|class|enum|union|case|default)\b"
)


def code_of(line, state):
    """The line with strings, characters and comments blanked; `state` carries a block comment."""
    out = []
    i = 0
    while i < len(line):
        if state["comment"]:
            end = line.find("*/", i)
            if end < 0:
                return "".join(out)
            state["comment"] = False
            i = end + 2
            continue
        if state["raw"]:
            end = line.find(state["raw"], i)
            if end < 0:
                return "".join(out)
            i = end + len(state["raw"])
            state["raw"] = None
            out.append('""')
            continue
        c = line[i]
        if line.startswith("//", i):
            break
        if line.startswith("/*", i):
            state["comment"] = True
            i += 2
            continue
        raw = re.match(r'R"([^(\s]*)\(', line[i:])
        if raw and (i == 0 or not (line[i - 1].isalnum() or line[i - 1] == "_")):
            state["raw"] = ")" + raw.group(1) + '"'
            i += raw.end()
            continue
        if c in "\"'":
            j = i + 1
            while j < len(line) and line[j] != c:
                j += 2 if line[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def indent(line):
    return len(line) - len(line.lstrip(" "))


def functions(lines):
    """(first line, name, length) of each function in `lines`."""
    state = {"comment": False, "raw": None}
    code = [code_of(line, state) for line in lines]
    found = []
    for n, text in enumerate(code):
        if not text.rstrip().endswith("{"):
            continue
        base = indent(lines[n])
        start = n
        # Back over the header's continuation lines to its first line.
        while start > 0 and code[start - 1].strip() and indent(lines[start - 1]) < indent(lines[start]) \
                and not code[start - 1].rstrip().endswith((";", "{", "}")):
            start -= 1
        while start > 0 and indent(lines[start]) > base and code[start - 1].strip() and \
                not code[start - 1].rstrip().endswith((";", "{", "}", ":")):
            start -= 1
        header = " ".join(c.strip() for c in code[start:n + 1])
        if "(" not in header or CONTROL.match(header) or "](" in header or "] {" in header:
            continue
        if re.search(r"=\s*\{$", header) or header.startswith(("return ", "}")):
            continue
        depth = 0
        end = None
        for m in range(n, len(code)):
            for ch in code[m]:
                if ch == "{":
                    depth += 1
                elif ch == "}":
                    depth -= 1
                    if depth == 0:
                        end = m
                        break
            if end is not None:
                break
        if end is None:
            continue
        name = re.sub(r"\s*\(.*", "", header).split()[-1] if header.split("(")[0].split() else header
        if header.startswith(("TEST(", "TEST_F(", "TEST_P(")):
            name = header.split("{")[0].strip()
        found.append((start + 1, name, end - start + 1))
    return found


def main(argv):
    excepted = set()
    roots = []
    args = iter(argv)
    for arg in args:
        if arg == "--except":
            excepted.update(os.path.normpath(a) for a in args)
        else:
            roots.append(arg)
    status = 0
    for root in roots:
        for folder, _, names in sorted(os.walk(root)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.normpath(os.path.join(folder, name))
                if path in excepted or path.endswith("width_tables.h"):
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().split("\n")
                if lines and lines[-1] == "":
                    lines.pop()
                if len(lines) > FILE_LIMIT:
                    print(f"{path}: {len(lines)} lines")
                    status = 1
                for first, fname, length in functions(lines):
                    if length > FUNCTION_LIMIT:
                        print(f"{path}:{first} {fname}: {length} lines")
                        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
