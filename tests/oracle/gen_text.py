"""Writes the text tables that test_pyc_text reads.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/gen_text.py [out_dir].
Every value is what Python 3.11 itself answers. Tables:
  text_space.tsv      code points c with chr(c).isspace()
  text_digits.tsv     code points of category Nd with their digit value
  text_case.tsv       code points whose lower(), upper() or casefold() differ from themselves
  text_printable.tsv  ranges of code points with chr(c).isprintable()
  text_cases.tsv      op, arguments (JSON array), result (JSON): string method rows
"""

import json
import os
import random
import re
import sys
import unicodedata

MAX_CP = 0x10FFFF


def is_surrogate(c):
    return 0xD800 <= c <= 0xDFFF


def hexseq(s):
    return " ".join("%04X" % ord(ch) for ch in s)


def js(v):
    return json.dumps(v, ensure_ascii=False)


def write(out_dir, name, lines):
    with open(os.path.join(out_dir, name), "w", encoding="utf-8", newline="\n") as f:
        for line in lines:
            f.write(line + "\n")


def space_table():
    yield "cp"
    for c in range(MAX_CP + 1):
        if chr(c).isspace():
            yield "%04X" % c


def digit_table():
    yield "cp\tvalue"
    for c in range(MAX_CP + 1):
        if not is_surrogate(c) and unicodedata.category(chr(c)) == "Nd":
            yield "%04X\t%d" % (c, unicodedata.digit(chr(c)))


def case_table():
    yield "cp\tlower\tupper\tcasefold"
    for c in range(MAX_CP + 1):
        if is_surrogate(c):
            continue
        ch = chr(c)
        lo, up, cf = ch.lower(), ch.upper(), ch.casefold()
        if lo != ch or up != ch or cf != ch:
            yield "%04X\t%s\t%s\t%s" % (c, hexseq(lo), hexseq(up), hexseq(cf))


def printable_table():
    yield "first\tlast"
    start = None
    for c in range(MAX_CP + 2):
        p = c <= MAX_CP and not is_surrogate(c) and chr(c).isprintable()
        if p and start is None:
            start = c
        elif not p and start is not None:
            yield "%04X\t%04X" % (start, c - 1)
            start = None


# Strings for the string-method rows: the tricky rows by hand, then random
# strings over an alphabet of white space, line breaks and wide characters.
FIXED = [
    "", " ", "a", "abc", "中文", "\U00020000", "😀", "e\u0301", "\u00e9",
    "\u3000\u3000", "\xa0x\x1c", "\u200bx\u200b", "\ufeffx", " a  b \u3000", "a b c",
    " a  b ", "a\nb\n", "a\r\nb", "a\n", "a\n\nb", "a\x1fb", "a\x1cb\x1dc\x1ed\x85e\u2028f\u2029g",
    "a\rb\x0bc\x0cd", "\r\r\n\n", "\n", "\r\n", " a \u3000 b\x1c", "a\u3000b c\x1c",
    "abcdefghijklmnopqrst", "abcdef", "\u180e x \u180e", "x\x00y", "\u2000\u200a\u2007\u202f\u205fz\u1680",
    "\u0130", "\u03a3\u0391\u03a3", "\u212a", "\u212b", "\uff32\uff25\uff26", "\u1e9e", "\u00df", "\ufb01",
    "\u0130stanbul \u03a3 \u03a3\u03a3. A\u03a3'B", "\u0149", "\u1f80", "\u0390", "\u03c2",
]

ALPHABET = [
    "a", "b", "Z", "x", ".", "。", ",", "中", "文", "é", "\U00020000", "😀", "\u0130", "\u03a3", "\u00df",
    " ", "  ", "\t", "\n", "\r", "\r\n", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x1f", "\x85", "\xa0",
    "\u1680", "\u2000", "\u200a", "\u200b", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff", "\u180e",
]

STRIP_SETS = ["", "ab", " a。", "：:；;,.，。", ".。 ", "v", "\u3000x", "\U00020000é"]
SEPS = [" ", "\n", "ab", "中", "\u3000", "  "]

BAD_BYTES = [
    b"\x80", b"\xbf", b"\xc0\x80", b"\xc1\xbf", b"\xc2", b"\xc2\x41", b"\xdf\xbf", b"\xe0\x80\x80",
    b"\xe0\x9f\xbf", b"\xe0\xa0", b"\xe0\xa0\x80", b"\xe4\xb8", b"\xe4\xb8a", b"\xed\x9f\xbf",
    b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xee\x80\x80", b"\xef\xbf\xbf", b"\xf0\x80\x80\x80",
    b"\xf0\x8f\xbf\xbf", b"\xf0\x90\x80\x80", b"\xf0\x9f\x98", b"\xf0\x9f\x98a", b"\xf4\x8f\xbf\xbf",
    b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xf8\x88\x80\x80\x80", b"\xfe\xfe\xff\xff", b"a\xc2",
    b"\xe4\xb8\xad\xe6\x96\x87", b"\xe4\xb8\xe6\x96\x87\xad", b"\x00\x7f", b"\xf0\x9f\x98\x80\x80",
]


def rows(rng):
    strings = list(FIXED)
    for _ in range(150):
        strings.append("".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 10))))
    for s in strings:
        yield ("len", [s], len(s))
        yield ("strip", [s], s.strip())
        yield ("lstrip", [s], s.lstrip())
        yield ("rstrip", [s], s.rstrip())
        yield ("split", [s], s.split())
        for n in (0, 1, 2):
            yield ("split_max", [s, n], s.split(None, n))
        sep = rng.choice(SEPS)
        yield ("split_sep", [s, sep], s.split(sep))
        yield ("split_sep_max", [s, sep, 1], s.split(sep, 1))
        yield ("splitlines", [s], s.splitlines())
        yield ("remove_space", [s], "".join(s.split()))
        yield ("collapse_space", [s], re.sub(r"\s+", " ", s))
        yield ("is_blank", [s], not s.strip())
        chars = rng.choice(STRIP_SETS)
        yield ("strip_chars", [s, chars], s.strip(chars))
        yield ("lstrip_chars", [s, chars], s.lstrip(chars))
        yield ("rstrip_chars", [s, chars], s.rstrip(chars))
        a, b = rng.randint(-12, 12), rng.randint(-12, 12)
        yield ("slice", [s, a, b], s[a:b])
        n = rng.randint(0, 12)
        yield ("prefix", [s, n], s[:n])
        yield ("lower", [s], s.lower())
        yield ("upper", [s], s.upper())
        yield ("casefold", [s], s.casefold())
        yield ("is_decimal", [s], s.isdecimal())
        yield ("repr", [s], repr(s))
        needle = rng.choice(["", " ", "a", "\u3000", "中文", "\r\n"])
        yield ("count", [s, needle], s.count(needle))
        yield ("replace", [s, needle, "<>"], s.replace(needle, "<>"))
        yield ("startswith", [s, needle], s.startswith(needle))
        yield ("endswith", [s, needle], s.endswith(needle))
    for s in ["2024", "２４", "٣", "²", "1.0", "", "12a", "\U0001D7CE\U0001D7CF", "𑱐", "\u0f20\u0f29"]:
        yield ("is_decimal", [s], s.isdecimal())
    for s in ["it's", 'say "hi"', "both ' \"", "\x01é中\u3000\u200b\n\\", "\t\r\x7f\x80\xa0\xad",
              "\u0378\U00031350\U000e0001\U0010ffff\ue000\u2028", "\U0001f600\u00e9\u0301", "'\"\\"]:
        yield ("repr", [s], repr(s))
    bad = list(BAD_BYTES)
    pool = [0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
            0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF]
    for _ in range(300):
        bad.append(bytes(rng.choice(pool) for _ in range(rng.randint(1, 8))))
    for b in bad:
        try:
            b.decode("utf-8")
            valid = True
        except UnicodeDecodeError:
            valid = False
        yield ("sanitize", [b.hex()], b.decode("utf-8", "replace"))
        yield ("valid_utf8", [b.hex()], valid)


def case_rows():
    yield "op\targs\tresult"
    rng = random.Random(20240611)
    for op, args, result in rows(rng):
        yield "%s\t%s\t%s" % (op, js(args), js(result))


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write(out_dir, "text_space.tsv", space_table())
    write(out_dir, "text_digits.tsv", digit_table())
    write(out_dir, "text_case.tsv", case_table())
    write(out_dir, "text_printable.tsv", printable_table())
    write(out_dir, "text_cases.tsv", case_rows())


if __name__ == "__main__":
    main()
