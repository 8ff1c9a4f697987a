// Three-line tables: the border model, the schema order of table and cell
// properties, header rows, the table analysis and sampling, and the
// conversion, on small trees built in the test, on written packages (read
// back, and rendered by LibreOffice) and on the real documents of the corpus
// (structure cross-checked by tests/oracle/gen_three_line_corpus.py).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "support/soffice.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"
#include "three_line_table/internal.hpp"
#include "three_line_table/three_line_table.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace fs = std::filesystem;
namespace tlt = three_line_table;
using pyc::json::Json;
using tlt::Border;
using zudovudud::WR;

namespace {

using qmtest::kWDecl;
// The build passes QM_TESTS_DIR in as a macro. Under this directory the corpus tests find both the
// committed three_line_corpus.tsv and the Python script that produces it, so the two have to stay
// side by side.
const fs::path kOracleDir = fs::path(QM_TESTS_DIR) / "oracle";

// --- building trees -----------------------------------------------------------

using qmtest::w_fragment;

// The body is pasted in as raw XML with no escaping, so a test text holding an ampersand or an
// angle bracket would not parse. The namespace declaration goes on the root, which lets every
// helper below write bare "w:" names.
std::string document_xml(const std::string& body) {
  return "<w:document " + kWDecl + "><w:body>" + body + "</w:body></w:document>";
}
// The returned Document holds the tree that the raw Element pointers in the tests point into. Each
// caller therefore keeps it in a named local for as long as it uses rows, cells or anchors taken
// from it.
xml::Document parse_body(const std::string& body) { return xml::Document::parse(document_xml(body)); }

std::string styles_xml(const std::string& inner) { return "<w:styles " + kWDecl + ">" + inner + "</w:styles>"; }

// Border sides in a short notation: "top=single:12 left=nil bottom= right"
// gives <w:top w:val="single" w:sz="12"/><w:left w:val="nil"/><w:bottom w:val=""/><w:right/>.
std::string sides(const std::string& notation) {
  // Tokens are taken in the order written, so the notation also fixes the element order. For
  // "top=single:12", eq is 3, the side is "top", the rest is "single:12" and its colon at 6 splits
  // it into val "single" and sz "12". Tests that need sides out of schema order simply write them
  // that way.
  std::string out;
  for (const std::string& tok : pyc::split(notation)) {
    const std::size_t eq = tok.find('=');
    // A bare word gives an element without any attribute, which is a different input from
    // "bottom=", whose w:val is present but empty. The reader has to cope with both.
    if (eq == std::string::npos) {
      out += "<w:" + tok + "/>";
      continue;
    }
    const std::string side = tok.substr(0, eq);
    const std::string rest = tok.substr(eq + 1);
    const std::size_t colon = rest.find(':');
    // Without a colon, `colon` is npos and substr(0, npos) yields the whole rest, so "left=nil"
    // needs no branch of its own here. The width attribute is left out entirely in that case
    // instead of being written as zero.
    out += "<w:" + side + " w:val=\"" + rest.substr(0, colon) + "\"";
    if (colon != std::string::npos) out += " w:sz=\"" + rest.substr(colon + 1) + "\"";
    out += "/>";
  }
  return out;
}

std::string tbl_borders(const std::string& notation) { return "<w:tblBorders>" + sides(notation) + "</w:tblBorders>"; }
std::string tc_borders(const std::string& notation) { return "<w:tcBorders>" + sides(notation) + "</w:tcBorders>"; }
// All six table sides at width 4. This is the usual "not yet three-line" input: it shows vertical
// lines and inner horizontal lines, so any table carrying it with two or more rows and a w:tblPr
// gets converted.
const std::string kGrid = "top=single:4 left=single:4 bottom=single:4 right=single:4 insideH=single:4 insideV=single:4";
// Every side is defined, and defined as invisible. That differs from having no container: a nil
// side stops the search and hides whatever the table style would draw, while an absent side lets
// the search go on to the style.
const std::string kAllNil = "top=nil left=nil bottom=nil right=nil insideH=nil insideV=nil";

std::string para(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// A cell with one paragraph; `tcpr` is the inner XML of its w:tcPr, or
// nullopt for a cell without w:tcPr.
std::string tc(const std::string& text, std::optional<std::string> tcpr = "") {
  // The default argument is an empty string, so a plain tc("x") has an empty w:tcPr. Pass nullopt
  // to get a cell without the element, the case in which conversion has to create w:tcPr and place
  // it before the paragraph.
  std::string out = "<w:tc>";
  if (tcpr) out += "<w:tcPr>" + *tcpr + "</w:tcPr>";
  return out + para(text) + "</w:tc>";
}
// An empty `tblprex` means no w:tblPrEx at all, so this helper cannot build an empty one. The
// exceptions go before the cells, where the schema wants them.
std::string tr(const std::vector<std::string>& cells, const std::string& tblprex = "") {
  std::string out = "<w:tr>";
  if (!tblprex.empty()) out += "<w:tblPrEx>" + tblprex + "</w:tblPrEx>";
  for (const auto& c : cells) out += c;
  return out + "</w:tr>";
}
// `tblpr` is the inner XML of w:tblPr, or nullopt for a table without one.
std::string tbl(std::optional<std::string> tblpr, const std::vector<std::string>& rows) {
  // Row strings are appended unchecked, so one entry may hold several rows; header_rows_of relies
  // on this and passes its whole body as a single entry.
  std::string out = "<w:tbl>";
  if (tblpr) out += "<w:tblPr>" + *tblpr + "</w:tblPr>";
  for (const auto& r : rows) out += r;
  return out + "</w:tbl>";
}
// A table of `rows` x `cols` short texts (r1c1, ...), without merges.
std::string plain_table(int rows, int cols, std::optional<std::string> tblpr, const std::string& tblprex = "") {
  // With zero rows the result is a table holding just its properties, which the one-row test uses
  // as its smallest input. The generated texts, such as "r3c2", stay far below the 12 characters a
  // header cell may have, so text length does not disturb tests about borders.
  std::vector<std::string> rs;
  for (int r = 1; r <= rows; ++r) {
    std::vector<std::string> cs;
    for (int c = 1; c <= cols; ++c) cs.push_back(tc("r" + pyc::str(r) + "c" + pyc::str(c)));
    rs.push_back(tr(cs, tblprex));
  }
  return tbl(std::move(tblpr), rs);
}

// The at(0) throws when the document holds no table, which fails the test at once instead of going
// on with a bad pointer. Tables come in document order, so with nesting this is the outer one.
xml::Element* first_table(const xml::Document& d) { return xml::iter(d.root(), WR + "tbl").at(0); }
// Direct children are taken, not descendants, so the rows of a table nested in a cell stay out of
// the outer table's list.
std::vector<xml::Element*> rows_of(const xml::Element* t) { return xml::children(t, WR + "tr"); }

// --- describing trees ---------------------------------------------------------

// Local names of the element children, ","-joined; names outside the main
// namespace are marked with "~".
std::string kids(const xml::Element* el) {
  // The order of the children is kept, which is what makes this the main check for schema order:
  // "tcW,tcBorders,shd" and "tcW,shd,tcBorders" are different results.
  std::vector<std::string> names;
  for (const xml::Element* c : xml::elements(el))
    names.push_back((xml::ns_uri(c) == zudovudud::W ? "" : "~") + std::string(xml::local_name(c)));
  return pyc::join(names, ",");
}

// One side with its attributes in document order: "bottom(val=single sz=6 space=0 color=auto)".
std::string side_desc(const xml::Element* el) {
  // Attribute order is part of the result, so expectations pin the sequence val, sz, space, color
  // that the writer produces. An attribute outside the main namespace keeps its full name and
  // therefore stands out in a failure message.
  std::vector<std::string> a;
  for (const auto& [name, value] : xml::attrs(el)) {
    const std::string local = pyc::startswith(name, WR) ? name.substr(WR.size()) : name;
    a.push_back(local + "=" + value);
  }
  return std::string(xml::local_name(el)) + "(" + pyc::join(a, " ") + ")";
}
// A missing container gives "-" and an empty one gives an empty string. The conversion tests
// depend on this difference to tell a container that was removed from one that was left behind
// without sides.
std::string box_desc(const xml::Element* box) {
  if (!box) return "-";
  std::vector<std::string> out;
  for (const xml::Element* c : xml::elements(box)) out.push_back(side_desc(c));
  return pyc::join(out, " ");
}
// The sides a table style draws, the nearest style's first; "-" for none.
std::string box_desc(const tlt::StyleBorders& style) {
  if (style.empty()) return "-";
  std::vector<std::string> out;
  for (const xml::Element* c : style.elements()) out.push_back(side_desc(c));
  return pyc::join(out, " ");
}

std::string show(const std::optional<Border>& b) {
  return b ? "(" + b->val + "," + pyc::str(b->sz) + ")" : "null";
}

// Used for two numberings. _header_line_rows gives row positions counted from 0, so a table
// without merges shows "[0]"; samples and conversion records count from 1 and show "[1]" for the
// same table.
std::string show_rows(const std::vector<int>& v) {
  std::vector<std::string> s;
  for (int x : v) s.push_back(pyc::str(x));
  return "[" + pyc::join(s, ",") + "]";
}

// "rows=3 cols=2 top bottom hdr[1] three": the counts, the header rows and the
// names of the flags that are true.
std::string brief(const tlt::TableSample& s) {
  // The flags are printed as stored, none is worked out again here, so a sample whose three_line
  // flag disagreed with its other flags would show up as such. The header rows appear even after
  // "nohdr", since they say where the rule was sought. The index is left out because direct
  // analysis does not set it.
  std::string out = "rows=" + pyc::str(s.rows) + " cols=" + pyc::str(s.cols);
  if (s.has_top) out += " top";
  if (s.has_bottom) out += " bottom";
  out += std::string(s.has_header_line ? " hdr" : " nohdr") + show_rows(s.header_rows);
  if (s.has_vertical) out += " vert";
  if (s.has_inside_h) out += " insideH";
  if (s.three_line) out += " three";
  return out;
}
std::string brief(const std::optional<tlt::TableSample>& s) { return s ? brief(*s) : "null"; }

// --- packages -----------------------------------------------------------------

const qmtest::Parts kNoParts;

std::string part_of(const fs::path& docx, const std::string& name) {
  zip::Reader z(docx);
  return z.read(name);
}


}  // namespace

// === border model ==============================================================

TEST(BorderModel, QualifiedNames) {
  EXPECT_EQ(tlt::_q("tcBorders"), WR + "tcBorders");
  EXPECT_EQ(tlt::names().val, WR + "val");
}

TEST(BorderModel, ReadingAndVisibility) {
  struct Case {
    const char* side_xml;  // children of a w:tblBorders
    const char* side;
    const char* want;  // show() of the reading
    bool visible;
  };
  // A missing or empty w:val reads as "single", and a width that is no whole number reads as 0.
  // Visibility depends on the value alone, compared with "nil" and "none" without regard to case,
  // so "NIL" is hidden and "nils" is drawn. The spelling found is handed back unchanged.
  const Case cases[] = {
      {"<w:top/>", "top", "(single,0)", true},  // no attributes at all
      {R"(<w:top w:val=""/>)", "top", "(single,0)", true},
      {R"(<w:top w:val="single" w:sz=""/>)", "top", "(single,0)", true},
      {R"(<w:top w:val="single" w:sz="8"/>)", "top", "(single,8)", true},
      {R"(<w:top w:val="single" w:sz=" +8 "/>)", "top", "(single,8)", true},
      {R"(<w:top w:val="single" w:sz="-4"/>)", "top", "(single,-4)", true},
      {R"(<w:top w:val="single" w:sz="1.5"/>)", "top", "(single,0)", true},
      {R"(<w:top w:val="single" w:sz="abc"/>)", "top", "(single,0)", true},
      {R"(<w:top w:val="single" w:sz="0"/>)", "top", "(single,0)", true},  // width plays no part
      {R"(<w:top w:val="double" w:sz="4"/>)", "top", "(double,4)", true},
      {R"(<w:top w:val="dotted"/>)", "top", "(dotted,0)", true},
      {R"(<w:top w:val="thick"/>)", "top", "(thick,0)", true},
      {R"(<w:top w:val="nil"/>)", "top", "(nil,0)", false},
      {R"(<w:top w:val="Nil"/>)", "top", "(Nil,0)", false},
      {R"(<w:top w:val="NIL"/>)", "top", "(NIL,0)", false},
      {R"(<w:top w:val="none" w:sz="4"/>)", "top", "(none,4)", false},
      {R"(<w:top w:val="NONE"/>)", "top", "(NONE,0)", false},
      {R"(<w:top w:val="nOnE"/>)", "top", "(nOnE,0)", false},
      {R"(<w:top w:val="nils"/>)", "top", "(nils,0)", true},
      {R"(<w:top val="nil"/>)", "top", "(single,0)", true},  // an unqualified val is not w:val
      {R"(<w:left w:val="nil"/>)", "top", "null", false},
      {R"(<w:start w:val="single"/>)", "left", "null", false},  // start is not left
      {R"(<w:top w:val="single" w:sz="4"/><w:top w:val="nil"/>)", "top", "(single,4)", true},  // the first one
      {"", "top", "null", false},
  };
  for (const Case& c : cases) {
    // The fragment's root is the w:tblBorders element itself, so it can be passed as the container
    // without any search.
    const xml::Document d = w_fragment(std::string("<w:tblBorders>") + c.side_xml + "</w:tblBorders>");
    const std::optional<Border> got = tlt::_read_border(d.root(), c.side);
    EXPECT_EQ(show(got), c.want) << c.side_xml;
    EXPECT_EQ(tlt::_border_visible(got), c.visible) << c.side_xml;
  }
  // A null container reads as "side not defined", and an undefined side is invisible. Callers can
  // thus hand over the result of a failed child lookup without testing it first.
  EXPECT_EQ(tlt::_read_border(nullptr, "top"), std::nullopt);
  EXPECT_FALSE(tlt::_border_visible(std::nullopt));
}

TEST(BorderModel, WritingRebuildsTheSideInSchemaOrder) {
  struct Case {
    const char* box;  // the container before
    const char* side;
    const char* val;
    std::int64_t sz;
    const char* want;  // box_desc after
  };
  // Writing replaces the side instead of editing it, and it also puts the whole container in
  // order. With insideV and bottom already present in the wrong order, adding top gives top,
  // bottom, insideV, so old children move too.
  const Case cases[] = {
      {"<w:tblBorders/>", "top", "single", 12, "top(val=single sz=12 space=0 color=auto)"},
      {"<w:tblBorders/>", "left", "nil", 0, "left(val=nil)"},
      {"<w:tblBorders/>", "left", "none", 7, "left(val=none)"},
      // Only the exact lower-case names drop the width.
      {"<w:tblBorders/>", "left", "NIL", 0, "left(val=NIL sz=0 space=0 color=auto)"},
      // Every old attribute goes: theme colour, shadow, another width.
      {R"(<w:tblBorders><w:top w:val="double" w:sz="4" w:themeColor="accent1" w:shadow="1"/></w:tblBorders>)", "top",
       "single", 12, "top(val=single sz=12 space=0 color=auto)"},
      {R"(<w:tblBorders><w:insideV w:val="single"/><w:bottom w:val="single"/></w:tblBorders>)", "top", "single", 12,
       "top(val=single sz=12 space=0 color=auto) bottom(val=single) insideV(val=single)"},
      // A cell container keeps its diagonals last.
      {R"(<w:tcBorders><w:tl2br w:val="single"/></w:tcBorders>)", "bottom", "single", 6,
       "bottom(val=single sz=6 space=0 color=auto) tl2br(val=single)"},
      {R"(<w:tcBorders><w:tr2bl w:val="single"/><w:top w:val="nil"/></w:tcBorders>)", "bottom", "single", 6,
       "top(val=nil) bottom(val=single sz=6 space=0 color=auto) tr2bl(val=single)"},
  };
  for (const Case& c : cases) {
    const xml::Document d = w_fragment(c.box);
    // The Document is const, yet its root() gives a mutable element, so the tree is changed in
    // place here. A const Document in these tests does not mean that its tree stays as it was
    // parsed.
    tlt::_write_border(d.root(), c.side, c.val, c.sz);
    EXPECT_EQ(box_desc(d.root()), c.want) << c.box << " + " << c.side;
  }
}

TEST(BorderModel, WrittenSidesReadBack) {
  const xml::Document d = w_fragment("<w:tblBorders/>");
  tlt::_write_border(d.root(), "top", "single", 4);
  tlt::_write_border(d.root(), "top", "single", 12);  // the same side twice: one element
  tlt::_write_border(d.root(), "left", "nil", 0);
  // Reading returns the first element of a name, so a second w:top left in the box would be hidden
  // from _read_border. Counting the children is what shows that the second write replaced the
  // first one.
  EXPECT_EQ(xml::children(d.root(), WR + "top").size(), 1u);
  EXPECT_EQ(tlt::_read_border(d.root(), "top"), (Border{"single", 12}));
  EXPECT_EQ(tlt::_read_border(d.root(), "left"), (Border{"nil", 0}));
  EXPECT_FALSE(tlt::_border_visible(tlt::_read_border(d.root(), "left")));
}

TEST(BorderModel, TableStyleBorders) {
  // The grid is wrapped in w:tblPr because a style keeps its table borders there; the cases put
  // this string straight into a w:style.
  const std::string grid = "<w:tblPr>" + tbl_borders(kGrid) + "</w:tblPr>";
  struct Case {
    const char* name;
    std::string styles;  // children of w:styles
    std::string tblpr;   // children of the table's w:tblPr
    const char* want;    // box_desc of the style's w:tblBorders
  };
  // The match on the style id is exact, case included, and an empty reference finds nothing even
  // when a style with an empty id exists. The cases with a repeated id show that the search goes
  // on past a style without w:tblPr but ends at the first one having it, with or without borders.
  const Case cases[] = {
      {"named style", R"(<w:style w:type="table" w:styleId="G">)" + grid + "</w:style>", R"(<w:tblStyle w:val="G"/>)",
       "top(val=single sz=4) left(val=single sz=4) bottom(val=single sz=4) right(val=single sz=4) "
       "insideH(val=single sz=4) insideV(val=single sz=4)"},
      {"id differs in case", R"(<w:style w:styleId="G">)" + grid + "</w:style>", R"(<w:tblStyle w:val="g"/>)", "-"},
      {"empty reference", R"(<w:style w:styleId="">)" + grid + "</w:style>", R"(<w:tblStyle w:val=""/>)", "-"},
      {"reference without val", R"(<w:style w:styleId="G">)" + grid + "</w:style>", "<w:tblStyle/>", "-"},
      {"no style reference", R"(<w:style w:styleId="G">)" + grid + "</w:style>", "<w:tblW/>", "-"},
      {"unknown style", R"(<w:style w:styleId="G">)" + grid + "</w:style>", R"(<w:tblStyle w:val="H"/>)", "-"},
      // Borders come through the basedOn chain too.
      {"inherited borders",
       R"(<w:style w:styleId="Base">)" + grid + R"(</w:style><w:style w:styleId="G"><w:basedOn w:val="Base"/></w:style>)",
       R"(<w:tblStyle w:val="G"/>)",
       "top(val=single sz=4) left(val=single sz=4) bottom(val=single sz=4) right(val=single sz=4) "
       "insideH(val=single sz=4) insideV(val=single sz=4)"},
      // A style with the id but without w:tblPr is passed over; one with a
      // w:tblPr but without borders ends the search.
      {"first of two ids has no tblPr",
       R"(<w:style w:styleId="G"/><w:style w:styleId="G"><w:tblPr>)" + tbl_borders("top=single:8") + "</w:tblPr></w:style>",
       R"(<w:tblStyle w:val="G"/>)", "top(val=single sz=8)"},
      {"first of two ids has a tblPr without borders",
       R"(<w:style w:styleId="G"><w:tblPr><w:tblInd/></w:tblPr></w:style><w:style w:styleId="G"><w:tblPr>)" +
           tbl_borders("top=single:8") + "</w:tblPr></w:style>",
       R"(<w:tblStyle w:val="G"/>)", "-"},
      // The style's type is not examined.
      {"paragraph style", R"(<w:style w:type="paragraph" w:styleId="G"><w:tblPr>)" + tbl_borders("top=dotted") +
                              "</w:tblPr></w:style>",
       R"(<w:tblStyle w:val="G"/>)", "top(val=dotted)"},
  };
  for (const Case& c : cases) {
    const xml::Document styles = xml::Document::parse(styles_xml(c.styles));
    const xml::Document tblpr = w_fragment("<w:tblPr>" + c.tblpr + "</w:tblPr>");
    EXPECT_EQ(box_desc(tlt::_table_style_borders(styles.root(), tblpr.root())), c.want) << c.name;
    // Either argument may be null: a document can lack a readable styles part, and a table can
    // lack w:tblPr. Both give an empty set of sides, not a failure.
    EXPECT_TRUE(tlt::_table_style_borders(nullptr, tblpr.root()).empty()) << c.name;
    EXPECT_TRUE(tlt::_table_style_borders(styles.root(), nullptr).empty()) << c.name;
  }
}

// A table style draws its own sides and, side by side, those it inherits
// along basedOn; a cycle of links ends where it closes, whichever member is
// asked first.
TEST(BorderModel, TableStyleBordersFollowTheBasedOnChain) {
  // Empty arguments drop the element concerned. A style with no borders therefore has no w:tblPr
  // at all, which makes it a pure link in the basedOn chain.
  auto style = [](const std::string& id, const std::string& based_on, const std::string& borders) {
    std::string s = R"(<w:style w:type="table" w:styleId=")" + id + "\">";
    if (!based_on.empty()) s += R"(<w:basedOn w:val=")" + based_on + "\"/>";
    if (!borders.empty()) s += "<w:tblPr>" + tbl_borders(borders) + "</w:tblPr>";
    return s + "</w:style>";
  };
  struct Case {
    const char* name;
    std::string styles;
    std::vector<std::pair<const char*, const char*>> want;  // style id asked, in this order -> its sides
  };
  // In the cycle A, B, C, A the request for A takes top width 1 from A and left from B; C then
  // adds right, while its top of width 3 loses to the nearer one. Back at A the walk ends. The
  // listed order is also nearest style first, which is why B starts with left.
  const std::vector<Case> cases = {
      {"Table Grid a3 draws nothing itself, its base draws the grid",
       style("a1", "", "") + R"(<w:style w:type="table" w:styleId="a3"><w:name w:val="Table Grid"/>)"
       R"(<w:basedOn w:val="a2"/><w:tblPr><w:tblCellMar/></w:tblPr></w:style>)" +
           style("a2", "a1", "top=single:4 left=single:4 insideV=single:4"),
       {{"a3", "top(val=single sz=4) left(val=single sz=4) insideV(val=single sz=4)"}}},
      {"the nearer style wins side by side",
       style("base", "", "top=single:4 bottom=single:4 insideV=single:4") +
           style("mid", "base", "insideV=nil") + style("near", "mid", "top=single:12"),
       {{"near", "top(val=single sz=12) insideV(val=nil) bottom(val=single sz=4)"},
        {"mid", "insideV(val=nil) top(val=single sz=4) bottom(val=single sz=4)"}}},
      {"an unknown base ends the chain", style("G", "missing", "top=single"), {{"G", "top(val=single)"}}},
      {"a cycle asked at its first member",
       style("A", "B", "top=single:1") + style("B", "C", "left=single:2") + style("C", "A", "top=single:3 right=single:3"),
       {{"A", "top(val=single sz=1) left(val=single sz=2) right(val=single sz=3)"},
        {"B", "left(val=single sz=2) top(val=single sz=3) right(val=single sz=3)"},
        {"C", "top(val=single sz=3) right(val=single sz=3) left(val=single sz=2)"}}},
      {"the same cycle asked at another member",
       style("A", "B", "top=single:1") + style("B", "C", "left=single:2") + style("C", "A", "top=single:3 right=single:3"),
       {{"C", "top(val=single sz=3) right(val=single sz=3) left(val=single sz=2)"},
        {"B", "left(val=single sz=2) top(val=single sz=3) right(val=single sz=3)"},
        {"A", "top(val=single sz=1) left(val=single sz=2) right(val=single sz=3)"}}},
      {"a style based on itself", style("S", "S", "top=single"), {{"S", "top(val=single)"}}},
  };
  for (const Case& c : cases) {
    const xml::Document styles = xml::Document::parse(styles_xml(c.styles));
    // One lookup object answers all ids of a case in the order listed, so anything it keeps from
    // an earlier answer is put to the test by the later ones. Asking the same cycle from two
    // starting members would expose a partial result kept while the cycle was still open.
    tlt::TableStyles lookup(styles.root());
    for (const auto& [id, want] : c.want) {
      const xml::Document tblpr = w_fragment(std::string(R"(<w:tblPr><w:tblStyle w:val=")") + id + "\"/></w:tblPr>");
      EXPECT_EQ(box_desc(lookup.borders(tblpr.root())), want) << c.name << ": " << id;
      // The free function is asked the same question without the shared object. Its answer must
      // match, whatever was asked before.
      EXPECT_EQ(box_desc(tlt::_table_style_borders(styles.root(), tblpr.root())), want) << c.name << ": " << id;
    }
  }

  // A chain as long as the styles part resolves without recursion, once.
  std::string long_chain = style("s0", "", "top=single:4 left=single:4");
  // Only s0 draws anything, and s10000 reaches it through 10000 links, each style being based on
  // the one before. A lookup that called itself once per link would need a call stack of that
  // depth.
  for (int i = 1; i <= 10000; ++i) long_chain += style("s" + pyc::str(i), "s" + pyc::str(i - 1), "");
  const xml::Document styles = xml::Document::parse(styles_xml(long_chain));
  tlt::TableStyles lookup(styles.root());
  const xml::Document tblpr = w_fragment(R"(<w:tblPr><w:tblStyle w:val="s10000"/></w:tblPr>)");
  EXPECT_EQ(box_desc(lookup.borders(tblpr.root())), "top(val=single sz=4) left(val=single sz=4)");
}

TEST(BorderModel, RowExceptionsAndCellProperties) {
  const xml::Document d = w_fragment(
      "<w:tr><w:tblPrEx>" + tbl_borders("top=single:4") + "</w:tblPrEx>" + tc("a", "<w:tcW/>") + tc("b", std::nullopt) +
      tc("c", "") + "<w:sdt><w:sdtContent>" + tc("hidden") + "</w:sdtContent></w:sdt></w:tr>");
  EXPECT_EQ(box_desc(tlt::_row_ex_box(d.root())), "top(val=single sz=4)");
  // The list has one entry for each direct cell, in order, with null for a cell lacking w:tcPr.
  // Callers have to test entries before using them; in return the positions still match the cells.
  const std::vector<xml::Element*> prs = tlt::_row_tc_prs(d.root());
  ASSERT_EQ(prs.size(), 3u);  // the cell inside the content control is not seen
  EXPECT_EQ(kids(prs[0]), "tcW");
  EXPECT_EQ(prs[1], nullptr);
  ASSERT_NE(prs[2], nullptr);

  // Row exceptions may carry other properties, such as cell margins, without borders. That counts
  // as no border container and gives null, the same answer as for a row with no exceptions.
  const xml::Document no_borders = w_fragment("<w:tr><w:tblPrEx><w:tblCellMar/></w:tblPrEx></w:tr>");
  EXPECT_EQ(tlt::_row_ex_box(no_borders.root()), nullptr);
  const xml::Document no_ex = w_fragment("<w:tr/>");
  EXPECT_EQ(tlt::_row_ex_box(no_ex.root()), nullptr);
  EXPECT_TRUE(tlt::_row_tc_prs(no_ex.root()).empty());
}

TEST(BorderModel, EffectiveBorderTakesTheFirstLevelThatDefinesTheSide) {
  struct Case {
    const char* name;
    std::optional<std::string> cell, row, table, style;  // border notations of the four levels; nullopt: no container
    const char* side;
    const char* want;
  };
  // The levels are asked in the order cell, row exceptions, table, style, and the first that has
  // the side decides, even when it says nil. A container that is present but lacks the side
  // decides nothing, so in the case with empty cell and row containers the table's width of 8
  // comes through.
  const Case cases[] = {
      {"cell nil hides table single", "top=nil", std::nullopt, "top=single:12", std::nullopt, "top", "(nil,0)"},
      {"falls through to the style", std::nullopt, std::nullopt, std::nullopt, "bottom=single:4", "bottom",
       "(single,4)"},
      {"row single hides table nil", std::nullopt, "left=single:4", "left=nil", std::nullopt, "left", "(single,4)"},
      {"table hides style", std::nullopt, std::nullopt, "insideH=none", "insideH=single:4", "insideH", "(none,0)"},
      {"empty cell container falls through", "", "", "top=single:8", std::nullopt, "top", "(single,8)"},
      {"row before table", std::nullopt, "top=double:2", "top=single:8", std::nullopt, "top", "(double,2)"},
      {"start is not left", "start=single", std::nullopt, "left=nil", std::nullopt, "left", "(nil,0)"},
      // A table's inner lines are sought under their own names in the cell too.
      {"insideV of a cell", "insideV=dotted", std::nullopt, "insideV=nil", std::nullopt, "insideV", "(dotted,0)"},
      {"nowhere", "top=single", "top=single", "top=single", "top=single", "bottom", "null"},
  };
  for (const Case& c : cases) {
    // With no cell borders the w:tcPr still exists and holds a w:tcW, so the case tests a missing
    // w:tcBorders and not a missing w:tcPr. The wholly null arguments are checked after the loop.
    const xml::Document tcpr =
        w_fragment("<w:tcPr>" + (c.cell ? tc_borders(*c.cell) : std::string("<w:tcW/>")) + "</w:tcPr>");
    const xml::Document row = w_fragment("<w:x>" + (c.row ? tbl_borders(*c.row) : std::string()) + "</w:x>");
    const xml::Document tblpr =
        w_fragment("<w:tblPr>" + (c.table ? tbl_borders(*c.table) : std::string()) + "</w:tblPr>");
    const xml::Document style = w_fragment(tbl_borders(c.style.value_or("")));
    // The row level and the style level are passed as border containers, while the cell and the
    // table are passed as their property elements. That is why the row's box is unwrapped from its
    // dummy parent here, and why nullopt must become a null pointer instead of an empty box.
    const xml::Element* row_box = c.row ? xml::first_element(row.root()) : nullptr;
    const xml::Element* style_box = c.style ? style.root() : nullptr;
    EXPECT_EQ(show(tlt::_effective_border(tblpr.root(), style_box, tcpr.root(), c.side, row_box)), c.want) << c.name;
  }
  EXPECT_EQ(tlt::_effective_border(nullptr, nullptr, nullptr, "top"), std::nullopt);
}

TEST(BorderModel, GridOfRowExceptionsOverridesNilTable) {
  const xml::Document d =
      parse_body(plain_table(2, 2, tbl_borders(kAllNil), tbl_borders(kGrid)));
  const xml::Element* t = first_table(d);
  // With every table side nil and the grid set on each row, a table read at table level alone
  // would look borderless. The loops check all six sides for each cell, because each side is
  // looked up on its own.
  const xml::Element* tblpr = xml::first_child(t, WR + "tblPr");
  for (const xml::Element* row : rows_of(t))
    for (const xml::Element* p : tlt::_row_tc_prs(row))
      for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
        EXPECT_EQ(show(tlt::_effective_border(tblpr, nullptr, p, side, tlt::_row_ex_box(row))), "(single,4)") << side;
}

TEST(BorderModel, LoadStylesRootNeverFails) {
  qmtest::TempDir dir;
  // The same styles part is put into a real document and into a bare archive; the second shows
  // that loading needs nothing but the word/styles.xml entry.
  const std::string good = styles_xml(R"(<w:style w:styleId="G"/>)");
  qmtest::make_docx(dir / "good.docx", para("x"), {{"word/styles.xml", good}});
  qmtest::make_docx(dir / "none.docx", para("x"));
  // The w:style element is left open, so this part is present in the archive but does not parse.
  qmtest::make_docx(dir / "bad.docx", para("x"), {{"word/styles.xml", "<w:styles " + kWDecl + "><w:style>"}});
  qmtest::make_docx(dir / "latin1.docx", para("x"),
                    {{"word/styles.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><w:styles " + kWDecl +
                                             "><w:style w:styleId=\"\xE9\"/></w:styles>"}});
  qmtest::make_package(dir / "bare.zip", {{"word/styles.xml", good}});  // any ZIP archive will do
  qmtest::write_bytes(dir / "plain.txt", "not a zip archive");

  // A failed load is reported by an empty Document that tests false, not by an exception. Tests on
  // documents with uncertain styles can then pass root() on, and the border model treats the null
  // as "no styles".
  const xml::Document styles = tlt::_load_styles_root(dir / "good.docx");
  ASSERT_TRUE(styles);
  EXPECT_EQ(xml::tag(styles.root()), WR + "styles");
  EXPECT_TRUE(tlt::_load_styles_root(dir / "bare.zip"));
  for (const char* name : {"none.docx", "bad.docx", "latin1.docx", "plain.txt", "missing.docx", ""})
    EXPECT_FALSE(tlt::_load_styles_root(name[0] ? dir / name : fs::path())) << name;
}

// === schema order ==============================================================

TEST(SchemaOrder, SortBorderBoxIsStableByRank) {
  struct Case {
    const char* box;  // a container with its sides (w:sz marks elements apart)
    const char* want;
  };
  // The rank of a side gives top, start, left, bottom, end, right, insideH, insideV, followed in a
  // cell container by tl2br and tr2bl. Names without a rank go last. So a tr2bl standing before
  // tl2br is swapped in a cell but keeps its place in a table container, where neither has a rank.
  const Case cases[] = {
      {"<w:tcBorders><w:tl2br/><w:top/><w:bottom/></w:tcBorders>", "top,bottom,tl2br"},
      {"<w:tblBorders><w:insideV/><w:left/><w:top/></w:tblBorders>", "top,left,insideV"},
      {"<w:tblBorders><w:left/><w:start/></w:tblBorders>", "start,left"},
      {"<w:tblBorders><w:right/><w:end/></w:tblBorders>", "end,right"},
      {"<w:tblBorders><w:insideV/><w:insideH/><w:right/><w:end/><w:bottom/><w:left/><w:start/><w:top/></w:tblBorders>",
       "top,start,left,bottom,end,right,insideH,insideV"},
      {"<w:tcBorders><w:tr2bl/><w:tl2br/><w:insideV/></w:tcBorders>", "insideV,tl2br,tr2bl"},
      // In a table container the diagonals are outside the order: last, as they stood.
      {"<w:tblBorders><w:tr2bl/><w:top/><w:tl2br/></w:tblBorders>", "top,tr2bl,tl2br"},
      // Another namespace goes after everything, even the diagonals of a cell.
      {R"(<w:tcBorders><x:top xmlns:x="urn:x"/><w:tl2br/><w:top/></w:tcBorders>)", "top,tl2br,~top"},
      {"<w:tcBorders/>", ""},
      {"<w:tblBorders><w:top/><w:bottom/><w:insideH/></w:tblBorders>", "top,bottom,insideH"},
  };
  for (const Case& c : cases) {
    const xml::Document d = w_fragment(c.box);
    tlt::_sort_border_box(d.root());
    EXPECT_EQ(kids(d.root()), c.want) << c.box;
  }
  // Equal ranks keep their relative order, outside names too.
  const xml::Document d = w_fragment(
      R"(<w:tblBorders><w:foo w:sz="1"/><w:top w:sz="1"/><w:bar w:sz="2"/><w:top w:sz="2"/><w:left/></w:tblBorders>)");
  // The sort has to be stable. The two w:top elements differ in width, and reading takes the first
  // one, so swapping them would change the border the table shows. The names foo and bar share the
  // last rank and keep their order too.
  tlt::_sort_border_box(d.root());
  EXPECT_EQ(box_desc(d.root()), "top(sz=1) top(sz=2) left() foo(sz=1) bar(sz=2)");
}

TEST(SchemaOrder, OrderedChildInsertsBeforeTheFirstFollower) {
  using Span = std::span<const std::string_view>;
  // The two lists name the elements that must follow the borders in w:tblPr and in w:tcPr. The
  // spans are views of the arrays in the library, so a name added there takes effect in these
  // cases without a change here.
  const Span tblpr(tlt::_TBLPR_AFTER_BORDERS);
  const Span tcpr(tlt::_TCPR_AFTER_BORDERS);
  struct Case {
    const char* parent;
    const char* tag;
    Span after;
    const char* want;  // children afterwards
  };
  // A new child goes before the first existing child found in the follower list, or at the end if
  // there is none. In "tblW, jc, shd, tblLayout" the first follower is shd, so the borders land
  // between jc and shd. Children the list does not know are stepped over, not moved.
  const Case cases[] = {
      {"<w:tblPr><w:tblStyle/><w:tblW/><w:tblLook/></w:tblPr>", "tblBorders", tblpr, "tblStyle,tblW,tblBorders,tblLook"},
      {"<w:tblPr><w:tblW/><w:jc/><w:shd/><w:tblLayout/></w:tblPr>", "tblBorders", tblpr, "tblW,jc,tblBorders,shd,tblLayout"},
      {"<w:tblPr><w:tblStyle/><w:tblW/></w:tblPr>", "tblBorders", tblpr, "tblStyle,tblW,tblBorders"},
      // Table properties edited with track changes: the change record stays last.
      {"<w:tblPr><w:tblW/><w:tblPrChange/></w:tblPr>", "tblBorders", tblpr, "tblW,tblBorders,tblPrChange"},
      {"<w:tcPr><w:tcW/><w:shd/><w:vAlign/></w:tcPr>", "tcBorders", tcpr, "tcW,tcBorders,shd,vAlign"},
      {"<w:tcPr><w:tcW/></w:tcPr>", "tcBorders", tcpr, "tcW,tcBorders"},
      {"<w:tcPr><w:tcW/><w:gridSpan/><w:vMerge/></w:tcPr>", "tcBorders", tcpr, "tcW,gridSpan,vMerge,tcBorders"},
      {"<w:tcPr/>", "tcBorders", tcpr, "tcBorders"},
      // Cells edited with track changes: the border goes before the records.
      {"<w:tcPr><w:tcW/><w:tcPrChange/></w:tcPr>", "tcBorders", tcpr, "tcW,tcBorders,tcPrChange"},
      {"<w:tcPr><w:tcW/><w:cellIns/></w:tcPr>", "tcBorders", tcpr, "tcW,tcBorders,cellIns"},
      {"<w:tcPr><w:tcW/><w:cellDel/></w:tcPr>", "tcBorders", tcpr, "tcW,tcBorders,cellDel"},
      {"<w:tcPr><w:tcW/><w:cellMerge/></w:tcPr>", "tcBorders", tcpr, "tcW,tcBorders,cellMerge"},
      {"<w:tcPr><w:tcW/><w:headers/></w:tcPr>", "tcBorders", tcpr, "tcW,tcBorders,headers"},
      {"<w:tcPr><w:tcW/><w:hideMark/><w:tcPrChange/></w:tcPr>", "tcBorders", tcpr, "tcW,tcBorders,hideMark,tcPrChange"},
      // Names of another namespace are never followers.
      {R"(<w:tcPr><x:shd xmlns:x="urn:x"/><w:vAlign/></w:tcPr>)", "tcBorders", tcpr, "~shd,tcBorders,vAlign"},
      // An existing child stays where it stands, even out of order.
      {"<w:tcPr><w:shd/><w:tcBorders/><w:tcW/></w:tcPr>", "tcBorders", tcpr, "shd,tcBorders,tcW"},
  };
  for (const Case& c : cases) {
    const xml::Document d = w_fragment(c.parent);
    const xml::Element* got = tlt::_ordered_child(d.root(), c.tag, c.after);
    EXPECT_EQ(kids(d.root()), c.want) << c.parent;
    // The pointer returned must be the child in the tree, whether it was found or newly made,
    // since callers go on to fill it.
    EXPECT_EQ(got, xml::first_child(d.root(), WR + c.tag)) << c.parent;
  }
  const xml::Document d = w_fragment("<w:tcPr/>");
  // The second call must return the element made by the first. Were a new one added each time, a
  // cell would end up with two border containers, of which readers would see just the first.
  xml::Element* a = tlt::_ordered_child(d.root(), "tcBorders", tcpr);
  EXPECT_EQ(tlt::_ordered_child(d.root(), "tcBorders", tcpr), a);
  EXPECT_EQ(kids(d.root()), "tcBorders");
}

// === header rows ===============================================================

namespace {

// A row from a compact notation: cells separated by "|"; a cell "text^m"
// carries a vertical merge: "^r" restart, "^c" continue, "^" a mark without
// value, "^R" the value "Restart".
std::string row_of(const std::string& notation) {
  // An empty piece still makes a cell, so "^r|" gives two cells: one with an empty text that opens
  // a merge and one that is wholly empty. The "|" is a separator, not a terminator.
  std::vector<std::string> cells;
  for (const std::string& cell : pyc::split(notation, "|")) {
    const std::size_t hat = cell.find('^');
    if (hat == std::string::npos) {
      cells.push_back(tc(cell));
      continue;
    }
    const std::string mark = cell.substr(hat + 1);
    // Any mark other than none, "r" or "c" falls to the last branch and gets the capitalised
    // value. A mistyped mark would therefore quietly test the "Restart" case.
    const std::string vm = mark.empty()   ? "<w:vMerge/>"
                           : mark == "r" ? R"(<w:vMerge w:val="restart"/>)"
                           : mark == "c" ? R"(<w:vMerge w:val="continue"/>)"
                                         : R"(<w:vMerge w:val="Restart"/>)";
    // The w:tcW goes first to keep the schema order of w:tcPr, in which the vertical merge comes
    // after the width.
    cells.push_back(tc(cell.substr(0, hat), "<w:tcW/>" + vm));
  }
  return tr(cells);
}

// The numbers returned count from 0. The tree goes away when the function returns, which does no
// harm because only row numbers leave it.
std::vector<int> header_rows_of(const std::vector<std::string>& notations) {
  std::string body;
  for (const auto& s : notations) body += row_of(s);
  const xml::Document d = parse_body(tbl("", {body}));
  return tlt::_header_line_rows(rows_of(first_table(d)));
}

}  // namespace

TEST(HeaderRows, VerticalMergeBlocks) {
  // These two texts sit on either side of the limit of 12. The Chinese one has 12 characters but
  // 36 bytes, so it passes only if characters are counted; the Latin one, with 13 characters in 13
  // bytes, fails.
  const std::string long13 = "abcdefghijklm";  // 13 characters
  const std::string ch12 = "一二三四五六七八九十一二";  // 12 characters, 36 bytes
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    const char* want;
  };
  // A block starts at a row that opens a merge and runs on while rows continue it with short
  // texts; its last row carries the rule. For "a|b", "1^r|2", "^|3", "4|5", row 0 stands alone and
  // rows 1 and 2 form a block, giving [0,2]. A first block that reaches the table's last row falls
  // back to row 0, since no data row would be left below it.
  std::vector<Case> cases = {
      {"no merges", {"a|b", "1|2", "3|4"}, "[0]"},
      {"two-row header", {"项目^r|指标", "^|子项", "1|2", "3|4"}, "[1]"},
      {"two-row header, continue value", {"项目^r|指标", "^c|子项", "1|2"}, "[1]"},
      {"continuing row holds a long text", {"项目^r|指标", "^|" + long13, "1|2"}, "[0]"},
      {"12 characters pass", {"项目^r|指标", "^|" + ch12, "1|2"}, "[1]"},
      {"blanks at the ends are not counted", {"a^r|b", "^| \u3000abcdefghijkl\u3000 ", "1|2"}, "[1]"},
      {"blanks inside are counted", {"a^r|b", "^|abcdef ghijkl", "1|2"}, "[0]"},
      {"block reaches the last row", {"a^r|b", "^|c", "^|d"}, "[0]"},
      {"two rows", {"a^r|b", "^|c"}, "[0]"},
      {"a capitalised value continues", {"a^r|b", "^R|c", "1|2"}, "[1]"},
      // Row 2 opens a block of its own, which ends at once.
      {"an opening and a continuing cell open", {"a^r|b", "^|c^r", "1|2"}, "[0,1]"},
      {"an empty row ends the block", {"a^r|b", "^|", "1|2"}, "[0]"},
      {"an empty opening row below starts nothing", {"a|b", "1|2", "^r|", "^|x", "5|6"}, "[0]"},
      {"a data row that opens a merge starts a block", {"a|b", "1^r|2", "^|3", "4|5"}, "[0,2]"},
      {"a long opening row below starts nothing", {"a|b", long13 + "^r|2", "^|3", "4|5"}, "[0]"},
      {"first row opens whatever its text", {long13 + "^r|b", "^|c", "1|2"}, "[1]"},
      {"first row of empty cells still opens", {"^r|", "^|c", "1|2"}, "[1]"},
  };
  // Two blocks of a 37-row table: rows 0-1 and 17-18.
  std::vector<std::string> big;
  // The data rows are short enough to look like headers but carry no merge, so short text alone
  // must not start a block. The result names the last row of each block, hence 1 and 18 and not 0
  // and 17.
  for (int i = 0; i < 37; ++i) {
    if (i == 0 || i == 17) big.push_back("头^r|列");
    else if (i == 1 || i == 18) big.push_back("^|子列");
    else big.push_back("数据" + pyc::str(i) + "|值");
  }
  cases.push_back({"37 rows with two blocks", big, "[1,18]"});
  for (const Case& c : cases) EXPECT_EQ(show_rows(header_rows_of(c.rows)), c.want) << c.name;

  // Even without rows the answer is [0], a position that does not exist in an empty table. Whoever
  // uses the result as an index has to check the number of rows first.
  EXPECT_EQ(show_rows(tlt::_header_line_rows({})), "[0]");
  EXPECT_EQ(show_rows(header_rows_of({"a^r|b"})), "[0]");
}

TEST(HeaderRows, MergeStateAndHeaderText) {
  struct Case {
    std::string row;
    const char* state;
    bool header;
  };
  // An opening cell outweighs a continuing one in the same row, so "a^c|b^r" is "restart". To look
  // like a header, a row needs some text and no cell above 12 characters. Two paragraphs of 7 and
  // 6 characters count as one text of 13 and fail, while the nested "r1c1" and "r2c1" join to 8
  // and pass.
  const Case cases[] = {
      {row_of("a|b"), "", true},
      {row_of("a^|b"), "continue", true},
      {row_of("a^R|b"), "continue", true},
      {row_of("a^c|b^r"), "restart", true},
      {row_of("|"), "", false},
      {"<w:tr/>", "", false},
      // The text of a nested table counts for its cell.
      {tr({"<w:tc>" + plain_table(2, 1, "") + "<w:p/></w:tc>"}), "", true},
      {tr({"<w:tc>" + tbl("", {tr({tc("abcdefghijklm")})}) + "<w:p/></w:tc>"}), "", false},
      // All w:t of a cell are joined without separator.
      {tr({"<w:tc>" + para("abcdefg") + para("hijklm") + "</w:tc>"}), "", false},
  };
  for (const Case& c : cases) {
    const xml::Document d = w_fragment(c.row);
    EXPECT_EQ(tlt::_row_vmerge_state(d.root()), c.state) << c.row;
    EXPECT_EQ(tlt::_row_looks_header(d.root()), c.header) << c.row;
  }
}

TEST(HeaderRows, AnchorParagraph) {
  // The first cell holds properties and a nested table but no paragraph of its own. The paragraph
  // inside the nested table does not count, so the search moves on to the second cell; an anchor
  // in the nested table would belong to the wrong table.
  const xml::Document nested = w_fragment(tr({"<w:tc><w:tcPr/>" + plain_table(1, 1, "") + "</w:tc>", tc("second")}));
  const xml::Element* p = tlt::_row_anchor_p(nested.root());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(xml::wt_text(p), "second");
  const xml::Document plain = w_fragment(tr({tc("first"), tc("second")}));
  EXPECT_EQ(xml::wt_text(tlt::_row_anchor_p(plain.root())), "first");
  const xml::Document empty = w_fragment("<w:tr><w:trPr/></w:tr>");
  EXPECT_EQ(tlt::_row_anchor_p(empty.root()), nullptr);
}

// === analysis ==================================================================

namespace {

// The cells of a table as conversion leaves them.
std::string converted_like(int rows, int cols) {
  // The first row's cells carry the bottom rule of width 6, and the table level draws top and
  // bottom and sets the other four sides to nil. Conversion must recognise this shape as finished
  // and leave it alone; the SkipsAndCountsOnlyConvertedTables test compares it unchanged.
  std::vector<std::string> rs;
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> cs;
    for (int c = 0; c < cols; ++c) cs.push_back(tc("x", r == 0 ? tc_borders("bottom=single:6") : ""));
    rs.push_back(tr(cs));
  }
  return tbl(tbl_borders("top=single:12 left=nil bottom=single:12 right=nil insideH=nil insideV=nil"), rs);
}

// The style has the full grid and the reference below names it by its id, "Grid". A table with the
// reference shows lines only when the styles root is passed along, which lets one table serve both
// kinds of case.
const std::string kGridStyle =
    R"(<w:style w:type="table" w:styleId="Grid"><w:tblPr>)" + tbl_borders(kGrid) + "</w:tblPr></w:style>";
const std::string kStyleRef = R"(<w:tblStyle w:val="Grid"/>)";

}  // namespace

TEST(Analysis, TablesOfCases) {
  // No widths are given, and tables using this still count as three-line. The analysis judges
  // whether a line is visible, not how thick it is.
  const std::string top_bottom = tbl_borders("top=single bottom=single left=nil right=nil insideH=nil insideV=nil");
  struct Case {
    const char* name;
    std::string table;
    bool with_styles;
    const char* want;
  };
  // A flag for a line is set as soon as one cell shows it. One nil cell therefore does not remove
  // the top rule, but nil in every cell of the first row does. "three" needs top, bottom and
  // header rule and neither vertical nor inner horizontal lines. The column count is the number of
  // cells in the first row, so one cell spanning three columns gives cols=1.
  const Case cases[] = {
      {"no border anywhere", plain_table(3, 2, ""), false, "rows=3 cols=2 nohdr[1]"},
      {"no tblPr at all", plain_table(3, 2, std::nullopt), false, "rows=3 cols=2 nohdr[1]"},
      // A table-level bottom counts for the header row.
      {"table-level top and bottom", plain_table(3, 2, top_bottom), false, "rows=3 cols=2 top bottom hdr[1] three"},
      {"as converted", converted_like(3, 2), false, "rows=3 cols=2 top bottom hdr[1] three"},
      {"full grid", plain_table(3, 2, tbl_borders(kGrid)), false, "rows=3 cols=2 top bottom hdr[1] vert insideH"},
      {"grid by style", plain_table(3, 2, kStyleRef), true, "rows=3 cols=2 top bottom hdr[1] vert insideH"},
      {"grid by style, no styles part", plain_table(3, 2, kStyleRef), false, "rows=3 cols=2 nohdr[1]"},
      {"row exception insideV over nil table", plain_table(3, 2, tbl_borders(kAllNil), tbl_borders("insideV=single")),
       false, "rows=3 cols=2 nohdr[1] vert"},
      {"row exception grid over nil table", plain_table(2, 2, tbl_borders(kAllNil), tbl_borders(kGrid)), false,
       "rows=2 cols=2 top bottom hdr[1] vert insideH"},
      {"vertical lines only as start and end",
       plain_table(3, 2, tbl_borders("top=single start=single end=single bottom=single left=nil right=nil insideH=nil "
                                     "insideV=nil")),
       false, "rows=3 cols=2 top bottom hdr[1] three"},
      {"nil in capitals", plain_table(3, 2, tbl_borders("top=single bottom=single left=NIL right=None insideH=NONE "
                                                        "insideV=nIl")),
       false, "rows=3 cols=2 top bottom hdr[1] three"},
      {"a cell nil hides the table side for that cell only",
       tbl(top_bottom, {tr({tc("a", tc_borders("top=nil")), tc("b")}), tr({tc("1"), tc("2")})}), false,
       "rows=2 cols=2 top bottom hdr[1] three"},
      {"every first-row cell hides the top",
       tbl(top_bottom, {tr({tc("a", tc_borders("top=nil")), tc("b", tc_borders("top=none"))}), tr({tc("1"), tc("2")})}),
       false, "rows=2 cols=2 bottom hdr[1]"},
      {"one cell with a left line", tbl(top_bottom, {tr({tc("a"), tc("b")}), tr({tc("1", tc_borders("left=single")), tc("2")})}),
       false, "rows=2 cols=2 top bottom hdr[1] vert"},
      {"one cell with insideH", tbl(top_bottom, {tr({tc("a"), tc("b")}), tr({tc("1"), tc("2", tc_borders("insideH=single"))})}),
       false, "rows=2 cols=2 top bottom hdr[1] insideH"},
      {"header rule missing", tbl(tbl_borders("top=single left=nil right=nil insideH=nil insideV=nil"),
                                  {tr({tc("a"), tc("b")}), tr({tc("1"), tc("2", tc_borders("bottom=single"))})}),
       false, "rows=2 cols=2 top bottom nohdr[1]"},
      {"one spanning cell", tbl(top_bottom, {tr({tc("a", R"(<w:gridSpan w:val="3"/>)")}), tr({tc("1"), tc("2"), tc("3")})}),
       false, "rows=2 cols=1 top bottom hdr[1] three"},
      {"first row without cells", tbl(top_bottom, {"<w:tr/>", tr({tc("1"), tc("2")})}), false,
       "rows=2 cols=0 bottom nohdr[1]"},
      // A two-row header block: only the bottoms of row 2 decide.
      {"two-row header, rule under row 2",
       tbl(tbl_borders("top=single:12 bottom=single:12 left=nil right=nil insideH=nil insideV=nil"),
           {row_of("项目^r|指标"), tr({tc("", "<w:vMerge/>" + tc_borders("bottom=nil")), tc("子项", tc_borders("bottom=single:6"))}),
            row_of("1|2"), row_of("3|4")}),
       false, "rows=4 cols=2 top bottom hdr[2] three"},
      {"two-row header, rule under row 1 only",
       tbl(tbl_borders("top=single:12 bottom=single:12 left=nil right=nil insideH=nil insideV=nil"),
           {tr({tc("项目", R"(<w:vMerge w:val="restart"/>)" + tc_borders("bottom=single:6")),
                tc("指标", tc_borders("bottom=single:6"))}),
            tr({tc("", "<w:vMerge/>" + tc_borders("bottom=nil")), tc("子项", tc_borders("bottom=nil"))}),
            row_of("1|2"), row_of("3|4")}),
       false, "rows=4 cols=2 top bottom nohdr[2]"},
  };
  const xml::Document styles = xml::Document::parse(styles_xml(kGridStyle));
  for (const Case& c : cases) {
    const xml::Document d = parse_body(c.table);
    const xml::Element* t = first_table(d);
    // The sample is empty for a table that is too small, and brief() would then show "null". All
    // the tables here have at least two rows.
    const std::optional<tlt::TableSample> s = tlt::_analyze_table(t, c.with_styles ? styles.root() : nullptr);
    EXPECT_EQ(brief(s), c.want) << c.name;
    // The yes-or-no function must agree with the sample. Testing `s` first makes an absent sample
    // count as "not three-line" and keeps the flag from being read through an empty optional.
    EXPECT_EQ(tlt::_table_is_three_line(t, c.with_styles ? styles.root() : nullptr), s && s->three_line) << c.name;
  }
}

TEST(Analysis, TablesOfOneRowGiveNoSample) {
  // One table has visible top and bottom lines but one row, the other has no rows at all. Neither
  // has a data row below a header, so borders cannot turn them into a sample.
  for (const std::string& t : {plain_table(1, 3, tbl_borders("top=single bottom=single")), plain_table(0, 0, "")}) {
    const xml::Document d = parse_body(t);
    EXPECT_EQ(tlt::_analyze_table(first_table(d), nullptr), std::nullopt);
    EXPECT_FALSE(tlt::_table_is_three_line(first_table(d), nullptr));
  }
}

TEST(Sampling, IndexCountsEveryTableInDocumentOrder) {
  const xml::Document d = parse_body(plain_table(1, 1, "") + plain_table(3, 2, "") + plain_table(1, 2, "") +
                                     plain_table(4, 1, ""));
  // The four tables have 1, 3, 1 and 4 rows. Those with one row give no sample but still use up a
  // number, so the two samples carry the indexes 2 and 4. An index thus leads straight back to the
  // table in the document.
  const std::vector<tlt::TableSample> s = tlt::sample_table_lines(d.root());
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].index, 2);
  EXPECT_EQ(s[0].rows, 3);
  EXPECT_EQ(s[1].index, 4);
  EXPECT_EQ(s[1].rows, 4);
  // The exact text is compared, so the order of the keys and the spacing after commas and colons
  // are part of what is pinned, not just the values.
  EXPECT_EQ(pyc::json::dumps(s[0].to_json()),
            R"({"rows": 3, "cols": 2, "has_top": false, "has_bottom": false, "has_header_line": false, )"
            R"("header_rows": [1], "has_vertical": false, "has_inside_h": false, "three_line": false, "index": 2})");
  std::optional<tlt::TableSample> bare = tlt::_analyze_table(xml::iter(d.root(), WR + "tbl")[1], nullptr);
  ASSERT_TRUE(bare);
  // An analysis of a single table does not know its place in the document. The index stays unset
  // and its key is left out of the JSON instead of being written as null.
  EXPECT_FALSE(bare->to_json().contains("index"));
}

TEST(Sampling, NestedTablesAreNumberedBeforeTheNextTable) {
  const std::string nested = plain_table(2, 1, tbl_borders(kGrid));
  const std::string outer = tbl("", {tr({"<w:tc>" + nested + "<w:p/></w:tc>", tc("b")}), tr({tc("1"), tc("2")})});
  const xml::Document d = parse_body(outer + plain_table(2, 3, ""));
  // The outer table opens before the one in its first cell, so the numbers are 1 for the outer, 2
  // for the nested and 3 for the table after them.
  const std::vector<tlt::TableSample> s = tlt::sample_table_lines(d.root());
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(brief(s[0]), "rows=2 cols=2 nohdr[1]");  // the nested grid does not leak outward
  EXPECT_EQ(s[0].index, 1);
  EXPECT_EQ(brief(s[1]), "rows=2 cols=1 top bottom hdr[1] vert insideH");
  EXPECT_EQ(s[1].index, 2);
  EXPECT_EQ(s[2].index, 3);
  // A table as the root is sampled itself.
  EXPECT_EQ(tlt::sample_table_lines(first_table(d)).size(), 2u);
  EXPECT_TRUE(tlt::sample_table_lines(nullptr).empty());
}

// === conversion ================================================================

TEST(Conversion, GridTableBecomesThreeLine) {
  // The w:tblLook is placed after the borders on purpose. The borders are rebuilt, and the check
  // on the children below shows that they are still between w:tblW and w:tblLook.
  const xml::Document d = parse_body(plain_table(3, 2, "<w:tblW/>" + tbl_borders(kGrid) + "<w:tblLook/>"));
  xml::Element* t = first_table(d);
  const tlt::Conversion r = tlt::apply_three_line_tables(d.root());
  ASSERT_EQ(r.count, 1);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(pyc::json::dumps(r.records[0].to_json()), R"({"index": 1, "rows": 3, "cols": 2, "header_rows": [1]})");
  const std::vector<xml::Element*> rows = rows_of(t);
  // Anchors are compared as pointers. The record refers to the very paragraph in the converted
  // tree, so it can be used to find the place in the document, and it is valid only while that
  // tree lives.
  EXPECT_EQ(r.records[0].anchor, xml::first_child(xml::first_child(rows[0], WR + "tc"), WR + "p"));

  const xml::Element* tblpr = xml::first_child(t, WR + "tblPr");
  EXPECT_EQ(kids(tblpr), "tblW,tblBorders,tblLook");
  EXPECT_EQ(box_desc(xml::first_child(tblpr, WR + "tblBorders")),
            "top(val=single sz=12 space=0 color=auto) left(val=nil) bottom(val=single sz=12 space=0 color=auto) "
            "right(val=nil) insideH(val=nil) insideV(val=nil)");
  for (const xml::Element* cell : xml::children(rows[0], WR + "tc"))
    EXPECT_EQ(box_desc(xml::first_child(xml::first_child(cell, WR + "tcPr"), WR + "tcBorders")),
              "bottom(val=single sz=6 space=0 color=auto)");
  // In the data rows the w:tcPr elements built by the test are still there and still empty. The
  // outer lines come from the table level, so these cells need no borders of their own, and none
  // may be added.
  for (std::size_t ri = 1; ri < rows.size(); ++ri)
    for (const xml::Element* cell : xml::children(rows[ri], WR + "tc"))
      EXPECT_EQ(kids(xml::first_child(cell, WR + "tcPr")), "") << "row " << ri;
  // The written borders are read back through the analysis. This closes the circle: what
  // conversion writes must be what the analysis calls three-line, otherwise each run would convert
  // the table again.
  EXPECT_EQ(brief(tlt::_analyze_table(t, nullptr)), "rows=3 cols=2 top bottom hdr[1] three");
}

TEST(Conversion, SkipsAndCountsOnlyConvertedTables) {
  // Of the five tables the first and the last are converted. The second has one row, the third
  // already has the three lines, and the fourth has no w:tblPr.
  const std::string body = plain_table(3, 2, tbl_borders(kGrid)) + plain_table(1, 2, tbl_borders(kGrid)) +
                           converted_like(3, 2) + plain_table(2, 2, std::nullopt) + plain_table(4, 3, tbl_borders(kGrid));
  const xml::Document d = parse_body(body);
  const std::string before = xml::serialize(d.root());
  const tlt::Conversion r = tlt::apply_three_line_tables(d.root());
  ASSERT_EQ(r.count, 2);
  // A record's index counts converted tables, so the fifth table of the document has index 2. It
  // must not be mixed up with the index of a sample, which counts every table.
  EXPECT_EQ(r.records[0].index, 1);
  EXPECT_EQ(r.records[0].rows, 3);
  EXPECT_EQ(r.records[1].index, 2);
  EXPECT_EQ(r.records[1].rows, 4);
  EXPECT_EQ(r.records[1].cols, 3);
  const std::vector<xml::Element*> tables = xml::iter(d.root(), WR + "tbl");
  // A fresh parse of the same text gives the state before conversion, since the first tree has
  // been changed in place. The three skipped tables must serialise to the same text in both trees.
  const xml::Document original = parse_body(body);
  const std::vector<xml::Element*> old_tables = xml::iter(original.root(), WR + "tbl");
  for (int i : {1, 2, 3}) EXPECT_EQ(xml::serialize(tables[i]), xml::serialize(old_tables[i])) << "table " << i + 1;

  // A second call changes nothing.
  const std::string once = xml::serialize(d.root());
  // Without this check the comparison after the second call would also hold if the first call had
  // changed nothing.
  EXPECT_NE(once, before);
  const tlt::Conversion again = tlt::apply_three_line_tables(d.root());
  EXPECT_EQ(again.count, 0);
  EXPECT_TRUE(again.records.empty());
  EXPECT_EQ(xml::serialize(d.root()), once);
}

TEST(Conversion, RowAndCellLevels) {
  struct Case {
    const char* name;
    std::string table;
    // After conversion: "ex:<row0 tblPrEx children>|..." and cell tcPr children / boxes.
    const char* want_rows;   // kids of each row's w:tblPrEx ("-" when it is gone), ";"-joined
    const char* want_cells;  // box_desc of each cell's w:tcBorders, "|" between cells, ";" between rows
  };
  const std::string cellmar = "<w:tblCellMar><w:left w:w=\"108\"/></w:tblCellMar>";
  // Ordinary sides are removed from cells and row exceptions, and a container left empty goes with
  // them. In the diagonal case the first cell loses left and top, keeps tl2br and gains a bottom
  // of width 6; the last cell loses its own bottom, because the table level now draws that line.
  const Case cases[] = {
      {"row exceptions holding only borders go", plain_table(2, 1, tbl_borders(kGrid), tbl_borders(kGrid)), "-;-",
       "bottom(val=single sz=6 space=0 color=auto);-"},
      {"row exceptions keep their other properties", plain_table(2, 1, "", tbl_borders(kGrid) + cellmar),
       "tblCellMar;tblCellMar", "bottom(val=single sz=6 space=0 color=auto);-"},
      {"diagonals stay, ordinary sides go",
       tbl("", {tr({tc("a", tc_borders("left=single top=single tl2br=single"))}),
                tr({tc("b", tc_borders("left=single top=single tl2br=single"))}),
                tr({tc("c", tc_borders("tr2bl=single bottom=single"))})}),
       "-;-;-",
       "bottom(val=single sz=6 space=0 color=auto) tl2br(val=single);tl2br(val=single);tr2bl(val=single)"},
      {"ordinary sides only: the container goes", tbl("", {row_of("a"), tr({tc("b", tc_borders("left=single"))})}), "-;-",
       "bottom(val=single sz=6 space=0 color=auto);-"},
  };
  for (const Case& c : cases) {
    const xml::Document d = parse_body(c.table);
    ASSERT_EQ(tlt::apply_three_line_tables(d.root()).count, 1) << c.name;
    std::vector<std::string> exs, cells;
    for (const xml::Element* row : rows_of(first_table(d))) {
      const xml::Element* ex = xml::first_child(row, WR + "tblPrEx");
      // "-" stands for a removed w:tblPrEx and an empty string for one left behind empty. The
      // cases expect the element to be gone when borders were its whole content, and to stay with
      // w:tblCellMar when they were not.
      exs.push_back(ex ? kids(ex) : "-");
      std::vector<std::string> cs;
      for (const xml::Element* cell : xml::children(row, WR + "tc"))
        cs.push_back(box_desc(xml::first_child(xml::first_child(cell, WR + "tcPr"), WR + "tcBorders")));
      cells.push_back(pyc::join(cs, "|"));
    }
    EXPECT_EQ(pyc::join(exs, ";"), c.want_rows) << c.name;
    EXPECT_EQ(pyc::join(cells, ";"), c.want_cells) << c.name;
  }
}

TEST(Conversion, CellPropertiesKeepTheirOrderAndContent) {
  const std::string shaded = R"(<w:tcW w:w="100"/><w:shd w:fill="FF0000"/><w:vAlign w:val="center"/>)";
  // The four header cells cover the places where the border can go: before shading, in a w:tcPr
  // that must first be made, before a property change record, and before an insertion record. The
  // third also has a left side of its own, which has to give way.
  const xml::Document d = parse_body(tbl(tbl_borders(kGrid), {
      tr({tc("a", shaded), tc("b", std::nullopt),
          tc("c", "<w:tcW/>" + tc_borders("left=single") + "<w:tcPrChange w:id=\"1\"><w:tcPr><w:tcW/></w:tcPr></w:tcPrChange>"),
          tc("d", R"(<w:tcW/><w:cellIns w:id="2"/>)")}),
      tr({tc("1", tc_borders("left=single")), tc("2"), tc("3"), tc("4")})}));
  ASSERT_EQ(tlt::apply_three_line_tables(d.root()).count, 1);
  const std::vector<xml::Element*> rows = rows_of(first_table(d));
  const std::vector<xml::Element*> head = xml::children(rows[0], WR + "tc");
  const auto pr = [](const xml::Element* cell) { return xml::first_child(cell, WR + "tcPr"); };
  EXPECT_EQ(kids(pr(head[0])), "tcW,tcBorders,shd,vAlign");
  // Adding the borders must not rebuild the other properties; the shading's colour shows that the
  // existing elements are kept with their attributes.
  EXPECT_EQ(xml::attr(xml::first_child(pr(head[0]), WR + "shd"), WR + "fill"), "FF0000");
  // A new w:tcPr is the cell's first child.
  EXPECT_EQ(kids(head[1]), "tcPr,p");
  EXPECT_EQ(kids(pr(head[1])), "tcBorders");
  // Tracked changes: the change records stay last, and the old properties
  // inside w:tcPrChange are not touched.
  EXPECT_EQ(kids(pr(head[2])), "tcW,tcBorders,tcPrChange");
  EXPECT_EQ(kids(xml::first_child(xml::first_child(pr(head[2]), WR + "tcPrChange"), WR + "tcPr")), "tcW");
  EXPECT_EQ(kids(pr(head[3])), "tcW,tcBorders,cellIns");
  // Outside the header rows a w:tcPr left empty stays.
  const xml::Element* data = xml::children(rows[1], WR + "tc")[0];
  ASSERT_NE(pr(data), nullptr);
  EXPECT_EQ(kids(pr(data)), "");
}

TEST(Conversion, TableProperties) {
  struct Case {
    const char* name;
    std::string tblpr;
    const char* want_kids;
    const char* want_box;
  };
  // The box written for any converted table: width 12 at top and bottom, and nil for the four
  // other sides. The nil sides are needed, not decoration, since a side simply left out would let
  // the table style's line show through.
  const char* kNew =
      "top(val=single sz=12 space=0 color=auto) left(val=nil) bottom(val=single sz=12 space=0 color=auto) "
      "right(val=nil) insideH(val=nil) insideV(val=nil)";
  // In the case with start and end, those two stay as they are, while the six sides known to the
  // model are written and sorted around them. The input order end, start, top thus becomes top,
  // start, left, bottom, end, right, insideH, insideV.
  const Case cases[] = {
      {"new borders between tblW and tblLook", "<w:tblW/><w:tblLook/>", "tblW,tblBorders,tblLook", kNew},
      {"new borders at the end", "<w:tblW/><w:jc/>", "tblW,jc,tblBorders", kNew},
      {"new borders before a tracked change", "<w:tblW/><w:tblPrChange w:id=\"1\"><w:tblPr/></w:tblPrChange>",
       "tblW,tblBorders,tblPrChange", kNew},
      {"start and end stay", tbl_borders("end=double start=dotted top=single:4"), "tblBorders",
       "top(val=single sz=12 space=0 color=auto) start(val=dotted) left(val=nil) "
       "bottom(val=single sz=12 space=0 color=auto) end(val=double) right(val=nil) insideH(val=nil) insideV(val=nil)"},
      {"style reference stays", kStyleRef, "tblStyle,tblBorders", kNew},
  };
  for (const Case& c : cases) {
    const xml::Document d = parse_body(plain_table(3, 2, c.tblpr));
    ASSERT_EQ(tlt::apply_three_line_tables(d.root()).count, 1) << c.name;
    const xml::Element* tblpr = xml::first_child(first_table(d), WR + "tblPr");
    EXPECT_EQ(kids(tblpr), c.want_kids) << c.name;
    EXPECT_EQ(box_desc(xml::first_child(tblpr, WR + "tblBorders")), c.want_box) << c.name;
  }
}

TEST(Conversion, StyleGridWithAndWithoutStylesPart) {
  const xml::Document styles = xml::Document::parse(styles_xml(kGridStyle));
  const std::string styles_before = xml::serialize(styles.root());
  // The casts give both list entries the same pointer type, without which the type of the loop's
  // list could not be deduced. The table is converted in both rounds, for different reasons: with
  // the styles it shows a full grid, without them it shows no lines at all.
  for (const xml::Element* sr : {static_cast<const xml::Element*>(styles.root()), static_cast<const xml::Element*>(nullptr)}) {
    const xml::Document d = parse_body(plain_table(3, 2, kStyleRef));
    EXPECT_EQ(tlt::apply_three_line_tables(d.root(), sr).count, 1);
    const xml::Element* t = first_table(d);
    EXPECT_EQ(xml::attr(xml::first_child(xml::first_child(t, WR + "tblPr"), WR + "tblStyle"), WR + "val"), "Grid");
    // Read with the style, the table-level sides override the style's grid.
    EXPECT_EQ(brief(tlt::_analyze_table(t, styles.root())), "rows=3 cols=2 top bottom hdr[1] three");
    // The second call gets the styles in both rounds. Even the table converted without them must
    // now count as finished, because its own nil sides hide the grid of the style.
    EXPECT_EQ(tlt::apply_three_line_tables(d.root(), styles.root()).count, 0);
  }
  EXPECT_EQ(xml::serialize(styles.root()), styles_before);  // the styles part is never changed
}

// A school's cover form (cell underlines, no style) before the body, and a
// data table drawn only by its style: "Table Grid" under the id a3, which
// draws nothing itself and inherits the grid from the style it is based on.
const std::string kFormAndGridStyles =
    R"(<w:style w:type="table" w:default="1" w:styleId="a1"><w:name w:val="Normal Table"/>)"
    R"(<w:tblPr><w:tblCellMar><w:left w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style>)"
    R"(<w:style w:type="table" w:styleId="a2"><w:name w:val="Grid Base"/><w:basedOn w:val="a1"/><w:tblPr>)" +
    tbl_borders(kGrid) +
    R"(</w:tblPr></w:style><w:style w:type="table" w:styleId="a3"><w:name w:val="Table Grid"/>)"
    R"(<w:basedOn w:val="a2"/><w:tblPr><w:tblInd w:w="0" w:type="dxa"/></w:tblPr></w:style>)";
std::string form_then_data_table() {
  const std::string underline = tc_borders("bottom=single:4");
  // The right-hand cell of each row has a bottom line, so the analysis finds a line under the
  // first row and one under the last but none at the top. The form therefore reads as "bottom
  // hdr[1]" and is not three-line, though nothing about it is a data table.
  const std::string form = tbl(R"(<w:tblW w:w="0" w:type="auto"/>)",
                               {tr({tc("学院"), tc("计算机学院", underline)}), tr({tc("专业"), tc("软件工程", underline)}),
                                tr({tc("姓名"), tc("张三", underline)})});
  return form + para("第一章 绪论") + plain_table(3, 3, R"(<w:tblStyle w:val="a3"/><w:tblW w:w="0" w:type="auto"/>)");
}

TEST(Sampling, DataTableDrawnOnlyThroughItsStyleChainIsBoxed) {
  const xml::Document styles = xml::Document::parse(styles_xml(kFormAndGridStyles));
  const xml::Document d = parse_body(form_then_data_table());
  // The first table has only cell borders and the second only what style a3 inherits from a2. The
  // two samples thus test the nearest and the farthest level of the border model in one document.
  const std::vector<tlt::TableSample> s = tlt::sample_table_lines(d.root(), styles.root());
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(brief(s[0]), "rows=3 cols=2 bottom hdr[1]");  // the form: underlines only
  EXPECT_EQ(brief(s[1]), "rows=3 cols=3 top bottom hdr[1] vert insideH");
  // Without the styles part the data table shows nothing at all.
  EXPECT_EQ(brief(tlt::sample_table_lines(d.root()).at(1)), "rows=3 cols=3 nohdr[1]");

  // The conversion sees the same grid: both tables are converted, and the
  // data table's table-level sides now override its style.
  xml::Document c = parse_body(form_then_data_table());
  const tlt::Conversion r = tlt::apply_three_line_tables(c.root(), styles.root());
  EXPECT_EQ(r.count, 2);
  for (const tlt::TableSample& after : tlt::sample_table_lines(c.root(), styles.root()))
    EXPECT_TRUE(after.three_line) << after.index.value();
  // The same styles root as before has to be passed. The result of zero shows that the sides
  // written at table level win over the inherited grid.
  EXPECT_EQ(tlt::apply_three_line_tables(c.root(), styles.root()).count, 0);
}

// The sides the checker judges: those the cells draw through the border
// model (cell, row exception, table, style chain); an own "nil" side hides
// the style's, a cell's side shows through a table without one.
TEST(TableEdges, WhatTheCellsDraw) {
  const xml::Document styles = xml::Document::parse(styles_xml(kFormAndGridStyles));
  // This local lambda hides the show() for single borders within this test. It uses the compact
  // dump() without blanks, so the wanted strings differ in spacing from those compared with
  // pyc::json::dumps elsewhere.
  auto show = [](const std::vector<pyc::json::Json>& edges) {
    std::string out;
    for (const auto& e : edges) out += e.dump() + ";";
    return out;
  };
  struct Case {
    const char* name;
    std::string body;
    std::string with_styles, without;
  };
  const std::string styled = R"(<w:tblStyle w:val="a3"/>)";
  // The left line comes from cell a, the right line from b and the bottom from d. The top is nil
  // in b, but a falls through to the table's single line, and one cell that draws it is enough.
  // With no inner lines set anywhere, insideH and insideV are missing from the result.
  const std::vector<std::string> cells_with_sides = {
      tr({tc("a", tc_borders("left=single:4")), tc("b", tc_borders("right=single:4 top=nil"))}),
      tr({tc("c"), tc("d", tc_borders("bottom=single:4"))})};
  // Each table gives one object with the value of every visible side, and the width is dropped. In
  // "own sides decide", left and insideV are hidden by nil and none, top is the table's own double
  // line, and bottom, right and insideH come from the style; without the styles only top remains.
  // Unlike sampling, tables of one row are included.
  const Case cases[] = {
      {"a form's underlines and a grid drawn by its style", form_then_data_table(),
       R"({"bottom":"single"};{"top":"single","left":"single","bottom":"single","right":"single","insideH":"single","insideV":"single"};)",
       R"({"bottom":"single"};{};)"},
      {"own sides decide, nil included",
       plain_table(2, 2, styled + tbl_borders("left=nil:0 insideV=none:0 top=double:4")),
       R"({"top":"double","bottom":"single","right":"single","insideH":"single"};)", R"({"top":"double"};)"},
      {"a style the styles part lacks", plain_table(2, 2, R"(<w:tblStyle w:val="Missing"/>)"), "{};", "{};"},
      {"sides set on cells", tbl(tbl_borders("top=single:4"), cells_with_sides),
       R"({"top":"single","left":"single","bottom":"single","right":"single"};)",
       R"({"top":"single","left":"single","bottom":"single","right":"single"};)"},
      {"row exceptions over nil table sides", plain_table(2, 2, tbl_borders(kAllNil), tbl_borders("insideV=single:4")),
       R"({"insideV":"single"};)", R"({"insideV":"single"};)"},
      {"one row: its top and bottom", plain_table(1, 2, tbl_borders("top=single:4 bottom=double:4")),
       R"({"top":"single","bottom":"double"};)", R"({"top":"single","bottom":"double"};)"},
  };
  for (const Case& c : cases) {
    const xml::Document d = parse_body(c.body);
    EXPECT_EQ(show(tlt::table_edges(d.root(), styles.root())), c.with_styles) << c.name;
    EXPECT_EQ(show(tlt::table_edges(d.root(), nullptr)), c.without) << c.name;
  }
  // No document gives no tables, even when a styles root is supplied.
  EXPECT_TRUE(tlt::table_edges(nullptr, styles.root()).empty());
}

TEST(Conversion, HeaderBlocksAndAnchors) {
  // Header block of rows 1-2: the rule goes under row 2, the anchor too.
  const xml::Document two = parse_body(tbl(tbl_borders(kGrid), {row_of("项目^r|指标"), row_of("^|子项"), row_of("1|2")}));
  const tlt::Conversion r2 = tlt::apply_three_line_tables(two.root());
  ASSERT_EQ(r2.count, 1);
  EXPECT_EQ(show_rows(r2.records[0].header_rows), "[2]");
  EXPECT_EQ(xml::wt_text(r2.records[0].anchor), "");  // the first cell of row 2 continues the merge
  const std::vector<xml::Element*> rows = rows_of(first_table(two));
  // The anchor's text is empty, so the text alone could not tell which paragraph it is. The
  // pointer comparison pins it to the first cell of row 2, the row that carries the rule.
  EXPECT_EQ(r2.records[0].anchor, xml::first_child(xml::first_child(rows[1], WR + "tc"), WR + "p"));
  for (const xml::Element* cell : xml::children(rows[0], WR + "tc"))
    EXPECT_EQ(box_desc(xml::first_child(xml::first_child(cell, WR + "tcPr"), WR + "tcBorders")), "-");
  for (const xml::Element* cell : xml::children(rows[1], WR + "tc"))
    EXPECT_EQ(box_desc(xml::first_child(xml::first_child(cell, WR + "tcPr"), WR + "tcBorders")),
              "bottom(val=single sz=6 space=0 color=auto)");

  // Several blocks: a rule under the last row of each, the anchor in the first.
  const xml::Document several = parse_body(
      tbl(tbl_borders(kGrid), {row_of("甲|乙"), row_of("1|2"), row_of("小计^r|x"), row_of("^|y"), row_of("3|4")}));
  // Row 1 has no merge and forms the first block alone. Row 3 opens a merge, row 4 continues it
  // and row 5 ends it, so the rules go under rows 1 and 4. The rule under row 4 is a cell border
  // in the middle of the table and must not be taken for an inner horizontal line.
  const tlt::Conversion rs = tlt::apply_three_line_tables(several.root());
  ASSERT_EQ(rs.count, 1);
  EXPECT_EQ(show_rows(rs.records[0].header_rows), "[1,4]");
  EXPECT_EQ(xml::wt_text(rs.records[0].anchor), "甲");
  EXPECT_EQ(brief(tlt::_analyze_table(first_table(several), nullptr)), "rows=5 cols=2 top bottom hdr[1,4] three");

  // A header-line row without any direct paragraph gives no anchor.
  const xml::Document bare = parse_body(tbl("", {"<w:tr><w:tc><w:tcPr/></w:tc></w:tr>", row_of("1")}));
  const tlt::Conversion rb = tlt::apply_three_line_tables(bare.root());
  // The missing anchor does not stop the conversion: the table is still counted and has its
  // record. Users of a record have to allow for a null anchor.
  ASSERT_EQ(rb.count, 1);
  EXPECT_EQ(rb.records[0].anchor, nullptr);
}

TEST(Conversion, NestedTablesAreConvertedOnTheirOwn) {
  const std::string nested = plain_table(3, 2, tbl_borders(kGrid));
  const xml::Document d = parse_body(
      tbl(tbl_borders(kGrid), {tr({"<w:tc>" + para("外") + nested + "</w:tc>", tc("b")}), row_of("1|2")}) +
      plain_table(2, 1, tbl_borders(kGrid)));
  // The order is that of the document: the outer table, the one inside its first cell, then the
  // table that follows. The outer table has 2 rows and the nested one 3, which lets the row counts
  // tell them apart.
  const tlt::Conversion r = tlt::apply_three_line_tables(d.root());
  ASSERT_EQ(r.count, 3);
  EXPECT_EQ(r.records[0].rows, 2);  // outer
  EXPECT_EQ(xml::wt_text(r.records[0].anchor), "外");
  EXPECT_EQ(r.records[1].rows, 3);  // nested, after the table holding it
  EXPECT_EQ(r.records[1].cols, 2);
  EXPECT_EQ(r.records[2].rows, 2);
  EXPECT_EQ(r.records[2].index, 3);
  for (const tlt::TableSample& s : tlt::sample_table_lines(d.root())) EXPECT_TRUE(s.three_line) << s.index.value();
  // The outer conversion touched no cell of the nested table: below its
  // header row its cells have no borders.
  const xml::Element* inner = xml::iter(d.root(), WR + "tbl")[1];
  // Position 2 is the third row, the last of the nested table and well below its header, so a
  // border found here could come only from treating it as part of another table.
  const std::vector<xml::Element*> rows = rows_of(inner);
  EXPECT_EQ(box_desc(xml::first_child(xml::first_child(xml::children(rows[2], WR + "tc")[0], WR + "tcPr"),
                                      WR + "tcBorders")),
            "-");
}

TEST(Conversion, AfterConversionEverySampleIsThreeLine) {
  const xml::Document styles = xml::Document::parse(styles_xml(kGridStyle));
  const std::string body =
      plain_table(3, 2, tbl_borders(kGrid)) + plain_table(4, 3, kStyleRef) +
      plain_table(3, 2, tbl_borders(kAllNil), tbl_borders(kGrid)) +
      tbl(tbl_borders(kGrid), {row_of("项目^r|指标"), row_of("^|子项"), row_of("1|2"), row_of("a^r|b"), row_of("^|c"),
                               row_of("3|4")}) +
      tbl("", {tr({tc("a", tc_borders("left=single tl2br=single")), tc("b", std::nullopt)}), row_of("1|2")}) +
      tbl("<w:tblW/>", {tr({tc("x", "<w:tcW/>" + tc_borders("insideH=single") + "<w:tcPrChange w:id=\"1\"><w:tcPr/></w:tcPrChange>")}),
                        tr({tc("y", "<w:tcW/><w:cellDel w:id=\"2\"/>")})}) +
      plain_table(2, 2, tbl_borders("top=none bottom=none")) + plain_table(2, 2, std::nullopt);
  const xml::Document d = parse_body(body);
  const tlt::Conversion r = tlt::apply_three_line_tables(d.root(), styles.root());
  // Eight tables go in and the last, without w:tblPr, is skipped. The seventh has nothing but a
  // hidden top and bottom and is converted as well: a table with no visible lines is just as much
  // in need of the three rules as one with a grid.
  EXPECT_EQ(r.count, 7);
  for (const tlt::TableSample& s : tlt::sample_table_lines(d.root(), styles.root())) {
    // The index of a sample counts every table of the document, skipped ones included, so 8 is the
    // last table built above. Adding a table before it means changing this number.
    if (s.index == 8) continue;  // no w:tblPr: never converted
    EXPECT_TRUE(s.three_line) << s.index.value() << ": " << brief(s);
  }
}

// === written packages ==========================================================

namespace {

// A document of tables of every kind the conversion meets, with a styles part
// that gives the style "Grid" a full grid.
std::string mixed_body() {
  // Both kinds of tracked change are here: a property change on the table and on one header cell,
  // and an insertion mark on the other header cell. The records have to remain last in their
  // parents after the borders are added.
  const std::string tracked =
      tbl("<w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblPrChange w:id=\"9\" w:author=\"A\"><w:tblPr/></w:tblPrChange>",
          {tr({tc("指标", "<w:tcW w:w=\"2000\" w:type=\"dxa\"/><w:tcPrChange w:id=\"10\" w:author=\"A\"><w:tcPr>"
                          "<w:tcW w:w=\"1000\" w:type=\"dxa\"/></w:tcPr></w:tcPrChange>"),
               tc("值", "<w:tcW w:w=\"2000\" w:type=\"dxa\"/><w:cellIns w:id=\"11\" w:author=\"A\"/>")}),
           row_of("1|2"), row_of("3|4")});
  // The order of the tables matters to the tests: the Python check takes the tracked table as
  // t[5], the sixth. Counting the one nested in the last table there are eight, and all of them
  // are convertible, which is the count the round trip expects.
  return para("表1 测试") + plain_table(4, 3, tbl_borders(kGrid)) + para("表2") +
         plain_table(3, 2, kStyleRef + "<w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblLook w:val=\"04A0\"/>") +
         plain_table(3, 3, tbl_borders(kAllNil), tbl_borders(kGrid) + "<w:tblCellMar/>") +
         tbl(tbl_borders(kGrid), {row_of("项目^r|指标|x^r"), row_of("^|子项|^"), row_of("1|2|3"), row_of("4|5|6")}) +
         tbl("", {tr({tc("a", tc_borders("top=single tl2br=single:4")), tc("b")}),
                  tr({tc("c", tc_borders("tr2bl=single:4 left=single")), tc("d")}), row_of("e|f")}) +
         tracked +
         tbl(tbl_borders(kGrid), {tr({"<w:tc>" + para("外") + plain_table(2, 2, tbl_borders(kGrid)) + "</w:tc>", tc("b")}),
                                  row_of("1|2")}) +
         para("end") + "<w:sectPr/>";
}

}  // namespace

TEST(Packages, ConvertWriteLoadConvertAgainIsIdempotent) {
  qmtest::TempDir dir;
  const fs::path src = dir / "in.docx";
  qmtest::make_docx(src, mixed_body(), {{"word/styles.xml", styles_xml(kGridStyle)}});

  zudovudud::Loaded first = zudovudud::load(src);
  // The styles are loaded into a Document of their own, apart from the loaded body, and it has to
  // stay alive through the calls that take its root.
  const xml::Document styles = tlt::_load_styles_root(src);
  ASSERT_TRUE(styles);
  const tlt::Conversion r1 = tlt::apply_three_line_tables(first.root(), styles.root());
  EXPECT_EQ(r1.count, 8);
  const std::string text1 = zudovudud::to_doc_xml(first.root());
  zudovudud::Replacements rep;
  // Just the document part is replaced; the other parts are copied from the source package. The
  // comparison of word/styles.xml further down checks that copying.
  rep.set("word/document.xml", text1);
  const fs::path once = dir / "once.docx";
  zudovudud::write_docx_files(src, once, rep);
  EXPECT_EQ(part_of(once, "word/document.xml"), text1);
  EXPECT_EQ(part_of(once, "word/styles.xml"), part_of(src, "word/styles.xml"));

  zudovudud::Loaded second = zudovudud::load(once);
  const xml::Document styles2 = tlt::_load_styles_root(once);
  for (const tlt::TableSample& s : tlt::sample_table_lines(second.root(), styles2.root()))
    EXPECT_TRUE(s.three_line) << s.index.value() << ": " << brief(s);
  const tlt::Conversion r2 = tlt::apply_three_line_tables(second.root(), styles2.root());
  // The first conversion must survive writing, zipping and parsing. If a written border were lost
  // or read differently after loading, the table would be converted again here.
  EXPECT_EQ(r2.count, 0);
  const std::string text2 = zudovudud::to_doc_xml(second.root());
  zudovudud::Replacements rep2;
  rep2.set("word/document.xml", text2);
  const fs::path twice = dir / "twice.docx";
  zudovudud::write_docx_files(once, twice, rep2);
  // The second package must hold the same bytes as the first. This covers the serialiser as well
  // as the conversion: loading and writing again may not change blanks, prefixes or declarations.
  EXPECT_EQ(part_of(twice, "word/document.xml"), text1);
}

TEST(Packages, WrittenPartIsReadByPythonAsThreeLineBorders) {
  QM_REQUIRE_PYTHON();
  qmtest::TempDir dir;
  const fs::path src = dir / "in.docx";
  qmtest::make_docx(src, mixed_body(), {{"word/styles.xml", styles_xml(kGridStyle)}});
  zudovudud::Loaded loaded = zudovudud::load(src);
  // No styles root is passed here. The table drawn by its style then looks borderless and is
  // converted all the same, so the indexes used in the script are not affected.
  tlt::apply_three_line_tables(loaded.root());
  zudovudud::write_docx(src, dir / "out.docx", zudovudud::to_doc_xml(loaded.root()));
  // ElementTree reads the written part: the first table's borders in schema
  // order, the tracked-change cell with its border before the record, the
  // prefixes w kept.
  const std::string out = qmtest::py_run(
      "import sys, zipfile, xml.etree.ElementTree as ET\n"
      "W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'\n"
      "data = zipfile.ZipFile(sys.stdin.readline().strip()).read('word/document.xml')\n"
      "root = ET.fromstring(data)\n"
      "t = list(root.iter(W + 'tbl'))\n"
      "names = lambda el: ','.join(c.tag[len(W):] for c in el)\n"
      "print(data.decode('utf-8').split('\\n')[1][:12])\n"
      "box = t[0].find(W + 'tblPr').find(W + 'tblBorders')\n"
      "print(' '.join(c.tag[len(W):] + ':' + c.get(W + 'val') + ':' + str(c.get(W + 'sz')) for c in box))\n"
      "tc = t[5].find(W + 'tr').findall(W + 'tc')\n"
      "print(names(tc[0].find(W + 'tcPr')), names(tc[1].find(W + 'tcPr')))\n"
      "print(names(t[5].find(W + 'tblPr')))\n",
      (dir / "out.docx").string() + "\n");
  // The first line holds the 12 characters that open the second line of the part, after the XML
  // declaration, and shows that the prefix "w" was kept. "None" is Python's answer for a missing
  // attribute: nil sides are written without w:sz.
  EXPECT_EQ(out,
            "<w:document \n"
            "top:single:12 left:nil:None bottom:single:12 right:nil:None insideH:nil:None insideV:nil:None\n"
            "tcW,tcBorders,tcPrChange tcW,tcBorders,cellIns\n"
            "tblW,tblBorders,tblPrChange\n");
}

namespace {

// Width in points of a border property such as "0.75pt solid #000000" or
// "0.0261in solid #000000"; 0 for "none" and for a missing property.
double border_pt(const std::optional<std::string>& prop) {
  // A property such as "0.0261in solid #000000" is cut at the blanks and the first piece with a
  // unit and a number gives the width, here 0.0261 times 72, about 1.88 points. The order of
  // width, line style and colour does not matter.
  if (!prop) return 0;
  const std::vector<std::string> parts = pyc::split(*prop);
  if (parts.empty() || parts[0] == "none" || parts[0] == "hidden") return 0;
  for (const std::string& p : parts) {
    struct Unit {
      const char* suffix;
      double per_pt;
    };
    // Each factor is the number of points in one unit: an inch has 72 points, so a centimetre has
    // 72 / 2.54, about 28.35, and a millimetre a tenth of that.
    for (const Unit u : {Unit{"pt", 1.0}, Unit{"cm", 72 / 2.54}, Unit{"mm", 72 / 25.4}, Unit{"in", 72.0}}) {
      if (!pyc::endswith(p, u.suffix)) continue;
      // If the text before the suffix is not a number, the loop goes on to the next unit or the
      // next piece, and 0 is returned when nothing fits. A word that merely ends in "in" or "pt"
      // is thus passed over.
      if (std::optional<double> v = pyc::parse_float(p.substr(0, p.size() - std::string(u.suffix).size())))
        return *v * u.per_pt;
    }
  }
  return 0;
}

struct CellBorders {
  double top = 0, bottom = 0, left = 0, right = 0;
};

// The border widths of every cell of the first table of a flat ODF text document, by row.
std::vector<std::vector<CellBorders>> first_table_borders(const std::string& fodt) {
  const std::string table = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
  const std::string style = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
  const std::string fo = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
  const xml::Document doc = xml::Document::parse(fodt, "fodt");
  // In ODF a cell names a style and the borders stand in that style, so the widths are gathered by
  // style name first and looked up for each cell afterwards.
  std::map<std::string, CellBorders> by_style;
  for (const xml::Element* st : xml::iter(doc.root(), xml::qname(style, "style"))) {
    const xml::Element* props = xml::first_child(st, xml::qname(style, "table-cell-properties"));
    if (!props) continue;
    const auto get = [&](const char* side) {
      // A side may be given on its own or through the shorthand fo:border that covers all four.
      // The specific property is asked first, so the shorthand fills in only where a side has
      // none.
      std::optional<std::string> v = xml::attr(props, xml::qname(fo, std::string("border-") + side));
      return v ? v : xml::attr(props, xml::qname(fo, "border"));
    };
    by_style[xml::attr(st, xml::qname(style, "name")).value_or("")] =
        CellBorders{border_pt(get("top")), border_pt(get("bottom")), border_pt(get("left")), border_pt(get("right"))};
  }
  std::vector<std::vector<CellBorders>> out;
  const std::vector<xml::Element*> tables = xml::iter(doc.root(), xml::qname(table, "table"));
  if (tables.empty()) return out;
  for (const xml::Element* row : xml::iter(tables[0], xml::qname(table, "table-row"))) {
    // The search finds rows at any depth, including those of a table nested in a cell. Kept are
    // rows directly under the first table or inside one of its header-rows or rows groups. The
    // groups have to be let through, since a repeated header row would otherwise be missing and
    // the row count would be wrong.
    if (xml::parent(row) != tables[0] && !xml::is(xml::parent(row), xml::qname(table, "table-header-rows")) &&
        !xml::is(xml::parent(row), xml::qname(table, "table-rows")))
      continue;
    std::vector<CellBorders> cells;
    for (const xml::Element* cell : xml::children(row, xml::qname(table, "table-cell"))) {
      const std::string name = xml::attr(cell, xml::qname(table, "style-name")).value_or("");
      // A cell without a style, or with one that has no cell properties, counts as having no
      // borders. Testing with count() first keeps the map from growing by an entry for every
      // unknown name.
      cells.push_back(by_style.count(name) ? by_style[name] : CellBorders{});
    }
    out.push_back(cells);
  }
  return out;
}

}  // namespace

TEST(Packages, LibreOfficeDrawsTheThreeRules) {
  QM_REQUIRE_SOFFICE();
  qmtest::TempDir dir;
  const fs::path src = dir / "grid.docx";
  // A grid table, repeated by row exceptions as old templates do.
  qmtest::make_docx(src, para("表1") + plain_table(4, 3, tbl_borders(kGrid), tbl_borders(kGrid)) + para("end"));
  zudovudud::Loaded loaded = zudovudud::load(src);
  // The package has no styles part, so the grid comes from the table and the row exceptions. If
  // conversion left the exceptions in place, they would override the table level and the rendering
  // would still show a grid.
  ASSERT_EQ(tlt::apply_three_line_tables(loaded.root()).count, 1);
  const fs::path out = dir / "three.docx";
  zudovudud::write_docx(src, out, zudovudud::to_doc_xml(loaded.root()));

  // LibreOffice gets a profile directory inside the temporary directory, which keeps the run apart
  // from a user's own settings and from another running instance.
  const pyc::ProcResult r = qmtest::soffice_convert(dir / "profile", "fodt", dir / "lo", out);
  const fs::path fodt = dir / "lo" / "three.fodt";
  // The produced file is what counts as success, together with not having run out of time. The
  // error output goes into the message, because a failed conversion would otherwise show up merely
  // as a missing file.
  ASSERT_TRUE(!r.timed_out && fs::exists(fodt)) << "LibreOffice did not convert: " << r.err;
  const std::vector<std::vector<CellBorders>> rows = first_table_borders(qmtest::read_bytes(fodt));
  ASSERT_EQ(rows.size(), 4u);
  // Each horizontal edge is drawn by the cell above or the cell below it.
  const auto edge = [&](std::size_t k, std::size_t c) {
    // Edge k lies above row k, so four rows have the edges 0 to 4. Edge 0 has no cell above it and
    // edge 4 none below, and both sides then count as 0. Taking the larger value makes it
    // irrelevant which of the two cells LibreOffice gave the line to.
    const double above = k > 0 ? rows[k - 1][c].bottom : 0;
    const double below = k < rows.size() ? rows[k][c].top : 0;
    return std::max(above, below);
  };
  // WordprocessingML gives border widths in eighths of a point: 12 is 1.5 points for the outer
  // rules and 6 is 0.75 for the rule under the header. The two zeros are the edges between data
  // rows. The tolerance of 0.06 absorbs rounding on the way through the other format and its
  // units.
  const double want[] = {1.5, 0.75, 0, 0, 1.5};
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t k = 0; k <= rows.size(); ++k) EXPECT_NEAR(edge(k, c), want[k], 0.06) << "edge " << k << " col " << c;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      ASSERT_EQ(rows[k].size(), 3u);
      // An exact comparison with 0 is possible because border_pt returns a literal 0 for "none" or
      // a missing property instead of a computed value.
      EXPECT_EQ(rows[k][c].left, 0) << "row " << k << " col " << c;
      EXPECT_EQ(rows[k][c].right, 0) << "row " << k << " col " << c;
    }
  }
}

// === real documents ============================================================

namespace {

struct CorpusRow {
  std::string file;
  int index, rows, cols, tblpr, ex_rows, tcb_cells, diag_cells;
};

std::vector<CorpusRow> corpus_table() {
  std::vector<CorpusRow> out;
  // The first line holds the column names, so reading starts at 1. Each further line must have
  // exactly eight tab-separated fields, a file name and seven whole numbers; anything else throws,
  // so a damaged table cannot pass as a shorter one.
  const std::vector<std::string> lines = pyc::splitlines(qmtest::read_bytes(kOracleDir / "three_line_corpus.tsv"));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = pyc::split(lines[i], "\t");
    if (f.size() != 8) throw std::runtime_error("bad line in three_line_corpus.tsv: " + lines[i]);
    // The value() throws when a field is not a whole number, which ends the test instead of
    // putting a zero into the expectations.
    const auto n = [&](int k) { return static_cast<int>(pyc::parse_int(f[k]).value()); };
    out.push_back({f[0], n(1), n(2), n(3), n(4), n(5), n(6), n(7)});
  }
  return out;
}

std::vector<std::string> corpus_files() {
  std::vector<std::string> out;
  for (const char* sub : {"templates", "theses"}) {
    // With an error code the directory iterator does not throw for a missing directory but is at
    // its end at once. A checkout without the corpus thus gives an empty list, and the tests can
    // skip instead of failing.
    std::error_code ec;
    // Directory entries come in no fixed order; the set sorts the names so that runs and their
    // messages are the same on every machine.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(qmtest::corpus_path(sub), ec))
      if (e.path().extension() == ".docx") names.insert(e.path().filename().string());
    for (const auto& n : names) out.push_back(std::string(sub) + "/" + n);
  }
  return out;
}

}  // namespace

TEST(RealDocuments, GeneratorReproducesCommittedTable) {
  QM_REQUIRE_PYTHON();
  if (corpus_files().empty()) GTEST_SKIP() << "no corpus at " << qmtest::corpus_path("");
  qmtest::TempDir dir;
  const std::string gen = (kOracleDir / "gen_three_line_corpus.py").string();
  // The script is run inside the interpreter that py_run starts. sys.argv is set by hand and
  // __name__ is "__main__", so it behaves as if started from the command line, with the corpus and
  // an output directory as arguments. The paths go through repr so that quotes or backslashes in
  // them remain valid Python.
  qmtest::py_run("import sys\nsys.argv = ['gen_three_line_corpus.py', " +
                 pyc::repr(std::string_view(qmtest::corpus_path("").string())) + ", " +
                 pyc::repr(std::string_view(dir.path().string())) + "]\nexec(compile(open(" +
                 pyc::repr(std::string_view(gen)) + ").read(), 'gen_three_line_corpus.py', 'exec'), " +
                 "{'__name__': '__main__', '__file__': " + pyc::repr(std::string_view(gen)) + "})\n");
  EXPECT_EQ(qmtest::read_bytes(dir / "three_line_corpus.tsv"), qmtest::read_bytes(kOracleDir / "three_line_corpus.tsv"))
      << "tests/oracle/three_line_corpus.tsv is stale: re-run tests/oracle/gen_three_line_corpus.py";
}

TEST(RealDocuments, SamplesMatchTheStructureAndConversionHolds) {
  const std::vector<std::string> files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << qmtest::corpus_path("");
  const std::vector<CorpusRow> table = corpus_table();
  int docs_with_tables = 0;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const fs::path path = qmtest::corpus_path(f);
    zudovudud::Loaded loaded = zudovudud::load(path);
    const xml::Document styles = tlt::_load_styles_root(path);
    const std::vector<tlt::TableSample> samples = tlt::sample_table_lines(loaded.root(), styles.root());
    // The committed table lists every table of a document, but sampling leaves out those with
    // fewer than two rows. They are filtered out here so that both lists can be compared position
    // by position.
    std::vector<CorpusRow> expected;
    for (const CorpusRow& row : table)
      if (row.file == f && row.rows >= 2) expected.push_back(row);
    // The sizes must agree before the loop, which uses one index for both lists; an ASSERT ends
    // the test here instead of reading past the end.
    ASSERT_EQ(samples.size(), expected.size());
    if (!samples.empty()) ++docs_with_tables;
    int convertible = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i].index, expected[i].index);
      EXPECT_EQ(samples[i].rows, expected[i].rows);
      EXPECT_EQ(samples[i].cols, expected[i].cols);
      // The number of conversions is predicted from two sources: the script's finding that the
      // table has a w:tblPr and the sample's flag taken before anything is changed. It has to be
      // counted before the conversion, which alters the tree the samples describe.
      if (expected[i].tblpr && !samples[i].three_line) ++convertible;
    }
    const tlt::Conversion r = tlt::apply_three_line_tables(loaded.root(), styles.root());
    EXPECT_EQ(r.count, convertible);
    // This holds for every sampled table, the ones without w:tblPr included, so a corpus document
    // having such a table with two or more rows must already show three lines in it.
    for (const tlt::TableSample& s : tlt::sample_table_lines(loaded.root(), styles.root()))
      EXPECT_TRUE(s.three_line) << s.index.value() << ": " << brief(s);
    const std::string text = zudovudud::to_doc_xml(loaded.root());
    // Read back, nothing is left to convert.
    xml::Document again = xml::Document::parse(text, "word/document.xml");
    EXPECT_EQ(tlt::apply_three_line_tables(again.root(), styles.root()).count, 0);
    // Since the second conversion finds nothing to do, writing the tree again has to give the same
    // text. A difference would point to the parser or serialiser, not to the borders.
    EXPECT_EQ(zudovudud::to_doc_xml(again.root()), text);
  }
  // A lower limit keeps the test from passing on a corpus that holds files but hardly any tables,
  // where the loops above would check next to nothing.
  EXPECT_GE(docs_with_tables, 7);
}

TEST(RealDocuments, FactsReadFromTheXml) {
  if (corpus_files().empty()) GTEST_SKIP() << "no corpus at " << qmtest::corpus_path("");
  struct Fact {
    const char* file;
    int index;  // 1-based among all tables of the document
    bool with_styles;
    const char* want;
  };
  // Some tables appear twice, read with and without the styles root. The difference between the
  // two results shows which lines come from the table style: table 13 gains an insideH with the
  // styles and counts as three-line without them.
  const Fact facts[] = {
      // A confusion matrix whose two header blocks are made by vertical merges
      // (rows 1-2 and 3-4), in the style "Table Grid".
      {"theses/bupt-master-2017.docx", 5, true, "rows=5 cols=3 top bottom hdr[2,4] vert insideH"},
      {"theses/bupt-master-2017.docx", 5, false, "rows=5 cols=3 nohdr[2,4]"},
      // Cell-level rules (top 12, bottom 4 under the header, bottom 12 at the
      // end) and table-level nil for the rest: already three-line.
      {"theses/swjtu-undergrad-2023.docx", 11, true, "rows=5 cols=5 top bottom hdr[1] three"},
      // The same shape without a table-level insideH: the style's grid gives one.
      {"theses/swjtu-undergrad-2023.docx", 13, true, "rows=6 cols=6 top bottom hdr[1] insideH"},
      {"theses/swjtu-undergrad-2023.docx", 13, false, "rows=6 cols=6 top bottom hdr[1] three"},
      // No borders of its own; the style draws top and bottom rules of 12.
      {"templates/sjtu-undergrad-2026-with-comments.docx", 3, true, "rows=5 cols=3 top bottom hdr[1] three"},
      {"templates/sjtu-undergrad-2026-with-comments.docx", 3, false, "rows=5 cols=3 nohdr[1]"},
      // A cover table whose table-level "none" hides the style's rules.
      {"templates/sjtu-undergrad-2026-with-comments.docx", 1, true, "rows=6 cols=2 nohdr[1]"},
      // Grid repeated in every row's exceptions.
      {"templates/scu-undergrad-software-with-comments.docx", 1, true, "rows=8 cols=2 top bottom hdr[1] vert insideH"},
  };
  for (const Fact& fact : facts) {
    const fs::path path = qmtest::corpus_path(fact.file);
    const zudovudud::Loaded loaded = zudovudud::load(path);
    const xml::Document styles = tlt::_load_styles_root(path);
    // The index counts from 1 in document order over all tables, nested and one-row tables
    // included, the same numbering the samples use. The at() throws if a document has fewer tables
    // than the fact assumes.
    const xml::Element* t = xml::iter(loaded.root(), WR + "tbl").at(fact.index - 1);
    EXPECT_EQ(brief(tlt::_analyze_table(t, fact.with_styles ? styles.root() : nullptr)), fact.want)
        << fact.file << " table " << fact.index;
  }

  // After conversion the rows of that table keep their cell margins and lose their borders.
  const fs::path scu = qmtest::corpus_path("templates/scu-undergrad-software-with-comments.docx");
  zudovudud::Loaded loaded = zudovudud::load(scu);
  // The styles Document is a temporary that lives until the end of this statement, so its root is
  // valid during the call but must not be kept for later use.
  tlt::apply_three_line_tables(loaded.root(), tlt::_load_styles_root(scu).root());
  const xml::Element* t = xml::iter(loaded.root(), WR + "tbl").at(0);
  for (const xml::Element* row : rows_of(t)) EXPECT_EQ(kids(xml::first_child(row, WR + "tblPrEx")), "tblCellMar");
  const xml::Element* tblpr = xml::first_child(t, WR + "tblPr");
  // The borders stand between w:jc and w:tblLayout, the place the schema gives them, and the
  // table's other properties are all still present around them.
  EXPECT_EQ(kids(tblpr), "tblStyle,tblW,jc,tblBorders,tblLayout,tblCellMar");
}
