"""test_limits.py -- docs/limits.md held true: every constant of src/ and tools/server/ named like a bound has its row, and every row names a constant with the code's value, files that exist and use it, and tests that exist."""
import os
import re
import unittest

from sourcetree import ROOT, code_files, constants, normal, read, table_after, ticked

LIMITS = "docs/limits.md"
BOUNDS_HEADING = "## Bounds"
NONE_HEADING = "## Named like bounds, but none"
BOUND_WORDS = {"MAX", "MIN", "MOST", "LEAST", "LIMIT", "BUDGET", "SIZE", "LENGTH"}
NO_TEST = "none"


def named_like_a_bound(name):
    return bool(BOUND_WORDS & set(name.split("_")))


def defined(root=ROOT):
    """Every named constant of the code, by name."""
    found = {}
    for path in code_files(root):
        for constant in constants(path, read(path, root)):
            found.setdefault(constant.name, []).append(constant)
    return found


def missing_row(constant):
    """What to add for a bound without a row: the row itself, with the blanks to fill."""
    return ("%s defines %s, which docs/limits.md does not list: add the row\n"
            "| `%s` | `%s` | why that value (the comment beside it) | `%s` (where it is enforced) | "
            "`tests/...` `Suite.Test` (the test that shows it, or none) |\n"
            "to the table under \"%s\", or, if nothing from outside reaches it, the row\n"
            "| `%s` | `%s` | what it is |\nto the table under \"%s\""
            % (constant.where(), constant.name, constant.name, constant.value, constant.path, BOUNDS_HEADING,
               constant.name, constant.value, NONE_HEADING))


def mentions(text, name):
    return re.search(r"\b%s\b" % re.escape(name), text) is not None


class Row:
    """A row of either table: its name, its value, and for a bound where it is enforced and its tests."""

    def __init__(self, heading, cells):
        self.heading = heading
        self.cells = cells
        name, value = (ticked(cell) for cell in cells[:2])
        self.name = name[0] if len(name) == 1 else None
        self.value = normal(value[0]) if value else None
        self.where = ticked(cells[3]) if len(cells) == 5 else []
        self.tests = ticked(cells[4]) if len(cells) == 5 else []
        self.test_cell = cells[4] if len(cells) == 5 else None


def parse_rows(text):
    rows, problems = [], []
    for heading, width in ((BOUNDS_HEADING, 5), (NONE_HEADING, 3)):
        found = table_after(text, heading)
        if found is None:
            problems.append("%s has no table under \"%s\"" % (LIMITS, heading))
            continue
        for cells in found:
            row = Row(heading, cells) if len(cells) == width else None
            if row is None or row.name is None or row.value is None:
                problems.append("the row %r under \"%s\" needs %d cells, the first two the name and the value "
                                "in backticks" % (cells, heading, width))
                continue
            rows.append(row)
    return rows, problems


def row_problems(row, definitions, exists, text_of):
    """What is wrong with one row: `exists(path)` and `text_of(path)` look into the tree."""
    if not definitions:
        return ["%s lists %s under \"%s\", but no constant of src/ or tools/server/ has that name: correct the "
                "name or remove the row" % (LIMITS, row.name, row.heading)]
    problems = []
    for constant in definitions:
        if constant.value != row.value:
            problems.append("%s gives %s the value `%s`, but %s defines it as `%s`: write the code's value"
                            % (LIMITS, row.name, row.value, constant.where(), constant.value))
    if row.heading != BOUNDS_HEADING:
        return problems
    absent = [path for path in row.where + [t for t in row.tests if "/" in t] if not exists(path)]
    problems += ["%s names %s for %s, which does not exist" % (LIMITS, path, row.name) for path in absent]
    if not row.where:
        problems.append("%s gives no file where %s is enforced" % (LIMITS, row.name))
    elif not absent and not any(mentions(text_of(path), row.name) for path in row.where):
        problems.append("none of the files %s gives as where %s is enforced uses the name: name the file that "
                        "does" % (LIMITS, row.name))
    test_files = [t for t in row.tests if "/" in t and t not in absent]
    names = [t for t in row.tests if "/" not in t]
    if not row.tests and row.test_cell != NO_TEST:
        problems.append("%s gives no test for %s: name the test file and the test in backticks, or write %s"
                        % (LIMITS, row.name, NO_TEST))
    for name in names:
        parts = name.split(".")
        if not test_files or not any(all(mentions(text_of(path), part) for part in parts) for path in test_files):
            problems.append("%s names the test %s for %s, which is in none of the test files of its row"
                            % (LIMITS, name, row.name))
    return problems


def limits_problems(text, definitions, exists, text_of):
    rows, problems = parse_rows(text)
    listed = {}
    for row in rows:
        if row.name in listed:
            problems.append("%s lists %s twice" % (LIMITS, row.name))
        listed[row.name] = row
        problems += row_problems(row, definitions.get(row.name, []), exists, text_of)
    for name in sorted(definitions):
        if named_like_a_bound(name) and name not in listed:
            problems += [missing_row(constant) for constant in definitions[name]]
    return problems


class LimitsRulesTest(unittest.TestCase):
    """The checker on a small tree: each fault found, with a message that says what to do."""

    FILES = {"src/ocq.h": "constexpr int Q_LIMIT = 7;\nconstexpr size_t Q_SIZE =\n    2 * Q_LIMIT;\n",
             "src/ocq.cpp": "if (n > Q_LIMIT) refuse();\n",
             "tests/test_ocq.cpp": "TEST(QTest, LongIsRefused) { EXPECT(Q_LIMIT); }\n"}
    TABLE = ("## Bounds\n\n| name | value | why | where | test |\n|---|---|---|---|---|\n"
             "| `Q_LIMIT` | `7` | why | `src/ocq.cpp` | `tests/test_ocq.cpp` `QTest.LongIsRefused` |\n\n"
             "## Named like bounds, but none\n\n| name | value | what |\n|---|---|---|\n"
             "| `Q_SIZE` | `2 * Q_LIMIT` | what |\n")

    def problems(self, table=TABLE, files=None):
        files = dict(self.FILES, **(files or {}))
        definitions = {}
        for path, text in files.items():
            if path.startswith("src/"):
                for constant in constants(path, text):
                    definitions.setdefault(constant.name, []).append(constant)
        return limits_problems(table, definitions, files.__contains__, files.get)

    def test_a_true_page_passes(self):
        self.assertEqual(self.problems(), [])

    def test_a_bound_without_a_row_is_named_with_the_row_to_add(self):
        problems = self.problems(files={"src/ocr.h": "constexpr int R_MOST = 3;  // why\n"})
        self.assertEqual(problems, [
            "src/ocr.h:1 defines R_MOST, which docs/limits.md does not list: add the row\n"
            "| `R_MOST` | `3` | why that value (the comment beside it) | `src/ocr.h` (where it is enforced) | "
            "`tests/...` `Suite.Test` (the test that shows it, or none) |\n"
            "to the table under \"## Bounds\", or, if nothing from outside reaches it, the row\n"
            "| `R_MOST` | `3` | what it is |\nto the table under \"## Named like bounds, but none\""])

    def test_rows_that_lie_are_found(self):
        row = "| `Q_LIMIT` | `7` | why | `src/ocq.cpp` | `tests/test_ocq.cpp` `QTest.LongIsRefused` |"
        # (case, the row instead, the problem)
        cases = [
            ("another value", row.replace("`7`", "`8`"),
             "docs/limits.md gives Q_LIMIT the value `8`, but src/ocq.h:1 defines it as `7`: write the code's value"),
            ("a constant gone", row.replace("Q_LIMIT", "Q_GONE_LIMIT"),
             "docs/limits.md lists Q_GONE_LIMIT under \"## Bounds\", but no constant of src/ or tools/server/ has "
             "that name: correct the name or remove the row"),
            ("a file that is not there", row.replace("src/ocq.cpp", "src/ocz.cpp"),
             "docs/limits.md names src/ocz.cpp for Q_LIMIT, which does not exist"),
            ("a test that is not there", row.replace("LongIsRefused", "ShortIsRefused"),
             "docs/limits.md names the test QTest.ShortIsRefused for Q_LIMIT, which is in none of the test files "
             "of its row"),
            ("no test and no none", row.replace("`tests/test_ocq.cpp` `QTest.LongIsRefused`", ""),
             "docs/limits.md gives no test for Q_LIMIT: name the test file and the test in backticks, or write none"),
        ]
        for name, changed, problem in cases:
            with self.subTest(name):
                problems = self.problems(self.TABLE.replace(row, changed))
                self.assertIn(problem, problems)
        unused = self.problems(files={"src/ocq.cpp": "refuse();\n"})
        self.assertEqual(unused, ["none of the files docs/limits.md gives as where Q_LIMIT is enforced uses the "
                                  "name: name the file that does"])
        self.assertEqual(self.problems(self.TABLE.replace(row, row.replace("`tests/test_ocq.cpp` `QTest."
                                                                            "LongIsRefused`", NO_TEST))), [])

    def test_constants_are_read_at_namespace_and_class_scope_only(self):
        text = ("constexpr int A_MAX = 1;\nstatic constexpr size_t B_SIZE{4};\nclass C {\n"
                "    static constexpr int C_LIMIT = 2 * A_MAX;\n};\nvoid f()\n{\n    constexpr int LOCAL_MAX = 3;\n}\n"
                "constexpr int twice(int n) { return 2 * n; }\nconstexpr const char *D_NAMES[] = {\"a\", \"b\"};\n")
        self.assertEqual([(c.line, c.name, c.value) for c in constants("src/x.h", text)],
                         [(1, "A_MAX", "1"), (2, "B_SIZE", "4"), (4, "C_LIMIT", "2 * A_MAX"),
                          (11, "D_NAMES", '{"a", "b"}')])
        self.assertEqual([named_like_a_bound(name) for name in ("A_MAX", "MAXIMAL", "FPS_MAX_MOST", "TIME_BUDGET")],
                         [True, False, True, True])


class TreeLimitsTest(unittest.TestCase):
    """docs/limits.md against this tree."""

    def test_every_bound_has_its_true_row(self):
        problems = limits_problems(read(LIMITS), defined(), lambda path: os.path.isfile(os.path.join(ROOT, path)),
                                   read)
        if problems:
            self.fail("\n" + "\n".join(problems))


if __name__ == "__main__":
    unittest.main()
