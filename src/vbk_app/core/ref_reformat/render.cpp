// GB/T 7714 rendering of parsed entries, the fallback's text and the
// Markdown reference report.
#include <utility>

#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "ref_reformat/internal.hpp"
#include "ref_reformat/ref_reformat.hpp"

namespace ref_reformat {

using namespace detail;

namespace {

// The comment of a rewritten entry whose type mark was typed otherwise than
// GB/T 7714 writes it, and the part of a warning that says so.
std::string mark_note(std::string_view typed, std::string_view mark) {
  return "此条已按 GB/T 7714 规范化标点与空格，并将文献类型标识“" + std::string(typed) + "”改为“" + std::string(mark) +
         "”，其余内容未改动（如需逐处对照见修改明细）";
}
std::string mark_warning(std::string_view typed, std::string_view mark) {
  return "；文献类型标识“" + std::string(typed) + "”已改为“" + std::string(mark) + "”";
}

// True when `raw`, the text of entry `num`, holds the label of the entry
// after it: 「[n+1]」 or 「［n+1］」 after a full stop or a blank.
bool holds_next_entry(std::string_view num, std::string_view raw) {
  // num + 1, in decimal digits of any length.
  std::string next(num);
  std::size_t i = next.size();
  while (i > 0 && next[i - 1] == '9') next[--i] = '0';
  if (i == 0) {
    next.insert(next.begin(), '1');
  } else {
    ++next[i - 1];
  }
  static const pyc::re::Pattern kLabel(R"((?:[.。．]|\s)\s*[\[［]\s*(\d+)\s*[\]］])");
  for (const pyc::re::Match& m : kLabel.finditer(raw))
    if (pyc::parse_int_digits(m.group(1)).value_or("") == next) return true;
  return false;
}

}  // namespace

std::string _fallback_normalize(std::string_view raw) {
  std::string t = pyc::strip(pyc::collapse_space(raw));
  // An entry without a closing full stop keeps its last character: what the
  // parser did not understand may end in an address, a page or a note.
  for (std::string_view stop : {"。", "．"})
    if (t.ends_with(stop)) t.replace(t.size() - stop.size(), stop.size(), ".");
  return t;
}

std::vector<RewrittenEntry> reformat(const std::vector<RefEntry>& refs, int latest_year) {
  std::vector<RewrittenEntry> out;
  out.reserve(refs.size());
  for (const RefEntry& ref : refs) {
    auto [f, conf] = parse_ref(ref.raw, latest_year);
    RewrittenEntry r{ref.num, ref.raw, "", conf, std::nullopt, ""};
    const std::string number = "[" + ref.num + "] ";
    if (holds_next_entry(ref.num, ref.raw)) {
      r.new_text = number + pyc::strip(ref.raw);
      r.warn = std::string(WARN_TWO_ENTRIES);
    } else if (f.author.empty() || f.type.empty()) {
      const std::string kept = _fallback_normalize(ref.raw);
      r.new_text = number + kept;
      r.warn = std::string(kept == ref.raw ? WARN_UNSURE_KEPT : WARN_UNSURE);
    } else {
      const std::string src = pyc::rstrip_chars(pyc::lstrip_chars(pyc::strip(f.source), ".。 "), ".。 ");
      const std::string mark = "[" + f.type + "]";
      const std::string head = f.author + ". " + f.title + mark + f.joiner;
      // Nothing after the marker: one closing period, no empty separator.
      // After "//" the host publication follows directly.
      if (src.empty()) {
        r.new_text = number + head + ".";
      } else {
        r.new_text = number + head + (f.joiner.empty() ? ". " : "") + src + ".";
      }
      const bool mark_changed = f.typed_marker != mark;
      if (mark_changed) r.note = mark_note(f.typed_marker, mark);
      if (f.year.empty())
        r.warn = std::string(WARN_NO_YEAR) + (mark_changed ? mark_warning(f.typed_marker, mark) : "");
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string _render(const std::vector<RewrittenEntry>& results) {
  std::vector<std::string> lines = {"# 参考文献重排报告（GB/T 7714）", ""};
  for (const RewrittenEntry& r : results) {
    const bool warned = r.warn && !r.warn->empty();
    lines.push_back(std::string(warned ? "⚠" : "✅") + " [" + r.num + "] (置信度 " + pyc::repr(r.conf) + ")");
    lines.push_back("   原：" + pyc::cp_prefix(r.old, 60));
    lines.push_back("   新：" + pyc::cp_prefix(r.new_text, 70));
    if (warned) lines.push_back("   提示：" + *r.warn + "（已挂 Word 批注，正文未写入该文字）");
    lines.emplace_back();
  }
  return pyc::join(lines, "\n");
}

}  // namespace ref_reformat
