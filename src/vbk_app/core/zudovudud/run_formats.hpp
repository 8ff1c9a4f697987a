// Part of the zudovudud interface (include zudovudud.hpp, not this file): the
// character formatting that Word shows a run, resolved as Word resolves it,
// and the font names that name one font.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "xml/xml.hpp"

namespace zudovudud {

class StyleMap;

// --- font names ----------------------------------------------------------------

// The one name under which the spellings of a font compare: SimSun is 宋体,
// SimHei 黑体, KaiTi, KaiTi_GB2312 and 楷体_GB2312 are 楷体, FangSong,
// FangSong_GB2312 and 仿宋_GB2312 are 仿宋, Microsoft YaHei is 微软雅黑,
// NSimSun 新宋体, DengXian 等线 (letter case and blanks in the Latin names do
// not count). Any other name comes back as it is written.
std::string canonical_font(std::string_view name);
// True when `a` and `b` name the same font (canonical_font of both equal).
bool same_font(std::string_view a, std::string_view b);
// True when the font is one whose characters all have one width, as program
// code is set: Consolas, Courier New, Courier, Menlo, Monaco, Source Code Pro,
// DejaVu Sans Mono, Lucida Console (letter case does not count).
bool is_monospace_font(std::string_view name);

// --- effective run formatting -----------------------------------------------------

// What Word shows of a run's characters. A value no level states is empty
// (the font names "", the size nullopt, bold false).
struct RunFormat {
  std::string east_asia;  // the East-Asian font as written (w:eastAsia, or the theme's font)
  std::string ascii;      // the Latin font as written (w:ascii, or the theme's font)
  std::optional<int> sz;  // size in half-points
  bool bold = false;
};

// Resolves run formatting from the nearest level that states each property:
// the run's own w:rPr, its character style (w:rStyle) and the styles that one
// is based on, the paragraph's style and its bases (the default paragraph
// style for a paragraph that names none), then the document defaults
// (w:docDefaults/w:rPrDefault). A font is taken from w:rFonts's named
// attribute, else from its theme attribute (w:eastAsiaTheme, w:asciiTheme)
// through the theme part's minor or major font (the "Hans" script entry for
// East-Asian text, else the theme's w:ea / a:latin typeface), at each level in
// that order; the Latin font never stands in for the East-Asian one.
class RunFormats {
 public:
  // `styles` is the style map of the styles part whose root is `styles_root`
  // (null for a package without one); `theme_root` is the root of
  // word/theme/theme1.xml (null: none). All must outlive the object and stay
  // unchanged while it is used.
  RunFormats(const StyleMap& styles, const xml::Element* styles_root, const xml::Element* theme_root);
  RunFormats(const RunFormats&) = delete;
  RunFormats& operator=(const RunFormats&) = delete;
  ~RunFormats();

  // The format of the run `r` (a w:r) in a paragraph of style `para_style`
  // (nullopt or "": the default paragraph style).
  RunFormat of(const xml::Element* r, std::optional<std::string_view> para_style);
  // The format a paragraph of style `para_style` gives text without run
  // properties of its own.
  RunFormat of_paragraph(std::optional<std::string_view> para_style);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace zudovudud
