"""test_layers.py -- the layering of docs/design.md held: each file of src/ and tools/server/ in one group, no #include that breaks its group's rule, and no end-to-end test importing another test file or a tool."""
import ast
import fnmatch
import os
import unittest

from sourcetree import ROOT, code_files, includes, read, table_after, ticked

DESIGN = "docs/design.md"
LAYERS_HEADING = "## Layers"
WHERE = '%s, the table under "%s"' % (DESIGN, LAYERS_HEADING)
DEFAULT_FOLDER = "src"
# The Python of the end-to-end tests and of the tools that share their helpers.
PYTHON_FOLDERS = ("tests/e2e", "tools")
TOOLS_FOLDER = "tools"


class Group:
    """A row of the layers table: its name, the patterns of its files'
    stems, and its rule, ("only" or "none of", the groups) or None."""

    def __init__(self, name, patterns, rule):
        self.name = name
        self.patterns = patterns
        self.rule = rule

    def holds(self, path):
        stem = os.path.splitext(path)[0]
        return any(fnmatch.fnmatchcase(stem, pattern if "/" in pattern else DEFAULT_FOLDER + "/" + pattern)
                   for pattern in self.patterns)

    def allows(self, other):
        if self.rule is None or other == self.name:
            return True
        kind, names = self.rule
        return (other in names) == (kind == "only")


def parse_groups(text):
    """The groups of the layers table, and the problems of the table itself."""
    rows = table_after(text, LAYERS_HEADING)
    if rows is None:
        return [], ["%s has no table under \"%s\"" % (DESIGN, LAYERS_HEADING)]
    groups, problems = [], []
    for row in rows:
        if len(row) != 4:
            problems.append("the row %r of %s does not have four cells: group, layer, files, rule" % (row, WHERE))
            continue
        name, _, files, rule_text = row
        rule = None
        if rule_text:
            kind = "only" if rule_text.startswith("only") else "none of" if rule_text.startswith("none of") else None
            if kind is None:
                problems.append("the rule %r of the group %s in %s neither starts with \"only\" nor with "
                                "\"none of\"" % (rule_text, name, WHERE))
            rule = (kind, set(ticked(rule_text)))
        groups.append(Group(name, ticked(files), rule))
    names = {group.name for group in groups}
    for group in groups:
        for other in sorted(group.rule[1] - names if group.rule else ()):
            problems.append("the rule of the group %s names %s, which is no group of %s" % (group.name, other, WHERE))
    return groups, problems


def layering_problems(groups, files):
    """What breaks the layering: `files` maps each code file's path to its
    (line number, included name) pairs. An include is resolved to a code file
    of the including file's folder first, then of any code folder by its name."""
    problems = []
    group_of = {}
    for path in sorted(files):
        holding = [group.name for group in groups if group.holds(path)]
        if not holding:
            stem = os.path.basename(os.path.splitext(path)[0])
            problems.append("%s is in no group of the layering: add `%s` (or a pattern such as `%s*`) to the "
                            "files of the group it belongs to in %s, or give it a row of its own with its "
                            "layer and the rule it keeps" % (path, stem, stem.split("_")[0], WHERE))
        elif len(holding) > 1:
            problems.append("%s is in the groups %s at once: narrow their patterns in %s so that one holds it"
                            % (path, " and ".join(holding), WHERE))
        else:
            group_of[path] = holding[0]
    for group in groups:
        for pattern in group.patterns:
            if not any(Group(group.name, [pattern], None).holds(path) for path in files):
                problems.append("the pattern `%s` of the group %s matches no file: correct it or remove it from %s"
                                % (pattern, group.name, WHERE))
    by_name = {}
    for path in files:
        by_name.setdefault(os.path.basename(path), []).append(path)
    rules = {group.name: group for group in groups}
    for path, lines in sorted(files.items()):
        if path not in group_of:
            continue
        own = rules[group_of[path]]
        for number, name in lines:
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            target = beside if beside in files else (by_name.get(os.path.basename(name)) or [None])[0]
            if target is None or target not in group_of or own.allows(group_of[target]):
                continue
            kind, names = own.rule
            listed = ", ".join(sorted(names))
            if kind == "none of":
                keeps = "none of " + listed
            else:
                keeps = "only its own files" + (" and those of " + listed if names else "")
            problems.append("%s:%d includes \"%s\" of the group %s, but the group %s includes %s (%s)"
                            % (path, number, name, group_of[target], own.name, keeps, WHERE))
    return problems


def imported_modules(text):
    """The names of the modules a Python text imports, anywhere in it."""
    names = []
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, ast.Import):
            names += [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.module and not node.level:
            names.append(node.module)
    return names


def import_problems(modules, tools):
    """What breaks the tests' rule: `modules` maps each Python file's path to
    the modules it imports; `tools` are the module names of tools/."""
    problems = []
    for path, names in sorted(modules.items()):
        for name in names:
            if name.startswith("test_"):
                problems.append("%s imports %s, a test file: move what both need into a helper module of "
                                "tests/e2e/ (tests/e2e/README.md, \"Where the shared pieces live\")" % (path, name))
            elif name in tools and not path.startswith(TOOLS_FOLDER + "/"):
                problems.append("%s imports %s of tools/: move what both need into a helper module of "
                                "tests/e2e/, which the tool imports too" % (path, name))
    return problems


def python_modules(root=ROOT):
    found = {}
    for folder in PYTHON_FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if name.endswith(".py"):
                path = folder + "/" + name
                found[path] = imported_modules(read(path, root))
    return found


def tool_modules(root=ROOT):
    return {name[:-3] for name in os.listdir(os.path.join(root, TOOLS_FOLDER)) if name.endswith(".py")}


GOOD_TABLE = """## Layers

| group | layer | files | rule |
|---|---|---|---|
| core | 1 | `ocerror` | |
| terrain | 3 | `ocmapquad*` | none of `scene` |
| check | 4 | `ocassetcheck*` | only `core` |
| scene | 5 | `ocscene` | |
| server | apart | `tools/server/ws*` | only |
"""
GOOD_FILES = {
    "src/ocerror.h": [], "src/ocerror.cpp": [(3, "ocerror.h")],
    "src/ocmapquad.h": [], "src/ocmapquad.cpp": [(2, "ocmapquad.h"), (3, "ocerror.h"), (4, "plib/ssg.h")],
    "src/ocmapquad_cache.cpp": [(2, "ocmapquad.h")],
    "src/ocassetcheck.h": [(5, "string_view")], "src/ocassetcheck.cpp": [(2, "ocassetcheck.h"), (3, "ocerror.h")],
    "src/ocscene.h": [], "src/ocscene.cpp": [(2, "ocscene.h"), (3, "ocmapquad.h"), (4, "ocassetcheck.h")],
    "tools/server/wsworld.h": [], "tools/server/wsworld.cpp": [(2, "wsworld.h"), (3, "cstdio")],
}


class LayeringRulesTest(unittest.TestCase):
    """The checker on small trees: what it must find, with messages that say what to do."""

    def problems(self, table=GOOD_TABLE, changes=None):
        """The problems of the table and of the good files with `changes`
        (a path's includes, or None to remove it)."""
        groups, problems = parse_groups(table)
        files = dict(GOOD_FILES)
        for path, lines in (changes or {}).items():
            if lines is None:
                del files[path]
            else:
                files[path] = lines
        return problems + layering_problems(groups, files)

    def test_a_tree_that_keeps_the_rules_passes(self):
        self.assertEqual(self.problems(), [])

    def test_what_breaks_the_layering_is_found(self):
        # (case, the changed files, a text every problem found holds, how many)
        cases = [
            ("terrain includes the scene", {"src/ocmapquad_cache.cpp": [(2, "ocmapquad.h"), (9, "ocscene.h")]},
             'src/ocmapquad_cache.cpp:9 includes "ocscene.h" of the group scene, but the group terrain includes '
             "none of scene", 1),
            ("an asset check includes above core", {"src/ocassetcheck.h": [(4, "ocmapquad.h")]},
             'src/ocassetcheck.h:4 includes "ocmapquad.h" of the group terrain, but the group check includes '
             "only its own files and those of core", 1),
            ("the server includes the client through a path",
             {"tools/server/wsworld.cpp": [(2, "wsworld.h"), (7, "../../src/ocerror.h")]},
             'tools/server/wsworld.cpp:7 includes "../../src/ocerror.h" of the group core, but the group server '
             "includes only its own files", 1),
            ("the server includes the client by its name", {"tools/server/wsworld.h": [(3, "ocerror.h")]},
             "the group server includes only its own files", 1),
            ("a new file in no group", {"src/ocnew.cpp": [(1, "ocerror.h")]},
             "src/ocnew.cpp is in no group of the layering: add `ocnew` (or a pattern such as `ocnew*`) to the "
             "files of the group it belongs to", 1),
            ("a pattern that matches nothing", {"src/ocscene.h": None, "src/ocscene.cpp": None},
             "the pattern `ocscene` of the group scene matches no file", 1),
        ]
        for name, changes, text, count in cases:
            with self.subTest(name):
                problems = self.problems(changes=changes)
                self.assertEqual(len(problems), count, problems)
                self.assertTrue(all(text in problem for problem in problems), problems)

    def test_a_file_in_two_groups_or_a_crooked_table_is_found(self):
        two = GOOD_TABLE.replace("| scene | 5 | `ocscene` |", "| scene | 5 | `ocscene`, `ocmapquad_cache` |")
        self.assertEqual(self.problems(two), [
            "src/ocmapquad_cache.cpp is in the groups terrain and scene at once: narrow their patterns in %s so "
            "that one holds it" % WHERE])
        unknown = GOOD_TABLE.replace("none of `scene`", "none of `scenery`")
        self.assertIn("the rule of the group terrain names scenery, which is no group of %s" % WHERE,
                      self.problems(unknown))
        self.assertIn("the rule 'never `scene`' of the group terrain in %s neither starts with \"only\" nor "
                      "with \"none of\"" % WHERE, self.problems(GOOD_TABLE.replace("none of `scene`", "never `scene`")))

    def test_test_files_import_helpers_only(self):
        modules = {"tests/e2e/test_models.py": ["os", "faults", "harness"],
                   "tests/e2e/test_churn.py": ["world", "soak"],
                   "tests/e2e/test_faults.py": ["faults", "test_world"],
                   "tests/e2e/faults.py": ["world"],
                   "tools/soak.py": ["harness", "watch"]}
        self.assertEqual(import_problems(modules, {"soak", "screenshot"}), [
            "tests/e2e/test_churn.py imports soak of tools/: move what both need into a helper module of "
            "tests/e2e/, which the tool imports too",
            "tests/e2e/test_faults.py imports test_world, a test file: move what both need into a helper module "
            "of tests/e2e/ (tests/e2e/README.md, \"Where the shared pieces live\")"])
        self.assertEqual(imported_modules("import a, b.c\nfrom d import e\ndef f():\n    from .g import h\n"
                                          "    import test_x\n"), ["a", "b.c", "d", "test_x"])


class TreeLayeringTest(unittest.TestCase):
    """This tree against its own table."""

    def test_the_includes_of_the_client_and_the_server_keep_the_layering(self):
        groups, problems = parse_groups(read(DESIGN))
        files = {path: includes(read(path)) for path in code_files()}
        problems += layering_problems(groups, files)
        if problems:
            self.fail("\n" + "\n".join(problems))

    def test_no_test_file_is_imported(self):
        problems = import_problems(python_modules(), tool_modules())
        if problems:
            self.fail("\n" + "\n".join(problems))


if __name__ == "__main__":
    unittest.main()
