#!/usr/bin/env python3
"""The include-edge check's rules on a made-up graph: layers, the forbidden
edges, the frozen cycle list and the allow-list lines; the forbidden edges
of the real list, each planted once in today's tree; and the check of
CONTRIBUTING.md's map (its layer table and the paths it names) on a
made-up document and on the real one."""

import fnmatch
import unittest

import include_edges

# core and io include each other (a frozen cycle, core -> io going up a
# layer); rdr is in the knot too.  "future" has a layer but no folder yet.
RULES = """
# a comment
[layers]
0: base
1: core rdr
2: io net
3: app ui future
[cycle edges: 4]
core -> io: frozen, and upward
io -> core: frozen
core -> rdr: frozen
rdr -> core: frozen
[edges]
core -> base: r
io -> base: r
net -> io: r
net -> core: r
app -> net: r
ui -> base: r
core/tests -> net: r
testing -> app: r
"""

TODAY = [
    ("core", "base"),
    ("io", "base"),
    ("core", "io"),
    ("io", "core"),
    ("core", "rdr"),
    ("rdr", "core"),
    ("net", "io"),
    ("net", "core"),
    ("app", "net"),
    ("ui", "base"),
    ("core/tests", "net"),
    ("core/tests", "io"),  # the library's frozen edge
    ("testing", "app"),
]


def run(edges, rules=RULES, folders=()):
    """The failure texts and notes for an edge set."""
    fake = {edge: [(f"{edge[0]}/File.cpp", 1, f'#include "{edge[1]}/File.h"')] for edge in edges}
    failures, notes = include_edges.check(fake, include_edges.parse_rules(rules), folders)
    return [text for text, _ in failures], notes


def with_edges(*lines):
    return RULES + "\n".join(lines) + "\n"


class LayerRulesTest(unittest.TestCase):
    def test_todays_graph_passes_with_a_frozen_upward_cycle_edge(self):
        self.assertEqual(run(TODAY), ([], []))

    def test_an_edge_to_a_higher_layer_fails_even_when_listed(self):
        failures, _ = run(TODAY + [("net", "ui")], with_edges("net -> ui: listed all the same"))
        self.assertEqual(len(failures), 1)
        self.assertIn("net -> ui: goes up from layer 2 to layer 3", failures[0])

    def test_a_new_edge_inside_a_cycle_fails_even_downward_and_listed(self):
        failures, _ = run(TODAY + [("io", "rdr")], with_edges("io -> rdr: listed all the same"))
        self.assertEqual(len(failures), 1)
        self.assertIn("io -> rdr: closes a cycle", failures[0])
        self.assertIn("frozen list of cycle edges", failures[0])

    def test_a_new_cycle_within_one_layer_fails(self):
        edges = TODAY + [("app", "ui"), ("ui", "app")]
        failures, _ = run(edges, with_edges("app -> ui: r", "ui -> app: r"))
        self.assertEqual(len(failures), 2)
        self.assertIn("app -> ui: closes a cycle", failures[0])
        self.assertIn("ui -> app: closes a cycle", failures[1])

    def test_an_edge_within_a_layer_that_closes_no_cycle_passes(self):
        self.assertEqual(run(TODAY + [("app", "ui")], with_edges("app -> ui: r")), ([], []))

    def test_every_edge_still_needs_its_line(self):
        failures, _ = run(TODAY + [("app", "ui")])
        self.assertEqual(len(failures), 1)
        self.assertIn("app -> ui: not on the allow-list", failures[0])

    def test_a_folder_without_a_layer_fails(self):
        failures, _ = run(TODAY + [("tool", "base")], with_edges("tool -> base: r"))
        self.assertEqual(len(failures), 1)
        self.assertIn("tool: has no layer", failures[0])
        # A folder with sources but no edge is found too; test code needs none.
        failures, _ = run(TODAY, folders={"lonely", "core", "x/tests", "testing/ui"})
        self.assertEqual(len(failures), 1)
        self.assertIn("lonely: has no layer", failures[0])

    def test_library_code_never_includes_test_code(self):
        failures, _ = run(TODAY + [("app", "testing")], with_edges("app -> testing: r"))
        self.assertEqual(len(failures), 1)
        self.assertIn("app -> testing: library code never includes test code", failures[0])


class ForbiddenEdgesTest(unittest.TestCase):
    # "app" may include "net" by its layer; the line allowing it goes.
    FORBIDDING = RULES.replace("[cycle edges: 4]", "[forbidden edges]\napp -> net: app keeps net out\n[cycle edges: 4]")
    FORBIDDEN_ONLY = FORBIDDING.replace("app -> net: r\n", "")

    def test_a_forbidden_edge_fails_whatever_its_layers_allow(self):
        failures, _ = run(TODAY, self.FORBIDDEN_ONLY)
        self.assertEqual(len(failures), 1)
        self.assertIn("app -> net: forbidden (scripts/include-edges.txt:", failures[0])
        self.assertIn(": app keeps net out)", failures[0])
        # Without the edge the list passes.
        self.assertEqual(run([e for e in TODAY if e != ("app", "net")], self.FORBIDDEN_ONLY), ([], []))

    def test_a_librarys_tests_keep_out_what_it_keeps_out(self):
        # Even with a line of their own, which would allow any other edge.
        edges = [e for e in TODAY if e != ("app", "net")] + [("app/tests", "net")]
        failures, _ = run(edges, self.FORBIDDEN_ONLY + "app/tests -> net: r\n")
        self.assertEqual(len(failures), 1)
        self.assertIn("app/tests -> net: forbidden (scripts/include-edges.txt:", failures[0])
        self.assertIn(": app keeps net out)", failures[0])

    def test_an_edge_is_not_both_allowed_and_forbidden(self):
        failures, _ = run([e for e in TODAY if e != ("app", "net")], self.FORBIDDING)
        self.assertEqual(len(failures), 1)
        self.assertIn("app -> net is listed twice", failures[0])


class TheHelpersForbiddenEdgesTest(unittest.TestCase):
    """The real list on today's tree: the root helper's folder keeps the
    toolkit and the wizard out.  Each forbidden edge is planted once, as an
    include of the helper's would make it, and fails."""

    HELPER = "libs/qoSetup/helper"
    KEPT_OUT = ["qocore/uilibs/ui", "qocore/uilibs/mui", "qocore/libs/muimisc", "platform/appkit", "libs/qoSetup"]

    def setUp(self):
        with open(include_edges.ALLOW_LIST, encoding="utf-8") as f:
            self.rules = include_edges.parse_rules(f.read())
        self.edges, self.folders = include_edges.find_edges()

    def test_todays_tree_passes(self):
        failures, _ = include_edges.check(self.edges, self.rules, self.folders)
        self.assertEqual([text for text, _ in failures], [])

    def test_each_forbidden_edge_fails_when_planted(self):
        # In the helper's code and in its tests alike.
        for source in (self.HELPER, self.HELPER + "/tests"):
            for target in self.KEPT_OUT:
                with self.subTest(source=source, target=target):
                    planted = dict(self.edges)
                    planted[(source, target)] = [(f"{source}/AdminHelper.cpp", 1, "#include ...")]
                    failures, _ = include_edges.check(planted, self.rules, self.folders)
                    texts = [text for text, _ in failures]
                    # (The edge into the wizard's folder closes a cycle too.)
                    self.assertTrue(texts)
                    self.assertIn(f"{source} -> {target}: forbidden", texts[0])


class FrozenListTest(unittest.TestCase):
    def test_growing_the_list_needs_its_header(self):
        grown = RULES.replace("[edges]", "io -> rdr: one more\n[edges]")
        failures, _ = run(TODAY + [("io", "rdr")], grown)
        self.assertEqual(len(failures), 1)
        self.assertIn("holds 5 edges but its header says 4", failures[0])
        self.assertEqual(run(TODAY + [("io", "rdr")], grown.replace("[cycle edges: 4]", "[cycle edges: 5]")), ([], []))

    def test_an_edge_of_a_cut_cycle_leaves_the_list(self):
        cut = [edge for edge in TODAY if edge != ("rdr", "core")]
        failures, _ = run(cut)
        self.assertEqual(len(failures), 2)
        self.assertIn("core -> rdr is on the frozen cycle list", failures[0])
        self.assertIn("rdr -> core is on the frozen cycle list", failures[1])
        moved = RULES.replace("core -> rdr: frozen\n", "").replace("rdr -> core: frozen\n", "")
        moved = moved.replace("[cycle edges: 4]", "[cycle edges: 2]") + "core -> rdr: no cycle now\n"
        self.assertEqual(run(cut, moved), ([], []))


class TestCodeTest(unittest.TestCase):
    def test_test_code_has_no_layer_and_follows_its_lines(self):
        # Upward from a library's layer is fine for its tests and testing/,
        # but each edge needs a line.
        failures, _ = run(TODAY + [("core/tests", "app"), ("testing", "ui")])
        self.assertEqual(len(failures), 2)
        self.assertIn("core/tests -> app: not on the allow-list", failures[0])
        self.assertIn("testing -> ui: not on the allow-list", failures[1])
        listed = with_edges("core/tests -> app: r", "testing -> ui: r")
        self.assertEqual(run(TODAY + [("core/tests", "app"), ("testing", "ui")], listed), ([], []))

    def test_test_code_gets_no_layer(self):
        failures, _ = run(TODAY, RULES.replace("3: app ui future", "3: app ui future core/tests"))
        self.assertEqual(len(failures), 1)
        self.assertIn("core/tests is test code, which has no layer", failures[0])


FOLDERS = RULES + """[folders]
base: the base
core: the core
rdr: streams
io: loops
net: sockets
app: the application
ui: the views
future: not made yet
"""
# Every folder but "future" is there.
PRESENT = {"base", "core", "rdr", "io", "net", "app", "ui"}
TABLE = [
    "| Layer | Folder | What it holds |",
    "|---:|---|---|",
    "| 0 | `base` | the base |",
    "| 1 | `core` | the core |",
    "| 1 | `rdr` | streams |",
    "| 2 | `io` | loops |",
    "| 2 | `net` | sockets |",
    "| 3 | `app` | the application |",
    "| 3 | `ui` | the views |",
]
FILES = {"core/Loop.cpp", "core/Loop.h", "app/tests/one-test.py", "app"}


def document(table=TABLE, where=()):
    lines = ["# Contributing", "", include_edges.TABLE_START] + list(table) + [include_edges.TABLE_END, ""]
    lines += [include_edges.MAP_SECTION, ""] + list(where) + ["", "## Formatting", "- `not/checked.h` here"]
    return "\n".join(lines) + "\n"


def check_map(text, rules=FOLDERS):
    return include_edges.check_map(
        text,
        include_edges.parse_rules(rules),
        lambda folder: folder in PRESENT,
        lambda path: any(fnmatch.fnmatchcase(name, path) for name in FILES),
    )


class LayerTableTest(unittest.TestCase):
    def test_the_table_lists_present_folders_by_layer_with_their_lines(self):
        rules = include_edges.parse_rules(FOLDERS)
        self.assertEqual(include_edges.layer_table(rules, lambda folder: folder in PRESENT), TABLE)

    def test_a_document_holding_the_table_passes(self):
        self.assertEqual(check_map(document()), [])

    def test_a_stale_or_missing_table_fails(self):
        cases = [
            ("a line of what it holds changed", document(TABLE[:2] + ["| 0 | `base` | the old base |"] + TABLE[3:])),
            ("a folder left out", document(TABLE[:-1])),
            ("a layer changed", document(TABLE[:-1] + ["| 2 | `ui` | the views |"])),
        ]
        for why, text in cases:
            with self.subTest(why):
                failures = check_map(text)
                self.assertEqual(len(failures), 1)
                self.assertIn("the layer table differs from what scripts/include_edges.py --layer-table", failures[0])
        failures = check_map(document().replace(include_edges.TABLE_END, ""))
        self.assertEqual(len(failures), 1)
        self.assertIn("the layer table's markers are missing", failures[0])

    def test_every_layered_folder_has_one_line_and_every_line_a_layer(self):
        failures = check_map(document(), FOLDERS.replace("net: sockets\n", ""))
        self.assertEqual(failures[0], "net: has no line in the [folders] of scripts/include-edges.txt "
                         "(what it holds, in one line)")
        failures = check_map(document(), FOLDERS + "gone: a folder without a layer\n")
        self.assertEqual(len(failures), 1)
        self.assertIn("gone has a line in [folders] but no layer", failures[0])
        failures, _ = run(TODAY, FOLDERS + "app: said twice\n")
        self.assertEqual(len(failures), 1)
        self.assertIn("app has a line already", failures[0])


class NamedPathsTest(unittest.TestCase):
    def test_each_path_named_under_where_to_change_what_exists(self):
        # (entry, the path reported missing or None)
        cases = [
            ("- A loop: `core/Loop.cpp` and `Loop.h`.", None),
            ("- A folder: `app/`, a glob: `app/tests/*-test.py`.", None),
            ("- Not paths: `core::Loop::run`, `grep -rl Loop --include=*.cpp`, `kLoop`.", None),
            ("- A loop: `core/Loop.cc`.", "core/Loop.cc"),
            ("- A bare name beside its folder:\n  `core/Loop.cpp` and `Lop.h`.", "core/Lop.h"),
            ("- A bare name with no folder named before it: `Loop.h`.", "Loop.h"),
            ("- A glob that matches nothing: `app/tests/*-fixture.py`.", "app/tests/*-fixture.py"),
        ]
        for entry, missing in cases:
            with self.subTest(entry):
                failures = check_map(document(where=[entry]))
                if missing is None:
                    self.assertEqual(failures, [])
                else:
                    self.assertEqual(len(failures), 1)
                    self.assertIn(f'"Where to change what" names {missing}, which does not exist', failures[0])

    def test_only_that_section_is_checked(self):
        # document() names `not/checked.h` under the next heading.
        self.assertEqual(check_map(document(where=["- Nothing here."])), [])


class TodaysMapTest(unittest.TestCase):
    def test_contributing_holds_todays_table_and_names_only_paths_that_exist(self):
        with open(include_edges.ALLOW_LIST, encoding="utf-8") as f:
            rules = include_edges.parse_rules(f.read())
        with open(include_edges.CONTRIBUTING, encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(include_edges.named_paths(text))
        failures = include_edges.check_map(
            text, rules, include_edges.repository_folder, include_edges.repository_path
        )
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main()
