// Page margins: the profile's sides written on the sections that hold the
// main text, a new w:pgMar complete and at its place in the section's
// properties.
#include <algorithm>
#include <array>
#include <cstddef>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "pyc/num.hpp"

namespace headings_fix {

using namespace detail;
using pyc::json::member;

namespace {

// The children of w:sectPr in the schema's sequence (CT_SectPr); header and
// footer references come first in any mix.
constexpr std::array<std::string_view, 22> kSectPrSeq = {
    "headerReference", "footerReference", "footnotePr", "endnotePr",    "type",          "pgSz",
    "pgMar",           "paperSrc",        "pgBorders",  "lnNumType",    "pgNumType",     "cols",
    "formProt",        "vAlign",          "noEndnote",  "titlePg",      "textDirection", "bidi",
    "rtlGutter",       "docGrid",         "printerSettings", "sectPrChange"};

struct Side {
  std::string_view attr, key, label;
  bool is_unsigned;  // the schema gives the side no negative value
};
constexpr std::array<Side, 4> kSides = {{{"top", "top_cm", "上", false},
                                         {"bottom", "bottom_cm", "下", false},
                                         {"left", "left_cm", "左", true},
                                         {"right", "right_cm", "右", true}}};

// Word's values for a page set-up that states no margins, in the order Word
// writes the attributes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kWordDefaults = {{{"top", "1440"},
                                                                                          {"right", "1800"},
                                                                                          {"bottom", "1440"},
                                                                                          {"left", "1800"},
                                                                                          {"header", "851"},
                                                                                          {"footer", "992"},
                                                                                          {"gutter", "0"}}};

// Centimetres as the change list shows them: "2.50cm".
std::string cm_display(double cm) { return pyc::fmt_fixed(cm, 2) + "cm"; }

// The profile's value of a side read as a real number (it has given twips,
// so it reads).
double required_cm(const Json& v) {
  if (v.is_string()) return pyc::parse_float(v.get_ref<const std::string&>(), true).value_or(0.0);
  return as_double(v);
}

struct Wanted {
  const Side* side;
  std::int64_t twips;
  std::string display;
};

// The sides of the requirement that read as numbers, in the side table's order.
std::vector<Wanted> wanted_sides(const Json& page) {
  std::vector<Wanted> out;
  for (const Side& side : kSides) {
    if (!page.contains(side.key)) continue;
    const Json& v = page[std::string(side.key)];
    const std::optional<std::int64_t> tw = _cm_to_twips(v);
    if (!tw) continue;
    if (side.is_unsigned && *tw < 0) out.push_back({&side, 0, cm_display(0.0)});
    else out.push_back({&side, *tw, cm_display(required_cm(v))});
  }
  return out;
}

// The first section to write: the one that holds the body start, or the
// main section when there is no body start or it lies in no section.
std::size_t first_section(const std::vector<zudovudud::SectionSpan>& spans, const xml::Element* root,
                          std::optional<std::size_t> body_start) {
  if (body_start)
    for (std::size_t i = 0; i < spans.size(); ++i)
      if (*body_start < spans[i].first + spans[i].count) return i;
  const xml::Element* main = zudovudud::main_section(root);
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (spans[i].sect_pr == main) return i;
  return spans.size() - 1;
}

}  // namespace

MarginsResult _fix_sect_margins(xml::Element* root, const Json& profile, std::optional<std::size_t> body_start) {
  MarginsResult result;
  const Json& page = member(member(profile, "spec"), "page");
  if (!page.is_object() || page.empty()) return result;
  const std::vector<Wanted> wanted = wanted_sides(page);
  if (wanted.empty()) return result;
  const std::vector<zudovudud::SectionSpan> spans = zudovudud::section_spans(root);
  if (spans.empty()) return result;

  const std::string& w = zudovudud::WR;
  // Each side is reported once, with the old value of the first section
  // that changes it.
  std::array<std::optional<std::string>, kSides.size()> old_of;
  for (std::size_t s = first_section(spans, root, body_start); s < spans.size(); ++s) {
    xml::Element* sect = spans[s].sect_pr;
    xml::Element* pg = xml::first_child(sect, w + "pgMar");
    const bool created = pg == nullptr;
    if (created) {
      pg = xml::create(sect, w + "pgMar");
      for (const auto& [attr, value] : kWordDefaults) xml::set_attr(pg, w + std::string(attr), value);
      insert_in_sequence(sect, pg, kSectPrSeq);
    }
    for (const Wanted& want : wanted) {
      const std::string qn = w + std::string(want.side->attr);
      // An unreadable value counts as absent and is written.
      const std::optional<double> cur = created ? std::nullopt : measure_attr(pg, qn, zudovudud::Unit::Twip);
      if (cur && *cur == static_cast<double>(want.twips)) continue;
      const std::size_t i = static_cast<std::size_t>(want.side - kSides.data());
      if (!old_of[i]) old_of[i] = cur ? cm_display((*cur / 1440) * 2.54) : std::string("（默认）");
      xml::set_attr(pg, qn, pyc::str(want.twips));
    }
  }
  for (const Wanted& want : wanted) {
    const std::size_t i = static_cast<std::size_t>(want.side - kSides.data());
    if (old_of[i]) result.changes.push_back({std::string(want.side->label), *old_of[i], want.display});
  }
  result.changed = !result.changes.empty();
  return result;
}

}  // namespace headings_fix
