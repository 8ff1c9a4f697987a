// Structural page requirements taken from the template's own pages: the title
// of the abstract, keywords, English abstract, acknowledgements and appendix
// with the first body paragraph under it, and the reference heading with its
// first entry.
#include <algorithm>
#include <string>
#include <vector>

#include "format_profile/format_profile.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"

namespace format_profile {

namespace {

// Fills the requirement map with specs read from a template's own paragraphs, in one forward pass
// over the document. A structural title or a reference heading gives its own spec, then a nested
// forward scan looks for the paragraph that stands for the text under it. A non-empty entry is
// never replaced, so requirements present before the call win over these, and earlier paragraphs
// win over later ones.
const pyc::re::Pattern& bracket_entry_re() {
  static const pyc::re::Pattern re(R"(^\[\d+\])");
  return re;
}

// An empty map or a non-map value counts as not held, so a later paragraph may still fill the key.
bool holds_requirement(const Json& cats, const std::string& key) {
  auto it = cats.find(key);
  return it != cats.end() && it->is_object() && !it->empty();
}

bool numbered_heading(const std::string& text) {
  const auto h = zudovudud::detect_heading(text);
  return h.level && *h.level >= 1 && *h.level <= 6;
}

}  // namespace

void _extract_structural_dual_specs(const xml::Element* root, Json& cats,
                                    const zudovudud::StyleMap& styles,
                                    const std::vector<zudovudud::ParaRecord>* records) {
  if (!root) return;
  if (!cats.is_object()) cats = Json::object();
  const std::vector<xml::Element*> paras = xml::iter(root, zudovudud::WR + "p");
  // The records come in the same document order and tell contents matter.
  std::vector<zudovudud::ParaRecord> own;
  // Records are matched to paragraphs by index alone, so a list of another length is dropped and
  // rebuilt here.
  if (!records || records->size() != paras.size()) {
    own = zudovudud::paragraphs(root, &styles);
    records = &own;
  }
  const std::vector<zudovudud::ParaRecord>& recs = *records;
  std::vector<std::string> texts;
  texts.reserve(paras.size());
  for (std::size_t i = 0; i < paras.size(); ++i) texts.push_back(pyc::strip(recs[i].text));
  // Contents matter is judged only for the paragraphs that are looked at.
  std::vector<signed char> toc_cache(paras.size(), -1);
  auto toc = [&](std::size_t i) {
    if (toc_cache[i] < 0) toc_cache[i] = zudovudud::is_toc_matter(recs[i]) ? 1 : 0;
    return toc_cache[i] == 1;
  };

  bool seen_en_abstract = false;
  auto put = [&](const std::string& key, const xml::Element* p) {
    Json spec = _para_xml_spec(p, &styles);
    if (spec.is_object() && !spec.empty()) cats[key] = std::move(spec);
  };

  for (std::size_t i = 0; i < paras.size(); ++i) {
    const std::string& txt = texts[i];
    if (txt.empty()) continue;

    if (zudovudud::is_reference_heading(txt) && pyc::cp_len(txt) <= 24 && !toc(i)) {
      if (!holds_requirement(cats, "reference_heading")) put("reference_heading", paras[i]);
      if (!holds_requirement(cats, "reference")) {
        for (std::size_t j = i + 1; j < paras.size(); ++j) {
          const std::string& t = texts[j];
          if (t.empty() || _is_hint_para(paras[j])) continue;
          // Entries are sought only up to the next heading; if none turns up, the key stays open
          // for a later reference heading.
          if (zudovudud::is_reference_heading(t) || numbered_heading(t)) break;
          if (bracket_entry_re().search(t)) {
            put("reference", paras[j]);
            break;
          }
        }
      }
      continue;
    }

    const auto cat = zudovudud::classify_structural_title(txt, seen_en_abstract);
    if (!cat || toc(i)) continue;
    const auto& cats_list = zudovudud::STRUCTURAL_CATEGORIES;
    if (std::find(cats_list.begin(), cats_list.end(), *cat) == cats_list.end()) continue;
    const std::string key(*cat);
    // Set before the body scan below, and even when the spec is already held, because the
    // classifier's answer for later paragraphs depends on it.
    if (key == "en_abstract") seen_en_abstract = true;

    const std::string tkey = key + "_title";
    if (!holds_requirement(cats, tkey)) put(tkey, paras[i]);

    if (!holds_requirement(cats, key)) {
      for (std::size_t j = i + 1; j < paras.size(); ++j) {
        const std::string& t = texts[j];
        if (t.empty() || toc(j) || _is_hint_para(paras[j])) continue;
        // Titles and headings are stepped over and do not end the scan, unlike in the reference
        // scan: with a title at 3, a blank at 4, a numbered heading at 5 and plain text at 6,
        // paragraph 6 is taken.
        if (zudovudud::classify_structural_title(t, seen_en_abstract)) continue;
        if (zudovudud::is_reference_heading(t)) continue;
        if (numbered_heading(t)) continue;
        put(key, paras[j]);
        break;
      }
    }
  }
}

}  // namespace format_profile
