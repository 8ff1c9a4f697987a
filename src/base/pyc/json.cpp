#include "pyc/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace pyc::json {
namespace {

// Containers nested deeper than this are refused by loads, dumps and str, so
// that every value loads accepts can be written again and no recursion can
// exhaust the stack. Python stops near the same depth (its recursion limit).
constexpr int kMaxDepth = 1000;

[[noreturn]] void too_deep() {
  throw Error("RecursionError", "JSON value nested deeper than " + std::to_string(kMaxDepth) + " levels");
}

template <class Int>
void put_int(std::string& out, Int n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void put_u4(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[6] = {'\\', 'u', kHex[(v >> 12) & 0xF], kHex[(v >> 8) & 0xF], kHex[(v >> 4) & 0xF], kHex[v & 0xF]};
  out.append(buf, sizeof buf);
}

// A JSON string literal as json.dumps writes it.
void put_string(std::string& out, std::string_view s, bool ensure_ascii) {
  if (!valid_utf8(s)) throw Error("ValueError", "a JSON string is not valid UTF-8");
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || (ensure_ascii && c == 0x7F)) put_u4(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    if (!ensure_ascii) {
      std::size_t j = i;
      while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x80) ++j;
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    // The text is valid UTF-8, so the lead byte gives the length.
    std::size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put_u4(out, 0xD800 + (cp >> 10));
      put_u4(out, 0xDC00 + (cp & 0x3FF));
    } else {
      put_u4(out, cp);
    }
  }
  out += '"';
}

class Writer {
 public:
  explicit Writer(Dump how) : how_(how) {}
  std::string out;

  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::null: out += "null"; break;
      case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case Json::value_t::number_integer: put_int(out, v.get<std::int64_t>()); break;
      case Json::value_t::number_unsigned: put_int(out, v.get<std::uint64_t>()); break;
      case Json::value_t::number_float: {
        double d = v.get<double>();
        if (!std::isfinite(d)) throw Error("ValueError", "Out of range float values are not JSON compliant");
        out += repr(d);
        break;
      }
      case Json::value_t::string: put_string(out, v.get_ref<const std::string&>(), how_.ensure_ascii); break;
      case Json::value_t::array: array(v, depth + 1); break;
      case Json::value_t::object: object(v, depth + 1); break;
      case Json::value_t::binary: throw Error("TypeError", "Object of type bytes is not JSON serializable");
      case Json::value_t::discarded: throw Error("TypeError", "a discarded value is not JSON serializable");
    }
  }

 private:
  Dump how_;

  // Before the first member and between members; `depth` is the members' level.
  void separator(bool first, int depth) {
    if (how_.indent < 0) {
      if (!first) out += ", ";
      return;
    }
    if (!first) out += ',';
    out += '\n';
    out.append(static_cast<std::size_t>(how_.indent) * static_cast<std::size_t>(depth), ' ');
  }
  void close(char bracket, int depth) {
    if (how_.indent >= 0) {
      out += '\n';
      out.append(static_cast<std::size_t>(how_.indent) * static_cast<std::size_t>(depth - 1), ' ');
    }
    out += bracket;
  }

  void array(const Json& v, int depth) {
    if (depth > kMaxDepth) too_deep();
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      separator(first, depth);
      first = false;
      value(item, depth);
    }
    close(']', depth);
  }

  void object(const Json& v, int depth) {
    if (depth > kMaxDepth) too_deep();
    if (v.empty()) {
      out += "{}";
      return;
    }
    using Member = std::pair<const std::string*, const Json*>;
    std::vector<Member> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
    // std::string compares as unsigned bytes: code-point order for UTF-8.
    if (how_.sort_keys) {
      std::stable_sort(members.begin(), members.end(),
                       [](const Member& a, const Member& b) { return *a.first < *b.first; });
    }
    out += '{';
    bool first = true;
    for (const auto& [key, val] : members) {
      separator(first, depth);
      first = false;
      put_string(out, *key, how_.ensure_ascii);
      out += ": ";
      value(*val, depth);
    }
    close('}', depth);
  }
};

using Members = Json::object_t::Container;  // an object's members as a plain vector

std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

// The keys of one object that is being read, for finding a repeated key in
// constant time. A small object is searched member by member; past
// kLinearKeys members, an open-addressing table of the members' positions
// takes over, keeping each key's hash so that growing never hashes a key
// again. Keys are compared through the object itself, never copied.
class KeyIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  bool indexed() const { return !slots_.empty(); }

  // The position of `key` among `members`, or npos; `hash` is hash_of(key)
  // when indexed(), else unused.
  std::size_t find(const Members& members, std::string_view key, std::size_t hash) const {
    if (!indexed()) {
      for (std::size_t pos = 0; pos < members.size(); ++pos)
        if (members[pos].first == key) return pos;
      return npos;
    }
    for (std::size_t i = hash & mask(); slots_[i] != 0; i = (i + 1) & mask()) {
      const std::size_t pos = slots_[i] - 1;
      if (hashes_[pos] == hash && members[pos].first == key) return pos;
    }
    return npos;
  }

  // Takes in the member just appended to `members`, whose key has `hash`
  // (as for find).
  void added(const Members& members, std::size_t hash) {
    if (!indexed()) {
      if (members.size() <= kLinearKeys) return;
      hashes_.reserve(2 * members.size());
      for (const auto& m : members) hashes_.push_back(hash_of(m.first));
      grow();
      return;
    }
    hashes_.push_back(hash);
    if (2 * hashes_.size() > slots_.size()) grow();
    else place(hashes_.size() - 1);
  }

 private:
  static constexpr std::size_t kLinearKeys = 8;
  std::vector<std::size_t> hashes_;  // by member position
  std::vector<std::size_t> slots_;   // member position + 1; 0 is a free slot; a power of two long
  std::size_t mask() const { return slots_.size() - 1; }
  void place(std::size_t pos) {
    std::size_t i = hashes_[pos] & mask();
    while (slots_[i] != 0) i = (i + 1) & mask();
    slots_[i] = pos + 1;
  }
  void grow() {
    std::size_t n = 32;
    while (n < 4 * hashes_.size()) n *= 2;
    slots_.assign(n, 0);
    for (std::size_t pos = 0; pos < hashes_.size(); ++pos) place(pos);
  }
};

// Builds the value of a JSON text from the parser's events. nlohmann's own
// builder inserts each member of an ordered object with a search of the
// members before it, which makes a large object cost the square of its
// size; here each object being read keeps an index of its keys. A repeated
// key keeps the place of its first occurrence and takes the last value, as
// Python's dict does. Containers nested kMaxDepth deep end the parse.
class Builder {
 public:
  explicit Builder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }  // JSON text holds none

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Open& o = open_.back();
    Members& members = members_of(o.value);
    const std::size_t hash = o.keys.indexed() ? hash_of(k) : 0;
    std::size_t pos = o.keys.find(members, k, hash);
    if (pos == KeyIndex::npos) {
      pos = members.size();
      // Appended to the vector itself, past the search of ordered_map's insertion.
      members.emplace_back(std::move(k), nullptr);
      o.keys.added(members, hash);
    }
    o.pending = pos;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    error_ = e.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  struct Open {
    Json value;
    KeyIndex keys;             // objects only
    std::size_t pending = 0;   // objects: the position of the member whose value comes next
  };
  Json& root_;
  std::vector<Open> open_;
  bool too_deep_ = false;
  std::string error_;

  static Members& members_of(Json& object) { return object.get_ref<Json::object_t&>(); }

  // A finished value goes to the container around it, or becomes the root.
  bool put(Json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Open& o = open_.back();
    if (o.value.is_array()) o.value.get_ref<Json::array_t&>().push_back(std::move(v));
    else members_of(o.value)[o.pending].second = std::move(v);
    return true;
  }
  bool open(Json container) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(Open{std::move(container), {}, 0});
    return true;
  }
  bool close() {
    Json done = std::move(open_.back().value);
    open_.pop_back();
    return put(std::move(done));
  }
};

// Reads `text`; on failure gives nullopt and, when `reason` is given, why.
std::optional<Json> parse(std::string_view text, std::string* reason) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    if (reason) *reason = "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)";
    return std::nullopt;
  }
  // The library takes a NUL byte for the end of the text and would accept
  // "1\0junk". A JSON text never holds a raw NUL (a string escapes it).
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    if (reason) *reason = "NUL byte at offset " + std::to_string(nul);
    return std::nullopt;
  }
  Json value;
  Builder builder(value);
  if (Json::sax_parse(text, &builder)) return value;
  if (reason) {
    if (builder.too_deep()) {
      *reason = "containers nested deeper than " + std::to_string(kMaxDepth) + " levels";
    } else {
      // "[json.exception.parse_error.101] parse error at line 1, ..." without the tag.
      std::string_view what = builder.error();
      if (!what.empty() && what.front() == '[') {
        auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
      }
      *reason = std::string(what);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string dumps(const Json& v, Dump how) {
  Writer w(how);
  w.value(v, 0);
  return std::move(w.out);
}

std::optional<Json> loads(std::string_view text) { return parse(text, nullptr); }

Json loads_or_throw(std::string_view text) {
  std::string reason;
  auto v = parse(text, &reason);
  if (!v) throw Error("JSONDecodeError", reason.empty() ? "invalid JSON text" : reason);
  return std::move(*v);
}

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;  // nan is true
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    case Json::value_t::binary: return !v.get_binary().empty();
    case Json::value_t::discarded: return false;
  }
  return false;
}

bool is_given(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && !it->is_null();
}

bool is_set(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && truthy(*it);
}

bool equals_zero(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return !v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() == 0;
    case Json::value_t::number_float: return v.get<double>() == 0.0;
    default: return false;
  }
}

std::optional<double> as_number(const Json& v, Bools bools) {
  switch (v.type()) {
    case Json::value_t::boolean:
      if (bools == Bools::AsNumber) return v.get<bool>() ? 1.0 : 0.0;
      return std::nullopt;
    case Json::value_t::number_integer: return static_cast<double>(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(v.get<std::uint64_t>());
    case Json::value_t::number_float: return v.get<double>();
    case Json::value_t::string: return parse_float(v.get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

// Booleans are not numeric text here: true and false give no value.
std::optional<Json> num_lenient(const Json& v) {
  if (v.is_number()) return v;
  if (!v.is_string()) return std::nullopt;
  std::string kept;
  for (char32_t c : to_u32(v.get_ref<const std::string&>())) {
    int d = digit_value(c);
    if (d >= 0) kept += static_cast<char>('0' + d);
    else if (c == U'.' || c == U'-') kept += static_cast<char>(c);
  }
  auto f = parse_float(kept);  // finite only: an overflow gives no value
  if (!f) return std::nullopt;
  // Integral values become integers while they fit; larger ones stay floats.
  if (std::trunc(*f) == *f && *f >= -9223372036854775808.0 && *f < 9223372036854775808.0)
    return Json(static_cast<std::int64_t>(*f));
  return Json(*f);
}

const Json& null_value() {
  static const Json n = nullptr;
  return n;
}

const Json& member(const Json& obj, std::string_view key, const Json& def) {
  if (!obj.is_object()) return def;
  auto it = obj.find(key);
  return it == obj.end() ? def : *it;
}

std::string text_of(const Json& v, std::string_view def) {
  return v.is_string() ? v.get<std::string>() : std::string(def);
}

Json lenient_number(const Json& v, const Json& def) {
  std::optional<Json> n = num_lenient(v);
  return n ? std::move(*n) : def;
}

std::string shown(const Json& v, std::string_view null_text) {
  return v.is_null() ? std::string(null_text) : pyc::str(v);
}

}  // namespace pyc::json

namespace pyc {
namespace {

void put_repr(std::string& out, const json::Json& v, int depth) {
  using json::Json;
  switch (v.type()) {
    case Json::value_t::null: out += "None"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "True" : "False"; break;
    case Json::value_t::number_integer: json::put_int(out, v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: json::put_int(out, v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += repr(v.get<double>()); break;
    case Json::value_t::string: out += repr(std::string_view(v.get_ref<const std::string&>())); break;
    case Json::value_t::array: {
      if (depth >= json::kMaxDepth) json::too_deep();
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        put_repr(out, item, depth + 1);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (depth >= json::kMaxDepth) json::too_deep();
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += repr(std::string_view(it.key()));
        out += ": ";
        put_repr(out, it.value(), depth + 1);
      }
      out += '}';
      break;
    }
    case Json::value_t::binary: throw Error("TypeError", "a binary JSON value has no text form");
    case Json::value_t::discarded: throw Error("TypeError", "a discarded JSON value has no text form");
  }
}

}  // namespace

std::string str(const json::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  std::string out;
  put_repr(out, v, 0);
  return out;
}

}  // namespace pyc
