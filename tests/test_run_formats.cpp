// The run formatting that Word shows (fonts, size and bold from the run
// through its character and paragraph styles and the theme to the document
// defaults), the spellings that name one font, monospace fonts, and what the
// readers of paragraph spacing make of a space given in lines.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "format_profile/format_profile.hpp"
#include "pyc/json.hpp"
#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

using namespace zudovudud;
using pyc::json::Json;
using qmtest::w_fragment;

namespace zudovudud {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// RunFormat and not in the unnamed one below. It writes the same four fields that operator==
// compares, so a failed comparison shows the field that differs. An absent size prints as "none",
// which keeps it apart from a size of 0.
void PrintTo(const RunFormat& f, std::ostream* os) {
  *os << "{east_asia \"" << f.east_asia << "\", ascii \"" << f.ascii << "\", sz "
      << (f.sz ? std::to_string(*f.sz) : "none") << ", bold " << (f.bold ? "true" : "false") << "}";
}
// EXPECT_EQ on whole formats needs this operator, and it too is found through the namespace of
// RunFormat. Two absent sizes are equal, while an absent size and 0 are not. A field added to
// RunFormat is compared by these tests only once it is added here.
bool operator==(const RunFormat& a, const RunFormat& b) {
  return a.east_asia == b.east_asia && a.ascii == b.ascii && a.sz == b.sz && a.bold == b.bold;
}
}  // namespace zudovudud

namespace {

std::string dump(const Json& j) { return pyc::json::dumps(j); }
// Expected maps pass through the same parser and writer as the results, so the spacing of a
// literal in a test does not matter, only what it holds.
std::string canon(const std::string& json_text) { return dump(pyc::json::loads_or_throw(json_text)); }

// A theme part whose font scheme holds `major` and `minor` (the children of
// a:majorFont and a:minorFont).
std::string theme_part(const std::string& major, const std::string& minor) {
  // An empty major or minor argument still gives its font element, only with no entries in it,
  // which is how a test makes a theme that names no font. The prefix a is declared on the root so
  // that the children passed in can use it.
  return R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office">)"
         R"(<a:themeElements><a:fontScheme name="Office"><a:majorFont>)" +
         major + "</a:majorFont><a:minorFont>" + minor + "</a:minorFont></a:fontScheme></a:themeElements></a:theme>";
}

// Word's own scheme: empty a:ea typefaces, the Chinese fonts under "Hans".
const std::string kOfficeTheme = theme_part(
    R"(<a:latin typeface="Calibri Light"/><a:ea typeface=""/><a:cs typeface=""/>)"
    R"(<a:font script="Jpan" typeface="游ゴシック Light"/><a:font script="Hans" typeface="等线 Light"/>)",
    R"(<a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>)"
    R"(<a:font script="Jpan" typeface="游明朝"/><a:font script="Hans" typeface="等线"/>)");

// The text in more goes into the start tag as written, so it has to bring its own leading space,
// as the w:default attribute in kSheet does. An empty base leaves w:basedOn out altogether, which
// ends the chain there, whereas w:rPr is written even when rpr is empty.
std::string style(const std::string& type, const std::string& id, const std::string& base, const std::string& rpr,
                  const std::string& more = "") {
  return R"(<w:style w:type=")" + type + R"(" w:styleId=")" + id + "\"" + more + ">" +
         (base.empty() ? "" : R"(<w:basedOn w:val=")" + base + "\"/>") + "<w:rPr>" + rpr + "</w:rPr></w:style>";
}
std::string para_style(const std::string& id, const std::string& base, const std::string& rpr) {
  return style("paragraph", id, base, rpr);
}
std::string char_style(const std::string& id, const std::string& base, const std::string& rpr) {
  return style("character", id, base, rpr);
}

// The parsed parts of one document and a resolver over them.
struct Doc {
  // Members are initialised in the order of declaration, whatever the initialiser list says. The
  // two trees must stay ahead of styles and formats, which are built from their roots, and they
  // are then destroyed after them.
  xml::Document styles_xml, theme_xml;
  StyleMap styles;
  std::unique_ptr<RunFormats> formats;

  // An empty theme string gives a default-made document instead of a parsed one, since an empty
  // text is no XML. The tests use it for a package without a theme part.
  Doc(const std::string& styles_inner, const std::string& theme)
      : styles_xml(xml::Document::parse(qmtest::w_part("styles", styles_inner))),
        theme_xml(theme.empty() ? xml::Document() : xml::Document::parse(theme)),
        styles(styles_from_root(styles_xml.root())),
        formats(std::make_unique<RunFormats>(styles, styles_xml.root(), theme_xml.root())) {}

  // The format of a run whose w:rPr holds `rpr`, in a paragraph of `para`.
  RunFormat run(const std::string& rpr, std::optional<std::string> para = std::nullopt) {
    // The w:rPr element is written even for an empty rpr, so a run made here has properties, if
    // empty ones. The run with no w:rPr at all is covered by
    // ParagraphFormatIsTheRunWithoutProperties.
    const xml::Document r = w_fragment("<w:r><w:rPr>" + rpr + "</w:rPr><w:t>字</w:t></w:r>");
    // The view points into the parameter para, which is held by value and lives until the call
    // returns. No style and an empty style id stay two different inputs here; the resolver is what
    // has to treat them alike.
    return formats->of(r.root(), para ? std::optional<std::string_view>(*para) : std::nullopt);
  }
};

// One style sheet with every level: the document defaults name theme fonts
// and a size; "a" is the default paragraph style, naming a Latin font only;
// H2 is based on H1, which is based on Base.
const std::string kSheet =
    R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorEastAsia" )"
    R"(w:hAnsiTheme="minorHAnsi"/><w:sz w:val="21"/></w:rPr></w:rPrDefault></w:docDefaults>)" +
    style("paragraph", "a", "", R"(<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman"/><w:sz w:val="24"/>)",
          R"( w:default="1")") +
    para_style("Base", "", R"(<w:rFonts w:eastAsia="黑体"/><w:b/>)") +
    para_style("H1", "Base", R"(<w:sz w:val="32"/>)") + para_style("H2", "H1", R"(<w:b w:val="0"/>)") +
    para_style("ThemeMajor", "", R"(<w:rFonts w:asciiTheme="majorAscii" w:eastAsiaTheme="majorEastAsia"/>)") +
    para_style("BothAttrs", "",
               R"(<w:rFonts w:eastAsia="仿宋" w:eastAsiaTheme="minorEastAsia" w:ascii="Arial" w:asciiTheme="minorHAnsi"/>)") +
    para_style("NearTheme", "Base", R"(<w:rFonts w:eastAsiaTheme="minorEastAsia"/>)") +
    para_style("AsciiOnly", "", R"(<w:rFonts w:ascii="Arial"/>)") +
    char_style("Emph", "", R"(<w:rFonts w:eastAsia="楷体" w:ascii="Georgia"/><w:b/>)") +
    char_style("EmphBig", "Emph", R"(<w:sz w:val="28"/>)") + char_style("Plain", "", R"(<w:b w:val="false"/>)");

struct Case {
  const char* name;
  std::string rpr;                  // the run's own w:rPr children
  // Absent means a paragraph without w:pStyle, and an empty string means a style id that is there
  // but empty. Both lead to the default paragraph style, while an id that the sheet lacks does
  // not.
  std::optional<std::string> para;  // the paragraph's style id
  std::string want;
};

// Each case of `cases` against the one value `pick` takes from the run's format.
template <class Pick>
void check(Doc& doc, const std::vector<Case>& cases, Pick pick) {
  // The cases share one resolver, so later ones are answered after it has already met other style
  // pairs; an answer that leaked from one pair into another would show here. The result of pick is
  // compared with a string, which is why the size and bold tests turn their values into words
  // first.
  for (const Case& c : cases) EXPECT_EQ(pick(doc.run(c.rpr, c.para)), c.want) << c.name;
}

}  // namespace

// --- effective run formatting -----------------------------------------------------

TEST(RunFormats, EastAsianFontAlongTheLevels) {
  // The search goes run, character style chain, paragraph style chain, document defaults, and the
  // first level that names an East-Asian font ends it. For H2 the style itself states only bold
  // and H1 only a size, so 黑体 comes from Base. Without a style, "a" names a Latin font only, so
  // the defaults' minorEastAsia decides: its a:ea is empty and the Hans entry gives 等线.
  Doc doc(kSheet, kOfficeTheme);
  const std::vector<Case> cases = {
      {"the run's own", R"(<w:rFonts w:eastAsia="宋体"/>)", "H1", "宋体"},
      {"the character style's", R"(<w:rStyle w:val="Emph"/>)", "H1", "楷体"},
      {"the character style's base", R"(<w:rStyle w:val="EmphBig"/>)", "H1", "楷体"},
      {"the paragraph style two levels up", "", "H2", "黑体"},
      {"the theme's Hans font through the defaults", "", std::nullopt, "等线"},
      {"an empty paragraph style is the default one", "", "", "等线"},
      {"an unknown paragraph style: the defaults", "", "Missing", "等线"},
      {"the major theme font", "", "ThemeMajor", "等线 Light"},
      {"eastAsia beats eastAsiaTheme at one level", "", "BothAttrs", "仿宋"},
      {"a nearer eastAsiaTheme beats a farther eastAsia", "", "NearTheme", "等线"},
      {"the run's own theme font", R"(<w:rFonts w:eastAsiaTheme="majorEastAsia"/>)", "H1", "等线 Light"},
      {"an empty eastAsia states nothing", R"(<w:rFonts w:eastAsia=""/>)", "H1", "黑体"},
      // The Latin font never stands in for the East-Asian one, at any level.
      {"the run's ascii", R"(<w:rFonts w:ascii="Arial"/>)", "H1", "黑体"},
      {"the default style's ascii", "", "a", "等线"},
      {"a style's ascii", "", "AsciiOnly", "等线"},
  };
  check(doc, cases, [](const RunFormat& f) { return f.east_asia; });
}

TEST(RunFormats, LatinFontAlongTheLevels) {
  // The default paragraph style speaks only for paragraphs that name no style; it is not a hidden
  // base of the others. H2 has no Latin font along H2, H1 and Base, so it goes straight to the
  // document defaults and gets Calibri, not the Times New Roman of "a".
  Doc doc(kSheet, kOfficeTheme);
  const std::vector<Case> cases = {
      {"the run's own", R"(<w:rFonts w:ascii="Consolas"/>)", std::nullopt, "Consolas"},
      {"the character style's", R"(<w:rStyle w:val="EmphBig"/>)", std::nullopt, "Georgia"},
      {"the default paragraph style's", "", std::nullopt, "Times New Roman"},
      {"the theme's minor font through the defaults", "", "H2", "Calibri"},
      {"the major theme font", "", "ThemeMajor", "Calibri Light"},
      {"ascii beats asciiTheme at one level", "", "BothAttrs", "Arial"},
      {"the run's theme font", R"(<w:rFonts w:asciiTheme="majorHAnsi"/>)", std::nullopt, "Calibri Light"},
      {"an East-Asian font is no Latin one", R"(<w:rFonts w:eastAsia="宋体"/>)", "H1", "Calibri"},
  };
  check(doc, cases, [](const RunFormat& f) { return f.ascii; });
}

TEST(RunFormats, SizeAlongTheLevels) {
  Doc doc(kSheet, kOfficeTheme);
  // Sizes are whole half-points. An absent size becomes the word "none", so it can't pass for a
  // number in the comparison.
  auto sz = [](const RunFormat& f) { return f.sz ? std::to_string(*f.sz) : std::string("none"); };
  // A size with a unit is converted and then rounded, with ties going to the even number: 10.25pt
  // is 20.5 half-points and gives 20, 10.75pt is 21.5 and gives 22. Text that is no usable size
  // counts as not stated, so the search goes on to the 32 of H1 instead of giving 0 or failing.
  // Base has no size of its own and takes the 21 of the defaults, not the 24 of "a".
  const std::vector<Case> cases = {
      {"the run's own", R"(<w:sz w:val="30"/>)", "H1", "30"},
      {"the character style's", R"(<w:rStyle w:val="EmphBig"/>)", "H1", "28"},
      {"the paragraph style's base", "", "H2", "32"},
      {"the default paragraph style's", "", std::nullopt, "24"},
      {"the document defaults", "", "Base", "21"},
      {"a measure in points", R"(<w:sz w:val="12pt"/>)", "H1", "24"},
      {"half a half-point rounds to even, down", R"(<w:sz w:val="10.25pt"/>)", "H1", "20"},
      {"half a half-point rounds to even, up", R"(<w:sz w:val="10.75pt"/>)", "H1", "22"},
      {"an unreadable size states nothing", R"(<w:sz w:val="big"/>)", "H1", "32"},
      {"a negative size states nothing", R"(<w:sz w:val="-4"/>)", "H1", "32"},
      {"a size beyond any integer states nothing", R"(<w:sz w:val="99999999999999999999"/>)", "H1", "32"},
  };
  check(doc, cases, sz);
  // With no styles and no theme there is no level left to ask, and the size has to stay absent
  // instead of becoming some built-in number.
  Doc bare("", "");
  EXPECT_EQ(bare.run("").sz, std::nullopt);
}

TEST(RunFormats, BoldAlongTheLevels) {
  Doc doc(kSheet, kOfficeTheme);
  auto bold = [](const RunFormat& f) { return std::string(f.bold ? "bold" : "plain"); };
  // A false value is a statement like a true one and ends the search: H2 says 0, so the bold of
  // Base two levels up is never reached, and the character style Plain does the same to H1. Only
  // when no level says anything does the answer fall to plain.
  const std::vector<Case> cases = {
      {"the run's own", "<w:b/>", std::nullopt, "bold"},
      {"the run's false over a bold style", R"(<w:b w:val="0"/>)", "H1", "plain"},
      {"the character style's", R"(<w:rStyle w:val="Emph"/>)", std::nullopt, "bold"},
      {"the character style's base", R"(<w:rStyle w:val="EmphBig"/>)", std::nullopt, "bold"},
      {"a character style's false over a bold paragraph style", R"(<w:rStyle w:val="Plain"/>)", "H1", "plain"},
      {"the paragraph style's base", "", "H1", "bold"},
      {"a nearer false over a farther true", "", "H2", "plain"},
      {"no level states it", "", std::nullopt, "plain"},
  };
  check(doc, cases, bold);
}

TEST(RunFormats, ThemeFontEntries) {
  // The defaults name theme fonts and nothing else, and OnTheme puts a theme font in front of the
  // 黑体 of its base. So a theme entry that turns out empty has a visible fallback for OnTheme and
  // none for a paragraph without a style.
  const std::string sheet =
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:eastAsiaTheme="minorEastAsia" w:asciiTheme="minorHAnsi"/>)"
      R"(</w:rPr></w:rPrDefault></w:docDefaults>)" +
      para_style("Named", "", R"(<w:rFonts w:eastAsia="黑体"/>)") +
      para_style("OnTheme", "Named", R"(<w:rFonts w:eastAsiaTheme="minorEastAsia"/>)");
  struct ThemeCase {
    const char* name;
    std::string theme;
    std::string para;
    // Both fonts are checked because they come from different children of the same minor font: a
    // theme may give one and leave the other empty, as the first case does with no a:latin.
    std::string want_east_asia, want_ascii;
  };
  const std::vector<ThemeCase> cases = {
      {"the Hans entry over a:ea", theme_part("", R"(<a:ea typeface="宋体"/><a:font script="Hans" typeface="等线"/>)"),
       "", "等线", ""},
      {"a:ea when there is no Hans entry",
       theme_part("", R"(<a:latin typeface="Cambria"/><a:ea typeface="宋体"/><a:font script="Jpan" typeface="游明朝"/>)"),
       "", "宋体", "Cambria"},
      // A theme font that names nothing states nothing: the next level speaks.
      {"an empty theme font passes on", theme_part("", R"(<a:ea typeface=""/>)"), "OnTheme", "黑体", ""},
      {"no theme part: the theme attribute passes on", "", "OnTheme", "黑体", ""},
      {"no theme part and no other level", "", "", "", ""},
  };
  for (const ThemeCase& c : cases) {
    // The theme is fixed when the resolver is made, so each case needs a document of its own.
    Doc doc(sheet, c.theme);
    // An empty para asks for the default paragraph style, but this sheet marks none and has no
    // style called Normal, so the document defaults answer.
    const RunFormat f = doc.run("", c.para);
    EXPECT_EQ(f.east_asia, c.want_east_asia) << c.name;
    EXPECT_EQ(f.ascii, c.want_ascii) << c.name;
  }
}

// What a paragraph gives text without run properties, and a run in it.
TEST(RunFormats, ParagraphFormatIsTheRunWithoutProperties) {
  Doc doc(kSheet, kOfficeTheme);
  // The braced list lives until the loop ends, so the views taken below from its strings stay
  // valid. The three entries cover the default style, a style whose values are spread over its
  // chain, and one that names both a font and a theme font.
  for (const std::optional<std::string>& para : {std::optional<std::string>(), std::optional<std::string>("H2"),
                                                 std::optional<std::string>("BothAttrs")}) {
    // This run is built by hand because Doc::run would give it an empty w:rPr; here the element
    // has to be missing.
    const xml::Document r = w_fragment("<w:r><w:t>字</w:t></w:r>");
    const std::optional<std::string_view> sid = para ? std::optional<std::string_view>(*para) : std::nullopt;
    EXPECT_EQ(doc.formats->of_paragraph(sid), doc.formats->of(r.root(), sid)) << para.value_or("(none)");
  }
  // Four levels meet in this one value: 黑体 from Base, Calibri from the theme through the document
  // defaults, 32 from H1 and the false bold from H2 itself. It also pins the result down, since
  // the loop above would pass if both functions were wrong in the same way.
  EXPECT_EQ(doc.formats->of_paragraph("H2"), (RunFormat{"黑体", "Calibri", 32, false}));
}

// Chains as long as the styles part, and cycles, resolve without recursion
// and as the plain walk does, whichever member is asked first.
TEST(RunFormats, LongChainsAndCycles) {
  // The values sit at the far ends of two parallel chains, the font on s0 and bold on c0, with
  // 10,000 styles based on them in turn. Only s5000 in between states something, a size of 28.
  std::string chain = para_style("s0", "", R"(<w:rFonts w:eastAsia="宋体"/>)") + char_style("c0", "", "<w:b/>");
  for (int i = 1; i <= 10000; ++i) {
    chain += para_style("s" + std::to_string(i), "s" + std::to_string(i - 1), i == 5000 ? R"(<w:sz w:val="28"/>)" : "");
    chain += char_style("c" + std::to_string(i), "c" + std::to_string(i - 1), "");
  }
  Doc doc(chain, "");
  EXPECT_EQ(doc.run(R"(<w:rStyle w:val="c10000"/>)", "s10000"), (RunFormat{"宋体", "", 28, true}));
  // s4999 is asked after s10000 has been resolved through it. It lies below s5000 in the chain, so
  // the 28 must not have been stored for it on the way.
  EXPECT_EQ(doc.run("", "s4999"), (RunFormat{"宋体", "", std::nullopt, false}));

  // A takes its own 黑体, then 30 from B, then Arial and bold from C, whose 楷体 comes too late. B and
  // C meet 楷体 before they reach A, so they give 楷体 instead; all three end when the walk is back at
  // its start.
  const std::string cycle = para_style("A", "B", R"(<w:rFonts w:eastAsia="黑体"/>)") +
                            para_style("B", "C", R"(<w:sz w:val="30"/>)") +
                            para_style("C", "A", R"(<w:rFonts w:eastAsia="楷体" w:ascii="Arial"/><w:b/>)");
  for (const char* first : {"A", "B", "C"}) {
    // A new resolver for each first member starts with nothing remembered. The first answer is
    // thrown away, since it is asked only to fill the memo from that entry point before A, B and C
    // are compared.
    Doc d(cycle, "");
    d.run("", std::string(first));
    EXPECT_EQ(d.run("", std::string("A")), (RunFormat{"黑体", "Arial", 30, true})) << first;
    EXPECT_EQ(d.run("", std::string("B")), (RunFormat{"楷体", "Arial", 30, true})) << first;
    EXPECT_EQ(d.run("", std::string("C")), (RunFormat{"楷体", "Arial", 30, true})) << first;
  }
}

// Every run of the real documents: the resolver's answer for each run agrees
// with a fresh resolver's, so that the memo of style pairs changes nothing.
TEST(RunFormats, MemoAgreesWithFreshResolversOnRealDocuments) {
  QM_REQUIRE_CORPUS();
  for (const char* name : {"theses/tongji-master-2017.docx", "templates/dlnu-master-2018-sample.docx"}) {
    SCOPED_TRACE(name);
    Package pkg(qmtest::corpus_path(name));
    const xml::Element* styles_root = pkg.part_root("word/styles.xml");
    const xml::Element* theme_root = pkg.part_root("word/theme/theme1.xml");
    const StyleMap styles = styles_from_root(styles_root);
    RunFormats shared(styles, styles_root, theme_root);
    const std::vector<xml::Element*> paras = xml::iter(pkg.main(), WR + "p");
    ASSERT_FALSE(paras.empty());
    std::size_t runs = 0, east_asia = 0;
    for (std::size_t i = 0; i < paras.size(); ++i) {
      const xml::Element* ps = xml::first_child(xml::first_child(paras[i], WR + "pPr"), WR + "pStyle");
      // sid owns the text of the style id and para is a view into it, so both have to stay in this
      // scope while the runs of the paragraph are resolved.
      const std::optional<std::string> sid = ps ? xml::attr(ps, WR + "val") : std::nullopt;
      const std::optional<std::string_view> para = sid ? std::optional<std::string_view>(*sid) : std::nullopt;
      // Only direct children are taken, so runs wrapped in another element, such as a hyperlink,
      // are not counted here.
      for (const xml::Element* r : xml::children(paras[i], WR + "r")) {
        const RunFormat f = shared.of(r, para);
        ++runs;
        if (!f.east_asia.empty()) ++east_asia;
        // A new resolver for each run is costly, so only every 23rd paragraph is compared. The
        // shared resolver still sees all the runs in between, which fills its memo with the pairs
        // it would meet in real use.
        if (i % 23 == 0) {
          RunFormats fresh(styles, styles_root, theme_root);
          EXPECT_EQ(f, fresh.of(r, para)) << i;
        }
      }
    }
    // Without these two bounds the test would also pass on a document in which the loops found no
    // runs or no fonts.
    EXPECT_GT(runs, 100u);
    EXPECT_GT(east_asia, runs / 2);  // Chinese theses name an East-Asian font at some level
  }
}

// --- font names ----------------------------------------------------------------

TEST(FontNames, CanonicalSpellings) {
  struct NameCase {
    const char* name;
    const char* want;
  };
  // Case and spaces are ignored and a _GB2312 ending is dropped, but the rest of the name has to
  // match in full. Taking a known name as a prefix would turn SimSun-ExtB into 宋体 and DengXian
  // Light into 等线, which are different fonts.
  const std::vector<NameCase> cases = {
      {"SimSun", "宋体"},          {"simsun", "宋体"},           {"Sim Sun", "宋体"},
      {"宋体", "宋体"},            {"SimHei", "黑体"},           {"KaiTi", "楷体"},
      {"KaiTi_GB2312", "楷体"},    {"楷体_GB2312", "楷体"},      {"楷体_gb2312", "楷体"},
      {"FangSong", "仿宋"},        {"FangSong_GB2312", "仿宋"},  {"仿宋_GB2312", "仿宋"},
      {"Microsoft YaHei", "微软雅黑"}, {"microsoftyahei", "微软雅黑"}, {"NSimSun", "新宋体"},
      {"DengXian", "等线"},        {"等线", "等线"},
      // Other names come back as written, related fonts included.
      {"Times New Roman", "Times New Roman"}, {"SimSun-ExtB", "SimSun-ExtB"}, {"DengXian Light", "DengXian Light"},
      {"Microsoft YaHei UI", "Microsoft YaHei UI"}, {"华文中宋", "华文中宋"}, {"", ""},
  };
  for (const NameCase& c : cases) EXPECT_EQ(canonical_font(c.name), c.want) << c.name;

  struct PairCase {
    const char* a;
    const char* b;
    bool same;
  };
  // Two names are the same font when their canonical spellings agree: FangSong and 仿宋_GB2312 both
  // become 仿宋. NSimSun becomes 新宋体 and SimSun 宋体, so this near pair stays apart.
  const std::vector<PairCase> pairs = {
      {"SimSun", "宋体", true},          {"Microsoft YaHei", "微软雅黑", true}, {"KaiTi_GB2312", "KaiTi", true},
      {"楷体_GB2312", "楷体", true},     {"NSimSun", "SimSun", false},          {"宋体", "黑体", false},
      {"FangSong", "仿宋_GB2312", true}, {"Arial", "Arial", true},
  };
  for (const PairCase& c : pairs) EXPECT_EQ(same_font(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(FontNames, Monospace) {
  struct MonoCase {
    const char* name;
    bool mono;
  };
  // The near pairs show how much of a name counts: Lucida Console is monospace and Lucida Sans is
  // not, and likewise DejaVu Sans Mono and DejaVu Sans. An empty name is not monospace.
  const std::vector<MonoCase> cases = {
      {"Consolas", true},         {"courier new", true},      {"COURIER", true},          {"Menlo", true},
      {"Monaco", true},           {"Source Code Pro", true},  {"DejaVu Sans Mono", true}, {"Lucida Console", true},
      {"Times New Roman", false}, {"Lucida Sans", false},     {"DejaVu Sans", false},     {"宋体", false},
      {"", false},
  };
  for (const MonoCase& c : cases) EXPECT_EQ(is_monospace_font(c.name), c.mono) << c.name;
}

// --- spacing in lines ------------------------------------------------------------

// Word uses a space given in lines (w:beforeLines, hundredths of a line) over
// the twips it writes beside it: the effective map gives the lines, and
// neither the profile nor the checker reads the twips as points.
TEST(SpacingInLines, EffectiveMapGivesTheLines) {
  const std::string sheet =
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:pPr>)"
      R"(<w:spacing w:beforeLines="80" w:before="80" w:after="120"/></w:pPr></w:style>)";
  struct SpacingCase {
    const char* name;
    std::string own;  // the paragraph's w:pPr children
    std::string want;
  };
  // The space before is one property with several ways to write it, and the nearest level picks
  // the way. A paragraph with twips alone therefore replaces the style's beforeLines and does not
  // sit beside it, and automatic spacing removes both forms. The after value of 120 comes from the
  // style throughout, as no case states its own.
  const std::vector<SpacingCase> cases = {
      {"the style's lines", "", R"({"beforeLines": "80", "after": "120"})"},
      {"twips alone", R"(<w:spacing w:before="240"/>)", R"({"before": "240", "after": "120"})"},
      {"empty lines leave the twips", R"(<w:spacing w:beforeLines="" w:before="240"/>)",
       R"({"before": "240", "after": "120"})"},
      {"automatic spacing over lines", R"(<w:spacing w:beforeAutospacing="1" w:beforeLines="50" w:before="100"/>)",
       R"({"after": "120"})"},
  };
  const xml::Document sd = xml::Document::parse(qmtest::w_part("styles", sheet));
  const StyleMap map = styles_from_root(sd.root());
  ParaFormats formats(map, sd.root());
  for (const SpacingCase& c : cases) {
    const xml::Document p = w_fragment("<w:p><w:pPr>" + c.own + "</w:pPr></w:p>");
    EXPECT_EQ(dump(formats.of(p.root())), canon(c.want)) << c.name;
  }
}

// Points are twips divided by 20: 160 gives 8, 100 gives 5 and 120 gives 6. In the second case the
// style T has 240 and 120 twips, and the paragraph's own lines hide both, so nothing is left to
// report. A profile value taken from the style's twips would be a space that Word does not show.
TEST(SpacingInLines, ProfileReadsNoTwipsBesideLines) {
  const xml::Document sd =
      w_fragment("<w:styles>" +
                 std::string(R"(<w:style w:type="paragraph" w:styleId="T"><w:pPr><w:spacing w:before="240" w:after="120"/>)"
                             R"(</w:pPr></w:style>)") +
                 "</w:styles>");
  const StyleMap styles = styles_from_root(sd.root());
  struct ProfileCase {
    const char* name;
    const char* p;
    const char* want;
  };
  const std::vector<ProfileCase> cases = {
      {"lines beside twips", R"(<w:p><w:pPr><w:spacing w:beforeLines="80" w:before="80" w:after="160"/></w:pPr></w:p>)",
       R"({"after_pt": 8})"},
      {"the paragraph's lines hide the style's twips",
       R"(<w:p><w:pPr><w:pStyle w:val="T"/><w:spacing w:beforeLines="100" w:afterLines="50"/></w:pPr></w:p>)", "{}"},
      {"twips alone", R"(<w:p><w:pPr><w:pStyle w:val="T"/><w:spacing w:before="100"/></w:pPr></w:p>)",
       R"({"before_pt": 5, "after_pt": 6})"},
  };
  for (const ProfileCase& c : cases) {
    const xml::Document d = w_fragment(c.p);
    EXPECT_EQ(dump(format_profile::_para_xml_spec(d.root(), &styles)), canon(c.want)) << c.name;
  }
  // An effective map in the style definition's form.
  EXPECT_EQ(dump(format_profile::_style_spec(pyc::json::loads_or_throw(
                R"({"pPr": {"before": "80", "beforeLines": "80", "after": "0"}})"))),
            canon(R"({"after_pt": 0})"));
}

TEST(SpacingInLines, CheckerJudgesNoTwipsBesideLines) {
  // The profile asks for 4 pt before and 0 after. Twips of 240 and 120 are 12 pt and 6 pt, so both
  // are reported; a space in lines has no fixed size in points and gives no message.
  const Json profile = pyc::json::loads_or_throw(R"({"levels": {"body": {"before_pt": 4, "after_pt": 0}}})");
  struct CheckCase {
    const char* name;
    const char* ppr;  // the paragraph's effective map
    // The messages are compared as a list, so their order counts too: the space before comes ahead
    // of the space after.
    std::vector<std::string> want;
  };
  const std::vector<CheckCase> cases = {
      {"lines: not judged", R"({"beforeLines": "80", "afterLines": "50"})", {}},
      {"twips: judged", R"({"before": "240", "after": "120"})", {"正文段前应为 4 磅（模板）", "正文段后应为 0 磅（模板）"}},
      {"lines before, twips after", R"({"beforeLines": "80", "after": "120"})", {"正文段后应为 0 磅（模板）"}},
  };
  for (const CheckCase& c : cases) {
    ParaRecord p;
    p.text = "正文";
    const Json ppr = pyc::json::loads_or_throw(c.ppr);
    // The group collects issues across calls, so each case starts with an empty one.
    format_checker::_IssueGroup group;
    format_checker::_template_body_checks(p, "", profile, group, &ppr);
    std::vector<std::string> got;
    for (const auto& issue : group.issues()) got.push_back(issue.msg);
    EXPECT_EQ(got, c.want) << c.name;
  }
}
