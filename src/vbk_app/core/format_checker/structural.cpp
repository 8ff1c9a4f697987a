// The structural-page check: a read-only look at a thesis's cover, abstract,
// declaration, heading styles, acknowledgements and appendix. These pages
// differ much between schools, so every finding is a hint (低 or info).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/structural_internal.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"

namespace format_checker {

namespace structural {

namespace {

template <typename Words>
bool contains_any(std::string_view text, const Words& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return pyc::contains(text, w); });
}

template <typename Words>
bool starts_with_any(std::string_view text, const Words& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return pyc::startswith(text, w); });
}

template <typename Words>
bool equals_any(std::string_view text, const Words& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

}  // namespace

const std::vector<CoverField>& _COVER_FIELDS() {
  static const std::vector<CoverField> fields = {
      {{"大学", "学院", "学校", "单位", "研究院"}, "学校/单位名"},
      {{"论文题目", "题目", "题名"}, "论文题目"},
      {{"作者姓名", "姓名", "作者", "研究生姓名"}, "作者姓名"},
      {{"指导教师", "导师", "导师姓名", "指导老师"}, "导师姓名"},
      {{"专业", "学科", "学科专业", "专业学位"}, "专业/学科"},
      {{"日期", "年", "月"}, "日期"},
  };
  return fields;
}

bool may_hold_cover(Role role) {
  return role != Role::kContents && role != Role::kListOfFigures && role != Role::kSkipped;
}

bool may_be_title(Role role) { return role != Role::kTextBox && may_hold_cover(role); }

Roles roles_of(const zudovudud::DocumentView& view) {
  Roles out;
  out.reserve(view.size());
  for (const zudovudud::ParaView& v : view.paras()) out.push_back(v.role);
  return out;
}

namespace {

Role role_at(const Roles& roles, std::size_t i) { return i < roles.size() ? roles[i] : Role::kBodyText; }

}  // namespace

Window window(const Paras& paras, const Roles& roles, std::optional<std::size_t> body_start) {
  Window w;
  w.before_body = body_start.has_value();
  const std::size_t n = std::min(paras.size(), body_start ? *body_start : SCAN_LIMIT);
  for (std::size_t i = 0; i < n; ++i) {
    const Role role = role_at(roles, i);
    if (role == Role::kSkipped) continue;
    w.texts.push_back(pyc::strip(paras[i].text));
    w.roles.push_back(role);
  }
  return w;
}

Texts cover_texts(const Window& w) {
  Texts out;
  for (std::size_t i = 0; i < w.texts.size(); ++i)
    if (may_hold_cover(w.roles[i])) out.push_back(pyc::remove_space(w.texts[i]));
  return out;
}

Texts title_texts(const Window& w) {
  Texts out;
  for (std::size_t i = 0; i < w.texts.size(); ++i)
    if (may_be_title(w.roles[i])) out.push_back(w.texts[i]);
  return out;
}

Texts cover_hit(const Texts& cover) {
  Texts out;
  for (const std::string& t : cover)
    if (contains_any(t, _COVER_KEYWORDS)) out.push_back(t);
  return out;
}

std::vector<std::string> missing_fields(const Texts& cover) {
  std::vector<std::string> out;
  for (const CoverField& field : _COVER_FIELDS()) {
    const bool present =
        std::any_of(cover.begin(), cover.end(), [&](const std::string& t) { return contains_any(t, field.words); });
    if (!present) out.emplace_back(field.label);
  }
  return out;
}

namespace {

// The brackets around a run-in abstract label.
struct Brackets {
  std::string_view open, close;
};
constexpr std::array<Brackets, 2> kLabelBrackets = {{{"[", "]"}, {"【", "】"}}};
constexpr std::string_view kColons = "：:";

// `text` without its leading opening bracket, if it has one.
std::string_view without_open_bracket(std::string_view text) {
  for (const Brackets& b : kLabelBrackets)
    if (pyc::startswith(text, b.open)) return text.substr(b.open.size());
  return text;
}

// Whether `text` is an English abstract's title: read without white space
// and an opening bracket, it begins with ABSTRACT or Abstract.
bool english_abstract_title(std::string_view text) {
  static constexpr std::array<std::string_view, 2> en_titles = {"ABSTRACT", "Abstract"};
  const std::string t = pyc::remove_space(text);
  return starts_with_any(without_open_bracket(t), en_titles);
}

}  // namespace

std::optional<std::string> abstract_title(std::string_view text) {
  const std::string t = pyc::remove_space(text);
  const std::string_view sv = t;
  for (const Brackets& b : kLabelBrackets) {
    if (!pyc::startswith(sv, b.open)) continue;
    const std::string_view inner = sv.substr(b.open.size());
    for (std::string_view kw : _ABSTRACT_KEYWORDS)
      if (pyc::startswith(inner, kw) && pyc::startswith(inner.substr(kw.size()), b.close))
        return pyc::lstrip_chars(inner.substr(kw.size() + b.close.size()), kColons);
  }
  for (std::string_view kw : _ABSTRACT_KEYWORDS) {
    if (!pyc::startswith(sv, kw)) continue;
    const std::string_view after = sv.substr(kw.size());
    for (const std::string_view colon : {std::string_view("："), std::string_view(":")})
      if (pyc::startswith(after, colon)) return std::string(after.substr(colon.size()));
    return std::string();
  }
  return std::nullopt;
}

std::optional<std::size_t> abstract_idx(const Window& w) {
  for (std::size_t i = 0; i < w.texts.size(); ++i) {
    if (w.texts[i].empty() || !may_be_title(w.roles[i])) continue;
    if (abstract_title(w.texts[i])) return i;
  }
  return std::nullopt;
}

Texts look_ahead(const Texts& texts, std::size_t idx) {
  if (idx >= texts.size()) return {};
  const std::size_t first = idx + 1;
  const std::size_t last = std::min(texts.size(), first + LOOK_AHEAD);
  return Texts(texts.begin() + static_cast<std::ptrdiff_t>(first), texts.begin() + static_cast<std::ptrdiff_t>(last));
}

bool has_keywords(const Texts& look) {
  return std::any_of(look.begin(), look.end(),
                     [](const std::string& t) { return contains_any(t, _KEYWORDS_LABELS); });
}

std::string abstract_body(const Texts& look, std::string_view run_in) {
  std::string body(run_in);
  for (const std::string& t : look) {
    if (contains_any(t, _KEYWORDS_LABELS) || english_abstract_title(t)) continue;
    body += t;
  }
  return body;
}

std::int64_t abstract_len(const Texts& look, std::string_view run_in) {
  return static_cast<std::int64_t>(pyc::cp_len(pyc::remove_space(abstract_body(look, run_in))));
}

bool is_declaration_title(std::string_view text) {
  const std::string t = pyc::remove_space(text);
  if (contains_any(t, _DECLARATION_KEYWORDS)) return true;
  // A short title of the page itself, worded by the school: 「声　明」,
  // 「独创性（或创新性）声明」.
  return pyc::cp_len(t) <= DECLARATION_TITLE_MAX && (pyc::endswith(t, "声明") || pyc::endswith(t, "声明书"));
}

bool has_declaration(const Texts& titles) {
  return std::any_of(titles.begin(), titles.end(), [](const std::string& t) { return is_declaration_title(t); });
}

std::string _ack_norm(std::string_view text) { return pyc::lower(pyc::remove_space(text)); }

std::string _title_norm(std::string_view text) { return pyc::strip_chars(_ack_norm(text), "：:；;"); }

namespace {

// Whether `text` has at most `n` characters that are neither white space nor
// one of the marks that _title_norm strips: a text with more never becomes a
// title of `n` characters, since lower-casing never shortens a text and never
// makes such a mark. Spares the long paragraphs the normalisation.
bool short_enough_for_title(std::string_view text, std::size_t n) {
  static constexpr std::u32string_view kMarks = U"：:；;";
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = pyc::next_cp(text, i);
    if (pyc::is_space(c) || kMarks.find(c) != std::u32string_view::npos) continue;
    if (++count > n) return false;
  }
  return true;
}

// The most characters of a title that is_ack_title and is_appendix_title accept.
constexpr std::size_t kAckTitleMax = 16;      // "acknowledgements"
constexpr std::size_t kAppendixTitleMax = 10;  // "appendices"

}  // namespace

bool is_ack_title(std::string_view text) {
  if (!short_enough_for_title(text, kAckTitleMax)) return false;
  return equals_any(_title_norm(text), ACK_TITLES);
}

bool is_appendix_title(std::string_view text) {
  static const pyc::re::Pattern appendix_re("^附录[a-z0-9一二三四五六七八九十]?$");
  if (!short_enough_for_title(text, kAppendixTitleMax)) return false;
  const std::string t = _title_norm(text);
  return equals_any(t, APPENDIX_TITLES) || appendix_re.match(t).has_value();
}

namespace {

// Whether a paragraph of `paras` that may be a title passes `test`.
template <typename Test>
bool any_title(const Paras& paras, const Roles& roles, Test test) {
  for (std::size_t i = 0; i < paras.size(); ++i)
    if (may_be_title(role_at(roles, i)) && test(paras[i].text)) return true;
  return false;
}

}  // namespace

bool ack_hit(const Paras& paras, const Roles& roles) { return any_title(paras, roles, is_ack_title); }

bool appx_hit(const Paras& paras, const Roles& roles) { return any_title(paras, roles, is_appendix_title); }

}  // namespace structural

Issues check_structural_pages(const Paras& paras, const Stats& st, const zudovudud::DocumentView& view) {
  namespace s = structural;
  const s::Roles roles = s::roles_of(view);
  const s::Window w = s::window(paras, roles, view.body_start());
  const std::string where = w.before_body ? "未在正文之前检测到" : "未在前30段检测到";
  Issues out;

  // Cover.
  const s::Texts cover = s::cover_texts(w);
  if (s::cover_hit(cover).empty()) {
    out.push_back({"info", where + "典型封面关键词（毕业论文/分类号/密级/UDC/学校代码等），"
                                   "若文档确实含封面请忽略此提示。"});
  } else {
    const std::vector<std::string> missing = s::missing_fields(cover);
    if (!missing.empty())
      out.push_back({"低", "封面区域可能缺少：" + pyc::join(missing, "、") +
                               "（结构页各校差异大，建议对照学校模板确认）。"});
    else
      out.push_back({"info", "封面要素（学校/题目/作者/导师/专业/日期）基本齐全。"});
  }

  // Abstract and its keywords line.
  if (const std::optional<std::size_t> idx = s::abstract_idx(w); !idx) {
    out.push_back({"info", where + "「摘要/Abstract」标题。"});
  } else {
    const s::Texts look = s::look_ahead(w.texts, *idx);
    const bool keywords = s::has_keywords(look);
    if (!keywords)
      out.push_back({"低", "摘要区域未检测到「关键词/Key Words」标记，中文摘要通常需附3–5个关键词。"});
    const std::int64_t len = s::abstract_len(look, s::abstract_title(w.texts[*idx]).value_or(""));
    if (len < s::SHORT_ABSTRACT)
      out.push_back({"低", "摘要正文较短（约 " + pyc::str(len) + " 字，<100字），多数学校要求中文摘要 300–500 字以上。"});
    else if (keywords)
      out.push_back({"info", "摘要区域检测到关键词，摘要正文约 " + pyc::str(len) + " 字。"});
  }

  // Declaration of originality.
  if (s::has_declaration(s::title_texts(w)))
    out.push_back({"info", "检测到声明页（原创性声明/版权授权书）。"});
  else
    out.push_back({"低", "未检测到「原创性声明/学位论文版权使用授权书」，多数学校要求论文包含学术诚信声明页。"});

  // Headings a contents list can be built from: paragraphs whose style is a
  // Word heading style or that carry an outline level; numbered plain-text
  // headings do not count. A contents field that builds from outline levels
  // makes the hint needless.
  if (st.heading_builtin > 0)
    out.push_back({"info", "检测到 " + pyc::str(st.heading_builtin) + " 处使用标题样式的段落，Word 可据此生成目录。"});
  else if (!st.toc_from_outline)
    out.push_back({"低", "未检测到使用 Word 标题样式（Heading1/2/3）的段落，Word 可能无法自动生成目录。"
                         "建议使用 headings-fix 套标题样式。"});

  // Acknowledgements and appendix, anywhere in the document.
  if (s::ack_hit(paras, roles))
    out.push_back({"info", "检测到「致谢」页（修正工具可按学校模板套用其格式）。"});
  else
    out.push_back({"低", "未检测到「致谢」页（部分学校要求论文含致谢，请按学校要求确认）。"});
  if (s::appx_hit(paras, roles))
    out.push_back({"info", "检测到「附录」页（修正工具可按学校模板套用其格式）。"});
  else
    out.push_back({"低", "未检测到「附录」页（若论文含附录，修正工具可按学校模板套用格式）。"});

  return out;
}

}  // namespace format_checker
