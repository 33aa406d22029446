"""Where the tables and keys of a TOML file start.

tomllib gives values without positions; an error about a value names the line
of its key, or of the nearest enclosing table that was found. Inline tables and
multi-line arrays share the line of the key that holds them.
"""

import re

_ARRAY_TABLE = re.compile(r"^\s*\[\[\s*([A-Za-z0-9_.-]+)\s*\]\]")
_TABLE = re.compile(r"^\s*\[\s*([A-Za-z0-9_.-]+)\s*\]")
_KEY = re.compile(r"^\s*([A-Za-z0-9_.-]+)\s*=")


class TomlLines:
    def __init__(self, text):
        # Paths look like ("lights", 0, "network", "host"): entries of arrays of tables by index.
        self._lines = {}
        self._counts = {}  # array of tables -> index of its latest entry
        table = ()
        in_string = False
        for number, line in enumerate(text.splitlines(), start=1):
            # Lines inside a multi-line string hold no keys.
            starts_in_string = in_string
            in_string ^= (line.count('"""') + line.count("'''")) % 2 == 1
            if starts_in_string:
                continue
            if match := _ARRAY_TABLE.match(line):
                *parent, last = match.group(1).split(".")
                array = self._indexed(parent) + (last,)
                self._lines.setdefault(array, number)
                self._counts[array] = self._counts.get(array, -1) + 1
                table = array + (self._counts[array],)
                self._lines.setdefault(table, number)
            elif match := _TABLE.match(line):
                table = self._indexed(match.group(1).split("."))
                self._lines.setdefault(table, number)
            elif match := _KEY.match(line):
                self._lines.setdefault(table + tuple(match.group(1).split(".")), number)

    def _indexed(self, names):
        """The path of a dotted name, with the latest index after each array of tables in it."""
        path = ()
        for name in names:
            path += (name,)
            if path in self._counts:
                path += (self._counts[path],)
        return path

    def line_of(self, path):
        """The line of `path`, or of its longest prefix that was found; 1 when none was."""
        path = tuple(path)
        while path and path not in self._lines:
            path = path[:-1]
        return self._lines.get(path, 1)
