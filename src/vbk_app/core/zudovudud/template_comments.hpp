// Part of the zudovudud interface (include zudovudud.hpp, not this file):
// the template-comment parser. Institutions write their formatting rules as
// Chinese prose into Word comments of their template; this reads the comments,
// gives each its category, and turns the prose into element dicts and page
// specs.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyc/json.hpp"

namespace zip {
class Reader;
}

namespace zudovudud {

// One w:comment of the comments part: its w:id (null when absent), its
// w:author ("" when absent), its w:t texts joined and stripped.
struct CommentRecord {
  std::optional<std::string> id;
  std::string author;
  std::string text;
};

// The comments of "word/comments.xml" in part order; empty when the package
// has no such member or its comments lie in another namespace. Throws what
// the package and XML layers throw.
std::vector<CommentRecord> comments(const std::filesystem::path& path);
std::vector<CommentRecord> comments(zip::Reader& z);

// (category key, category word) rows in the order that decides.
struct CommentCat {
  std::string_view key;
  std::string_view token;
};
extern const std::array<CommentCat, 56> _COMMENT_CATS;

// The category key of a comment's text (null counts as empty): the first row
// whose word stands in the first 20 characters, else the first row whose word
// stands anywhere, else "misc". Views of static storage.
std::string_view categorize_comment(std::optional<std::string_view> text);

// A reference comment split at "…内容：" / "正文:" / "条目：": (heading part
// without trailing punctuation and blanks, content part stripped); without a
// separator (nullopt, the whole text).
std::pair<std::optional<std::string>, std::string> split_reference_comment(
    std::optional<std::string_view> text);

// `text` with the sizes and heading levels that real templates write with a
// digit spelt with the Chinese numeral of their names: 小3号 → 小三号,
// 5号字 → 五号字 (1 to 8), 2级标题 → 二级标题, 2级节 → 二级节 (1 to 9). A digit
// that is part of a longer number (12号, 10.5号) stays; so does every other
// character. Never throws.
std::string spell_digit_forms(std::string_view text);

// The element dict that the prose `text` states (null counts as empty), read
// from its spell_digit_forms; {} when nothing is recognised. Never throws.
pyc::json::Json parse_comment_spec(std::optional<std::string_view> text);

// The page requirements of a page-margin comment: top_cm, bottom_cm, left_cm,
// right_cm, header_cm, footer_cm (centimetres, each when found). Never throws.
pyc::json::Json parse_page_spec(std::optional<std::string_view> text);

// The comment specs {cats, page, count} of the comments: element dicts per
// category merged key by key in comment order (a later comment wins), the page
// spec of the last page comment (null when none), the number of comments.
pyc::json::Json extract_comment_specs(const std::vector<CommentRecord>& comments_list);

}  // namespace zudovudud
