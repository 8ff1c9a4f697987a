"""Writes group_report_cases.tsv, which test_group_report reads.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/gen_group_report.py [out_dir].
Python judges two things that the group aggregation must do exactly as it
does: finding the issue bullets of a check report (str.splitlines, str.strip
and the bullet pattern under re.search), and the share of a group written as
'%d%%' % round(100.0 * n / size). Columns:
  kind      "extract" or "share"
  input     extract: the report text (JSON string); share: [n, size]
  expected  extract: [[severity, message], ...] in report order;
            share: the share text (JSON string)
"""

import itertools
import json
import os
import re
import sys

ISSUE_RE = re.compile(r'\*\*\[(高|中|低|info)\]\*\*\s*(.+?)\s*$')


def extract(md):
    out = []
    for line in (md or '').splitlines():
        m = ISSUE_RE.search(line.strip())
        if m:
            out.append([m.group(1), m.group(2).strip()])
    return out


def share(n, size):
    return '%d%%' % round(100.0 * n / size)


# Single lines: tags well and badly formed, text before and after, every kind
# of white space around and inside.
LINES = [
    '',
    '- 🔴 **[高]** 缺少第3章标题（检测到章节跨度 1–5 但有缺）',
    '- 🟡 **[中]** 页边距左右不对称（左 3.17cm / 右 2.54cm），通常要求左右一致。',
    '- 🟢 **[低]** 有 2/25 条参考文献未检测到出版年（GB/T 7714 通常需含年份）',
    '- ℹ️ **[info]** 检测到「致谢」页（修正工具可按学校模板套用其格式）。',
    '**[中]**紧跟标签',
    '- 🟡 **[中]**',
    '- 🟡 **[中]**   \u3000',
    '**[高]**',
    '  \u3000- 🟢 **[低]** \u3000 两端空白 \u3000 ',
    '- ℹ️ **[INFO]** 大写的标签',
    '- ℹ️ **[Info]** 首字母大写',
    '- **[信息]** 未知严重度',
    '- **[严重]** 未知严重度',
    '- **[ 高 ]** 标签里有空格',
    '- **[高] ** 星号前有空格',
    '- *[高]* 单星号',
    '- [高] 没有星号',
    '- **高** 没有方括号',
    '- **[[高]** 双方括号',
    '***[高]** 三个星号',
    '**[高]** 前 **[低]** 后',
    '**[高]****[中]**',
    '**[低]** 尾随标签 **[高]**',
    '正文里提到 **[低]** 也算一条',
    '- 🔴 **[高]**\t制表符之后',
    '- 🔴 **[高]**\u00a0不换行空格\u00a0',
    '- 🔴 **[高]** 零宽空格不是空白\u200b',
    '- 🔴 **[高]** \ufeff字节序标记不是空白',
    '- 🔴 **[高]** 中间  多个   空格 保留',
    '- 🔴 **[高]** 甲\x1f乙',
    '- 🔴 **[高]**\x1f单元分隔符是空白',
    '- 正文段落：**212** ｜ 可选表格：**3** ｜ 图片：**4** ｜ 检出问题：**5**',
    '- 严重程度分布：🔴高危 **1** · 🟡中危 **3** · 🟢低危 **1**',
    '> 本工具自动处理：标题样式、正文格式、题注、半角标点、页边距、参考文献重排（GB/T 7714）。',
    '✅ 无（相关维度已符合模板要求）。',
    '## 三、结构页检查（只读诊断，不自动修改）',
    '- 中文字体分布：`宋体`×180、`黑体`×22',
    '**[info]** x',
    '**[info]**x',
    '**[高]** 1',
]

# Several lines: every line break that str.splitlines knows, and some it does not.
TEXTS = [
    '- 🔴 **[高]** 甲\r\n- 🟡 **[中]** 乙\r- 🟢 **[低]** 丙\n',
    '**[高]** 甲\n\n\n**[中]** 乙\n',
    '**[高]** 甲\x0b**[中]** 乙\x0c**[低]** 丙',
    '**[高]** 甲\x1c**[中]** 乙\x1d**[低]** 丙\x1e**[info]** 丁',
    '**[高]** 甲\x85**[中]** 乙\u2028**[低]** 丙\u2029**[info]** 丁',
    '**[高]** 甲\x1f**[中]** 乙',
    '**[高]**\n甲',
    '**[高]**\r\n\r\n**[中]** 乙\r\n',
    '\n\n',
    '\r\n',
]

PREFIXES = ['', '- ', '- 🔴 ', '- ℹ️ ', ' \u3000', '>', '文字']
TAGS = ['**[高]**', '**[中]**', '**[低]**', '**[info]**', '**[INFO]**', '**[高]*', '*[中]**', '**[ 低]**']
GAPS = ['', ' ', '  ', '\t', '\u3000', '\u00a0 ']
MESSAGES = ['', 'x', '缺少第2章标题', ' 甲 乙 ', '甲\u3000', '**[低]** 乙']


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    dumps = lambda v: json.dumps(v, ensure_ascii=False)
    texts = list(LINES) + list(TEXTS)
    for prefix, tag, gap, msg in itertools.product(PREFIXES, TAGS, GAPS, MESSAGES):
        texts.append(prefix + tag + gap + msg)
    rows = ['kind\tinput\texpected']
    for text in texts:
        rows.append('\t'.join(['extract', dumps(text), dumps(extract(text))]))
    for size in list(range(1, 41)) + [99, 200, 400, 1000]:
        for n in sorted(set(list(range(0, min(size, 40) + 2)) + [size // 2, size - 1, size, size + 1, 2 * size])):
            rows.append('\t'.join(['share', dumps([n, size]), dumps(share(n, size))]))
    with open(os.path.join(out_dir, 'group_report_cases.tsv'), 'w', encoding='utf-8', newline='\n') as f:
        f.write('\n'.join(rows) + '\n')


if __name__ == '__main__':
    main()
