// Fuzz target of the profile reader: the bytes as a profile file, read
// (format_profile::_read_profile_file), prepared as the checker and the
// fixer prepare it, and summarised as the report shows it. The declared
// pyc::Error is the expected answer to a bad profile; anything else that
// escapes, and every sanitizer report, is a finding.
#include <cstddef>
#include <cstdint>

#include "format_profile/format_profile.hpp"
#include "input_file.hpp"
#include "pyc/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const format_profile::Json profile = format_profile::_read_profile_file(qm_fuzz::as_file(data, size));
    const format_profile::Json prepared = format_profile::_prepare_profile(profile);
    (void)format_profile::profile_summary_block(prepared);
  } catch (const pyc::Error&) {
  }
  return 0;
}
