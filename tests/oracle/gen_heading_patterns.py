"""Writes heading_patterns.tsv, which test_headings reads.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/gen_heading_patterns.py [out_dir].
Every pattern of the heading and structural-title recognisers (the same text as
in src/vbk_app/core/zudovudud/headings_patterns.hpp) is evaluated by Python's re
on every text of one shared table. Columns:
  name     the pattern's constant name
  pattern  the pattern text (JSON string)
  subject  the text (JSON string)
  match    re.match:  null or [start, end, [group 1, ...]] in code points, None kept
  search   re.search: the same form
  count    len(re.findall(pattern, subject))
  sub      re.sub(pattern, '', subject) (JSON string)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pattern_table import js, span, write_table  # noqa: E402

PATTERNS = [
    ("CHAPTER_START", r"^第[一二三四五六七八九十百千\d]+[章篇编]"),
    ("CHAPTER_SENTENCE", r"^第[一二三四五六七八九十百千\d]+[章篇编][、，；,]"),
    ("CHAPTER_ANY", r"第[一二三四五六七八九十百千\d]+[章篇编]"),
    ("SECTION_START", r"^第[一二三四五六七八九十百千\d]+节"),
    ("SECTION_SENTENCE", r"^第[一二三四五六七八九十百千\d]+节[、，；,]"),
    ("SECTION_ANY", r"第[一二三四五六七八九十百千\d]+节"),
    ("ORDINAL_START", r"^[一二三四五六七八九十百千]+、"),
    ("ORDINAL_ANY", r"[一二三四五六七八九十百千]+、"),
    ("PARENTHESISED", r"[（(][^（）()]*[）)]"),
    ("DOTTED_START", r"^\d{1,3}(?:\.\d{1,3})+"),
    ("DOTTED_PARTS", r"^(\d{1,3})(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?"),
    ("BARE_NUMBER", r"^(\d{1,3})(?=[\s、：:（(\t]|\.(?!\d))"),
    ("BODY_MARKER", r"^第[一二三四五六七八九十百千\d]+[章篇编节]\s*"),
    ("BODY_PHRASE", r"(通过.{0,12}分析|得出|因此|从而|综上所述|本文认为|本文|笔者|可见|研究发现|我们(认为|发现))"),
    ("LIST_ITEM", r"^\d+\.[^\d\s]"),
    ("MULTI_LEVEL", r"^\d+\.\d+"),
    ("APPENDIX_NUMBERED", r"^附录[a-z0-9一二三四五六七八九十]"),
]

# One table for every pattern: headings, body lines, structural titles, and
# the hard cases of the engine (full-width and other Nd digits, U+00B2, the
# ideographic space, U+001C, tabs, line breaks inside and at the end).
TEXTS = [
    "", " ", "\n", "\u3000", "第一章 绪论", "第1章 绪论", "第１２章 方法", "第\u0663章 结果", "第\u00b2章",
    "第一篇 总论", "第二编", "第一章，本章介绍研究背景", "第一章、", "第一章；", "第一章,", "第一章 绪论 第二章 方法",
    "第一章 绪论（见第二章）", "第一章 绪论(见第二章）", "第一章（注（第二章））第三章", "（甲）(乙)（丙)",
    "第二节 方法", "第二节、", "第三节 与第四节", "第十二章\u3000结论", "\u3000第一章 绪论\u3000", "第一章 绪论\n",
    "第零章", "一、绪论", "一、背景；二、方法", "一、绪论，", "十二、结论", "零、", "百千、", "二 、",
    "1.1 研究背景", "1.1.1", "1.1.1.1", "1.2.3.4.5", "50.1", "51.1", "1.99", "1.100", "1.1000", "0.5 mm",
    "１.２ 方法", "１．２", "\u0663.\u0664 方法", "1234.5", "12.345.6", "1.2.3中", "1..2", "1.1研究背景",
    "（一）研究方法", "第一部分 绪论", "A. 方法", "Ⅰ. 引言", "（1）结果", "1 绪论", "1、绪论", "1：", "1:", "1（",
    "1(", "1.绪论", "1", "1绪论", "1）", "1234 个", "2024年", "100 个样本", "1\u3000绪论", "1\t绪论", "1\n",
    "1.1\n", "1\x1c绪论", "1.\n", "1.", "²", "²³ 绪论", "第三章 本文通过实验分析了模型的性能。", "第三章 本文方法",
    "第三章 通过\n分析", "第三章 通过一二三四五六七八九十一二三分析", "第三章 通过一二三四五六七八九十一二分析",
    "第四章 我们发现", "第四章 我们认为", "第四章 我们", "第五节\u3000\u3000综上所述，", "1.本研究采用问卷调查",
    "1. 本研究", "1.\u3000本研究", "1.\x1c本研究", "12.3abc", "1.1 研究背景。", "因此得出结论", "附录A", "附录a",
    "附录1", "附录一 调查问卷", "附录Ａ", "附录", "附录：", "附录十一", "附录z", "appendix a", "致谢……52",
    "参考文献45", "第1章 绪论……………1", "1.1 研究背景\t3",
]


def rows():
    yield "name\tpattern\tsubject\tmatch\tsearch\tcount\tsub"
    for name, pattern in PATTERNS:
        rx = re.compile(pattern)
        for text in TEXTS:
            yield "\t".join([
                name, js(pattern), js(text), js(span(rx.match(text))), js(span(rx.search(text))),
                str(len(rx.findall(text))), js(rx.sub("", text)),
            ])


def main():
    write_table("heading_patterns.tsv", rows())


if __name__ == "__main__":
    main()
