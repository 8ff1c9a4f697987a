// The README's sample documents: examples/sample-template (a thesis template
// whose Word comments state the rules) and examples/sample-thesis (a thesis
// with typical faults), packed at build time. Independent readers (Python's
// zipfile and python-docx, LibreOffice) must open them; the profile must read
// the rules the comments state; the checker must find the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_profile/format_profile.hpp"
#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "support/soffice.hpp"
#include "zip/zip.hpp"

namespace fs = std::filesystem;
using pyc::json::Json;

namespace {

const fs::path kTemplate = QM_SAMPLE_TEMPLATE_DOCX;
const fs::path kThesis = QM_SAMPLE_THESIS_DOCX;
const fs::path kExamples = fs::path(QM_SOURCE_DIR) / "examples";

struct Sample {
  fs::path docx;
  fs::path parts;
};
const std::vector<Sample> kSamples = {{kTemplate, kExamples / "sample-template"},
                                      {kThesis, kExamples / "sample-thesis"}};

std::vector<std::string> part_names(const fs::path& root) {
  std::vector<std::string> names;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
    if (it->is_regular_file()) names.push_back(it->path().lexically_relative(root).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// The package as zipfile and ElementTree see it: every XML part well-formed,
// every part with a content type and every override with a part, every
// internal relationship target present, every part but the content types and
// relationship parts reached by a relationship, the main part related with its
// content type, comment anchors and comments one to one, hyperlink anchors
// among the bookmarks. Prints {"problems": [...], "comments": n, "anchors": n}
// per path.
const char* const kPackagePy = R"PY(
import json, posixpath, sys, zipfile
import xml.etree.ElementTree as ET
CT = '{http://schemas.openxmlformats.org/package/2006/content-types}'
PR = '{http://schemas.openxmlformats.org/package/2006/relationships}'
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
MAIN = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml'
OFFICE_DOC = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument'

def check(path):
    problems = []
    z = zipfile.ZipFile(path)
    names = [n for n in z.namelist() if not n.endswith('/')]
    trees = {}
    for n in names:
        if n.endswith('.xml') or n.endswith('.rels'):
            try:
                trees[n] = ET.fromstring(z.read(n))
            except ET.ParseError as e:
                problems.append('not well-formed: %s: %s' % (n, e))
    ct = trees.get('[Content_Types].xml')
    if ct is None:
        return {'problems': problems + ['no [Content_Types].xml'], 'comments': 0, 'anchors': 0}
    defaults = {d.get('Extension').lower(): d.get('ContentType') for d in ct.iter(CT + 'Default')}
    overrides = {o.get('PartName'): o.get('ContentType') for o in ct.iter(CT + 'Override')}
    for part in overrides:
        if part[1:] not in names:
            problems.append('override without part: ' + part)
    def content_type(n):
        return overrides.get('/' + n) or defaults.get(n.rsplit('.', 1)[-1].lower())
    for n in names:
        if n != '[Content_Types].xml' and content_type(n) is None:
            problems.append('no content type: ' + n)
    reached = set()
    main = None
    for n in names:
        if not n.endswith('.rels'):
            continue
        folder, base = posixpath.split(n)
        source_dir = posixpath.dirname(folder)
        source = posixpath.join(source_dir, base[:-5])
        if base != '.rels' and source not in names:
            problems.append('relationships of a missing part: ' + n)
        ids = set()
        for r in trees.get(n, ET.Element('x')).iter(PR + 'Relationship'):
            if r.get('Id') in ids:
                problems.append('duplicate relationship id %s in %s' % (r.get('Id'), n))
            ids.add(r.get('Id'))
            if r.get('TargetMode') == 'External':
                continue
            target = posixpath.normpath(posixpath.join(source_dir, r.get('Target')))
            if target not in names:
                problems.append('missing target %s of %s' % (target, n))
            reached.add(target)
            if n == '_rels/.rels' and r.get('Type') == OFFICE_DOC:
                main = target
    for n in names:
        if n != '[Content_Types].xml' and not n.endswith('.rels') and n not in reached:
            problems.append('part reached by no relationship: ' + n)
    if main is None or content_type(main) != MAIN:
        problems.append('no main document part')
        return {'problems': problems, 'comments': 0, 'anchors': 0}
    doc = trees.get(main)
    comments = trees.get('word/comments.xml')
    comment_ids = sorted(c.get(W + 'id') for c in comments.iter(W + 'comment')) if comments is not None else []
    for tag in ('commentRangeStart', 'commentRangeEnd', 'commentReference'):
        ids = sorted(e.get(W + 'id') for e in doc.iter(W + tag))
        if ids != comment_ids:
            problems.append('%s ids %s differ from the comments %s' % (tag, ids, comment_ids))
    starts = sorted(e.get(W + 'id') for e in doc.iter(W + 'bookmarkStart'))
    ends = sorted(e.get(W + 'id') for e in doc.iter(W + 'bookmarkEnd'))
    if starts != ends:
        problems.append('bookmark starts %s and ends %s differ' % (starts, ends))
    marks = {e.get(W + 'name') for e in doc.iter(W + 'bookmarkStart')}
    anchors = [h.get(W + 'anchor') for h in doc.iter(W + 'hyperlink') if h.get(W + 'anchor')]
    for a in anchors:
        if a not in marks:
            problems.append('hyperlink to a missing bookmark: ' + a)
    return {'problems': problems, 'comments': len(comment_ids), 'anchors': len(anchors)}

print(json.dumps([check(p) for p in json.loads(sys.stdin.read())], ensure_ascii=False))
)PY";

// What python-docx reads: the core title, the headings (style name, text),
// the contents entries without their page numbers, the table shapes, the
// first section's margins and header/footer distances in twips, and the
// number of comments in the part related to the document.
const char* const kDocxPy = R"PY(
import json, re, sys
import docx
from docx.oxml.ns import qn
out = []
for path in json.loads(sys.stdin.read()):
    d = docx.Document(path)
    heads = [[p.style.name, p.text] for p in d.paragraphs
             if p.style.name.startswith('Heading') or p.style.name == '章标题']
    # The entries' runs stand inside w:hyperlink, which Paragraph.text skips.
    toc = [re.sub(r'[0-9]+$', '', ''.join(t.text or '' for t in p._p.iter(qn('w:t'))))
           for p in d.paragraphs if p.style.name.startswith('toc ')]
    s = d.sections[0]
    comments = 0
    for rel in d.part.rels.values():
        if rel.reltype.endswith('/comments'):
            comments = rel.target_part.blob.count(b'<w:comment ')
    out.append({
        'title': d.core_properties.title,
        'headings': heads,
        'toc': toc,
        'tables': [[len(t.rows), len(t.columns)] for t in d.tables],
        'margins': [s.top_margin.twips, s.bottom_margin.twips, s.left_margin.twips, s.right_margin.twips,
                    s.header_distance.twips, s.footer_distance.twips],
        'comments': comments,
    })
print(json.dumps(out, ensure_ascii=False))
)PY";

Json run_python(const char* program, const std::vector<fs::path>& paths) {
  Json list = Json::array();
  for (const fs::path& p : paths) list.push_back(p.string());
  return Json::parse(qmtest::py_run_site(program, list.dump()));
}

std::vector<std::string> messages(const format_checker::Issues& issues) {
  std::vector<std::string> out;
  for (const format_checker::Issue& i : issues) out.push_back(i.msg);
  return out;
}

std::string joined(const std::vector<std::string>& lines) { return pyc::join(lines, "\n"); }

}  // namespace

// The packed files hold exactly the parts of their folders, byte for byte, in
// name order: the build packed the current parts and lost nothing.
TEST(Examples, PackedFromTheirParts) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.docx.string());
    ASSERT_TRUE(fs::exists(s.docx)) << "build the target qm_examples";
    const std::vector<std::string> names = part_names(s.parts);
    zip::Reader z(s.docx);
    std::vector<std::string> members;
    for (const zip::EntryRecord& e : z.entries()) members.push_back(e.name);
    EXPECT_EQ(members, names);
    for (const std::string& n : names) EXPECT_EQ(z.read(n), pyc::read_file(s.parts / n)) << n;
  }
}

TEST(Examples, PackagesAreConsistent) {
  QM_REQUIRE_PYTHON();
  const Json got = run_python(kPackagePy, {kTemplate, kThesis});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["problems"], Json::array()) << got[0]["problems"].dump();
  EXPECT_EQ(got[1]["problems"], Json::array()) << got[1]["problems"].dump();
  EXPECT_EQ(got[0]["comments"], 16);
  EXPECT_EQ(got[0]["anchors"], 10);  // one per contents entry
  EXPECT_EQ(got[1]["comments"], 0);
  EXPECT_EQ(got[1]["anchors"], 20);

  // The judge is not blind: the template without its comments part is flagged
  // for the override, the relationship and the comment anchors.
  qmtest::TempDir tmp;
  qmtest::Parts parts;
  for (const std::string& n : part_names(kExamples / "sample-template"))
    if (n != "word/comments.xml") parts.push_back({n, pyc::read_file(kExamples / "sample-template" / n)});
  qmtest::make_package(tmp / "broken.docx", parts);
  const std::string problems = run_python(kPackagePy, {tmp / "broken.docx"})[0]["problems"].dump();
  EXPECT_NE(problems.find("override without part: /word/comments.xml"), std::string::npos) << problems;
  EXPECT_NE(problems.find("missing target word/comments.xml"), std::string::npos) << problems;
  EXPECT_NE(problems.find("commentReference ids"), std::string::npos) << problems;
}

TEST(Examples, PythonDocxReadsBoth) {
  QM_REQUIRE_PYTHON();
  QM_REQUIRE_PYTHON_DOCX();
  const Json got = run_python(kDocxPy, {kTemplate, kThesis});
  ASSERT_EQ(got.size(), 2u);
  const Json& tpl = got[0];
  const Json& thesis = got[1];

  EXPECT_EQ(tpl["title"], "XX大学本科毕业论文（设计）模板");
  const Json tpl_heads = Json::parse(R"([
    ["Heading 1", "第一章 绪论"], ["Heading 2", "1.1 研究背景"], ["Heading 3", "1.1.1 三级标题示例"],
    ["Heading 2", "1.2 表格示例"], ["Heading 1", "第二章 研究方法"], ["Heading 2", "2.1 方法概述"],
    ["Heading 2", "2.2 标点与数字"], ["Heading 1", "结  论"], ["Heading 1", "参考文献"], ["Heading 1", "致  谢"]])");
  EXPECT_EQ(tpl["headings"], tpl_heads);
  EXPECT_EQ(tpl["tables"], Json::parse("[[5, 3]]"));
  EXPECT_EQ(tpl["margins"], Json::parse("[1417, 1417, 1701, 1417, 850, 992]"));
  EXPECT_EQ(tpl["comments"], 16);

  EXPECT_EQ(thesis["title"], "基于深度学习的图像识别研究");
  const Json thesis_heads = Json::parse(R"([
    ["Heading 1", "第一章 绪论"], ["Heading 2", "1.1 研究背景与意义"], ["Heading 2", "1.2 国内外研究现状"],
    ["Heading 3", "1.2.1 国外研究现状"], ["Heading 3", "1.2.2 国内研究现状"], ["Heading 2", "1.3 本文主要内容与结构"],
    ["Heading 1", "第二章 相关理论与技术"], ["Heading 2", "2.1 卷积神经网络"], ["Heading 3", "2.1.1 卷积层"],
    ["Heading 3", "2.1.2 池化层"], ["Heading 3", "2.1.3 全连接层"], ["Heading 2", "2.2 经典网络结构"],
    ["Heading 2", "2.3 迁移学习"], ["章标题", "第四章 实验与结果分析"], ["Heading 2", "4.1 实验环境与数据集"],
    ["Heading 2", "4.2 实验结果"], ["Heading 2", "4.3 结果分析"], ["Heading 1", "结  论"],
    ["Heading 1", "参考文献"], ["Heading 1", "致  谢"]])");
  EXPECT_EQ(thesis["headings"], thesis_heads);
  EXPECT_EQ(thesis["tables"], Json::parse("[[5, 4], [5, 2], [6, 3]]"));
  EXPECT_EQ(thesis["margins"], Json::parse("[1440, 1440, 1800, 1800, 851, 992]"));
  EXPECT_EQ(thesis["comments"], 0);

  // Each contents list names the headings in order (page numbers cut off).
  for (const Json* doc : {&tpl, &thesis}) {
    Json texts = Json::array();
    for (const Json& h : (*doc)["headings"]) texts.push_back(h[1]);
    EXPECT_EQ((*doc)["toc"], texts);
  }
}

TEST(Examples, LibreOfficeReadsBoth) {
  QM_REQUIRE_SOFFICE();
  qmtest::TempDir tmp;
  struct Want {
    fs::path docx;
    std::size_t annotations, tables;
    std::vector<std::string> texts;
  };
  const std::vector<Want> wants = {
      {kTemplate, 16, 1, {"第一章 绪论", "表1-1 论文各部分的字体与字号", "一级标题：黑体小三号，加粗，居中"}},
      {kThesis, 0, 3, {"第四章 实验与结果分析", "表4-1 不同模型在CIFAR-10测试集上的识别准确率", "[4] 李航"}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.docx.string());
    const pyc::ProcResult r = qmtest::soffice_convert(tmp / "profile", "odt", tmp / "lo", w.docx);
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path odt = tmp / "lo" / (w.docx.stem().string() + ".odt");
    ASSERT_TRUE(fs::exists(odt)) << "LibreOffice did not load the document: " << r.out << r.err;
    zip::Reader z(odt);
    const std::string content = z.read("content.xml");
    EXPECT_EQ(count_of(content, "<office:annotation "), w.annotations);
    EXPECT_EQ(count_of(content, "<office:annotation-end "), w.annotations);
    EXPECT_EQ(count_of(content, "<table:table "), w.tables);
    for (const std::string& t : w.texts) EXPECT_NE(content.find(t), std::string::npos) << t;
  }
}

// The profile holds what the template's comments state, level by level.
TEST(Examples, TemplateProfileStatesTheCommentRules) {
  const Json profile = format_profile::extract(kTemplate);
  const std::vector<std::pair<std::string, std::string>> table = {
      {"/levels/1/zh_font", R"("黑体")"},       {"/levels/1/size", R"("小三")"},
      {"/levels/1/sz", "30"},                   {"/levels/1/bold", "true"},
      {"/levels/1/align", R"("center")"},       {"/levels/1/before_pt", "24"},
      {"/levels/1/after_pt", "18"},             {"/spec/h1/line_rule", R"("single")"},
      {"/spec/h1/page_break_before", "true"},   {"/levels/2/zh_font", R"("黑体")"},
      {"/levels/2/size", R"("四号")"},          {"/levels/2/sz", "28"},
      {"/levels/2/align", R"("left")"},         {"/levels/2/before_pt", "12"},
      {"/levels/2/after_pt", "6"},              {"/levels/3/zh_font", R"("黑体")"},
      {"/levels/3/size", R"("小四")"},          {"/levels/3/sz", "24"},
      {"/levels/3/before_pt", "6"},             {"/levels/3/after_pt", "6"},
      {"/levels/body/zh_font", R"("宋体")"},    {"/levels/body/en_font", R"("Times New Roman")"},
      {"/levels/body/size", R"("小四")"},       {"/levels/body/sz", "24"},
      {"/levels/body/align", R"("both")"},      {"/levels/body/indent_type", R"("first")"},
      {"/levels/body/indent_chars", "2"},       {"/levels/body/line_rule", R"("exact")"},
      {"/levels/body/line_val", "20"},          {"/spec/page/top_cm", "2.5"},
      {"/spec/page/bottom_cm", "2.5"},          {"/spec/page/left_cm", "3.0"},
      {"/spec/page/right_cm", "2.5"},           {"/spec/page/header_cm", "1.5"},
      {"/spec/page/footer_cm", "1.75"},         {"/spec/cats/title/size", R"("二号")"},
      {"/spec/cats/abstract_title/zh_font", R"("黑体")"},
      {"/spec/cats/abstract/zh_font", R"("宋体")"},
      {"/spec/cats/abstract/indent_chars", "2"},
      {"/spec/cats/keywords/bold", "true"},     {"/spec/cats/en_abstract/en_font", R"("Times New Roman")"},
      {"/spec/cats/en_keywords/bold", "true"},  {"/spec/cats/table/size", R"("五号")"},
      {"/spec/cats/reference_heading/zh_font", R"("黑体")"},
      {"/spec/cats/reference_heading/size", R"("小三")"},
      {"/spec/cats/reference_heading/align", R"("center")"},
      {"/spec/cats/reference/zh_font", R"("宋体")"},
      {"/spec/cats/reference/sz", "21"},        {"/spec/cats/reference/hanging_cm", "0.74"},
      {"/spec/cats/ack_title/size", R"("小三")"},
      {"/spec/comment_count", "16"},            {"/comment_count", "16"},
      {"/headingStyles/1/styleId", R"("Heading1")"},
      {"/headingStyles/2/styleId", R"("Heading2")"},
      {"/headingStyles/3/styleId", R"("Heading3")"},
      {"/page/top", R"("1417")"},               {"/page/left", R"("1701")"},
      {"/page/right", R"("1417")"},             {"/tables/threeLine", "true"},
  };
  for (const auto& [pointer, want] : table) {
    SCOPED_TRACE(pointer);
    const Json::json_pointer ptr(pointer);
    ASSERT_TRUE(profile.contains(ptr));
    EXPECT_EQ(pyc::json::dumps(profile.at(ptr)), want);
  }

  // Every comment but the one on three-line tables (no category word) yields
  // its category, in the order of the comments part.
  const std::vector<std::string> cats_in_order = {
      "title", "abstract_title", "abstract", "keywords", "en_abstract", "en_keywords", "toc", "h1",
      "body",  "h2",             "h3",       "table",    "reference_heading", "reference", "ack_title"};
  std::vector<std::string> keys;
  for (auto it = profile["spec"]["cats"].begin(); it != profile["spec"]["cats"].end(); ++it) keys.push_back(it.key());
  ASSERT_GE(keys.size(), cats_in_order.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + static_cast<long>(cats_in_order.size())),
            cats_in_order);

  const Json& refs = profile["refExample"];
  ASSERT_EQ(refs.size(), 3u);
  for (std::size_t i = 0; i < refs.size(); ++i)
    EXPECT_TRUE(pyc::startswith(refs[i].get<std::string>(), "[" + std::to_string(i + 1) + "] ")) << refs[i];
}

// The thesis checked against the template's profile: each planted fault is
// found, and what the thesis does right draws no finding.
TEST(Examples, ThesisDiagnosisFindsTheFaults) {
  const Json profile = format_profile::extract(kTemplate);
  const format_checker::Diagnosis d = format_checker::_diagnose(kThesis, profile);
  const std::string all = joined(messages(d.all_issues));
  SCOPED_TRACE(all);

  const std::vector<std::string> found = {
      // the chapter numbers jump from 2 to 4
      "缺少第3章标题",
      // 表4-1 has every border, the two others are three-line tables
      "共 1 个表格含左右边线或竖线（非标准三线表特征，表 3）",
      // , ; : ( ) typed beside Chinese text in the body, as the repair
      // replaces them (not the abstract's, nor full stops)
      "中文正文检测到 6 处半角标点",
      // the reference list runs [1], [2], [4] … and [4] has no year
      "参考文献编号不连续，缺 [n]：[3]",
      "有 1/6 条参考文献未检测到出版年",
      // three tables, two captions
      "检测到 3 个表格，但仅 2 处\"表X-X\"题注",
      // 3.17 cm left and right against the comment's 3.0 and 2.5
      "页边距左边应为 3.0cm（批注要求），当前约 3.17cm",
      "页边距右边应为 2.5cm（批注要求），当前约 3.17cm",
      // headings formatted by hand against the template's comments
      "一级标题中文字体应为 黑体（模板），实为 宋体",
      "一级标题字号应为 15pt（模板），实为 14pt",
      "二级标题字号应为 14pt（模板），实为 12pt",
      "三级标题中文字体应为 黑体（模板），实为 楷体",
      "一级标题对齐方式应为 center（模板）",
      "一级标题未使用学校指定样式（应为 heading 1 / Heading1）",
      "一级标题字号应为 15pt（模板），实为 16pt",
      // three body paragraphs without, two with 1.5 line spacing
      "正文未设置首行缩进（模板要求首行缩进 2 字符）：共 3 处",
      "正文行距应为 exact 20（模板）：共 2 处",
  };
  for (const std::string& f : found) EXPECT_NE(all.find(f), std::string::npos) << f;

  const std::vector<std::string> absent = {
      "页边距上边", "页边距下边",  // 2.54 cm is within the tolerance of 2.5 cm
      "二级标题中文字体", "二级标题对齐", "三级标题字号", "正文中文字体", "正文字号", "正文对齐",
      "正文首行缩进应为", "1.1 研究背景与意义", "2.1 卷积神经网络",
      // general-norm checks give way to the template's
      "中文字体疑似随意混用", "字号种类较多",
  };
  for (const std::string& a : absent) EXPECT_EQ(all.find(a), std::string::npos) << a;

  EXPECT_EQ(d.all_issues.front().sev, "高");
  EXPECT_EQ(d.st.tables.size(), 3u);
}

// The README's main job: the profile command writes the template's profile,
// the checker renders the report of the thesis against it.
TEST(Examples, CheckReportOfTheSample) {
  qmtest::TempDir tmp;
  const fs::path profile = tmp / "profile.json";
  std::ostringstream said;
  const std::vector<std::string> profile_argv = {"format-profile", kTemplate.string(), "-o", profile.string()};
  ASSERT_EQ(format_profile::main(profile_argv, said), 0);
  EXPECT_EQ(said.str(), "已写出格式画像 -> " + profile.string() + "\n");

  std::ostringstream report;
  const std::vector<std::string> check_argv = {"format-checker", kThesis.string(), "--profile", profile.string()};
  ASSERT_EQ(format_checker::main(check_argv, report), 0);
  const std::string text = report.str();
  const std::vector<std::string> lines = pyc::split(text, "\n");
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0], "# 论文格式校验报告：sample-thesis.docx");
  for (const std::string& want : {
           std::string("### 学校模板画像摘要（来源：`sample-template.docx`）"),
           std::string("> 批注 16 条 ｜ 标题样式 3 级"),
           std::string("- 页边距：上 2.50cm ｜ 下 2.50cm ｜ 左 3.00cm ｜ 右 2.50cm"),
           std::string("【模板驱动诊断】"),
           std::string("- 🔴 **[高]** 缺少第3章标题"),
           std::string("- 🟡 **[中]** 参考文献编号不连续，缺 [n]：[3]"),
       })
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}
