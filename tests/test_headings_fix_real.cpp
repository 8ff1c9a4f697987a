// The fixer's primitives against real readers and real documents: a package
// whose paragraphs they wrote, read back by python-docx and converted by
// LibreOffice; and every paragraph of the corpus's theses written with each
// template's body requirement and the generic one, then accepted by the body
// test and by the schema-order reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "format_profile/format_profile.hpp"
#include "headings_fix/headings_fix.hpp"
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
using pyc::json::Json;

namespace {

// The fixture writer and the corpus test both pass this one context, so the two run the writers in
// the same mode.
const hf::FixContext kRepair{true};

// The paragraphs of the fixture: each written with its dict (and style).
struct Written {
  // Goes into the XML unescaped and later serves as the lookup key in the converted text, so it
  // must hold no markup characters and be unique among the entries.
  const char* text;
  const char* spec;
  // With nullopt the paragraph names no style of its own, and python-docx then reports the default
  // one, Normal.
  std::optional<std::string> style;
};
// The specs mix value forms on purpose: sizes are half-points (24 is 12 pt), given as a number or
// as the string "18"; alignment is an OOXML word or 居中; spacing is a plain number of points or
// "6磅". Both reader tests hold expected values worked out from these entries by position, so
// changing or reordering an entry means changing both lists.
const std::vector<Written> kWritten = {
    {"本文研究了论文格式的自动检查与修复方法 with Latin words.",
     R"({"zh_font": "宋体", "en_font": "Times New Roman", "sz": 24, "align": "both", "indent_chars": 2,
         "indent_type": "first", "line_rule": "auto", "line_val": 360, "before_pt": 0, "after_pt": 6})",
     std::nullopt},
    {"第一章 绪论", R"({"zh_font": "黑体", "sz": 32, "bold": true, "align": "center", "before_pt": 12, "after_pt": 12,
         "line_rule": "exact", "line_val": 20})",
     "Heading1"},
    {"[1] 张三. 论文格式研究[J]. 学报, 2020, 1(2): 3-4.",
     R"({"zh_font": "宋体", "sz": 21, "hanging_cm": 0.74, "line_rule": "atLeast", "line_val": 12, "align": "left"})",
     std::nullopt},
    {"图 1 系统结构 Figure", R"({"zh_font": "楷体", "en_font": "Arial", "sz": "18", "align": "居中", "before_pt": "6磅"})",
     std::nullopt},
};

// Writes the fixture package: one plain paragraph per entry of kWritten,
// formatted by the writers, and a styles part that defines Heading1.
fs::path write_fixture(const fs::path& dir) {
  std::string body;
  for (const Written& w : kWritten) body += "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(w.text) + "</w:t></w:r></w:p>";
  xml::Document doc = xml::Document::parse(qmtest::w_document(body, " " + qmtest::kRDecl));
  xml::Element* b = xml::first_child(doc.root(), zudovudud::WR + "body");
  const std::vector<xml::Element*> ps = xml::children(b, zudovudud::WR + "p");
  // Paragraphs and entries are paired by index. This holds because the body was built with exactly
  // one w:p per entry, in order; an extra paragraph would read past the end of kWritten.
  for (std::size_t i = 0; i < ps.size(); ++i) {
    const Json spec = Json::parse(kWritten[i].spec);
    // Both writers change the parsed tree in place. Nothing reaches the package until the root is
    // serialized below, so all formatting has to be done by then.
    hf::_format_runs(kRepair, ps[i], spec);
    hf::_set_para_format(kRepair, ps[i], spec, kWritten[i].style);
  }
  // Neither style carries formatting, so every property the readers report comes from the writers.
  // Heading1 must be defined here because python-docx falls back to the default style for an
  // unknown style id, which would hide whether the reference was written.
  const std::string styles = qmtest::w_part(
      "styles", R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
                R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/></w:style>)");
  const fs::path out = dir / "written.docx";
  // The styles part is found only through its relationship and recognized by its content type, so
  // the override and the rels entry belong together.
  qmtest::make_package(out, {{"[Content_Types].xml",
                              qmtest::content_types_xml("", R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)")},
                             {"_rels/.rels", qmtest::kPackageRels},
                             {"word/document.xml", zudovudud::to_doc_xml(doc.root())},
                             {"word/_rels/document.xml.rels", qmtest::kStylesRels},
                             {"word/styles.xml", styles}});
  return out;
}

// Prints one JSON object per paragraph. Lengths are turned into twips, and None stays null, so a
// property that was never written differs from one written as 0. Line spacing is a float for a
// multiple and a length for exact or at-least spacing, hence the isinstance test. Enum members
// print like "CENTER (1)", and the split keeps the word.
const char* kReadBackPy = R"(
import json, sys
import docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.read())
out = []
def tw(x):
    return None if x is None else x.twips
def name(e):
    return None if e is None else str(e).split(' ')[0]
for p in d.paragraphs:
    f = p.paragraph_format
    ls = f.line_spacing
    runs = []
    for r in p.runs:
        rf = r._element.rPr.rFonts if r._element.rPr is not None else None
        runs.append({'ascii': r.font.name, 'eastAsia': None if rf is None else rf.get(qn('w:eastAsia')),
                     'size': None if r.font.size is None else r.font.size.pt, 'bold': r.font.bold})
    out.append({'style': p.style.style_id, 'align': name(f.alignment),
                'first_line': tw(f.first_line_indent), 'left': tw(f.left_indent),
                'before': tw(f.space_before), 'after': tw(f.space_after),
                'line': ls if isinstance(ls, float) or ls is None else tw(ls),
                'rule': name(f.line_spacing_rule), 'runs': runs})
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)";

TEST(HeadingsFixReaders, PythonDocxReadsWhatWasWritten) {
  QM_REQUIRE_PYTHON();
  QM_REQUIRE_PYTHON_DOCX();
  qmtest::TempDir dir;
  const fs::path docx = write_fixture(dir.path());
  const Json got = Json::parse(qmtest::py_run_site(kReadBackPy, docx.string()));
  // Worked from the specs, with 20 twips to a point: an indent of 2 characters at 12 pt is 24 pt,
  // or 480; 6 pt after is 120; an auto line of 360 is 360/240 = 1.5; exactly 20 pt is 400; a
  // hanging 0.74 cm is 0.74/2.54*1440, about 420, seen as left 420 with first line -420. Entries
  // without en_font still expect Times New Roman, and bold stays null unless the spec asks for it.
  const Json want = Json::parse(R"([
    {"style": "Normal", "align": "JUSTIFY", "first_line": 480, "left": null, "before": 0, "after": 120, "line": 1.5,
     "rule": "ONE_POINT_FIVE",
     "runs": [{"ascii": "Times New Roman", "eastAsia": "宋体", "size": 12.0, "bold": null}]},
    {"style": "Heading1", "align": "CENTER", "first_line": null, "left": null, "before": 240, "after": 240, "line": 400,
     "rule": "EXACTLY", "runs": [{"ascii": "Times New Roman", "eastAsia": "黑体", "size": 16.0, "bold": true}]},
    {"style": "Normal", "align": "LEFT", "first_line": -420, "left": 420, "before": null, "after": null, "line": 240,
     "rule": "AT_LEAST", "runs": [{"ascii": "Times New Roman", "eastAsia": "宋体", "size": 10.5, "bold": null}]},
    {"style": "Normal", "align": "CENTER", "first_line": null, "left": null, "before": 120, "after": null, "line": null,
     "rule": null, "runs": [{"ascii": "Arial", "eastAsia": "楷体", "size": 9.0, "bold": null}]}
  ])");
  EXPECT_EQ(got, want) << got.dump(1);
}

// The automatic style of each paragraph of a converted flat ODF text, with
// the properties LibreOffice gives it, by paragraph text.
std::map<std::string, std::map<std::string, std::string>> fodt_paragraphs(const std::string& fodt) {
  const std::string office = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
  const std::string style = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
  const std::string text = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
  const xml::Document d = xml::Document::parse(fodt, "fodt");
  // Holds only what each style element itself states. Parent styles are not followed, so a value
  // that is merely inherited does not appear in the result.
  std::map<std::string, std::map<std::string, std::string>> props_of_style;
  for (const xml::Element* st : xml::descendants(d.root(), "{" + style + "}style")) {
    const auto name = xml::attr(st, "{" + style + "}name");
    if (!name) continue;
    auto& props = props_of_style[*name];
    // The properties sit as attributes on the style's child elements and are flattened into one
    // map with the namespace cut: "{uri}font-size" becomes "font-size". A name without a brace
    // stays whole, since npos + 1 is 0. Equal local names overwrite each other, the last one
    // winning.
    for (const xml::Element* child : xml::elements(st))
      for (const auto& [k, v] : xml::attrs(child)) props[k.substr(k.find('}') + 1)] = v;
  }
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const xml::Element* p : xml::descendants(d.root(), "{" + text + "}p")) {
    // A copy, so merging the span properties below leaves the shared style entry unchanged for
    // other paragraphs. A missing style name looks up "" and yields whatever is stored there,
    // normally an empty map.
    auto props = props_of_style[xml::attr(p, "{" + text + "}style-name").value_or("")];
    // Character properties on spans join the paragraph's.
    for (const xml::Element* span : xml::descendants(p, "{" + text + "}span"))
      for (const auto& [k, v] : props_of_style[xml::attr(span, "{" + text + "}style-name").value_or("")]) props[k] = v;
    // Paragraphs with the same text overwrite each other, so lookups are reliable only for
    // distinct texts such as those of the fixture.
    out[xml::itertext(p)] = props;
  }
  (void)office;
  return out;
}

TEST(HeadingsFixReaders, LibreOfficeShowsWrittenFormatting) {
  QM_REQUIRE_SOFFICE();
  qmtest::TempDir dir;
  const fs::path docx = write_fixture(dir.path());
  // The office profile lives in the temporary folder, so the conversion does not depend on the
  // user's own settings and disappears with the test.
  const pyc::ProcResult r = qmtest::soffice_convert(dir / "profile", "fodt", dir / "lo", docx);
  ASSERT_FALSE(r.timed_out) << "LibreOffice timed out";
  ASSERT_EQ(r.status, 0) << r.err;
  // The converter keeps the stem of the source, so this name follows from the "written.docx"
  // chosen by write_fixture.
  const fs::path fodt = dir / "lo" / "written.fodt";
  ASSERT_TRUE(fs::exists(fodt)) << r.out << r.err;
  const auto paras = fodt_paragraphs(qmtest::read_bytes(fodt));
  struct Want {
    const char* text;
    std::vector<std::pair<const char*, const char*>> props;
  };
  // Lengths are in inches and fit a rounding to hundredths of a millimetre first: 480 twips is
  // 846.67, rounded to 847, and 847/2540 gives 0.3335 rather than 0.3333. In the same way 120
  // twips gives 0.0835in and 400 gives 0.278in. Only the listed properties are compared; others in
  // the converted style are ignored.
  const std::vector<Want> wants = {
      {kWritten[0].text,
       {{"font-name-asian", "宋体"}, {"font-name", "Times New Roman"}, {"font-size", "12pt"}, {"font-size-asian", "12pt"},
        {"text-align", "justify"}, {"text-indent", "0.3335in"}, {"margin-top", "0in"}, {"margin-bottom", "0.0835in"},
        {"line-height", "150%"}}},
      {kWritten[1].text,
       {{"font-name-asian", "黑体"}, {"font-size", "16pt"}, {"font-weight", "bold"}, {"text-align", "center"},
        {"margin-top", "0.1665in"}, {"margin-bottom", "0.1665in"}, {"line-height", "0.278in"}}},
      {kWritten[2].text,
       {{"font-name-asian", "宋体"}, {"font-size", "10.5pt"}, {"margin-left", "0.2917in"}, {"text-indent", "-0.2917in"},
        {"line-height-at-least", "0.1665in"}}},
      {kWritten[3].text, {{"font-name-asian", "楷体"}, {"font-name", "Arial"}, {"font-size", "9pt"}, {"text-align", "center"}}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.text);
    const auto it = paras.find(w.text);
    // A missing paragraph or property ends the whole test, because the iterator is dereferenced
    // next; a wrong value is only recorded and the comparison goes on.
    ASSERT_NE(it, paras.end()) << "paragraph not in the converted text";
    for (const auto& [key, value] : w.props) {
      const auto p = it->second.find(key);
      ASSERT_NE(p, it->second.end()) << key;
      EXPECT_EQ(p->second, value) << key;
    }
  }
}

// --- the corpus ------------------------------------------------------------------

std::vector<fs::path> docx_files(const fs::path& dir) {
  std::vector<fs::path> out;
  // A missing folder counts as an empty one, which leaves it to the caller to decide whether
  // having no documents is a failure.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".docx") out.push_back(e.path());
  // Directory iteration has no defined order; sorting makes failures appear in the same sequence
  // on each run.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HeadingsFixCorpus, WrittenBodyParagraphsPassTheBodyTest) {
  QM_REQUIRE_CORPUS();
  const std::vector<fs::path> theses = docx_files(qmtest::corpus_path("theses"));
  ASSERT_FALSE(theses.empty());
  // The generic requirement is always present, so the later check for at least two specs really
  // asks that some template yielded a non-empty body object.
  std::vector<std::pair<std::string, Json>> specs = {{"generic", hf::_GENERIC_BODY}};
  for (const fs::path& t : docx_files(qmtest::corpus_path("templates"))) {
    const Json profile = format_profile::extract(t);
    const Json& body = pyc::json::member(profile, "body");
    if (body.is_object() && !body.empty()) specs.emplace_back(t.stem().string(), body);
  }
  ASSERT_GE(specs.size(), 2u) << "no template gave a body requirement";
  std::size_t written = 0;
  for (const fs::path& thesis : theses) {
    zip::Reader z(thesis);
    const std::string main = z.read("word/document.xml");
    for (const auto& [name, spec] : specs) {
      SCOPED_TRACE(thesis.filename().string() + " with " + name + " " + pyc::json::dumps(spec));
      // Parsed anew for each spec. Reusing the tree would let formatting left by the previous spec
      // satisfy the check for this one.
      xml::Document doc = xml::Document::parse(main, "word/document.xml");
      const xml::Element* body = xml::first_child(doc.root(), zudovudud::WR + "body");
      ASSERT_NE(body, nullptr);
      // Descendants rather than children, so paragraphs inside tables and other containers are
      // written and checked too.
      const std::vector<xml::Element*> ps = xml::descendants(body, zudovudud::WR + "p");
      for (xml::Element* p : ps) {
        hf::_format_runs(kRepair, p, spec);
        hf::_set_para_format(kRepair, p, spec);
      }
      // Checking starts after the last write, so harm that one paragraph's write does to another
      // is seen as well.
      int failed = 0;
      for (xml::Element* p : ps) {
        // The counter rises only when a check fails, and both checks share it, so each pairing of
        // thesis and spec prints at most three messages. The first failure is always reported, so
        // the limit cannot hide a broken pairing.
        if (hf::_para_needs_fix(p, spec) && ++failed <= 3) ADD_FAILURE() << "needs a fix after writing: " << xml::serialize(p);
        const std::string fault = qmtest::schema_order_fault(p);
        if (!fault.empty() && ++failed <= 3) ADD_FAILURE() << fault;
      }
      written += ps.size();
    }
  }
  // Counts paragraph writes, with a paragraph counted once per spec. The floor keeps the test from
  // passing on documents where almost nothing was found.
  EXPECT_GT(written, 1000u);
}

}  // namespace
