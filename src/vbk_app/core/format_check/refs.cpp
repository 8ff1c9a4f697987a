// The reference pass of the older profile check: numbering gaps, entries
// without a year and entries without a type mark.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format_check/format_check.hpp"
#include "pyc/num.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"

namespace format_check {

namespace {

// Finds the reference list in the joined paragraph texts, cuts it into entries at the number
// marks, and reports gaps in the numbering and entries that lack a year or a type mark. The
// entries are views into the segment text, which therefore has to stay alive and unchanged until
// the last finding is built.
constexpr std::size_t kSegmentChars = 4000;
constexpr std::size_t kMaxListedMissing = 20;

}  // namespace

std::vector<Issue> _check_refs(const std::vector<zudovudud::ParaRecord>& paras) {
  const pyc::re::Pattern& kNumberMark = zudovudud::ref_number_re();
  static const pyc::re::Pattern kTypeMark{R"(\[[JMDCN]\])"};

  std::vector<std::string> texts;
  texts.reserve(paras.size());
  for (const zudovudud::ParaRecord& p : paras) texts.push_back(p.text);
  const std::string all = pyc::join(texts, "\n");
  const std::size_t at = all.find("参考文献");
  if (at == std::string::npos) return {};
  // The start is a byte offset but the length is counted in code points, so the cut cannot split a
  // Chinese character, which takes several bytes in UTF-8.
  const std::string seg = pyc::cp_prefix(std::string_view(all).substr(at), kSegmentChars);

  const std::vector<pyc::re::Match> marks = kNumberMark.finditer(seg);
  // Numbers are kept as decimal texts: a bracketed date or a longer digit run
  // exceeds any machine integer.
  std::vector<std::string> nums;
  std::vector<std::string_view> entries;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    nums.push_back(pyc::parse_int_digits(marks[i].group(1)).value_or("0"));
    const std::size_t start = marks[i].start();
    std::size_t end = i + 1 < marks.size() ? marks[i + 1].start() : seg.size();
    // An entry ends at the next mark or at the end of its line, whichever comes first: with marks
    // at 0 and 40 and a line feed at 39, it covers bytes 0 to 39, the last excluded. Without a
    // line feed, find gives npos, which the inner min brings back to the segment's size.
    end = std::min(end, std::min(seg.find('\n', start), seg.size()));
    entries.push_back(std::string_view(seg).substr(start, end - start));
  }

  std::vector<Issue> out;
  if (!nums.empty()) {
    // Asks for one number more than is listed: a 21st missing number is not printed, it only shows
    // that the list goes on and needs the ellipsis.
    const std::vector<std::string> missing = zudovudud::missing_numbers(nums, kMaxListedMissing + 1);
    if (!missing.empty()) {
      std::string list;
      for (std::size_t i = 0; i < missing.size() && i < kMaxListedMissing; ++i)
        list += (i ? ", " : "") + missing[i];
      if (missing.size() > kMaxListedMissing) list += ", …";
      out.push_back({"中", "参考文献", "参考文献编号不连续，缺 [" + list + "]", "ref-reformat 重排并补连续编号"});
    }
  }
  for (std::string_view entry : entries) {
    const std::string excerpt = pyc::cp_prefix(pyc::strip(entry), 30);
    // The year and the type mark are tested independently, so one entry can give two findings,
    // each with the same excerpt of at most 30 characters.
    if (!zudovudud::find_publication_year(entry))
      out.push_back({"低", "参考文献", "条目缺出版年：「" + excerpt + "」", "ref-reformat 补全并规范"});
    if (!kTypeMark.search(entry))
      out.push_back({"低", "参考文献", "条目缺文献类型标记 [J]/[M] 等：「" + excerpt + "」",
                     "ref-reformat 按 GB/T 7714 标注类型"});
  }
  return out;
}

}  // namespace format_check
