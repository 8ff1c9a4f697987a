"""Writes checker_general.tsv, which test_checker_general reads.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/gen_checker_general.py [out_dir].
Python answers, for the checker's small conversions and text tests, what its
own int(), float(), round(), repr(), '%g' and re give:
  report_cm     twips (JSON) -> the report's margin text: round(int(v) / 1440 * 2.54, 2)
                written by str() with "cm", or str(v) when int(v) fails
  margin_cm     twips (JSON) -> the same rounded number, or null
  cm_to_twips   centimetres (JSON) -> round(float(v) * 1440 / 2.54), or null
  sz_disp       half-points (JSON) -> '%gpt' % (int(v) / 2), "未设置" for null or "", else str(v)
  caption_para  text -> the caption test: stripped, 1 to 60 characters, and one of the two
                caption patterns matching at its start (re.IGNORECASE)
  caption_ref   text -> whether the table-caption pattern is found anywhere in it
  abbrev        [text, n] -> white space runs to one blank, trimmed, at most n characters
Columns: kind, input (JSON), expected (JSON).
"""

import json
import os
import re
import sys

CAPTION_PARA_RE = re.compile(
    r"^\s*(?:续\s*)?(?:表\s*\d|Table\s+\d|Tab\.?\s*\d|图\s*\d|Figure\s+\d|Fig\.?\s*\d)", re.I)
CAPTION_NOTE_RE = re.compile(r"^\s*(?:资料来源|数据来源|来源|注|Source|Note)\s*[:：]", re.I)
CAPTION_REF_RE = re.compile(r"表\s*[0-9一二三四五六七八九十]+\s*[-\.]\s*[0-9一二三四五六七八九十]+")


def report_cm(v):
    try:
        return f"{round(int(v) / 1440 * 2.54, 2)}cm"
    except Exception:
        return str(v)


def margin_cm(v):
    try:
        return round(int(v) / 1440 * 2.54, 2)
    except Exception:
        return None


def cm_to_twips(v):
    try:
        if isinstance(v, bool):
            return None
        return round(float(v) * 1440 / 2.54)
    except Exception:
        return None


def sz_disp(v):
    try:
        if isinstance(v, bool):
            raise TypeError
        return "%gpt" % (int(v) / 2)
    except Exception:
        if v is None or v == "":
            return "未设置"
        return str(v)


def caption_para(t):
    t = (t or "").strip()
    if not t or len(t) > 60:
        return False
    return bool(CAPTION_PARA_RE.match(t) or CAPTION_NOTE_RE.match(t))


def caption_ref(t):
    return bool(CAPTION_REF_RE.search(t or ""))


def abbrev(t, n):
    t = re.sub(r"\s+", " ", t or "").strip()
    return t if len(t) <= n else t[: n - 1] + "…"


TWIPS = list(range(0, 3001)) + [
    4000, 5669, 7200, 14400, 99999, -1, -1440, 1800, 1134, 1417, 1418, 1701, 992, 2268,
    "1800", " 1440 ", "１４４０", "1_440", "1440.0", "1440.5", "2.5cm", "", "abc", "0x10", "+1701", None,
    1440.0, 1440.7,
]
CMS = [k / 100 for k in range(0, 1001)] + [
    0.0079375, 2.498548611111111, 2.5003125, 4.997979166666667, 0.125, 2.505, 3.175, 1.27, 25.4, -2.5, 1e-9, 123.456, "2.5", " 3 ", "2.54", "３", "1_0.5", "2,5", "",
    "abc", "2.5cm", None, True, 3, 0,
]
SIZES = list(range(0, 101)) + [21.0, 21.7, 24.9, -3, "24", " 21 ", "２４", "10.5", "小四", "", None, "12pt", 1e6, 7]
CAPTION_TEXTS = [
    "", " ", "\u3000", "表 3-1 样本统计", "表3-1 样本统计", "续表3-1", "续 表 3-1", "表1", "表", "表一 统计",
    "Table 1 Results", "table 2", "TABLE 3", "Table1", "Table\u30001", "Tab.1", "Tab 1", "tab1", "Tab.. 1",
    "图 2-1 结构", "图2", "图一", "Figure 3 flow", "figure 3", "Figure3", "Fig.2 结构图", "fig 2", "FIG.2",
    "Fig2", "注：数据来自年鉴", "注:abc", "注 ：x", "注释：x", "资料来源：统计局", "数据来源:调查", "来源：网络",
    "Source: survey", "source：x", "SOURCE : x", "Note: n", "Notes: n", "Source survey", "表\uff11-1 全角",
    "表\u0663 阿拉伯", "  表1-1 前导空白  ", "\t表1-1", "1表1-1", "如表1-1所示", "表1-1 " + "研" * 54,
    "表1-1 " + "研" * 55, "表1-1 " + "研" * 56, "　表1-1 " + "研" * 55 + "　",
    "表1-1 与表1-2 对比", "表2-1 样本分布……12", "表2–1 破折号", "表2.1", "表 2 . 1", "表二-三", "表十-一",
    "表1 - 1", "表1—1", "表1－1", "表１-１", "见表1-1", "表1-", "表-1", "表a-1", "表1-a", "表\n1-1", "表1.\u30001",
]
ABBREV_TEXTS = [
    "", " ", "研究背景", "一二三四五六七八九十一二三四", "一二三四五六七八九十一二三四五", "  a\u3000\u3000b  ",
    "\t第一章\n绪论\r\n", "a" * 20, "研" * 13 + " ", "𠀀" * 15, "x\u00a0\u00a0y", "1.1 研究背景与意义及国内外现状",
]


def js(v):
    return json.dumps(v, ensure_ascii=False)


def rows():
    yield "kind\tinput\texpected"
    for v in TWIPS:
        yield "\t".join(["report_cm", js(v), js(report_cm(v))])
        yield "\t".join(["margin_cm", js(v), js(margin_cm(v))])
    for v in CMS:
        yield "\t".join(["cm_to_twips", js(v), js(cm_to_twips(v))])
    for v in SIZES:
        yield "\t".join(["sz_disp", js(v), js(sz_disp(v))])
    for t in CAPTION_TEXTS:
        yield "\t".join(["caption_para", js(t), js(caption_para(t))])
        yield "\t".join(["caption_ref", js(t), js(caption_ref(t))])
    for t in ABBREV_TEXTS:
        for n in (14, 5, 1):
            yield "\t".join(["abbrev", js([t, n]), js(abbrev(t, n))])


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(out_dir, "checker_general.tsv"), "w", encoding="utf-8", newline="\n") as f:
        for line in rows():
            f.write(line + "\n")


if __name__ == "__main__":
    main()
