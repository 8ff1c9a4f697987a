// A reader of WordprocessingML's child order, independent of the code under
// test: its own tables of the paragraph-properties and run-properties
// sequences of the ECMA-376 schema (CT_PPr, CT_ParaRPr, CT_RPr), of the section
// properties (CT_SectPr) and of a style definition (CT_Style), and a walk that
// reports the first w:pPr, w:rPr, w:sectPr or w:style whose children break
// them.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "xml/xml.hpp"

namespace qmtest {

// CT_PPrBase, then the members CT_PPr adds.
inline constexpr std::array<std::string_view, 36> kSchemaPPr = {
    "pStyle",       "keepNext",        "keepLines",           "pageBreakBefore",  "framePr",
    "widowControl", "numPr",           "suppressLineNumbers", "pBdr",             "shd",
    "tabs",         "suppressAutoHyphens", "kinsoku",         "wordWrap",         "overflowPunct",
    "topLinePunct", "autoSpaceDE",     "autoSpaceDN",         "bidi",             "adjustRightInd",
    "snapToGrid",   "spacing",         "ind",                 "contextualSpacing", "mirrorIndents",
    "suppressOverlap", "jc",           "textDirection",       "textAlignment",    "textboxTightWrap",
    "outlineLvl",   "divId",           "cnfStyle",            "rPr",              "sectPr",
    "pPrChange"};

// EG_RPrBase in its sequence; a run's w:rPr ends with rPrChange, and the
// paragraph mark's (CT_ParaRPr) begins with the revision marks.
inline constexpr std::array<std::string_view, 39> kSchemaRPrBase = {
    "rStyle",   "rFonts",   "b",         "bCs",      "i",          "iCs",        "caps",     "smallCaps",
    "strike",   "dstrike",  "outline",   "shadow",   "emboss",     "imprint",    "noProof",  "snapToGrid",
    "vanish",   "webHidden", "color",    "spacing",  "w",          "kern",       "position", "sz",
    "szCs",     "highlight", "u",        "effect",   "bdr",        "shd",        "fitText",  "vertAlign",
    "rtl",      "cs",       "em",        "lang",     "eastAsianLayout", "specVanish", "oMath"};
inline constexpr std::array<std::string_view, 4> kSchemaParaRPrMarks = {"ins", "del", "moveFrom", "moveTo"};

// EG_HdrFtrReferences (any mix, any number), then EG_SectPrContents, then the
// revision record.
inline constexpr std::array<std::string_view, 21> kSchemaSectPr = {
    "headerReference|footerReference", "footnotePr", "endnotePr", "type",      "pgSz",
    "pgMar",         "paperSrc",       "pgBorders",  "lnNumType",   "pgNumType", "cols",
    "formProt",      "vAlign",         "noEndnote",  "titlePg",     "textDirection", "bidi",
    "rtlGutter",     "docGrid",        "printerSettings", "sectPrChange"};

inline constexpr std::array<std::string_view, 22> kSchemaStyle = {
    "name",      "aliases",    "basedOn", "next",         "link",         "autoRedefine", "hidden", "uiPriority",
    "semiHidden", "unhideWhenUsed", "qFormat", "locked",   "personal",     "personalCompose", "personalReply",
    "rsid",      "pPr",        "rPr",     "tblPr",        "trPr",         "tcPr",         "tblStylePr"};

namespace schema_detail {

inline const std::string& w_ns() {
  static const std::string ns{xml::kWordMainNs};
  return ns;
}

template <std::size_t N>
int position(const std::array<std::string_view, N>& seq, std::string_view local) {
  const auto it = std::find(seq.begin(), seq.end(), local);
  return it == seq.end() ? -1 : static_cast<int>(it - seq.begin());
}

// The section-properties key of a w: child; the references share one.
inline int sect_key(std::string_view local) {
  if (local == "headerReference" || local == "footerReference") return 0;
  return position(kSchemaSectPr, local);
}

// The run-properties key of a child: revision marks (paragraph mark only),
// then the base sequence, then extension elements of other namespaces, then
// rPrChange; -1 for a w: name the sequence does not have.
inline int rpr_key(const xml::Element* c, bool paragraph_mark) {
  const std::string_view local = xml::local_name(c);
  if (xml::ns_uri(c) != w_ns()) return 1000;
  if (local == "rPrChange") return 2000;
  if (paragraph_mark) {
    const int m = position(kSchemaParaRPrMarks, local);
    if (m >= 0) return m;
  }
  const int b = position(kSchemaRPrBase, local);
  return b < 0 ? -1 : 10 + b;
}

inline std::string names_of(const xml::Element* el) {
  std::string s;
  for (const xml::Element* c : xml::elements(el)) s += std::string(s.empty() ? "" : ", ") + xml::tag(c);
  return s;
}

}  // namespace schema_detail

// "" when every w:pPr and w:rPr at or below `root` stands first in its
// w:p or w:r, and every w:pPr, w:rPr, w:sectPr and w:style holds its children
// in schema order, each at most once (header and footer references: any
// number, in any mix; a table style's w:tblStylePr: any number)
// (extension elements of other namespaces: in w:pPr anywhere, in w:rPr after
// the base sequence and before w:rPrChange); else what is wrong where.
inline std::string schema_order_fault(const xml::Element* root) {
  using namespace schema_detail;
  const std::string wppr = "{" + w_ns() + "}pPr", wrpr = "{" + w_ns() + "}rPr";
  const std::string wp = "{" + w_ns() + "}p", wr = "{" + w_ns() + "}r";
  for (const xml::Element* el : xml::iter(root)) {
    const bool is_ppr = xml::is(el, wppr), is_rpr = xml::is(el, wrpr);
    const bool is_sect = xml::is(el, "{" + w_ns() + "}sectPr"), is_style = xml::is(el, "{" + w_ns() + "}style");
    if (is_sect || is_style) {
      int last = -1;
      for (const xml::Element* c : xml::elements(el)) {
        if (xml::ns_uri(c) != w_ns()) continue;  // extension elements
        const std::string_view local = xml::local_name(c);
        const int key = is_sect ? sect_key(local) : position(kSchemaStyle, local);
        if (key < 0) return "unknown child " + xml::tag(c) + " in " + xml::tag(el) + ": " + names_of(el);
        const bool repeats = is_sect ? key == 0 : local == "tblStylePr";  // maxOccurs unbounded
        if (key < last || (key == last && !repeats))
          return "out of order in " + xml::tag(el) + ": " + names_of(el);
        last = key;
      }
      continue;
    }
    if (!is_ppr && !is_rpr) continue;
    const xml::Element* parent = xml::parent(el);
    const bool in_p = parent && xml::is(parent, wp), in_r = parent && xml::is(parent, wr);
    if ((in_p || in_r) && xml::first_element(parent) != el)
      return xml::tag(el) + " is not the first child of its " + xml::tag(parent) + ": " + names_of(parent);
    const bool paragraph_mark = is_rpr && parent && xml::is(parent, wppr);
    if (is_rpr && !in_r && !paragraph_mark) continue;  // style and numbering properties: not ours
    int last = -1;
    for (const xml::Element* c : xml::elements(el)) {
      int key;
      if (is_ppr) {
        if (xml::ns_uri(c) != w_ns()) continue;
        key = position(kSchemaPPr, xml::local_name(c));
      } else {
        key = rpr_key(c, paragraph_mark);
      }
      if (key < 0) return "unknown child " + xml::tag(c) + " in " + xml::tag(el) + ": " + names_of(el);
      if (key == 1000 && last == 1000) continue;  // extension elements among themselves
      if (key <= last) return "out of order in " + xml::tag(el) + ": " + names_of(el);
      last = key;
    }
  }
  return "";
}

}  // namespace qmtest
