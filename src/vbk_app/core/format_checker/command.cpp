// The checker's command line: "format-checker 论文.docx [--json] [-o
// report.md] [--profile p.json]", with the Markdown check report and the JSON
// summary.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "format_profile/format_profile.hpp"
#include "pyc/args.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace format_checker {

namespace {

using pyc::json::member;
using pyc::json::shown;

// The text main prints when the arguments do not add up to a run; _usage_text hands out the same
// text, so both stay in step when an option or a check changes here.
constexpr std::string_view kUsage =
    "\n"
    "文档格式自动校验脚本（纯标准库，零第三方依赖，复用 zudovudud 单一真源）\n"
    "\n"
    "用法：\n"
    "  format-checker 论文.docx\n"
    "  format-checker 论文.docx --json        # 输出 JSON，便于平台展示/计费\n"
    "  format-checker 论文.docx -o report.md  # 报告写文件\n"
    "\n"
    "【通用规范体检】——不依赖学校模板，按学术通用红线检查。\n"
    "  注意：通用检查只能覆盖\"各校普遍要求\"的规则（全角标点、标题层级、目录能力、\n"
    "  三线表、文献格式、字体/字号/缩进/页边距的明显异常）。学校特有的精确数值\n"
    "  （如上边距必须 2.5cm、正文必须宋体小四、行距固定 20 磅、指定标题字号）\n"
    "  需【上传模板】做\"模板驱动诊断\"才能逐项核对。无模板时本报告对\"学校特有\n"
    "  规则\"存在漏报可能，建议补传模板复检。\n"
    "\n"
    "检查维度（10 项）：\n"
    "  1. 章节标题层级与编号连续性（第N章 / 1.1 / 1.1.1 缺章、跳号）\n"
    "  2. 标题样式与\"一键出目录\"能力（内置 Heading vs 自定义样式）\n"
    "  3. 三线表规范（仅 顶/底/栏目 三条横线）\n"
    "  4. 中文字体分布（≥3 种疑似随意混用）\n"
    "  5. 字号分布（正文与标题是否明显分层）\n"
    "  6. 首行缩进（中文正文通常 2 字符 = firstLineChars 200）\n"
    "  7. 页边距（上下/左右对称）\n"
    "  8. 中文半角标点（排除参考文献区，降低误报）\n"
    "  9. 参考文献 [n] 连续性 + GB/T 7714 出版年\n"
    " 10. 图/表题编号与表格数匹配\n";

// Two overloads, since the statistics count in std::int64_t while container sizes are std::size_t;
// both print through pyc::str.
std::string num(std::int64_t n) { return pyc::str(n); }
std::string num(std::size_t n) { return pyc::str(static_cast<std::int64_t>(n)); }

// Gives one Markdown list item, such as "- 🟡 **[中]** message". Both problem lists and the
// structural section use it, so their findings look alike.
std::string bullet(const Issue& issue) {
  return "- " + std::string(sev_icon(issue.sev)) + " **[" + issue.sev + "]** " + issue.msg;
}

// A run size in half-points; a measure with a unit converts first, its
// fraction of a half-point dropped. nullopt when the value states no size.
std::optional<std::int64_t> size_half_points(const std::string& value) {
  // A bare whole number already is in half-points and must be tried first. Text with a unit takes
  // the second way: "12pt" gives 24, and "10.3pt" gives 20.6, floored to 20.
  if (std::optional<std::int64_t> hp = pyc::parse_int(value)) return hp;
  if (std::optional<double> hp = zudovudud::read_measure(value, zudovudud::Unit::HalfPoint)) {
    const double whole = std::floor(*hp);
    // Keeps the cast inside the range of std::int64_t, where a larger double would be undefined
    // behaviour. A NaN fails this comparison as well and ends as nullopt.
    if (std::fabs(whole) < 9.0e18) return static_cast<std::int64_t>(whole);
  }
  return std::nullopt;
}

// Lists at most eight fonts, each as a code span with its run count. The report calls it only for
// a counter with entries, as an empty one would leave the label with nothing after it.
std::string font_line(const Counter& font_c) {
  std::vector<std::string> parts;
  for (const auto& [name, n] : most_common(font_c, 8)) parts.push_back("`" + name + "`×" + num(n));
  return "- 中文字体分布：" + pyc::join(parts, "、");
}

// Gives nullopt when no size can be read, and the report then leaves the whole line out.
std::optional<std::string> size_line(const Counter& sz_c) {
  Counter readable;
  // Filtering comes before the cut to eight, so that unreadable values take none of the places. It
  // also makes the dereference below valid, as each key left has already been read once.
  for (const auto& [value, n] : sz_c)
    if (size_half_points(value)) readable.set(value, n);
  if (readable.empty()) return std::nullopt;
  std::vector<std::string> parts;
  // The points stand beside the value as stored: a key "21" counted 40 times shows as
  // "10.5pt(sz=21)×40".
  for (const auto& [value, n] : most_common(readable, 8))
    parts.push_back(_points_text(*size_half_points(value)) + "pt(sz=" + value + ")×" + num(n));
  return "- 字号分布：" + pyc::join(parts, "、");
}

// The keys are printed as the statistics made them, for example "firstLineChars=200×35"; at most
// six are shown.
std::string firstline_line(const Counter& firstline_c) {
  std::vector<std::string> parts;
  for (const auto& [key, n] : most_common(firstline_c, 6)) parts.push_back(key + "×" + num(n));
  return "- 首行缩进：" + pyc::join(parts, "、");
}

// The sides keep the names and order of the margins object, and each value is converted on its
// own, so one unreadable side does not spoil the others.
std::string margins_line(const Json& margins) {
  std::vector<std::string> parts;
  for (const auto& [side, value] : margins.items()) parts.push_back(side + "=" + _report_margin_text(value));
  return "- 页边距：" + pyc::join(parts, " ｜ ");
}

// Compares the exact severity text. The report asks for 高, 中 and 低 only, so a finding marked info
// would be in the total but in none of the three figures.
std::int64_t count_sev(const Issues& issues, std::string_view sev) {
  return std::count_if(issues.begin(), issues.end(), [&](const Issue& i) { return i.sev == sev; });
}

// The profile summary block without its trailing white space, or nullopt when
// it cannot be made.
std::optional<std::string> summary_block(const Json& profile) {
  try {
    // The block is an extra at the head of the report. A failure inside it is swallowed here so
    // that the findings still reach the reader; the caller then omits the block and the blank line
    // after it.
    return pyc::rstrip(format_profile::profile_summary_block(profile));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Serves the ordinary findings and the structural ones, which gives both lists in the summary the
// same shape. No findings give an empty array, not null.
Json issue_list(const Issues& issues) {
  Json list = Json::array();
  for (const Issue& i : issues) {
    Json o = Json::object();
    o["severity"] = i.sev;
    o["msg"] = i.msg;
    list.push_back(std::move(o));
  }
  return list;
}

// Keys go out unfiltered, so sizes that the Markdown report drops as unreadable still appear in
// the JSON.
Json counter_json(const Counter& c) {
  Json o = Json::object();
  for (const auto& [key, n] : c) o[key] = n;
  return o;
}

// comment_count for the JSON summary: a number as it is, numeric text as the
// number it holds.
Json count_json(const Json& v) {
  // Anything but text passes through unchanged. "12" becomes 12 and "12.5" becomes 12.5; the
  // integer reading goes first so that a whole count does not turn into a float. Text that is no
  // number gives null.
  if (!v.is_string()) return v;
  const std::string& s = v.get_ref<const std::string&>();
  if (std::optional<std::int64_t> i = pyc::parse_int(s)) return *i;
  if (std::optional<double> f = pyc::parse_float(s)) return *f;
  return nullptr;
}

}  // namespace

// The view points into a constant of static lifetime, so callers may keep it.
std::string_view _usage_text() { return kUsage; }

std::string _report_margin_text(const Json& twips) {
  // Stays empty for null, a boolean, an array or an object, which then take the fallback at the
  // end.
  std::optional<double> v;
  if (twips.is_number_integer()) {
    v = static_cast<double>(twips.get<std::int64_t>());
  } else if (twips.is_number_float()) {
    v = twips.get<double>();
  } else if (twips.is_string()) {
    const std::string& s = twips.get_ref<const std::string&>();
    if (std::optional<std::int64_t> i = pyc::parse_int(s))
      v = static_cast<double>(*i);
    else
      v = zudovudud::read_measure(s, zudovudud::Unit::Twip);
  }
  // A value that gives no finite number is shown as it stands, not hidden, so the reader can see
  // what the document holds.
  if (!v || !std::isfinite(*v)) return shown(twips);
  // There are 1440 twips to the inch and 2.54 cm to the inch. 1417 twips come to 2.4994 cm, which
  // rounds to "2.5cm".
  return pyc::repr(pyc::round_to(*v / 1440 * 2.54, 2)) + "cm";
}

// Collects the report as separate lines and joins them at the end, without a final line break;
// main adds one when it prints. The profile must be the prepared one that the diagnosis was made
// with, as it decides both the wording and the split of the findings.
std::string _check_report(std::string_view doc_path, const Json& profile, const Diagnosis& d) {
  const Stats& st = d.st;
  const auto [auto_items, manual_items] = _split_issues(d.all_issues, profile);
  // An empty object counts as no profile here, just as in the diagnosis, so the heading text
  // agrees with the set of checks that ran.
  const bool templated = _has_profile(profile);

  std::vector<std::string> lines;
  lines.push_back("# 论文格式校验报告：" + pyc::basename(doc_path));
  lines.push_back("");
  if (templated) {
    if (std::optional<std::string> block = summary_block(profile)) {
      lines.push_back(*block);
      lines.push_back("");
    }
    const Json& source = member(profile, "source");
    const Json& count = member(profile, "comment_count");
    lines.push_back("> ✅ 本报告为【模板驱动诊断】——依据您上传的学校模板**批注**中的权威规范逐项核对");
    lines.push_back("> （模板 `" + shown(source, "") + "` 共提取批注 " + shown(count, "0") +
                    " 条；用户要求以批注写明为准）。");
    lines.push_back("> 以下\"与批注不符\"项即为需整改点；未列出的维度表示已符合模板要求。");
  } else {
    lines.push_back("> ⚠️ 本报告为【通用规范体检】——未提供学校/单位格式模板，仅按学术通用红线检查。");
    lines.push_back("> 学校特有的**精确数值**（如上边距必须 2.5cm、正文必须宋体小四、行距固定 20 磅、指定标题字号）");
    lines.push_back("> 需【上传模板】做\"模板驱动诊断\"才能逐项核对，否则可能漏报。建议补传模板复检。");
  }
  lines.push_back("");
  lines.push_back("- 正文段落：**" + num(st.para_count) + "** ｜ 可选表格：**" + num(st.tables.size()) + "** ｜ 图片：**" +
                  num(st.media) + "** ｜ 检出问题：**" + num(d.all_issues.size()) + "**");
  // The total above covers all_issues alone; the structural findings have their own section and
  // enter neither that total nor this breakdown.
  if (!d.all_issues.empty())
    lines.push_back("- 严重程度分布：🔴高危 **" + num(count_sev(d.all_issues, "高")) + "** · 🟡中危 **" +
                    num(count_sev(d.all_issues, "中")) + "** · 🟢低危 **" + num(count_sev(d.all_issues, "低")) + "**");
  lines.push_back("");
  lines.push_back("## 一、问题清单（按严重度）");
  lines.push_back("");
  lines.push_back(
      "> 本工具自动处理：标题样式、正文格式、题注、半角标点、页边距、参考文献重排（GB/T 7714）、表格三线化（一键修正会把含框线/竖线的表格转为学术三线表）；暂不自动处理：结构页（封面/声明/目录/附录），需对照模板手动调整。");
  lines.push_back("");
  lines.push_back("### （一）本工具可自动修正（一键修正会处理；仅做检查时尚未改动，请先执行一键修正）");
  lines.push_back("");
  if (auto_items.empty()) lines.push_back("✅ 无（相关维度已符合模板要求）。");
  for (const Issue& i : auto_items) lines.push_back(bullet(i));
  lines.push_back("");
  lines.push_back("### （二）需手动处理（本工具暂不自动修正，建议对照模板）");
  lines.push_back("");
  if (manual_items.empty()) lines.push_back("✅ 无。");
  for (const Issue& i : manual_items) lines.push_back(bullet(i));
  lines.push_back("");
  lines.push_back("## 二、当前格式画像（统计，供参考/复检）");
  lines.push_back("");
  lines.push_back(st.font_c.empty() ? std::string("- 中文字体：未提取到显式设置（可能继承自样式默认值）。")
                                    : font_line(st.font_c));
  // Unlike fonts and margins, sizes and indents have no replacement sentence: without data their
  // lines are absent.
  if (std::optional<std::string> sizes = size_line(st.sz_c)) lines.push_back(*sizes);
  if (!st.firstline_c.empty()) lines.push_back(firstline_line(st.firstline_c));
  lines.push_back(st.margins.empty() ? std::string("- 页边距：未提取到。") : margins_line(st.margins));
  lines.push_back("- 标题样式：内置 Heading **" + num(st.heading_builtin) + "** 处 / 自定义样式 **" +
                  num(st.heading_custom) + "** 处（影响一键出目录）");
  lines.push_back("");
  lines.push_back("## 三、结构页检查（只读诊断，不自动修改）");
  lines.push_back("");
  for (const Issue& i : d.struct_issues) lines.push_back(bullet(i));
  lines.push_back("");
  lines.push_back("> 📌 结构页（封面/摘要/声明/目录）各校差异大，建议对照学校模板手动确认，技能暂不自动修正。");
  lines.push_back("");
  lines.push_back("---");
  lines.push_back("> 报告由 Quillmarr · 格式校验脚本生成（仅诊断不修改文档）。");
  // The verdict rests on all_issues. Structural hints may stand above and the report still says
  // that the format is up to standard.
  if (d.all_issues.empty()) {
    lines.push_back("> ✨ 格式已达标，无需修正。");
  } else {
    // Each closing hint appears only if its list has entries, so the reader is not sent to an
    // empty section.
    if (!manual_items.empty())
      lines.push_back(
          "> 💡 （二）\"需手动处理\"项为结构页（封面/声明/目录/附录）等本工具暂不自动修正的类别，可对照学校模板手动调整。");
    if (!auto_items.empty())
      lines.push_back(
          "> ℹ️ （一）\"可自动修正\"项（标题样式、正文格式、题注、半角标点、页边距、参考文献重排）已在一键修正中处理；若仍列出，说明本次未覆盖，可再次修正或反馈。");
  }
  return pyc::join(lines, "\n");
}

// Gives the same diagnosis as raw data: margins and sizes keep their stored values, with no
// conversion to centimetres or points.
Json _json_summary(std::string_view doc_path, const Json& profile, bool profile_read, const Diagnosis& d) {
  const Stats& st = d.st;
  Json o = Json::object();
  o["file"] = std::string(doc_path);
  o["table_count"] = static_cast<std::int64_t>(st.tables.size());
  o["image_count"] = st.media;
  o["para_count"] = st.para_count;
  // Readers of the summary find an object under this key in each case, even if the statistics hold
  // something else.
  o["margins"] = st.margins.is_object() ? st.margins : Json::object();
  o["heading_builtin"] = st.heading_builtin;
  o["heading_custom"] = st.heading_custom;
  o["font_count"] = counter_json(st.font_c);
  o["sz_count"] = counter_json(st.sz_c);
  // The caller passes whether a profile path was given; the profile itself must also be other than
  // null.
  o["template_driven"] = profile_read && !profile.is_null();
  o["issues"] = issue_list(d.all_issues);
  o["issue_count"] = static_cast<std::int64_t>(d.all_issues.size());
  Json sev = Json::object();
  for (const Issue& i : d.all_issues) {
    // Only severities that occur get a key. Findings of 高, 中 and 中 give 高 1 and 中 2, with no zero
    // entry for 低.
    auto it = sev.find(i.sev);
    if (it == sev.end())
      sev[i.sev] = 1;
    else
      *it = it->get<std::int64_t>() + 1;
  }
  o["severity_counts"] = std::move(sev);
  o["structural_pages"] = issue_list(d.struct_issues);
  // These keys are present only with a profile that has content, so a reader must test for them.
  if (_has_profile(profile)) {
    o["spec_comment_count"] = count_json(member(profile, "comment_count"));
    const Json& hs = member(profile, "headingStyles");
    Json heads = Json::object();
    for (const char* level : {"1", "2", "3"}) {
      const Json& entry = member(hs, level);
      Json h = Json::object();
      h["font"] = member(entry, "font");
      h["size"] = member(entry, "size");
      // The key is shorter than in the profile, where the level stands under "outline_level".
      h["outline"] = member(entry, "outline_level");
      heads[level] = std::move(h);
    }
    o["spec_headings"] = std::move(heads);
  }
  return o;
}

int main(std::span<const std::string> argv, std::ostream& out, const Diagnose& diagnose) {
  PYC_FRAME("format_checker.main");
  // argv[0] is the program's name, so a document needs at least two entries. The check comes
  // before argv[1] is touched.
  if (argv.size() < 2 || pyc::args::lacks_value(argv, {"-o", "--profile"}))
    return pyc::args::usage(out, kUsage, 1);
  const std::string& doc_path = argv[1];
  const bool as_json = pyc::args::has(argv, "--json");
  const auto out_path = pyc::args::value(argv, "-o");
  const auto profile_path = pyc::args::value(argv, "--profile");
  // --json takes precedence: with it the summary goes to the stream and a path after -o is not
  // used.
  const bool write_file = !as_json && pyc::args::given(out_path);
  // Both inputs are compared with the report path before anything is read or written, so a
  // mistyped -o cannot replace the thesis or the profile with the report.
  if (write_file) {
    pyc::args::refuse_input_as_output(*out_path, {doc_path}, "报告文件不能是论文本身: ");
    pyc::args::refuse_input_as_output(*out_path, {profile_path}, "报告文件不能是格式画像文件: ");
  }

  Json profile = nullptr;
  if (profile_path) profile = _read_profile_file(*profile_path);
  // Preparation also runs on the null profile. From here on the diagnosis and the output share
  // this one value, and they would disagree if either took the raw one.
  profile = _prepare_profile(std::move(profile));

  // With a caller's function the thesis is not opened here; doc_path then serves just as the name
  // shown and for the check against the output path.
  const Diagnosis d = diagnose ? diagnose(profile) : _diagnose(doc_path, profile);
  if (as_json) {
    out << pyc::json::dumps(_json_summary(doc_path, profile, profile_path.has_value(), d), {.indent = 2})
        << "\n";
    return 0;
  }
  const std::string report = _check_report(doc_path, profile, d);
  if (write_file) {
    // The stream gets only a short confirmation in this case, and only after the write has
    // returned.
    pyc::write_file_atomic(*out_path, report);
    out << "已写入 " << *out_path << "\n";
  } else {
    out << report << "\n";
  }
  return 0;
}

}  // namespace format_checker
