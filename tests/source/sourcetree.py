"""sourcetree.py -- what the tests of the source tree share: the code files of src/ and tools/server/, their #include lines and named constants, and the tables of the docs."""
import os
import re

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CODE_FOLDERS = ("src", "tools/server")
CODE_SUFFIXES = (".cpp", ".h")

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
TICKED = re.compile(r"`([^`]*)`")


def read(relative, root=ROOT):
    with open(os.path.join(root, relative), encoding="utf-8") as stream:
        return stream.read()


def code_files(root=ROOT):
    """The code files, as paths relative to the root ("src/ocscene.cpp")."""
    found = []
    for folder in CODE_FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if name.endswith(CODE_SUFFIXES):
                found.append(folder + "/" + name)
    return found


def includes(text):
    """(line number, the name between the quotes or brackets) of each #include."""
    found = []
    for number, line in enumerate(text.splitlines(), start=1):
        match = INCLUDE.match(line)
        if match:
            found.append((number, match.group(1)))
    return found


def ticked(cell):
    """The texts between backticks in a table cell."""
    return TICKED.findall(cell)


def table_after(text, heading):
    """The rows (lists of cell texts, stripped) of the first table after the
    line `heading`, its header and rule rows left out; None without one."""
    lines = text.splitlines()
    if heading not in lines:
        return None
    rows = []
    for line in lines[lines.index(heading) + 1:]:
        if line.startswith("#"):
            break
        if line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
        elif rows:
            break
    return rows[2:] if len(rows) >= 2 else None


# A named constant at namespace or class scope: its type, name, and the
# initializer after = or between braces, up to the semicolon.
CONSTANT = re.compile(r"^(?:[ \t]*static[ \t]+)?constexpr[ \t]+[^=;{(]*?\b([A-Z][A-Z0-9_]*)[ \t]*(?:\[[^\]]*\])?"
                      r"\s*(?:=\s*([^;]*?)|\{([^;]*?)\})\s*;", re.MULTILINE)


class Constant:
    def __init__(self, path, line, name, value):
        self.path = path
        self.line = line
        self.name = name
        self.value = value

    def where(self):
        return "%s:%d" % (self.path, self.line)


def normal(expression):
    """The expression with its blanks and line breaks folded to single blanks."""
    return " ".join(expression.split())


def constants(path, text):
    """The named constants a code file defines at namespace scope (unindented) or in a class
    (static); an indented constexpr without static is a function's own."""
    found = []
    for match in CONSTANT.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        value = match.group(2) if match.group(2) is not None else match.group(3)
        found.append(Constant(path, line, match.group(1), normal(value)))
    return found
