"""Writes fixer_patterns.tsv, which test_fixer_classify reads.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/gen_fixer_patterns.py [out_dir].
Every pattern of the fixer's content recognisers (the same text as in
src/vbk_app/core/headings_fix/*.cpp) is evaluated by Python's re on every text
of one shared table.
Columns:
  name       the pattern's name in the module's pattern list
  pattern    the pattern text (JSON string)
  flags      "I" for re.IGNORECASE, else ""
  subject    the text (JSON string)
  match      re.match:     null or [start, end, [group 1, ...]] in code points, None kept
  search     re.search:    the same form
  fullmatch  re.fullmatch: the same form
  sub        re.sub(pattern, '', subject) (JSON string)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pattern_table import js, span, write_table  # noqa: E402

PATTERNS = [
    ("toc_style_name", r"^toc\b", "I"),
    ("cap_table", r"(?:^|[\s（(])(?:续\s*)?(?:表\s*\d|Table\s+\d|Tab\.?\s*\d)", "I"),
    ("cap_figure", r"(?:^|[\s（(])(?:图\s*\d|Figure\s+\d|Fig\.?\s*\d)", "I"),
    ("en_tbl_start", r"^\s*(?:Tab\.?|Table)\b", "I"),
    ("en_fig_start", r"^\s*(?:Fig\.?|Figure)\b", "I"),
    ("keywords_space", r"\s+", ""),
    ("ref_num", r"^\s*[\[（(]?\s*(\d{1,4})\s*[\]）)]?\s*[\.、,，]?\s*", ""),
]

# One table for every pattern: style names, caption forms (Chinese, English,
# continued, parenthesised, glued and spaced), notes, keywords lines,
# reference entries, and the hard cases (full-width and other Nd digits, the
# ideographic and no-break spaces, U+001C, tabs and final line feeds).
TEXTS = [
    "", " ", "\n", "\u3000", "\x1c", "\t",
    # style names
    "toc 1", "TOC 9", "TOC Heading", "toc1", "tocstyle", "toc", "Toc\u30001", "toc_1", "toc-1", "toc.1",
    "ｔｏｃ 1", "toc\n", "目录 1", "Table of Contents", "heading 1", "标题 2", "副标题",
    # table captions
    "表3-1 实验结果", "表 3-1 实验结果", "续表3-1", "续 表 3", "续\u3000表\u30003", "Table 3-1 Results", "TABLE 2",
    "Tab. 3-1 Results", "Tab3 结果", "Tab 3", "（表3）", "(表3)", "见（表3）", "Table3-1", "Tables 3", "表一",
    "见表3", "如表 3 所示", "详见 表3", "表\u00a03", "表\u30003-1", "表３-１", "表\u0663", "表²", "tab.3",
    "table\t4", "Table\n5", "表3-1\n", "续表", "续表：", "Tab.", "Tab.x", "Table", "Tabular 1", "Tab\u3000",
    # figure captions
    "图1 系统结构", "图 1", "Figure 1 Overview", "Fig. 2", "Fig2", "（图1）", "Figure1", "如图1", "图一",
    "FIG. 3", "figure\u30004", "图１", "Fig.", "Figures 2", "Fig", "Fig\u00a02",
    # notes
    "资料来源：国家统计局", "数据来源：调查", "来源：作者整理", "来源:作者整理", "注：单位为万元", "注:单位",
    "Source：NBS", "Source: NBS", "source: nbs", "SOURCE: NBS", "Note: values", "note：x", "NOTE: x",
    "本表注：见下", "说明：无",
    # keywords lines
    "关键词：知识图谱；深度学习", "Key words: deep learning", "KEYWORDS:AI", "关 键 词：知识图谱",
    "关\u3000键\u3000词：图谱", "关键词:知识图谱", "Keywords：AI", "关键词：", "关键词", "关键字：图谱",
    "Keywords:\n", "\u3000关键词：\u3000图谱\u3000", "key\u00a0words:x", "key\x1cwords:x",
    # reference entries
    "[1] 张三. 论文[J]. 2020.", "（12）李四", "103. Smith J.", "[0012] x", "[12345] x", "[5]", "[12]", "[123]",
    "5、王五", "12，赵六", "(7) Lee", "［1］ 全角方括号", "[１２] 全角数字", "[\u0661\u0662] x", "2019年研究",
    "A. Smith", "  [3]  x", "[ 4 ] x", "[1", "1]", "[]", "[x]", "12345678", "１２３", "²³",
    # body text
    "本文研究了格式规范的自动检查方法。", "结论是成功率为95", "1.1 研究背景", "a\nb", "中文_ab1²",
]


def rows():
    yield "name\tpattern\tflags\tsubject\tmatch\tsearch\tfullmatch\tsub"
    for name, pattern, flags in PATTERNS:
        rx = re.compile(pattern, re.IGNORECASE if flags == "I" else 0)
        for text in TEXTS:
            yield "\t".join([
                name, js(pattern), flags, js(text), js(span(rx.match(text))), js(span(rx.search(text))),
                js(span(rx.fullmatch(text))), js(rx.sub("", text)),
            ])


def main():
    write_table("fixer_patterns.tsv", rows())


if __name__ == "__main__":
    main()
