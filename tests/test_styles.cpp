// Run and paragraph property maps, the style map and its default paragraph
// style, style chains, effective fonts and sizes, page margins, table edges
// and the measure reader.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

using namespace zudovudud;
using pyc::json::Json;

namespace {

const std::string& kW = qmtest::kWDecl;

using qmtest::w_fragment;

std::string dump(const Json& j) { return pyc::json::dumps(j); }
std::string dump_text(const std::string& json_text) { return dump(pyc::json::loads_or_throw(json_text)); }

std::string styles_part(const std::string& inner) { return qmtest::w_part("styles", inner); }

StyleMap styles_of(const std::string& inner) {
  const xml::Document d = xml::Document::parse(styles_part(inner));
  return styles_from_root(d.root());
}

ParaRecord record(std::optional<std::string> style, const std::string& rpr_json = "{}") {
  ParaRecord r;
  r.style = std::move(style);
  r.rpr = pyc::json::loads_or_throw(rpr_json);
  return r;
}

}  // namespace

// --- run properties -----------------------------------------------------------

TEST(RunProps, Map) {
  struct Case {
    const char* xml;
    const char* want;
  };
  const Case cases[] = {
      {"<w:rPr/>", "{}"},
      {R"(<w:rPr><w:rFonts w:ascii="Arial"/></w:rPr>)", R"({"ascii":"Arial","eastAsia":null,"hAnsi":null})"},
      {R"(<w:rPr><w:b/><w:sz w:val="21"/><w:rFonts w:hAnsi="H" w:eastAsia="宋体" w:ascii="A"/></w:rPr>)",
       R"({"ascii":"A","eastAsia":"宋体","hAnsi":"H","sz":"21","bold":true})"},
      {R"(<w:rPr><w:sz/></w:rPr>)", R"({"sz":null})"},
      // Values stay as written, units included; nothing is parsed.
      {R"(<w:rPr><w:sz w:val="12pt"/></w:rPr>)", R"({"sz":"12pt"})"},
      {R"(<w:rPr><w:sz w:val=""/></w:rPr>)", R"({"sz":""})"},
      // An unprefixed val is in no namespace and does not count.
      {R"(<w:rPr><w:sz val="24"/></w:rPr>)", R"({"sz":null})"},
      // The first of two, direct children only; theme fonts, szCs, bCs unread.
      {R"(<w:rPr><w:sz w:val="24"/><w:sz w:val="30"/></w:rPr>)", R"({"sz":"24"})"},
      {R"(<w:rPr><w:rPrChange><w:rPr><w:sz w:val="30"/><w:b/></w:rPr></w:rPrChange></w:rPr>)", "{}"},
      {R"(<w:rPr><w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorEastAsia"/><w:szCs w:val="21"/><w:bCs/></w:rPr>)",
       R"({"ascii":null,"eastAsia":null,"hAnsi":null})"},
  };
  for (const auto& c : cases) {
    const xml::Document d = w_fragment(c.xml);
    EXPECT_EQ(dump(_rpr_to_dict(d.root())), dump_text(c.want)) << c.xml;
  }
  EXPECT_EQ(dump(_rpr_to_dict(nullptr)), "{}");
}

TEST(RunProps, BoldValues) {
  struct Case {
    const char* b;
    bool bold;
  };
  const Case cases[] = {
      {"<w:b/>", true},
      {R"(<w:b w:val="false"/>)", false}, {R"(<w:b w:val="0"/>)", false}, {R"(<w:b w:val="off"/>)", false},
      {R"(<w:b w:val="FALSE"/>)", false}, {R"(<w:b w:val="Off"/>)", false}, {R"(<w:b w:val="fAlSe"/>)", false},
      {R"(<w:b w:val="true"/>)", true},   {R"(<w:b w:val="1"/>)", true},    {R"(<w:b w:val="on"/>)", true},
      {R"(<w:b w:val="ON"/>)", true},     {R"(<w:b w:val=""/>)", true},     {R"(<w:b w:val="no"/>)", true},
      {R"(<w:b w:val=" 0"/>)", true},     {R"(<w:b w:val="00"/>)", true},   {R"(<w:b w:val="ｏｆｆ"/>)", true},
  };
  for (const auto& c : cases) {
    const xml::Document d = w_fragment(std::string("<w:rPr>") + c.b + "</w:rPr>");
    const PropMap m = _rpr_to_dict(d.root());
    ASSERT_TRUE(m.contains("bold")) << c.b;
    EXPECT_EQ(m["bold"].get<bool>(), c.bold) << c.b;
  }
  EXPECT_TRUE(on_off_value(std::nullopt));
}

// --- paragraph properties -------------------------------------------------------

TEST(ParagraphProps, Map) {
  struct Case {
    const char* xml;
    const char* want;
  };
  const Case cases[] = {
      {"<w:pPr/>", "{}"},
      {R"(<w:pPr><w:ind w:firstLineChars="200" w:firstLine="420"/></w:pPr>)",
       R"({"firstLineChars":"200","firstLine":"420"})"},
      {R"(<w:pPr><w:ind w:hangingChars="200" w:hanging="420" w:leftChars="200" w:left="420"/></w:pPr>)",
       R"({"hangingChars":"200","leftChars":"200"})"},
      {R"(<w:pPr><w:ind w:left="420"/></w:pPr>)", R"({"firstLineChars":null,"firstLine":null})"},
      {R"(<w:pPr><w:ind w:hangingChars="0" w:firstLine="420"/></w:pPr>)", R"({"hangingChars":"0"})"},
      {R"(<w:pPr><w:ind w:hangingChars="" w:hanging="420" w:left="840"/></w:pPr>)",
       R"({"hanging":"420","left":"840"})"},
      {R"(<w:pPr><w:ind w:hanging="420" w:left=""/></w:pPr>)", R"({"hanging":"420"})"},
      {R"(<w:pPr><w:ind w:hangingChars="100" w:leftChars=""/></w:pPr>)", R"({"hangingChars":"100"})"},
      {R"(<w:pPr><w:ind w:hanging="" w:firstLine="0"/></w:pPr>)", R"({"firstLineChars":null,"firstLine":"0"})"},
      {R"(<w:pPr><w:spacing w:line="360"/></w:pPr>)",
       R"({"line":"360","before":null,"after":null,"lineRule":null})"},
      {R"(<w:pPr><w:jc w:val="center"/><w:spacing w:lineRule="exact" w:after="0" w:before="120" w:line="400"/><w:ind w:firstLine="480"/></w:pPr>)",
       R"({"firstLineChars":null,"firstLine":"480","line":"400","before":"120","after":"0","lineRule":"exact","jc":"center"})"},
      {R"(<w:pPr><w:jc/></w:pPr>)", R"({"jc":null})"},
      // Other properties and nested property changes are not read.
      {R"(<w:pPr><w:pStyle w:val="a"/><w:outlineLvl w:val="0"/><w:pPrChange><w:pPr><w:jc w:val="left"/></w:pPr></w:pPrChange></w:pPr>)",
       "{}"},
  };
  for (const auto& c : cases) {
    const xml::Document d = w_fragment(c.xml);
    EXPECT_EQ(dump(_ppr_to_dict(d.root())), dump_text(c.want)) << c.xml;
  }
  EXPECT_EQ(dump(_ppr_to_dict(nullptr)), "{}");
}

// --- style map ----------------------------------------------------------------

TEST(StyleMapTest, RecordsOrderNullKeyAndRepeatedIds) {
  const StyleMap m = styles_of(
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="21"/></w:rPr></w:rPrDefault></w:docDefaults>)"
      R"(<w:style w:type="paragraph" w:styleId="A"><w:name w:val="first"/><w:rPr><w:sz w:val="24"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph"><w:name w:val="no id"/></w:style>)"
      R"(<w:style w:type="character" w:styleId="B"><w:basedOn w:val="A"/><w:pPr><w:jc w:val="center"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="A"><w:name w:val="second"/><w:basedOn/></w:style>)"
      R"(<w:style w:type="table" w:styleId="C"><w:name/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId=""/>)"
      R"(<w:latentStyles><w:lsdException w:name="x"/></w:latentStyles>)");
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k ? "'" + *k + "'" : "null");
  EXPECT_EQ(keys, (std::vector<std::string>{"'A'", "null", "'B'", "'C'", "''"}));

  const StyleRecord* a = m.get(std::string("A"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, std::optional<std::string>("second"));  // the later record, the first place
  EXPECT_EQ(a->basedOn, std::nullopt);
  EXPECT_EQ(dump(a->rPr), "{}");

  const StyleRecord* none = m.get(std::nullopt);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->name, std::optional<std::string>("no id"));

  const StyleRecord* b = m.get(std::string("B"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name, std::optional<std::string>("B"));  // no w:name: the id
  EXPECT_EQ(b->basedOn, std::optional<std::string>("A"));
  EXPECT_EQ(dump(b->pPr), R"({"jc": "center"})");

  EXPECT_EQ(m.get(std::string("C"))->name, std::nullopt);           // w:name without val
  EXPECT_EQ(m.get(std::string(""))->name, std::optional<std::string>(""));  // empty id, no name
}

TEST(StyleMapTest, DefaultParagraphStyle) {
  struct Case {
    const char* styles;
    const char* want;
  };
  const Case cases[] = {
      {R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)", "a"},
      {R"(<w:style w:type="paragraph" w:styleId="a"><w:name w:val="Normal"/></w:style>)", "Normal"},
      {"", "Normal"},
      {R"(<w:style w:type="character" w:default="1" w:styleId="a0"/>)", "Normal"},
      {R"(<w:style w:type="table" w:default="1" w:styleId="a1"/><w:style w:type="numbering" w:default="1" w:styleId="a2"/>)",
       "Normal"},
      {R"(<w:style w:type="paragraph" w:default="0" w:styleId="a"/>)", "Normal"},
      {R"(<w:style w:type="paragraph" w:default="false" w:styleId="a"/>)", "Normal"},
      {R"(<w:style w:type="paragraph" w:default="true" w:styleId="x"/>)", "x"},
      {R"(<w:style w:type="paragraph" w:default="on" w:styleId="x"/>)", "x"},
      {R"(<w:style w:default="1" w:styleId="untyped"/>)", "untyped"},
      {R"(<w:style w:type="paragraph" w:default="1" w:styleId="first"/><w:style w:type="paragraph" w:default="1" w:styleId="last"/>)",
       "last"},
      {R"(<w:style w:type="paragraph" w:default="1"/>)", "Normal"},
      {R"(<w:style w:type="paragraph" w:default="1" w:styleId=""/>)", "Normal"},
      {R"(<w:style w:type="paragraph" w:default="1" w:styleId="1"/><w:style w:type="character" w:default="1" w:styleId="30"/>)",
       "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(styles_of(c.styles).default_paragraph_style(), c.want) << c.styles;
  EXPECT_EQ(StyleMap{}.default_paragraph_style(), "Normal");
}

TEST(StyleMapTest, LoadFromPackage) {
  qmtest::TempDir tmp;
  const std::string styles = styles_part(
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/><w:rPr><w:sz w:val="24"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/></w:style>)");
  qmtest::make_docx(tmp / "s.docx", "<w:p/>", {{"word/styles.xml", styles}});
  const StyleMap m = load_styles(tmp / "s.docx");
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.default_paragraph_style(), "a");
  EXPECT_EQ(m.get(std::string("1"))->name, std::optional<std::string>("heading 1"));
  EXPECT_EQ(dump(m.get(std::string("a"))->rPr), R"({"sz": "24"})");

  // No styles part: the empty map; no w:style: the empty map.
  qmtest::make_docx(tmp / "none.docx", "<w:p/>");
  EXPECT_TRUE(load_styles(tmp / "none.docx").empty());
  EXPECT_EQ(load_styles(tmp / "none.docx").default_paragraph_style(), "Normal");
  qmtest::make_docx(tmp / "empty.docx", "<w:p/>", {{"word/styles.xml", styles_part("")}});
  EXPECT_TRUE(load_styles(tmp / "empty.docx").empty());
}

TEST(StyleMapTest, LoadErrorsReachTheCaller) {
  qmtest::TempDir tmp;
  EXPECT_ANY_THROW(load_styles(tmp / "missing.docx"));
  qmtest::write_bytes(tmp / "plain.docx", "not a zip archive");
  EXPECT_ANY_THROW(load_styles(tmp / "plain.docx"));
  qmtest::make_docx(tmp / "bad.docx", "<w:p/>", {{"word/styles.xml", "<w:styles " + kW + "><w:style>"}});
  EXPECT_THROW(load_styles(tmp / "bad.docx"), pyc::Error);
  qmtest::make_docx(tmp / "latin1.docx", "<w:p/>",
                    {{"word/styles.xml", "<w:styles " + kW + "><w:style w:styleId=\"\xe9\"/></w:styles>"}});
  EXPECT_THROW(load_styles(tmp / "latin1.docx"), pyc::Error);
}

// --- style chain -----------------------------------------------------------------

TEST(StyleChain, MergesNearestFirst) {
  const StyleMap m = styles_of(
      R"(<w:style w:styleId="Normal"><w:rPr><w:rFonts w:ascii="TNR" w:eastAsia="宋体"/><w:sz w:val="21"/><w:b/></w:rPr></w:style>)"
      R"(<w:style w:styleId="Base"><w:basedOn w:val="Normal"/><w:rPr><w:sz w:val="24"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="Leaf"><w:basedOn w:val="Base"/><w:rPr><w:rFonts w:eastAsia=""/><w:sz/><w:b w:val="0"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="X"><w:basedOn w:val="Y"/><w:rPr><w:sz w:val="30"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="Y"><w:basedOn w:val="X"/><w:rPr><w:sz w:val="32"/><w:rFonts w:ascii="Y"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="Orphan"><w:basedOn w:val="Gone"/><w:rPr><w:sz w:val="18"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="Self"><w:basedOn w:val="Self"/><w:rPr><w:sz w:val="16"/></w:rPr></w:style>)");
  struct Case {
    std::optional<std::string> sid;
    const char* want;
  };
  const Case cases[] = {
      // Null and "" values of a nearer style do not hide the base's; false does.
      {"Leaf", R"({"bold":false,"sz":"24","ascii":"TNR","eastAsia":"宋体"})"},
      {"Base", R"({"sz":"24","ascii":"TNR","eastAsia":"宋体","bold":true})"},
      {"X", R"({"sz":"30","ascii":"Y"})"},
      {"Y", R"({"ascii":"Y","sz":"32"})"},
      {"Orphan", R"({"sz":"18"})"},
      {"Self", R"({"sz":"16"})"},
      {"Gone", "{}"},
      {"", "{}"},
      {std::nullopt, "{}"},
      {"normal", "{}"},  // ids are case-sensitive
  };
  for (const auto& c : cases) {
    const auto sid = c.sid ? std::optional<std::string_view>(*c.sid) : std::nullopt;
    EXPECT_EQ(dump(_style_chain_rpr(sid, m)), dump_text(c.want)) << (c.sid ? *c.sid : "<null>");
  }
  EXPECT_EQ(dump(_style_chain_rpr("Normal", StyleMap{})), "{}");
}

// --- effective properties ----------------------------------------------------------

TEST(EffectiveProps, SizeAndFont) {
  const StyleMap m = styles_of(
      R"(<w:style w:type="paragraph" w:styleId="Normal"><w:rPr><w:sz w:val="21"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Mid"><w:basedOn w:val="Normal"/><w:rPr><w:sz w:val="24"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Leaf"><w:basedOn w:val="Mid"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Kai"><w:rPr><w:rFonts w:ascii="Arial" w:eastAsia="楷体"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Latin"><w:rPr><w:rFonts w:ascii="Arial"/></w:rPr></w:style>)");
  struct Case {
    std::optional<std::string> style;
    const char* rpr;
    const char* sz;
    const char* font;
  };
  const Case cases[] = {
      {"Leaf", "{}", "24", ""},
      {"Leaf", R"({"sz":"28"})", "28", ""},
      {"Leaf", R"({"sz":""})", "24", ""},
      {"Leaf", R"({"sz":null})", "24", ""},
      {"Kai", R"({"ascii":"Times New Roman","eastAsia":null,"hAnsi":null})", "", "楷体"},
      {"Kai", R"({"ascii":null,"eastAsia":"黑体","hAnsi":null})", "", "黑体"},
      // The chain's Latin font is the last resort, never the run's.
      {"Latin", R"({"ascii":"Courier","eastAsia":null,"hAnsi":"Courier"})", "", "Arial"},
      {"Missing", R"({"ascii":"Courier"})", "", ""},
      // No style: the default paragraph style, "Normal" when none is marked.
      {std::nullopt, "{}", "21", ""},
      {"", "{}", "21", ""},
  };
  std::vector<ParaRecord> paras;
  for (const auto& c : cases) paras.push_back(record(c.style, c.rpr));
  effective_text_props(paras, m);
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(paras[i].eff_sz, std::optional<std::string>(c.sz)) << i;
    EXPECT_EQ(paras[i].eff_font, std::optional<std::string>(c.font)) << i;
    EXPECT_EQ(dump(paras[i].rpr), dump_text(c.rpr)) << "rpr is never changed";
  }
}

// Chinese Word names its Normal style "a" and marks it as the default: an
// unstyled paragraph takes that style's font and size.
TEST(EffectiveProps, UnstyledParagraphTakesTheDefaultStyle) {
  const std::string normal_a =
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/><w:rPr><w:rFonts w:eastAsia="宋体"/><w:sz w:val="24"/></w:rPr></w:style>)";
  std::vector<ParaRecord> paras = {record(std::nullopt), record(""), record("a", R"({"sz":"28"})")};
  effective_text_props(paras, styles_of(normal_a));
  EXPECT_EQ(paras[0].eff_sz, std::optional<std::string>("24"));
  EXPECT_EQ(paras[0].eff_font, std::optional<std::string>("宋体"));
  EXPECT_EQ(paras[1].eff_sz, std::optional<std::string>("24"));
  EXPECT_EQ(paras[2].eff_sz, std::optional<std::string>("28"));

  // Unmarked: only a style with the id "Normal" serves, and "a" does not.
  std::vector<ParaRecord> unmarked = {record(std::nullopt)};
  effective_text_props(unmarked, styles_of(R"(<w:style w:type="paragraph" w:styleId="a"><w:rPr><w:sz w:val="24"/></w:rPr></w:style>)"));
  EXPECT_EQ(unmarked[0].eff_sz, std::optional<std::string>(""));
  EXPECT_EQ(unmarked[0].eff_font, std::optional<std::string>(""));

  // The listing leaves both keys out until the effective values are set.
  ParaRecord fresh;
  EXPECT_FALSE(to_json(fresh).contains("eff_sz"));
  EXPECT_FALSE(to_json(fresh).contains("eff_font"));
  EXPECT_EQ(dump(to_json(paras[0])),
            R"({"text": "", "style": null, "rpr": {}, "pPr": {}, "in_table": false, "in_toc": false, "eff_sz": "24", "eff_font": "宋体"})");
}

// --- margins and table edges ---------------------------------------------------------

TEST(Margins, SectionProperties) {
  struct Case {
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {R"(<w:p><w:pPr><w:sectPr><w:pgMar w:top="1440" w:bottom="1440" w:left="1800" w:right="1800" w:header="851" w:footer="992" w:gutter="0"/></w:sectPr></w:pPr></w:p>)"
       R"(<w:sectPr><w:pgMar w:top="1800"/></w:sectPr>)",
       R"({"top":"1440","bottom":"1440","left":"1800","right":"1800","header":"851","footer":"992","gutter":"0"})"},
      {R"(<w:sectPr><w:pgMar w:gutter="0" w:footer="992" w:header="851" w:right="1800" w:left="1800" w:bottom="1440" w:top="1440"/></w:sectPr>)",
       R"({"top":"1440","bottom":"1440","left":"1800","right":"1800","header":"851","footer":"992","gutter":"0"})"},
      {R"(<w:sectPr><w:pgMar w:top="1440" w:bottom="1440" w:left="1800" w:right="1800" w:header="851" w:footer="992"/></w:sectPr>)",
       R"({"top":"1440","bottom":"1440","left":"1800","right":"1800","header":"851","footer":"992"})"},
      {R"(<w:sectPr><w:pgMar w:left="1.5cm" w:right="garbage"/></w:sectPr>)", R"({"left":"1.5cm","right":"garbage"})"},
      // The main section decides even without w:pgMar.
      {R"(<w:p><w:pPr><w:sectPr/></w:pPr></w:p><w:sectPr><w:pgMar w:top="1800"/></w:sectPr>)", "{}"},
      {R"(<w:p/>)", "{}"},
      // Only a direct w:pgMar child.
      {R"(<w:sectPr><w:sectPrChange><w:sectPr><w:pgMar w:top="1"/></w:sectPr></w:sectPrChange></w:sectPr>)", "{}"},
  };
  for (const auto& c : cases) {
    const xml::Document d = w_fragment(std::string("<w:document><w:body>") + c.body + "</w:body></w:document>");
    EXPECT_EQ(dump(margins(d.root())), dump_text(c.want)) << c.body;
  }
}

// The section that holds the most paragraphs gives the margins: a cover or
// title page set up on its own gives way to the body.
TEST(Margins, MainSection) {
  auto paras = [](int n, const std::string& text = "正文") {
    std::string out;
    for (int i = 0; i < n; ++i) out += "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    return out;
  };
  auto mar = [](const char* top) { return std::string(R"(<w:pgMar w:top=")") + top + R"(" w:left="1800"/>)"; };
  // A paragraph that ends a section with these margins.
  auto brk = [&](const char* top, const std::string& inner = "") {
    return "<w:p><w:pPr><w:sectPr>" + mar(top) + "</w:sectPr></w:pPr>" + inner + "</w:p>";
  };
  auto last = [&](const char* top) { return "<w:sectPr>" + mar(top) + "</w:sectPr>"; };
  auto cells = [&](int n) { return "<w:tbl><w:tr><w:tc>" + paras(n) + "</w:tc></w:tr></w:tbl>"; };
  const std::string text_box =
      R"(<w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox><w:txbxContent>)" + paras(3) +
      "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
  struct Case {
    const char* name;
    std::string body;
    const char* top;
  };
  const Case cases[] = {
      {"a cover gives way to the longer body", paras(1) + brk("1000") + paras(3) + last("1440"), "1440"},
      {"a longer first section stays", paras(3) + brk("1000") + paras(2) + last("1440"), "1000"},
      // The paragraph that carries the break belongs to its section.
      {"the first of equals", paras(1) + brk("1000") + paras(2) + last("1440"), "1000"},
      {"a middle section", brk("1000") + paras(4) + brk("1134") + paras(2) + last("1440"), "1134"},
      {"table cells count", cells(4) + brk("1000") + paras(4) + last("1440"), "1000"},
      {"nested tables count", "<w:tbl><w:tr><w:tc>" + cells(3) + paras(1) + "</w:tc></w:tr></w:tbl>" + brk("1000") +
                                  paras(5) + last("1440"),
       "1000"},
      {"text boxes count with the paragraph that anchors them", paras(1) + brk("1000", text_box) + paras(4) +
                                                                   last("1440"),
       "1000"},
      {"a tracked earlier section break is none",
       paras(2) + R"(<w:p><w:pPr><w:pPrChange w:id="1" w:author="a"><w:pPr><w:sectPr>)" + mar("1000") +
           "</w:sectPr></w:pPr></w:pPrChange></w:pPr></w:p>" + paras(1) + last("1440"),
       "1440"},
      {"paragraphs after the last break without the body's properties", brk("1000") + paras(5), "1000"},
      {"no paragraph at all", last("1440"), "1440"},
  };
  for (const auto& c : cases) {
    const xml::Document d = w_fragment("<w:document><w:body>" + c.body + "</w:body></w:document>");
    EXPECT_EQ(dump(margins(d.root())), dump_text(std::string(R"({"top":")") + c.top + R"(","left":"1800"})"))
        << c.name;
  }
}

TEST(TableEdges, OwnBordersOnly) {
  const std::string borders_tbl =
      R"(<w:tbl><w:tblPr><w:tblBorders><w:insideH w:val="nil"/><w:left w:val="none"/><w:bottom w:val="single"/>)"
      R"(<w:top w:val="single" w:sz="0"/><w:right w:val="NONE"/><w:insideV w:val="Nil"/></w:tblBorders></w:tblPr>)"
      R"(<w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>)";
  const std::string odd_tbl =
      R"(<w:tbl><w:tblPr><w:tblBorders><w:top/><w:left w:val=""/><w:bottom w:val="Double"/>)"
      R"(<w:right w:val="thick"/><w:tl2br w:val="single"/><w:start w:val="single"/></w:tblBorders></w:tblPr></w:tbl>)";
  const std::string styled_tbl =
      R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/></w:tblPr><w:tr><w:tc><w:tcPr><w:tcBorders><w:top w:val="single"/></w:tcBorders></w:tcPr><w:p/></w:tc></w:tr></w:tbl>)";
  const std::string bare_tbl = R"(<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>)";
  const std::string nested =
      R"(<w:tbl><w:tblPr><w:tblBorders><w:top w:val="single"/></w:tblBorders></w:tblPr><w:tr><w:tc>)" +
      bare_tbl + R"(<w:p/></w:tc></w:tr></w:tbl>)";
  const xml::Document d = w_fragment("<w:document><w:body>" + borders_tbl + odd_tbl + styled_tbl + nested +
                               "</w:body></w:document>");
  const std::vector<PropMap> got = tables(d.root());
  std::vector<std::string> dumped;
  for (const auto& m : got) dumped.push_back(dump(m));
  EXPECT_EQ(dumped, (std::vector<std::string>{
                        R"({"top": "single", "bottom": "single"})",
                        R"({"bottom": "Double", "right": "thick"})",
                        "{}",
                        R"({"top": "single"})",
                        "{}",
                    }));
  // A table as the root counts itself.
  const xml::Document t = w_fragment(borders_tbl);
  EXPECT_EQ(tables(t.root()).size(), 1u);
  const xml::Document empty = w_fragment("<w:document><w:body><w:p/></w:body></w:document>");
  EXPECT_TRUE(tables(empty.root()).empty());
}

// --- measures ------------------------------------------------------------------------

TEST(Measure, NativeAndUniversalUnits) {
  struct Case {
    std::optional<std::string> value;
    Unit unit;
    std::optional<double> want;
  };
  const double cm_twips = (1.5 * 1440) / 2.54;
  const Case cases[] = {
      {"24", Unit::HalfPoint, 24},
      {"12pt", Unit::HalfPoint, 24},
      {"10.5pt", Unit::HalfPoint, 21},
      {"1in", Unit::Twip, 1440},
      {"1in", Unit::HalfPoint, 144},
      {"2pc", Unit::Twip, 480},
      {"1pi", Unit::Twip, 240},
      {"1.5cm", Unit::Twip, cm_twips},
      {"15mm", Unit::Twip, (15.0 * 1440) / 25.4},
      {"2.54cm", Unit::Twip, 1440},
      {"1pt", Unit::EighthPoint, 8},
      {"-0.5cm", Unit::Twip, (-0.5 * 1440) / 2.54},
      {"1440", Unit::Twip, 1440},
      {"-240", Unit::Twip, -240},
      {"21.5", Unit::HalfPoint, 21.5},
      {" 12pt\n", Unit::HalfPoint, 24},  // XML white space around the value
      {"\t1cm\r\n\n", Unit::Twip, 1440 / 2.54},
      // Not stated.
      {std::nullopt, Unit::Twip, std::nullopt},
      {"", Unit::Twip, std::nullopt},
      {"pt", Unit::Twip, std::nullopt},
      {"12 pt", Unit::HalfPoint, std::nullopt},
      {"12PT", Unit::HalfPoint, std::nullopt},
      {"12px", Unit::HalfPoint, std::nullopt},
      {"12p t", Unit::HalfPoint, std::nullopt},
      {"１２", Unit::HalfPoint, std::nullopt},
      {".5pt", Unit::HalfPoint, std::nullopt},
      {"1.pt", Unit::HalfPoint, std::nullopt},
      {"+12", Unit::HalfPoint, std::nullopt},
      {"1e3", Unit::Twip, std::nullopt},
      {"auto", Unit::Twip, std::nullopt},
      {"50%", Unit::Twip, std::nullopt},
      {"inf", Unit::Twip, std::nullopt},
      {std::string(400, '9'), Unit::Twip, std::nullopt},
      {std::string(308, '9') + "in", Unit::Twip, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto v = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(read_measure(v, c.unit), c.want) << (c.value ? *c.value : "<null>");
  }
}
