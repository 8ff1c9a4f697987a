// Font names that name one font, and the run formatting that Word shows,
// resolved from the run through its styles to the document defaults.
#include <array>
#include <climits>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

// --- font names ----------------------------------------------------------------

namespace {

// A spelling, lower case and without blanks, and the font's one name.
struct FontAlias {
  std::string_view spelling, name;
};
constexpr std::array<FontAlias, 18> kFontAliases = {{
    {"宋体", "宋体"},
    {"simsun", "宋体"},
    {"黑体", "黑体"},
    {"simhei", "黑体"},
    {"楷体", "楷体"},
    {"kaiti", "楷体"},
    {"kaiti_gb2312", "楷体"},
    {"楷体_gb2312", "楷体"},
    {"仿宋", "仿宋"},
    {"fangsong", "仿宋"},
    {"fangsong_gb2312", "仿宋"},
    {"仿宋_gb2312", "仿宋"},
    {"微软雅黑", "微软雅黑"},
    {"microsoftyahei", "微软雅黑"},
    {"新宋体", "新宋体"},
    {"nsimsun", "新宋体"},
    {"等线", "等线"},
    {"dengxian", "等线"},
}};

// Lower case.
constexpr std::array<std::string_view, 8> kMonospaceFonts = {
    "consolas", "courier new", "courier", "menlo", "monaco", "source code pro", "dejavu sans mono", "lucida console",
};

}  // namespace

std::string canonical_font(std::string_view name) {
  // Only ASCII letters have a case here; the Chinese spellings stay as they are.
  const std::string key = pyc::ascii_lower(pyc::remove_space(name));
  for (const FontAlias& alias : kFontAliases)
    if (key == alias.spelling) return std::string(alias.name);
  return std::string(name);
}

bool same_font(std::string_view a, std::string_view b) { return canonical_font(a) == canonical_font(b); }

bool is_monospace_font(std::string_view name) {
  const std::string key = pyc::ascii_lower(name);
  for (std::string_view mono : kMonospaceFonts)
    if (key == mono) return true;
  return false;
}

// --- effective run formatting -----------------------------------------------------

namespace {

// What one level, or a chain of levels, states of each property; unset where
// nothing does.
struct Stated {
  std::optional<std::string> east_asia, ascii;
  std::optional<int> sz;
  std::optional<bool> bold;

  bool empty() const { return !east_asia && !ascii && !sz && !bold; }
  // Takes from `farther` what this one leaves unset.
  void fill_from(const Stated& farther) {
    if (!east_asia) east_asia = farther.east_asia;
    if (!ascii) ascii = farther.ascii;
    if (!sz) sz = farther.sz;
    if (!bold) bold = farther.bold;
  }
};

// The typefaces of the theme's minor and major fonts ("" where the theme has none).
struct ThemeFonts {
  std::string minor_east_asia, major_east_asia, minor_latin, major_latin;
};

// The non-empty `typeface` of a DrawingML font element, or "".
std::string typeface(const xml::Element* el) {
  if (!el) return {};
  return xml::attr_plain(el, "typeface").value_or(std::string());
}

// From a:majorFont or a:minorFont: the East-Asian typeface (the "Hans" script
// entry, else a:ea) and the Latin one.
std::pair<std::string, std::string> theme_pair(const xml::Element* font) {
  if (!font) return {};
  std::string east_asia;
  for (const xml::Element* f : xml::children(font, "{" + A + "}font")) {
    if (xml::attr_plain(f, "script") == "Hans") {
      east_asia = typeface(f);
      break;
    }
  }
  if (east_asia.empty()) east_asia = typeface(xml::first_child(font, A, "ea"));
  return {std::move(east_asia), typeface(xml::first_child(font, A, "latin"))};
}

ThemeFonts theme_fonts(const xml::Element* theme_root) {
  ThemeFonts out;
  const xml::Element* scheme = xml::first_child(xml::first_child(theme_root, A, "themeElements"), A, "fontScheme");
  if (!scheme) return out;
  std::tie(out.minor_east_asia, out.minor_latin) = theme_pair(xml::first_child(scheme, A, "minorFont"));
  std::tie(out.major_east_asia, out.major_latin) = theme_pair(xml::first_child(scheme, A, "majorFont"));
  return out;
}

// The font that w:rFonts names with `local` (non-empty), else through its
// theme attribute `theme_local`; unset when neither gives a name.
std::optional<std::string> font_of(const xml::Element* rfonts, std::string_view local, std::string_view theme_local,
                                   const ThemeFonts& theme) {
  if (auto v = xml::attr(rfonts, W, local); v && !v->empty()) return v;
  const std::optional<std::string> which = xml::attr(rfonts, W, theme_local);
  if (!which) return std::nullopt;
  const std::string* face = nullptr;
  if (theme_local == "eastAsiaTheme") {
    if (*which == "minorEastAsia") face = &theme.minor_east_asia;
    if (*which == "majorEastAsia") face = &theme.major_east_asia;
  } else if (*which == "minorHAnsi" || *which == "minorAscii") {
    face = &theme.minor_latin;
  } else if (*which == "majorHAnsi" || *which == "majorAscii") {
    face = &theme.major_latin;
  }
  if (!face || face->empty()) return std::nullopt;
  return *face;
}

// The value of one to six ASCII digits, the common form of a size; nullopt
// for anything else, which read_measure reads.
std::optional<int> small_whole(std::optional<std::string_view> text) {
  if (!text || text->empty() || text->size() > 6) return std::nullopt;
  int v = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// What the w:rPr `rpr` (null: nothing) states.
Stated stated_by(const xml::Element* rpr, const ThemeFonts& theme) {
  Stated out;
  if (!rpr) return out;
  if (const xml::Element* rf = xml::first_child(rpr, W, "rFonts")) {
    out.east_asia = font_of(rf, "eastAsia", "eastAsiaTheme", theme);
    out.ascii = font_of(rf, "ascii", "asciiTheme", theme);
  }
  if (const xml::Element* sz = xml::first_child(rpr, W, "sz")) {
    // Half-points, whole as Word stores them; a negative or unreadable size is no size.
    std::string scratch;
    const std::optional<std::string_view> text = xml::attr_view(sz, W, "val", scratch);
    if (const std::optional<int> whole = small_whole(text)) {
      out.sz = whole;
    } else {
      const std::optional<double> v = read_measure(text, Unit::HalfPoint);
      if (v && *v >= 0 && *v < static_cast<double>(INT_MAX)) out.sz = static_cast<int>(pyc::round_int(*v));
    }
  }
  if (const xml::Element* b = xml::first_child(rpr, W, "b")) {
    const std::optional<std::string> v = xml::attr(b, W, "val");
    out.bold = on_off_value(v ? std::optional<std::string_view>(*v) : std::nullopt);
  }
  return out;
}

RunFormat format_of(const Stated& s) {
  RunFormat out;
  out.east_asia = s.east_asia.value_or(std::string());
  out.ascii = s.ascii.value_or(std::string());
  out.sz = s.sz;
  out.bold = s.bold.value_or(false);
  return out;
}

}  // namespace

struct RunFormats::Impl {
  Impl(const StyleMap& styles, const xml::Element* styles_root, const xml::Element* theme_root)
      : styles(styles), theme(theme_fonts(theme_root)) {
    if (!styles_root) return;
    // As in the style map, a later style of a repeated id replaces the earlier.
    for (const xml::Element* st : xml::children(styles_root, WR + "style"))
      if (const std::optional<std::string> sid = xml::attr(st, WR + "styleId"))
        rpr[*sid] = xml::first_child(st, W, "rPr");
    if (const xml::Element* rd = xml::first_child(xml::first_child(styles_root, W, "docDefaults"), W, "rPrDefault"))
      defaults = stated_by(xml::first_child(rd, W, "rPr"), theme);
  }

  // The chain of `style_id` ("": the empty chain): each property from the
  // style itself, else from its base's chain.
  const Stated& chain(std::string_view style_id) {
    auto own = [&](std::string_view id) {
      auto it = rpr.find(std::string(id));
      return stated_by(it == rpr.end() ? nullptr : it->second, theme);
    };
    const std::size_t n = resolve_based_on(
        style_id, index, [&](std::string_view id) { return styles.get(std::string(id)) != nullptr; },
        [&](std::string_view id) -> std::optional<std::string_view> {
          const StyleRecord* rec = styles.get(std::string(id));
          if (!rec->basedOn) return std::nullopt;
          return std::string_view(*rec->basedOn);
        },
        [&](std::string_view id, std::size_t base) {
          Stated s = own(id);
          if (s.empty()) return base;  // the base's chain, shared
          s.fill_from(chains[base]);
          chains.push_back(std::move(s));
          return chains.size() - 1;
        },
        [&](const std::vector<std::string_view>& cycle) {
          Stated walked;
          for (std::string_view id : cycle) walked.fill_from(own(id));
          chains.push_back(std::move(walked));
          return chains.size() - 1;
        });
    return chains[n];
  }

  // The character style's chain over the paragraph style's over the document
  // defaults, made once per pair.
  const Stated& levels(std::optional<std::string_view> para_style, std::string_view char_style) {
    const std::string_view para =
        para_style && !para_style->empty() ? *para_style : std::string_view(styles.default_paragraph_style());
    // No style id holds a NUL, so the pair's key is unambiguous.
    // Runs of one paragraph mostly share their pair: the last one is kept.
    if (last && para == last_para && char_style == last_char) return *last;
    key.assign(para);
    key.push_back('\0');
    key.append(char_style);
    last_para.assign(para);
    last_char.assign(char_style);
    if (auto it = pairs.find(key); it != pairs.end()) return *(last = &it->second);
    Stated s = chain(char_style);
    s.fill_from(chain(para));
    s.fill_from(defaults);
    return *(last = &pairs.emplace(key, std::move(s)).first->second);
  }

  const StyleMap& styles;
  const ThemeFonts theme;
  std::unordered_map<std::string, const xml::Element*> rpr;  // style id -> its own w:rPr
  Stated defaults;
  std::deque<Stated> chains{Stated{}};                    // [0] is the empty chain; chains are shared
  std::unordered_map<std::string, std::size_t> index;     // style id -> its chain in chains
  std::unordered_map<std::string, Stated> pairs;          // paragraph style, NUL, character style -> levels
  std::string key;                                        // the pair's key, kept to spare an allocation a run
  const Stated* last = nullptr;                           // the levels of the pair asked for last
  std::string last_para, last_char;
};

RunFormats::RunFormats(const StyleMap& styles, const xml::Element* styles_root, const xml::Element* theme_root)
    : impl_(new Impl(styles, styles_root, theme_root)) {}

RunFormats::~RunFormats() { delete impl_; }

RunFormat RunFormats::of(const xml::Element* r, std::optional<std::string_view> para_style) {
  const xml::Element* rpr = xml::first_child(r, W, "rPr");
  std::string scratch;
  std::string_view char_style;
  if (const xml::Element* rs = xml::first_child(rpr, W, "rStyle"))
    char_style = xml::attr_view(rs, W, "val", scratch).value_or(std::string_view());
  const Stated& farther = impl_->levels(para_style, char_style);
  if (!rpr) return format_of(farther);
  // Most runs state a size or nothing: what they state is read without
  // copying the levels' names first.
  Stated own = stated_by(rpr, impl_->theme);
  own.fill_from(farther);
  return format_of(own);
}

RunFormat RunFormats::of_paragraph(std::optional<std::string_view> para_style) {
  return format_of(impl_->levels(para_style, ""));
}

}  // namespace zudovudud
