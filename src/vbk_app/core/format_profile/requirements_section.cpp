// The profile's `spec` member: the comment-driven requirements in their fixed
// shape, with shortcuts to the categories that the checker and the fixer read.
#include <array>
#include <string_view>

#include "format_profile/format_profile.hpp"

namespace format_profile {

namespace {

constexpr std::string_view kSpecNote =
    "以下规范来自模板批注（用户明确要求以批注写明的要求为准），已覆盖并优先于样式定义中的同名项。";

// Each name is looked up verbatim in `cats` and written in this order, after the five fixed
// members: 5 + 21 gives the 26 keys.
constexpr std::array<std::string_view, 21> kShortcuts = {
    "h1",         "h2",         "h3",  "body",     "abstract", "abstract_title",    "keywords",
    "toc",        "reference",  "reference_heading", "figure", "table", "footnote", "title",
    "conclusion", "ack",        "ack_title", "appendix", "appendix_title", "en_abstract", "en_keywords",
};

}  // namespace

// Input that is no map still yields every key: empty `cats`, null `page`, count 0 and null
// shortcuts.
Json _build_spec(const Json& comment_specs) {
  const bool is_map = comment_specs.is_object();
  Json cats = Json::object();
  Json page = nullptr;
  Json count = 0;
  if (is_map) {
    // A null `cats` stays {}, whereas a null `page` or `count` is copied as null.
    if (auto it = comment_specs.find("cats"); it != comment_specs.end() && !it->is_null()) cats = *it;
    if (auto it = comment_specs.find("page"); it != comment_specs.end()) page = *it;
    if (auto it = comment_specs.find("count"); it != comment_specs.end()) count = *it;
  }
  Json spec = Json::object();
  spec["authoritative_source"] = "comments";
  spec["comment_count"] = count;
  spec["note"] = kSpecNote;
  spec["page"] = page;
  spec["cats"] = cats;
  for (std::string_view key : kShortcuts) {
    const std::string k(key);
    Json v = nullptr;
    // `cats` is copied whatever its non-null type, so the lookup needs this test.
    if (cats.is_object())
      if (auto it = cats.find(k); it != cats.end()) v = *it;
    // A copy, not a link: later edits to `cats` don't reach the shortcut.
    spec[k] = v;
  }
  return spec;
}

}  // namespace format_profile
