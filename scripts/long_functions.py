#!/usr/bin/env python3
"""Lists library functions longer than a limit (60 lines unless given).

    long_functions.py [LIMIT]   from the repository's root


Library code: the .cpp files under qocore/, libs/ and platform/ outside any
tests/ folder.  Each file is read with its comments, string and character
literals (raw strings included) and preprocessor lines blanked, keeping the
line breaks.  A function body is a `{` whose text before it (back to the
previous `;`, `{` or `}`) ends, after any qualifiers (const, noexcept,
override, final, a trailing return type, a constructor's initialiser
list), in the `)` of a parameter list that follows a name and is not the
condition of if/for/while/switch/catch, nor a lambda's (`]` before the
parameter list), nor a class, struct, union, enum or namespace.  Its length
is the number of lines from the line of its name to the line of its
closing brace, both counted.  Functions inside a function (lambdas, local
classes) count as part of it only.
"""
import os, re, sys

LIMIT = int(sys.argv[1]) if len(sys.argv) > 1 else 60
ROOTS = ["qocore", "libs", "platform"]


def blank(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i)); i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j])); i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i-1].isalnum() or text[i-1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i)
            j = end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i+2:j])); i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i-1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c); i = j + 1
        elif c == "#" and (i == 0 or text[text.rfind("\n", 0, i) + 1:i].strip() == ""):
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0: k = n; break
                if text[k-1] != "\\": break
                j = k + 1
            out.append(re.sub(r"[^\n]", " ", text[i:k])); i = k
        else:
            out.append(c); i += 1
    return "".join(out)


CONTROL = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype", "noexcept", "requires"}


def functions(path):
    text = blank(open(path, encoding="utf-8").read())
    found = []
    depth_stack = []  # for each open brace: is it a function body we count
    inside = 0  # open function bodies
    last = 0  # index after the last ; { }
    for i, c in enumerate(text):
        if c == ";":
            last = i + 1
        elif c == "{":
            head = text[last:i]
            is_fn = False
            name = None
            if inside == 0:
                h = " ".join(head.split())
                if not re.match(r"^(template\s*<.*>\s*)?(class|struct|union|enum|namespace|extern)\b", h) and not h.endswith("="):
                    # strip a constructor's initialiser list
                    core = h
                    m = re.search(r"\)\s*(const|noexcept(\([^)]*\))?|override|final|mutable|&|&&|\s)*(->\s*[\w:<>,\s*&]+)?\s*(:\s*.+)?$", core)
                    if m:
                        before = core[:m.start() + 1]
                        # the parameter list's open parenthesis
                        d, k = 0, len(before) - 1
                        while k >= 0:
                            if before[k] == ")": d += 1
                            elif before[k] == "(":
                                d -= 1
                                if d == 0: break
                            k -= 1
                        pre = before[:k].rstrip()
                        nm = re.search(r"(~?[\w:]+(?:<[^<>]*>)?(?:\s*operator\s*\S+)?)$", pre)
                        if nm and not pre.endswith("]") and nm.group(1).split("::")[-1] not in CONTROL:
                            is_fn = True
                            name = nm.group(1)
            depth_stack.append(is_fn)
            if is_fn:
                inside += 1
                # line of the name
                start = text.rfind(name, last, i) if name else i
                found.append([name, text.count("\n", 0, start) + 1, None])
            last = i + 1
        elif c == "}":
            if depth_stack:
                was = depth_stack.pop()
                if was:
                    inside -= 1
                    for f in reversed(found):
                        if f[2] is None:
                            f[2] = text.count("\n", 0, i) + 1
                            break
            last = i + 1
    return [(n, s, e, e - s + 1) for n, s, e in found if e is not None]


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    rows = []
    for root in ROOTS:
        for dirpath, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if d != "tests"]
            for f in files:
                if f.endswith(".cpp"):
                    p = os.path.join(dirpath, f)
                    for n, s, e, length in functions(p):
                        if length > LIMIT:
                            rows.append((length, p, s, n))
    for length, p, s, n in sorted(rows, reverse=True):
        print(f"{length:4d}  {p}:{s}  {n}")
    print(f"{len(rows)} functions over {LIMIT} lines")


main()
