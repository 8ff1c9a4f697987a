// The entry parser and the two text clean-ups it shares with the rendering.
#include <algorithm>

#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "ref_reformat/internal.hpp"
#include "ref_reformat/ref_reformat.hpp"

namespace ref_reformat {

namespace detail {

// A GB/T 7714 type marker with its medium suffixes ([EB/OL]), the ASCII
// blanks after it and an optional "//" (the form of a contribution to
// proceedings). Upper case and ASCII brackets only.
const pyc::re::Pattern& marker_re() {
  static const pyc::re::Pattern p(R"(\[((?:J|M|C|D|N|R|S|P|G|Z|K|EB)(?:/[A-Z]{1,3})*)\][ ]*(//)?)");
  return p;
}
// No boundaries: the first 19xx or 20xx counts, also inside a longer number.
const pyc::re::Pattern& year_re() {
  static const pyc::re::Pattern p(R"((?:19|20)\d{2})");
  return p;
}
// The period between authors and title: not one before a lower-case ASCII
// letter (an abbreviation in running text) or before another period.
const pyc::re::Pattern& split_re() {
  static const pyc::re::Pattern p(R"([.。](?=\s*[^a-z\s.。]))");
  return p;
}
const pyc::re::Pattern& space_re() {
  static const pyc::re::Pattern p(R"(\s+)");
  return p;
}
const pyc::re::Pattern& stray_period_re() {
  static const pyc::re::Pattern p(R"(([,，、;；:：])\s*[.。]+)");
  return p;
}
const pyc::re::Pattern& space_before_comma_re() {
  static const pyc::re::Pattern p(R"(\s+([,，;；]))");
  return p;
}
const pyc::re::Pattern& space_after_comma_re() {
  static const pyc::re::Pattern p(R"(([,，;；])\s+)");
  return p;
}

}  // namespace detail

using namespace detail;

namespace {

// Line feeds and every run of white space become one blank; trimmed.
std::string one_line(std::string_view text) { return pyc::strip(space_re().sub(" ", text)); }

}  // namespace

std::string _clean(std::optional<std::string_view> text) {
  if (!text || text->empty()) return "";
  const std::string t = one_line(*text);
  return pyc::strip(stray_period_re().sub(R"(\1)", t));
}

std::string _clean_author(std::string_view author) {
  std::string a = _clean(author);
  a = space_before_comma_re().sub(R"(\1)", a);
  a = space_after_comma_re().sub(R"(\1 )", a);
  return pyc::strip(a);
}

std::pair<Fields, double> parse_ref(std::optional<std::string_view> raw) {
  const std::string text = one_line(raw.value_or(""));
  Fields f;
  double conf = 0.5;

  std::string head = text;
  std::string tail;
  const auto marker = marker_re().search(text);
  if (marker) {
    f.type = std::string(marker->group(1));
    f.joiner = std::string(marker->group(2));
    conf += 0.15;
    head = pyc::strip(std::string_view(text).substr(0, marker->start()));
    tail = pyc::strip(std::string_view(text).substr(marker->end()));
  }

  if (const auto year = year_re().search(marker ? tail : text)) {
    f.year = std::string(year->group());
    conf += 0.15;
  }

  if (!head.empty()) {
    if (const auto period = split_re().search(head)) {
      const std::string a = pyc::strip(std::string_view(head).substr(0, period->start()));
      const std::string t = pyc::strip(std::string_view(head).substr(period->end()));
      if (!a.empty() && !t.empty()) {
        f.author = _clean_author(a);
        f.title = pyc::rstrip_chars(t, ".。 ");
        conf += 0.15;
      }
    } else {
      f.title = _clean(head);
    }
  }

  if (!tail.empty()) f.source = _clean(tail);

  if (!f.author.empty() && !f.title.empty() && !f.type.empty()) {
    conf = std::min(conf + 0.2, 1.0);
  } else if (!f.title.empty() && !f.type.empty()) {
    conf = std::min(conf + 0.1, 1.0);
  }
  return {std::move(f), pyc::round_to(conf, 2)};
}

}  // namespace ref_reformat
