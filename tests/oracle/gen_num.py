"""Writes the number tables that test_pyc_num reads.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/gen_num.py [out_dir].
Every value is what Python 3.11 itself answers. Tables:
  num_parse.tsv   text (JSON), int(text), float(text) as float.hex() / inf / -inf / nan,
                  or the exception class name
  num_format.tsv  x as float.hex(), repr(x), round(x), repr(round(x, 2)), '%.2f' % x,
                  '%.1f' % x, '%g' % x, int(x)
"""

import decimal
import json
import math
import os
import random
import struct
import sys


def write(out_dir, name, lines):
    with open(os.path.join(out_dir, name), "w", encoding="utf-8", newline="\n") as f:
        for line in lines:
            f.write(line + "\n")


def outcome(fn, x):
    try:
        return fn(x)
    except (ValueError, OverflowError) as e:
        return type(e).__name__


def float_text(v):
    if math.isnan(v):
        return "nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    return v.hex()


BODIES = [
    "0", "1", "24", "00012", "1_000", "0_0", "1__0", "_1", "1_", "１２", "２４", "٣", "²", "०१२",
    "\U0001d7cf\U0001d7d0", "๑", "\U00011f51", "\U0001e4f1", "1.0", "1.", ".5", "1e5", "1E-3", ".5e-2",
    "1_0.5", "1._5", "1_.5", ".e5", "1e", "1e+", "1,5", "0x10", "1.2.3", "inf", "Infinity", "NaN", "nan",
    "iNf", "INFINITY", "infinit", "infinityy", "in_f", "1e400", "1e-400", "2e-324", "3e-324", "1.8e308",
    "1.7976931348623157e308", "9223372036854775807", "9223372036854775808", "99999999999999999999",
    "1e1_0", "1_e5", "1e_5", "1e+_5", "١٢٣.٤٥", "1e٣", "١", "1 2", "12pt", "", ".", "e5", "_", "1\x00",
    "0.000_1", "１.５", "１．５", "3.", "0e0", "0.0e-99999999999999999999", "1e99999999999999999999",
    "0" * 400 + "1", "1" + "0" * 400, "0." + "0" * 330 + "5", "1.2e+2", "1.2e-2", "1e0010", "\u0660.\u0665",
    "12\u00a0", "x", "1e1.5", "+5", "\u06f1\u06f2", "\u0e51\u0e52", "\uff10\uff11", "0_1", "1_2_3",
]
SPACES = ["", " ", "  ", "\t", "\n", "\r\n", "\x0b\x0c", "\u3000", "\xa0", "\x85", "\u2028", "\u2000",
          "\x1c", "\x1d", "\x1f", "\u200b", "\ufeff", "\u180e"]
SIGNS = ["", "+", "-", "+-", "--"]
GUIDE = [
    " +24 ", "\u3000-7\n", "\xa024\xa0", "２４", "٣", "1_000", "1__0", "_1", "1_", "00012", "1.0", "12pt",
    "0x10", "", "+-1", "1 2", "²", "\x1c3\x1f", "\u30002\u3000", "1.", ".5", "１.５", "１．５", " 1e5 ",
    "1E-3", "+.5e-2", "1_0.5", "1._5", ".e5", "1e", "1,5", "1.2.3", "inf", "-Infinity", "NaN", "1e400",
    "٣.٥",
]


def midpoint_texts(rng):
    """Exact decimal midpoints between neighbouring doubles, and texts just beside them."""
    decimal.getcontext().prec = 1200
    xs = [5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1.0, 0.1, 9007199254740992.0]
    for _ in range(120):
        xs.append(rng.uniform(1, 10) * 10.0 ** rng.randint(-30, 30))
    for x in xs:
        nxt = math.nextafter(x, math.inf)
        if math.isinf(nxt):
            nxt_d = decimal.Decimal(2) ** 1024
        else:
            nxt_d = decimal.Decimal(nxt)
        mid = (decimal.Decimal(x) + nxt_d) / 2
        text = format(mid, "f") if abs(mid.adjusted()) < 40 else format(mid, "e")
        yield text
        ulp = (nxt_d - decimal.Decimal(x)) / 10 ** 6
        yield format(mid + ulp, "e")
        yield format(mid - ulp, "e")
    yield format(decimal.Decimal(5e-324) / 2, "e")


def parse_texts(rng):
    yield from GUIDE
    for b in BODIES:
        yield b
        yield "-" + b
    for _ in range(700):
        yield rng.choice(SPACES) + rng.choice(SIGNS) + rng.choice(BODIES) + rng.choice(SPACES)
    yield from midpoint_texts(rng)


def parse_table():
    yield "text\tint\tfloat"
    rng = random.Random(7071)
    seen = set()
    for t in parse_texts(rng):
        if t in seen:
            continue
        seen.add(t)
        i = outcome(lambda s: str(int(s)), t)
        f = outcome(lambda s: float_text(float(s)), t)
        yield "%s\t%s\t%s" % (json.dumps(t, ensure_ascii=False), i, f)


def format_doubles(rng):
    yield from [0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, -5e-324, 2.2250738585072014e-308,
                1.7976931348623157e308, 0.5, 1.5, 2.5, -0.5, -1.5, 2.675, 0.025, 0.125, 0.375, 1.005, 3.175,
                10.25, 0.05, 1e6, 1e-5, 1e-4, 1e15, 1e16, 1e22, 123456789.0, 999999.5, 9999995.0, 0.00001234565,
                2.0 ** 63, -(2.0 ** 63), 2.0 ** 63 - 1024, 2.0 ** 53 + 1, 1e300, 1e-300, 0.1 + 0.2, 1 / 3]
    for _ in range(800):
        yield struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
    for _ in range(500):
        yield rng.randint(-80000, 80000) * 0.125
    for _ in range(500):
        yield rng.randint(-2000000, 2000000) * 0.005
    for _ in range(500):
        yield math.ldexp(rng.uniform(0.5, 1.0), rng.randint(-1074, 1024)) * rng.choice([1, -1])
    for _ in range(300):
        yield (rng.randint(-10 ** 6, 10 ** 6) + 0.5) / rng.choice([1, 10, 100, 1000])


def format_table():
    yield "hex\trepr\tround\tround2\tfixed2\tfixed1\tg\tint"
    rng = random.Random(4242)
    for x in format_doubles(rng):
        yield "\t".join([
            float_text(x), repr(x), outcome(lambda v: str(round(v)), x), repr(round(x, 2)), "%.2f" % x,
            "%.1f" % x, "%g" % x, outcome(lambda v: str(int(v)), x)])


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write(out_dir, "num_parse.tsv", parse_table())
    write(out_dir, "num_format.tsv", format_table())


if __name__ == "__main__":
    main()
