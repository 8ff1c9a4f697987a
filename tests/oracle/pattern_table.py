"""What the pattern-table generators share: a match written as the C++ tests
read it, JSON text cells, and the writing of one table."""
import json
import os
import sys


def span(m):
    """A match as [start, end, [groups]] in code points, or None."""
    if m is None:
        return None
    return [m.start(), m.end(), list(m.groups())]


def js(v):
    return json.dumps(v, ensure_ascii=False)


def write_table(name, rows):
    """Writes the lines of `rows` to `name` in the folder given as the first
    argument, else beside the generators."""
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(out_dir, name), "w", encoding="utf-8", newline="\n") as f:
        for line in rows:
            f.write(line + "\n")
