// GB/T 7714 rendering of parsed entries, the fallback normalisation and the
// Markdown reference report.
#include <algorithm>
#include <utility>

#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "ref_reformat/internal.hpp"
#include "ref_reformat/ref_reformat.hpp"

namespace ref_reformat {

namespace detail {

const pyc::re::Pattern& period_glued_re() {
  static const pyc::re::Pattern p(R"(([.。])(?=[A-Za-z0-9]))");
  return p;
}
// A DOI's prefix: the directory indicator 10, a period, the registrant code
// and its slash.
const pyc::re::Pattern& doi_re() {
  static const pyc::re::Pattern p(R"(10\.[0-9]+/)");
  return p;
}

}  // namespace detail

using namespace detail;

namespace {

// Where a web address or a DOI begins, as typed in reference lists.
constexpr std::string_view kLinkStarts[] = {"http://", "https://", "www.", "doi:"};

// Byte ranges of `t` (white space collapsed to single blanks) that hold a web
// address or a DOI: from a link start to the end of its run of non-blank
// text, or the whole run that holds a DOI prefix.
std::vector<std::pair<std::size_t, std::size_t>> link_spans(std::string_view t) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t b = 0;
  while (b < t.size()) {
    std::size_t e = t.find(' ', b);
    if (e == std::string_view::npos) e = t.size();
    const std::string_view run = t.substr(b, e - b);
    if (doi_re().search(run)) {
      spans.emplace_back(b, e);
    } else {
      const std::string lower = pyc::ascii_lower(run);
      std::size_t first = std::string::npos;
      for (std::string_view start : kLinkStarts) first = std::min(first, lower.find(start));
      if (first != std::string::npos) spans.emplace_back(b + first, e);
    }
    b = e + 1;
  }
  return spans;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The code point that ends just before byte `at` of `s` (0 at the start).
char32_t cp_before(std::string_view s, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
  if (i == 0) return 0;
  --i;
  return pyc::next_cp(s, i);
}

}  // namespace

std::string _fallback_normalize(std::string_view raw) {
  const std::string t = _clean(raw);
  const auto spans = link_spans(t);
  // A decimal number, a web address and a DOI keep their periods as they are.
  const std::string out = period_glued_re().sub(
      [&](const pyc::re::Match& m) -> std::string {
        const std::size_t at = m.start();
        for (const auto& [b, e] : spans)
          if (at >= b && at < e) return std::string(m.group());
        if (is_ascii_digit(t[m.end()]) && pyc::digit_value(cp_before(t, at)) >= 0) return std::string(m.group());
        return std::string(m.group(1)) + " ";
      },
      t);
  return pyc::strip(out);
}

std::vector<RewrittenEntry> reformat(const std::vector<RefEntry>& refs) {
  std::vector<RewrittenEntry> out;
  out.reserve(refs.size());
  for (const RefEntry& ref : refs) {
    auto [f, conf] = parse_ref(ref.raw);
    const std::string joiner = pyc::strip(f.joiner);
    RewrittenEntry r{ref.num, ref.raw, "", conf, std::nullopt};
    const std::string number = "[" + ref.num + "] ";
    if (f.author.empty() || f.type.empty()) {
      r.new_text = number + _fallback_normalize(ref.raw);
      r.warn = std::string(WARN_UNSURE);
    } else {
      const std::string src = pyc::rstrip_chars(pyc::lstrip_chars(pyc::strip(f.source), ".。 "), ".。 ");
      const std::string head = f.author + ". " + f.title + "[" + f.type + "]" + joiner;
      // Nothing after the marker: one closing period, no empty separator.
      if (src.empty()) {
        r.new_text = number + head + ".";
      } else {
        r.new_text = number + head + (joiner.empty() ? ". " : " ") + src + ".";
      }
      if (f.year.empty()) r.warn = std::string(WARN_NO_YEAR);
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
