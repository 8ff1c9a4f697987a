// The heading style map: per heading level, the paragraph style that the
// template's real numbered headings use most, with its complete definition.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "format_profile/format_profile.hpp"
#include "pyc/text.hpp"

namespace format_profile {

namespace {

using pyc::json::member;
using pyc::json::text_of;

// The w:pStyle val of the paragraph's own w:pPr; "" when there is none.
std::string para_style_id(const xml::Element* p) {
  const xml::Element* ppr = xml::first_child(p, zudovudud::WR + "pPr");
  if (!ppr) return std::string();
  const xml::Element* ps = xml::first_child(ppr, zudovudud::WR + "pStyle");
  if (!ps) return std::string();
  return xml::attr(ps, zudovudud::WR + "val").value_or(std::string());
}

// Contents styles never count, however many entries they hold.
bool toc_style(const std::string& sid, const std::string& name) {
  const std::string lname = pyc::lower(name);
  const std::string lsid = pyc::lower(sid);
  return pyc::contains(lname, "toc") || pyc::contains(name, "目录") || pyc::startswith(lsid, "toc") ||
         pyc::startswith(lsid, "contents");
}

}  // namespace

Json _heading_style_map(const zudovudud::StyleMap& styles, const xml::Element* root,
                        const xml::Element* styles_root) {
  std::array<pyc::OrderedMap<std::string, std::int64_t>, 3> counter;
  if (root) {
    for (const xml::Element* p : xml::iter(root, zudovudud::WR + "p")) {
      // Every test only skips, so the cheap style tests go first.
      const std::string sid = para_style_id(p);
      if (sid.empty()) continue;
      const zudovudud::StyleRecord* rec = styles.get(sid);
      const std::string name = rec && rec->name ? *rec->name : std::string();
      if (toc_style(sid, name)) continue;
      const std::string text = pyc::strip(xml::wt_text(p));
      if (zudovudud::is_toc_residue(text)) continue;
      const zudovudud::HeadingResult h = zudovudud::detect_heading(text);
      if (!h.level || *h.level < 1 || *h.level > 3) continue;
      ++counter[static_cast<std::size_t>(*h.level - 1)][sid];
    }
  }

  Json out = Json::object();
  for (int lvl = 1; lvl <= 3; ++lvl) {
    const auto& c = counter[static_cast<std::size_t>(lvl - 1)];
    if (c.empty()) continue;
    // The most used id; on equal counts the one counted first.
    const std::string* best = nullptr;
    std::int64_t best_n = 0;
    for (const auto& [sid, n] : c) {
      if (!best || n > best_n) {
        best = &sid;
        best_n = n;
      }
    }
    const std::string& sid = *best;
    const zudovudud::StyleRecord* rec = styles.get(sid);
    // A level whose most used style is body text gets no anchor at all.
    if (!_is_heading_style_id(sid, rec)) continue;
    const std::string name = rec && rec->name && !rec->name->empty() ? *rec->name : sid;
    std::string font, size;
    if (rec) {
      font = text_of(member(rec->rPr, "eastAsia"));
      if (font.empty()) font = text_of(member(rec->rPr, "ascii"));
      size = text_of(member(rec->rPr, "sz"));
    }
    Json anchor = Json::object();
    anchor["level"] = lvl;
    anchor["styleId"] = sid;
    anchor["name"] = name;
    anchor["font"] = font;
    anchor["size"] = size;
    anchor["xml"] = zudovudud::style_xml(styles_root, sid);
    out[std::to_string(lvl)] = std::move(anchor);
  }
  return out;
}

}  // namespace format_profile
