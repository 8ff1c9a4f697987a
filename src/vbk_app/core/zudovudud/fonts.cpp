// Font names, Chinese size names and drawing units.
#include <algorithm>
#include <array>
#include <string_view>

#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {
namespace {

// Known Chinese font names, lower case.
constexpr std::array<std::string_view, 52> kCjkFontNames = {
    "dengxian",       "fangsong",       "fangsong gbk", "fangzheng",       "fzshusong",
    "heiti sc",       "kaiti",          "kaiti sc",     "microsoft yahei", "microsoft yahei light",
    "noto sans cjk",  "noto serif cjk", "nsimsun",      "pingfang sc",     "pingfang tc",
    "simhei",         "simsun",         "songti sc",    "source han sans", "source han serif",
    "stfangsong",     "stheiti",        "stkaiti",      "stsong",          "stxihei",
    "stzhongsong",    "yahei",          "仿宋",         "华文中宋",        "华文仿宋",
    "华文宋体",       "华文楷体",       "华文黑体",     "姚体",            "宋体",
    "幼圆",           "微软雅黑",       "微软雅黑 light", "思源宋体",      "思源黑体",
    "文泉驿",         "新宋体",         "方正书宋",     "方正仿宋",        "方正楷体",
    "方正黑体",       "楷体",           "琥珀",         "等线",            "苹方",
    "隶书",           "黑体",
};

// Fragments that mark a Chinese font even when the exact set lacks the name.
constexpr std::array<std::string_view, 18> kCjkFontFragments = {
    "song",     "hei",         "kai",    "fang",    "simsun",    "simhei",
    "yahei",    "kaiti",       "fangsong", "stzhongsong", "stkaiti", "stsong",
    "stxihei",  "pingfang",    "source han", "noto serif cjk", "noto sans cjk", "dengxian",
};

}  // namespace

// Rows run from the largest size to the smallest. The second number is twice the third, so half
// sizes stay whole there: 五号 is 10.5 and 21. The flag is true just where the third number is
// whole. Keep all three in step when changing a row.
const std::array<ChineseSize, 16> SIZE_MAP = {{
    {"初号", 84, 42, true},  {"小初", 72, 36, true},  {"一号", 52, 26, true},
    {"小一", 48, 24, true},  {"二号", 44, 22, true},  {"小二", 36, 18, true},
    {"三号", 32, 16, true},  {"小三", 30, 15, true},  {"四号", 28, 14, true},
    {"小四", 24, 12, true},  {"五号", 21, 10.5, false}, {"小五", 18, 9, true},
    {"六号", 15, 7.5, false}, {"小六", 13, 6.5, false}, {"七号", 11, 5.5, false},
    {"八号", 10, 5, true},
}};

// Matches the whole name byte for byte, without trimming. The pointer leads into SIZE_MAP itself,
// so the caller must not free it; an unknown name gives null.
const ChineseSize* size_by_name(std::string_view name) {
  for (const auto& s : SIZE_MAP)
    if (s.name == name) return &s;
  return nullptr;
}

bool is_cjk_font(std::optional<std::string_view> name) {
  if (!name || name->empty()) return false;
  std::string trimmed = pyc::strip(*name);
  if (trimmed.empty()) return false;
  // Both tables are in lower case, so "SimSun" has to become "simsun" before either lookup.
  std::string low = pyc::lower(trimmed);
  if (std::find(kCjkFontNames.begin(), kCjkFontNames.end(), std::string_view(low)) != kCjkFontNames.end())
    return true;
  // Catches variants missing from the exact list: "FangSong_GB2312" matches through "fang". The
  // fragments are all Latin, so a name written wholly in Chinese characters can match only in the
  // exact list above.
  for (std::string_view frag : kCjkFontFragments)
    if (low.find(frag) != std::string::npos) return true;
  return false;
}

// The name comes back as given, since trimming and lower-casing happen only on the copy inside
// is_cjk_font: " Arial " keeps its spaces, while "SimSun" gives nullopt.
std::optional<std::string> normalize_en_font(std::optional<std::string_view> name) {
  if (!name || name->empty() || is_cjk_font(name)) return std::nullopt;
  return std::string(*name);
}

bool _is_cjk(std::string_view ch) {
  if (ch.empty()) return false;
  // Only the first code point decides, so "宋A" is judged by 宋 alone.
  std::u32string cps = pyc::to_u32(pyc::cp_prefix(ch, 1));
  return !cps.empty() && is_cjk(cps[0]);
}

}  // namespace zudovudud
