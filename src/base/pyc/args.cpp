/*
 * Searches a run's words by exact match and judges its paths before a job starts. The word helpers
 * look only at the first occurrence of a name; the path helpers skip absent and empty entries
 * through given(). check_run returns the first refusal as a value, where refuse_input_as_output
 * throws.
 */
#include "pyc/args.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "pyc/errors.hpp"
#include "pyc/fs.hpp"

namespace pyc::args {

std::optional<std::string> value(Words words, std::string_view name) {
  auto it = std::find(words.begin(), words.end(), name);
  if (it == words.end() || it + 1 == words.end()) return std::nullopt;
  // The next word is taken whatever it looks like: in "--out --in a" the value of "--out" is
  // "--in".
  return *(it + 1);
}

bool has(Words words, std::string_view name) { return std::find(words.begin(), words.end(), name) != words.end(); }

bool lacks_value(Words words, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    auto it = std::find(words.begin(), words.end(), name);
    // A later repeat is not looked at: "--out a --out" passes, and value() gives "a".
    if (it != words.end() && it + 1 == words.end()) return true;
  }
  return false;
}

bool given(const std::optional<std::string>& v) { return v && !v->empty(); }

int usage(std::ostream& to, std::string_view text, int status) {
  to << text << "\n";
  return status;
}

bool regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::string> input_named_by(const std::string& out, const Paths& inputs) {
  if (out.empty()) return std::nullopt;
  for (const auto& in : inputs) {
    if (given(in) && same_file(out, *in)) return *in;
  }
  return std::nullopt;
}

void refuse_input_as_output(const std::string& out, const Paths& inputs, std::string_view message) {
  if (input_named_by(out, inputs)) throw Error("ValueError", std::string(message) + out);
}

std::optional<Refusal> check_run(const RunFiles& run) {
  using Fault = Refusal::Fault;
  if (!given(run.out)) return Refusal{Fault::out_missing, ""};
  // Inputs are all checked for existence before the output is compared, so a missing second input
  // wins over a first that is the output.
  for (const auto& in : run.inputs) {
    if (given(in) && !regular_file(*in)) return Refusal{Fault::input_missing, *in};
  }
  if (auto named = input_named_by(*run.out, run.inputs)) return Refusal{Fault::out_names_input, *named};
  return std::nullopt;
}

}  // namespace pyc::args
