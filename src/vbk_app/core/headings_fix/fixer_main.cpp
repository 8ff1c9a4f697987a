// The fixer's command line: one repair or annotation of one thesis, its
// change list printed and its change reports written on request.
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "format_profile/format_profile.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/args.hpp"
#include "pyc/errors.hpp"
#include "pyc/num.hpp"
#include "report_docx/report_docx.hpp"
#include "xlsx_report/xlsx_report.hpp"

namespace headings_fix {

namespace {

constexpr std::string_view kUsage =
    "用法: headings-fix 输入.docx 输出.docx [--profile 模板画像.json] [--report 修改明细.docx] [--xlsx 修改明细.xlsx] "
    "[--author 批注署名] [--no-comments] [--no-modify] [--three-line | --no-three-line]";

// The manual items of the written copy; none without a checker, or when it fails.
ManualItems manual_items_of(const MainLinks& links, zudovudud::Package& written, const Json& profile) {
  if (!links.manual_items) return {};
  try {
    return links.manual_items(written, profile);
  } catch (const std::exception&) {
    return {};
  }
}

// The profile summary block, read as the checker reads the profile (members
// of the wrong type count as empty); nullopt when it cannot be made.
std::optional<std::string> summary_block(const MainLinks& links, const Json& profile) {
  try {
    if (links.summary_block) return links.summary_block(profile);
    return format_profile::profile_summary_block(format_profile::_prepare_profile(profile));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string three_line_section(std::size_t tl_count) {
  return "\n\n## 表格三线化（已自动修正，共 " + pyc::str(static_cast<std::int64_t>(tl_count)) +
         " 张）\n"
         "> 已将含框线 / 竖线的数据表转为学术三线表：仅保留顶线、底线与表头栏目线，去除全部竖线与内部横线。\n"
         "> 单行 / 1×1 布局表（如摘要框）不视为数据表，未改动；已是三线表的表跳过（幂等）。\n";
}

}  // namespace

std::string_view _usage_text() { return kUsage; }

int main(std::span<const std::string> argv, std::ostream& out, std::ostream& err, const MainLinks& links) {
  PYC_FRAME("headings_fix.main");
  using pyc::args::given;
  using pyc::args::has;
  using pyc::args::value;
  if (argv.size() < 3 || pyc::args::lacks_value(argv, {"--profile", "--report", "--xlsx", "--author"})) {
    pyc::args::usage(out, kUsage, 1);
    throw pyc::ExitRequest{1};
  }
  const std::string& src = argv[1];
  const std::string& dst = argv[2];

  FixContext ctx;
  ctx.err = &err;
  ctx.modify = !has(argv, "--no-modify");
  ctx.add_comments = !has(argv, "--no-comments");
  if (has(argv, "--three-line"))
    ctx.three_line = true;
  else if (has(argv, "--no-three-line"))
    ctx.three_line = false;
  ctx.author = value(argv, "--author");
  const std::optional<std::string> profile_path = value(argv, "--profile");
  const std::optional<std::string> report_path = value(argv, "--report");
  const std::optional<std::string> xlsx_path = value(argv, "--xlsx");

  // No output may replace an input or another output: refused before the
  // profile is read and before anything is written.
  pyc::args::refuse_input_as_output(dst, {profile_path}, "输出文件不能是格式画像文件: ");
  if (given(report_path))
    pyc::args::refuse_input_as_output(*report_path, {src, dst, profile_path},
                                      "修改明细报告不能与输入、输出或格式画像文件相同: ");
  if (given(xlsx_path)) {
    pyc::args::refuse_input_as_output(*xlsx_path, {src, dst, profile_path},
                                      "Excel 修改明细不能与输入、输出或格式画像文件相同: ");
    pyc::args::refuse_input_as_output(*xlsx_path, {report_path}, "Excel 修改明细不能与修改明细报告相同: ");
  }

  Json profile = nullptr;
  if (profile_path) profile = format_profile::_read_profile_file(*profile_path);

  // The manual items are read from the copy while it is written; a copy
  // that is not as it was handed over is read again once written.
  ManualItems manual;
  if (links.manual_items)
    ctx.beside_writing = [&](zudovudud::Package& copy) { manual = manual_items_of(links, copy, profile); };
  ctx.after_writing = links.after_writing;
  FixResult r = fix(ctx, src, dst, profile);
  if (links.manual_items && !r.copy_as_written) manual = manual_items_of(links, *r.written, profile);

  std::string report = _render(r.applied, r.low_conf, r.skipped_residue, r.style_info, dst, manual);
  if (r.tl_count != 0) report += three_line_section(r.tl_count);
  if (_profile_given(profile))
    if (std::optional<std::string> block = summary_block(links, profile)) report = *block + report;
  report += "\n";
  out << report;
  out.flush();

  // Both reports show the same data, made once when the first is written.
  std::optional<report_docx::ReportData> data;
  const auto report_data = [&]() -> const report_docx::ReportData& {
    if (!data) data = _build_report_data(r.applied, r.low_conf, r.skipped_residue, r.style_info, manual);
    return *data;
  };
  if (given(report_path)) {
    report_docx::write_change_report(*report_path, report_data());
    out << "\n[已生成修改明细报告] " << *report_path << "\n";
    out.flush();
  }
  if (given(xlsx_path)) {
    xlsx_report::write_change_report_xlsx(*xlsx_path, report_data());
    out << "\n[已生成 Excel 修改明细] " << *xlsx_path << "\n";
    out.flush();
  }
  if (links.keep) links.keep(std::move(r));
  return 0;
}

}  // namespace headings_fix
