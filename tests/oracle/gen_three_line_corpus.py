"""Writes three_line_corpus.tsv, which test_three_line_table reads.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/gen_three_line_corpus.py corpus_dir [out_dir].
For every .docx under corpus_dir/templates and corpus_dir/theses (sorted by
path), zipfile and ElementTree list every w:tbl of word/document.xml in
document order (ElementTree's iter: a table before the tables nested in it).
Only the structure is read, never a border's meaning. Columns:
  file        path below corpus_dir
  index       1-based position among all w:tbl of the part
  rows        direct w:tr children
  cols        direct w:tc children of the first row (0 without rows)
  tblPr       1 when the table has a direct w:tblPr, else 0
  ex_rows     rows with a direct w:tblPrEx
  tcb_cells   direct cells (of direct rows) whose direct w:tcPr has a direct w:tcBorders
  diag_cells  such cells whose w:tcBorders holds w:tl2br or w:tr2bl
"""

import os
import sys
import xml.etree.ElementTree as ET
import zipfile

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def table_rows(path):
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("word/document.xml").decode("utf-8"))
    for index, tbl in enumerate(root.iter(W + "tbl"), 1):
        rows = tbl.findall(W + "tr")
        cols = len(rows[0].findall(W + "tc")) if rows else 0
        ex_rows = sum(1 for r in rows if r.find(W + "tblPrEx") is not None)
        tcb = diag = 0
        for r in rows:
            for tc in r.findall(W + "tc"):
                pr = tc.find(W + "tcPr")
                box = pr.find(W + "tcBorders") if pr is not None else None
                if box is None:
                    continue
                tcb += 1
                if box.find(W + "tl2br") is not None or box.find(W + "tr2bl") is not None:
                    diag += 1
        has_pr = 1 if tbl.find(W + "tblPr") is not None else 0
        yield [index, len(rows), cols, has_pr, ex_rows, tcb, diag]


def main():
    corpus = sys.argv[1]
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.abspath(__file__))
    files = []
    for sub in ("templates", "theses"):
        for name in sorted(os.listdir(os.path.join(corpus, sub))):
            if name.endswith(".docx"):
                files.append(sub + "/" + name)
    lines = ["file\tindex\trows\tcols\ttblPr\tex_rows\ttcb_cells\tdiag_cells"]
    for f in files:
        for row in table_rows(os.path.join(corpus, f)):
            lines.append("\t".join([f] + [str(x) for x in row]))
    with open(os.path.join(out_dir, "three_line_corpus.tsv"), "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
