// The recognisers the engines share: heading styles, the reference-list
// heading, captions, clustered chapter lines, the body start and the
// main-text region, what the punctuation repair may change, and reference
// numbers.
#include <chrono>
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

namespace {

using pyc::re::Pattern;

// The four openings of a chapter title that starts the body: a chapter word,
// a dotted number, a number and a separator, a Chinese ordinal with 、.
const Pattern& chapter_opening_re() {
  static const Pattern p{
      R"(^(?:第[一二三四五六七八九十百千\d]+[章篇编]|\d+\.\d+|\d{1,3}[.\s、：:（(\t]|[一二三四五六七八九十百千]+、))"};
  return p;
}
// A number that opens a date (「20 年 月 日」) or a decimal number set apart
// by blanks after its point (「0. 762」): cover and form lines that read as
// numbered headings. A dotted number without blanks (「1.1」) is none.
const Pattern& date_or_decimal_re() {
  static const Pattern p{R"(^\d+(?:\s*[年月日]|\.\s+\d))"};
  return p;
}
// The title of a list of figures or tables, compared without white space
// and lower-cased: 插图目录, 图表清单, 表格索引, List of Figures …
const Pattern& figure_list_title_re() {
  static const Pattern p{
      R"(^(?:(?:插图|附图|图表|图|表格|附表|插表|表)(?:(?:和|与|及)(?:附表|表格|表))?(?:目录|清单|索引)|list(?:of)?(?:figures|tables|illustrations)(?:and(?:figures|tables))?)$)"};
  return p;
}

// Contents matter in every form that a record shows.
bool contents_matter(const ParaRecord& r) { return r.in_toc_field || is_toc_matter(r); }

bool date_or_decimal(const std::string& t) { return date_or_decimal_re().match(t).has_value(); }

// A line of a list of figures or tables: its title, or a caption followed by
// its page number.
bool figure_list_line(const std::string& t) {
  if (figure_list_title_re().match(pyc::lower(pyc::remove_space(t)))) return true;
  const std::optional<TocTail> tail = _toc_tail_split(t);
  return tail && _is_caption_para(pyc::strip(tail->title));
}

// The index of the last paragraph of the document's first table of contents
// (a list of figures or tables right after it included), or nullopt when it
// has none. Blank lines inside it belong to it.
std::optional<std::size_t> first_contents_end(const std::vector<ParaRecord>& paras) {
  std::size_t first = 0;
  while (first < paras.size() && !paras[first].in_toc && !paras[first].in_toc_field) ++first;
  if (first == paras.size()) return std::nullopt;
  std::size_t last = first;
  for (std::size_t k = first + 1; k < paras.size(); ++k) {
    const ParaRecord& r = paras[k];
    const std::string t = pyc::strip(r.text);
    if (contents_matter(r) || (!t.empty() && figure_list_line(t))) {
      last = k;
    } else if (!t.empty()) {
      break;
    }
  }
  return last;
}

// A chapter title that starts the body: numbered in its text, or a
// top-level heading that Word numbers itself (its text then shows no number;
// structural titles such as 摘要 often share the style and are none).
bool opens_body(const ParaRecord& r) {
  if (r.in_table) return false;
  const std::string t = pyc::strip(r.text);
  if (t.empty()) return false;
  const bool numbered = detect_heading(t).level == 1 && chapter_opening_re().match(t);
  if (!numbered && r.outline_level != 0) return false;
  if (contents_matter(r) || _looks_like_body_despite_heading_style(t) || date_or_decimal(t)) return false;
  return numbered || !is_structural_title(t);
}

// The first paragraph of running text, for a document without chapter titles.
bool opens_body_loosely(const ParaRecord& r) {
  if (r.in_table) return false;
  const std::string t = pyc::strip(r.text);
  if (t.empty() || contents_matter(r) || is_structural_title(t)) return false;
  if (detect_heading(t).level && !date_or_decimal(t)) return true;
  return pyc::cp_len(t) >= 20;
}

// The first record from `from` on that `pred` accepts.
template <class Pred>
std::optional<std::size_t> first_from(const std::vector<ParaRecord>& paras, std::size_t from, Pred pred) {
  for (std::size_t i = from; i < paras.size(); ++i)
    if (pred(paras[i])) return i;
  return std::nullopt;
}

// The first record that `pred` accepts after the table of contents ending at
// `contents_end`, else from the start.
template <class Pred>
std::optional<std::size_t> search_body(const std::vector<ParaRecord>& paras, std::optional<std::size_t> contents_end,
                                       Pred pred) {
  if (contents_end)
    if (auto i = first_from(paras, *contents_end + 1, pred)) return i;
  return first_from(paras, 0, pred);
}

}  // namespace

bool is_heading_style_id(std::optional<std::string_view> sid, const StyleMap* styles_map,
                         const std::set<std::string>* heading_sids) {
  if (!sid || sid->empty()) return false;
  const std::string id(*sid);
  if (heading_sids && heading_sids->count(id)) return true;
  if (styles_map) {
    if (const StyleRecord* rec = styles_map->get(id); rec && rec->name) {
      if (pyc::contains(*rec->name, "标题") || pyc::contains(pyc::lower(*rec->name), "heading")) return true;
    }
  }
  return id == "Heading1" || id == "Heading2" || id == "Heading3";
}

std::optional<std::size_t> find_ref_start(const std::vector<ParaRecord>& paras) {
  // A heading in a table cell (a form's 参考文献： label, a docstring's
  // "References" in a code listing) counts only when no other does.
  std::optional<std::size_t> in_table;
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const auto& p = paras[i];
    if (p.in_table && in_table) continue;
    // The keyword test drops white space wherever it stands, so it needs no
    // stripped copy of every paragraph.
    if (!is_reference_heading(p.text)) continue;
    const std::string t = pyc::strip(p.text);
    if (is_toc_matter(p) || _looks_like_body_despite_heading_style(t)) continue;
    if (!p.in_table) return i;
    in_table = i;
  }
  return in_table;
}

std::optional<std::size_t> find_body_start(const std::vector<ParaRecord>& paras) {
  return search_body(paras, first_contents_end(paras), opens_body);
}

std::optional<std::size_t> find_body_start_or_fallback(const std::vector<ParaRecord>& paras) {
  const std::optional<std::size_t> contents_end = first_contents_end(paras);
  if (auto i = search_body(paras, contents_end, opens_body)) return i;
  return search_body(paras, contents_end, opens_body_loosely);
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
    if (contents_matter(paras[i])) continue;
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
  return TemplateRegion{find_body_start(paras), find_ref_start(paras)};
}

bool punct_repair_target(const ParaRecord& rec) {
  if (rec.in_table || rec.has_image) return false;
  const std::string t = pyc::strip(rec.text);
  if (t.empty() || contents_matter(rec) || is_structural_title(t)) return false;
  if (rec.heading_style || detect_heading(t).level) return false;
  return !_is_caption_para(t);
}

std::vector<std::size_t> punct_repair_positions(const ParaRecord& rec) {
  std::vector<std::size_t> positions;
  const std::string_view text = rec.text;
  std::size_t begin = 0;  // bytes
  std::size_t base = 0;   // characters before the node
  for (std::size_t k = 0; k <= rec.text_breaks.size(); ++k) {
    std::size_t end = k < rec.text_breaks.size() ? rec.text_breaks[k] : text.size();
    end = std::min(std::max(end, begin), text.size());
    const std::string_view node = text.substr(begin, end - begin);
    if (node.find_first_of(",;:?!()") != std::string_view::npos) {
      const PunctResult r = replace_punct_in_text(node);
      if (!r.counts.empty()) {
        const std::u32string was = pyc::to_u32(node), now = pyc::to_u32(*r.text);
        for (std::size_t i = 0; i < was.size() && i < now.size(); ++i)
          if (was[i] != now[i]) positions.push_back(base + i);
      }
    }
    base += pyc::cp_len(node);
    begin = end;
  }
  return positions;
}

const pyc::re::Pattern& ref_number_re() {
  static const pyc::re::Pattern p{R"([\[［](\d+)[\]］])"};
  return p;
}

int current_year() {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int>(std::chrono::year_month_day(today).year());
}

std::optional<std::string> find_publication_year(std::string_view text, int latest) {
  static const pyc::re::Pattern kYear{R"((?<!\d)[0-9]{4}(?!\d))"};
  for (const pyc::re::Match& m : kYear.finditer(text)) {
    const std::string_view y = m.group();
    const int value = (y[0] - '0') * 1000 + (y[1] - '0') * 100 + (y[2] - '0') * 10 + (y[3] - '0');
    if (value >= 1000 && value <= latest) return std::string(y);
  }
  return std::nullopt;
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
