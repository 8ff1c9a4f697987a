"""Writes punct_cases.tsv, which test_punct reads.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/gen_punct.py [out_dir].
The ideograph class of the punctuation replacement, [\\u3400-\\u9fff], is
evaluated by Python's re on every text of one shared table, and the
replacement itself is worked out here with Python's own string semantics (one
character per code point), for plain texts and for paragraphs read with
ElementTree. Columns:
  kind     "text" or "para"
  input    the text, or the paragraph's XML (JSON string)
  match    text: re.match of the class on the text, as [start, end] in code
           points or null; para: null
  search   text: re.search of the class, the same form; para: null
  output   text: the new text; para: [the texts of every w:t in document
           order, the paragraph's itertext()] after the replacement
  counts   the counts map (JSON object in insertion order)
  summary  the one-line summary of the counts
  total    the sum of the counts
"""

import json
import os
import re
import sys
import xml.etree.ElementTree as ET

CJK_RE = re.compile('[\u3400-\u9fff]')

LABELS = {
    'comma': '半角逗号→全角逗号',
    'semicolon': '半角分号→全角分号',
    'colon': '半角冒号→全角冒号',
    'question': '半角问号→全角问号',
    'exclaim': '半角感叹号→全角感叹号',
    'parenthesis': '半角括号→全角括号',
}
ORDER = ['comma', 'semicolon', 'colon', 'question', 'exclaim', 'parenthesis']

W_NS = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
W = '{' + W_NS + '}'


def is_cjk(ch):
    return bool(ch) and CJK_RE.match(ch[0]) is not None


def replace_text(text):
    if not text:
        return text, {}
    chars = list(text)
    counts = {}
    stack, opens, closes = [], set(), set()
    for i, c in enumerate(chars):
        if c == '(':
            stack.append(i)
        elif c == ')' and stack:
            j = stack.pop()
            if CJK_RE.search(text[j + 1:i]):
                opens.add(j)
                closes.add(i)

    def count(key):
        counts[key] = counts.get(key, 0) + 1

    marks = {',': ('，', 'comma'), ';': ('；', 'semicolon'), ':': ('：', 'colon'),
             '?': ('？', 'question'), '!': ('！', 'exclaim')}
    for i in range(len(chars)):
        ch = chars[i]
        prev = chars[i - 1] if i > 0 else ''
        if ch in marks:
            if is_cjk(prev):
                chars[i], key = marks[ch]
                count(key)
        elif ch == '(' and i in opens:
            chars[i] = '（'
            count('parenthesis')
        elif ch == ')' and i in closes:
            chars[i] = '）'
            count('parenthesis')
    return ''.join(chars), counts


def summary(counts):
    return '；'.join('%s ×%d' % (LABELS[k], counts[k]) for k in ORDER if k in counts)


def replace_paragraph(p):
    total = {}
    for t in p.iter(W + 't'):
        new, counts = replace_text(t.text or '')
        if counts:
            t.text = new
            for k, v in counts.items():
                total[k] = total.get(k, 0) + v
    return total


def span(m):
    return None if m is None else [m.start(), m.end()]


NEST = '(' * 40 + '中' + ')' * 40

# One table for the class and the replacement: the documented cases, every
# mark after and not after an ideograph, the ends of the ideograph range and
# its neighbours (U+33FF, U+4DBF, the hexagrams, U+A000, U+3007, U+3000,
# full-width forms, kana, hangul, U+20000), white space of several kinds
# (U+3000, U+00A0, U+001C, tab, line feed), full-width and other Nd digits,
# web addresses, and bracket pairs nested, unmatched, empty and facing
# full-width brackets.
TEXTS = [
    '', ' ', ',', '(', ')', '()', '中', 'a',
    '中文,English', '中文，English', '1,000', '共1,000元', 'a,b', ' ,', ',开头', '中 ,', '中, 文', '中 , 文',
    '中,,', '中,;', '好?!', '好!?', '好!!', '中;文', '中:文', '中?', '中!', '中;', '中:', '中?x', '中!x',
    '中,中;中:中?中!中(中)', '中(文)中,', '中!中?中:中;中,', 'Hello, world!', '中文!English?', 'English,中文', '第１章,绪论', '第1章,绪论',
    '１２３,', '１,０００', '\u0663,', '中\u3000,', '\u3000中,', '中\u00a0:', '中\x1c?', '中\t;', '中\n,',
    '中,\n', '\n中,', '中\u3000\u3000,文',
    '网址:https://example.com/a?b=1', '见:http://x.cn', 'https://中文.com', 'http://例子.cn:8080/路径',
    '中:https://例子.cn:8080/路径?查询!', 'svn+ssh://中', 'a.b-c+d:中', 'mailto:张三@例子.cn', '中::',
    '(中文)', '(图1)', '(abc)', '中文(abc)', '(a(中)b)', '((中))', '(中', '中)', '(中）', '（中)', '（中）',
    ')(中)(', '(中)(abc)(文)', 'a(中)b(c', '(中,)', '(,中)', '中(,)', '中((', '())中(', '( )', '(\u3000)',
    '(１)', '(\u4dc0)', '(\U00020000)', '(ぁ)', '(中)(', ')中(', '((a)中)', '(a)(中', '((中)a', NEST,
    '((((a))))中', '中(a(b(c)d)e)', '(中)' * 5,
    '中.', '中。', '中"引号"', "中'a'", '中[文]', '中{文}', '中，', '中、', '中<文>', '中…', '中—', '中-',
    '\u33ff,', '\u3400,', '\u4dbf,', '\u4dc0,', '\u4dff,', '\u4e00,', '\u9fa5,', '\u9fff,', '\ua000,',
    '\u3007,', '\u3000,', '\u3001,', '\uff10,', '\uff0c,', '\uff1a:', 'ぁ,', 'ア,', '한,', '\uf900,',
    '\U00020000,', '\U0002a6d6;', '中\U00020000,', '\U00020000中,', 'e\u0301,', '中\u0301,', '中\u200b,',
    '中\ufeff,', '中\ufffd,',
]

P_OPEN = ('<w:p xmlns:w="%s" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
          'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
          'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
          'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" '
          'xmlns:v="urn:schemas-microsoft-com:vml">' % W_NS)


def para(inner):
    return P_OPEN + inner + '</w:p>'


def run(text, space=False):
    attr = ' xml:space="preserve"' if space else ''
    return '<w:r><w:t%s>%s</w:t></w:r>' % (attr, text)


TEXTBOX = ('<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor><a:graphic>'
           '<a:graphicData><wps:wsp><wps:txbx><w:txbxContent><w:p>' + run('框内,中,') + '</w:p>'
           '</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>'
           '</mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent><w:p>' + run('框内,中,') +
           '</w:p></w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>')

PARAGRAPHS = [
    para(''),
    para('<w:pPr><w:jc w:val="center"/></w:pPr>' + run('中文,English')),
    para(run('中文') + run(',English')),
    para(run('见(图') + run('1)')),
    para(run('中,') + run('文;') + run('(中)') + run('中,')),
    para('<w:hyperlink w:history="1">' + run('链接,') + '</w:hyperlink>'
         '<w:ins w:id="1" w:author="x">' + run('插入;') + '</w:ins>'
         '<w:sdt><w:sdtContent>' + run('控件:') + '</w:sdtContent></w:sdt>'
         '<w:fldSimple w:instr="PAGE">' + run('域?') + '</w:fldSimple>'),
    para('<w:del w:id="2" w:author="x"><w:r><w:delText>删除,</w:delText></w:r></w:del>'
         '<w:r><w:instrText xml:space="preserve"> 中,HYPERLINK </w:instrText></w:r>' + run('正文,')),
    para(run('前文,') + TEXTBOX + run('后文!')),
    para(run(' 中 , 文,中 ', space=True) + run('中,', space=True)),
    para('<w:r><w:t/></w:r><w:r><w:t></w:t></w:r>' + run('中,')),
    para('<w:r><w:t>中<!--注-->,</w:t></w:r>'),
    para(run('中&amp;,中&lt;;') + run('甲,乙,丙')),
    para(run('abc,def') + run('1,000')),
    para('<w:r><w:rPr><w:b/></w:rPr><w:t>粗,</w:t><w:tab/><w:t>中(文)</w:t></w:r>'),
]


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    dumps = lambda v: json.dumps(v, ensure_ascii=False)
    rows = ['kind\tinput\tmatch\tsearch\toutput\tcounts\tsummary\ttotal']
    for text in TEXTS:
        new, counts = replace_text(text)
        rows.append('\t'.join(['text', dumps(text), dumps(span(CJK_RE.match(text))),
                               dumps(span(CJK_RE.search(text))), dumps(new), dumps(counts),
                               dumps(summary(counts)), str(sum(counts.values()))]))
    for xml_text in PARAGRAPHS:
        p = ET.fromstring(xml_text)
        counts = replace_paragraph(p)
        texts = [t.text or '' for t in p.iter(W + 't')]
        rows.append('\t'.join(['para', dumps(xml_text), 'null', 'null', dumps([texts, ''.join(p.itertext())]),
                               dumps(counts), dumps(summary(counts)), str(sum(counts.values()))]))
    with open(os.path.join(out_dir, 'punct_cases.tsv'), 'w', encoding='utf-8', newline='\n') as f:
        f.write('\n'.join(rows) + '\n')


if __name__ == '__main__':
    main()
