#!/usr/bin/env python3
"""What a Qt reads of the environment and of the command line, taken from its source: every
environment variable its code reads by name (qgetenv, qEnvironmentVariable*, getenv,
_wgetenv, GetEnvironmentVariable) and every command-line option its argument parsers compare
an argument with. One line each, tab-separated:

  variable <name> <file>:<line>
  option   <name> flag|value <file>:<line>
  indirect <expression> <file>:<line>    (a read whose name this script cannot resolve)

  tools/qt-inventory.py <source directory>...

Build tools (qmake, moc, rcc...), tests and examples are left out: they never run in a
module's process. A name read in several places is listed at its first."""

import os
import re
import sys

READS = r"(?:qgetenv|qEnvironmentVariable(?:IsSet|IsEmpty|IntValue)?|q?getenv|secure_getenv|_wgetenv|GetEnvironmentVariable[AW]?)"
WRAPPERS = r"(?:QByteArrayLiteral|QLatin1String|QStringLiteral|QByteArray|QString::fromLatin1)?\(?\s*"
VARIABLE_READ = re.compile(READS + r"\s*\(\s*" + WRAPPERS + r'(?:L|u)?"([A-Za-z_][A-Za-z0-9_]*)"')
INDIRECT_READ = re.compile(READS + r"\s*\(\s*([A-Za-z_][A-Za-z0-9_:.]*)\s*[,)]")
OPTION_COMPARE = re.compile(r'(?:qstrcmp|strcmp|strncmp)\(\s*arg\w*\s*,\s*"(-[A-Za-z][A-Za-z0-9_-]*=?)"'
                            r'|\barg\w* == "(-[A-Za-z][A-Za-z0-9_-]*=?)"')
TAKES_NEXT = re.compile(r"\+\+i\b|i\s*<\s*argc\s*-\s*1|i\s*\+\s*1\s*<\s*argc")
SKIPPED_DIRECTORIES = {"tests", "examples", "tools", "qmake", "doc", ".git"}
SKIPPED_SOURCES = {"qmake", "moc", "rcc", "uic", "qlalr", "qvkgen", "tracegen", "bootstrap"}
SOURCE_SUFFIXES = (".cpp", ".c", ".h", ".mm", ".cc")


def constants_of(text):
    """Names bound to a string literal in a file: const char NAME[] = "X", NAME = "X", NAME("X")."""
    constants = {}
    for name, value in re.findall(r'\b([A-Za-z_]\w*)\s*(?:\[\s*\])?\s*(?:=\s*|\(\s*)(?:QByteArrayLiteral\(|QLatin1String\()?'
                                  r'"([A-Za-z_][A-Za-z0-9_]*)"', text):
        constants.setdefault(name, value)
    return constants


def sources(roots):
    for root in roots:
        for directory, subdirectories, files in os.walk(root):
            subdirectories[:] = sorted(d for d in subdirectories if d not in SKIPPED_DIRECTORIES and d not in SKIPPED_SOURCES)
            for file in sorted(files):
                if file.endswith(SOURCE_SUFFIXES):
                    yield root, os.path.join(directory, file)


def inventory(roots):
    seen = set()
    for root, path in sources(roots):
        with open(path, errors="replace") as source:
            lines = source.read().split("\n")
        text = "\n".join(lines)
        constants = None
        where = lambda number: f"{os.path.relpath(path, os.path.dirname(root))}:{number}"
        for number, line in enumerate(lines, 1):
            if line.lstrip().startswith(("//", "*", "#define")):
                continue
            for name in VARIABLE_READ.findall(line):
                if ("variable", name) not in seen:
                    seen.add(("variable", name))
                    yield "variable", name, where(number)
            for expression in INDIRECT_READ.findall(line):
                if constants is None:
                    constants = constants_of(text)
                name = constants.get(expression.split("::")[-1])
                if name and ("variable", name) not in seen:
                    seen.add(("variable", name))
                    yield "variable", name, where(number)
                elif not name and ("indirect", expression, path) not in seen:
                    seen.add(("indirect", expression, path))
                    yield "indirect", expression, where(number)
            for match in OPTION_COMPARE.finditer(line):
                option = match.group(1) or match.group(2)
                takes = "value" if option.endswith("=") or TAKES_NEXT.search("\n".join(lines[number - 1:number + 1])) else "flag"
                option = option.rstrip("=")
                if ("option", option) not in seen:
                    seen.add(("option", option))
                    yield "option", option, takes, where(number)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: qt-inventory.py <source directory>...")
    for entry in inventory(sys.argv[1:]):
        print("\t".join(entry))
