#!/usr/bin/env python3
"""List the longest function definitions in C/C++ sources.

A brace-matching scan, not a parser: comments, strings and character
literals are blanked out, then every '{' met at file or namespace level whose
header holds a parameter list opens a function body. The length counts the
lines from the line naming the function to its closing brace.

usage: scripts/function_lengths.py [--top N] [--over LINES] [PATH...]
(without a path: the source folders, the layers of scripts/check_layers.py)
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hpp")
NAME_BEFORE_PAREN = re.compile(r"(~?[A-Za-z_][\w:]*(?:operator\s*\S+)?)\s*$")


def blank_comments_and_strings(text):
    """Replace comments and literals by spaces, keeping newlines in place."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        two = text[i:i + 2]
        if two == "//":
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif two == "/*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text[i + 1:i + 2] == '"':
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                end = n if end < 0 else end + len(m.group(1)) + 2
                out.append(re.sub(r"[^\n]", " ", text[i:end]))
                i = end
            else:
                out.append(c)
                i += 1
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(" ")  # digit separator such as 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else " ")
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def drop_preprocessor(text):
    lines = text.split("\n")
    keep = []
    continued = False
    for line in lines:
        if continued or line.lstrip().startswith("#"):
            continued = line.rstrip().endswith("\\")
            keep.append("")
        else:
            keep.append(line)
    return "\n".join(keep)


def function_name(header):
    """Name of the function a body header declares, or None."""
    depth = 0
    close = header.rfind(")")
    if close < 0:
        return None
    # walk back to the '(' matching the last ')' of the outermost list
    i = close
    while i >= 0:
        if header[i] == ")":
            depth += 1
        elif header[i] == "(":
            depth -= 1
            if depth == 0:
                break
        i -= 1
    # a constructor's initialiser list: the parameter list is further left
    head = header[:i]
    colon = re.search(r"\)\s*(?:noexcept\s*)?:\s*[^:]", header)
    if colon:
        return function_name(header[:colon.start() + 1])
    m = NAME_BEFORE_PAREN.search(head)
    if not m:
        return None
    name = m.group(1)
    if name in ("if", "for", "while", "switch", "catch", "return", "sizeof"):
        return None
    return name


def scan(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = drop_preprocessor(blank_comments_and_strings(f.read()))
    results = []
    stack = []  # one entry per open brace: 'scope' (namespace-like), 'body', 'other'
    header_start = 0
    body_open = None
    for i, c in enumerate(text):
        if c == "{":
            inside_body = any(kind == "body" for kind, _ in stack)
            header = text[header_start:i]
            kind = "other"
            if not inside_body:
                stripped = header.strip()
                if re.search(r"\b(namespace|extern\s*\"?\s*C?\"?)\s*\w*\s*$", stripped) or \
                        re.match(r'^extern\s+"', stripped) or \
                        re.search(r"\b(class|struct|union)\b[^()]*$", stripped):
                    kind = "scope"
                elif re.search(r"\benum\b", stripped) or stripped.endswith("="):
                    kind = "other"
                elif function_name(stripped):
                    kind = "body"
            if kind == "body":
                name = function_name(header.strip())
                lead = len(header) - len(header.lstrip())
                start_line = text.count("\n", 0, header_start + lead) + 1
                body_open = (name, start_line)
            stack.append((kind, body_open if kind == "body" else None))
            header_start = i + 1
        elif c == "}":
            if stack:
                kind, info = stack.pop()
                if kind == "body":
                    end_line = text.count("\n", 0, i) + 1
                    results.append((end_line - info[1] + 1, info[0], path, info[1]))
            header_start = i + 1
        elif c == ";":
            header_start = i + 1
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("paths", nargs="*")
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("--over", type=int, default=0,
                        help="list every function longer than this instead")
    args = parser.parse_args()
    if not args.paths:
        here = os.path.dirname(os.path.abspath(__file__))
        sys.path.insert(0, here)
        from check_layers import LAYERS
        args.paths = [os.path.relpath(os.path.join(here, "..", layer)) for layer in LAYERS]
    found = []
    for root in args.paths:
        files = [root] if os.path.isfile(root) else [
            os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs
            if f.endswith(SOURCE_SUFFIXES)]
        for path in sorted(files):
            found.extend(scan(path))
    found.sort(key=lambda r: (-r[0], r[2], r[3]))
    rows = [r for r in found if r[0] > args.over] if args.over else found[:args.top]
    for length, name, path, line in rows:
        print(f"{length:5d}  {name}  {path}:{line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
