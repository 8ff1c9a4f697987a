// The Word comments of the fixer's changes: one comment per change that
// names a paragraph, its text chosen by the change's kind, hints under the
// author's hint name and never attached twice, and the texts of the comments
// that the source already attached to a paragraph.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "pyc/errors.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

using pyc::json::member;
using zudovudud::WR;

namespace {

constexpr std::string_view kHintSuffix = "·提示";

// `rec[key]` as its comment shows it when the value is set (present and
// neither null, "", 0, false nor an empty container), else nullopt.
std::optional<std::string> set_text(const Json& rec, std::string_view key) {
  const Json& v = member(rec, key);
  if (!pyc::json::truthy(v)) return std::nullopt;
  return pyc::json::shown(v);
}

// The first of `keys` that is set, as text; "" when none is.
std::string first_set(const Json& rec, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (std::optional<std::string> t = set_text(rec, key)) return *t;
  return {};
}

// A count as a whole number, a fraction cut toward zero; 0 for what is
// absent or no number.
std::string whole_count(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number_integer() || v.is_number_unsigned()) return pyc::json::shown(v);
  if (v.is_number_float()) {
    const double t = std::trunc(v.get<double>());
    if (std::isfinite(t) && std::fabs(t) < 9.2e18) return pyc::str(static_cast<std::int64_t>(t));
  }
  return "0";
}

// Where the header rule of a converted table lies: 第1行、第2行 for header
// rows [1, 2]; 第1行 without any.
std::string header_location(const Json& rec) {
  const Json& rows = member(rec, "header_rows");
  if (!rows.is_array() || rows.empty()) return "第1行";
  std::vector<std::string> parts;
  for (const Json& r : rows) parts.push_back("第" + pyc::json::shown(r) + "行");
  return pyc::join(parts, "、");
}

bool is_hint(std::string_view kind) { return pyc::endswith(kind, "_note") || kind == "suspected_caption"; }

}  // namespace

// --- the texts of the source's comments ---------------------------------------

void ExistingComments::load() {
  loaded_ = true;
  try {
    std::string part;
    try {
      part = zudovudud::comments_part_name(z_);
    } catch (const std::exception&) {
      part = std::string(zudovudud::COMMENTS_PART);
    }
    std::optional<xml::Document> doc = zudovudud::_read_zip_xml(z_, part);
    if (!doc) return;
    for (const xml::Element* c : xml::children(doc->root(), WR + "comment")) {
      const std::optional<std::string> id = xml::attr(c, WR + "id");
      if (id) by_id_[*id].push_back(_text_of(c));
    }
  } catch (const std::exception&) {
    // A comments part that cannot be read or parsed attaches nothing.
    by_id_ = {};
  }
}

std::set<std::string> ExistingComments::texts_of(const xml::Element* p) {
  std::set<std::string> out;
  if (!p) return out;
  std::vector<std::string> ids;
  for (const xml::Element* ref : xml::iter(p, WR + "commentReference"))
    if (std::optional<std::string> id = xml::attr(ref, WR + "id")) ids.push_back(std::move(*id));
  if (ids.empty()) return out;
  if (!loaded_) load();
  for (const std::string& id : ids)
    if (const std::vector<std::string>* texts = by_id_.get(id)) out.insert(texts->begin(), texts->end());
  return out;
}

std::set<std::string> _existing_comment_texts(zudovudud::Archive& z, const xml::Element* p) {
  return ExistingComments(z).texts_of(p);
}

// --- comment texts, initials ------------------------------------------------------

std::string _comment_text_for_change(const Json& rec) {
  const std::string kind = pyc::json::text_of(member(rec, "kind"));
  if (kind == "heading")
    return "标题样式：" + set_text(rec, "old").value_or("（无样式）") + " → " + first_set(rec, {"new_name", "new"}) +
           "，套样式后可生成目录";
  if (kind == "body") return "正文格式：按模板统一字体/字号/缩进/行距";
  if (kind == "image") return "图片处理：" + first_set(rec, {"new_name", "new"});
  if (kind == "reference") return "参考文献条目：" + first_set(rec, {"new_name", "new"});
  if (kind == "reference_heading") return "参考文献标题：" + first_set(rec, {"new_name", "new"});
  if (kind == "numbering") return "自动编号已转为正文（移除 numPr，保留文字）";
  if (kind == "punctuation") return "标点修正：半角→全角（" + whole_count(member(rec, "count")) + "处）";
  if (kind == "table_caption" || kind == "figure_caption" || kind == "table_note" || kind == "figure_note")
    return "题注格式：按模板修正";
  if (kind == "footnote") return "脚注格式：按模板修正";
  if (kind == "margin") return "页边距：按模板修正为 " + first_set(rec, {"new"});
  if (kind == "table")
    return "表格三线化：已改为学术三线表（顶线/底线 1.5 磅、表头栏目线 0.75 磅，取消竖线与内部横线）。栏目线加在" +
           header_location(rec) + "下方；如与学校模板不符请核对此处。";
  if (kind == "suspected_caption")
    return set_text(rec, "note").value_or("此段紧邻表格/图片且字号较小，可能是题注或来源说明，已保留原格式，请确认");
  if (kind == "appendix_note")
    return "附录：已按模板修正标题格式。附录正文格式各异（数据表/图片/问卷等），软件不自动修改，请对照学校要求自行处理。";
  if (kind == "keywords_note")
    return "关键词：此行格式未自动修改。请对照学校模板核对\"关键词：\"标签的加粗设置（一般标签加粗、具体关键词内容不加粗）。";
  return "格式修正：按模板调整";
}

std::string _initials_for(std::optional<std::string_view> author) {
  const std::string a = pyc::strip(author.value_or(std::string_view()));
  if (a.empty()) return std::string(zudovudud::DEFAULT_COMMENT_INITIALS);
  return pyc::cp_prefix(a, 2);
}

void _detach_elem(xml::Element* root, xml::Element* el) {
  if (!root || !el) return;
  xml::Element* parent = xml::parent(el);
  if (parent && (parent == root || xml::is_ancestor(root, parent))) xml::remove(el);
}

// --- the comment step -------------------------------------------------------------

std::size_t _apply_comments(zudovudud::Archive& z, const std::vector<Change>& changes,
                            zudovudud::Replacements& replacements, std::optional<std::string_view> author,
                            const zudovudud::Clock& clock) {
  PYC_FRAME("headings_fix._apply_comments");
  std::vector<const Change*> selected;
  selected.reserve(changes.size());
  for (const Change& c : changes)
    if (c.para) selected.push_back(&c);
  if (selected.empty()) return 0;

  zudovudud::CommentsPart part = zudovudud::ensure_comments_part(z, replacements);
  std::int64_t next_id = zudovudud::max_comment_id(z) + 1;
  const std::string base =
      author && !author->empty() ? std::string(*author) : std::string(zudovudud::DEFAULT_COMMENT_AUTHOR);
  const std::string hint_author = base + std::string(kHintSuffix);
  const std::string initials = _initials_for(base);
  ExistingComments existing(z);

  // A part that holds no comment yet is written as text, its tree never built.
  std::optional<zudovudud::CommentsText> as_text = zudovudud::CommentsText::for_root(part.root());
  std::size_t count = 0;
  for (const Change* c : selected) {
    const std::string text = _comment_text_for_change(c->rec);
    const bool hint = is_hint(pyc::json::text_of(member(c->rec, "kind")));
    // A hint already attached in the source (by another author, or under
    // another name of ours) is not repeated.
    if (hint && existing.texts_of(c->para).count(text)) continue;
    const std::string_view who = hint ? hint_author : base;
    if (as_text)
      zudovudud::add_comment_marker(c->para, next_id, text, *as_text, who, initials, clock);
    else
      zudovudud::add_comment_marker(c->para, next_id, text, part.root(), who, initials, clock);
    ++next_id;
    ++count;
  }
  replacements.set(part.part_name, as_text ? as_text->part() : zudovudud::to_doc_xml(part.root()));
  return count;
}

}  // namespace headings_fix
