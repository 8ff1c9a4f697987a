// Run and paragraph property maps, the style map and its default paragraph
// style, style chains, effective fonts and sizes, page margins, table edges
// and the measure reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
// Expected text is parsed and written again, so a literal without spaces can be compared with the
// writer's spaced form, such as {"sz": "24"}.
std::string dump_text(const std::string& json_text) { return dump(pyc::json::loads_or_throw(json_text)); }

std::string styles_part(const std::string& inner) { return qmtest::w_part("styles", inner); }

// The parsed tree is gone when this returns, so the tests that use it also rely on the style map
// holding everything it needs itself.
StyleMap styles_of(const std::string& inner) {
  const xml::Document d = xml::Document::parse(styles_part(inner));
  return styles_from_root(d.root());
}

// Only the style and the run map are set. The effective size and font stay unset until
// effective_text_props fills them, which the tests below depend on.
ParaRecord record(std::optional<std::string> style, const std::string& rpr_json = "{}") {
  ParaRecord r;
  r.style = std::move(style);
  r.rpr = pyc::json::loads_or_throw(rpr_json);
  return r;
}

// The chain as the plain walk makes it, one style after another: its values
// added unless null, "" or already there, until an empty or unknown id or the
// first id met twice. The memoised chains must agree with it everywhere.
Json walk_chain(std::optional<std::string> sid, const StyleMap& styles) {
  // This is the slow reference that the kept chains are measured against, so it has to stay a
  // plain walk with no memory between calls.
  Json out = Json::object();
  std::set<std::string> seen;
  // The order of these checks matters: the id is read only when there is one, an empty id ends the
  // walk before it is recorded, and the insert fails on the first id met twice. That last part is
  // what ends a cycle.
  while (sid && !sid->empty() && seen.insert(*sid).second) {
    const StyleRecord* rec = styles.get(sid);
    if (!rec) break;
    for (auto it = rec->rPr.begin(); it != rec->rPr.end(); ++it) {
      const Json& v = it.value();
      // A bold value of false is neither null nor a string, so it is kept and hides a true one
      // farther along. Since the nearest style comes first, a key that is already there always has
      // precedence.
      if (v.is_null() || (v.is_string() && v.get<std::string>().empty()) || out.contains(it.key())) continue;
      out[it.key()] = v;
    }
    // The id is copied out of the record, and an absent one ends the loop at its next check.
    sid = rec->basedOn;
  }
  return out;
}

// eff_sz and eff_font of a record with an empty run map on `sid`, from the walk.
std::pair<std::string, std::string> walked_effective(const std::string& sid, const StyleMap& styles) {
  // A chain never holds null or "", so a missing key is the only case in which text gives "". The
  // East-Asian font is taken first and the Latin one only when the chain has none.
  const Json chain = walk_chain(sid, styles);
  auto text = [&](const char* key) -> std::string {
    auto it = chain.find(key);
    return it != chain.end() && it->is_string() ? it->get<std::string>() : "";
  };
  return {text("sz"), text("eastAsia").empty() ? text("ascii") : text("eastAsia")};
}

// A style of a generated chain: style `i` is based on `base` and gives a size,
// an East-Asian or Latin font, an empty East-Asian font or a bold value at
// steps that rarely meet, so that each style's chain differs from its base's.
std::string chain_style(int i, const std::string& base) {
  // The remainders decide what a style states. S55 gets the font F55, since the step of 11 goes
  // before the step of 5; S65 gets an empty East-Asian font together with the Latin L65, and S10
  // the empty one alone. S1 states nothing, and its w:rPr is left out.
  std::string rpr;
  if (i % 11 == 0 || i % 13 == 0 || i % 5 == 0) {
    rpr += "<w:rFonts";
    if (i % 11 == 0) rpr += " w:eastAsia=\"F" + std::to_string(i) + "\"";
    else if (i % 5 == 0) rpr += " w:eastAsia=\"\"";
    if (i % 13 == 0) rpr += " w:ascii=\"L" + std::to_string(i) + "\"";
    rpr += "/>";
  }
  // S21 gets 20 + 21 % 13 = 28. It is also a multiple of 3 and so gets an empty w:sz after this
  // one, which changes nothing, because the reader takes the first of two.
  if (i % 7 == 0) rpr += "<w:sz w:val=\"" + std::to_string(20 + i % 13) + "\"/>";
  if (i % 3 == 0) rpr += "<w:sz/>";  // a null size hides nothing
  // Bold alternates between the multiples of 17: S17 is bold and S34 states false, so chains also
  // differ in a value that is not a string.
  if (i % 17 == 0) rpr += i % 2 ? "<w:b/>" : "<w:b w:val=\"0\"/>";
  return "<w:style w:type=\"paragraph\" w:styleId=\"S" + std::to_string(i) + "\">" +
         (base.empty() ? "" : "<w:basedOn w:val=\"" + base + "\"/>") +
         (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "</w:style>";
}

}  // namespace

// --- run properties -----------------------------------------------------------

TEST(RunProps, Map) {
  struct Case {
    const char* xml;
    const char* want;
  };
  // One w:rFonts gives all three font keys, with null for an attribute that is missing, while no
  // w:rFonts gives none of them. In the third case the children stand in the order bold, size,
  // fonts, and the map still lists fonts, size, bold.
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
  // A missing w:rPr gives the same empty map as an empty one, so callers need no case of their own
  // for it.
  EXPECT_EQ(dump(_rpr_to_dict(nullptr)), "{}");
}

TEST(RunProps, BoldValues) {
  struct Case {
    const char* b;
    bool bold;
  };
  // Only false, 0 and off turn bold off, in any mix of ASCII upper and lower case. The comparison
  // trims nothing and reads no numbers, so " 0" and "00" count as on, as do the full-width
  // letters, an empty value and an unknown word.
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
    // The key is asserted first because the next line reads it from a constant map, where a
    // missing key can't be added.
    ASSERT_TRUE(m.contains("bold")) << c.b;
    EXPECT_EQ(m["bold"].get<bool>(), c.bold) << c.b;
  }
  // An absent value is what a bare w:b has, and it means on.
  EXPECT_TRUE(on_off_value(std::nullopt));
}

// --- paragraph properties -------------------------------------------------------

TEST(ParagraphProps, Map) {
  struct Case {
    const char* xml;
    const char* want;
  };
  // A w:ind gives either a hanging or a first-line indent, and a hanging one wins. Within it a
  // value in characters hides the one in twips: hangingChars 200 drops the hanging 420 beside it,
  // but an empty hangingChars lets the 420 through. A left indent is listed only beside a hanging
  // one. The first-line keys come as a pair and the four spacing keys as a set, null where nothing
  // is written.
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
  // No w:pPr at all reads like an empty one.
  EXPECT_EQ(dump(_ppr_to_dict(nullptr)), "{}");
}

// --- style map ----------------------------------------------------------------

TEST(StyleMapTest, RecordsOrderNullKeyAndRepeatedIds) {
  // The sheet puts the odd records between ordinary ones: a style without an id, the id A a second
  // time, a w:name without a value and an empty id. The document defaults and the latent styles
  // hold no w:style and must add no entry.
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
  // The quotes keep a missing id, an empty id and an id spelled null apart in the list of keys.
  for (const auto& [k, v] : m) keys.push_back(k ? "'" + *k + "'" : "null");
  EXPECT_EQ(keys, (std::vector<std::string>{"'A'", "null", "'B'", "'C'", "''"}));

  // The second A replaces the first as a whole and is not merged into it: the size of 24 is gone,
  // and its w:basedOn without a value gives no base.
  const StyleRecord* a = m.get(std::string("A"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, std::optional<std::string>("second"));  // the later record, the first place
  EXPECT_EQ(a->basedOn, std::nullopt);
  EXPECT_EQ(dump(a->rPr), "{}");

  // A style without an id is kept under the null key, so asking for no id finds this record. Code
  // that wants the default style has to ask for that by its id.
  const StyleRecord* none = m.get(std::nullopt);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->name, std::optional<std::string>("no id"));

  const StyleRecord* b = m.get(std::string("B"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name, std::optional<std::string>("B"));  // no w:name: the id
  EXPECT_EQ(b->basedOn, std::optional<std::string>("A"));
  EXPECT_EQ(dump(b->pPr), R"({"jc": "center"})");

  // A w:name without a value gives no name, whereas a missing w:name, as in B above, gives the id.
  EXPECT_EQ(m.get(std::string("C"))->name, std::nullopt);           // w:name without val
  EXPECT_EQ(m.get(std::string(""))->name, std::optional<std::string>(""));  // empty id, no name
}

TEST(StyleMapTest, DefaultParagraphStyle) {
  struct Case {
    const char* styles;
    const char* want;
  };
  // A style serves as the default when its w:default is on, it has a non-empty id, and its type is
  // paragraph or not given; the last such style wins. In the other cases the answer is the id
  // Normal, even when the sheet has no style of that id, so a caller still has to look it up and
  // may find nothing.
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
  // This part goes through a real package on disk, where the other tests parse the text directly,
  // so the reading of the archive is covered too.
  qmtest::make_docx(tmp / "s.docx", "<w:p/>", {{"word/styles.xml", styles}});
  const StyleMap m = load_styles(tmp / "s.docx");
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.default_paragraph_style(), "a");
  EXPECT_EQ(m.get(std::string("1"))->name, std::optional<std::string>("heading 1"));
  EXPECT_EQ(dump(m.get(std::string("a"))->rPr), R"({"sz": "24"})");

  // No styles part: the empty map; no w:style: the empty map.
  qmtest::make_docx(tmp / "none.docx", "<w:p/>");
  // A document without a styles part is an ordinary one and gives an empty map, whereas a part
  // that can't be read is an error, as the next test shows.
  EXPECT_TRUE(load_styles(tmp / "none.docx").empty());
  EXPECT_EQ(load_styles(tmp / "none.docx").default_paragraph_style(), "Normal");
  qmtest::make_docx(tmp / "empty.docx", "<w:p/>", {{"word/styles.xml", styles_part("")}});
  EXPECT_TRUE(load_styles(tmp / "empty.docx").empty());
}

TEST(StyleMapTest, LoadErrorsReachTheCaller) {
  qmtest::TempDir tmp;
  // For a missing file and for one that is no archive, the test asks only that some exception
  // comes out. The two bad styles parts below have to give a pyc::Error.
  EXPECT_ANY_THROW(load_styles(tmp / "missing.docx"));
  qmtest::write_bytes(tmp / "plain.docx", "not a zip archive");
  EXPECT_ANY_THROW(load_styles(tmp / "plain.docx"));
  // The part ends with both elements still open, so it is not well-formed XML.
  qmtest::make_docx(tmp / "bad.docx", "<w:p/>", {{"word/styles.xml", "<w:styles " + kW + "><w:style>"}});
  EXPECT_THROW(load_styles(tmp / "bad.docx"), pyc::Error);
  // A lone byte E9 is not valid UTF-8, and without an XML declaration the parser has no other
  // encoding to go by.
  qmtest::make_docx(tmp / "latin1.docx", "<w:p/>",
                    {{"word/styles.xml", "<w:styles " + kW + "><w:style w:styleId=\"\xe9\"/></w:styles>"}});
  EXPECT_THROW(load_styles(tmp / "latin1.docx"), pyc::Error);
}

// --- style chain -----------------------------------------------------------------

TEST(StyleChain, MergesNearestFirst) {
  // Leaf is built so that each of its values tests one rule. Its empty w:sz gives null and lets
  // the 24 of Base through, its eastAsia is "" and lets the 宋体 of Normal through, and its false
  // bold stays although Normal is bold. X and Y are based on each other, Orphan on an id that is
  // not there, and Self on itself.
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
  // In the pair X and Y each keeps its own size and takes only what it lacks: X has 30 and gets
  // the Latin font of Y, while Y finds nothing new in X. The walk ends quietly at an unknown base,
  // so Orphan still gives its 18.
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
  // An id that is valid elsewhere gives an empty chain on an empty map.
  EXPECT_EQ(dump(_style_chain_rpr("Normal", StyleMap{})), "{}");
}

// Chains are made once per style from their bases' and kept: whichever style
// is asked first, and in whatever order the rest follow, every chain is the
// walk's, cycles included (on A -> B -> A, A's chain holds A's values, then
// B's; B's holds B's, then A's).
TEST(StyleChain, MemoisedChainsAreTheWalksInEveryOrder) {
  // The shapes are chosen for a memo to go wrong on: a pair, a ring of three, a tail T1, T2 that
  // enters the ring at C2, a ring in which only E2 states a value, a style based on itself, and
  // Mid as the base of both L1 and L2. Orphan ends at an unknown id and Stop at an empty one.
  const StyleMap m = styles_of(
      R"(<w:style w:styleId="A"><w:basedOn w:val="B"/><w:rPr><w:sz w:val="30"/><w:rFonts w:ascii="A"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="B"><w:basedOn w:val="A"/><w:rPr><w:b w:val="0"/><w:sz w:val="32"/><w:rFonts w:eastAsia="乙"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="C1"><w:basedOn w:val="C2"/><w:rPr><w:sz w:val="20"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="C2"><w:basedOn w:val="C3"/><w:rPr><w:rFonts w:eastAsia="二"/><w:sz w:val=""/></w:rPr></w:style>)"
      R"(<w:style w:styleId="C3"><w:basedOn w:val="C1"/><w:rPr><w:rFonts w:ascii="三" w:eastAsia="三"/><w:sz w:val="24"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="T1"><w:basedOn w:val="T2"/><w:rPr><w:rFonts w:ascii="T"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="T2"><w:basedOn w:val="C2"/><w:rPr><w:b/></w:rPr></w:style>)"
      R"(<w:style w:styleId="E1"><w:basedOn w:val="E2"/></w:style>)"
      R"(<w:style w:styleId="E2"><w:basedOn w:val="E3"/><w:rPr><w:sz w:val="18"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="E3"><w:basedOn w:val="E1"/></w:style>)"
      R"(<w:style w:styleId="Self"><w:basedOn w:val="Self"/><w:rPr><w:sz w:val="16"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="Root"><w:rPr><w:rFonts w:eastAsia="宋体" w:ascii="TNR"/><w:sz w:val="21"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="Mid"><w:basedOn w:val="Root"/><w:rPr><w:sz w:val="24"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="L1"><w:basedOn w:val="Mid"/><w:rPr><w:rFonts w:eastAsia="黑体"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="L2"><w:basedOn w:val="Mid"/></w:style>)"
      R"(<w:style w:styleId="Orphan"><w:basedOn w:val="Gone"/><w:rPr><w:sz w:val="18"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="Stop"><w:basedOn w:val=""/><w:rPr><w:sz w:val="22"/></w:rPr></w:style>)");
  std::vector<std::string> ids;
  // The id can be read without a check because the w:style elements above all have one.
  for (const auto& [id, rec] : m) ids.push_back(*id);
  // An unknown id is asked along with the others, and once as the first, so a lookup that fails
  // must leave no trace in later answers.
  ids.push_back("Gone");

  // The walk's answers where a wrong memo would show first.
  EXPECT_EQ(dump(walk_chain("A", m)), dump_text(R"({"ascii":"A","sz":"30","eastAsia":"乙","bold":false})"));
  EXPECT_EQ(dump(walk_chain("B", m)), dump_text(R"({"eastAsia":"乙","sz":"32","bold":false,"ascii":"A"})"));
  // C2 has an empty size, so the next style on its way, C3, gives 24. The 20 of C1 comes last and
  // is hidden. A memo that took over what C1 had gathered would give C2 the 20 here.
  EXPECT_EQ(dump(walk_chain("C2", m)), dump_text(R"({"eastAsia":"二","ascii":"三","sz":"24"})"));

  // The first order is that of the sheet and the second its reverse. With 17 styles and the
  // unknown id there are 18 more orders from the loop below, 20 in all.
  std::vector<std::vector<std::string>> orders = {ids, {ids.rbegin(), ids.rend()}};
  for (const std::string& first : ids) {  // every style as the first asked, the others after it
    std::vector<std::string> order = {first};
    // The first id comes up a second time in its own order, so a repeated question is covered as
    // well and has to give the same chain.
    for (const std::string& id : ids) order.push_back(id);
    orders.push_back(order);
  }
  for (const auto& order : orders) {
    // The memo lives in this object, so each order gets a new one; otherwise only the first order
    // would test how the chains are made.
    StyleChains chains(m);
    for (const std::string& id : order)
      EXPECT_EQ(dump(chains.rpr(id)), dump(walk_chain(id, m))) << id << " asked after " << order.front();
    // These are asked last, when the memo is full, and must still not be taken for a known style.
    EXPECT_EQ(dump(chains.rpr(std::nullopt)), "{}");
    EXPECT_EQ(dump(chains.rpr("")), "{}");
  }
  // The free function takes only an id and the map, and it has to give the same chains.
  for (const std::string& id : ids) EXPECT_EQ(dump(_style_chain_rpr(id, m)), dump(walk_chain(id, m))) << id;

  // value() is the chain's member, never a null or "" one.
  StyleChains chains(m);
  // The pointer is asserted before the next line reads through it. The size that C2 states itself
  // is "", so this value is the one from C3.
  ASSERT_NE(chains.value("C2", "sz"), nullptr);
  EXPECT_EQ(*chains.value("C2", "sz"), Json("24"));
  // A has a w:rFonts without hAnsi, which puts a null into its own map. The chain leaves it out,
  // so the caller gets no pointer and not one to a null value.
  EXPECT_EQ(chains.value("A", "hAnsi"), nullptr);
  EXPECT_EQ(chains.value("Gone", "sz"), nullptr);
}

// --- effective properties ----------------------------------------------------------

TEST(EffectiveProps, SizeAndFont) {
  // No style is marked as the default here, so a paragraph without a style falls back on the id
  // Normal, which does exist in this sheet and gives 21.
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
  // The order for the font is the run's East-Asian font, the chain's East-Asian font, the chain's
  // Latin font. So Kai keeps 楷体 although the run names Times New Roman. An unknown style doesn't
  // fall back on Normal: Missing gives "" for the size and not 21.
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
  // All paragraphs are handed over in one call, as for a whole document, so the results are
  // matched to the cases by index.
  for (const auto& c : cases) paras.push_back(record(c.style, c.rpr));
  effective_text_props(paras, m);
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const Case& c = cases[i];
    // The effective values are always set, with "" for a value that no level gives, so they are
    // compared as present strings.
    EXPECT_EQ(paras[i].eff_sz, std::optional<std::string>(c.sz)) << i;
    EXPECT_EQ(paras[i].eff_font, std::optional<std::string>(c.font)) << i;
    // The effective values are kept in fields of their own, and the run map still has to show only
    // what the paragraph itself wrote, nulls included.
    EXPECT_EQ(dump(paras[i].rpr), dump_text(c.rpr)) << "rpr is never changed";
  }
}

// A hostile style sheet: a 5,000-style chain with a paragraph on every style
// (asked from the middle first), a 3-style cycle entered at each member and
// from a tail, and a 1,000-style ring. The fonts and sizes are the walk's.
TEST(EffectiveProps, LongChainsAndCyclesGiveTheWalksValues) {
  constexpr int kChain = 5000, kRing = 1000;
  std::string xml;
  // S0 has no base and each later style is based on the one before it, so S4999 has all 5,000 on
  // its way.
  for (int i = 0; i < kChain; ++i) xml += chain_style(i, i == 0 ? "" : "S" + std::to_string(i - 1));
  // Each style of the ring is based on the next, and R999 on R0. Sizes stand on R7, R257, R507 and
  // R757, fonts on R11, R311, R611 and R911. A walk from R800 has to pass the end of the ring to
  // find the size of R7, but meets its font on R911 before that.
  for (int i = 0; i < kRing; ++i)
    xml += "<w:style w:styleId=\"R" + std::to_string(i) + "\"><w:basedOn w:val=\"R" +
           std::to_string((i + 1) % kRing) + "\"/>" +
           (i % 250 == 7 ? "<w:rPr><w:sz w:val=\"" + std::to_string(i) + "\"/></w:rPr>" : std::string()) +
           (i % 300 == 11 ? "<w:rPr><w:rFonts w:eastAsia=\"R" + std::to_string(i) + "\"/></w:rPr>" : std::string()) +
           "</w:style>";
  xml += R"(<w:style w:styleId="C1"><w:basedOn w:val="C2"/><w:rPr><w:sz w:val="20"/></w:rPr></w:style>)"
         R"(<w:style w:styleId="C2"><w:basedOn w:val="C3"/><w:rPr><w:rFonts w:eastAsia="二"/><w:sz w:val=""/></w:rPr></w:style>)"
         R"(<w:style w:styleId="C3"><w:basedOn w:val="C1"/><w:rPr><w:rFonts w:ascii="三" w:eastAsia="三"/><w:sz w:val="24"/></w:rPr></w:style>)"
         R"(<w:style w:styleId="T"><w:basedOn w:val="C2"/><w:rPr><w:rFonts w:ascii="T"/></w:rPr></w:style>)";
  const StyleMap m = styles_of(xml);
  // A repeated id would replace a record instead of adding one, so the count shows that the three
  // groups have not run into each other.
  ASSERT_EQ(m.size(), static_cast<std::size_t>(kChain + kRing + 4));

  // The cycle: each member is resolved from itself, the tail through C2.
  struct Case {
    const char* style;
    const char* sz;
    const char* font;
  };
  // T enters the ring at C2 and finds no size of its own there, so C3 gives 24 before C1 could
  // give 20. C1 has its own 20 and takes 二 from C2, the next style on its way.
  const Case cycle[] = {{"C2", "24", "二"}, {"C1", "20", "二"}, {"C3", "24", "三"}, {"T", "24", "二"}};
  std::vector<ParaRecord> paras;
  // The cycle members come first, in the order of the table, so the paragraphs of the chain and
  // the ring start at index std::size(cycle).
  for (const Case& c : cycle) paras.push_back(record(c.style));
  // The chain from its middle, then every style in a scattered order; the
  // ring likewise.
  std::vector<std::string> sids;
  // 2749 has no common factor with 5000, so the steps reach each style exactly once: S2500 first,
  // then S249, then S2998. A style is thus asked sometimes before and sometimes after its base.
  for (int k = 0; k < kChain; ++k) sids.push_back("S" + std::to_string((kChain / 2 + k * 2749) % kChain));
  // 337 and 1000 have no common factor either, so the ring is covered once as R0, R337, R674, R11
  // and on.
  for (int k = 0; k < kRing; ++k) sids.push_back("R" + std::to_string((k * 337) % kRing));
  for (const std::string& sid : sids) paras.push_back(record(sid));
  effective_text_props(paras, m);

  for (std::size_t i = 0; i < std::size(cycle); ++i) {
    EXPECT_EQ(paras[i].eff_sz, std::optional<std::string>(cycle[i].sz)) << cycle[i].style;
    EXPECT_EQ(paras[i].eff_font, std::optional<std::string>(cycle[i].font)) << cycle[i].style;
    // The expected values are written by hand, so this also checks the walk itself before it
    // serves as the measure for the long chains.
    EXPECT_EQ(walked_effective(cycle[i].style, m), std::make_pair(std::string(cycle[i].sz), std::string(cycle[i].font)));
  }
  // The walk costs a chain's length per style: compare a spread of them.
  for (std::size_t k = 0; k < sids.size(); k += 37) {
    // The offset skips the cycle members, which have no entry in sids.
    const ParaRecord& p = paras[std::size(cycle) + k];
    // Both values are read without a check, which relies on effective_text_props having set them
    // for each paragraph it was given.
    EXPECT_EQ(std::make_pair(*p.eff_sz, *p.eff_font), walked_effective(sids[k], m)) << sids[k];
  }
  // These two are the ends of the list: index 4 is the first paragraph after the cycle, and the
  // last one is not hit by the steps of 37.
  EXPECT_EQ(paras[4].eff_sz, std::optional<std::string>(walked_effective(sids[0], m).first));
  EXPECT_EQ(paras.back().eff_font, std::optional<std::string>(walked_effective(sids.back(), m).second));
}

// A chain as long as a style sheet may make it is resolved without recursion
// (a frame per style would overflow the stack) and its far end is found.
TEST(EffectiveProps, ChainOfAHundredThousandStyles) {
  constexpr int kStyles = 100000;
  // The map is filled directly and not from XML, so the test measures the resolving of the chain
  // and not the parser.
  StyleMap m;
  for (int i = 0; i < kStyles; ++i) {
    StyleRecord rec;
    // The base is the style set just before, so S0 is the far end and S99999 the near one.
    if (i > 0) rec.basedOn = "S" + std::to_string(i - 1);
    if (i == 0) rec.rPr = pyc::json::loads_or_throw(R"({"eastAsia":"宋体","sz":"24"})");
    // A second size halfway tells a walk that stops at the nearest value from one that goes on to
    // the end and lets the last value win.
    if (i == kStyles / 2) rec.rPr = pyc::json::loads_or_throw(R"({"sz":"28"})");
    m.set("S" + std::to_string(i), std::move(rec));
  }
  // The longest chain is asked first, when nothing has been kept yet. S1 and S0 follow and lie
  // beyond the style with 28, so they have to give 24.
  std::vector<ParaRecord> paras = {record("S" + std::to_string(kStyles - 1)), record("S1"), record("S0")};
  effective_text_props(paras, m);
  EXPECT_EQ(paras[0].eff_sz, std::optional<std::string>("28"));
  EXPECT_EQ(paras[0].eff_font, std::optional<std::string>("宋体"));
  EXPECT_EQ(paras[1].eff_sz, std::optional<std::string>("24"));
  EXPECT_EQ(paras[2].eff_sz, std::optional<std::string>("24"));
  // The font comes after the size here because the walk meets the 28 at S50000 long before it
  // reaches S0.
  EXPECT_EQ(dump(_style_chain_rpr("S" + std::to_string(kStyles - 1), m)), dump_text(R"({"sz":"28","eastAsia":"宋体"})"));
}

// Chinese Word names its Normal style "a" and marks it as the default: an
// unstyled paragraph takes that style's font and size.
TEST(EffectiveProps, UnstyledParagraphTakesTheDefaultStyle) {
  const std::string normal_a =
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/><w:rPr><w:rFonts w:eastAsia="宋体"/><w:sz w:val="24"/></w:rPr></w:style>)";
  // An absent style and an empty one both lead to "a". The third paragraph names "a" itself and
  // has its own size, which still comes first.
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
  // The style stays null in the listing although the values came from "a": the default is used for
  // the lookup and is not written back into the record.
  EXPECT_EQ(dump(to_json(paras[0])),
            R"({"text": "", "style": null, "rpr": {}, "pPr": {}, "in_table": false, "in_toc": false, "eff_sz": "24", "eff_font": "宋体"})");
}

// --- effective paragraph formatting -------------------------------------------------

// The effective paragraph-properties map of one paragraph (its w:pPr children
// `own`) under the styles part `styles` (children of w:styles).
std::string effective_of(const std::string& styles, const std::string& own) {
  // The tree and the map have names of their own because the resolver is made from them and used
  // three lines further on. The result is text and needs neither of them.
  const xml::Document sd = xml::Document::parse(styles_part(styles));
  const StyleMap map = styles_from_root(sd.root());
  ParaFormats formats(map, sd.root());
  const xml::Document p = w_fragment("<w:p><w:pPr>" + own + "</w:pPr></w:p>");
  return dump(formats.of(p.root()));
}

TEST(EffectiveParagraphFormat, NearestLevelThatStatesEachProperty) {
  // This style is the default, so it reaches paragraphs that name no style. It states an indent in
  // characters and in twips, so the cases below can show that both go together when a paragraph
  // states its own.
  const std::string normal =
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/><w:pPr>)"
      R"(<w:spacing w:line="460" w:lineRule="exact"/><w:ind w:firstLineChars="200" w:firstLine="480"/>)"
      R"(<w:jc w:val="both"/></w:pPr></w:style>)";
  // The child states only the alignment, so everything else in its result has to come from its
  // parent.
  const std::string parent =
      R"(<w:style w:type="paragraph" w:styleId="p1"><w:name w:val="Body Base"/><w:pPr>)"
      R"(<w:spacing w:before="120" w:after="0" w:line="400" w:lineRule="exact"/><w:ind w:firstLineChars="200"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="c1"><w:name w:val="Body"/><w:basedOn w:val="p1"/>)"
      R"(<w:pPr><w:jc w:val="left"/></w:pPr></w:style>)";
  // The defaults give the indent in twips, while the styles also use characters. A mix of the two
  // levels would therefore show as both values in one map.
  const std::string defaults =
      R"(<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="259" w:lineRule="auto"/>)"
      R"(<w:ind w:firstLine="420"/><w:jc w:val="center"/></w:pPr></w:pPrDefault></w:docDefaults>)";
  struct Case {
    const char* name;
    std::string styles, own, want;
  };
  // Some values travel together. An indent comes from one level as a whole, so with p1's 200
  // characters firstLine is null and the 420 of the defaults is not filled in. The line and its
  // rule are such a pair too. The space before and the space after are taken singly, so a
  // paragraph's own after of 0 joins the style's line of 460. A value of 0 is a statement and ends
  // the search.
  const std::vector<Case> cases = {
      {"own values only", "", R"(<w:spacing w:line="400" w:lineRule="exact" w:before="0"/><w:jc w:val="both"/>)",
       R"({"line": "400", "before": "0", "lineRule": "exact", "jc": "both"})"},
      {"nothing at any level", "", "", "{}"},
      {"an unstyled paragraph takes the default paragraph style", normal, "",
       R"({"firstLineChars": "200", "firstLine": "480", "line": "460", "lineRule": "exact", "jc": "both"})"},
      {"own values before the style's, property by property", normal,
       R"(<w:spacing w:after="0"/><w:jc w:val="center"/>)",
       R"({"firstLineChars": "200", "firstLine": "480", "line": "460", "after": "0", "lineRule": "exact", "jc": "center"})"},
      {"the style's, then its basedOn parent's", parent, R"(<w:pStyle w:val="c1"/>)",
       R"({"firstLineChars": "200", "firstLine": null, "line": "400", "before": "120", "after": "0", "lineRule": "exact", "jc": "left"})"},
      {"the document defaults last", defaults, "",
       R"({"firstLineChars": null, "firstLine": "420", "line": "259", "after": "160", "lineRule": "auto", "jc": "center"})"},
      {"the style before the defaults", defaults + parent, R"(<w:pStyle w:val="c1"/>)",
       R"({"firstLineChars": "200", "firstLine": null, "line": "400", "before": "120", "after": "0", "lineRule": "exact", "jc": "left"})"},
      {"an unknown style: the defaults", defaults, R"(<w:pStyle w:val="missing"/><w:jc w:val="right"/>)",
       R"({"firstLineChars": null, "firstLine": "420", "line": "259", "after": "160", "lineRule": "auto", "jc": "right"})"},
      // One w:ind is one indent: a hanging indent of the paragraph hides the
      // style's first-line indent, and a left indent alone states none.
      {"own hanging indent", normal, R"(<w:ind w:hanging="420" w:left="420"/>)",
       R"({"hanging": "420", "left": "420", "line": "460", "lineRule": "exact", "jc": "both"})"},
      {"own left indent alone", normal, R"(<w:ind w:left="420"/>)",
       R"({"firstLineChars": "200", "firstLine": "480", "line": "460", "lineRule": "exact", "jc": "both"})"},
      {"own firstLineChars 0", normal, R"(<w:ind w:firstLineChars="0"/>)",
       R"({"firstLineChars": "0", "firstLine": null, "line": "460", "lineRule": "exact", "jc": "both"})"},
      // Spacing in lines is given in lines, which Word uses over the twips
      // it writes beside them; automatic spacing leaves the space to Word.
      {"lines with their twips", "", R"(<w:spacing w:beforeLines="50" w:before="156" w:afterLines="0" w:after="0"/>)",
       R"({"beforeLines": "50", "afterLines": "0"})"},
      {"lines alone hide the style's twips", parent,
       R"(<w:pStyle w:val="c1"/><w:spacing w:beforeLines="100" w:afterAutospacing="1" w:after="0"/>)",
       R"({"firstLineChars": "200", "firstLine": null, "line": "400", "beforeLines": "100", "lineRule": "exact", "jc": "left"})"},
      {"automatic spacing off keeps the twips", "", R"(<w:spacing w:beforeAutospacing="0" w:before="240"/>)",
       R"({"before": "240"})"},
      {"a line rule without a line states no line spacing", normal, R"(<w:spacing w:lineRule="auto"/>)",
       R"({"firstLineChars": "200", "firstLine": "480", "line": "460", "lineRule": "exact", "jc": "both"})"},
      {"a w:jc without a value states nothing", normal, R"(<w:jc/>)",
       R"({"firstLineChars": "200", "firstLine": "480", "line": "460", "lineRule": "exact", "jc": "both"})"},
      // The outline level that puts a paragraph into Word's contents.
      {"an outline level from the style", R"(<w:style w:type="paragraph" w:styleId="t"><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)",
       R"(<w:pStyle w:val="t"/>)", R"({"outlineLvl": "0"})"},
      {"the paragraph's own outline level first", R"(<w:style w:type="paragraph" w:styleId="t"><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)",
       R"(<w:pStyle w:val="t"/><w:outlineLvl w:val="9"/>)", R"({"outlineLvl": "9"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(effective_of(c.styles, c.own), dump_text(c.want)) << c.name;
}

TEST(EffectiveParagraphFormat, ChainsAndCyclesResolveLikeTheWalk) {
  // Unlike the test's other sheets this helper leaves w:default out, so a paragraph that names no
  // style gets nothing from these styles.
  auto style = [](const std::string& id, const std::string& base, const std::string& ppr) {
    return R"(<w:style w:type="paragraph" w:styleId=")" + id + "\">" +
           (base.empty() ? "" : R"(<w:basedOn w:val=")" + base + "\"/>") + "<w:pPr>" + ppr + "</w:pPr></w:style>";
  };
  // A cycle A -> B -> C -> A: each member takes from itself, then along the cycle.
  const std::string cycle = style("A", "B", R"(<w:jc w:val="center"/>)") +
                            style("B", "C", R"(<w:spacing w:line="400" w:lineRule="exact"/>)") +
                            style("C", "A", R"(<w:jc w:val="right"/><w:ind w:firstLineChars="200"/>)");
  for (const char* first : {"A", "B", "C"}) {
    // The resolver and its trees are made anew for each first member, so its memo starts out
    // empty.
    const xml::Document sd = xml::Document::parse(styles_part(cycle));
    const StyleMap map = styles_from_root(sd.root());
    ParaFormats formats(map, sd.root());
    // The paragraph is local to the call, and the result is already text when it goes away.
    auto of = [&](const std::string& id) {
      const xml::Document p = w_fragment(R"(<w:p><w:pPr><w:pStyle w:val=")" + id + "\"/></w:pPr></w:p>");
      return dump(formats.of(p.root()));
    };
    of(first);  // the member asked first must not change the others' chains
    // A gives center itself, takes the line from B and the indent from C, whose right comes too
    // late. B and C meet the right of C before they get to A, so center never reaches them.
    EXPECT_EQ(of("A"), dump_text(R"({"firstLineChars": "200", "firstLine": null, "line": "400", "lineRule": "exact", "jc": "center"})"));
    EXPECT_EQ(of("B"), dump_text(R"({"firstLineChars": "200", "firstLine": null, "line": "400", "lineRule": "exact", "jc": "right"})"));
    EXPECT_EQ(of("C"), dump_text(R"({"firstLineChars": "200", "firstLine": null, "line": "400", "lineRule": "exact", "jc": "right"})"));
  }

  // A chain as long as the styles part, and every paragraph of a document in
  // the order of the listing.
  std::string chain = style("s0", "", R"(<w:spacing w:line="360"/>)");
  for (int i = 1; i <= 10000; ++i) chain += style("s" + std::to_string(i), "s" + std::to_string(i - 1), "");
  const xml::Document sd = xml::Document::parse(styles_part(chain));
  const StyleMap map = styles_from_root(sd.root());
  ParaFormats formats(map, sd.root());
  // The body has one paragraph at its top level, one in a table cell and one after the table, so a
  // walk over the direct children alone would find two and put the last one at the wrong index.
  const xml::Document doc = w_fragment(
      R"(<w:body><w:p><w:pPr><w:pStyle w:val="s10000"/></w:pPr></w:p><w:tbl><w:tr><w:tc><w:p><w:pPr>)"
      R"(<w:jc w:val="center"/></w:pPr></w:p></w:tc></w:tr></w:tbl><w:p/></w:body>)");
  const std::vector<PropMap> all = effective_para_props(doc.root(), formats);
  // The lengths are asserted first because the lines below read by index, and because callers pair
  // the maps with the paragraph records in the same way.
  ASSERT_EQ(all.size(), paragraphs(doc.root()).size());
  EXPECT_EQ(dump(all[0]), R"({"line": "360", "lineRule": null})");
  EXPECT_EQ(dump(all[1]), R"({"jc": "center"})");
  // The last paragraph names no style, the sheet marks no default and has no style Normal, so
  // nothing applies to it.
  EXPECT_EQ(dump(all[2]), "{}");
}

// One effective map per paragraph record, in the listing's order, on every
// real document of the corpus (text boxes and alternate content included).
TEST(EffectiveParagraphFormat, OneMapPerListedParagraphOnRealDocuments) {
  const std::filesystem::path root = qmtest::corpus_path("");
  // Without the corpus the test is skipped and not failed, since the count at the end could not be
  // reached.
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  int docs = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.path().extension() != ".docx") continue;
    SCOPED_TRACE(e.path().string());
    const Loaded loaded = load(e.path());
    // A document may lack the styles part. It then gets an empty map and a null root, and the
    // counts below have to hold all the same.
    const std::optional<xml::Document> sd = _read_zip_xml(*loaded.archive, "word/styles.xml");
    const StyleMap map = sd ? styles_from_root(sd->root()) : StyleMap();
    ParaFormats formats(map, sd ? sd->root() : nullptr);
    const std::vector<PropMap> props = effective_para_props(loaded.root(), formats);
    const std::vector<xml::Element*> ps = xml::iter(loaded.root(), WR + "p");
    // The maps are counted against the listing as well as against all w:p elements of the tree.
    // The second count is what makes it right to compare props and ps by index below.
    ASSERT_EQ(props.size(), paragraphs(loaded.root(), &map).size());
    ASSERT_EQ(props.size(), ps.size());
    // Asking a single paragraph has to give the same map as the pass over the whole document; a
    // step of 37 still takes the first paragraph of each one.
    for (std::size_t i = 0; i < ps.size(); i += 37) EXPECT_EQ(props[i], formats.of(ps[i])) << i;
    ++docs;
  }
  // The directory could exist and hold too little, in which case the loop would check next to
  // nothing and still pass.
  EXPECT_GE(docs, 10);
}

// --- margins and table edges ---------------------------------------------------------

TEST(Margins, SectionProperties) {
  struct Case {
    const char* body;
    const char* want;
  };
  // The keys come in a fixed order, whatever the order of the attributes. A missing attribute is
  // left out and not null, and the values stay as written, so even "garbage" gets through and a
  // caller has to parse what it takes. In the first case the only paragraph carries the first
  // section's break, so that section wins with 1 against 0.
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
  // The number of paragraphs is what decides here, so this helper makes them by count and their
  // text plays no part.
  auto paras = [](int n, const std::string& text = "正文") {
    std::string out;
    for (int i = 0; i < n; ++i) out += "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    return out;
  };
  // The left margin is the same in all sections, so only the top margin tells which section was
  // chosen.
  auto mar = [](const char* top) { return std::string(R"(<w:pgMar w:top=")") + top + R"(" w:left="1800"/>)"; };
  // A paragraph that ends a section with these margins.
  auto brk = [&](const char* top, const std::string& inner = "") {
    return "<w:p><w:pPr><w:sectPr>" + mar(top) + "</w:sectPr></w:pPr>" + inner + "</w:p>";
  };
  auto last = [&](const char* top) { return "<w:sectPr>" + mar(top) + "</w:sectPr>"; };
  auto cells = [&](int n) { return "<w:tbl><w:tr><w:tc>" + paras(n) + "</w:tc></w:tr></w:tbl>"; };
  // The box holds three paragraphs inside a run, so they lie below the paragraph that anchors them
  // and not beside it.
  const std::string text_box =
      R"(<w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox><w:txbxContent>)" + paras(3) +
      "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
  struct Case {
    const char* name;
    std::string body;
    const char* top;
  };
  // The counts show why each section wins. The cover has 1 + 1 = 2 against 3 and loses; as the
  // first of equals it has 2 against 2 and stays. The middle section has 5 against 1 and 2. The
  // nested tables give 3 + 1 + 1 = 5 against 5, so leaving out the inner table would turn the
  // result. The text box makes 5 against 4. Paragraphs after the last break count for nothing when
  // no properties follow them.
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
  // The values nil and none mean no border, in any mix of upper and lower case, so only top and
  // bottom are left. A width of 0 does not make a border disappear, and the edges are listed in a
  // fixed order, not in that of the XML.
  const std::string borders_tbl =
      R"(<w:tbl><w:tblPr><w:tblBorders><w:insideH w:val="nil"/><w:left w:val="none"/><w:bottom w:val="single"/>)"
      R"(<w:top w:val="single" w:sz="0"/><w:right w:val="NONE"/><w:insideV w:val="Nil"/></w:tblBorders></w:tblPr>)"
      R"(<w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>)";
  // An edge without a value or with an empty one is left out. Other values are kept as written,
  // capitals included, and the names tl2br and start are not among the edges that are read.
  const std::string odd_tbl =
      R"(<w:tbl><w:tblPr><w:tblBorders><w:top/><w:left w:val=""/><w:bottom w:val="Double"/>)"
      R"(<w:right w:val="thick"/><w:tl2br w:val="single"/><w:start w:val="single"/></w:tblBorders></w:tblPr></w:tbl>)";
  // Borders from a table style or from single cells are not the table's own, so this table gives
  // an empty map although Word may draw lines in it.
  const std::string styled_tbl =
      R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/></w:tblPr><w:tr><w:tc><w:tcPr><w:tcBorders><w:top w:val="single"/></w:tcBorders></w:tcPr><w:p/></w:tc></w:tr></w:tbl>)";
  const std::string bare_tbl = R"(<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>)";
  // The outer table has a border and the inner one none, so the order of the two in the result can
  // be seen.
  const std::string nested =
      R"(<w:tbl><w:tblPr><w:tblBorders><w:top w:val="single"/></w:tblBorders></w:tblPr><w:tr><w:tc>)" +
      bare_tbl + R"(<w:p/></w:tc></w:tr></w:tbl>)";
  const xml::Document d = w_fragment("<w:document><w:body>" + borders_tbl + odd_tbl + styled_tbl + nested +
                               "</w:body></w:document>");
  const std::vector<PropMap> got = tables(d.root());
  std::vector<std::string> dumped;
  for (const auto& m : got) dumped.push_back(dump(m));
  // There is one map per table, empty ones included, so the list can be matched to the tables by
  // index. An outer table comes before the one nested in it.
  EXPECT_EQ(dumped, (std::vector<std::string>{
                        R"({"top": "single", "bottom": "single"})",
                        R"({"bottom": "Double", "right": "thick"})",
                        "{}",
                        R"({"top": "single"})",
                        "{}",
                    }));
  // A table as the root counts itself.
  const xml::Document t = w_fragment(borders_tbl);
  // When the root is itself a table it has to be counted, and a search that looks only below the
  // root would give 0 here.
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
  // The results are compared exactly, so the expected numbers are worked out in the order
  // multiply, then divide. Another order could differ in the last bit and fail the test.
  const double cm_twips = (1.5 * 1440) / 2.54;
  // A bare number is already in the unit asked for and keeps its fraction, as 21.5 shows; no
  // rounding takes place at this level. With a unit it is converted: 12pt is 24 half-points, 1in
  // is 1440 twips or 144 half-points, and 2pc is 24 points or 480 twips. Signs other than a minus,
  // exponents, capital units, inner spaces and a point without digits on both sides make the value
  // unreadable as a whole. 308 nines still fit a double, but times 1440 they overflow, so that is
  // not stated either.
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
    // The view is taken from the string in the table, and an absent value is passed on as absent,
    // not as an empty text.
    const auto v = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(read_measure(v, c.unit), c.want) << (c.value ? *c.value : "<null>");
  }
}
