// JSON values (nlohmann ordered_json) with Python's json text and truthiness, and
// the look-ups that read profile members and property maps.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pyc::json {

using Json = nlohmann::ordered_json;

struct Dump {
  int indent = -1;  // < 0: one line with ", " and ": "; n >= 0: Python's indent=n
  bool ensure_ascii = false;
  bool sort_keys = false;
};
// json.dumps(v, ...). Throws Error("ValueError") for non-finite floats and
// invalid UTF-8 in strings, Error("TypeError") for binary values, and
// Error("RecursionError") for containers nested deeper than 1000 levels.
std::string dumps(const Json& v, Dump how = {});
// json.loads acceptance; nullopt on failure (BOM, NaN, Infinity, numbers out of
// double range, lone surrogate escapes, bad text, more than 1000 nested containers).
// A key that an object repeats keeps its first place and takes its last value,
// as in Python's dict. Time grows linearly with the text, whatever its objects hold.
std::optional<Json> loads(std::string_view text);
// The same, throwing Error("JSONDecodeError", ...) with the reason.
Json loads_or_throw(std::string_view text);

bool truthy(const Json& v);                            // Python bool(v)
bool is_given(const Json& obj, std::string_view key);  // present and not null
bool is_set(const Json& obj, std::string_view key);    // present and truthy
bool equals_zero(const Json& v);                       // Python v == 0

enum class Bools { AsNumber, NotNumber };
// A number's value; numeric text through parse_float (finite only); else nullopt.
std::optional<double> as_number(const Json& v, Bools bools = Bools::NotNumber);
// The tolerant reader for values typed by people: keeps the Nd digits, "." and
// "-" of a text, reads the rest with float(), integral results as integers.
// Numbers pass through with their own kind; booleans are not numeric text.
// nullopt when nothing is readable or the result is not finite.
std::optional<Json> num_lenient(const Json& v);

// Look-ups of profile members and property-map values: each gives `def` when
// the value is not there or not of the kind asked for.
// A null value that lives as long as the program (member's default).
const Json& null_value();
// obj[key] when `obj` is a map holding `key`, else `def`; never throws. The
// result refers into `obj` or to `def`, so `def` may not be a temporary.
const Json& member(const Json& obj, std::string_view key, const Json& def = null_value());
const Json& member(const Json& obj, std::string_view key, Json&& def) = delete;
// The text of `v` when it is a string (the empty text included), else `def`.
std::string text_of(const Json& v, std::string_view def = {});
// num_lenient(v) when it reads, else `def`: an integer stays an integer, a
// float a float.
Json lenient_number(const Json& v, const Json& def = nullptr);
// The printed form of `v` in messages and reports: str(v) (a text unchanged,
// 24, 24.0, True, [1, None]), except that null prints as `null_text`.
// Throws like str.
std::string shown(const Json& v, std::string_view null_text = "None");

}  // namespace pyc::json

namespace pyc {
// str(value) of a JSON value as Python prints it: 24, 24.0, True, None, 'x' in containers.
// Throws like dumps for binary values and too deep nesting.
std::string str(const json::Json& v);
}  // namespace pyc
