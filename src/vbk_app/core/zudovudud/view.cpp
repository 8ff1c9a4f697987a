// The document as Word shows it: each paragraph's visible text, place,
// effective formatting, numbering label and role.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <future>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pyc/beside.hpp"
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "zudovudud/walk_below.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

namespace {

constexpr std::string_view kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view kVmlNs = "urn:schemas-microsoft-com:vml";
constexpr std::string_view kMathNs = "http://schemas.openxmlformats.org/officeDocument/2006/math";

// Headings longer than this, or ending as a sentence, are running text that
// happens to open with a number.
constexpr std::size_t kMaxHeadingChars = 40;
// A large document's paragraphs are read in stretches of at least this many,
// side by side, in at most so many stretches.
constexpr std::size_t kParagraphsPerStretch = 4000;
constexpr std::size_t kMaxStretches = 4;
// A contents line recognised by its shape alone is no longer than this; a
// longer line that happens to hold "Chapter " or end in a number is text.
constexpr std::size_t kMaxContentsChars = 100;


// The fields open at a point of the document, for telling which paragraphs
// belong to a list of figures or tables (a TOC field with \c or \a) and
// whether a contents field builds from outline levels or heading styles.
class FieldTracker {
 public:
  // Takes one element in document order; true when it opens a list of
  // figures, so that the paragraph holding it belongs to one.
  bool see(const xml::Element* el, std::string_view local) {
    if (local == "fldChar") {
      std::string scratch;
      const std::string type(xml::attr_view(el, W, "fldCharType", scratch).value_or(""));
      if (type == "begin") {
        fields_.push_back(Field{});
      } else if (!fields_.empty() && (type == "separate" || type == "end")) {
        const bool opened = decide(fields_.back());
        if (type == "end") {
          if (fields_.back().figures) --figures_open_;
          fields_.pop_back();
        }
        return opened;
      }
    } else if (local == "instrText") {
      if (!fields_.empty() && !fields_.back().decided) fields_.back().instr += xml::text(el);
    } else if (local == "fldSimple") {
      Field f;
      f.instr = xml::attr(el, W, "instr").value_or("");
      const bool opened = decide(f);
      if (f.figures) --figures_open_;
      return opened;
    }
    return false;
  }
  bool in_figures() const { return figures_open_ > 0; }
  bool outline_toc() const { return outline_toc_; }

 private:
  struct Field {
    std::string instr;
    bool decided = false, figures = false;
  };
  bool decide(Field& f) {
    if (f.decided) return false;
    f.decided = true;
    const std::vector<std::string> words = pyc::split(f.instr);
    if (words.empty() || pyc::upper(words.front()) != "TOC") return false;
    bool figures = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string sw = pyc::lower(words[i]);
      if (sw == "\\c" || sw == "\\a") figures = true;
      if (sw == "\\o" || sw == "\\u") outline_toc_ = true;
    }
    f.figures = figures;
    if (figures) ++figures_open_;
    return figures;
  }
  std::vector<Field> fields_;
  int figures_open_ = 0;
  bool outline_toc_ = false;
};

// What the walk learns of each w:p on the way.
struct Found {
  const xml::Element* p;
  Place place;
  bool figures;
};

// Every w:p below `root` (root included) in document order, as the listing
// walks them, with its place.
class Walker {
 public:
  std::vector<Found> out;
  FieldTracker fields;

  void visit(const xml::Element* el) {
    const bool w = xml::in_namespace(el, W);
    const std::string_view n = xml::local_name(el);
    int* counter = nullptr;
    if (w) {
      if (n == "p") {
        const Place place = fallback_ ? Place::kFallback
                            : boxes_  ? Place::kTextBox
                            : tables_ ? Place::kTableCell
                                      : Place::kBody;
        out.push_back(Found{el, place, fields.in_figures()});
        open_.push_back(out.size() - 1);
        children(el);
        open_.pop_back();
        return;
      }
      if (n == "r") {
        // A run holds no paragraph but in a drawing's text box; its field
        // characters and instructions are read on the way.
        for (const xml::Element* c = xml::first_element(el); c; c = xml::next_element(c)) {
          if (xml::in_namespace(c, W)) {
            const std::string_view cn = xml::local_name(c);
            if (cn == "fldChar" || cn == "instrText") {
              see(c, cn);
              continue;
            }
            if (cn != "drawing" && cn != "pict" && cn != "object") continue;
          }
          visit(c);
        }
        return;
      }
      if (n == "fldSimple") see(el, n);
      if (n == "rPr" || n == "pPr" || n == "tblPr" || n == "tcPr" || n == "trPr" || n == "tblGrid" || n == "sectPr")
        return;
      if (n == "tbl") counter = &tables_;
      if (n == "txbxContent") counter = &boxes_;
    } else if (n == "textbox" && xml::in_namespace(el, kVmlNs)) {
      counter = &boxes_;
    } else if (n == "Fallback" && xml::in_namespace(el, kMcNs)) {
      counter = &fallback_;
    }
    if (counter) ++*counter;
    children(el);
    if (counter) --*counter;
  }

 private:
  void children(const xml::Element* el) {
    for (const xml::Element* c = xml::first_element(el); c; c = xml::next_element(c)) visit(c);
  }
  void see(const xml::Element* el, std::string_view local) {
    if (fields.see(el, local) && !open_.empty()) out[open_.back()].figures = true;
  }
  int tables_ = 0, boxes_ = 0, fallback_ = 0;
  std::vector<std::size_t> open_;
};

std::vector<Found> walk(const xml::Element* root, bool& outline_toc) {
  Walker walker;
  if (root) walker.visit(root);
  outline_toc = walker.fields.outline_toc();
  return std::move(walker.out);
}

// A character code written in hexadecimal digits ("F0FC"), or nullopt.
std::optional<char32_t> hex_code(std::string_view s) {
  if (s.empty() || s.size() > 6) return std::nullopt;
  char32_t v = 0;
  for (const char c : s) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(d);
  }
  if (v == 0 || v >= 0x110000 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return v;
}

// Appends the visible text of a run (RunView::text) to `text`.
void append_run_text(std::string& text, const xml::Element* r, bool& has_picture) {
  std::string scratch;
  for (const xml::Element* c = xml::first_element(r); c; c = xml::next_element(c)) {
    if (!xml::in_namespace(c, W)) {
      // Alternate content in a run holds a drawing (its text boxes have
      // paragraphs of their own).
      if (xml::local_name(c) == "AlternateContent") has_picture = true;
      continue;
    }
    const std::string_view n = xml::local_name(c);
    if (n == "t") {
      text += xml::text_view(c, scratch);
    } else if (n == "tab" || n == "ptab") {
      text += '\t';
    } else if (n == "br" || n == "cr") {
      text += '\n';
    } else if (n == "noBreakHyphen") {
      text += '-';  // Word shows a hyphen that never breaks the line
    } else if (n == "sym") {
      // A symbol of a symbol font (a tick, a check box): a mark Word shows,
      // read as its character code.
      if (const std::optional<char32_t> code = hex_code(xml::attr(c, W, "char").value_or("")))
        pyc::append_utf8(text, *code);
    } else if (n == "drawing" || n == "pict" || n == "object") {
      has_picture = true;
    }
  }
}

// Visits the runs of the paragraph's own content (walk_own_content), and
// its formulas.
template <class Visit>
void own_runs(const xml::Element* p, Visit&& visit) {
  walk_own_content(p, [&](const xml::Element* el) {
    if (xml::in_namespace(el, W) && xml::local_name(el) == "r") {
      visit(el);
      return false;
    }
    if (xml::in_namespace(el, kMathNs)) {
      // A formula's runs (m:r) are text Word shows; their letters are no
      // paragraph text for the recognisers, but they make it no empty line.
      if (xml::local_name(el) == "oMath" || xml::local_name(el) == "oMathPara") visit(el);
      return false;
    }
    return true;
  });
}

bool holds_formula(const xml::Element* el) { return xml::in_namespace(el, kMathNs); }

// What a paragraph style tells of its paragraphs' roles, worked out once per
// style id.
struct StyleFlags {
  bool code = false, figures = false, caption = false;
  int builtin_level = 0;
};

std::string lower_style_name(const StyleMap& styles, const std::optional<std::string>& sid);
bool code_style(const std::string& name);
bool figures_style(const std::string& name);
int builtin_style_level(const StyleMap& styles, const std::optional<std::string>& sid);

class StyleFlagsMemo {
 public:
  explicit StyleFlagsMemo(const StyleMap& styles) : styles_(styles) {}
  const StyleFlags& of(const std::optional<std::string>& sid) {
    if (!sid) return none_;
    auto it = memo_.find(*sid);
    if (it != memo_.end()) return it->second;
    StyleFlags f;
    const std::string name = lower_style_name(styles_, sid);
    f.code = code_style(name);
    f.figures = figures_style(name);
    f.caption = name == "caption" || pyc::contains(name, "题注");
    f.builtin_level = builtin_style_level(styles_, sid);
    return memo_.emplace(*sid, f).first->second;
  }

 private:
  const StyleMap& styles_;
  StyleFlags none_;
  std::unordered_map<std::string, StyleFlags> memo_;
};

std::string lower_style_name(const StyleMap& styles, const std::optional<std::string>& sid) {
  if (!sid) return "";
  const StyleRecord* rec = styles.get(*sid);
  return rec && rec->name ? pyc::lower(*rec->name) : pyc::lower(*sid);
}

bool code_style(const std::string& name) {
  return pyc::contains(name, "code") || pyc::contains(name, "代码") || pyc::contains(name, "html preformatted") ||
         pyc::contains(name, "source");
}

bool figures_style(const std::string& name) {
  return pyc::contains(name, "table of figures") || pyc::contains(name, "图表目录");
}

// The level a Word numbering label gives a heading by its level text alone.
int numbering_level(const NumberLabel* n) {
  if (!n || !n->text) return 0;
  if (n->level_text == "第%1章" || n->level_text == "%1") return 1;
  if (n->level_text == "%1.%2") return 2;
  if (n->level_text == "%1.%2.%3") return 3;
  return 0;
}

// The level of Word's built-in heading style "heading N" (by name, else by
// an id HeadingN), 0 for any other.
int builtin_style_level(const StyleMap& styles, const std::optional<std::string>& sid) {
  if (!sid || !is_builtin_heading_style(*sid, styles)) return 0;
  const std::string name = lower_style_name(styles, sid);
  const std::string& src = pyc::startswith(name, "heading") ? name : *sid;
  if (src.empty()) return 0;
  const char last = src.back();
  return last >= '1' && last <= '9' ? last - '0' : 0;
}

// A line that closes as a sentence does.
bool sentence_end(std::string_view t) {
  if (t.empty()) return false;
  std::size_t i = t.size();
  while (i > 0 && (static_cast<unsigned char>(t[i - 1]) & 0xC0) == 0x80) --i;
  if (i > 0) --i;
  std::size_t k = i;
  const char32_t c = pyc::next_cp(t, k);
  switch (c) {
    case U'，': case U'。': case U'；': case U'：': case U'！': case U'？':
    case U',': case U';': case U':': case U'!': case U'?':
      return true;
    default:
      return false;
  }
}

// A numbered list item's label: 「1、」, 「1.」 (not 「1.1」).
const pyc::re::Pattern& list_item_re() {
  static const pyc::re::Pattern p{R"(^\d+(?:、|[\.．](?!\d)))"};
  return p;
}

// A typed 「N、」 list item.
const pyc::re::Pattern& enum_comma_re() {
  static const pyc::re::Pattern p{R"(^\d+、)"};
  return p;
}

// A calculation rather than a title after a number: 「15.6-7=8.6m」.
const pyc::re::Pattern& calculation_re() {
  static const pyc::re::Pattern p{R"(^[\d\.．]+\s*[-+×÷*/=＝]|[=＝])"};
  return p;
}

// A dotted heading number of two or more parts.
const pyc::re::Pattern& dotted_re() {
  static const pyc::re::Pattern p{R"(^\d{1,3}\.\d{1,3})"};
  return p;
}

// Sub-figure labels: 「（a）二维 （b）三维」.
const pyc::re::Pattern& sub_figure_re() {
  static const pyc::re::Pattern p{R"(^[（(][a-zA-Z][）)])"};
  return p;
}

// A caption's opening without a length limit, Word's caption labels 表格 and
// 图表 included, for a line right under a caption (the English one of a
// bilingual pair) or in a caption style.
const pyc::re::Pattern& caption_opening_re() {
  static const pyc::re::Pattern p{
      R"(^\s*(?:续\s*)?(?:表格?\s*\d|图表?\s*\d|Table\s+\d|Tab\.?\s*\d|Figure\s+\d|Fig\.?\s*\d|(?:资料来源|数据来源|来源|注|Source|Notes?)\s*[:：]))",
      pyc::re::I};
  return p;
}

// A typed equation: a formula with 「=」 that ends in its number 「(1.2)」.
const pyc::re::Pattern& typed_equation_re() {
  static const pyc::re::Pattern p{R"(^[^。；;，,]{1,200}=[^。；;，,]*[（(]\s*\d+(?:\s*[\.\-－–]\s*\d+)+\s*[）)]$)"};
  return p;
}

// An equation line: a formula (or an embedded equation object) and at most
// its number 「(1.1)」.
const pyc::re::Pattern& equation_number_re() {
  static const pyc::re::Pattern p{R"(^[（(]\s*\d+(?:\s*[\.\-－–]\s*\d+)*\s*[）)]$)"};
  return p;
}

const pyc::re::Pattern& ref_label_re() {
  static const pyc::re::Pattern p{R"(^\s*(?:[\[［]\s*\d+\s*[\]］]|\d+[\.．、](?!\d)|[（(]\d+[）)]))"};
  return p;
}

// A line of guidance on how entries are written, as templates put under the
// list: a type letter with its meaning (「M．专著」, 「J. 期刊文章」), or an entry
// pattern (「［序号］主要责任者．文献题名」).
const pyc::re::Pattern& reference_guidance_re() {
  static const pyc::re::Pattern p{
      R"(^\s*(?:[A-Za-z]{1,2}(?:/[A-Za-z]{1,2})?\s*[.．:：—\-]\s*(?:专著|普通图书|图书|期刊|论文集|会议|学位论文|报告|标准|专利|报纸|汇编|析出|电子|数据库|计算机程序|档案|舆图|数据集|连续出版物|其他|其它)|[\[［【]\s*序号\s*[\]］】]))"};
  return p;
}

const pyc::re::Pattern& url_doi_pages_re() {
  static const pyc::re::Pattern p{
      R"(^\s*(?:https?://|www\.|doi\s*[:：]|DOI\s*[:：]|10\.\d{4,}/|\d+\s*[-–—~～]\s*\d+\s*[\.。．]?\s*$))",
      pyc::re::I};
  return p;
}

// Whether `t` opens with a character that a caption's opening begins with
// (续, 表, 图, Table, Fig., a source or note label): most lines are spared
// the patterns.
bool may_open_caption(std::string_view t) {
  const std::string_view head = pyc::strip_view(t);
  if (head.empty()) return false;
  std::size_t at = 0;
  switch (pyc::next_cp(head, at)) {
    case U'续': case U'表': case U'图': case U'资': case U'数': case U'来': case U'注':
    case U'T': case U't': case U'F': case U'f': case U'S': case U's': case U'N': case U'n':
      return true;
    default:
      return false;
  }
}

// A caption: the recognisers' caption line, Word's caption labels 表格 and
// 图表, or a caption's opening in a caption style.
bool is_caption_line(std::string_view t, const std::optional<std::string>& style, StyleFlagsMemo& flags) {
  if (!may_open_caption(t)) return false;
  if (_is_caption_para(t)) return true;
  static const pyc::re::Pattern kWordLabels{R"(^\s*(?:表格|图表)\s*\d)"};
  if (pyc::cp_len(t) <= 60 && kWordLabels.match(t)) return true;
  return flags.of(style).caption && caption_opening_re().match(t).has_value();
}

// True for the title of a page that comes before the body whatever style it
// takes: lists of symbols, abbreviations, figures or tables, declarations,
// abstracts and contents.
bool is_front_matter_title(std::string_view text) {
  const std::string t = pyc::lower(pyc::remove_space(text));
  if (t.empty() || pyc::cp_len(t) > 20) return false;
  static const pyc::re::Pattern kTitle{
      R"(^(?:主要)?(?:符号|缩略|缩写|英文缩写|术语|名词解释|注释表|插图|附图|图表|表格|图目录|表目录|中文摘要|英文摘要|摘要|目录|声明|独创性|原创性|版权|授权|学位论文|abstract|contents|listof|nomenclature|abbreviations))"};
  return kTitle.match(t).has_value();
}

// A first chapter whose number is glued to its title (「1绪论」), which the
// number rules do not read, right before chapter 2 and followed by its
// sections 「1.1…」: the body starts there rather than at chapter 2.
std::size_t glued_first_chapter(const std::vector<ParaRecord>& paras, std::size_t start) {
  static const pyc::re::Pattern kChapterTwo{R"(^\s*2(?:[\s、．.]|$))"};
  static const pyc::re::Pattern kGlued{R"(^\s*1[^\d\s\.．、,，]\S{0,29}\s*$)"};
  static const pyc::re::Pattern kSection{R"(^\s*1\.1(?!\d))"};
  if (!kChapterTwo.match(paras[start].text)) return start;
  for (std::size_t i = start; i-- > 0;) {
    const ParaRecord& r = paras[i];
    if (r.in_table || r.in_toc || r.in_toc_field) continue;
    if (!kGlued.match(r.text)) continue;
    for (std::size_t k = i + 1; k < start; ++k) {
      const std::string_view t = pyc::strip_view(paras[k].text);
      if (t.empty() || paras[k].in_table) continue;
      return kSection.match(t) ? i : start;
    }
    return start;
  }
  return start;
}

// A note in brackets: 「（10 ~ 20篇）」, 「[要求：10篇以上]」, 「注：…」.
bool is_bracketed_note(std::string_view t) {
  for (std::string_view open : {"（", "(", "[", "［", "【", "注：", "注:"})
    if (pyc::startswith(t, open)) return true;
  return false;
}

bool has_reference_label(const ParaView& v) {
  return v.numbering || ref_label_re().match(v.text).has_value();
}

}  // namespace

std::string_view role_name(Role role) {
  switch (role) {
    case Role::kContents: return "contents";
    case Role::kListOfFigures: return "list_of_figures";
    case Role::kEmpty: return "empty";
    case Role::kFigure: return "figure";
    case Role::kCode: return "code";
    case Role::kTextBox: return "text_box";
    case Role::kTableCell: return "table_cell";
    case Role::kFrontMatter: return "front_matter";
    case Role::kHeading: return "heading";
    case Role::kCaption: return "caption";
    case Role::kTitle: return "title";
    case Role::kReferenceHeading: return "reference_heading";
    case Role::kReferenceEntry: return "reference_entry";
    case Role::kBackMatter: return "back_matter";
    case Role::kBodyText: return "body_text";
    case Role::kSkipped: return "skipped";
  }
  return "body_text";
}

std::vector<std::size_t> judged_paragraphs(const DocumentView& view, const std::vector<ParaRecord>& records) {
  std::vector<std::size_t> out;
  const std::optional<std::size_t> start = view.body_start();
  if (!start) return out;
  std::size_t end = view.size();
  if (const auto r = view.ref_start()) end = std::min(end, *r);
  if (const auto b = view.back_start()) end = std::min(end, *b);
  const std::set<std::size_t> demoted = _demoted_chapter_indices(records);
  for (std::size_t i = *start; i < end; ++i) {
    const ParaView& v = view[i];
    const bool heading = v.role == Role::kHeading && v.heading_level >= 1 && v.heading_level <= 3;
    if ((heading || v.role == Role::kBodyText) && !demoted.count(i)) out.push_back(i);
  }
  return out;
}

ShownFormat shown_format(const ParaView& v) {
  // (key, count) tallies in first-met order.
  struct Font {
    std::string key, written;
    std::size_t n = 0;
  };
  std::vector<Font> fonts;
  std::vector<std::pair<int, std::size_t>> sizes;
  std::size_t bold = 0, visible_all = 0;
  for (const RunView& r : v.runs) {
    std::size_t cjk = 0, visible = 0;
    for (std::size_t i = 0; i < r.text.size();) {
      const char32_t c = pyc::next_cp(r.text, i);
      if (pyc::is_space(c)) continue;
      ++visible;
      if (is_cjk(c)) ++cjk;
    }
    visible_all += visible;
    if (r.format.bold) bold += visible;
    if (cjk != 0 && !r.format.east_asia.empty()) {
      std::string key = canonical_font(r.format.east_asia);
      auto it = std::find_if(fonts.begin(), fonts.end(), [&](const Font& f) { return f.key == key; });
      if (it == fonts.end()) it = fonts.insert(fonts.end(), Font{std::move(key), r.format.east_asia});
      it->n += cjk;
    }
    if (visible != 0 && r.format.sz) {
      auto it = std::find_if(sizes.begin(), sizes.end(), [&](const auto& t) { return t.first == *r.format.sz; });
      if (it == sizes.end()) it = sizes.insert(sizes.end(), {*r.format.sz, 0});
      it->second += visible;
    }
  }
  ShownFormat out;
  std::size_t most = 0;
  for (const Font& f : fonts)
    if (f.n > most) {
      most = f.n;
      out.east_asia = f.written;
    }
  most = 0;
  for (const auto& [sz, n] : sizes)
    if (n > most) {
      most = n;
      out.sz = sz;
    }
  out.bold = visible_all != 0 && bold * 2 > visible_all;
  return out;
}

std::optional<double> first_line_chars(const PropMap& ppr, std::optional<int> sz_half_points) {
  if (!ppr.is_object()) return std::nullopt;
  auto num = [&](const char* key) -> std::optional<double> {
    auto it = ppr.find(key);
    if (it == ppr.end() || !it->is_string()) return std::nullopt;
    return read_measure(it->get_ref<const std::string&>(), Unit::Twip);
  };
  // Word reads a value in characters of 0 as none, and the twips then count
  // (no indent when there are none).
  const std::optional<double> chars = num("firstLineChars");
  const std::optional<double> hanging_chars = num("hangingChars");
  if (chars && *chars != 0) return *chars / 100.0;
  if (hanging_chars && *hanging_chars != 0) return -*hanging_chars / 100.0;
  std::optional<double> twips = num("firstLine");
  if (!twips) {
    if (auto h = num("hanging")) twips = -*h;
  }
  if (!twips) return chars || hanging_chars ? std::optional<double>(0.0) : std::nullopt;
  if (!sz_half_points || *sz_half_points <= 0) return std::nullopt;
  return *twips / (*sz_half_points * 10.0);
}

bool is_back_matter_title(std::string_view text) {
  // Every title opens with one of a few characters: most lines are spared
  // the pattern.
  const std::string_view head = pyc::strip_view(text);
  if (head.empty() || head.size() > 160) return false;
  std::size_t at = 0;
  const char32_t c = pyc::next_cp(head, at);
  switch (c) {
    case U'致': case U'谢': case U'鸣': case U'附': case U'作': case U'个': case U'攻':
    case U'a': case U'A':
      break;
    default:
      return false;
  }
  const std::string t = pyc::lower(pyc::remove_space(text));
  if (t.empty() || pyc::cp_len(t) > 40) return false;
  static const pyc::re::Pattern kTitle{
      R"(^(?:致谢|致辞|谢辞|鸣谢|acknowledge?ments?|附录|appendix|appendices|作者简介|个人简介|作者简历|攻读.{0,20}期间.*)(?:$|[a-z0-9一二三四五六七八九十ⅰ-ⅻ：:（(]))"};
  if (kTitle.match(t)) return true;
  return false;
}

bool continues_reference_entry(std::string_view previous, std::string_view text) {
  const std::string_view t = pyc::strip_view(text);
  if (t.empty()) return false;
  if (url_doi_pages_re().match(t)) return true;
  const std::string_view prev = pyc::strip_view(previous);
  if (prev.empty()) return false;
  return !(pyc::endswith(prev, ".") || pyc::endswith(prev, "。") || pyc::endswith(prev, "．"));
}

DocumentView::DocumentView(const xml::Element* root, const std::vector<ParaRecord>& records, const StyleMap& styles,
                           const xml::Element* styles_root, const xml::Element* numbering_root,
                           const xml::Element* theme_root)
    : DocumentView(
          root, [&records]() -> const std::vector<ParaRecord>& { return records; }, styles, styles_root,
          numbering_root, theme_root) {}

DocumentView::DocumentView(const xml::Element* root, const std::function<const std::vector<ParaRecord>&()>& records_of,
                           const StyleMap& styles, const xml::Element* styles_root,
                           const xml::Element* numbering_root, const xml::Element* theme_root) {
  // First what each paragraph shows, from the tree alone.
  const std::vector<Found> found = walk(root, has_outline_toc_);
  std::vector<const xml::Element*> elements;
  elements.reserve(found.size());
  for (const Found& f : found) elements.push_back(f.p);
  paras_.resize(found.size());
  // What each paragraph shows, in a few stretches of paragraphs read side by
  // side on a large document (each with resolvers of its own: a resolver
  // keeps its chains for one thread).
  const auto read_stretch = [&](std::size_t first, std::size_t last) {
    ParaFormats para_formats(styles, styles_root);
    RunFormats run_formats(styles, styles_root, theme_root);
    struct Piece {
      const xml::Element* run;
      std::size_t at, size;
      RunFormat format;
    };
    std::vector<Piece> pieces;  // of one paragraph, reused
    for (std::size_t i = first; i < last; ++i) {
      ParaView& v = paras_[i];
      v.p = found[i].p;
      v.place = found[i].place;
      if (const xml::Element* ppr = xml::first_child(v.p, W, "pPr"))
        if (const xml::Element* ps = xml::first_child(ppr, W, "pStyle")) v.style = xml::attr(ps, W, "val");
      v.ppr = para_formats.of(v.p);
      bool formula = false;
      pieces.clear();
      own_runs(v.p, [&](const xml::Element* r) {
        if (holds_formula(r)) {
          formula = true;
          return;
        }
        bool picture = false;
        const std::size_t at = v.text.size();
        append_run_text(v.text, r, picture);
        if (picture) v.has_picture = true;
        if (v.text.size() == at) return;
        pieces.push_back(Piece{r, at, v.text.size() - at, run_formats.of(r, v.style)});
      });
      // The paragraph's text is whole: its runs may view it now.
      v.runs.reserve(pieces.size());
      const std::string_view whole(v.text);
      for (Piece& piece : pieces)
        v.runs.push_back(RunView{piece.run, whole.substr(piece.at, piece.size), std::move(piece.format)});
      if (formula && pyc::strip_view(v.text).empty()) v.has_picture = true;  // a formula line is no empty line
    }
  };
  const std::size_t stretches = pyc::stretch_count(found.size(), kParagraphsPerStretch, kMaxStretches);
  // The labels are counted meanwhile, in document order.
  pyc::in_stretches(found.size(), stretches, read_stretch, [&] {
    labels_ = std::make_unique<NumberingLabels>(numbering_root, elements, &styles, NumberingLabels::Source::kStyleChain);
  });
  bool any_label = false;
  for (ParaView& v : paras_) {
    v.numbering = labels_->of(v.p);
    if (v.numbering && v.numbering->text) {
      v.label_text = *v.numbering->text + (v.numbering->suff == "nothing" ? "" : " ") + v.text;
      v.labelled = v.label_text;
      any_label = true;
    } else {
      v.labelled = v.text;
    }
  }

  // Then the roles, which rest on the paragraph records too.
  const std::vector<ParaRecord>& records = records_of();
  const std::size_t n = std::min(found.size(), records.size());
  paras_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    paras_[i].outline_level = records[i].outline_level;
    if (records[i].has_image) paras_[i].has_picture = true;
  }

  // The body start and the reference heading, read with the labels Word shows.
  std::vector<ParaRecord> light;
  const std::vector<ParaRecord>* judged = &records;
  // Lists of symbols and the like that share the chapters' heading style
  // come before the body: they never start it.
  std::vector<bool> front_title(n, false);
  bool any_front_title = false;
  for (std::size_t i = 0; i < n; ++i)
    if (records[i].outline_level == 0 && is_front_matter_title(paras_[i].labelled))
      front_title[i] = any_front_title = true;
  if (any_label || any_front_title || records.size() != n) {
    light.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      ParaRecord r;
      if (!front_title[i]) r.text = std::string(paras_[i].labelled);
      r.style = records[i].style;
      r.in_table = records[i].in_table;
      r.in_toc = records[i].in_toc;
      r.in_toc_field = records[i].in_toc_field;
      r.outline_level = records[i].outline_level;
      r.heading_style = records[i].heading_style;
      r.has_image = records[i].has_image;
      light.push_back(std::move(r));
    }
    judged = &light;
  }
  // They rest on the records alone: on a large document they are read
  // beside the contents lines and the heading levels, which need neither.
  std::optional<std::size_t> body_or_fallback;
  const auto read_starts = [&] {
    body_start_ = find_body_start(*judged);
    if (body_start_) body_start_ = glued_first_chapter(*judged, *body_start_);
    ref_start_ = find_ref_start(*judged);
    body_or_fallback = body_start_ ? body_start_ : find_body_start_or_fallback(*judged);
  };
  std::future<void> starts = pyc::beside_if(n >= kParagraphsPerStretch, read_starts);

  // Contents lines and lists of figures; the places that hold no role of
  // the running text.
  StyleFlagsMemo style_flags(styles);
  std::vector<bool> contents(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    ParaView& v = paras_[i];
    const ParaRecord& rec = (*judged)[i];
    if (v.place == Place::kFallback) {
      v.role = Role::kSkipped;
      continue;
    }
    if (found[i].figures || style_flags.of(v.style).figures) {
      v.role = Role::kListOfFigures;
      contents[i] = true;
    } else if (rec.in_toc || rec.in_toc_field ||
               (pyc::cp_len(pyc::strip_view(rec.text)) <= kMaxContentsChars && is_toc_matter(rec))) {
      v.role = Role::kContents;
      contents[i] = true;
    }
  }

  // Heading levels: by outline level or style, by Word's numbering, or by
  // the typed number; numbered list items (「N、」, 「N.」, typed or Word's)
  // are no chapter titles where the document's chapters take another form.
  std::vector<int> level(n, 0);
  std::vector<bool> list_item(n, false);
  bool other_level_one = false;
  for (std::size_t i = 0; i < n; ++i) {
    const ParaView& v = paras_[i];
    if (v.place != Place::kBody || contents[i]) continue;
    const std::string t = pyc::strip(v.labelled);
    if (t.empty() || is_caption_line(t, v.style, style_flags)) continue;
    if (sub_figure_re().match(t)) continue;  // 「（a）…（b）…」 under a figure
    int lv = 0;
    if (v.outline_level) lv = *v.outline_level + 1;
    if (!lv) lv = style_flags.of(v.style).builtin_level;
    if (lv) {
      if (_looks_like_body_despite_heading_style(t)) lv = 0;
      // A dotted number of two or more parts tells the level better than a
      // style given to every heading alike.
      if (lv && dotted_re().match(t))
        if (const std::optional<int> d = detect_heading(t).level; d && *d >= 2) lv = *d;
    } else {
      lv = numbering_level(v.numbering);
      if (!lv) {
        if (const std::optional<int> d = detect_heading(t).level) lv = *d;
        // A typed 「N、」, or Word's 「N.」 label of a list.
        list_item[i] = lv == 1 && (v.numbering ? list_item_re() : enum_comma_re()).match(t);
      }
      if (lv && (sentence_end(t) || pyc::cp_len(t) > kMaxHeadingChars || _looks_like_body_despite_heading_style(t) ||
                 calculation_re().search(t)))
        lv = 0;
    }
    level[i] = lv;
  }
  // Typed 「N.」 lines that follow one another closely (N, then N + 1 within
  // eight paragraphs) are the items of a list, as a list whose Word
  // numbering was turned into text reads; chapters stand further apart.
  {
    std::vector<std::pair<std::size_t, std::int64_t>> typed_dots;  // index, number
    for (std::size_t i = 0; i < n; ++i) {
      if (level[i] != 1 || paras_[i].numbering || list_item[i]) continue;
      const std::string t = pyc::strip(paras_[i].labelled);
      if (!list_item_re().match(t)) continue;
      std::size_t digits = 0;
      while (digits < t.size() && digits < 6 && t[digits] >= '0' && t[digits] <= '9') ++digits;
      if (const std::optional<std::int64_t> num = pyc::parse_int(t.substr(0, digits))) typed_dots.emplace_back(i, *num);
    }
    constexpr std::size_t kListGap = 8;
    for (std::size_t k = 0; k + 1 < typed_dots.size(); ++k) {
      const auto& [a, na] = typed_dots[k];
      const auto& [b, nb] = typed_dots[k + 1];
      if (nb == na + 1 && b - a <= kListGap) list_item[a] = list_item[b] = true;
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    if (level[i] == 1 && !list_item[i]) other_level_one = true;
  if (other_level_one)
    for (std::size_t i = 0; i < n; ++i)
      if (list_item[i]) level[i] = 0;
  starts.get();

  // The first back-matter title after the body start.
  if (body_or_fallback) {
    for (std::size_t i = *body_or_fallback + 1; i < n; ++i) {
      const ParaView& v = paras_[i];
      if (contents[i] || v.place != Place::kBody) continue;
      if (is_back_matter_title(v.labelled)) {
        back_start_ = i;
        break;
      }
    }
  }

  // The body start is the first chapter's title, whatever its number reads as.
  if (body_start_ && !level[*body_start_]) level[*body_start_] = 1;

  // The reference list's end: entries start with a label (typed or Word's);
  // a paragraph without one continues the entry before it by the
  // continuation rule; a list without labels runs paragraph by paragraph.
  if (ref_start_) {
    std::size_t i = *ref_start_ + 1;
    std::optional<std::string> last;
    std::optional<bool> labelled_list;
    // The next paragraph after `k` that shows text, or n.
    auto next_shown = [&](std::size_t k) {
      while (++k < n && (paras_[k].place == Place::kFallback || pyc::strip_view(paras_[k].text).empty())) {
      }
      return k;
    };
    for (; i < n; ++i) {
      const ParaView& v = paras_[i];
      if (v.place == Place::kFallback || v.place == Place::kTextBox) continue;
      if (v.place == Place::kTableCell) break;
      const std::string t = pyc::strip(v.text);
      if (t.empty()) {
        if (v.has_picture) break;
        // An empty line ends the list when the next line is no entry.
        const std::size_t k = next_shown(i);
        if (k >= n || !has_reference_label(paras_[k]) || paras_[k].place != Place::kBody) break;
        continue;
      }
      if (is_back_matter_title(t) || reference_guidance_re().match(t)) break;
      const bool label = has_reference_label(v);
      if (level[i] && !label) {
        // A new chapter or a structural title ends the list, and so does any
        // other heading (「外文资料」); a note in a heading's look right under
        // the heading (「（10 ~ 20篇）」) does not.
        if (detect_heading(t).level || v.numbering || is_structural_title(t) || last || !is_bracketed_note(t)) break;
        continue;
      }
      if (!labelled_list) labelled_list = label;
      if (label || !*labelled_list) {
        last = t;
        continue;
      }
      // A line without a label continues the entry before it; so does one
      // after which the numbered entries go on (an entry broken after 「et al.」).
      if (last && (continues_reference_entry(*last, t) || (next_shown(i) < n && has_reference_label(paras_[next_shown(i)])))) {
        last = t;
        continue;
      }
      break;
    }
    ref_end_ = i;
  }

  // The roles, first that applies.
  const std::size_t text_end = std::min(ref_start_.value_or(n), back_start_.value_or(n));
  bool prev_caption = false, after_table = false;  // of the last paragraph that showed text
  for (std::size_t i = 0; i < n; ++i) {
    ParaView& v = paras_[i];
    if (v.role == Role::kSkipped || contents[i]) continue;
    if (i > 0 && v.place == Place::kBody) {
      // What stood before this paragraph: a caption, or a table's last cell.
      for (std::size_t k = i; k-- > 0;) {
        const ParaView& b = paras_[k];
        if (b.place == Place::kFallback || b.place == Place::kTextBox) continue;
        if (b.place == Place::kTableCell) {
          after_table = true;
          prev_caption = false;
          break;
        }
        if (pyc::strip_view(b.text).empty() && !b.has_picture) continue;
        after_table = false;
        prev_caption = b.role == Role::kCaption;
        break;
      }
    }
    const std::string t = pyc::strip(v.labelled);
    if (t.empty()) {
      v.role = v.has_picture ? Role::kFigure : Role::kEmpty;
      continue;
    }
    if ((v.has_picture && (pyc::strip_view(v.text).empty() || equation_number_re().match(pyc::strip_view(v.text)))) ||
        typed_equation_re().match(t)) {
      v.role = Role::kFigure;  // a picture, or an equation with its number
      continue;
    }
    bool mono = style_flags.of(v.style).code;
    if (!mono && !v.runs.empty()) {
      mono = true;
      bool any = false;
      for (const RunView& r : v.runs) {
        if (pyc::strip_view(r.text).empty()) continue;
        any = true;
        if (!is_monospace_font(r.format.ascii) && !is_monospace_font(r.format.east_asia)) {
          mono = false;
          break;
        }
      }
      mono = mono && any;
    }
    if (mono) {
      v.role = Role::kCode;
    } else if (v.place == Place::kTextBox) {
      v.role = Role::kTextBox;
    } else if (v.place == Place::kTableCell) {
      v.role = Role::kTableCell;
    } else if (body_start_ && i < *body_start_) {
      v.role = Role::kFrontMatter;
    } else if (ref_start_ && i == *ref_start_) {
      v.role = Role::kReferenceHeading;
    } else if (level[i]) {
      v.role = Role::kHeading;
      v.heading_level = level[i];
    } else if (is_caption_line(t, v.style, style_flags) ||
               ((prev_caption || after_table) && may_open_caption(t) && caption_opening_re().match(t))) {
      v.role = Role::kCaption;
    } else if (ref_start_ && i > *ref_start_ && i < ref_end_.value_or(n)) {
      v.role = Role::kReferenceEntry;
    } else if (back_start_ && i >= *back_start_) {
      v.role = Role::kBackMatter;
    } else if (is_structural_title(t) && pyc::cp_len(t) <= 20) {
      v.role = Role::kTitle;
    } else if (!body_start_ && !body_or_fallback) {
      v.role = Role::kBodyText;
    } else if (body_or_fallback && i < *body_or_fallback) {
      v.role = Role::kFrontMatter;
    } else if (i < text_end) {
      v.role = Role::kBodyText;
    } else {
      v.role = Role::kBackMatter;
    }
  }
}

}  // namespace zudovudud
