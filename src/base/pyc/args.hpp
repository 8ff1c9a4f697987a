// A run's words and files, as every front end checks them before the run:
// an option's value, the usage line, whether an input exists, and whether an
// output would land on an input. The command line, the engine entries, the
// document engines' own command lines and the window and web front ends all
// judge through these, so that one path is one file everywhere; each caller
// words its own message (the command line in English, the engines in
// Chinese) and chooses its own status.
//
// They live in the foundation because the document engines' command lines
// need them and an engine never reaches up to the engine runner or a front
// end. A front end about to start a job calls check_run.
#pragma once

#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pyc::args {

using Words = std::span<const std::string>;
// Paths a job reads or writes, an absent one where an option was not given.
using Paths = std::vector<std::optional<std::string>>;

// The word after the first occurrence of `name` in `words`; nullopt when
// `name` is absent or is the last word. "--out=x" is no occurrence of "--out".
std::optional<std::string> value(Words words, std::string_view name);
// True when `name` is one of `words`.
bool has(Words words, std::string_view name);
// True when the first occurrence of one of `names` is the last word, so that
// its value is missing (a usage error for the document engines).
bool lacks_value(Words words, std::initializer_list<std::string_view> names);
// True for a value that is given and not empty: an empty path names no file.
bool given(const std::optional<std::string>& v);

// Writes the usage line `text` and a line feed to `to`; returns `status`.
int usage(std::ostream& to, std::string_view text, int status);

// True for an existing regular file (a folder is none). Never throws.
bool regular_file(const std::string& path);

// The first of `inputs` that names the same file as `out` (pyc::same_file);
// nullopt when none does. Absent and empty paths name no file. Never throws.
std::optional<std::string> input_named_by(const std::string& out, const Paths& inputs);
// Throws Error("ValueError", message + out) when `out` names one of `inputs`
// (as input_named_by judges), before anything is written.
void refuse_input_as_output(const std::string& out, const Paths& inputs, std::string_view message);

// The files of one job, as a front end gathers them before starting it.
struct RunFiles {
  Paths inputs;                    // read by the job; absent or empty ones are skipped
  std::optional<std::string> out;  // written by the job
};
// Why a job must not start, and the path concerned ("" for out_missing).
struct Refusal {
  enum class Fault { out_missing, input_missing, out_names_input };
  Fault fault;
  std::string path;
  bool operator==(const Refusal&) const = default;
};
// The first reason not to start the job, in this order: `out` not given; an
// input that is not an existing regular file; `out` naming an input. nullopt
// when the job may start. Never throws.
std::optional<Refusal> check_run(const RunFiles& run);

}  // namespace pyc::args
