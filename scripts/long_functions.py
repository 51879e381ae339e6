#!/usr/bin/env python3
"""Lists library functions longer than a limit, or checks them against a list.

    long_functions.py [LIMIT]   list the functions over LIMIT lines (60)
    long_functions.py --check [LIST]
                                check the functions over 60 lines against
                                LIST (scripts/long-functions.txt); exit 1
                                on a difference, naming each and the cure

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
classes) count as part of it only.  A function defined in a class body is
named after its class (`Machine::add`).

The list holds every function over the limit that stays long, one a line:
"<file>  <name>  <length>: <why it stays long>" (a `#` begins a comment
line).  It only shrinks: the check fails on a function over the limit that
is not listed, on a listed function longer than its entry or shorter than
it (lower the entry), and on an entry whose function is no longer over the
limit or no longer there (remove it).  Entries are matched by file and
name, never by line; overloads of one name in one file are matched by
length, the longest first.
"""
import collections, os, re, sys

LIMIT = 60
ROOTS = ["qocore", "libs", "platform"]
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
LIST = os.path.join("scripts", "long-functions.txt")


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


ACCESS = re.compile(r"^((public|private|protected)\s*:\s*)+")
CLASS_HEAD = re.compile(r"^(template\s*<.*>\s*)?(class|struct|union)\s+(?:\[\[[^\]]*\]\]\s*)?(\w[\w:]*)")


def functions(path):
    with open(path, encoding="utf-8") as f:
        return functions_in(f.read())


def functions_in(source):
    """(name, first line, last line, length) of each function of a source."""
    text = blank(source)
    found = []
    depth_stack = []  # for each open brace: True for a counted function body, else the class it opens or None
    inside = 0  # open function bodies
    last = 0  # index after the last ; { }
    for i, c in enumerate(text):
        if c == ";":
            last = i + 1
        elif c == "{":
            head = text[last:i]
            opened = None
            name = None
            if inside == 0:
                h = ACCESS.sub("", " ".join(head.split()))
                if re.match(r"^(template\s*<.*>\s*)?(class|struct|union|enum|namespace|extern)\b", h) or h.endswith("="):
                    m = CLASS_HEAD.match(h)
                    opened = m.group(3) if m and not h.startswith("enum") else None
                else:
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
                            opened = True
                            name = nm.group(1)
            depth_stack.append(opened)
            if opened is True:
                inside += 1
                # line of the name
                start = text.rfind(name, last, i)
                classes = [o for o in depth_stack[:-1] if isinstance(o, str)]
                found.append(["::".join(classes + [name]), text.count("\n", 0, start) + 1, None])
            last = i + 1
        elif c == "}":
            if depth_stack:
                if depth_stack.pop() is True:
                    inside -= 1
                    for f in reversed(found):
                        if f[2] is None:
                            f[2] = text.count("\n", 0, i) + 1
                            break
            last = i + 1
    return [(n, s, e, e - s + 1) for n, s, e in found if e is not None]


def library_functions():
    """(file, first line, name, length) of every library function."""
    rows = []
    for root in ROOTS:
        for dirpath, dirs, files in os.walk(os.path.join(ROOT, root)):
            dirs[:] = sorted(d for d in dirs if d != "tests")
            for f in sorted(files):
                if f.endswith(".cpp"):
                    p = os.path.join(dirpath, f)
                    for n, s, e, length in functions(p):
                        rows.append((os.path.relpath(p, ROOT), s, n, length))
    return rows


ENTRY = re.compile(r"^(\S+)\s+(\S.*?)\s+(\d+):\s*(\S.*)$")


def parse_list(text, list_name=LIST):
    """The list's entries, (file, name, length, reason), and its faults."""
    entries, faults = [], []
    for number, line in enumerate(text.split("\n"), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        m = ENTRY.match(line.strip())
        if not m:
            faults.append(f"{list_name}:{number}: not \"<file>  <name>  <length>: <why it stays long>\": {line.strip()}")
            continue
        entries.append((m.group(1), " ".join(m.group(2).split()), int(m.group(3)), m.group(4)))
    return entries, faults


def check(found, entries, limit=LIMIT, list_name=LIST):
    """The failures of today's functions, (file, line, name, length), against
    the list's entries, (file, name, length, reason): one text each, naming
    the function and what to do."""
    failures = []
    lengths = collections.defaultdict(list)  # (file, name) -> [(length, line)], every function
    for path, line, name, length in found:
        lengths[(path, name)].append((length, line))
    recorded = collections.defaultdict(list)
    for path, name, length, _ in entries:
        if length <= limit:
            failures.append(f"{list_name}: {name} in {path} is recorded at {length} lines, not over {limit}: "
                            "remove its entry")
        else:
            recorded[(path, name)].append(length)
    for key in sorted(set(lengths) | set(recorded)):
        path, name = key
        long = sorted((x for x in lengths.get(key, []) if x[0] > limit), reverse=True)
        listed = sorted(recorded.get(key, []), reverse=True)
        for (length, line), entry in zip(long, listed):
            where = f"{path}:{line}: {name}"
            if length > entry:
                failures.append(f"{where} has {length} lines, more than the {entry} {list_name} allows: "
                                f"bring it back to {entry} lines or fewer, or split it into parts of at most {limit}")
            elif length < entry:
                failures.append(f"{where} has {length} lines, fewer than the {entry} {list_name} records: "
                                f"lower its entry to {length}")
        for length, line in long[len(listed):]:
            failures.append(f"{path}:{line}: {name} has {length} lines, over {limit}, and is not on {list_name}: "
                            f"split it into parts of at most {limit} lines; if it must stay long, add "
                            f"\"{path}  {name}  {length}: <why it stays long>\" to the list")
        shorter = sorted((x for x in lengths.get(key, []) if x[0] <= limit), reverse=True)
        for entry in listed[len(long):]:
            if shorter:
                length, line = shorter.pop(0)
                failures.append(f"{path}:{line}: {name} has {length} lines, no longer over {limit}: "
                                f"remove its entry ({entry}) from {list_name}")
            else:
                failures.append(f"{list_name} names {name} in {path} ({entry} lines), which no longer exists: "
                                "remove its entry (a long function renamed or moved is listed under its new place)")
    return failures


def main(arguments):
    if arguments[:1] == ["--check"] and len(arguments) <= 2:
        list_path = os.path.abspath(arguments[1]) if len(arguments) == 2 else os.path.join(ROOT, LIST)
        inside = os.path.commonpath([list_path, ROOT]) == ROOT
        list_name = os.path.relpath(list_path, ROOT) if inside else list_path
        with open(list_path, encoding="utf-8") as f:
            entries, faults = parse_list(f.read(), list_name)
        failures = faults + check(library_functions(), entries, LIMIT, list_name)
        for text in failures:
            print(text)
        if failures:
            print(f"long functions: FAILED ({len(failures)})")
            return 1
        print(f"long functions: {len(entries)} listed over {LIMIT} lines, none new, none grown")
        return 0
    if len(arguments) > 1 or (arguments and not arguments[0].isdigit()):
        print(__doc__, file=sys.stderr)
        return 2
    limit = int(arguments[0]) if arguments else LIMIT
    rows = [(length, p, s, n) for p, s, n, length in library_functions() if length > limit]
    for length, p, s, n in sorted(rows, reverse=True):
        print(f"{length:4d}  {p}:{s}  {n}")
    print(f"{len(rows)} functions over {limit} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
