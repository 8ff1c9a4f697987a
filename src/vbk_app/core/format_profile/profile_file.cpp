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
