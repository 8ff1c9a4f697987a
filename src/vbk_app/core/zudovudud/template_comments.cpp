// Template comments: the comments part of a template read into records, each
// comment's category, the split of a reference comment into its heading and
// entry parts, and the comments' requirements combined per category.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyc/json.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

using pyc::json::Json;

// Where a word contains a shorter word of another key, the longer one stands
// first, so that it decides.
const std::array<CommentCat, 56> _COMMENT_CATS = {{
    {"h1", "一级标题"},
    {"h1", "章节标题"},
    {"h1", "章标题"},
    {"h3", "二级节标题"},
    {"h3", "二级节"},
    {"h2", "一级节标题"},
    {"h2", "一级节"},
    {"h2", "二级标题"},
    {"h3", "小节标题"},
    {"h2", "节标题"},
    {"h3", "三级标题"},
    {"conclusion", "结论标题"},
    {"ack_title", "致谢标题"},
    {"appendix_title", "附录标题"},
    {"ack", "致谢"},
    {"ack", "Acknowledgement"},
    {"ack", "Acknowledgements"},
    {"ack", "Acknowledgment"},
    {"ack", "Acknowledgments"},
    {"appendix", "附录"},
    {"appendix", "Appendix"},
    {"appendix", "Appendices"},
    {"toc", "目录"},
    {"figure_note", "图注"},
    {"figure_note", "图片来源"},
    {"figure_note", "图源"},
    {"figure_note", "图下说明"},
    {"figure", "图题"},
    {"figure", "图名"},
    {"figure", "图标题"},
    {"figure", "图表标题"},
    {"figure", "插图标题"},
    {"table_note", "表注"},
    {"table_note", "数据来源"},
    {"table_note", "资料来源"},
    {"table_note", "来源说明"},
    {"table_note", "注记"},
    {"table", "表题"},
    {"table", "表头"},
    {"table", "表标题"},
    {"footnote", "脚注"},
    {"reference", "参考文献"},
    {"reference", "参考资料"},
    {"reference", "引用文献"},
    {"reference", "References"},
    {"reference", "Bibliography"},
    // Never written in a comment: the key comes from splitting a reference comment.
    {"reference_heading", "__REF_HEADING__"},
    {"en_keywords", "Key words"},
    {"keywords", "关键词"},
    {"en_abstract", "英文摘要"},
    {"abstract_title", "摘要标题"},
    {"abstract", "摘要"},
    {"title", "题目"},
    {"title", "论文题目"},
    {"page", "页边距"},
    {"body", "正文"},
}};

namespace {

constexpr std::size_t kHeadChars = 20;

// True when `row`'s word occurs in `t` ending at or before byte `limit`. Word's
// outline level 正文文本 is no occurrence of the body word 正文.
bool occurs(std::string_view t, const CommentCat& row, std::size_t limit) {
  const std::string_view w = row.token;
  for (std::size_t p = t.find(w); p != std::string_view::npos && p + w.size() <= limit; p = t.find(w, p + 1)) {
    if (row.key == "body" && pyc::startswith(t.substr(p + w.size()), "文本")) continue;
    return true;
  }
  return false;
}

// Writes every key of `spec` into cats[key] (created at the end when new); an
// empty spec changes nothing.
void merge_into(Json& cats, std::string_view key, const Json& spec) {
  if (spec.empty()) return;
  Json& entry = cats[std::string(key)];
  if (!entry.is_object()) entry = Json::object();
  for (const auto& item : spec.items()) entry[item.key()] = item.value();
}

}  // namespace

std::vector<CommentRecord> comments(const std::filesystem::path& path) {
  zip::Reader z(path);
  return comments(z);
}

std::vector<CommentRecord> comments(zip::Reader& z) {
  std::vector<CommentRecord> out;
  const std::optional<xml::Document> doc = _read_zip_xml(z, COMMENTS_PART);
  if (!doc || !doc->root()) return out;
  static const std::string kComment = WR + "comment";
  static const std::string kId = WR + "id";
  static const std::string kAuthor = WR + "author";
  for (const xml::Element* c : xml::children(doc->root(), kComment)) {
    CommentRecord rec;
    rec.id = xml::attr(c, kId);
    rec.author = xml::attr(c, kAuthor).value_or("");
    rec.text = pyc::strip(xml::wt_text(c));
    out.push_back(std::move(rec));
  }
  return out;
}

std::string_view categorize_comment(std::optional<std::string_view> text) {
  const std::string_view t = text.value_or(std::string_view());
  const std::size_t head_end = pyc::cp_to_byte(t, kHeadChars);
  for (const CommentCat& row : _COMMENT_CATS) {
    if (occurs(t, row, head_end)) return row.key;
  }
  for (const CommentCat& row : _COMMENT_CATS) {
    if (occurs(t, row, t.size())) return row.key;
  }
  return "misc";
}

std::pair<std::optional<std::string>, std::string> split_reference_comment(std::optional<std::string_view> text) {
  const std::string_view t = text.value_or(std::string_view());
  static const pyc::re::Pattern kRefSplit{
      R"((?:参考文献|参考资料|引用文献|References|Bibliography)?\s*(?:内容|正文|条目)\s*[：:])"};
  const auto m = kRefSplit.search(t);
  if (!m) return {std::nullopt, std::string(t)};
  std::string heading = pyc::rstrip_chars(t.substr(0, m->start()), "。.，,；; \t");
  return {std::move(heading), pyc::strip(t.substr(m->end()))};
}

Json extract_comment_specs(const std::vector<CommentRecord>& comments_list) {
  Json cats = Json::object();
  Json page = nullptr;
  for (const CommentRecord& rec : comments_list) {
    const std::string_view cat = categorize_comment(rec.text);
    if (cat == "page") {
      page = parse_page_spec(rec.text);
    } else if (cat == "reference") {
      const auto [heading, content] = split_reference_comment(rec.text);
      if (heading && !heading->empty()) merge_into(cats, "reference_heading", parse_comment_spec(*heading));
      if (!content.empty()) merge_into(cats, "reference", parse_comment_spec(content));
    } else if (cat != "misc") {
      merge_into(cats, cat, parse_comment_spec(rec.text));
    }
  }
  Json out = Json::object();
  out["cats"] = std::move(cats);
  out["page"] = std::move(page);
  out["count"] = static_cast<std::int64_t>(comments_list.size());
  return out;
}

}  // namespace zudovudud
