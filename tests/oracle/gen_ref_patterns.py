"""Writes ref_patterns.tsv, which test_ref_reformat reads.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/gen_ref_patterns.py [out_dir].
Every pattern of the reference reformatter (the same text as in
src/vbk_app/core/ref_reformat/*.cpp) is evaluated by Python's re on every text
of one shared table.
Columns:
  name     the pattern's name in the module's pattern list
  pattern  the pattern text (JSON string)
  flags    "I" for re.IGNORECASE, "S" for re.DOTALL, else ""
  repl     the replacement the module uses with the pattern (JSON string)
  subject  the text (JSON string)
  match    re.match:  null or [start, end, [group 1, ...]] in code points, None kept
  search   re.search: the same form
  count    the number of matches of re.finditer
  sub      re.sub(pattern, repl, subject) (JSON string)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pattern_table import js, span, write_table  # noqa: E402

PATTERNS = [
    ("marker", r"[\[［]([A-Za-z]{1,2}(?:/[A-Za-z]{2})*)[\]］][ ]*(//)?", "", ""),
    ("split", r"[.。](?=\s+[^a-z\s.。])", "", "|"),
    ("space", r"\s+", "", " "),
    ("stray_period", r"([,，、;；:：])\s*[.。]+", "", r"\1"),
    ("space_before_comma", r"\s+([,，;；])", "", r"\1"),
    ("space_after_comma", r"([,，;；])\s+", "", r"\1 "),
    ("doi", r"10\.[0-9]+/", "", ""),
    ("entry", r"^[\[［]\s*(\d+)\s*[\]］]\s*(.*)", "S", r"\1|\2"),
    ("number_prefix", r"^\s*[\[［]\d+[\]］]\s*", "", ""),
]

# Entries, markers, years, periods, comma-like marks, style ids and titles,
# and the hard cases: U+3000, U+00A0, full-width digits and brackets, other
# Nd digits, U+001C, line feeds and tabs.
TEXTS = [
    "", " ", "\n", "\u3000", "\u00a0", "\x1c",
    "张三, 李四. 深度学习方法研究[J]. 某学报, 2020, 43(1): 1-10.",
    "王五. 会议论文题目[C]//第十届学术会议论文集. 北京: 某出版社, 2019: 10-15.",
    "王五. 会议论文题目[C] //论文集. 北京: 出版社, 2019.", "王五. 题名[C]  // 论文集", "[J] 题名. 出处, 2020.",
    "张三. 论文题目. 某学报, 2020.", "Smith J. learning methods[J]. Journal of Tests, 2015.",
    "张三. 2020年度报告[R]. 北京: 出版社.", "x 12015 y", "a[J]b[M]c", "[j] x", "［J］ x", "[DB] x", "[A] x",
    "[EB/OL]. http://x.cn", "[J/OL]", "[EB/OLX]", "[EB/O/L]", "[M]//", "[M] ", "Smith J,. Title[M]. Press, 1998.",
    "张三,. 李四", "a: ..b", "a ；。b", "a、。。c", "Smith , J", "Smith,J", "Smith ,  J ; K", "张三，  李四",
    "张三\u3000,\u3000李四", "张三\u00a0;\u00a0李四", "a\n\nb\tc", "a\x1cb",
    "１９９８年", "２０２０", "19\u0663\u0664", "1899 2100 2099", "Zhang S.. title", "Zhang S.\u3000T", "A.。B",
    "A. b", "A.\u3000b", "A。B", "张三。题名", "测量值为3.5。Test 数据", "3.14", "v1.2.3", "见www.a.cn/x.y",
    "https://a.b.cn/x.y", "doi:10.1000/xyz.2020.01", "DOI:10.1000/xyz.2020.01", "10.1000/xyz", "10./x", "10.x/",
    "标题1", "标题 2", "标题\u30003", "标题１", "Heading2", "2", "a标题3b", "标题", "标题x1",
    "致谢", "五、结论", "5结论", "附录A", "Acknowledgements", "第五章结论", "第五结论", "ABSTRACT", "References",
    "Bibliography", "目录", "摘要", "一.结论", "1.\u3000附录", "十二、致谢", "附录" + "x" * 30, "conclusions",
    "[1] 张三. 题名[J].", "[12]Smith J.", "  [12]   Smith J.  ", "[007] x", "[00]", "[3]", "［1］Smith J.",
    "[１２] 全角数字", "[\u0663] x", "[1]\nline two", "[1] a\nb", "[x] y", "[] y", "[1]", " [1] \u3000x",
]

# Type marks of either case and bracket width, years among other digits, and
# periods with and without a blank after them.
TEXTS += [
    "张三. 题名[j]. 学报", "题名［J］. 学报", "题名［j/ol］", "[J］", "［J]", "[EB/ol]", "[Eb/Ol]//x", "[DS]", "[CM]",
    "[d/ol] //x", "[J/OLD]", "[ABC]", "[J/O]", "[Ｊ]", "[1999]", "0999 1000 9999", "19991", "a1865b", "x２０２０",
    "2020２", "\u06632020", "2012[2012-11-01]", "c1980: 1", "U.S. Department", "version 1.1", "Vue.js. Title",
    "张三.题名", "张三. 题名", "张三.\u3000题名", "Smith J.Title", "e.g. the", "a. .b", "a.\n\nB",
    "［3］ 张三", " ［ 3 ］张三", "[3］张三", "［03]\u3000x",
]

FLAGS = {"": 0, "I": re.IGNORECASE, "S": re.DOTALL}


def rows():
    yield "name\tpattern\tflags\trepl\tsubject\tmatch\tsearch\tcount\tsub"
    for name, pattern, flags, repl in PATTERNS:
        rx = re.compile(pattern, FLAGS[flags])
        for text in TEXTS:
            yield "\t".join([
                name, js(pattern), flags, js(repl), js(text), js(span(rx.match(text))), js(span(rx.search(text))),
                str(len(list(rx.finditer(text)))), js(rx.sub(repl, text)),
            ])


def main():
    write_table("ref_patterns.tsv", rows())


if __name__ == "__main__":
    main()
