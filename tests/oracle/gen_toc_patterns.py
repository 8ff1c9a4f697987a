"""Writes toc_patterns.tsv, which test_paragraphs reads.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/gen_toc_patterns.py [out_dir].
Every pattern of the paragraph listing, the table-of-contents tests and the
measure reader (the same text as in src/vbk_app/core/zudovudud/paragraphs.cpp
and styles.cpp) is evaluated by Python's re on every text of one shared table.
Columns:
  name       the pattern's name in the module's pattern list
  pattern    the pattern text (JSON string)
  flags      "I" for re.IGNORECASE, else ""
  subject    the text (JSON string)
  match      re.match:     null or [start, end, [group 1, ...]] in code points, None kept
  search     re.search:    the same form
  fullmatch  re.fullmatch: the same form
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pattern_table import js, span, write_table  # noqa: E402

PATTERNS = [
    ("toc_line",
     r"^\s*(?:第[一二三四五六七八九十百千\d]+[章篇节]|[\d]+(?:\.[\d]+){0,3})[^\.…]{0,80}?[\.…]{3,}\s*\d{1,4}\s*$", ""),
    ("toc_field", r"\bTOC\b", "I"),
    ("toc_style_id", r"^toc\s*\d*$", "I"),
    ("toc_style_name", r"^toc\b", "I"),
    ("residue_tc", r"TC\s", ""),
    ("residue_switch", r'\\l[\s"]', ""),
    ("residue_entry",
     r"^(?:\d+(?:\.\d+)*|第[一二三四五六七八九十百千\d]+[章篇节])\s+[^\d\s].*?(?<!\d)\d{1,3}\s*$", ""),
    ("toc_tail",
     r"^(.*?)([\s.．…⋯‥·・•‧_\-—–－]*)((?<!\d)\d{1,4}|(?<![A-Za-z])(?:[IVXLC]{1,7}|[ivxlc]{1,7})|[\u2160-\u217f])\s*$",
     ""),
    ("measure", r"^(-?[0-9]+(?:\.[0-9]+)?)(mm|cm|in|pt|pc|pi)?$", ""),
]

LONG_TITLE = "研" * 80

# One table for every pattern: table-of-contents entries (dotted, ellipsis,
# chapter and numbered forms, lost tab leaders), residue and field codes, style
# ids and names, headings and body text, text gathered from text boxes, and
# the hard cases (full-width and other Nd digits, U+00B2, the ideographic and
# no-break spaces, U+001C, tabs and line feeds inside and at the end).
TEXTS = [
    "", " ", "\n", "\u3000", "\x1c",
    # entries
    "1.1 研究背景.........3", "1.3.1 xxx....12", "1.1 研究背景..3", "第一章 绪论…………1", "第一章 绪论……1",
    "第一章 绪论…1", "第1章 绪论……………1", "第１２章 结论……………１２", "第十二章 展望......123",
    "1.2.3.4 四级......5", "1.2.3.4.5 五级......5", "1.1 研究.背景......3", "1.1 研究背景......12345",
    "1.1 " + LONG_TITLE + "......3", "1.1 " + "研" * 76 + "......3", "1.1 研究背景......3\n",
    "1.1 研究背景......3\n\n", "\u3000\u30001.1 研究背景......3\u3000", "\u00a01.1 研究背景...... 3 ",
    "１.１ 研究背景......３", "\u0663.\u0664 方法......\u0665", "1.1 研究背景 . . . 3", "1.1研究背景...3",
    "第二篇 总论......8", "第三节 方法......9", "第A章 x......1", "1.1 研究背景......", "1.1 研究背景......3a",
    "研究背景......3", "1.1 研究背景3", "1.1 研究背景\t3",
    # residue and field codes
    "1 绪论1", "1.1.1 研究背景1", "1.2.1 研究思路3", "1 绪论", "1绪论1", "1 绪论2019", "1 绪论 12",
    "1 绪论12\u3000", "第一章 绪论3", "第一章绪论3", "第１章 绪论１２", "1.1 研究背景 ²", "1 1", "1 绪论1\n",
    "1\u3000绪论1", "1\x1c绪论1", "1.1  研究背景 23 ", "TOC \\o \"1-3\" \\h \\z \\u", " toc \\o", "TOCX", "xTOC",
    "TOC_1", "PAGEREF _Toc123456 \\h", "HYPERLINK \\l \"_Toc123\"", "_Toc123", "\\l 2", "\\l\"x\"", "\\lx",
    "\\L 2", "ETC ", "ETC", "TC\u3000x", "TC\n", "tc x", "\"Chapter 1", "Chapter 1", "Chapter1",
    # style ids and names
    "TOC1", "toc 1", "TOC 1", "toc1\n", "Toc\u300012", "toc12a", "toc", "TOC Heading", "toc_1", "toc-1",
    "toc1 ", "ｔｏｃ1", "TOC１", "table of contents", "Table of Contents", "目录 1", "toc1x",
    # keyword titles with leaders and page numbers
    "参考文献45", "参考文献 45", "参 考 文 献\u300045", "致谢……52", "致谢......52", "致　谢 ……… 52",
    "致谢·····52", "致谢--52", "致谢-52", "致谢——52", "Abstract......II", "Abstract II", "AbstractII",
    "摘要......I", "摘要I", "摘要……Ⅲ", "附录1", "附录 12", "附录A......30", "Appendix 2", "Acknowledgements 61",
    "结论与展望……………………60", "References ........ 1234", "参考文献12345", "参考文献2023", "参考文献",
    "结论是成功率为95", "summary of 2023",
    # headings, body text and text-box text
    "第一章 绪论", "1.1 研究背景", "本文研究了格式规范的自动检查方法。", "图1 系统结构图文本框中的说明",
    "正文段落锚定文本框文本框内文字", "表 3-1 实验结果", "中文_ab1²", "a\tb", "a\nb",
    # measures
    "12", "24", "-3", "12pt", "1.5cm", "10mm", "0.5in", "2pc", "1pi", "12.5pt", "12 pt", "12PT", "１２pt",
    "12pt\n", "pt", ".5pt", "1.pt", "+12", "12px", "12ptx", "1e3", "0", "-0.5cm",
]


def rows():
    yield "name\tpattern\tflags\tsubject\tmatch\tsearch\tfullmatch"
    for name, pattern, flags in PATTERNS:
        rx = re.compile(pattern, re.IGNORECASE if flags == "I" else 0)
        for text in TEXTS:
            yield "\t".join([
                name, js(pattern), flags, js(text), js(span(rx.match(text))), js(span(rx.search(text))),
                js(span(rx.fullmatch(text))),
            ])


def main():
    write_table("toc_patterns.tsv", rows())


if __name__ == "__main__":
    main()
