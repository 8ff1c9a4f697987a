// Whole runs of the fixer, judged by independent readers: an annotation
// changes nothing but comments, a second repair changes nothing, every
// output opens in python-docx and LibreOffice and keeps its parts valid and
// in schema order, a repaired thesis re-checks with no more automatic items,
// no paragraph outside the body-text, heading and caption roles changes its
// properties (but where the reference, structural-page and picture passes
// may), a contained step that fails leaves its notice and the run goes on,
// and an unguarded failure leaves nothing behind. On a rich fixture built here from
// literal parts, and on every corpus thesis without a profile and with the
// profile of every corpus template.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <ostream>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "format_profile/format_profile.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "support/schema_order.hpp"
#include "support/soffice.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace fs = std::filesystem;
namespace hf = headings_fix;
namespace fc = format_checker;
using pyc::json::Json;

namespace {

// --- the rich fixture -----------------------------------------------------------------

const std::string kNsMore =
    " " + qmtest::kRDecl +
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")"
    R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
    R"( xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" mc:Ignorable="w14")";

// A 1×1 PNG.
const char kPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
    "\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9"
    "\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

std::string para(const std::string& text, const std::string& style = "", const std::string& ppr = "",
                 const std::string& rpr = "") {
  return qmtest::w_para(text, style, ppr, rpr);
}

// A picture wider than any page, inline, in a paragraph of its own.
const std::string kPicture =
    R"(<w:p><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="9000000" cy="3000000"/>)"
    R"(<wp:effectExtent l="0" t="0" r="0" b="0"/><wp:docPr id="1" name="图片 1"/><a:graphic>)"
    R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr>)"
    R"(<pic:cNvPr id="1" name="p.png"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="rIdImg"/>)"
    R"(<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/>)"
    R"(<a:ext cx="9000000" cy="3000000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr>)"
    R"(</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)";

std::string cell(const std::string& text) {
  return R"(<w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>)" + para(text) + "</w:tc>";
}

// A bordered table with vertical lines: no three-line table.
const std::string kTable =
    R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/><w:tblBorders>)"
    R"(<w:top w:val="single" w:sz="4" w:space="0" w:color="auto"/><w:left w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:bottom w:val="single" w:sz="4" w:space="0" w:color="auto"/><w:right w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(<w:insideH w:val="single" w:sz="4" w:space="0" w:color="auto"/><w:insideV w:val="single" w:sz="4" w:space="0" w:color="auto"/>)"
    R"(</w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="4000"/></w:tblGrid>)"
    "<w:tr>" + cell("项目") + cell("数值") + "</w:tr><w:tr>" + cell("样本") + cell("42") + "</w:tr></w:tbl>";

std::string rich_body() {
  const std::string numbered = R"(<w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>)";
  return para("某大学本科毕业论文", "", R"(<w:jc w:val="center"/>)", R"(<w:b/><w:sz w:val="44"/>)") +
         para("摘  要") +
         // An earlier comment of ours, as our comment writer anchors it.
         R"(<w:p><w:commentRangeStart w:id="0"/><w:r><w:t>本文研究学位论文格式的自动检查与修复方法。</w:t></w:r>)"
         R"(<w:commentRangeEnd w:id="0"/><w:r><w:rPr><w:rStyle w:val="CommentReference"/></w:rPr>)"
         R"(<w:commentReference w:id="0"/></w:r></w:p>)" +
         para("关键词：格式检查；自动修复") + para("第一章 绪论", "Heading1") + para("1.1 研究背景", "Heading2") +
         // Half-width punctuation in body text, under a reviewer's comment.
         R"(<w:p><w:commentRangeStart w:id="1"/><w:r><w:t xml:space="preserve">本研究涉及格式,标点(半角)等问题;结论如下:一是规范,二是效率.</w:t></w:r>)"
         R"(<w:commentRangeEnd w:id="1"/><w:r><w:rPr><w:rStyle w:val="CommentReference"/></w:rPr>)"
         R"(<w:commentReference w:id="1"/></w:r></w:p>)" +
         // A sentence in a heading style.
         para("本章首先介绍了研究背景，然后说明了论文的主要内容和结构安排。", "Heading2") +
         para("研究内容一：格式检查。", "", numbered) + para("研究内容二：自动修复。", "", numbered) +
         para("表1-1 实验数据", "", R"(<w:jc w:val="center"/>)") + kTable + kPicture +
         para("图1-1 系统结构", "", R"(<w:jc w:val="center"/>)", R"(<w:sz w:val="18"/>)") +
         para("第二章 方法", "Heading1") + para("2.1 方法概述") +
         R"(<w:p><w:r><w:t>本章介绍所用的方法。</w:t></w:r><w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr>)"
         R"(<w:footnoteReference w:id="1"/></w:r></w:p>)" +
         para("参考文献", "Heading1") + para("[1] 张三. 论文格式研究[J]. 学报, 2020, 1(2): 3-4.") +
         para("[2] 李四. 排版方法[M]. 北京: 出版社, 2019.") + para("致  谢") + para("感谢导师的指导。") +
         R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1800" w:bottom="1440")"
         R"( w:left="1800" w:header="851" w:footer="992" w:gutter="0"/></w:sectPr>)";
}

const std::string kRichStyles = qmtest::w_part(
    "styles",
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/><w:qFormat/>)"
    R"(<w:rPr><w:rFonts w:eastAsia="宋体"/><w:sz w:val="24"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/>)"
    R"(<w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/><w:sz w:val="32"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="a"/>)"
    R"(<w:pPr><w:outlineLvl w:val="1"/></w:pPr><w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/><w:sz w:val="28"/></w:rPr></w:style>)"
    R"(<w:style w:type="table" w:styleId="TableGrid"><w:name w:val="Table Grid"/></w:style>)");

const std::string kRichNumbering = qmtest::w_part(
    "numbering",
    R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/>)"
    R"(<w:lvlText w:val="%1."/><w:lvlJc w:val="left"/><w:pPr><w:ind w:left="420" w:hanging="420"/></w:pPr></w:lvl>)"
    R"(</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)");

const std::string kRichFootnotes = qmtest::w_part(
    "footnotes",
    R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
    R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>)"
    R"(<w:footnote w:id="1"><w:p><w:r><w:t>方法的出处见参考文献。</w:t></w:r></w:p></w:footnote>)");

const std::string kRichComments = qmtest::w_part(
    "comments",
    R"(<w:comment w:id="0" w:author="Quillmarr" w:date="2024-01-01T00:00:00Z" w:initials="Qu"><w:p><w:r>)"
    R"(<w:t>正文格式：按模板统一字体/字号/缩进/行距</w:t></w:r></w:p></w:comment>)"
    R"(<w:comment w:id="1" w:author="导师" w:date="2024-01-02T00:00:00Z" w:initials="导师"><w:p><w:r>)"
    R"(<w:t>请核对此段的标点。</w:t></w:r></w:p></w:comment>)");

std::string override_of(const std::string& part, const std::string& type) {
  return R"(<Override PartName="/word/)" + part + R"(" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.)" +
         type + R"(+xml"/>)";
}

const std::string kRichRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/>)"
    R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments" Target="comments.xml"/>)"
    R"(<Relationship Id="rIdImg" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.png"/>)"
    R"(</Relationships>)";

// The rich thesis, `document_xml` replacing its main part when given.
fs::path write_rich(const fs::path& path, std::optional<std::string> document_xml = std::nullopt) {
  qmtest::make_package(
      path, {{"[Content_Types].xml",
              qmtest::content_types_xml(R"(<Default Extension="png" ContentType="image/png"/>)",
                                        override_of("styles.xml", "styles") + override_of("numbering.xml", "numbering") +
                                            override_of("footnotes.xml", "footnotes") +
                                            override_of("comments.xml", "comments"))},
             {"_rels/.rels", qmtest::kPackageRels},
             {"word/document.xml", document_xml.value_or(qmtest::w_document(rich_body(), kNsMore))},
             {"word/_rels/document.xml.rels", kRichRels},
             {"word/styles.xml", kRichStyles},
             {"word/numbering.xml", kRichNumbering},
             {"word/footnotes.xml", kRichFootnotes},
             {"word/comments.xml", kRichComments},
             {"word/media/image1.png", std::string(kPng, sizeof(kPng) - 1)}});
  return path;
}

// A school's profile for the fixture: a template heading definition, margins,
// body and chapter requirements and three-line tables.
const Json kRichProfile = Json::parse(R"({
  "source": "templates/学校模板.docx",
  "headingStyles": {"1": {"styleId": "QmChapter", "name": "论文章标题",
    "xml": "<w:style xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" w:type=\"paragraph\" w:styleId=\"QmChapter\"><w:name w:val=\"论文章标题\"/><w:pPr><w:jc w:val=\"center\"/><w:outlineLvl w:val=\"0\"/></w:pPr><w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:b/><w:sz w:val=\"32\"/></w:rPr></w:style>"}},
  "spec": {"page": {"top_cm": 2.5, "bottom_cm": 2.5, "left_cm": 3.0, "right_cm": 2.5}},
  "levels": {"body": {"zh_font": "宋体", "en_font": "Times New Roman", "sz": 24, "indent_chars": 2,
                      "indent_type": "first", "line_rule": "exact", "line_val": 20},
             "1": {"zh_font": "黑体", "sz": 32, "bold": true, "align": "center"}},
  "tables": {"threeLine": true}
})");

// --- runs and records ---------------------------------------------------------------

struct FixRun {
  hf::FixResult result;
  std::string err;
};

FixRun run_fix(const fs::path& src, const fs::path& dst, const Json& profile, bool modify, bool comments = true) {
  std::ostringstream err;
  hf::FixContext ctx;
  ctx.modify = modify;
  ctx.add_comments = comments;
  ctx.err = &err;
  FixRun r;
  r.result = hf::fix(ctx, src, dst, profile);
  r.err = err.str();
  return r;
}

std::vector<std::string> kinds(const hf::FixResult& r) {
  std::vector<std::string> out;
  for (const auto* list : {&r.applied, &r.low_conf})
    for (const hf::Change& c : *list) out.push_back(pyc::json::text_of(pyc::json::member(c.rec, "kind")));
  return out;
}

// The kinds among `got` that `allowed` does not hold, once each.
std::set<std::string> kinds_outside(const std::vector<std::string>& got, const std::set<std::string>& allowed) {
  std::set<std::string> out;
  for (const std::string& k : got)
    if (!allowed.count(k)) out.insert(k);
  return out;
}

std::set<std::string> kinds_among(const std::vector<std::string>& got, const std::set<std::string>& banned) {
  std::set<std::string> out;
  for (const std::string& k : got)
    if (banned.count(k)) out.insert(k);
  return out;
}

const std::set<std::string> kAnnotationBanned = {"image", "margin", "punctuation", "numbering", "table"};
const std::set<std::string> kRepeatedHints = {"keywords_note", "appendix_note", "suspected_caption"};

// The schema-order fault of the output's main part, "" when none.
std::string schema_fault(const fs::path& docx) {
  zip::Reader z(docx);
  const xml::Document d = xml::Document::parse(z.read("word/document.xml"), "word/document.xml");
  return qmtest::schema_order_fault(d.root());
}

// --- the Python oracle ------------------------------------------------------------

// Reads a job {"author", "input", "outputs": {name: path}} and reports, with
// zipfile, lxml and xmllint only:
// - "annotate" (outputs A, with comments, and N, without): the members that
//   differ beyond the allowed ones, whether the main parts are C14N-equal
//   (A: once our comment marks are dropped from both), whether the joined w:t
//   text is the same, the other authors' comments that went missing and our
//   earlier ones that stayed;
// - "idem" (outputs R1 and R2, R2 repaired from R1): the parts that are not
//   C14N-equal (the comments part aside; the main part once our comment marks
//   are dropped), run 1's comment ids still in R2, R2's comments of ours that
//   are no re-added hint of run 1, and the runs holding nothing but w:rPr;
// - "outputs": per output, python-docx's error (or its paragraph count), the
//   rewritten parts that xmllint --noout refuses and the mc:Ignorable
//   prefixes that are not declared.
const char* kOraclePy = R"PY(
import json, sys, zipfile, subprocess, posixpath
from lxml import etree
W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
MC = 'http://schemas.openxmlformats.org/markup-compatibility/2006'
COMMENTS_REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments'
DOC = 'word/document.xml'
P = etree.XMLParser(huge_tree=True)
def q(n): return '{%s}%s' % (W, n)
job = json.loads(sys.stdin.read())
base = job['author']
def ours(a): return a == base or a.startswith(base + '\u00b7')
cache = {}
def members(path):
    if path not in cache:
        with zipfile.ZipFile(path) as z:
            cache[path] = {i.filename: z.read(i) for i in z.infolist()}
    return cache[path]
def comments_part(m):
    rels = m.get('word/_rels/document.xml.rels')
    if rels:
        for r in etree.fromstring(rels, P):
            if r.get('Type') == COMMENTS_REL and r.get('TargetMode') != 'External':
                t = r.get('Target')
                return t[1:] if t.startswith('/') else posixpath.normpath(posixpath.join('word', t))
    return 'word/comments.xml'
def comments(m):
    part = comments_part(m)
    if part not in m: return []
    root = etree.fromstring(m[part], P)
    return [(c.get(q('id')), c.get(q('author')) or '', ''.join(c.itertext())) for c in root.iter(q('comment'))]
def our_ids(m): return {i for i, a, t in comments(m) if ours(a)}
def drop(e):
    p = e.getparent()
    if e.tail:
        prev = e.getprevious()
        if prev is not None: prev.tail = (prev.tail or '') + e.tail
        else: p.text = (p.text or '') + e.tail
    p.remove(e)
def stripped(doc, ids):
    if not ids: return doc
    root = etree.fromstring(doc, P)
    for name in ('commentRangeStart', 'commentRangeEnd'):
        for e in list(root.iter(q(name))):
            if e.get(q('id')) in ids: drop(e)
    for r in list(root.iter(q('r'))):
        refs = [c for c in r if c.tag == q('commentReference') and c.get(q('id')) in ids]
        if not refs: continue
        for c in refs: drop(c)
        if all(c.tag == q('rPr') for c in r): drop(r)
    return etree.tostring(root.getroottree(), xml_declaration=True, encoding='UTF-8', standalone=True)
memo = {}
def c14n(b):
    if b not in memo:
        r = subprocess.run(['/usr/bin/xmllint', '--c14n', '-'], input=b, capture_output=True)
        memo[b] = b'xmllint: ' + r.stderr if r.returncode else r.stdout
    return memo[b]
def c14n_equal(a, b): return a == b or c14n(a) == c14n(b)
def well_formed(b):
    return subprocess.run(['/usr/bin/xmllint', '--noout', '-'], input=b, capture_output=True).returncode == 0
def wt_text(doc): return ''.join(t.text or '' for t in etree.fromstring(doc, P).iter(q('t')))
def empty_runs(doc):
    return sum(1 for r in etree.fromstring(doc, P).iter(q('r')) if all(c.tag == q('rPr') for c in r))
def is_xml(n): return n.endswith('.xml') or n.endswith('.rels')
def differing(a, b, allowed):
    return [n for n in sorted(set(a) | set(b)) if n not in allowed and a.get(n) != b.get(n)]
out = {}
I = members(job['input'])
outs = job['outputs']
if 'A' in outs:
    A = members(outs['A'])
    allowed = {'word/comments.xml', comments_part(A), '[Content_Types].xml', 'word/_rels/document.xml.rels', DOC}
    others = [c for c in comments(I) if not ours(c[1])]
    res = {'differing': differing(I, A, allowed),
           'doc_equal': c14n_equal(stripped(I[DOC], our_ids(I)), stripped(A[DOC], our_ids(A))),
           'text_equal': wt_text(I[DOC]) == wt_text(A[DOC]),
           'others_lost': [c[0] for c in others if c not in comments(A)],
           'stale_ids': sorted(our_ids(I) & {c[0] for c in comments(A)})}
    if 'N' in outs:
        N = members(outs['N'])
        res['nc_differing'] = differing(I, N, {DOC})
        res['nc_doc_equal'] = c14n_equal(I[DOC], N[DOC])
    out['annotate'] = res
if 'R2' in outs:
    R1, R2 = members(outs['R1']), members(outs['R2'])
    skip = {comments_part(R1), comments_part(R2)}
    bad = []
    for n in sorted(set(R1) | set(R2)):
        if n in skip or R1.get(n) == R2.get(n): continue
        if n not in R1 or n not in R2 or not is_xml(n): bad.append(n); continue
        if n == DOC: same = c14n_equal(stripped(R1[n], our_ids(R1)), stripped(R2[n], our_ids(R2)))
        else: same = c14n_equal(R1[n], R2[n])
        if not same: bad.append(n)
    c1, c2 = comments(R1), comments(R2)
    hints1 = {(a, t) for i, a, t in c1 if ours(a) and a != base}
    ids2 = {i for i, a, t in c2}
    out['idem'] = {'differing': bad,
                   'surviving_ids': sorted(our_ids(R1) & ids2),
                   'not_rehinted': [t for i, a, t in c2 if ours(a) and (a, t) not in hints1],
                   'run1_comments': len([1 for c in c1 if ours(c[1])]),
                   'empty_runs': {'input': empty_runs(I[DOC]), 'R1': empty_runs(R1[DOC]), 'R2': empty_runs(R2[DOC])}}
import docx
checks = {}
for name, path in outs.items():
    O = members(path)
    res = {}
    try:
        res['paragraphs'] = len(docx.Document(path).paragraphs)
    except Exception as e:
        res['docx_error'] = '%s: %s' % (type(e).__name__, e)
    res['malformed'] = [n for n in sorted(O) if is_xml(n) and O[n] != I.get(n) and not well_formed(O[n])]
    undeclared = []
    for e in etree.fromstring(O[DOC], P).iter():
        if not isinstance(e.tag, str): continue
        ign = e.get('{%s}Ignorable' % MC)
        if ign: undeclared += [p for p in ign.split() if p not in e.nsmap]
    res['undeclared'] = undeclared
    checks[name] = res
out['outputs'] = checks
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)PY";

Json oracle(const fs::path& input, const std::map<std::string, fs::path>& outputs) {
  Json job = {{"author", "Quillmarr"}, {"input", input.string()}, {"outputs", Json::object()}};
  for (const auto& [k, p] : outputs) job["outputs"][k] = p.string();
  return Json::parse(qmtest::py_run_site(kOraclePy, job.dump()));
}

// Asserts what the oracle's report states for the outputs it was given.
void expect_oracle(const Json& rep) {
  if (rep.contains("annotate")) {
    const Json& a = rep["annotate"];
    EXPECT_EQ(a["differing"], Json::array()) << "annotation changed members";
    EXPECT_TRUE(a["doc_equal"].get<bool>()) << "annotation changed the main part beyond comment marks";
    EXPECT_TRUE(a["text_equal"].get<bool>()) << "annotation changed the text";
    EXPECT_EQ(a["others_lost"], Json::array()) << "other authors' comments lost";
    EXPECT_EQ(a["stale_ids"], Json::array()) << "earlier comments of ours kept";
    if (a.contains("nc_differing")) {
      EXPECT_EQ(a["nc_differing"], Json::array()) << "annotation without comments changed members";
      EXPECT_TRUE(a["nc_doc_equal"].get<bool>()) << "annotation without comments changed the main part";
    }
  }
  if (rep.contains("idem")) {
    const Json& i = rep["idem"];
    EXPECT_EQ(i["differing"], Json::array()) << "second repair changed parts";
    EXPECT_EQ(i["surviving_ids"], Json::array()) << "run 1's comments survive";
    EXPECT_EQ(i["not_rehinted"], Json::array()) << "run 2 commented beyond re-added hints";
    const Json& e = i["empty_runs"];
    EXPECT_LE(e["R1"].get<int>(), e["input"].get<int>()) << "empty runs left by run 1";
    EXPECT_LE(e["R2"].get<int>(), e["input"].get<int>()) << "empty runs left by run 2";
  }
  for (const auto& [name, o] : rep["outputs"].items()) {
    SCOPED_TRACE("output " + name);
    EXPECT_FALSE(o.contains("docx_error")) << o.dump();
    EXPECT_EQ(o["malformed"], Json::array());
    EXPECT_EQ(o["undeclared"], Json::array());
  }
}

// The checker's automatic items of a thesis with a profile (null: none).
fc::Issues automatic_items(const fs::path& thesis, const Json& profile) {
  const Json prepared = fc::_prepare_profile(profile);
  return fc::_split_issues(fc::_diagnose(thesis, prepared).all_issues, prepared).first;
}

// The run of run_fix as a job runs it: the written copy's check reads the
// package the copy was written from, and it must give the diagnosis that a
// fresh parse of the written file gives. The caller gets the run back (the
// changes' paragraphs are in its packages' trees).
FixRun run_fix_expecting_alike_recheck(const fs::path& src, const fs::path& dst, const Json& profile, bool modify) {
  const Json prepared = fc::_prepare_profile(profile);
  FixRun r = run_fix(src, dst, profile, modify);
  EXPECT_TRUE(r.result.written && r.result.written->from_written());
  const std::string kept = fc::_check_report(dst.string(), prepared, fc::_diagnose(*r.result.written, prepared));
  // The copy's main part is the run's own tree.
  std::set<const xml::Element*> paragraphs;
  for (const xml::Element* p : xml::iter(r.result.written->main(), qmtest::kWR + "p")) paragraphs.insert(p);
  bool from_the_run = false;
  for (const auto* list : {&r.result.applied, &r.result.low_conf})
    for (const hf::Change& c : *list) from_the_run = from_the_run || paragraphs.count(c.para) != 0;
  const bool changed = !r.result.applied.empty() || !r.result.low_conf.empty();
  EXPECT_EQ(from_the_run, changed) << "the written copy was read from a fresh parse";
  const std::string fresh = fc::_check_report(dst.string(), prepared, fc::_diagnose(dst, prepared));
  EXPECT_EQ(kept, fresh);
  return r;
}

std::string listed(const fc::Issues& items) {
  std::string s;
  for (const fc::Issue& i : items) s += "\n  [" + i.sev + "] " + i.msg;
  return s;
}

// Converts `inputs` to plain text with LibreOffice in one call; gives the
// inputs that gave no non-empty text file.
std::vector<std::string> soffice_refused(const fs::path& work, const std::vector<fs::path>& inputs) {
  std::vector<std::string> argv = {"/usr/bin/soffice", "-env:UserInstallation=file://" + (work / "lo-profile").string(),
                                   "--headless", "--norestore", "--convert-to", "txt:Text (encoded):UTF8", "--outdir",
                                   (work / "lo").string()};
  for (const fs::path& p : inputs) argv.push_back(p.string());
  const pyc::ProcResult r = pyc::run_process(argv, std::chrono::seconds(300));
  std::vector<std::string> refused;
  if (r.timed_out) refused.push_back("timed out");
  for (const fs::path& p : inputs) {
    const fs::path txt = work / "lo" / (p.stem().string() + ".txt");
    if (!fs::exists(txt) || fs::file_size(txt) == 0) refused.push_back(p.filename().string() + ": " + r.err);
  }
  return refused;
}

// --- the rich fixture's whole runs -------------------------------------------------------

struct ProfileCase {
  const char* name;
  Json profile;
};

TEST(FixDriverRich, AnnotationChangesOnlyCommentsAndRepairIsIdempotent) {
  QM_REQUIRE_PYTHON();
  QM_REQUIRE_PYTHON_DOCX();
  for (const ProfileCase& c : {ProfileCase{"no profile", nullptr}, ProfileCase{"school profile", kRichProfile}}) {
    SCOPED_TRACE(c.name);
    qmtest::TempDir dir;
    const fs::path in = write_rich(dir / "rich.docx");
    const FixRun a = run_fix(in, dir / "A.docx", c.profile, false);
    const FixRun n = run_fix(in, dir / "N.docx", c.profile, false, false);
    const FixRun r1 = run_fix(in, dir / "R1.docx", c.profile, true);
    const FixRun r2 = run_fix(dir / "R1.docx", dir / "R2.docx", c.profile, true);
    for (const FixRun* r : {&a, &n, &r1, &r2}) EXPECT_EQ(r->err, "");

    // The fixture gives every kind of run something to do.
    EXPECT_GT(a.result.style_info.comment_count, 0u);
    EXPECT_EQ(kinds_among(kinds(a.result), kAnnotationBanned), std::set<std::string>{});
    EXPECT_EQ(kinds_among(kinds(n.result), kAnnotationBanned), std::set<std::string>{});
    EXPECT_EQ(n.result.style_info.comment_count, 0u);
    const std::vector<std::string> k1 = kinds(r1.result);
    for (const char* want : {"heading", "body", "punctuation", "numbering"})
      EXPECT_NE(std::find(k1.begin(), k1.end(), want), k1.end()) << want << " in " << ::testing::PrintToString(k1);
    if (c.profile.is_object()) {
      EXPECT_NE(std::find(k1.begin(), k1.end(), "margin"), k1.end());
      EXPECT_NE(std::find(k1.begin(), k1.end(), "table"), k1.end());
    }
    EXPECT_EQ(kinds_outside(kinds(r2.result), kRepeatedHints), std::set<std::string>{})
        << "a second repair made records";

    for (const char* out : {"A.docx", "N.docx", "R1.docx", "R2.docx"}) EXPECT_EQ(schema_fault(dir / out), "") << out;
    const Json rep = oracle(in, {{"A", dir / "A.docx"}, {"N", dir / "N.docx"}, {"R1", dir / "R1.docx"},
                                 {"R2", dir / "R2.docx"}});
    expect_oracle(rep);
    // Run 1 removed the fixture's earlier comment and added its own; the
    // fixture holds no empty run, so none may appear.
    EXPECT_GT(rep["idem"]["run1_comments"].get<int>(), 0);
    EXPECT_EQ(rep["idem"]["empty_runs"], (Json{{"input", 0}, {"R1", 0}, {"R2", 0}}));
  }
}

TEST(FixDriverRich, OutputsConvertWithLibreOffice) {
  QM_REQUIRE_SOFFICE();
  qmtest::TempDir dir;
  const fs::path in = write_rich(dir / "rich.docx");
  run_fix(in, dir / "annotated.docx", kRichProfile, false);
  run_fix(in, dir / "repaired.docx", kRichProfile, true);
  EXPECT_EQ(soffice_refused(dir.path(), {dir / "annotated.docx", dir / "repaired.docx"}), std::vector<std::string>{});
}

// --- contained steps and unguarded failures --------------------------------------------

std::size_t occurrences(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

TEST(FixDriverSteps, AFailedContainedStepWritesOneNoticeAndTheRunGoesOn) {
  struct Case {
    const char* tag;
    const char* kind_gone;  // the record kind the failed step would have made
  };
  const Case cases[] = {{"[图片归一化跳过] ", "image"},
                        {"[页边距处理跳过] ", "margin"},
                        {"[三线表转换跳过] ", "table"},
                        {"[样式定义注入跳过] ", nullptr}};
  qmtest::TempDir dir;
  const fs::path in = write_rich(dir / "rich.docx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::ostringstream err;
    std::vector<std::string> seen;
    hf::FixContext ctx;
    ctx.err = &err;
    ctx.three_line = true;
    ctx.step_hook = [&](std::string_view tag) {
      seen.emplace_back(tag);
      if (tag == c.tag) throw pyc::Error("RuntimeError", "步骤失败");
    };
    const fs::path dst = dir / "out.docx";
    fs::remove(dst);
    const hf::FixResult r = hf::fix(ctx, in, dst, kRichProfile);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(c.tag)), 1);
    const std::string text = err.str();
    EXPECT_EQ(occurrences(text, c.tag), 1u) << text;
    EXPECT_TRUE(pyc::startswith(text, std::string(c.tag) + "RuntimeError('步骤失败')\n")) << text;
    EXPECT_TRUE(pyc::endswith(text, "\n")) << text;
    ASSERT_TRUE(fs::exists(dst));
    EXPECT_EQ(schema_fault(dst), "");
    const std::vector<std::string> k = kinds(r);
    if (c.kind_gone) {
      EXPECT_EQ(std::count(k.begin(), k.end(), c.kind_gone), 0);
    }
    EXPECT_GT(std::count(k.begin(), k.end(), "heading"), 0) << "the main pass did not run";
    zip::Reader out(dst);
    if (std::string_view(c.tag) == "[样式定义注入跳过] ") {
      // The styles part stays the source's; the headings take its own
      // Heading1 and Heading2, which carry outline levels.
      EXPECT_EQ(out.read("word/styles.xml"), kRichStyles);
      EXPECT_TRUE(r.style_info.has_outline);
    }
    if (std::string_view(c.tag) == "[三线表转换跳过] ") {
      EXPECT_EQ(r.tl_count, 0u);
    }
  }
}

TEST(FixDriverSteps, UnguardedFailuresLeaveNoOutputAndTheInputIsNeverTheOutput) {
  qmtest::TempDir dir;
  const fs::path in = write_rich(dir / "rich.docx");
  const std::string in_bytes = qmtest::read_bytes(in);
  const fs::path broken = write_rich(dir / "broken.docx", qmtest::w_document(rich_body(), kNsMore) + "<w:p>");
  fs::create_directory(dir / "out");
  fs::create_directory(dir / "out" / "folder.docx");
  fs::create_symlink(in, dir / "link.docx");
  fs::create_hard_link(in, dir / "hard.docx");

  struct Case {
    const char* what;
    fs::path src, dst;
    bool refused_as_input;
  };
  const Case cases[] = {
      {"main part not well-formed", broken, dir / "out" / "a.docx", false},
      {"folder of dst missing", in, dir / "out" / "missing" / "a.docx", false},
      {"dst is a folder", in, dir / "out" / "folder.docx", false},
      {"dst is src", in, in, true},
      {"dst is src spelt otherwise", in, dir / "out" / ".." / "rich.docx", true},
      {"dst is a symlink to src", in, dir / "link.docx", true},
      {"src is a symlink to dst", dir / "link.docx", in, true},
      {"dst is a hard link of src", in, dir / "hard.docx", true},
  };
  for (const bool modify : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (modify ? " (repair)" : " (annotation)"));
      std::ostringstream err;
      hf::FixContext ctx;
      ctx.modify = modify;
      ctx.err = &err;
      std::string kind;
      try {
        hf::fix(ctx, c.src, c.dst, kRichProfile);
        ADD_FAILURE() << "no failure";
      } catch (const pyc::Error& e) {
        kind = "pyc::Error";
      } catch (const std::exception& e) {
        kind = "other";
      }
      if (c.refused_as_input) {
        EXPECT_EQ(kind, "pyc::Error");
      }
      EXPECT_EQ(qmtest::read_bytes(in), in_bytes) << "the input changed";
      EXPECT_TRUE(fs::is_symlink(dir / "link.docx"));
      // Nothing was written: the output folder holds only what it held.
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(dir / "out")) left.push_back(e.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{"folder.docx"});
      EXPECT_TRUE(fs::is_empty(dir / "out" / "folder.docx"));
      std::set<std::string> top;
      for (const auto& e : fs::directory_iterator(dir.path())) top.insert(e.path().filename().string());
      EXPECT_EQ(top, (std::set<std::string>{"rich.docx", "broken.docx", "out", "link.docx", "hard.docx"}));
    }
  }
}

// --- the corpus ---------------------------------------------------------------------------

std::vector<fs::path> corpus_docx(const std::string& sub) {
  std::vector<fs::path> out;
  if (!qmtest::corpus_available()) return out;
  const fs::path dir = qmtest::corpus_path(sub);
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".docx") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// One thesis with one profile: the template it comes from (empty: none).
struct CorpusCase {
  fs::path thesis;
  fs::path tmpl;
};

std::vector<CorpusCase> corpus_cases() {
  std::vector<CorpusCase> out;
  for (const fs::path& t : corpus_docx("theses")) {
    out.push_back({t, {}});
    for (const fs::path& p : corpus_docx("templates")) out.push_back({t, p});
  }
  return out;
}

std::string case_name(const testing::TestParamInfo<CorpusCase>& info) {
  std::string s = info.param.thesis.stem().string() + "__" +
                  (info.param.tmpl.empty() ? std::string("no_profile") : info.param.tmpl.stem().string());
  for (char& ch : s)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return s;
}

class FixDriverCorpus : public testing::TestWithParam<CorpusCase> {};

// The examples an item quotes (「…」).
std::vector<std::string> quoted(const std::string& msg) {
  std::vector<std::string> out;
  const std::string open = "「", close = "」";
  for (std::size_t at = msg.find(open); at != std::string::npos; at = msg.find(open, at)) {
    const std::size_t end = msg.find(close, at);
    if (end == std::string::npos) break;
    out.push_back(msg.substr(at + open.size(), end - at - open.size()));
    at = end;
  }
  return out;
}

// White space runs as one blank, trimmed, as the checker's examples show text.
std::string squeezed(const std::string& text) {
  std::string out;
  bool blank = false;
  for (const char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += ch;
  }
  return out;
}

// The body and heading items after the repair that quote, as an example, a
// paragraph that the repair gave a record of the same kind (formatting it
// changed that still fails the check). An example stands for a paragraph
// when exactly one paragraph of `texts` shows it (whole, or as its start
// when the checker cut it).
std::vector<std::string> items_on_changed_paragraphs(const fc::Issues& after, const hf::FixResult& r,
                                                     const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  const std::string ellipsis = "…";
  for (const fc::Issue& item : after) {
    const bool body = pyc::startswith(item.msg, "正文"), heading = pyc::contains(item.msg, "级标题");
    if (!body && !heading) continue;
    for (std::string ex : quoted(item.msg)) {
      const bool cut = pyc::endswith(ex, ellipsis);
      if (cut) ex.resize(ex.size() - ellipsis.size());
      auto shows = [&](const std::string& t) { return cut ? pyc::startswith(t, ex) : t == ex; };
      if (ex.empty() || std::count_if(texts.begin(), texts.end(), shows) != 1) continue;
      for (const auto* list : {&r.applied, &r.low_conf})
        for (const hf::Change& c : *list) {
          const std::string kind = pyc::json::text_of(pyc::json::member(c.rec, "kind"));
          if (c.para && kind == (body ? "body" : "heading") && shows(squeezed(xml::wt_text(c.para))))
            out.push_back(ex + " in " + item.msg);
        }
    }
  }
  return out;
}

// The texts of every paragraph of a main part, as squeezed() shows them.
std::vector<std::string> paragraph_texts(const xml::Element* root) {
  std::vector<std::string> out;
  for (const xml::Element* p : xml::iter(root, qmtest::kWR + "p")) out.push_back(squeezed(xml::wt_text(p)));
  return out;
}

// --- paragraphs outside the repaired roles -------------------------------------------

// Appends `el` and its subtree as text that neither prefixes nor attribute
// order nor rsid attributes (revision marks of Word's editing sessions)
// change: Clark names, attributes sorted. Property elements hold no text.
void canonical_to(std::string& out, const xml::Element* el) {
  out += '<' + xml::tag(el);
  std::vector<std::pair<std::string, std::string>> attrs = xml::attrs(el);
  std::sort(attrs.begin(), attrs.end());
  for (const auto& [name, value] : attrs) {
    const std::size_t local = name.rfind('}');
    if (!pyc::startswith(std::string_view(name).substr(local == std::string::npos ? 0 : local + 1), "rsid"))
      out += ' ' + name + "=\"" + value + '"';
  }
  out += '>';
  for (const xml::Element* c : xml::elements(el)) canonical_to(out, c);
  out += "</>";
}

// The children of `props` (null: none) by Clark name, each name's canonical
// texts in order.
std::map<std::string, std::vector<std::string>> canonical_children(const xml::Element* props) {
  std::map<std::string, std::vector<std::string>> out;
  if (!props) return out;
  for (const xml::Element* c : xml::elements(props)) canonical_to(out[xml::tag(c)].emplace_back(), c);
  return out;
}

// Adds to `changed` the local names of the children that differ between two
// property elements (null: absent), a child missing on one side included;
// when none does, "order" or "attributes" where the children's order or the
// elements' own attributes differ.
void changed_children(const xml::Element* before, const xml::Element* after, std::set<std::string>& changed) {
  std::string tb, ta;
  if (before) canonical_to(tb, before);
  if (after) canonical_to(ta, after);
  if (tb == ta) return;
  const auto b = canonical_children(before), a = canonical_children(after);
  auto texts_of = [](const auto& side, const std::string& name) {
    const auto at = side.find(name);
    return at == side.end() ? std::vector<std::string>{} : at->second;
  };
  const std::size_t known = changed.size();
  for (const auto* side : {&b, &a})
    for (const auto& [name, texts] : *side)
      if (texts_of(b, name) != texts_of(a, name)) changed.insert(name.substr(name.rfind('}') + 1));
  if (changed.size() == known && before && after) {
    std::vector<std::string> tags_b, tags_a;
    for (const xml::Element* c : xml::elements(before)) tags_b.push_back(xml::tag(c));
    for (const xml::Element* c : xml::elements(after)) tags_a.push_back(xml::tag(c));
    changed.insert(tags_b == tags_a ? "attributes" : "order");
  }
}

// The runs of paragraph `p` that belong to it (not to a paragraph nested in
// it, as a text box's), those holding a comment reference left out.
std::vector<const xml::Element*> own_runs(const xml::Element* p) {
  std::vector<const xml::Element*> out;
  for (const xml::Element* r : xml::descendants(p, qmtest::kWR + "r")) {
    const xml::Element* up = xml::parent(r);
    while (up && !xml::is_named(up, qmtest::kW, "p")) up = xml::parent(up);
    if (up == p && !xml::first_child(r, qmtest::kW, "commentReference")) out.push_back(r);
  }
  return out;
}

// What the repair changed of one paragraph: the local names of the w:pPr
// children that differ, and those of the w:rPr children that differ over
// its own runs taken in order (only "runs" when their number differs).
struct PropsChange {
  std::set<std::string> ppr, rpr;
};

PropsChange props_change(const xml::Element* before, const xml::Element* after) {
  PropsChange out;
  changed_children(xml::first_child(before, qmtest::kW, "pPr"), xml::first_child(after, qmtest::kW, "pPr"), out.ppr);
  const std::vector<const xml::Element*> rb = own_runs(before), ra = own_runs(after);
  if (rb.size() != ra.size()) {
    out.rpr.insert("runs");
    return out;
  }
  for (std::size_t i = 0; i < rb.size(); ++i)
    changed_children(xml::first_child(rb[i], qmtest::kW, "rPr"), xml::first_child(ra[i], qmtest::kW, "rPr"), out.rpr);
  return out;
}

// A paragraph outside the body-text, heading and caption roles whose
// properties the repair changed without leave.
struct RoleChange {
  std::size_t index;
  std::string role, text;
  std::string element;  // "pPr[…]", "rPr[…]" or both joined by "+", the changed children in brackets
  std::string kinds;    // the kinds of the repair's records on it, "+"-joined; "none"
};

// The record kinds whose passes may change a paragraph of any role: the
// structural pages' titles, text and hints.
const std::set<std::string> kStructuralKinds = {"structural_title", "structural", "keywords_note", "appendix_note"};

// Compares the input `input` with its repaired copy, whose main part is
// `copy_root` and whose records `repaired` holds (their paragraphs in the
// run's own tree, repaired.written): every paragraph the view gives another
// role than body_text, heading or caption keeps its w:pPr and the w:rPr of
// its runs, but reference entries and the reference heading, the paragraphs
// the structural-page pass recorded, and the w:spacing of a paragraph that
// holds a picture. Gives the paragraphs that changed nonetheless; a failure
// when the copy holds another number of paragraphs.
std::vector<RoleChange> roles_not_kept(const fs::path& input, const hf::FixResult& repaired,
                                       const xml::Element* copy_root) {
  zudovudud::Package source(input);
  const zudovudud::DocumentView& view = source.view();
  const std::vector<xml::Element*> copy = xml::iter(copy_root, qmtest::kWR + "p");
  if (copy.size() != view.size()) {
    ADD_FAILURE() << "the repair changed the number of paragraphs: " << view.size() << " → " << copy.size();
    return {};
  }
  std::map<const xml::Element*, std::size_t> index_in_copy;
  for (const xml::Element* p : xml::iter(repaired.written->main(), qmtest::kWR + "p"))
    index_in_copy.emplace(p, index_in_copy.size());
  EXPECT_EQ(index_in_copy.size(), copy.size()) << "the written tree and the written file differ";
  std::map<std::size_t, std::vector<std::string>> kinds_at;
  for (const auto* list : {&repaired.applied, &repaired.low_conf})
    for (const hf::Change& c : *list) {
      const auto at = index_in_copy.find(c.para);
      if (at != index_in_copy.end()) kinds_at[at->second].push_back(pyc::json::text_of(pyc::json::member(c.rec, "kind")));
    }

  using zudovudud::Role;
  std::vector<RoleChange> out;
  for (std::size_t i = 0; i < view.size(); ++i) {
    const zudovudud::ParaView& v = view[i];
    if (v.role == Role::kBodyText || v.role == Role::kHeading || v.role == Role::kCaption ||
        v.role == Role::kReferenceEntry || v.role == Role::kReferenceHeading)
      continue;
    const std::vector<std::string>& kinds = kinds_at[i];
    if (std::any_of(kinds.begin(), kinds.end(), [](const std::string& k) { return kStructuralKinds.count(k) != 0; }))
      continue;
    const PropsChange change = props_change(v.p, copy[i]);
    // A picture paragraph may change its spacing; one the picture pass
    // recorded is also centred and loses its first-line indent.
    const bool image_record = std::find(kinds.begin(), kinds.end(), "image") != kinds.end();
    std::set<std::string> allowed = {"spacing"};
    if (image_record) allowed.insert({"jc", "ind"});
    if (v.has_picture && change.rpr.empty() &&
        std::includes(allowed.begin(), allowed.end(), change.ppr.begin(), change.ppr.end()))
      continue;
    if (change.ppr.empty() && change.rpr.empty()) continue;
    auto named = [](const char* what, const std::set<std::string>& children) {
      std::string s = what;
      s += '[';
      for (const std::string& c : children) s += (s.back() == '[' ? "" : " ") + c;
      return s + ']';
    };
    std::string element;
    if (!change.ppr.empty()) element = named("pPr", change.ppr);
    if (!change.rpr.empty()) element += (element.empty() ? "" : "+") + named("rPr", change.rpr);
    std::string joined;
    for (const std::string& k : kinds) joined += (joined.empty() ? "" : "+") + k;
    out.push_back({i, std::string(zudovudud::role_name(v.role)), pyc::cp_prefix(squeezed(v.text), 30), element,
                   joined.empty() ? "none" : joined});
  }
  return out;
}

// The changes counted by role and record kinds, with up to three examples each.
std::string summarised(const std::vector<RoleChange>& changes) {
  std::map<std::pair<std::string, std::string>, std::vector<const RoleChange*>> groups;
  for (const RoleChange& c : changes) groups[{c.role, c.kinds}].push_back(&c);
  std::ostringstream s;
  for (const auto& [key, members] : groups) {
    s << "  " << key.first << " / " << key.second << ": " << members.size() << "\n";
    for (std::size_t i = 0; i < std::min<std::size_t>(3, members.size()); ++i)
      s << "    #" << members[i]->index << " 「" << members[i]->text << "」 " << members[i]->element << "\n";
  }
  return s.str();
}

TEST(FixDriverRolesKept, AParagraphsPropertiesAloneCount) {
  const std::string ppr = R"(<w:pPr><w:jc w:val="center"/><w:spacing w:line="240" w:lineRule="auto"/></w:pPr>)";
  const std::string rpr = R"(<w:rPr><w:b/><w:sz w:val="24"/></w:rPr>)";
  auto run = [](const std::string& props, const std::string& text) {
    return "<w:r w:rsidR=\"00A1\">" + props + "<w:t>" + text + "</w:t></w:r>";
  };
  auto p = [](const std::string& inside) { return "<w:p w:rsidR=\"00A1\" w:rsidRDefault=\"00A1\">" + inside + "</w:p>"; };
  // A text box in a run, its own paragraph set in `box_rpr`.
  auto boxed = [&](const std::string& box_rpr) {
    return "<w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox><w:txbxContent>" +
           p(run(box_rpr, "框")) + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
  };
  const std::string before = p(ppr + run(rpr, "图") + boxed(rpr));
  struct Case {
    const char* what;
    std::string after;
    std::set<std::string> ppr, rpr;
  };
  const Case cases[] = {
      {"the same", before, {}, {}},
      {"other rsids, attribute order and prefix",
       R"(<x:p xmlns:x="http://schemas.openxmlformats.org/wordprocessingml/2006/main" x:rsidR="00B2"><x:pPr>)"
       R"(<x:jc x:val="center"/><x:spacing x:lineRule="auto" x:line="240"/></x:pPr><x:r x:rsidRPr="00B2">)"
       R"(<x:rPr><x:b/><x:sz x:val="24"/></x:rPr><x:t>图</x:t></x:r>)" +
           boxed(rpr) + "</x:p>",
       {},
       {}},
      {"our comment marks", p(ppr + R"(<w:commentRangeStart w:id="7"/>)" + run(rpr, "图") + boxed(rpr) +
                              R"(<w:commentRangeEnd w:id="7"/><w:r><w:rPr><w:rStyle w:val="CommentReference"/>)"
                              R"(</w:rPr><w:commentReference w:id="7"/></w:r>)"),
       {},
       {}},
      {"the text box's own run", p(ppr + run(rpr, "图") + boxed("<w:rPr><w:sz w:val=\"18\"/></w:rPr>")), {}, {}},
      {"alignment and spacing",
       p(R"(<w:pPr><w:jc w:val="both"/><w:spacing w:line="400" w:lineRule="exact"/></w:pPr>)" + run(rpr, "图") +
         boxed(rpr)),
       {"jc", "spacing"},
       {}},
      {"an indent added", p(R"(<w:pPr><w:jc w:val="center"/><w:spacing w:line="240" w:lineRule="auto"/>)"
                            R"(<w:ind w:firstLineChars="200"/></w:pPr>)" + run(rpr, "图") + boxed(rpr)),
       {"ind"},
       {}},
      {"properties gone", p(run(rpr, "图") + boxed(rpr)), {"jc", "spacing"}, {}},
      {"a run's size", p(ppr + run(R"(<w:rPr><w:b/><w:sz w:val="21"/></w:rPr>)", "图") + boxed(rpr)), {}, {"sz"}},
      {"a run's properties gone", p(ppr + run("", "图") + boxed(rpr)), {}, {"b", "sz"}},
      {"a run's properties reordered", p(ppr + run(R"(<w:rPr><w:sz w:val="24"/><w:b/></w:rPr>)", "图") + boxed(rpr)),
       {},
       {"order"}},
      {"a run split", p(ppr + run(rpr, "图") + run(rpr, "") + boxed(rpr)), {}, {"runs"}},
  };
  const xml::Document b = qmtest::w_fragment(before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const xml::Document a = qmtest::w_fragment(c.after);
    const PropsChange got = props_change(b.root(), a.root());
    EXPECT_EQ(got.ppr, c.ppr);
    EXPECT_EQ(got.rpr, c.rpr);
  }
}

// Where a property does not hold for a reason outside the driver, by case
// name and property; the test reports such a case instead of failing it.
// Remove an entry when its case holds.
struct KnownGap {
  const char* case_prefix;  // thesis__template, or a template's part of it
  const char* property;
  const char* why;
};
const KnownGap kKnownGaps[] = {
    {"(none)", "", ""},  // no case is known to fall short
};

const KnownGap* known_gap(const std::string& name, std::string_view property) {
  for (const KnownGap& g : kKnownGaps)
    if (property == g.property && pyc::contains(name, g.case_prefix)) return &g;
  return nullptr;
}

// Every property over the runs of one (thesis, profile) pair: the
// annotation, the repair and the repair of the repair; without a profile
// also the annotation without comments (with modify off the profile changes
// no writer, so one such run per thesis shows that path) and LibreOffice's
// reading of one annotated and one repaired copy.
TEST_P(FixDriverCorpus, WholeRunsKeepTheirPromises) {
  QM_REQUIRE_PYTHON();
  QM_REQUIRE_PYTHON_DOCX();
  const CorpusCase& c = GetParam();
  const bool plain = c.tmpl.empty();
  const Json profile = plain ? Json(nullptr) : format_profile::extract(c.tmpl);
  qmtest::TempDir dir;
  const fs::path a = dir / "annotated.docx", n = dir / "plain.docx", r1 = dir / "repaired.docx",
                 r2 = dir / "repaired-again.docx";
  std::map<std::string, fs::path> outputs = {{"A", a}, {"R1", r1}, {"R2", r2}};
  std::vector<FixRun> runs;
  runs.push_back(run_fix_expecting_alike_recheck(c.thesis, a, profile, false));
  runs.push_back(run_fix_expecting_alike_recheck(c.thesis, r1, profile, true));
  runs.push_back(run_fix(r1, r2, profile, true));
  if (plain) {
    runs.push_back(run_fix(c.thesis, n, profile, false, false));
    outputs["N"] = n;
    EXPECT_EQ(kinds_among(kinds(runs[3].result), kAnnotationBanned), std::set<std::string>{});
  }
  for (const FixRun& r : runs) EXPECT_EQ(r.err, "") << "a contained step failed";
  const hf::FixResult& annotated = runs[0].result;
  const hf::FixResult& repaired = runs[1].result;
  // The annotation tells each body paragraph's change as the repair makes it.
  auto body_records = [](const hf::FixResult& r) {
    std::vector<std::string> out;
    for (const auto* list : {&r.applied, &r.low_conf})
      for (const hf::Change& ch : *list)
        if (pyc::json::text_of(pyc::json::member(ch.rec, "kind")) == "body") out.push_back(ch.rec.dump());
    return out;
  };
  {
    const std::vector<std::string> told = body_records(annotated), made = body_records(repaired);
    EXPECT_EQ(told.size(), made.size()) << "the annotation tells other body changes";
    for (std::size_t k = 0; k < std::min(told.size(), made.size()); ++k)
      if (told[k] != made[k]) {
        ADD_FAILURE() << "the annotation tells other body changes:\n" << told[k] << "\n" << made[k];
        break;
      }
  }
  EXPECT_EQ(kinds_among(kinds(annotated), kAnnotationBanned), std::set<std::string>{});
  EXPECT_EQ(kinds_outside(kinds(runs[2].result), kRepeatedHints), std::set<std::string>{})
      << "a second repair made records";

  // The repair's own writing is in schema order (the second repair's main
  // part and the annotations equal it or the input but for comment marks,
  // which the oracle checks).
  zip::Reader z1(r1);
  const xml::Document main1 = xml::Document::parse(z1.read("word/document.xml"), "word/document.xml");
  EXPECT_EQ(qmtest::schema_order_fault(main1.root()), "");
  if (plain) {
    EXPECT_EQ(schema_fault(a), "");
  }

  expect_oracle(oracle(c.thesis, outputs));

  // The repaired copy re-checks with no more automatic items, and none of
  // its body or heading items quotes a paragraph the repair formatted.
  const fc::Issues before = automatic_items(c.thesis, profile), after = automatic_items(r1, profile);
  const std::string name = case_name(testing::TestParamInfo<CorpusCase>(c, 0));
  const std::string counts = "before:" + listed(before) + "\nafter:" + listed(after);
  if (const KnownGap* g = known_gap(name, "recheck_count")) {
    std::cout << "known gap (" << g->why << "):\n" << counts << "\n";
  } else {
    EXPECT_LE(after.size(), before.size()) << counts;
  }
  const std::vector<std::string> remaining = items_on_changed_paragraphs(after, repaired, paragraph_texts(main1.root()));
  if (const KnownGap* g = known_gap(name, "changed_paragraphs")) {
    std::cout << "known gap (" << g->why << "): " << remaining.size() << " examples\n";
  } else {
    EXPECT_EQ(remaining, std::vector<std::string>{});
  }

  // No paragraph outside the repaired roles changes its properties.
  const std::vector<RoleChange> moved = roles_not_kept(c.thesis, repaired, main1.root());
  if (const KnownGap* g = known_gap(name, "roles_kept")) {
    std::cout << "known gap (" << g->why << "): " << moved.size() << " paragraphs changed\n" << summarised(moved);
  } else {
    EXPECT_EQ(moved.size(), 0u) << "paragraphs outside the repaired roles changed:\n" << summarised(moved);
  }

  if (plain && qmtest::soffice_available()) {
    EXPECT_EQ(soffice_refused(dir.path(), {a, r1}), std::vector<std::string>{});
  }
}

void PrintTo(const CorpusCase& c, std::ostream* os) {
  *os << c.thesis.filename().string() << " with " << (c.tmpl.empty() ? "no profile" : c.tmpl.filename().string());
}

INSTANTIATE_TEST_SUITE_P(Theses, FixDriverCorpus, testing::ValuesIn(corpus_cases()), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FixDriverCorpus);

}  // namespace
