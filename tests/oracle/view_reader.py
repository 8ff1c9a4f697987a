"""Holds the toolkit's document view of a thesis to Word's rules, read on its own with python-docx.

Run with /usr/bin/python3 -I -X utf8 tests/oracle/view_reader.py DUMP THESIS.docx [THESIS.docx ...]
where DUMP is the built view_dump program ("view_dump THESIS.docx" prints the view as JSON). For every w:p of the
main part in document order (any depth) this reader works out by itself, from styles.xml and the theme:
  - the outline level: the paragraph's own w:pPr/w:outlineLvl, else the nearest in its style's basedOn chain (the
    default paragraph style's when it names none); a value outside 0..8 is none; when nothing in that chain states
    one and the style is a built-in heading style ("heading N" by name, any letter case, or the id HeadingN) that
    states none itself, N - 1;
  - the runs that show text: the w:r of the paragraph's own content (not inside a text box anchored in it or an
    mc:Fallback copy, not inside w:del or w:moveFrom) holding a non-empty w:t, a w:tab, a w:br, a w:cr, a w:noBreakHyphen (a hyphen) or a w:sym (its character);
  - each such run's East-Asian font and size, from the nearest level that states it: the run's own w:rPr, its
    character style (w:rStyle) and that style's bases, the paragraph's style and its bases (the style marked
    w:default="1" of type paragraph when it names none or names a style that is not there, else "Normal"), then
    w:docDefaults/w:rPrDefault. At each level the font is w:rFonts/@w:eastAsia, else @w:eastAsiaTheme through
    the theme's minor or major font (its "Hans" script entry, else its a:ea, for minorEastAsia and majorEastAsia;
    its a:cs for a Bidi value, its a:latin for the others); the Latin font never stands in.
It compares the outline level of every paragraph, and the text, East-Asian font and size of every such run of
each paragraph whose role in the view is "body_text" (runs matched in order), prints each disagreement (thesis,
paragraph index, text excerpt, expected, got) and exits with 1 when there is any, 2 when it cannot run.

With --show THESIS.docx [FIRST [COUNT]] it prints its own reading of COUNT paragraphs (10) from FIRST (0) instead,
each value with the level it came from, and runs no program.
"""

import json
import os
import re
import subprocess
import sys

import docx
from docx.opc.constants import RELATIONSHIP_TYPE as RT
from docx.oxml.ns import qn
from lxml import etree

NS = {'w': 'http://schemas.openxmlformats.org/wordprocessingml/2006/main',
      'a': 'http://schemas.openxmlformats.org/drawingml/2006/main'}
MC_FALLBACK = '{http://schemas.openxmlformats.org/markup-compatibility/2006}Fallback'
W_P, W_R, W_T = qn('w:p'), qn('w:r'), qn('w:t')
W_BREAKS = {qn('w:tab'): '\t', qn('w:br'): '\n', qn('w:cr'): '\n', qn('w:noBreakHyphen'): '-'}
W_SYM, W_CHAR = qn('w:sym'), qn('w:char')
# A run below one of these, between it and its paragraph, shows nothing of that paragraph.
W_HIDDEN_CONTAINERS = {qn('w:txbxContent'), qn('w:del'), qn('w:moveFrom'), W_P}
W_VAL = qn('w:val')
BUILTIN_HEADING_NAME = re.compile(r'heading ([1-9])', re.IGNORECASE)
BUILTIN_HEADING_ID = re.compile(r'Heading([1-9])')
TIMEOUT = 600
SHOWN_DISAGREEMENTS = 100
EXCERPT = 30


def on(element, attribute):
    """Whether an on/off attribute (w:default ...) of `element` is set."""
    return element.get(attribute) in ('1', 'true', 'on')


class Theme:
    """The theme part's font scheme: the fonts that a w:rFonts theme attribute names."""

    def __init__(self, root):
        self.root = root

    def font(self, name):
        """The typeface the theme value `name` (minorEastAsia, majorHAnsi ...) stands for; None when none."""
        if self.root is None or not name:
            return None
        scheme = 'a:majorFont' if name.startswith('major') else 'a:minorFont'
        group = self.root.find(f'.//a:fontScheme/{scheme}', NS)
        if group is None:
            return None
        if name.endswith('EastAsia'):
            hans = group.find("a:font[@script='Hans']", NS)
            if hans is not None and hans.get('typeface'):
                return hans.get('typeface')
            entry = group.find('a:ea', NS)
        elif name.endswith('Bidi'):
            entry = group.find('a:cs', NS)
        else:
            entry = group.find('a:latin', NS)
        if entry is not None and entry.get('typeface'):
            return entry.get('typeface')
        return None


class Styles:
    """The styles part as the resolver reads it: styles by id, the default paragraph style, the defaults' rPr."""

    def __init__(self, root, theme):
        self.theme = theme
        self.by_id = {}
        self.default_paragraph = None
        defaults = None
        if root is not None:
            for style in root.iter(qn('w:style')):
                style_id = style.get(qn('w:styleId'))
                if style_id is not None and style_id not in self.by_id:
                    self.by_id[style_id] = style
                if (self.default_paragraph is None and style.get(qn('w:type')) == 'paragraph'
                        and on(style, qn('w:default'))):
                    self.default_paragraph = style_id
            defaults = root.find('w:docDefaults/w:rPrDefault/w:rPr', NS)
        if self.default_paragraph is None and 'Normal' in self.by_id:
            self.default_paragraph = 'Normal'
        self.defaults = defaults

    def chain(self, style_id):
        """The style `style_id` and the styles it is based on, nearest first; each style once."""
        out, seen = [], set()
        while style_id is not None and style_id in self.by_id and style_id not in seen:
            seen.add(style_id)
            style = self.by_id[style_id]
            out.append(style)
            based = style.find(qn('w:basedOn'))
            style_id = based.get(W_VAL) if based is not None else None
        return out

    def paragraph_style(self, p):
        """The id of the style that the paragraph `p` takes (its own w:pStyle when it is there, else the default)."""
        own = p.find('w:pPr/w:pStyle', NS)
        if own is not None and own.get(W_VAL) in self.by_id:
            return own.get(W_VAL)
        return self.default_paragraph

    def outline_level(self, p):
        """The paragraph's outline level 0..8 and where it came from; (None, reason) for body text."""
        style_id = self.paragraph_style(p)
        levels = [('own', p.find(qn('w:pPr')))]
        levels += [(f'style {s.get(qn("w:styleId"))}', s.find(qn('w:pPr'))) for s in self.chain(style_id)]
        for where, ppr in levels:
            stated = ppr.find(qn('w:outlineLvl')) if ppr is not None else None
            value = stated.get(W_VAL) if stated is not None else None
            if value is None or not value.lstrip('-').isdigit():
                continue
            level = int(value)
            return (level, where) if 0 <= level <= 8 else (None, f'{where} states {level}')
        heading = self.builtin_heading(style_id)
        if heading is not None:
            return heading - 1, f'built-in heading style {style_id}'
        return None, 'none stated'

    def builtin_heading(self, style_id):
        """N for a built-in heading style "heading N" (by name or id HeadingN) that states no level; else None."""
        style = self.by_id.get(style_id)
        if style is None:
            return None
        name = style.find(qn('w:name'))
        match = BUILTIN_HEADING_NAME.fullmatch(name.get(W_VAL, '')) if name is not None else None
        match = match or BUILTIN_HEADING_ID.fullmatch(style_id)
        if match is None or style.find('w:pPr/w:outlineLvl', NS) is not None:
            return None
        return int(match.group(1))

    def run_levels(self, r, para_style):
        """The rPr elements that may state a run's formatting, nearest first, each with where it stands."""
        own = r.find(qn('w:rPr'))
        levels = [('run', own)]
        char_style = own.find(qn('w:rStyle')) if own is not None else None
        if char_style is not None:
            levels += [(f'character style {s.get(qn("w:styleId"))}', s.find(qn('w:rPr')))
                       for s in self.chain(char_style.get(W_VAL))]
        levels += [(f'style {s.get(qn("w:styleId"))}', s.find(qn('w:rPr'))) for s in self.chain(para_style)]
        levels.append(('defaults', self.defaults))
        return [(where, rpr) for where, rpr in levels if rpr is not None]

    def east_asia(self, r, para_style):
        """The run's effective East-Asian font and the level it came from; ('', None) when none states one."""
        for where, rpr in self.run_levels(r, para_style):
            fonts = rpr.find(qn('w:rFonts'))
            if fonts is None:
                continue
            if fonts.get(qn('w:eastAsia')) is not None:
                return fonts.get(qn('w:eastAsia')), where
            themed = self.theme.font(fonts.get(qn('w:eastAsiaTheme')))
            if themed is not None:
                return themed, f'{where} via theme {fonts.get(qn("w:eastAsiaTheme"))}'
        return '', None

    def size(self, r, para_style):
        """The run's effective size in half-points and the level it came from; (None, None) when none states one."""
        for where, rpr in self.run_levels(r, para_style):
            sz = rpr.find(qn('w:sz'))
            if sz is not None and (sz.get(W_VAL) or '').isdigit():
                return int(sz.get(W_VAL)), where
        return None, None


def own_runs(p):
    """The w:r of paragraph `p` that show text, in order, each with its visible text."""
    out = []
    for r in p.iter(W_R):
        node, hidden = r.getparent(), False
        while node is not p and node is not None:
            if node.tag in W_HIDDEN_CONTAINERS or node.tag == MC_FALLBACK:
                hidden = True
                break
            node = node.getparent()
        if hidden:
            continue
        text, shows = [], False
        for child in r:
            if child.tag == W_T and child.text:
                text.append(child.text)
                shows = True
            elif child.tag in W_BREAKS:
                text.append(W_BREAKS[child.tag])
                shows = True
            elif child.tag == W_SYM:
                # A symbol font's character, as its code is written.
                try:
                    code = int(child.get(W_CHAR) or '', 16)
                except ValueError:
                    code = 0
                if 0 < code < 0x110000 and not 0xD800 <= code <= 0xDFFF:
                    text.append(chr(code))
                    shows = True
        if shows:
            out.append((r, ''.join(text)))
    return out


class Reading:
    """This reader's view of one thesis: per w:p, its outline level and its runs that show text."""

    def __init__(self, path):
        document = docx.Document(path)
        try:
            theme_root = etree.fromstring(document.part.part_related_by(RT.THEME).blob)
        except KeyError:
            theme_root = None
        self.styles = Styles(document.styles.element, Theme(theme_root))
        self.paragraphs = list(document.element.iter(W_P))

    def paragraph(self, p):
        """{'outline_level', 'outline_from', 'style', 'runs': [{'text', 'east_asia', 'sz', 'font_from', 'sz_from'}]}"""
        style = self.styles.paragraph_style(p)
        level, level_from = self.styles.outline_level(p)
        runs = []
        for r, text in own_runs(p):
            font, font_from = self.styles.east_asia(r, style)
            sz, sz_from = self.styles.size(r, style)
            runs.append({'text': text, 'east_asia': font, 'sz': sz, 'font_from': font_from, 'sz_from': sz_from})
        return {'outline_level': level, 'outline_from': level_from, 'style': style, 'runs': runs}


def excerpt(text):
    text = text.replace('\t', ' ').replace('\n', ' ').strip()
    return text if len(text) <= EXCERPT else text[:EXCERPT] + '…'


def dump_of(program, path):
    """The view that `program` prints for the thesis at `path`, as JSON; raises RuntimeError when it fails."""
    env = {'PATH': '/usr/bin:/bin', 'LANG': 'C.UTF-8', 'TZ': 'UTC'}
    for name in ('ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'):
        if name in os.environ:
            env[name] = os.environ[name]
    p = subprocess.run([program, path], env=env, capture_output=True, timeout=TIMEOUT)
    if p.returncode != 0:
        raise RuntimeError(f'{program} exited with {p.returncode}: {p.stderr.decode("utf-8", "replace").strip()}')
    return json.loads(p.stdout)


def disagreements(reading, view):
    """(index, excerpt, what, expected, got) for each place where the dumped view differs from the reading."""
    got = view['paragraphs']
    out = []
    if len(got) != len(reading.paragraphs):
        out.append((None, '', 'paragraphs', len(reading.paragraphs), len(got)))
    for i, (p, para) in enumerate(zip(reading.paragraphs, got)):
        if para['index'] != i:
            out.append((i, excerpt(para['text']), 'index', i, para['index']))
            continue
        mine = reading.paragraph(p)
        if mine['outline_level'] != para['outline_level']:
            out.append((i, excerpt(para['text']), f'outline level ({mine["outline_from"]})', mine['outline_level'],
                        para['outline_level']))
        if para['role'] != 'body_text':
            continue
        want_runs, got_runs = mine['runs'], para['runs']
        if [r['text'] for r in want_runs] != [r['text'] for r in got_runs]:
            out.append((i, excerpt(para['text']), 'run texts', [r['text'] for r in want_runs],
                        [r['text'] for r in got_runs]))
            continue
        for k, (want, have) in enumerate(zip(want_runs, got_runs)):
            run = f'run {k} {want["text"][:EXCERPT]!r}'
            if want['east_asia'] != have['east_asia']:
                out.append((i, excerpt(para['text']), f'{run} East-Asian font ({want["font_from"]})',
                            want['east_asia'], have['east_asia']))
            if want['sz'] != have['sz']:
                out.append((i, excerpt(para['text']), f'{run} size ({want["sz_from"]})', want['sz'], have['sz']))
    return out


def compare(program, path):
    """Prints the disagreements for one thesis; gives their number."""
    name = os.path.basename(path)
    found = disagreements(Reading(path), dump_of(program, path))
    for index, text, what, want, have in found[:SHOWN_DISAGREEMENTS]:
        where = '-' if index is None else f'#{index}'
        print(f'{name}\t{where}\t{text}\t{what}: expected {want!r}, got {have!r}')
    if len(found) > SHOWN_DISAGREEMENTS:
        print(f'{name}\t… and {len(found) - SHOWN_DISAGREEMENTS} more disagreements')
    return len(found)


def show(path, first, count):
    reading = Reading(path)
    for i in range(first, min(first + count, len(reading.paragraphs))):
        p = reading.paragraphs[i]
        mine = reading.paragraph(p)
        text = ''.join(t for _, t in own_runs(p))
        print(f'#{i} [{mine["style"]}] outline {mine["outline_level"]} ({mine["outline_from"]}) {excerpt(text)!r}')
        for r in mine['runs']:
            print(f'    {excerpt(r["text"])!r}: {r["east_asia"]!r} ({r["font_from"]}), '
                  f'{r["sz"]} ({r["sz_from"]})')


def main(argv):
    if len(argv) >= 3 and argv[1] == '--show':
        numbers = argv[3:5]
        if not all(n.isdigit() for n in numbers):
            print('usage: view_reader.py --show THESIS.docx [FIRST [COUNT]]', file=sys.stderr)
            return 2
        show(argv[2], int(numbers[0]) if numbers else 0, int(numbers[1]) if len(numbers) > 1 else 10)
        return 0
    if len(argv) < 3:
        print('usage: view_reader.py DUMP THESIS.docx [THESIS.docx ...]', file=sys.stderr)
        return 2
    total = 0
    for path in argv[2:]:
        try:
            total += compare(argv[1], path)
        except (OSError, RuntimeError, ValueError, subprocess.TimeoutExpired) as e:
            print(f'{os.path.basename(path)}: {e}', file=sys.stderr)
            return 2
    return 1 if total else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
