// Private to headings_fix: what the driver's formatting passes share, the
// run's writer settings, the trimmed paragraph text and the one way a
// paragraph is formatted with an element dict and recorded.
#pragma once

#include <string>
#include <string_view>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "pyc/text.hpp"

namespace headings_fix::detail {

// The settings the writers take: the state's, or the defaults (a repair
// run) when the state carries none.
inline const FixContext& run_ctx(const FixState& st) {
  static const FixContext defaults;
  return st.ctx ? *st.ctx : defaults;
}

// A paragraph's text trimmed of white space at both ends (the ideographic
// space included).
inline std::string trimmed_text(const xml::Element* p) { return pyc::strip(_text_of(p)); }

// A change of the driver's passes: kind, the leading 50 characters of
// `text`, level 0, old, new, new_name and conf, in that order.
inline Change pass_change(std::string_view kind, std::string_view text, std::string old, std::string new_value,
                          std::string new_name, double conf, xml::Element* p) {
  Change c;
  c.rec = change_record(kind, pyc::cp_prefix(text, 50), 0, std::move(old), std::move(new_value), std::move(new_name),
                        conf);
  c.para = p;
  return c;
}

// Formats `p` with `spec` (runs, then paragraph properties) and appends its
// change to st.changes; `old` is read before anything is written, so it
// describes the paragraph as it was.
inline void format_and_record(FixState& st, xml::Element* p, const Json& spec, std::string_view kind,
                              std::string_view text, double conf) {
  std::string old = _current_fmt(p, spec);
  const FixContext& ctx = run_ctx(st);
  _format_runs(ctx, p, spec, detail::run_writers(st));
  _set_para_format(ctx, p, spec);
  std::string summary = _fmt_summary(spec);
  std::string name = summary;
  st.changes.push_back(pass_change(kind, text, std::move(old), std::move(summary), std::move(name), conf, p));
}

}  // namespace headings_fix::detail
