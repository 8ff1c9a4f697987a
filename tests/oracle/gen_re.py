"""Writes re_cases.tsv, which test_pyc_re reads.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/gen_re.py [out_dir].
Every row is evaluated by Python 3.11's re. Columns:
  pattern  the pattern as written in Python (JSON string)
  flags    letters of re.I, re.S, re.M ("" for none)
  op       match, search, fullmatch, finditer, findall, sub, subfn, split, escape or class
  subject  the text (JSON string)
  repl     the replacement template of sub (JSON string)
  arg      pos of match/search (code points), count of sub/subfn, maxsplit of split
  result   JSON, offsets in code points:
             match/search/fullmatch  null or {"spans": [[start, end] or null per group, group 0 first],
                                     "named": {name: text or null}} ("named" only with named groups)
             finditer                [[start, end], ...] of each match
             findall                 re.findall (several groups: one list per match)
             sub                     [result, count] of re.subn(pattern, repl, subject, count=arg)
             subfn                   the same with repl = lambda m: "<%s:%d>" % (m[0], len(m[0]))
             split                   re.split(pattern, subject, maxsplit=arg), None kept
             escape                  re.escape(subject)
             class                   code point ranges [[lo, hi], ...] that (?:pattern) matches
           or {"error": exception class name} when compiling or substituting raises.
"""

import json
import os
import re
import sys
import warnings

warnings.simplefilter("ignore")

FLAGS = {"I": re.I, "S": re.S, "M": re.M}

# Every code point a str can hold in valid UTF-8, in order; index i is U+i below
# the surrogates and U+(i + 0x800) above them.
ALL = "".join(chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)


def cp_of_index(i):
    return i if i < 0xD800 else i + 0x800


def class_ranges(pattern, flags):
    ranges = []
    for m in re.finditer("(?:%s)+" % pattern, ALL, flags):
        lo, hi = cp_of_index(m.start()), cp_of_index(m.end() - 1)
        parts = [(lo, hi)] if hi - lo == m.end() - 1 - m.start() else [(lo, 0xD7FF), (0xE000, hi)]
        for a, b in parts:
            if ranges and ranges[-1][1] + 1 == a:
                ranges[-1][1] = b
            else:
                ranges.append([a, b])
    return ranges


def match_json(rx, m):
    if m is None:
        return None
    out = {"spans": [list(m.span(g)) if m.start(g) >= 0 else None for g in range(rx.groups + 1)]}
    if rx.groupindex:
        out["named"] = m.groupdict()
    return out


def evaluate(pattern, flags, op, subject, repl, arg):
    fl = 0
    for ch in flags:
        fl |= FLAGS[ch]
    try:
        if op == "escape":
            return re.escape(subject)
        if op == "class":
            return class_ranges(pattern, fl)
        rx = re.compile(pattern, fl)
        if op == "match":
            return match_json(rx, rx.match(subject, arg))
        if op == "search":
            return match_json(rx, rx.search(subject, arg))
        if op == "fullmatch":
            return match_json(rx, rx.fullmatch(subject))
        if op == "finditer":
            return [list(m.span()) for m in rx.finditer(subject)]
        if op == "findall":
            return [list(x) if isinstance(x, tuple) else x for x in rx.findall(subject)]
        if op == "sub":
            return list(rx.subn(repl, subject, count=arg))
        if op == "subfn":
            return list(rx.subn(lambda m: "<%s:%d>" % (m[0], len(m[0])), subject, count=arg))
        if op == "split":
            return rx.split(subject, maxsplit=arg)
        raise ValueError("unknown op " + op)
    except re.error:
        return {"error": "error"}
    except IndexError:
        return {"error": "IndexError"}


ROWS = []


def row(op, pattern, subject="", flags="", repl="", arg=0):
    ROWS.append((pattern, flags, op, subject, repl, arg))


def rows(op, pattern, subjects, flags=""):
    for s in subjects:
        row(op, pattern, s, flags)


# --- the expected behaviour every caller relies on ---------------------------
row("match", r"a$", "a\n")
row("fullmatch", r"a$", "a\n")
row("search", r"a\Z", "a\n")
row("search", r"a\Z", "a")
row("match", r"b", "ab")
row("search", r"b", "ab")
row("match", r"\w+", "中文_ab1²")
row("match", r".", "\r")
row("match", r".", "\n")
row("match", r".", "\n", "S")
row("sub", r"（[^（）]*）", "（a（b）c）")
row("sub", r"x*", "abxd", repl="-")
row("sub", r"(a)|b", "ab", repl=r"[\1]")
row("sub", r"(?P<n>\d+)", "a1b22", repl=r"[\g<n>]")
row("split", r"(,)", "a,b,c")
row("split", r"(a)|(b)", "xaybz")
row("split", r"[.。](?=\s*[^a-z\s.。])", "Zhang S. Title. J", arg=1)
row("findall", r"(\d)\d*", "a1b22c333")
row("search", r"(?<!\d)\d{1,3}\s*$", "第1章 绪论 12")
row("match", r"^(\d{1,3})(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?[\s、.．]", "1.2.3中")
row("match", r"第\d+章", "第１２章")
row("match", r"\d", "٣")
row("match", r"\d", "²")
row("match", r"(\d{1,4})", "１２３４５")
row("match", r"^\s*(?:Tab\.?|Table)\b", "Tab. 3")
row("match", r"^\s*(?:Tab\.?|Table)\b", "Tab3")
row("match", r"\s", "\x1c")
row("match", r"\s", "\u180e")
row("search", r"[\u3400-\u9fff]", "abc中")
row("fullmatch", "a{,2}", "aa")
row("fullmatch", "a{,2}", "aaa")
row("fullmatch", "k", "\u212a", "I")
row("fullmatch", "[a-z]", "\u212a", "I")
row("fullmatch", "s", "ſ", "I")
row("fullmatch", "ss", "ß", "I")
row("sub", r"\s+", " a \u3000 b\x1c", repl=" ")

# --- white space, digits and word characters ---------------------------------
for p in [r"\s", r"\S", r"[\s]", r"[^\s]", r"[\s\d]", r"[^\d\s]", r"\d", r"\D", r"\w", r"\W", r"[\w]", r"[^\W\d]",
          r".", r"[0-9]", r"[a-z]", r"\b\w"]:
    row("class", p)
row("class", r".", flags="S")
row("class", r"\w", flags="I")
row("finditer", r"\s+", "a\x1c\x1d\x1e\x1fb\u3000c\u2028\u2029d\x85\xa0e\u180e\u200b\ufefff")
row("findall", r"\S+", "甲\u3000乙\x1c丙 丁\u200b戊")
row("split", r"\s+", " 第１２章\u3000绪论\x1c\n")
row("findall", r"\d+", "第１２章 ٣٤ ²³ ①")
row("findall", r"\w+", "ab_中文 x²③ é\u0301 Ⅻ")
row("findall", r"\b\w+\b", "TOC toc_1 中文 x")
row("search", r"\bTOC\b", " TOC \\o \"1-3\"", "I")
row("search", r"\bTOC\b", "_Toc123", "I")
row("search", r"\bTOC\b", "PAGEREF _Toc123 \\h", "I")
row("search", r"TC\s", "TC \"x\"")
row("search", r"TC\s", "ATC\u3000")
row("search", r"TC\s", "TC")

# --- anchors, the final line feed and multiline -------------------------------
row("findall", r"$", "a\n")
row("findall", r"$", "a\n", "M")
row("findall", r"^", "a\nb\n", "M")
row("sub", r"^", "a\nb\n", "M", repl=">")
row("sub", r"$", "a\nb\n", "M", repl="<")
row("sub", r"(?m)^\s*$\n?", "a\n\n  \nb\n", repl="")
row("search", r"\Aa", "ba")
row("search", r"a\Z", "a\n\n")
row("search", r"a$", "a\n\n")
row("search", r"a\n\Z", "a\n")
row("findall", r"\B", "")
row("findall", r"\B", "a")
row("findall", r"\B", "ab")
row("findall", r"\b", "")
row("findall", r"\b", "ab c")
row("fullmatch", r"", "")
row("match", r".*", "abc\ndef")
row("match", r".*", "abc\ndef", "S")
row("match", r"(?s).*", "abc\ndef")
row("fullmatch", r"a.c", "a\rc")
row("search", r"^b", "a\nb")
row("search", r"^b", "a\nb", "M")
row("search", r"a$", "a\r\n")

# --- positions -----------------------------------------------------------------
row("match", r"a", "ba", arg=1)
row("match", r"^a", "ba", arg=1)
row("match", r"\Aa", "ba", arg=1)
row("search", r"^a", "b\na", "M", arg=1)
row("search", r"(?<=b)a", "ba", arg=1)
row("search", r"\ba", "ba", arg=1)
row("search", r"\d+", "一二3四56", arg=4)
row("search", r"$", "ab", arg=5)
row("match", r"", "中文", arg=2)

# --- empty matches --------------------------------------------------------------
row("sub", r"", "abc", repl="-")
row("sub", r"x*", "xaxx", repl="-")
row("sub", r"a|", "bab", repl="-")
row("sub", r"(?=b)|b", "abc", repl="-")
row("sub", r"\b", "ab cd", repl="|")
row("sub", r"", "中文", repl="/")
row("finditer", r"x*", "abxd")
row("finditer", r"a*?", "aa")
row("finditer", r"(?<=a)", "aaa")
row("finditer", r"\d*", "１２a３")
row("findall", r"a?", "aab")
row("split", r"", "abc")
row("split", r"x*", "axbc")
row("split", r"\b", "a b")
row("split", r"(?=中)", "甲中乙中")
row("split", r"(x*)", "axb")
row("subfn", r"\d*", "a12b")

# --- substitution ---------------------------------------------------------------
for repl in [r"\n\t\\", r"\a\b\f\r\v", r"[\0]", r"[\01]", r"[\101]", r"[\7]", r"\.", r"\-", r"\中", r"\g<0>\g<0>",
             r"\g<1>0", r"\10", r"\1\2", r"$1", r"\g<2>", r"\g<name>", r"\g<3>", r"\9", r"\q", r"\g<", r"\g<>",
             r"\g<1", r"\g", "\\", r"\g<a-b>", r"\400"]:
    row("sub", r"(?P<name>b)(c)?", "abcab", repl=repl)
row("sub", r"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghijk", repl=r"\10\g<1>0")
row("sub", r"a", "aaa", repl="b", arg=2)
row("sub", r"a", "aaa", repl="b", arg=-1)
row("sub", r"a", "aaa", repl=r"\9", arg=-1)
row("sub", r"x", "abc", repl=r"\9")
row("sub", r"(a)|(b)", "ab", repl=r"[\1|\2]")
row("sub", r"（[^（）]*）", "（（a）（b））", repl="")
row("sub", r"a", "aaa", repl="aa")
row("sub", r"\s+([,，;；])", "a ，b  ;c", repl=r"\1")
row("sub", r"([,，;；])\s+", "a， b;  c", repl=r"\1")
row("sub", r"([.。])(?=[A-Za-z0-9])", "a.b。C d.", repl=r"\1 ")
row("sub", r"([,，、;；:：])\s*[.。]+", "a，。b: ..c", repl=r"\1")
row("subfn", r"\d+", "a1b22c333")
row("subfn", r"[１-９]+", "第１２章３", arg=1)
row("subfn", r"\s", "\u3000\x1c")

# --- split ----------------------------------------------------------------------
row("split", r",", "a,b,,c,")
row("split", r",", "a,b,c", arg=-1)
row("split", r",", "a,b,c", arg=2)
row("split", r"(,)(x)?", "a,b,xc")
row("split", r"[,，;；]\s*", "张三，李四; 王五")
row("split", r"\s*[;；]\s*", "")

# --- findall and finditer -------------------------------------------------------
row("findall", r"(a)(b)?", "ab a")
row("findall", r"(?:19|20)\d{2}", "1999年 2024年 2100 19xx")
row("findall", r"(19|20)\d{2}", "1999年 2024年")
row("findall", r"[\d.]+", "1.5 cm 2 3.")
row("finditer", r"\d+", "ab１２c３")
row("finditer", r"😀+", "a😀😀b😀")
row("finditer", r"\w", "\U00020000\u00e9")

# --- groups, names, backreferences, conditionals ------------------------------
row("search", r"(?P<year>\d{4})-(?P<m>\d\d)", " 2024-05 ")
row("search", r"(?P<year>\d{4})-(?P<m>\d\d)?", " 2024-")
row("match", r"(?P<年>\d+)", "12")
row("search", r"(\w)\1", "abccd")
row("search", r"(?P<x>a)(?P=x)", "baab")
row("search", r"(?i)(a)\1", "aA")
row("fullmatch", r"(<)?a(?(1)>)", "<a>")
row("fullmatch", r"(<)?a(?(1)>)", "<a")
row("fullmatch", r"(<)?a(?(1)>)", "a")
row("fullmatch", r"(?P<q>')?x(?(q)')", "'x'")
row("fullmatch", r"(a)?(?(1)b|c)", "c")
row("match", r"(a)|(b)|(c)", "c")
row("match", r"(a*)+", "b")
row("match", r"(a|b)*", "abba")
row("match", r"(?:(a)|b)+", "ab")
row("match", r"()", "x")
row("search", r"(?<=第)\d+", "第12章")
row("search", r"(?<![\d.])\d", "1.5 x2")
row("search", r"(?<=ab|cd)e", "cde")
row("search", r"(?<!\s)x", " x\u3000xx")
row("match", r"a*+a", "aaa")
row("match", r"(?>a+)b", "aab")
row("match", r"(?>a|ab)c", "abc")
row("match", r"a{1,2}+a", "aa")
row("match", r"a++b", "aab")

# --- flags ----------------------------------------------------------------------
row("fullmatch", r"(?i:a)b", "Ab")
row("fullmatch", r"(?i:a)b", "AB")
row("fullmatch", r"a(?-i:b)", "AB", "I")
row("fullmatch", r"a(?-i:b)", "Ab", "I")
row("fullmatch", r"a(?s:.)b", "a\nb")
row("search", r"(?m:^b)", "a\nb")
row("fullmatch", r"(?i)straße", "STRASSE")
row("fullmatch", r"(?i)σ", "Σ")
row("fullmatch", r"(?i)σ", "ς")
row("fullmatch", r"(?i)é", "É")
row("fullmatch", r"(?i)[^a]", "A")
row("fullmatch", r"(?i)[à-ÿ]", "À")
row("search", r"^toc\b", "TOC 1", "I")
row("search", r"^toc\b", "tocx", "I")
row("fullmatch", r"(?x) \d + # digits\n [a-z] ", "12a")
row("fullmatch", r"(?x)a\ b", "a b")
row("fullmatch", r"(?x)a[ ]b\#", "a b#")
row("fullmatch", r"(?x)a b(?-x: c)", "ab c")
row("fullmatch", r"a(?x: b c)d", "abcd")
row("fullmatch", r"(?x)a{1, 2}", "a{1,2}")
row("fullmatch", r"(?x)a *", "aaa")
row("fullmatch", r"(?#comment)a(?#more)*", "aaa")
row("fullmatch", r"(?u)a", "a")
row("fullmatch", r"(?s)(?i)A.", "a\n")

# --- escapes and classes ----------------------------------------------------------
row("fullmatch", r"\x41\u4e2d\U0001F600", "A中😀")
row("fullmatch", r"\N{EM DASH}\N{latin small letter a}", "—a")
row("fullmatch", r"[\N{EM DASH}-]+", "—-")
row("fullmatch", r"\0\01\101\7", "\x00\x01A\x07")
row("fullmatch", r"[\0-\7]+", "\x00\x05")
row("fullmatch", r"\v", "\x0b")
row("fullmatch", r"\v", "\n")
row("fullmatch", r"[\v]", "\x0c")
row("fullmatch", r"[\b]", "\x08")
row("fullmatch", r"\a\f\n\r\t", "\x07\x0c\n\r\t")
row("fullmatch", r"\.\*\+\?\(\)\[\]\{\}\|\^\$\\\/\-\#\ \&\~", ".*+?()[]{}|^$\\/-# &~")
row("fullmatch", r"\中\。", "中。")
row("fullmatch", r"[]a]+", "]a]")
row("fullmatch", r"[^]a]", "]")
row("fullmatch", r"[^]a]", "b")
row("fullmatch", r"[a-]+", "a-")
row("fullmatch", r"[-a]+", "-a")
row("fullmatch", r"[\]]", "]")
row("fullmatch", r"[\\]", "\\")
row("fullmatch", r"[[]", "[")
row("search", r"[[:alpha:]]", "a]")
row("search", r"[[:alpha:]]", "b")
row("fullmatch", r"[\d.\-]+", "1.2-3")
row("search", r"[^\d.\-]", "1.2-3x")
row("search", r"[^\d.\-]", "1.2-3")
row("findall", r"[—\-~]", "a—b-c~d–e")
row("findall", r"[-~—–]", "a—b-c~d–e")
row("fullmatch", r"[\u0000-\uffff]+", "a中\uffff")
row("fullmatch", r"[^\u4e00-\u9fff]+", "a😀")
row("fullmatch", r"[\x00-\x7f]", "\x80")
row("fullmatch", r"a{", "a{")
row("fullmatch", r"a{1,2", "a{1,2")
row("fullmatch", r"a{x}", "a{x}")
row("fullmatch", r"a{}", "a{}")
row("fullmatch", r"a{,}", "aaa")
row("fullmatch", r"a{2}", "aa")
row("fullmatch", r"a{2,}?", "aaa")
row("fullmatch", r"x{0}", "")
row("fullmatch", r"}]", "}]")

# --- patterns Python rejects -------------------------------------------------------
for p in ["(", ")", "a)", "[a", "[]", "[^]", "a**", "a*{2}", "*a", "a|*", "(?i)*", "^*", r"\b+", r"\z", r"\p{L}",
          r"\K", r"\G", r"\h", r"\R", r"\X", r"\Q", r"\e", r"\c", r"\o", r"\g<1>", r"\k<a>", r"\C", "(?<n>a)",
          r"\1(a)", r"(a\1)", r"(a)(?P=b)", r"(?P<1>a)", r"(?P<a>x)(?P<a>y)", r"(?P<a b>x)", "x(?i)", "a|(?i)b",
          "(?L)a", "(?i", "(?z)", "(?-)", "(?i-i:a)", "[z-a]", r"[\d-z]", r"[a-\d]", r"\x4", r"\u12", r"\U1234567",
          r"\U00110000", "(?#abc", "a{2,1}", r"\N{NO SUCH NAME}", r"\N", r"\N{}", "(?(2)a)", "(?(0)a)",
          "(?(x)a)", "(?P>x)", "(?R)", "(*UTF)a", "(?|a)", "(?'n'a)", "\\", r"[\A]", r"[\8]", r"\777", r"[\777]",
          ]:
    row("search", p, "a")

# --- escape ---------------------------------------------------------------------------
for s in ["", "a.b*c", "中文 (1)", "\t\n\r\x0b\x0c", "".join(chr(c) for c in range(0x20, 0x7F)), "é_\u3000-"]:
    row("escape", "", s)

# --- pattern constants of the code base, each over a shared set of texts -------------
CONSTANTS = [
    r"(19|20)\d{2}",
    r"(?:19|20)\d{2}",
    r"(?:^|[\s（(])(?:图\s*\d|Figure\s+\d|Fig\.?\s*\d)",
    r"(?:^|[\s（(])(?:续\s*)?(?:表\s*\d|Table\s+\d|Tab\.?\s*\d)",
    r"(?:参考文献|参考资料|引用文献|References|Bibliography)?\s*(?:内容|正文|条目)\s*[：:]",
    r"(?:标题|Heading)\s*(\d)",
    r"([,，;；])\s+",
    r"([,，、;；:：])\s*[.。]+",
    r"([.。])(?=[A-Za-z0-9])",
    r"(\d+(?:\.\d+)?)\s*[pP][tT]",
    r"TC\s",
    r"[.。](?=\s*[^a-z\s.。])",
    r"[\d.]+",
    r"[^\d.\-]",
    r"[（(][^（）()]*[）)]",
    r"\*\*\[(高|中|低|info)\]\*\*\s*(.+?)\s*$",
    r"\[((?:J|M|C|D|N|R|S|P|G|Z|K|EB)(?:/[A-Z]{1,3})*)\][ ]*(//)?",
    r"\[(\d+)\]",
    r"\[[JMDCN]\]",
    r"\[\d+\]",
    r"\b",
    r"\bTOC\b",
    r"\d",
    r"\d+",
    r"\d+(?:\.\d+)?",
    r"\s",
    r"\s+",
    r"\s+([,，;；])",
    r"^(?:\d+(?:\.\d+)*|第[一二三四五六七八九十百千\d]+[章篇节])\s+[^\d\s].*?(?<!\d)\d{1,3}\s*$",
    r"^(?:第?[0-9一二三四五六七八九十百]+[\.、\s]*)?(?:结论|致谢|附录|目录|摘要|abstract|conclusion|acknowledg|appendix|reference|bibliograph)",
    r"^(\d{1,3})(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?",
    r"^(\d{1,3})(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?(?:\.(\d{1,3}))?[\s、.．]",
    r"^(\d{1,3})(?=[\s、：:（(\t]|\.(?!\d))",
    r"^[^@\s]+@[^@\s]+\.[^@\s]+$",
    r"^[一二三四五六七八九十百千]+、",
    r"^\[(\d+)\]\s*(.*)",
    r"^\[\d+\]",
    r"^\d+\.[^\d\s]",
    r"^\d+\.\d+",
    r"^\d{1,3}(?:\.\d{1,3})+",
    r"^\d{1,3}[.\s、：:（(\t]",
    r"^\s*(?:Fig\.?|Figure)\b",
    r"^\s*(?:Tab\.?|Table)\b",
    r"^\s*(?:第[一二三四五六七八九十百千\d]+[章篇节]|[\d]+(?:\.[\d]+){0,3})[^\.…]{0,80}?[\.…]{3,}\s*\d{1,4}\s*$",
    r"^\s*(?:续\s*)?(?:表\s*\d|Table\s+\d|Tab\.?\s*\d|图\s*\d|Figure\s+\d|Fig\.?\s*\d)",
    r"^\s*(?:资料来源|数据来源|来源|注|Source|Note)\s*[:：]",
    r"^\s*[\[（(]?\s*(\d{1,4})\s*[\]）)]?\s*[\.、,，]?\s*",
    r"^\s*\[(\d+)\]",
    r"^\s*\[\d+\]\s*",
    r"^toc\b",
    r"^toc\s*\d*$",
    r"^第([0-9一二三四五六七八九十]+)章",
    r"^第[0-9一二三四五六七八九十]+章",
    r"^第[一二三四五六七八九十百千\d]+[章篇编]",
    r"^第[一二三四五六七八九十百千\d]+[章篇编][、，；,]",
    r"^第[一二三四五六七八九十百千\d]+[章篇编节]",
    r"^第[一二三四五六七八九十百千\d]+[章篇编节]\s*",
    r"^第[一二三四五六七八九十百千\d]+节",
    r"^第[一二三四五六七八九十百千\d]+节[、，；,]",
    r"^附录[A-Za-z0-9]",
    r"^附录[a-z0-9一二三四五六七八九十]",
    r"^附录[a-z0-9一二三四五六七八九十]?$",
    r"上[—\-~]?\s*([\d.]+)\s*cm",
    r"下[—\-~]?\s*([\d.]+)\s*cm",
    r"中文字体(?:为|是|[:：])\s*([\u4e00-\u9fff]{1,4})",
    r"右[—\-~]?\s*([\d.]+)\s*cm",
    r"固定值\s*(\d+)\s*磅",
    r"大纲级别\s*([0-9一二三四五])\s*级",
    r"左[—\-~]?\s*([\d.]+)\s*cm",
    r"悬挂缩进\s*([\d.]+)\s*厘米",
    r"悬挂缩进\s*([\d.]+)\s*字符",
    r"最小值\s*(\d+)\s*磅",
    r"标题\s*\d",
    r"正文段落：\*\*(\d+)\*\*.*?表格：\*\*(\d+)\*\*.*?检出问题：\*\*(\d+)\*\*",
    r"段前\s*空?\s*(\d+)\s*磅",
    r"段前段后均\s*空?\s*(\d+)\s*磅",
    r"段后\s*空?\s*(\d+)\s*磅",
    r"第[一二三四五六七八九十百千\d]+[章篇编]",
    r"第[一二三四五六七八九十百千\d]+节",
    r"编号\s*(\d+)\s*[-~—–]\s*(?:\d+|以上)?\s*悬挂缩进\s*([\d.]+)\s*厘米",
    r"编号\s*(\d+)\s*以上\s*悬挂缩进\s*([\d.]+)\s*厘米",
    r"表\s*[0-9一二三四五六七八九十]+\s*[-\.]\s*[0-9一二三四五六七八九十]+",
    r"西文字体(?:为|是|[:：])\s*([A-Za-z ]+?)(?:[，,。；;]|$)",
    r"页眉[边距]?\s*([\d.]+)\s*cm",
    r"页脚[边距]?\s*([\d.]+)\s*cm",
    r"首行缩进\s*(\d+)\s*字符",
    r"高危\s*\*\*(\d+)\*\*.*?中危\s*\*\*(\d+)\*\*.*?低危\s*\*\*(\d+)\*\*",
]

TEXTS = [
    "",
    "第1章 绪论 12",
    "第１２章\u3000研究方法",
    "\x1c第三章、引言\n",
    "1.2.3 研究背景……………… 3",
    "2 方法：实验\t5",
    "一、概述",
    "表 1-2 样本数据",
    "续表3 结果",
    "（图 2）与 Fig. 3 及 Table 4",
    "[1] 张三. 论文标题[J]. 期刊, 2020, 1999.",
    "[12]李四，王五; 书名[M/CHN]. 出版社 //",
    "参考文献内容：按 GB/T 7714 著录",
    "Heading 2 与 标题 3",
    "中文字体为宋体，西文字体为 Times New Roman，字号 12pt",
    "段前段后均空 6 磅，段后 12 磅，固定值 20 磅，最小值 12 磅",
    "上 2.54 cm，下—2.5cm，左~3.0 cm，右 2cm，页眉边距 1.5 cm，页脚 1.75cm",
    "首行缩进 2 字符；悬挂缩进 0.74 厘米；悬挂缩进 2 字符；大纲级别 2 级",
    "编号 1-9 悬挂缩进 0.74 厘米，编号 10 以上 悬挂缩进 1.0 厘米",
    "正文段落：**12**，表格：**3**，检出问题：**4**；高危 **1** 中危 **2** 低危 **3**",
    "**[高]** 页边距不符  \n",
    "toc 1",
    "TOC \\o \"1-3\"",
    "附录A 数据",
    "附录",
    "结论与展望",
    "name@example.com",
    "not an @ address",
    "Zhang S. Title. J",
    "a ，b；c.d,  e。F",
    "资料来源：国家统计局",
    "  （3） 第三条",
    "12 pt 与 10.5PT",
    "1.\t一级",
    "12.3",
]

for p in CONSTANTS:
    for t in TEXTS:
        row("search", p, t)
    row("match", p, TEXTS[1])
    row("findall", p, TEXTS[16])
    row("sub", p, TEXTS[19], repl="#")


def js(v):
    return json.dumps(v, ensure_ascii=False)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(out_dir, "re_cases.tsv"), "w", encoding="utf-8", newline="\n") as f:
        f.write("pattern\tflags\top\tsubject\trepl\targ\tresult\n")
        for pattern, flags, op, subject, repl, arg in ROWS:
            result = evaluate(pattern, flags, op, subject, repl, arg)
            f.write("\t".join([js(pattern), flags, op, js(subject), js(repl), str(arg), js(result)]) + "\n")


if __name__ == "__main__":
    main()
