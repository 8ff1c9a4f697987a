// Page margins: a table of documents and requirements with the sides
// written on every section from the one holding the body start to the last,
// a new w:pgMar complete and at its schema place, sides in a tracked
// change's former properties passed over, negative side margins clamped;
// a second run over the output changes and reports nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "pyc/json.hpp"
#include "support/fixtures.hpp"
#include "support/schema_order.hpp"
#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using namespace headings_fix;
using qmtest::kWR;

// The attributes go in verbatim, so a case can leave out sides or give values that do not parse,
// such as w:top="2,5".
std::string pg(const std::string& attrs) { return "<w:pgMar " + attrs + "/>"; }
const std::string kPgSz = R"(<w:pgSz w:w="11906" w:h="16838"/>)";
// Besides the four sides it carries header, footer and gutter, which lets a case show that
// rewriting the sides leaves those three as they were.
const std::string kA4 = pg(R"(w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0")");
// A paragraph; with `sect`, it ends a section whose properties are `sect`.
std::string p(const std::string& text, const std::string& sect = "") {
  // In WordprocessingML a section that ends before the document does keeps its properties in its
  // last paragraph, so this paragraph still belongs to the section it closes and the next one
  // starts a new section.
  const std::string ppr = sect.empty() ? "" : "<w:pPr><w:sectPr>" + sect + "</w:sectPr></w:pPr>";
  // The text is not escaped, so it must hold no markup characters.
  return "<w:p>" + ppr + "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}
// Properties of the last section, which sit directly in the body; callers append this after the
// final paragraph.
std::string body_sect(const std::string& inner) { return "<w:sectPr>" + inner + "</w:sectPr>"; }

// Every w:sectPr of the tree (nested ones too) as "child,child|attr=v attr=v"
// of its w:pgMar, in document order.
std::vector<std::string> sections_of(const xml::Element* root) {
  std::vector<std::string> out;
  for (const xml::Element* s : xml::iter(root, kWR + "sectPr")) {
    // The dash marks a section without a w:pgMar and so differs from one whose w:pgMar has no
    // attributes, which gives an empty string after the bar.
    std::string kids, mar = "-";
    for (const xml::Element* c : xml::elements(s)) {
      kids += (kids.empty() ? "" : ",") + std::string(xml::local_name(c));
      if (xml::local_name(c) != "pgMar") continue;
      mar.clear();
      // Cutting the length of the namespace prefix assumes that each attribute is in the w
      // namespace. Attributes keep the order the tree gives them, so the expected strings also pin
      // where a newly added side lands: left added to top=1440 reads "top=1440 left=1701".
      for (const auto& [k, v] : xml::attrs(c)) mar += (mar.empty() ? "" : " ") + k.substr(kWR.size()) + "=" + v;
    }
    out.push_back(kids + "|" + mar);
  }
  return out;
}

// One row of the table: the input, the profile and what a single call should report and leave
// behind.
struct Case {
  const char* name;
  std::string body;
  std::string profile;  // JSON
  // Counted from zero, so 1 with a one-paragraph cover points at the first paragraph after it;
  // nullopt leaves the choice of the first section to the main section.
  std::optional<std::size_t> body_start;
  // Compared in order, and an empty list also means that the result's changed flag must be false.
  std::vector<MarginChange> changes;
  std::vector<std::string> sections_after;  // sections_of after the call; empty: unchanged
};

const std::string kFull = R"(w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0")";

std::vector<Case> cases() {
  // A twip is 1/1440 inch, so 2.5 cm is 2.5 / 2.54 * 1440 = 1417.3, written as 1417.
  const std::string page25 = R"({"spec": {"page": {"top_cm": 2.5}}})";
  // Reports show centimetres with two decimals while the comparison is on twips, so 1418 against
  // 1417 is a change although both print as 2.50cm. A side that is missing or cannot be read, such
  // as "2,5", is reported as （默认）, whereas "1in" equals the wanted 2.54 cm and stays as written.
  // When several sections are written, the old value comes from the first of them: 200 twips gives
  // 0.35cm, and the later 300 is not reported.
  return {
      {"no spec", p("a") + body_sect(kPgSz), R"({"body": {}})", 0, {}, {}},
      {"no page", p("a") + body_sect(kPgSz), R"({"spec": {}})", 0, {}, {}},
      {"empty page", p("a") + body_sect(kPgSz), R"({"spec": {"page": {}}})", 0, {}, {}},
      {"null profile", p("a") + body_sect(kPgSz), "null", 0, {}, {}},
      {"spec not a record", p("a") + body_sect(kPgSz), R"({"spec": "x"})", 0, {}, {}},
      {"no section", p("a"), page25, 0, {}, {}},
      {"no side reads", p("a") + body_sect(kPgSz), R"({"spec": {"page": {"top_cm": "2.5厘米", "left_cm": null}}})", 0,
       {}, {}},
      {"2.5 cm is 1417", p("a") + body_sect(pg(R"(w:top="1417")")), page25, 0, {}, {}},
      {"1418 corrected to 1417", p("a") + body_sect(pg(R"(w:top="1418")")), page25, 0,
       {{"上", "2.50cm", "2.50cm"}}, {"pgMar|top=1417"}},
      {"missing side is the default", p("a") + body_sect(pg(R"(w:top="1440")")),
       R"({"spec": {"page": {"left_cm": 3}}})", 0, {{"左", "（默认）", "3.00cm"}}, {"pgMar|top=1440 left=1701"}},
      {"text value with blanks", p("a") + body_sect(pg(R"(w:top="1440")")),
       R"({"spec": {"page": {"top_cm": " 2.8 "}}})", 0, {{"上", "2.54cm", "2.80cm"}}, {"pgMar|top=1587"}},
      {"created complete, after pgSz and before cols",
       p("a") + body_sect(R"(<w:footerReference w:type="default" r:id="rId1"/>)" + kPgSz + R"(<w:cols w:space="425"/>)"),
       R"({"spec": {"page": {"top_cm": 3, "right_cm": 2}}})", 0,
       {{"上", "（默认）", "3.00cm"}, {"右", "（默认）", "2.00cm"}},
       {"footerReference,pgSz,pgMar,cols|top=1701 right=1134 bottom=1440 left=1800 header=851 footer=992 gutter=0"}},
      {"created at the front after the references", p("a") + body_sect(R"(<w:headerReference w:type="default" r:id="rId1"/><w:docGrid w:linePitch="312"/>)"),
       page25, 0, {{"上", "（默认）", "2.50cm"}},
       {"headerReference,pgMar,docGrid|top=1417 right=1800 bottom=1440 left=1800 header=851 footer=992 gutter=0"}},
      {"each side once, in side order", p("a") + body_sect(pg(R"(w:top="1" w:bottom="1" w:left="1" w:right="1")")),
       R"({"spec": {"page": {"right_cm": 2, "left_cm": 2, "bottom_cm": 2, "top_cm": 2}}})", 0,
       {{"上", "0.00cm", "2.00cm"}, {"下", "0.00cm", "2.00cm"}, {"左", "0.00cm", "2.00cm"}, {"右", "0.00cm", "2.00cm"}},
       {"pgMar|top=1134 bottom=1134 left=1134 right=1134"}},
      {"negative sides clamped, top and bottom signed", p("a") + body_sect(kA4),
       R"({"spec": {"page": {"top_cm": -1, "bottom_cm": -1, "left_cm": -1, "right_cm": "-0.5"}}})", 0,
       {{"上", "2.54cm", "-1.00cm"}, {"下", "2.54cm", "-1.00cm"}, {"左", "3.17cm", "0.00cm"}, {"右", "3.17cm", "0.00cm"}},
       {"pgMar|top=-567 right=0 bottom=-567 left=0 header=851 footer=992 gutter=0"}},
      {"an unreadable present side is written", p("a") + body_sect(pg(R"(w:top="2,5" w:left="1in")")),
       R"({"spec": {"page": {"top_cm": 2.5, "left_cm": 2.54}}})", 0, {{"上", "（默认）", "2.50cm"}},
       {"pgMar|top=1417 left=1in"}},
      {"cover section keeps its margins", p("封面", pg(R"(w:top="100")")) + p("第1章 绪论") + body_sect(pg(R"(w:top="100")")),
       page25, 1, {{"上", "0.18cm", "2.50cm"}}, {"pgMar|top=100", "pgMar|top=1417"}},
      {"every section from the body start on, reported once",
       p("封面", pg(R"(w:top="100")")) + p("第1章", pg(R"(w:top="200")")) + p("第2章") + body_sect(pg(R"(w:top="300")")),
       page25, 1, {{"上", "0.35cm", "2.50cm"}}, {"pgMar|top=100", "pgMar|top=1417", "pgMar|top=1417"}},
      {"without a body start, the main section on",
       p("封面", pg(R"(w:top="100")")) + p("1") + p("2") + p("3", pg(R"(w:top="200")")) + p("附") +
           body_sect(pg(R"(w:top="300")")),
       page25, std::nullopt, {{"上", "0.35cm", "2.50cm"}},
       {"pgMar|top=100", "pgMar|top=1417", "pgMar|top=1417"}},
      {"a tracked change's former properties are passed over",
       p("a") + body_sect(pg(R"(w:top="1440")") + R"(<w:sectPrChange w:id="1" w:author="x"><w:sectPr>)" +
                          pg(R"(w:top="900")") + "</w:sectPr></w:sectPrChange>"),
       page25, 0, {{"上", "2.54cm", "2.50cm"}}, {"pgMar,sectPrChange|top=1417", "pgMar|top=900"}},
      {"a body start past the last break: the main section", p("a", pg(R"(w:top="1")")) + p("b"), page25, 1,
       {{"上", "0.00cm", "2.50cm"}}, {"pgMar|top=1417"}},
  };
}

TEST(FixerMargins, Table) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // The extra declaration binds the r prefix, which the header and footer references in some
    // rows use for r:id.
    xml::Document d = xml::Document::parse(qmtest::w_document(c.body, " " + qmtest::kRDecl));
    // Taken before the call because the call edits the tree in place; rows without expected
    // sections are compared with this.
    const std::vector<std::string> before = sections_of(d.root());
    const MarginsResult got = _fix_sect_margins(d.root(), Json::parse(c.profile), c.body_start);
    EXPECT_EQ(got.changes, c.changes);
    EXPECT_EQ(got.changed, !c.changes.empty());
    EXPECT_EQ(sections_of(d.root()), c.sections_after.empty() ? before : c.sections_after);
    // An empty string means no element was found out of schema order, which matters most for rows
    // where a w:pgMar is inserted among existing children.
    EXPECT_EQ(qmtest::schema_order_fault(d.root()), "");
    // Over its own output the step changes and reports nothing.
    const std::string once = zudovudud::to_doc_xml(d.root());
    EXPECT_EQ(_fix_sect_margins(d.root(), Json::parse(c.profile), c.body_start).changes, std::vector<MarginChange>{});
    EXPECT_EQ(zudovudud::to_doc_xml(d.root()), once);
  }
}

// The checker reads the main section; after the repair it finds the
// profile's margins there, whichever section holds the body start.
TEST(FixerMargins, TheMainSectionReadsTheProfilesMargins) {
  // The cover has one paragraph and full margins, while the last section has three paragraphs and
  // only a page size, so its w:pgMar has to be created.
  xml::Document d = xml::Document::parse(qmtest::w_document(
      p("封面", kA4) + p("第1章 绪论") + p("正文") + p("正文") + body_sect(kPgSz), " " + qmtest::kRDecl));
  const Json profile = Json::parse(R"({"spec": {"page": {"top_cm": 2.5, "bottom_cm": 2.5, "left_cm": 3, "right_cm": 3}}})");
  // The result is ignored here, since this test judges the repair only by what the checker reads
  // back.
  _fix_sect_margins(d.root(), profile, 1);
  const Json m = zudovudud::margins(d.root());
  // Comparing the dumped text pins key order and string values as well as the numbers: 3 cm is
  // 1700.8 twips, hence 1701. Header, footer and gutter are not in the profile and come from the
  // defaults of a newly created w:pgMar.
  EXPECT_EQ(pyc::json::dumps(m), R"({"top": "1417", "bottom": "1417", "left": "1701", "right": "1701", "header": "851", "footer": "992", "gutter": "0"})");
}

}  // namespace
