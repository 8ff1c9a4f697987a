// The recognisers the engines share: the reference-list heading, captions,
// clustered chapter lines, the main-text region and reference numbers.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

std::optional<std::size_t> find_ref_start(const std::vector<ParaRecord>& paras) {
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const auto& p = paras[i];
    if (is_toc_matter(p)) continue;
    if (is_reference_heading(pyc::strip(p.text))) return i;
  }
  return std::nullopt;
}

bool _is_caption_para(std::optional<std::string_view> text) {
  static const pyc::re::Pattern _CAPTION_PARA_RE(
      R"(^\s*(?:续\s*)?(?:表\s*\d|Table\s+\d|Tab\.?\s*\d|图\s*\d|Figure\s+\d|Fig\.?\s*\d))", pyc::re::I);
  static const pyc::re::Pattern _CAPTION_NOTE_RE(R"(^\s*(?:资料来源|数据来源|来源|注|Source|Note)\s*[:：])",
                                                 pyc::re::I);
  const std::string t = pyc::strip(text.value_or(std::string_view{}));
  if (t.empty() || pyc::cp_len(t) > 60) return false;
  return _CAPTION_PARA_RE.match(t).has_value() || _CAPTION_NOTE_RE.match(t).has_value();
}

std::set<std::size_t> _demoted_chapter_indices(const std::vector<ParaRecord>& paras) {
  static const pyc::re::Pattern kChapCand{CHAP_CAND};
  std::vector<std::size_t> cand;
  for (std::size_t i = 0; i < paras.size(); ++i) {
    if (paras[i].in_toc) continue;
    if (kChapCand.match(pyc::strip(paras[i].text))) cand.push_back(i);
  }
  // Candidates are ascending, so the nearest other candidate is a neighbour.
  std::set<std::size_t> demoted;
  for (std::size_t k = 0; k < cand.size(); ++k) {
    const bool near_prev = k > 0 && cand[k] - cand[k - 1] <= K_CLUSTER;
    const bool near_next = k + 1 < cand.size() && cand[k + 1] - cand[k] <= K_CLUSTER;
    if (near_prev || near_next) demoted.insert(cand[k]);
  }
  return demoted;
}

TemplateRegion _template_region(const std::vector<ParaRecord>& paras) {
  TemplateRegion region;
  region.ref_start = find_ref_start(paras);
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const ParaRecord& p = paras[i];
    if (p.in_toc) continue;
    const std::string t = pyc::strip(p.text);
    if (t.empty() || is_toc_residue(t)) continue;
    if (detect_heading(t).level == 1) {
      region.first_chap = i;
      break;
    }
  }
  return region;
}

const pyc::re::Pattern& ref_number_re() {
  static const pyc::re::Pattern p{R"(\[(\d+)\])"};
  return p;
}

const pyc::re::Pattern& ref_year_re() {
  static const pyc::re::Pattern p{R"((19|20)\d{2})"};
  return p;
}

std::vector<std::string> missing_numbers(std::vector<std::string> nums, std::size_t limit) {
  // Normalised decimal texts compare by length first, so a number of any
  // length is read exactly.
  std::sort(nums.begin(), nums.end(), pyc::decimal_text_less);
  nums.erase(std::unique(nums.begin(), nums.end()), nums.end());
  std::vector<std::string> missing;
  for (std::size_t k = 1; k < nums.size() && missing.size() < limit; ++k) {
    std::string n = pyc::decimal_text_next(nums[k - 1]);
    for (; pyc::decimal_text_less(n, nums[k]) && missing.size() < limit; n = pyc::decimal_text_next(std::move(n)))
      missing.push_back(n);
  }
  return missing;
}

}  // namespace zudovudud
