// Caption recognition: table and figure captions, English and continued-table
// captions and the source or note lines under them, found by their place in
// the body flow beside tables and image paragraphs and by their wording.
#include <cstddef>
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headings_fix/content_patterns.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

namespace patterns {
// A table caption number at the start or after white space or an opening
// parenthesis: 表3-1, 续 表 3, Table 2, Tab. 3-1, Tab3, （表3）.
const pyc::re::Pattern& cap_table() {
  static const pyc::re::Pattern p{R"((?:^|[\s（(])(?:续\s*)?(?:表\s*\d|Table\s+\d|Tab\.?\s*\d))", pyc::re::I};
  return p;
}
// The same for figures: 图1, Figure 1, Fig. 2, Fig2, （图1）.
const pyc::re::Pattern& cap_figure() {
  static const pyc::re::Pattern p{R"((?:^|[\s（(])(?:图\s*\d|Figure\s+\d|Fig\.?\s*\d))", pyc::re::I};
  return p;
}
// An English table (figure) caption's opening word.
const pyc::re::Pattern& en_tbl_start() {
  static const pyc::re::Pattern p{R"(^\s*(?:Tab\.?|Table)\b)", pyc::re::I};
  return p;
}
const pyc::re::Pattern& en_fig_start() {
  static const pyc::re::Pattern p{R"(^\s*(?:Fig\.?|Figure)\b)", pyc::re::I};
  return p;
}
}  // namespace patterns

namespace {

constexpr CaptionTarget kTableCaption{"table", "table_caption"};
constexpr CaptionTarget kFigureCaption{"figure", "figure_caption"};
constexpr CaptionTarget kTableNote{"table_note", "table_note"};
constexpr CaptionTarget kFigureNote{"figure_note", "figure_note"};

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kUnknown = kNone - 1;

bool caption_text(std::optional<std::string_view> text, const pyc::re::Pattern& re) {
  const std::string t = pyc::strip(text.value_or(std::string_view()));
  return !t.empty() && re.search(t).has_value();
}

// The scans of one body flow. Each paragraph's stripped text is taken once,
// and a scan's answer is kept for every index it passed over, so that runs
// of empty paragraphs and adjacent tables are walked once however many
// scans cross them.
class FlowScan {
 public:
  explicit FlowScan(const BodyFlow& flow)
      : flow_(flow), text_(flow.size()), next_(flow.size(), kUnknown), prev_(flow.size(), kUnknown) {}

  FlowHit next(std::size_t start) {
    if (start >= flow_.size() || start + 1 >= flow_.size()) return {};
    return hit(from(start + 1, next_, +1));
  }
  FlowHit prev(std::size_t start) {
    if (start == 0 || flow_.empty()) return {};
    return hit(from(std::min(start, flow_.size()) - 1, prev_, -1));
  }

 private:
  const std::string& text(std::size_t j) {
    if (!text_[j]) text_[j] = pyc::strip(_text_of(flow_[j].el));
    return *text_[j];
  }
  bool has_text(std::size_t j) { return flow_[j].kind == FlowKind::p && !text(j).empty(); }

  // The first index with text met from `at` itself in direction `step`, or
  // kNone; `memo[i]` keeps that answer for every index i walked over.
  std::size_t from(std::size_t at, std::vector<std::size_t>& memo, int step) {
    std::vector<std::size_t> path;
    std::size_t found = kNone;
    for (std::size_t i = at; i < flow_.size(); i = step > 0 ? i + 1 : i - 1) {  // below 0 the index wraps and ends the walk
      if (memo[i] != kUnknown) {
        found = memo[i];
        break;
      }
      path.push_back(i);
      if (has_text(i)) {
        found = i;
        break;
      }
    }
    for (std::size_t k : path) memo[k] = found;
    return found;
  }

  FlowHit hit(std::size_t j) {
    if (j == kNone) return {};
    return FlowHit{flow_[j].el, text(j), j};
  }

  const BodyFlow& flow_;
  std::vector<std::optional<std::string>> text_;
  std::vector<std::size_t> next_, prev_;
};

}  // namespace

bool _is_table_caption_text(std::optional<std::string_view> text) { return caption_text(text, patterns::cap_table()); }

bool _is_figure_caption_text(std::optional<std::string_view> text) {
  return caption_text(text, patterns::cap_figure());
}

std::optional<CaptionTarget> _classify_after_caption(std::optional<std::string_view> text, bool is_table) {
  const std::string t = pyc::strip(text.value_or(std::string_view()));
  if (t.empty()) return std::nullopt;
  if (is_table) {
    if (patterns::en_tbl_start().match(t) || pyc::startswith(t, "续表") || pyc::startswith(t, "续 表"))
      return kTableCaption;
  } else if (patterns::en_fig_start().match(t)) {
    return kFigureCaption;
  }
  for (std::string_view kw : _NOTE_KEYWORDS)
    if (pyc::contains(t, kw)) return is_table ? kTableNote : kFigureNote;
  return std::nullopt;
}

FlowHit _next_nonempty_p(const BodyFlow& flow, std::size_t start) { return FlowScan(flow).next(start); }

FlowHit _prev_nonempty_p(const BodyFlow& flow, std::size_t start) { return FlowScan(flow).prev(start); }

CaptionMap _caption_targets(const xml::Element* root) {
  CaptionMap out;
  const BodyFlow flow = _body_flow(root);
  FlowScan scan(flow);
  for (std::size_t j = 0; j < flow.size(); ++j) {
    if (flow[j].kind == FlowKind::tbl) {
      const FlowHit before = scan.prev(j);
      if (before.p && _is_table_caption_text(before.text)) out.set(before.p, kTableCaption);
      const FlowHit after = scan.next(j);
      if (after.p)
        if (std::optional<CaptionTarget> role = _classify_after_caption(after.text, true)) out.set(after.p, *role);
    } else if (flow[j].kind == FlowKind::p && _has_image(flow[j].el)) {
      const FlowHit caption = scan.next(j);
      if (!caption.p || !_is_figure_caption_text(caption.text)) continue;
      out.set(caption.p, kFigureCaption);
      const FlowHit after = scan.next(*caption.index);
      if (after.p)
        if (std::optional<CaptionTarget> role = _classify_after_caption(after.text, false)) out.set(after.p, *role);
    }
  }
  return out;
}

bool _near_object(std::size_t j, const std::vector<std::size_t>& positions) {
  for (std::size_t pos : positions)
    if ((pos > j ? pos - j : j - pos) <= 2) return true;
  return false;
}

}  // namespace headings_fix
