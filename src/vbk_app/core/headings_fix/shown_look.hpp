// Private to headings_fix: a paragraph as Word shows it, in the properties a
// repair judges and records. The main paragraph pass decides on it whether a
// paragraph needs work, and tells in each record every property the repair
// changed, as it was and as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "zudovudud/zudovudud.hpp"

namespace headings_fix::detail {

// The runs of the paragraph's own content, in document order: not inside a
// text box anchored in it, an alternate content's fallback copy, a tracked
// deletion or a move away.
std::vector<xml::Element*> own_runs(xml::Element* p);

struct LookRun {
  zudovudud::RunFormat format;  // effective
  bool cjk = false;             // its text holds CJK characters
  bool latin = false;           // its text holds ASCII letters or digits
};

struct Look {
  std::vector<LookRun> runs;  // the own runs whose text is not blank
  zudovudud::PropMap ppr = zudovudud::PropMap::object();  // effective paragraph properties
  bool leading_blank = false;  // the visible text opens with a tab, a blank or U+3000
};

// The size most of the look's runs show (the first met wins a tie), in
// half-points; Word's 10 pt where none states one.
int common_size(const Look& look);

// True for an ASCII letter or digit: text of the Latin font.
bool latin_alnum(char32_t c);

// What a paragraph shows, read from the tree as it stands now.
class LookReader {
 public:
  // The style map of the styles part `styles_root` and the theme part's root
  // (either null when the package lacks it); all outlive the reader.
  LookReader(const zudovudud::StyleMap& styles, const xml::Element* styles_root, const xml::Element* theme_root);
  Look of(xml::Element* p);

 private:
  zudovudud::ParaFormats paras_;
  zudovudud::RunFormats runs_;
};

// The properties a record tells, in the order it tells them.
enum class Prop { kEastAsia, kLatin, kSize, kIndent, kAlign, kBefore, kAfter, kLine, kBold };
inline constexpr Prop kProps[] = {Prop::kEastAsia, Prop::kLatin,  Prop::kSize, Prop::kIndent, Prop::kAlign,
                                  Prop::kBefore,   Prop::kAfter, Prop::kLine, Prop::kBold};

// What `look` shows of `prop` in words: "字体宋体" (the fonts of its CJK
// runs, "、" between different ones), "西文字体Times New Roman", "字号12pt",
// "首行缩进2字符" / "无缩进" / "悬挂缩进2字符", "居中", "段前0磅" / "段前0.5行",
// "行距1.5倍" / "行距固定值20磅", "加粗" / "不加粗" / "部分加粗"; "" when the
// paragraph has nothing that shows it (no CJK run for the font, no runs for
// size and bold).
std::string shown(const Look& look, Prop prop);

// What `spec` asks of `prop` for a paragraph that looks like `look`, in the
// words of shown(); nullopt when it asks nothing of it.
std::optional<std::string> wanted(const Json& spec, Prop prop, const Look& look);

// True when the shown value meets the wanted one (one bold run meets bold).
bool meets(Prop prop, const std::string& shown_value, const std::string& wanted_value);

// True when the paragraph shows something `spec` asks otherwise, or opens
// with white space where `spec` sets a first-line indent.
bool look_needs_fix(const Look& look, const Json& spec);

// The properties that show otherwise in `after` than in `before`, with both
// words; in kProps order.
struct Difference {
  std::string before, after;
};
std::vector<Difference> differences(const Look& before, const Look& after);
// The differences a paragraph that looks like `look` shows once formatted
// with `spec`: each property the dict asks otherwise, the look's words and
// the dict's (bold asked: every run bold).
std::vector<Difference> predicted_differences(const Look& look, const Json& spec);
// The words of one side of the differences joined with " / ".
std::string before_words(const std::vector<Difference>& d);
std::string after_words(const std::vector<Difference>& d);

// Removes the white space a first-line indent stands for: the leading w:tab
// elements of the paragraph's own runs and the leading blanks and U+3000 of
// its first text. Gives whether anything was removed. Writes nothing while
// `modify` is false (it then only tells whether it would).
bool remove_leading_blank(xml::Element* p, bool modify);

}  // namespace headings_fix::detail
