// The profile file as both engines read it, and the profile as they judge
// it: members of the wrong type read as their empty values.
#include <string>
#include <string_view>

#include "format_profile/format_profile.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"

namespace format_profile {

namespace {

// A member that should hold a map, a list or a text but holds another
// (non-null) type becomes that type's empty value.
void empty_unless(Json& obj, std::string_view key, bool (Json::*is_type)() const noexcept, const Json& empty) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null() || ((*it).*is_type)()) return;
  *it = empty;
}

void maps_in(Json& obj) {
  if (!obj.is_object()) return;
  for (auto& [key, value] : obj.items())
    if (!value.is_null() && !value.is_object()) value = Json::object();
}

// A count is a number (not a boolean) or a text that reads as one.
bool count_like(const Json& v) {
  if (v.is_boolean()) return false;
  return pyc::json::as_number(v).has_value();
}

// Refuses containers nested deeper than `limit` before the text is parsed.
void check_depth(std::string_view text, int limit, const std::filesystem::path& path) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit)
        throw pyc::Error("ValueError", "格式画像嵌套超过 " + std::to_string(limit) + " 层，拒绝读取: " + path.string());
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

// The keys of an element dict whose values a repair writes into the
// document as attribute values: fonts, alignment and line-rule words.
constexpr std::string_view kAttributeKeys[] = {"zh_font", "en_font", "align", "line_rule"};

// A level or category key as an error message names it: at most 64 code points.
std::string shown_key(std::string_view key) {
  return pyc::cp_len(key) <= 64 ? std::string(key) : pyc::cp_prefix(key, 63) + "…";
}

// The length in code points of `v` as a writer gives it: a text as it is,
// a font of another type as its text form, which the run writer writes.
std::size_t written_length(const Json& v, bool font) {
  if (v.is_string()) return pyc::cp_len(v.get_ref<const std::string&>());
  if (v.is_null() || !font) return 0;
  return pyc::cp_len(pyc::str(v));
}

void refuse_long_value(const Json& v, const std::string& name, bool font, const std::filesystem::path& path) {
  if (written_length(v, font) <= kMaxAttributeChars) return;
  throw pyc::Error("ValueError", "格式画像的 " + name + " 超过 " + std::to_string(kMaxAttributeChars) +
                                     " 个字符，拒绝读取: " + path.string());
}

// Refuses an over-long attribute value in each element dict of the map
// `where` (a member of `obj` named `prefix` in messages).
void refuse_long_attributes(const Json& obj, std::string_view where, const std::string& prefix,
                            const std::filesystem::path& path) {
  const Json& dicts = pyc::json::member(obj, where);
  if (!dicts.is_object()) return;
  for (const auto& [key, dict] : dicts.items()) {
    if (!dict.is_object()) continue;
    for (std::string_view attr : kAttributeKeys)
      if (auto it = dict.find(attr); it != dict.end())
        refuse_long_value(*it, prefix + "." + shown_key(key) + "." + std::string(attr),
                          attr.ends_with("_font"), path);
  }
}

// Refuses a profile whose repair would write an attribute value over the
// limit: the element dicts of `levels`, `spec.cats` and `headingStyles`, and
// the style ids of `headingStyles` (a bare text entry is one).
void refuse_long_attributes(const Json& profile, const std::filesystem::path& path) {
  refuse_long_attributes(profile, "levels", "levels", path);
  refuse_long_attributes(pyc::json::member(profile, "spec"), "cats", "spec.cats", path);
  refuse_long_attributes(profile, "headingStyles", "headingStyles", path);
  const Json& hs = pyc::json::member(profile, "headingStyles");
  if (!hs.is_object()) return;
  for (const auto& [key, entry] : hs.items()) {
    const std::string name = "headingStyles." + shown_key(key);
    if (entry.is_string()) refuse_long_value(entry, name, false, path);
    if (entry.is_object())
      if (auto it = entry.find("styleId"); it != entry.end()) refuse_long_value(*it, name + ".styleId", false, path);
  }
}

// Cuts every text of `v` to its first kMaxProfileTextChars code points; the
// style definitions (`xml`) of heading styles stay whole.
void cut_long_texts(Json& v, bool heading_entry = false) {
  if (v.is_string()) {
    std::string& s = v.get_ref<std::string&>();
    // A text of fewer bytes than the limit has fewer code points too.
    if (s.size() > kMaxProfileTextChars && pyc::cp_len(s) > kMaxProfileTextChars)
      s = pyc::cp_prefix(s, kMaxProfileTextChars);
  } else if (v.is_array()) {
    for (Json& item : v) cut_long_texts(item);
  } else if (v.is_object()) {
    for (auto& [key, value] : v.items())
      if (!(heading_entry && key == "xml")) cut_long_texts(value);
  }
}

void cut_profile_texts(Json& profile) {
  for (auto& [key, value] : profile.items()) {
    if (key == "headingStyles" && value.is_object()) {
      for (auto& [level, entry] : value.items()) cut_long_texts(entry, true);
    } else {
      cut_long_texts(value);
    }
  }
}

}  // namespace

Json _read_profile_file(const std::filesystem::path& path) {
  // A regular file only, opened without blocking: a FIFO, a device or a
  // folder is an OSError naming it. One byte past the limit tells it is over.
  const std::string bytes = pyc::read_file(path, kMaxProfileBytes + 1);
  if (bytes.size() > kMaxProfileBytes)
    throw pyc::Error("ValueError", "格式画像文件超过 16 MiB，拒绝读取: " + path.string());
  if (!pyc::valid_utf8(bytes))
    throw pyc::Error("UnicodeDecodeError", "格式画像文件不是 UTF-8 文本: " + path.string());
  check_depth(bytes, kMaxProfileDepth, path);
  Json profile = pyc::json::loads_or_throw(bytes);
  if (!profile.is_null() && !profile.is_object())
    throw pyc::Error("ValueError", std::string("格式画像必须是 JSON 对象（{...}），实为 ") + profile.type_name() +
                                       ": " + path.string());
  if (profile.is_object()) {
    refuse_long_attributes(profile, path);
    cut_profile_texts(profile);
  }
  return profile;
}

Json _prepare_profile(Json profile) {
  if (profile.is_null()) return profile;
  if (!profile.is_object())
    throw pyc::Error("ValueError",
                     std::string("格式画像必须是 JSON 对象（{...}），实为 ") + profile.type_name());
  zudovudud::normalize_heading_styles(profile);

  const Json empty_map = Json::object();
  empty_unless(profile, "source", &Json::is_string, Json(""));
  if (auto it = profile.find("comment_count"); it != profile.end() && !it->is_null() && !count_like(*it)) *it = 0;
  for (std::string_view key : {"headings", "headingStyles", "body", "levels", "page", "tables", "spec"})
    empty_unless(profile, key, &Json::is_object, empty_map);
  empty_unless(profile, "refExample", &Json::is_array, Json::array());
  if (auto it = profile.find("headingStyles"); it != profile.end()) maps_in(*it);
  if (auto it = profile.find("levels"); it != profile.end()) maps_in(*it);
  if (auto it = profile.find("spec"); it != profile.end() && it->is_object()) {
    empty_unless(*it, "cats", &Json::is_object, empty_map);
    empty_unless(*it, "page", &Json::is_object, empty_map);
    if (auto cats = it->find("cats"); cats != it->end()) maps_in(*cats);
  }
  return profile;
}

}  // namespace format_profile
