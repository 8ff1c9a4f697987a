// Heading styles: the level-to-style map, resolution by id, by each name
// form and through the injected ids, the requirement a definition states,
// outline levels and indents written into definitions, and the injection
// into a styles part (duplicate ids, colliding ids under fresh ids, list
// numbering dropped, unreadable definitions skipped with a notice, the
// minimal heading definition); resolving and injecting twice gives the same
// targets and a canonically equal styles part; every written w:style is in
// schema order; the corpus templates' definitions replace no other style of
// the corpus theses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format_profile/format_profile.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/schema_order.hpp"
#include "xml/xml.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using namespace headings_fix;
using qmtest::kWR;

// Builds one w:style with its own namespace declarations, so it can be parsed alone as a
// definition and also be placed inside a styles part. The inner XML always follows w:name, and
// nothing is escaped, so names must not hold XML special characters.
std::string style(const std::string& id, const std::string& name, const std::string& inner = "",
                  const std::string& type = "paragraph") {
  return "<w:style " + qmtest::kWDecl + " w:type=\"" + type + "\" w:styleId=\"" + id + "\"><w:name w:val=\"" + name +
         "\"/>" + inner + "</w:style>";
}
std::string styles_part(const std::string& inner) { return qmtest::w_part("styles", inner); }
// Wraps the given styles in a whole part and reads the map from its root, the same way the corpus
// test reads a thesis.
zudovudud::StyleMap smap(const std::string& inner) {
  const xml::Document d = xml::Document::parse(styles_part(inner));
  return zudovudud::styles_from_root(d.root());
}
// Serialises the child elements without the element around them, so two elements can be compared
// by content even when their own tags or attributes differ.
std::string children_of(const xml::Element* el) {
  std::string s;
  for (const xml::Element* c : xml::elements(el)) s += xml::serialize(c);
  return s;
}
// The canonical form of a part as xmllint writes it.
std::string c14n(const std::string& bytes) {
  // The bytes go in through standard input, which the "-" argument asks for. Canonical XML evens
  // out attribute order, quoting and the form of empty elements, so what remains is a difference
  // in content. Input that is not well-formed fails the status check below.
  const pyc::ProcResult r =
      pyc::run_process({"/usr/bin/xmllint", "--c14n", "-"}, std::chrono::seconds(60), {}, nullptr, &bytes);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A default context for the calls whose notices a test does not look at.
const FixContext kCtx{};

// --- the level-to-style map --------------------------------------------------------------

TEST(FixerHeadingStyles, StyleMapFromProfile) {
  struct Row {
    const char* profile;
    LevelStyles want;
    // The number of entries that must be reported, which is not the number of entries dropped:
    // some are left out silently.
    int notices;
  };
  // An entry with an empty or absent styleId is dropped without a notice. A key that is no whole
  // number ("1.0", "x") or an entry that is no object costs one notice each, while " 2 " is
  // trimmed and accepted. If headingStyles is absent or no object, or the profile is null, the map
  // is simply empty.
  const std::vector<Row> rows = {
      {R"({"headingStyles": {"1": {"styleId": "a"}, "2": {"styleId": ""}, "3": {"name": "x"}}})", {{1, "a"}}, 0},
      {R"({"headingStyles": {" 2 ": {"styleId": "b"}, "1.0": {"styleId": "c"}, "x": {"styleId": "d"}}})", {{2, "b"}}, 2},
      {R"({"headingStyles": {"1": "Heading1", "2": [1], "3": {"styleId": "e"}}})", {{3, "e"}}, 2},
      {R"({"headingStyles": {}})", {}, 0},
      {R"({"headingStyles": "x"})", {}, 0},
      {R"({})", {}, 0},
      {"null", {}, 0},
  };
  for (const Row& r : rows) {
    std::ostringstream err;
    // Sends the notices into a string stream, where they can be counted.
    const FixContext ctx{true, &err};
    EXPECT_EQ(_style_map_from_profile(ctx, Json::parse(r.profile)), r.want) << r.profile;
    const std::string e = err.str();
    int n = 0;
    // Counts the notices by their prefix. The search goes on one byte past the last hit, or it
    // would find the same one for ever.
    for (std::size_t at = e.find("[样式定义注入跳过] "); at != std::string::npos; at = e.find("[样式定义注入跳过] ", at + 1)) ++n;
    EXPECT_EQ(n, r.notices) << r.profile << "\n" << e;
  }
}

// --- resolution -----------------------------------------------------------------------------

TEST(FixerHeadingStyles, Resolve) {
  struct Row {
    const char* name;
    std::string styles;
    std::string target;
    // The level is JSON because it may arrive as a whole number, a float or text; 2, 2.0 and "2"
    // must all resolve alike.
    Json lvl;
    std::string want;
    // Empty unless a row sets it, so most rows test resolution against the document's styles
    // alone.
    InjectedIds injected = {};
  };
  // The rows fix the order of resolution: an injected id, then the target as an id of the
  // document, then the first style with a heading name of the level, and at last the target
  // unchanged. The level and not the target picks the name, so target Heading3 at level 4 finds
  // "heading 4". Names must match whole after trimming, which rules out "Heading 1 Char" and "toc
  // heading1".
  const std::vector<Row> rows = {
      {"by id", style("Heading1", "x") + style("1", "heading 1"), "Heading1", 1, "Heading1"},
      {"by name heading N", style("1", "heading 1"), "Heading1", 1, "1"},
      {"Heading N", style("1", "Heading 1"), "Heading1", 1, "1"},
      {"标题 N", style("h", "标题 1"), "Heading1", 1, "h"},
      {"headingN", style("h", "Heading1"), "Heading1x", 1, "h"},
      {"标题N", style("h", "标题1"), "Heading1", 1, "h"},
      {"N级标题", style("h", "1级标题"), "Heading1", 1, "h"},
      {"padded with blanks and ideographic spaces", style("h", " \u3000heading 1\u3000"), "Heading1", 1, "h"},
      {"一级标题 never", style("h", "一级标题"), "Heading1", 1, "Heading1"},
      {"Heading 1 Char never", style("h", "Heading 1 Char", "", "character"), "Heading1", 1, "Heading1"},
      {"contents styles never", style("t", "toc heading1"), "Heading1", 1, "Heading1"},
      {"first match wins, any type", style("c", "heading 1", "", "character") + style("p", "heading 1"), "Heading1", 1,
       "c"},
      {"2", style("h2", "heading 2"), "Heading2", 2, "h2"},
      {"2.0", style("h2", "heading 2"), "Heading2", 2.0, "h2"},
      {"\"2\"", style("h2", "heading 2"), "Heading2", "2", "h2"},
      {"level 4 takes heading 4", style("h3", "heading 3") + style("h4", "heading 4"), "Heading3", 4, "h4"},
      {"empty target", style("h", "heading 1"), "", 1, ""},
      {"injected id first", style("Heading1", "heading 1"), "Heading1", 1, "Heading1-tpl",
       [] {
         // The definition wanted as Heading1 will be written as Heading1-tpl. Headings must go
         // there even though the document has a Heading1 of its own, which would otherwise win by
         // id.
         InjectedIds m;
         m.set("Heading1", "Heading1-tpl");
         return m;
       }()},
      {"injected under its own id", style("1", "heading 1"), "Heading1", 1, "Heading1",
       [] {
         // An entry that maps an id to itself still counts: without it, the name search would
         // choose the document's style "1".
         InjectedIds m;
         m.set("Heading1", "Heading1");
         return m;
       }()},
  };
  for (const Row& r : rows) {
    const zudovudud::StyleMap m = smap(r.styles);
    EXPECT_EQ(_resolve_heading_style(r.target, &m, r.lvl, &r.injected), r.want) << r.name;
  }
  // Without a style map there is nothing to look in, so the target comes back as it was given.
  EXPECT_EQ(_resolve_heading_style("Heading1", nullptr, 1), "Heading1");
}

// --- the requirement of a definition ----------------------------------------------------------

TEST(FixerHeadingStyles, StyleXmlToHspec) {
  // Wraps run properties into a complete style, so that a row needs to show only the property it
  // tests.
  const auto rpr = [](const std::string& inner) { return style("s", "n", "<w:rPr>" + inner + "</w:rPr>"); };
  // Only what a definition positively states becomes a requirement. Bold switched off gives
  // nothing rather than false, and a size of 30.5 is dropped because it is not whole. An empty
  // w:ascii falls back to w:hAnsi, but one naming a Chinese font does not, and then no en_font is
  // given. Indents and outline levels alone give no requirement.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {rpr("<w:b/>"), R"({"bold": true})"},
      {rpr(R"(<w:b w:val="0"/>)"), "null"},
      {rpr(R"(<w:b w:val="false"/>)"), "null"},
      {rpr(R"(<w:b w:val="off"/>)"), "null"},
      {rpr(R"(<w:b w:val="1"/>)"), R"({"bold": true})"},
      {rpr(R"(<w:rFonts w:eastAsia="黑体" w:ascii="宋体" w:hAnsi="Times New Roman"/>)"), R"({"zh_font": "黑体"})"},
      {rpr(R"(<w:rFonts w:hAnsi="Times New Roman"/>)"), R"({"en_font": "Times New Roman"})"},
      {rpr(R"(<w:rFonts w:ascii="" w:hAnsi="Arial"/>)"), R"({"en_font": "Arial"})"},
      {rpr(R"(<w:sz w:val="30"/>)"), R"({"sz": 30})"},
      {rpr(R"(<w:sz w:val="30.5"/>)"), "null"},
      {style("s", "n", R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"), R"({"align": "center"})"},
      {style("s", "n", R"(<w:pPr><w:jc w:val="distribute"/></w:pPr>)"), R"({"align": "both"})"},
      {style("s", "n", R"(<w:pPr><w:ind w:firstLine="480"/><w:outlineLvl w:val="0"/></w:pPr>)"), "null"},
      {rpr(R"(<w:rFonts w:eastAsia="黑体"/><w:b/><w:sz w:val="32"/>)") , R"({"zh_font": "黑体", "sz": 32, "bold": true})"},
      {"<w:style", "null"},
      {"", "null"},
      {"<w:p " + qmtest::kWDecl + "><w:rPr><w:b/></w:rPr></w:p>", "null"},
  };
  for (const auto& [text, want] : rows) {
    const std::optional<Json> got = _style_xml_to_hspec(text);
    // "null" stands for no requirement at all. The rest is compared as dumped text, so the order
    // of the keys counts too.
    EXPECT_EQ(got ? pyc::json::dumps(*got) : "null", want) << text;
  }
  EXPECT_EQ(_style_xml_to_hspec(std::nullopt), std::nullopt);
}

// --- outline levels and indents ----------------------------------------------------------------

TEST(FixerHeadingStyles, InjectOutline) {
  struct Row {
    std::string inner;  // the style's children after w:name
    // JSON rather than an integer, so that rows can pass text, fractions and values out of range.
    Json level;
    std::string want;   // the children after w:name
  };
  // Two outline levels, one of them ahead of w:jc where the schema does not allow it. The result
  // must have a single one, behind w:jc.
  const std::string two = R"(<w:pPr><w:outlineLvl w:val="3"/><w:jc w:val="center"/><w:outlineLvl w:val="4"/></w:pPr>)";
  // The value written is the level less one, as Word counts from zero: level 1 gives 0 and level 3
  // gives 2. Level 0 gives 9, which is body text. Levels such as 12, -1, 2.5 or "x" leave the
  // definition as it was. A w:pPr that has to be created goes before w:rPr, and the new element
  // goes before w:pPrChange.
  const std::vector<Row> rows = {
      {two, 1, R"(<w:pPr><w:jc w:val="center"/><w:outlineLvl w:val="0"/></w:pPr>)"},
      {two, 3, R"(<w:pPr><w:jc w:val="center"/><w:outlineLvl w:val="2"/></w:pPr>)"},
      {two, 0, R"(<w:pPr><w:jc w:val="center"/><w:outlineLvl w:val="9"/></w:pPr>)"},
      {two, "2", R"(<w:pPr><w:jc w:val="center"/><w:outlineLvl w:val="1"/></w:pPr>)"},
      {two, 2.0, R"(<w:pPr><w:jc w:val="center"/><w:outlineLvl w:val="1"/></w:pPr>)"},
      {two, 12, two},
      {two, -1, two},
      {two, 2.5, two},
      {two, "x", two},
      {"", 1, R"(<w:pPr><w:outlineLvl w:val="0"/></w:pPr>)"},
      {R"(<w:basedOn w:val="a"/><w:rPr><w:b/></w:rPr>)", 2,
       R"(<w:basedOn w:val="a"/><w:pPr><w:outlineLvl w:val="1"/></w:pPr><w:rPr><w:b/></w:rPr>)"},
      {R"(<w:pPr><w:ind w:left="0"/><w:pPrChange w:id="1"><w:pPr/></w:pPrChange></w:pPr>)", 1,
       R"(<w:pPr><w:ind w:left="0"/><w:outlineLvl w:val="0"/><w:pPrChange w:id="1"><w:pPr/></w:pPrChange></w:pPr>)"},
  };
  for (const Row& r : rows) {
    const std::string out = inject_outline(style("s", "n", r.inner), r.level);
    // Both sides are parsed and serialised again, so differences in how the text is written do not
    // matter.
    const xml::Document got = xml::Document::parse(out), want = xml::Document::parse(style("s", "n", r.want));
    EXPECT_EQ(children_of(got.root()), children_of(want.root())) << r.inner << " " << r.level;
    // Rows that expect no change are left out, because their input is itself out of schema order
    // and would be reported.
    if (r.want != r.inner) EXPECT_EQ(qmtest::schema_order_fault(got.root()), "") << r.inner;
  }
  // Throws both on text that does not parse and on XML whose root is no w:style. Callers have to
  // catch this if one bad definition is not to end the run.
  EXPECT_THROW(inject_outline("<w:style", 1), pyc::Error);
  EXPECT_THROW(inject_outline("<p/>", 1), pyc::Error);
}

TEST(FixerHeadingStyles, RemoveIndent) {
  // Only a w:ind inside the style's w:pPr is removed. One placed under w:rPr stays, and a
  // definition without an indent comes back with the same content.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"(<w:pPr><w:ind w:firstLine="480"/><w:jc w:val="center"/></w:pPr>)", R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"},
      {R"(<w:pPr><w:jc w:val="center"/></w:pPr>)", R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"},
      {R"(<w:rPr><w:ind/></w:rPr>)", R"(<w:rPr><w:ind/></w:rPr>)"},
      {"", ""},
  };
  for (const auto& [in, want] : rows) {
    const xml::Document got = xml::Document::parse(_remove_indent_from_style_xml(style("s", "n", in)));
    const xml::Document w = xml::Document::parse(style("s", "n", want));
    EXPECT_EQ(children_of(got.root()), children_of(w.root())) << in;
  }
  EXPECT_THROW(_remove_indent_from_style_xml("x"), pyc::Error);
}

// --- definitions from the profile ---------------------------------------------------------------

TEST(FixerHeadingStyles, CollectNeedDefs) {
  // Four entries, each taking its own way through the collection: complete, without a name, with
  // broken XML, and with empty XML.
  Json profile = Json::object();
  profile["headingStyles"] = Json::object();
  // The entry's name 标题 1 differs from the name inside the definition, so the test can tell which
  // one is kept. The outline_level asks for an outline level that the definition lacks.
  profile["headingStyles"]["1"] = {{"styleId", "T1"}, {"name", "标题 1"}, {"level", 1}, {"outline_level", 1},
                                   {"xml", style("T1", "heading 1", R"(<w:pPr><w:ind w:firstLine="480"/></w:pPr>)")}};
  // Has no name of its own, so the name must come from the definition. Its indent is there to be
  // removed.
  profile["headingStyles"]["2"] = {{"styleId", "T2"}, {"level", 2},
                                   {"xml", style("T2", "heading 2", R"(<w:pPr><w:ind w:firstLine="480"/></w:pPr>)")}};
  profile["headingStyles"]["3"] = {{"styleId", "T3"}, {"level", 3}, {"xml", "<w:style"}};
  profile["headingStyles"]["4"] = {{"styleId", "T4"}, {"level", 4}, {"xml", ""}};
  // Level 2 asks for an indent of zero as a number, which removes w:ind from the definition. Level
  // 1 gives the zero as text, and that does not count as a request.
  profile["levels"] = {{"2", {{"indent_chars", 0}}}, {"1", {{"indent_type", "first"}, {"indent_chars", "0"}}}};
  std::ostringstream err;
  const NeedDefs defs = _collect_need_defs(FixContext{true, &err}, profile);
  // T1 and T2 remain. An entry whose XML is broken or empty gives no definition, and it does not
  // keep the others from being collected.
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs.at("T1").name, "标题 1");
  EXPECT_EQ(defs.at("T1").level, 1);
  EXPECT_NE(defs.at("T1").xml.find("outlineLvl"), std::string::npos);
  EXPECT_NE(defs.at("T1").xml.find("w:ind"), std::string::npos);  // "0" as text asks for nothing
  EXPECT_EQ(defs.at("T2").name, "heading 2");                     // the definition's name
  EXPECT_EQ(defs.at("T2").xml.find("w:ind"), std::string::npos);
  // rfind with position 0 tests whether the text begins with the prefix. The notice must also name
  // the style, so the reader can tell which definition was left out.
  EXPECT_EQ(err.str().rfind("[样式定义注入跳过] ", 0), 0u) << err.str();
  EXPECT_NE(err.str().find("T3"), std::string::npos);
}

// --- injection -----------------------------------------------------------------------------------

struct Source {
  // Declared before path, because path is initialised from it and the file has to lie in a
  // directory that still exists while the test runs.
  qmtest::TempDir dir;
  std::filesystem::path path;
  explicit Source(const std::string& styles_inner, bool with_styles = true) : path(dir / "in.docx") {
    qmtest::Parts extra;
    // Leaving the part out gives a package with no styles at all, the case in which injection must
    // fail.
    if (with_styles) extra.emplace_back("word/styles.xml", styles_part(styles_inner));
    qmtest::make_docx(path, "<w:p/>", extra);
  }
};

NeedDefs defs_of(const std::vector<std::pair<std::string, StyleDef>>& v) {
  NeedDefs d;
  // Definitions are set in the order of the list, so a row controls the order in which they are
  // handed over.
  for (const auto& [k, def] : v) d.set(k, def);
  return d;
}

// The styles of a part as (id, name, serialised children) in order.
std::vector<std::string> styles_in(const std::string& part) {
  // Gives one string per style, its id, a bar and its serialised children, in the order of the
  // part. Order is thus part of what gets compared, and a style without an id shows as "-".
  const xml::Document d = xml::Document::parse(part);
  std::vector<std::string> out;
  for (const xml::Element* s : xml::children(d.root(), kWR + "style"))
    out.push_back(xml::attr(s, kWR + "styleId").value_or("-") + "|" + children_of(s));
  return out;
}

TEST(FixerHeadingStyles, Inject) {
  // Numbering appears twice, in the current properties and in the recorded earlier ones under
  // w:pPrChange. Both refer to a numbering list of the template, which means nothing in the target
  // document.
  const std::string h1 = style("Heading1", "heading 1", R"(<w:next w:val="Heading1"/><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="3"/></w:numPr><w:jc w:val="center"/><w:pPrChange w:id="1"><w:pPr><w:numPr><w:numId w:val="3"/></w:numPr><w:ind w:left="1"/></w:pPr></w:pPrChange></w:pPr>)");
  // The same definition after injection: both w:numPr are gone, while w:jc and the old indent
  // stay, so the removal takes no neighbour with it.
  const std::string h1_clean = R"(<w:name w:val="heading 1"/><w:next w:val="Heading1"/><w:pPr><w:jc w:val="center"/><w:pPrChange w:id="1"><w:pPr><w:ind w:left="1"/></w:pPr></w:pPrChange></w:pPr>)";
  struct Row {
    const char* name;
    std::string styles;
    NeedDefs defs;
    std::vector<std::string> want;  // styles_in of the result, the children in the w namespace as written here
    // From the id an entry asks for to the id its definition is written under; the two differ only
    // when the id is taken by another style.
    InjectedIds ids;
  };
  const auto ids_of = [](std::vector<std::pair<std::string, std::string>> v) {
    InjectedIds m;
    for (auto& [k, x] : v) m.set(k, x);
    return m;
  };
  // A style with the entry's id is replaced in place if its name is the entry's, the definition's
  // or a heading name of the level. Otherwise it stays, and the definition goes in as a5-tpl, or
  // as a5-tpl2 if that too belongs to another style. A w:next that pointed at the definition
  // itself follows it to the new id; one that points elsewhere is kept.
  const std::vector<Row> rows = {
      {"replaces the document's heading style, numbering dropped",
       style("Normal", "Normal") + style("Heading1", "Heading 1", "<w:basedOn w:val=\"Normal\"/>"),
       defs_of({{"Heading1", {h1, "heading 1", 1}}}),
       {"Normal|<w:name w:val=\"Normal\"/>", "Heading1|" + h1_clean},
       ids_of({{"Heading1", "Heading1"}})},
      {"two styles of the id: only the first goes",
       style("Heading1", "heading 1", "<w:uiPriority w:val=\"1\"/>") + style("Heading1", "heading 1", "<w:uiPriority w:val=\"2\"/>"),
       defs_of({{"Heading1", {h1, "heading 1", 1}}}),
       {"Heading1|" + h1_clean, "Heading1|<w:name w:val=\"heading 1\"/><w:uiPriority w:val=\"2\"/>"},
       ids_of({{"Heading1", "Heading1"}})},
      {"an id the document lacks is added", style("Normal", "Normal"), defs_of({{"Heading1", {h1, "heading 1", 1}}}),
       {"Normal|<w:name w:val=\"Normal\"/>", "Heading1|" + h1_clean}, ids_of({{"Heading1", "Heading1"}})},
      {"the entry's name counts, trimmed and in any case", style("a5", " Title One ", "<w:b/>"),
       defs_of({{"a5", {style("a5", "x"), "title one", 1}}}), {"a5|<w:name w:val=\"x\"/>"}, ids_of({{"a5", "a5"}})},
      {"a colliding id gets a fresh one",
       style("a5", "header", "<w:uiPriority w:val=\"99\"/>"),
       defs_of({{"a5", {style("a5", "heading 1", "<w:next w:val=\"a5\"/>"), "heading 1", 1}}}),
       {"a5|<w:name w:val=\"header\"/><w:uiPriority w:val=\"99\"/>",
        "a5-tpl|<w:name w:val=\"heading 1\"/><w:next w:val=\"a5-tpl\"/>"},
       ids_of({{"a5", "a5-tpl"}})},
      {"a fresh id of another style's name is passed over",
       style("a5", "header") + style("a5-tpl", "other"),
       defs_of({{"a5", {style("a5", "heading 1", "<w:next w:val=\"Normal\"/>"), "heading 1", 1}}}),
       {"a5|<w:name w:val=\"header\"/>", "a5-tpl|<w:name w:val=\"other\"/>",
        "a5-tpl2|<w:name w:val=\"heading 1\"/><w:next w:val=\"Normal\"/>"},
       ids_of({{"a5", "a5-tpl2"}})},
      {"a fresh id of the entry's name is reused",
       style("a5", "header") + style("a5-tpl", "heading 1", "<w:b/>") + style("z", "z"),
       defs_of({{"a5", {style("a5", "heading 1"), "heading 1", 1}}}),
       {"a5|<w:name w:val=\"header\"/>", "a5-tpl|<w:name w:val=\"heading 1\"/>", "z|<w:name w:val=\"z\"/>"},
       ids_of({{"a5", "a5-tpl"}})},
      {"a definition of another id is given the entry's, its w:next too",
       style("Normal", "Normal") + style("Heading1", "heading 1"),
       defs_of({{"Heading1", {style("Foo", "heading 1", "<w:next w:val=\"Foo\"/>"), "标题 1", 1}}}),
       {"Normal|<w:name w:val=\"Normal\"/>", "Heading1|<w:name w:val=\"heading 1\"/><w:next w:val=\"Heading1\"/>"},
       ids_of({{"Heading1", "Heading1"}})},
      {"a style of the name the definition carries is an earlier run's",
       style("a5", "header") + style("a5-tpl", "Chapter", "<w:b/>"),
       defs_of({{"a5", {style("a5", "Chapter"), "章标题", 1}}}),
       {"a5|<w:name w:val=\"header\"/>", "a5-tpl|<w:name w:val=\"Chapter\"/>"},
       ids_of({{"a5", "a5-tpl"}})},
      {"unreadable definitions are passed over", style("Heading2", "heading 2"),
       defs_of({{"Heading2", {"<w:style", "heading 2", 2}}, {"X", {"<w:p " + qmtest::kWDecl + "/>", "x", 3}},
                {"Y", {"", "y", 3}}}),
       {"Heading2|<w:name w:val=\"heading 2\"/>"},
       ids_of({{"Heading2", "Heading2"}, {"X", "X"}, {"Y", "Y"}})},
      {"children put into schema order",
       style("Normal", "Normal"),
       defs_of({{"H", {style("H", "heading 1", R"(<w:rPr><w:b/></w:rPr><w:qFormat/><w:basedOn w:val="Normal"/><w:uiPriority w:val="9"/>)"), "heading 1", 1}}}),
       {"Normal|<w:name w:val=\"Normal\"/>",
        R"(H|<w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:uiPriority w:val="9"/><w:qFormat/><w:rPr><w:b/></w:rPr>)"},
       ids_of({{"H", "H"}})},
      {"nothing to inject", style("Normal", "Normal"), {}, {"Normal|<w:name w:val=\"Normal\"/>"}, {}},
      {"the minimal heading definition", style("a", "Normal"), defs_of({{"Heading2", _minimal_heading_def("Heading2", 2, "a")}}),
       {"a|<w:name w:val=\"Normal\"/>",
        R"(Heading2|<w:name w:val="heading 2"/><w:basedOn w:val="a"/><w:next w:val="a"/><w:uiPriority w:val="9"/><w:qFormat/><w:pPr><w:keepNext/><w:keepLines/><w:outlineLvl w:val="1"/></w:pPr>)"},
       ids_of({{"Heading2", "Heading2"}})},
  };
  for (const Row& r : rows) {
    // Adds the row's name to every failure inside the loop, as the rows share the same checks.
    SCOPED_TRACE(r.name);
    Source src(r.styles);
    // The ids are worked out from the style map alone, before anything is written, and must agree
    // with what injection then does. Unreadable definitions are in this map as well, although no
    // style is written for them.
    EXPECT_EQ(_injected_ids(smap(r.styles), r.defs).items(), r.ids.items());
    std::ostringstream err;
    const FixContext ctx{true, &err};
    zudovudud::Archive z(src.path);
    const std::string out = _inject_style_defs(ctx, z, r.defs);
    // The part must begin with the XML declaration on a line of its own.
    EXPECT_EQ(out.rfind(std::string(xml::kDeclaration) + "\n", 0), 0u);
    // The expected children are written with the fixtures' declarations; compare parsed trees.
    std::vector<std::string> want;
    // The expected children are plain text and the result went through the serialiser. Both are
    // put into the same wrapper, parsed and serialised again, so that namespace declarations
    // cannot make equal content look different.
    for (const std::string& s : r.want) {
      // The first bar ends the id, so an id used in a row must not contain one.
      const std::size_t bar = s.find('|');
      const xml::Document d = xml::Document::parse(style(s.substr(0, bar), "x", ""));
      const xml::Document k = xml::Document::parse("<k " + qmtest::kWDecl + ">" + s.substr(bar + 1) + "</k>");
      want.push_back(s.substr(0, bar) + "|" + children_of(k.root()));
    }
    std::vector<std::string> got;
    for (const std::string& s : styles_in(out)) {
      const std::size_t bar = s.find('|');
      const xml::Document k = xml::Document::parse("<k " + qmtest::kWDecl + ">" + s.substr(bar + 1) + "</k>");
      got.push_back(s.substr(0, bar) + "|" + children_of(k.root()));
    }
    // Compares the complete list, so a style that was lost, doubled or moved fails here as well as
    // one with wrong children.
    EXPECT_EQ(got, want);
    EXPECT_EQ(qmtest::schema_order_fault(xml::Document::parse(out).root()), "");
    // The row that expects notices is recognised by the word "unreadable" in its name. Renaming
    // it, or using the word in another row, changes what is checked.
    const bool bad = std::string(r.name).find("unreadable") != std::string::npos;
    // Works both ways: the bad row must produce a notice and the other rows must produce none.
    EXPECT_EQ(err.str().empty(), !bad) << err.str();
    if (bad) EXPECT_EQ(err.str().rfind("[样式定义注入跳过] ", 0), 0u);
  }
}

TEST(FixerHeadingStyles, InjectWithoutStylesPartThrows) {
  Source src("", false);
  zudovudud::Archive z(src.path);
  // Throws although there is no definition to inject: without a styles part there is nothing to
  // return.
  EXPECT_THROW(_inject_style_defs(kCtx, z, {}), pyc::Error);
}

// Resolving and injecting over the output again gives the same targets and
// a canonically equal styles part, with a colliding id, a definition under
// its own id and a minimal definition.
TEST(FixerHeadingStyles, TwiceIsOnce) {
  // Set up for three cases: a5 belongs to a header style and collides with the profile's a5,
  // heading 2 exists under the id "2", and there is no style for level 3.
  const std::string doc_styles = style("Normal", "Normal") + style("a5", "header") + style("2", "heading 2");
  Json profile = Json::object();
  profile["headingStyles"] = {
      {"1", {{"styleId", "a5"}, {"name", "heading 1"}, {"level", 1}, {"outline_level", 1},
             {"xml", style("a5", "heading 1", "<w:next w:val=\"Normal\"/><w:rPr><w:b/></w:rPr>")}}},
      {"2", {{"styleId", "Heading2"}, {"name", "heading 2"}, {"level", 2},
             {"xml", style("Heading2", "heading 2", "<w:rPr><w:sz w:val=\"30\"/></w:rPr>")}}}};
  qmtest::TempDir dir;
  std::filesystem::path cur = dir / "run0.docx";
  qmtest::make_docx(cur, "<w:p/>", {{"word/styles.xml", styles_part(doc_styles)}});
  std::vector<std::vector<std::string>> targets;
  std::vector<std::string> parts;
  // Goes through the steps in the order they depend on each other: read the styles, collect the
  // definitions, fix their ids, resolve the targets, add minimal definitions, inject. The second
  // round reads the file the first one wrote.
  for (int run = 1; run <= 2; ++run) {
    const zudovudud::StyleMap m = zudovudud::load_styles(cur);
    NeedDefs defs = _collect_need_defs(kCtx, profile);
    const InjectedIds ids = _injected_ids(m, defs);
    const LevelStyles lv = _style_map_from_profile(kCtx, profile);
    std::set<std::string> injected;
    // The ids the definitions will be written under. A target in this set is going to exist even
    // if the document does not have it yet.
    for (const auto& [sid, out_id] : ids) injected.insert(out_id);
    std::vector<std::string> t;
    for (std::int64_t level : {1, 2, 3}) {
      // Level 3 has no entry in the profile, so it takes its id from the built-in table.
      const std::string wanted = lv.count(level) ? lv.at(level) : STYLE_FOR.at(level);
      const std::string target = _resolve_heading_style(wanted, &m, level, &ids);
      t.push_back(target);
      // Only a target that is neither in the document nor about to be injected gets a minimal
      // definition. In the first round that is Heading3; in the second the file already has it, so
      // nothing is added.
      if (!m.contains(target) && !injected.count(target))
        defs.set(target, _minimal_heading_def(target, level, m.default_paragraph_style()));
    }
    targets.push_back(t);
    std::string part;
    {
      // The inner block closes the archive before the same file is read again as the source of the
      // next one.
      zudovudud::Archive z(cur);
      part = _inject_style_defs(kCtx, z, defs);
    }
    // Canonical form, so the rounds are compared by content and not by how the bytes happen to be
    // written.
    parts.push_back(c14n(part));
    zudovudud::Replacements r;
    r.set("word/styles.xml", part);
    const std::filesystem::path next = dir / ("run" + std::to_string(run) + ".docx");
    // Each round writes a new file, as the source cannot be overwritten while its other parts are
    // still being copied from it.
    zudovudud::write_docx_files(cur, next, r);
    cur = next;
  }
  // a5 is taken by the header style, so level 1 goes to a5-tpl. Level 2 goes to Heading2, because
  // its definition is injected under that id and this wins over the document's style "2". Level 3
  // falls back to Heading3.
  EXPECT_EQ(targets[0], (std::vector<std::string>{"a5-tpl", "Heading2", "Heading3"}));
  // In the second round a5-tpl already carries the name heading 1, so it is recognised and reused.
  // If it were not, the target would become a5-tpl2 and the styles would grow with each run.
  EXPECT_EQ(targets[1], targets[0]);
  EXPECT_EQ(parts[1], parts[0]);
  // Makes sure that the minimal definition really was written, since two parts lacking it would be
  // equal too.
  EXPECT_NE(parts[0].find("w:styleId=\"Heading3\""), std::string::npos);
}

// --- the corpus ----------------------------------------------------------------------------------

// The heading definitions of each corpus template, injected into each corpus
// thesis, replace only the thesis's styles that the entry owns (same id and
// the entry's name or a heading name of its level): every other w:style stays
// canonically equal. Colliding ids and the fresh ids given are printed.
TEST(FixerHeadingStylesCorpus, InjectionReplacesNoOtherStyle) {
  QM_REQUIRE_CORPUS();
  std::vector<std::filesystem::path> templates, theses;
  for (const auto& e : std::filesystem::directory_iterator(qmtest::corpus_path("templates")))
    if (e.path().extension() == ".docx") templates.push_back(e.path());
  for (const auto& e : std::filesystem::directory_iterator(qmtest::corpus_path("theses")))
    if (e.path().extension() == ".docx") theses.push_back(e.path());
  // Directory order is unspecified; sorting makes the printed list and the first failure the same
  // on every run.
  std::sort(templates.begin(), templates.end());
  std::sort(theses.begin(), theses.end());
  // With an empty folder the loops below would do nothing, and the comparisons would pass without
  // having tested a thing.
  ASSERT_FALSE(templates.empty());
  ASSERT_FALSE(theses.empty());
  int injected = 0;
  for (const auto& t : templates) {
    Json profile = format_profile::extract(t);
    // Heading styles are normalised before the definitions are collected from the profile, so the
    // collection works on the adjusted entries.
    zudovudud::normalize_heading_styles(profile);
    std::ostringstream err;
    const NeedDefs defs = _collect_need_defs(FixContext{true, &err}, profile);
    // Any notice means that a definition was left out. It would also upset the count further down,
    // which expects one style for each definition.
    EXPECT_EQ(err.str(), "") << t.filename();
    for (const auto& th : theses) {
      SCOPED_TRACE(t.filename().string() + " -> " + th.filename().string());
      zudovudud::Archive z(th);
      // Read from the archive before injection, as the state against which the result is compared.
      const std::optional<xml::Document> before = zudovudud::_read_zip_xml(z, "word/styles.xml");
      ASSERT_TRUE(before);
      const zudovudud::StyleMap m = zudovudud::styles_from_root(before->root());
      const InjectedIds ids = _injected_ids(m, defs);
      const std::string out = _inject_style_defs(kCtx, z, defs);
      const xml::Document after = xml::Document::parse(out);
      EXPECT_EQ(qmtest::schema_order_fault(after.root()), "");
      // Which of the thesis's styles may go: the first of each id written,
      // whose place the definition takes (or which it follows at the end).
      std::set<std::string> written;
      // Uses the ids written and not the ids asked for, so a colliding style of the thesis is not
      // in this set and has to come through unchanged.
      for (const auto& [sid, out_id] : ids) written.insert(out_id);
      // Returns the styles that injection should not have touched, serialised and in order. With
      // judge set, it also checks that each style left out was the entry's to replace.
      const auto rest = [&](const xml::Element* styles_root, bool judge) {
        std::vector<std::string> out;
        std::set<std::string> seen;
        for (const xml::Element* s : xml::children(styles_root, kWR + "style")) {
          const std::string id = xml::attr(s, kWR + "styleId").value_or("");
          // Keeps a style if its id was not written, or if it is a later duplicate of a written
          // id. Just the first style of such an id is left out, because only that one is replaced.
          // The insert runs for written ids alone, so duplicates of other ids are all kept.
          if (!written.count(id) || !seen.insert(id).second) {
            out.push_back(xml::serialize(s));
            continue;
          }
          // Not judged for the result, where the first style of a written id is the injected
          // definition itself.
          if (!judge) continue;
          // Replaced: the entry owns it, by the test's own reading of names.
          const xml::Element* n = xml::first_child(s, kWR + "name");
          // Worked out here rather than by the code under test, so a mistake in its reading of
          // names cannot hide itself.
          const std::string name = pyc::lower(pyc::strip(n ? xml::attr(n, kWR + "val").value_or("") : ""));
          for (const auto& [sid, out_id] : ids) {
            // Goes back from the written id to the entry it came from, whose name and level decide
            // the ownership.
            if (out_id != id) continue;
            const StyleDef& def = defs.at(sid);
            // An entry without a level yields "?", which matches no ordinary heading name, so only
            // its own name can justify a replacement.
            const std::string lvl = def.level ? std::to_string(*def.level) : "?";
            const bool owns = name == pyc::lower(pyc::strip(def.name)) || name == "heading " + lvl ||
                              name == "标题 " + lvl || name == "heading" + lvl || name == "标题" + lvl ||
                              name == lvl + "级标题";
            EXPECT_TRUE(owns) << id << " named " << name << " replaced by " << def.name;
          }
        }
        return out;
      };
      // The same filter runs on both sides. What is left must be equal in content and order, which
      // shows that injection neither changed nor moved the other styles.
      EXPECT_EQ(rest(after.root(), false), rest(before->root(), true));
      // The untouched styles plus one for each definition: nothing was written twice and no
      // definition was lost.
      EXPECT_EQ(xml::children(after.root(), kWR + "style").size(),
                rest(before->root(), false).size() + defs.size());
      for (const auto& [sid, out_id] : ids) {
        ++injected;
        // Only renamed definitions are printed. In that case the thesis has a style under sid, the
        // one that forced the fresh id, so m.at(sid) finds it.
        if (out_id != sid)
          std::cout << "[corpus] " << t.filename().string() << " -> " << th.filename().string() << ": " << sid << " ("
                    << defs.at(sid).name << ") collides with " << pyc::strip(m.at(sid).name.value_or(""))
                    << ", injected as " << out_id << "\n";
      }
    }
  }
  // Guards against templates that give no heading definitions at all, with which the loops would
  // have proved nothing.
  EXPECT_GT(injected, 0);
}

}  // namespace
