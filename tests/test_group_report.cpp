// Group common-problem aggregation: issue bullets found in check reports (against
// Python's splitlines, strip and re in tests/oracle/gen_group_report.py), the
// keyword categories, and the group table built from four small check reports
// written as the checker writes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "group_report/group_report.hpp"
#include "pyc/json.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"

namespace {

using group_report::Issue;
using group_report::PaperCategories;
using pyc::json::Json;
using Rows = std::vector<std::vector<std::string>>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs_of(const std::vector<Issue>& issues) {
  Pairs out;
  for (const Issue& i : issues) out.emplace_back(i.severity, i.message);
  return out;
}

// What the batch job does with one thesis: extract, then classify each message.
PaperCategories paper(const std::string& label, const std::string& md) {
  PaperCategories p{label, {}};
  for (const Issue& i : group_report::extract_issues_from_markdown(md))
    p.categories.push_back({group_report::classify_issue(i.message), i.severity});
  return p;
}

// A thesis whose issues all have severity 中, one per category given.
PaperCategories cats(const std::string& label, const std::vector<std::string>& categories) {
  PaperCategories p{label, {}};
  for (const std::string& c : categories) p.categories.push_back({c, "中"});
  return p;
}

const std::string kNote = "说明：类别按 checker 固定措辞自动归类，仅供导师把握全组共性、组会汇报参考。";

// --- four check reports ----------------------------------------------------------

// General norms, automatic issues only; the usual positive notes of the
// structural pages and one missing appendix.
const std::string kReportA = R"md(# 论文格式校验报告：王五_毕业论文.docx

> ⚠️ 本报告为【通用规范体检】——未提供学校/单位格式模板，仅按学术通用红线检查。
> 学校特有的**精确数值**（如上边距必须 2.5cm、正文必须宋体小四、行距固定 20 磅、指定标题字号）
> 需【上传模板】做"模板驱动诊断"才能逐项核对，否则可能漏报。建议补传模板复检。

- 正文段落：**212** ｜ 可选表格：**3** ｜ 图片：**4** ｜ 检出问题：**5**
- 严重程度分布：🔴高危 **1** · 🟡中危 **3** · 🟢低危 **1**

## 一、问题清单（按严重度）

> 本工具自动处理：标题样式、正文格式、题注、半角标点、页边距、参考文献重排（GB/T 7714）、表格三线化（一键修正会把含框线/竖线的表格转为学术三线表）；暂不自动处理：结构页（封面/声明/目录/附录），需对照模板手动调整。

### （一）本工具可自动修正（一键修正会处理；仅做检查时尚未改动，请先执行一键修正）

- 🔴 **[高]** 缺少第3章标题（检测到章节跨度 1–5 但有缺）
- 🟡 **[中]** 共 2 个表格含左右边线或竖线（非标准三线表特征，表 1、3）；三线表应仅含顶线/底线/栏目线三条横线，无左右边线、无竖线。
- 🟡 **[中]** 中文正文检测到 7 处半角标点（应为全角 ，。；：！？（））。示例：研究表明,本文 │ 如下:
- 🟡 **[中]** 参考文献编号不连续，缺 [n]：[4, 9]
- 🟢 **[低]** 检测到 3 个表格，但仅 1 处"表X-X"题注，部分表可能缺题注或未按章编号。

### （二）需手动处理（本工具暂不自动修正，建议对照模板）

✅ 无。

## 二、当前格式画像（统计，供参考/复检）

- 中文字体分布：`宋体`×180、`黑体`×22、`楷体`×3
- 字号分布：12pt(sz=24)×190、15pt(sz=30)×12
- 首行缩进：firstLineChars=200×150
- 页边距：top=2.54cm ｜ bottom=2.54cm ｜ left=3.17cm ｜ right=3.17cm
- 标题样式：内置 Heading **14** 处 / 自定义样式 **0** 处（影响一键出目录）

## 三、结构页检查（只读诊断，不自动修改）

- ℹ️ **[info]** 封面要素（学校/题目/作者/导师/专业/日期）基本齐全。
- ℹ️ **[info]** 摘要区域检测到关键词，摘要正文约 420 字。
- ℹ️ **[info]** 检测到声明页（原创性声明/版权授权书）。
- ℹ️ **[info]** 检测到 14 处使用标题样式的段落，Word 可据此生成目录。
- ℹ️ **[info]** 检测到「致谢」页（修正工具可按学校模板套用其格式）。
- 🟢 **[低]** 未检测到「附录」页（若论文含附录，修正工具可按学校模板套用格式）。

> 📌 结构页（封面/摘要/声明/目录）各校差异大，建议对照学校模板手动确认，技能暂不自动修正。

---
> 报告由 Quillmarr · 格式校验脚本生成（仅诊断不修改文档）。
> ℹ️ （一）"可自动修正"项（标题样式、正文格式、题注、半角标点、页边距、参考文献重排）已在一键修正中处理；若仍列出，说明本次未覆盖，可再次修正或反馈。)md";

// Template-driven, with grouped findings and one manual item (its example
// names 附录).
const std::string kReportB = R"md(# 论文格式校验报告：李四_论文.docx

### 学校模板画像摘要（来源：`某大学本科毕业论文模板.docx`）
- 批注：12 条
- 一级标题：黑体 18pt

> ✅ 本报告为【模板驱动诊断】——依据您上传的学校模板**批注**中的权威规范逐项核对
> （模板 `某大学本科毕业论文模板.docx` 共提取批注 12 条；用户要求以批注写明为准）。
> 以下"与批注不符"项即为需整改点；未列出的维度表示已符合模板要求。

- 正文段落：**180** ｜ 可选表格：**2** ｜ 图片：**1** ｜ 检出问题：**7**
- 严重程度分布：🔴高危 **0** · 🟡中危 **3** · 🟢低危 **4**

## 一、问题清单（按严重度）

> 本工具自动处理：标题样式、正文格式、题注、半角标点、页边距、参考文献重排（GB/T 7714）、表格三线化（一键修正会把含框线/竖线的表格转为学术三线表）；暂不自动处理：结构页（封面/声明/目录/附录），需对照模板手动调整。

### （一）本工具可自动修正（一键修正会处理；仅做检查时尚未改动，请先执行一键修正）

- 🟡 **[中]** 页边距上边应为 3.0cm（批注要求），当前约 2.54cm，不符。
- 🟡 **[中]** 正文未设置首行缩进（模板要求首行缩进 2 字符）：共 40 处等 （例如 「本文以某市为例，分析…」、「研究表明，城市更新…」、「综上所述，本文认为…」）
- 🟢 **[低]** 一级标题字号应为 18pt（模板），实为 16pt：共 5 处等 （例如 「第1章 绪论」、「第2章 相关理论」、「第3章 研究设计」）
- 🟢 **[低]** 正文行距应为 exact 20（模板）：共 120 处等 （例如 「本文以某市为例，分析…」、「研究表明，城市更新…」、「综上所述，本文认为…」）
- 🟢 **[低]** 编号疑似跳号：2 下从 2.1 到 2.4，未见 2.3（若该层本就如此请忽略）。
- 🟢 **[低]** 有 2/25 条参考文献未检测到出版年（GB/T 7714 通常需含年份）

### （二）需手动处理（本工具暂不自动修正，建议对照模板）

- 🟡 **[中]** 一级标题未使用学校指定样式（应为 标题 1 / Heading1）（附录A 调查问卷）

## 二、当前格式画像（统计，供参考/复检）

- 中文字体分布：`宋体`×160、`黑体`×20
- 字号分布：12pt(sz=24)×160、16pt(sz=32)×5
- 页边距：top=2.54cm ｜ bottom=2.54cm ｜ left=3.17cm ｜ right=3.17cm
- 标题样式：内置 Heading **20** 处 / 自定义样式 **0** 处（影响一键出目录）

## 三、结构页检查（只读诊断，不自动修改）

- 🟢 **[低]** 封面区域可能缺少：导师姓名、专业/学科（结构页各校差异大，建议对照学校模板确认）。
- ℹ️ **[info]** 摘要区域检测到关键词，摘要正文约 380 字。
- 🟢 **[低]** 未检测到「原创性声明/学位论文版权使用授权书」，多数学校要求论文包含学术诚信声明页。
- ℹ️ **[info]** 检测到 20 处使用标题样式的段落，Word 可据此生成目录。
- ℹ️ **[info]** 检测到「致谢」页（修正工具可按学校模板套用其格式）。
- ℹ️ **[info]** 检测到「附录」页（修正工具可按学校模板套用其格式）。

> 📌 结构页（封面/摘要/声明/目录）各校差异大，建议对照学校模板手动确认，技能暂不自动修正。

---
> 报告由 Quillmarr · 格式校验脚本生成（仅诊断不修改文档）。
> 💡 （二）"需手动处理"项为结构页（封面/声明/目录/附录）等本工具暂不自动修正的类别，可对照学校模板手动调整。
> ℹ️ （一）"可自动修正"项（标题样式、正文格式、题注、半角标点、页边距、参考文献重排）已在一键修正中处理；若仍列出，说明本次未覆盖，可再次修正或反馈。)md";

// A thesis without issues: no severity line, and the structural section
// holds positive notes and one missing appendix.
const std::string kReportC = R"md(# 论文格式校验报告：张三.docx

> ⚠️ 本报告为【通用规范体检】——未提供学校/单位格式模板，仅按学术通用红线检查。
> 学校特有的**精确数值**（如上边距必须 2.5cm、正文必须宋体小四、行距固定 20 磅、指定标题字号）
> 需【上传模板】做"模板驱动诊断"才能逐项核对，否则可能漏报。建议补传模板复检。

- 正文段落：**150** ｜ 可选表格：**0** ｜ 图片：**0** ｜ 检出问题：**0**

## 一、问题清单（按严重度）

> 本工具自动处理：标题样式、正文格式、题注、半角标点、页边距、参考文献重排（GB/T 7714）、表格三线化（一键修正会把含框线/竖线的表格转为学术三线表）；暂不自动处理：结构页（封面/声明/目录/附录），需对照模板手动调整。

### （一）本工具可自动修正（一键修正会处理；仅做检查时尚未改动，请先执行一键修正）

✅ 无（相关维度已符合模板要求）。

### （二）需手动处理（本工具暂不自动修正，建议对照模板）

✅ 无。

## 二、当前格式画像（统计，供参考/复检）

- 中文字体：未提取到显式设置（可能继承自样式默认值）。
- 页边距：未提取到。
- 标题样式：内置 Heading **18** 处 / 自定义样式 **0** 处（影响一键出目录）

## 三、结构页检查（只读诊断，不自动修改）

- ℹ️ **[info]** 封面要素（学校/题目/作者/导师/专业/日期）基本齐全。
- ℹ️ **[info]** 摘要区域检测到关键词，摘要正文约 512 字。
- ℹ️ **[info]** 检测到声明页（原创性声明/版权授权书）。
- ℹ️ **[info]** 检测到 18 处使用标题样式的段落，Word 可据此生成目录。
- ℹ️ **[info]** 检测到「致谢」页（修正工具可按学校模板套用其格式）。
- 🟢 **[低]** 未检测到「附录」页（若论文含附录，修正工具可按学校模板套用格式）。

> 📌 结构页（封面/摘要/声明/目录）各校差异大，建议对照学校模板手动确认，技能暂不自动修正。

---
> 报告由 Quillmarr · 格式校验脚本生成（仅诊断不修改文档）。
> ✨ 格式已达标，无需修正。)md";

// General norms with many problems; stored with CR LF line ends (see kReportD).
const std::string kReportDLf = R"md(# 论文格式校验报告：2021级_赵六.docx

> ⚠️ 本报告为【通用规范体检】——未提供学校/单位格式模板，仅按学术通用红线检查。
> 学校特有的**精确数值**（如上边距必须 2.5cm、正文必须宋体小四、行距固定 20 磅、指定标题字号）
> 需【上传模板】做"模板驱动诊断"才能逐项核对，否则可能漏报。建议补传模板复检。

- 正文段落：**96** ｜ 可选表格：**0** ｜ 图片：**2** ｜ 检出问题：**8**
- 严重程度分布：🔴高危 **2** · 🟡中危 **4** · 🟢低危 **2**

## 一、问题清单（按严重度）

> 本工具自动处理：标题样式、正文格式、题注、半角标点、页边距、参考文献重排（GB/T 7714）、表格三线化（一键修正会把含框线/竖线的表格转为学术三线表）；暂不自动处理：结构页（封面/声明/目录/附录），需对照模板手动调整。

### （一）本工具可自动修正（一键修正会处理；仅做检查时尚未改动，请先执行一键修正）

- 🔴 **[高]** 缺少第2章标题（检测到章节跨度 1–4 但有缺）
- 🔴 **[高]** 缺少第3章标题（检测到章节跨度 1–4 但有缺）
- 🟡 **[中]** 检测到 30 处文本层级标题，其中 30 处使用「自定义样式」、仅 0 处使用 Word 内置 Heading 样式 → 文档大概率无法直接自动生成目录，建议用 headings-fix 套标题样式。
- 🟡 **[中]** 中文字体疑似随意混用：检测到 4 种（`宋体`×120、`仿宋`×30、`楷体`×10、`微软雅黑`×5）。中文正文通常应统一（如正文宋体、英文 Times New Roman），标题可用黑体。
- 🟡 **[中]** 正文段落（共 85 段）均未设置首行缩进，中文正文通常需首行缩进 2 字符（firstLineChars=200）。
- 🟡 **[中]** 页边距左右不对称（左 3.17cm / 右 2.54cm），通常要求左右一致。
- 🟢 **[低]** 字号种类较多（6 种：12pt(sz=24)×80、10pt(sz=21)×20、14pt(sz=28)×9），正文与标题应明显分层（如正文小四/12pt、一级标题小二/18pt）。
- 🟢 **[低]** 有 3/18 条参考文献未检测到出版年（GB/T 7714 通常需含年份）

### （二）需手动处理（本工具暂不自动修正，建议对照模板）

✅ 无。

## 二、当前格式画像（统计，供参考/复检）

- 中文字体分布：`宋体`×120、`仿宋`×30、`楷体`×10、`微软雅黑`×5
- 字号分布：12pt(sz=24)×80、10pt(sz=21)×20、14pt(sz=28)×9
- 页边距：top=2.54cm ｜ bottom=2.54cm ｜ left=3.17cm ｜ right=2.54cm
- 标题样式：内置 Heading **0** 处 / 自定义样式 **30** 处（影响一键出目录）

## 三、结构页检查（只读诊断，不自动修改）

- ℹ️ **[info]** 未在前30段检测到典型封面关键词（毕业论文/分类号/密级/UDC/学校代码等），若文档确实含封面请忽略此提示。
- 🟢 **[低]** 摘要正文较短（约 60 字，<100字），多数学校要求中文摘要 300–500 字以上。
- 🟢 **[低]** 未检测到「原创性声明/学位论文版权使用授权书」，多数学校要求论文包含学术诚信声明页。
- ℹ️ **[info]** 检测到 30 处使用标题样式的段落，Word 可据此生成目录。
- 🟢 **[低]** 未检测到「致谢」页（部分学校要求论文含致谢，请按学校要求确认）。
- 🟢 **[低]** 未检测到「附录」页（若论文含附录，修正工具可按学校模板套用格式）。

> 📌 结构页（封面/摘要/声明/目录）各校差异大，建议对照学校模板手动确认，技能暂不自动修正。

---
> 报告由 Quillmarr · 格式校验脚本生成（仅诊断不修改文档）。
> ℹ️ （一）"可自动修正"项（标题样式、正文格式、题注、半角标点、页边距、参考文献重排）已在一键修正中处理；若仍列出，说明本次未覆盖，可再次修正或反馈。
)md";
const std::string kReportD = pyc::replace(kReportDLf, "\n", "\r\n");

const std::string kLabelA = "王五_毕业论文.docx";
const std::string kLabelB = "李四_论文.docx";
const std::string kLabelC = "张三.docx";
const std::string kLabelD = "2021级_赵六.docx";

std::vector<PaperCategories> four_papers() {
  return {paper(kLabelA, kReportA), paper(kLabelB, kReportB), paper(kLabelC, kReportC), paper(kLabelD, kReportD)};
}

// --- against the Python oracle -------------------------------------------------

TEST(GroupReportOracle, BulletsAndSharesAgreeWithPython) {
  const std::vector<std::string> lines = qmtest::read_oracle_lines("group_report_cases.tsv");
  ASSERT_FALSE(lines.empty()) << "missing tests/oracle/group_report_cases.tsv";
  ASSERT_EQ(lines[0], "kind\tinput\texpected");
  std::size_t extracts = 0, shares = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto f = qmtest::split_tabs(lines[i]);
    ASSERT_EQ(f.size(), 3u) << lines[i];
    if (f[0] == "extract") {
      ++extracts;
      const std::string md = qmtest::json_text(f[1]);
      Json got = Json::array();
      for (const Issue& issue : group_report::extract_issues_from_markdown(md))
        got.push_back(Json::array({issue.severity, issue.message}));
      EXPECT_EQ(got, Json::parse(f[2])) << pyc::repr(std::string_view(md));
    } else {
      ASSERT_EQ(f[0], "share");
      ++shares;
      const Json in = Json::parse(f[1]);
      const auto n = in[0].get<std::int64_t>();
      const auto size = in[1].get<std::int64_t>();
      std::vector<PaperCategories> papers;
      for (std::int64_t k = 0; k < n; ++k) papers.push_back(cats("论文" + pyc::str(k), {"页边距"}));
      const auto data = group_report::aggregate(papers, size);
      if (n == 0) {
        EXPECT_TRUE(data.rows.empty());
        continue;
      }
      ASSERT_EQ(data.rows.size(), 1u);
      EXPECT_EQ(data.rows[0][2], qmtest::json_text(f[2])) << n << "/" << size;
    }
  }
  EXPECT_GT(extracts, 2000u);
  EXPECT_GT(shares, 1000u);
}

TEST(GroupReportOracle, GeneratorReproducesCommittedTable) {
  QM_REQUIRE_PYTHON();
  qmtest::expect_generator_reproduces("gen_group_report.py", {"group_report_cases.tsv"});
}

// --- extraction ------------------------------------------------------------------

TEST(GroupReportExtract, LinesAndTags) {
  struct Case {
    std::string md;
    Pairs want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"- 🔴 **[高]** 缺少第3章标题（检测到章节跨度 1–5 但有缺）", {{"高", "缺少第3章标题（检测到章节跨度 1–5 但有缺）"}}},
      {"- ℹ️ **[info]** 检测到「致谢」页（修正工具可按学校模板套用其格式）。",
       {{"info", "检测到「致谢」页（修正工具可按学校模板套用其格式）。"}}},
      // Dash and icon play no part; text before the tag is dropped.
      {"**[中]** 无短横无图标", {{"中", "无短横无图标"}}},
      {"正文里提到 **[低]** 也算一条", {{"低", "也算一条"}}},
      {"***[高]** 三个星号", {{"高", "三个星号"}}},
      // The message may follow the tag without a blank; a tag alone is no issue.
      {"- 🟡 **[中]**紧跟标签", {{"中", "紧跟标签"}}},
      {"- 🟡 **[中]**", {}},
      {"- 🟡 **[中]** \u3000 \t", {}},
      // Odd spacing: Unicode white space around the line and the message, inside kept.
      {" \u3000- 🟢 **[低]**\u3000\u00a0两端空白 保留  中间\t\u3000 ", {{"低", "两端空白 保留  中间"}}},
      {"- 🔴 **[高]**\x1f单元分隔符是空白\x1f", {{"高", "单元分隔符是空白"}}},
      {"- 🔴 **[高]** 零宽空格不是空白\u200b", {{"高", "零宽空格不是空白\u200b"}}},
      // Unknown or malformed severity tags.
      {"- ℹ️ **[INFO]** 大写", {}},
      {"- **[信息]** 未知严重度", {}},
      {"- **[ 高 ]** 标签里有空格", {}},
      {"- **[高] ** 星号前有空格", {}},
      {"- *[高]* 单星号", {}},
      {"- **[[高]** 双方括号", {}},
      // Two tags: the first starts the message, the rest of the line belongs to it.
      {"- 🔴 **[高]** 前 **[低]** 后", {{"高", "前 **[低]** 后"}}},
      {"**[高]****[中]**", {{"高", "**[中]**"}}},
      {"**[低]** 尾随 **[高]**", {{"低", "尾随 **[高]**"}}},
      // Lines of the report that are not bullets.
      {"- 正文段落：**212** ｜ 可选表格：**3** ｜ 图片：**4** ｜ 检出问题：**5**\n"
       "- 严重程度分布：🔴高危 **1** · 🟡中危 **3** · 🟢低危 **1**\n"
       "> 本工具自动处理：标题样式、正文格式、题注、半角标点、页边距、参考文献重排（GB/T 7714）。\n"
       "✅ 无（相关维度已符合模板要求）。\n"
       "## 三、结构页检查（只读诊断，不自动修改）\n"
       "- 中文字体分布：`宋体`×180、`黑体`×22\n",
       {}},
      // Line breaks: CR LF, CR, LF, and the other breaks of splitlines; U+001F is none.
      {"**[高]** 甲\r\n**[中]** 乙\r**[低]** 丙\n\n**[info]** 丁\n", {{"高", "甲"}, {"中", "乙"}, {"低", "丙"}, {"info", "丁"}}},
      {"**[高]** 甲\x0b**[中]** 乙\x0c**[低]** 丙\x1c**[info]** 丁", {{"高", "甲"}, {"中", "乙"}, {"低", "丙"}, {"info", "丁"}}},
      {"**[高]** 甲\u0085**[中]** 乙\u2028**[低]** 丙\u2029**[info]** 丁",
       {{"高", "甲"}, {"中", "乙"}, {"低", "丙"}, {"info", "丁"}}},
      {"**[高]** 甲\x1f**[中]** 乙", {{"高", "甲\x1f**[中]** 乙"}}},
      {"**[高]**\n甲", {}},
      // Invalid UTF-8 reads as U+FFFD.
      {"**[高]** \xff坏字节", {{"高", "\uFFFD坏字节"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pairs_of(group_report::extract_issues_from_markdown(c.md)), c.want) << pyc::repr(std::string_view(c.md));
}

TEST(GroupReportExtract, FourReportsGiveEveryBulletOfEverySection) {
  // Report A: automatic issues, then the structural section; the closing "ℹ️"
  // note and the lines that mention 题注 or 半角标点 are no bullets.
  EXPECT_EQ(pairs_of(group_report::extract_issues_from_markdown(kReportA)),
            (Pairs{
                {"高", "缺少第3章标题（检测到章节跨度 1–5 但有缺）"},
                {"中", "共 2 个表格含左右边线或竖线（非标准三线表特征，表 1、3）；三线表应仅含顶线/底线/栏目线三条横线，无左右边线、无竖线。"},
                {"中", "中文正文检测到 7 处半角标点（应为全角 ，。；：！？（））。示例：研究表明,本文 │ 如下:"},
                {"中", "参考文献编号不连续，缺 [n]：[4, 9]"},
                {"低", "检测到 3 个表格，但仅 1 处\"表X-X\"题注，部分表可能缺题注或未按章编号。"},
                {"info", "封面要素（学校/题目/作者/导师/专业/日期）基本齐全。"},
                {"info", "摘要区域检测到关键词，摘要正文约 420 字。"},
                {"info", "检测到声明页（原创性声明/版权授权书）。"},
                {"info", "检测到 14 处使用标题样式的段落，Word 可据此生成目录。"},
                {"info", "检测到「致谢」页（修正工具可按学校模板套用其格式）。"},
                {"低", "未检测到「附录」页（若论文含附录，修正工具可按学校模板套用格式）。"},
            }));

  // Report B: both groups of issues and the structural section, in report order.
  const Pairs b = pairs_of(group_report::extract_issues_from_markdown(kReportB));
  ASSERT_EQ(b.size(), 13u);
  EXPECT_EQ(b[0], (std::pair<std::string, std::string>{"中", "页边距上边应为 3.0cm（批注要求），当前约 2.54cm，不符。"}));
  EXPECT_EQ(b[2].second, "一级标题字号应为 18pt（模板），实为 16pt：共 5 处等 （例如 「第1章 绪论」、「第2章 相关理论」、「第3章 研究设计」）");
  EXPECT_EQ(b[6], (std::pair<std::string, std::string>{"中", "一级标题未使用学校指定样式（应为 标题 1 / Heading1）（附录A 调查问卷）"}));
  EXPECT_EQ(b[7].second, "封面区域可能缺少：导师姓名、专业/学科（结构页各校差异大，建议对照学校模板确认）。");
  EXPECT_EQ(b[12], (std::pair<std::string, std::string>{"info", "检测到「附录」页（修正工具可按学校模板套用其格式）。"}));

  // Report C: no issues, only the structural section.
  const Pairs c = pairs_of(group_report::extract_issues_from_markdown(kReportC));
  ASSERT_EQ(c.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(c[i].first, "info") << i;
  EXPECT_EQ(c[5].first, "低");

  // Report D with CR LF ends reads exactly like the same report with LF ends.
  const auto d = group_report::extract_issues_from_markdown(kReportD);
  EXPECT_EQ(pairs_of(d), pairs_of(group_report::extract_issues_from_markdown(kReportDLf)));
  ASSERT_EQ(d.size(), 14u);
  EXPECT_EQ(d[7].message, "有 3/18 条参考文献未检测到出版年（GB/T 7714 通常需含年份）");
  for (const Issue& i : d) EXPECT_FALSE(pyc::contains(i.message, "\r")) << i.message;
}

// --- classification --------------------------------------------------------------

TEST(GroupReportClassify, KeywordsInTableOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Each keyword, in checker wording where the checker has such a message.
      {"参考文献编号不连续，缺 [n]：[4, 9]", "参考文献格式"},
      {"共 2 个表格含左右边线或竖线（非标准三线表特征，表 1、3）；三线表应仅含顶线/底线/栏目线三条横线，无左右边线、无竖线。", "三线表规范"},
      {"检测到 3 个表格，但仅 1 处\"表X-X\"题注，部分表可能缺题注或未按章编号。", "图表题注"},
      {"中文正文检测到 7 处半角标点（应为全角 ，。；：！？（））。示例：研究表明,本文", "半角标点"},
      {"正文段落（共 85 段）均未设置首行缩进，中文正文通常需首行缩进 2 字符（firstLineChars=200）。", "正文缩进"},
      {"正文首行缩进应为 2 字符：共 3 处 （例如 「甲」、「乙」、「丙」）", "正文缩进"},
      {"悬挂缩进过大", "正文缩进"},
      {"页边距左右不对称（左 3.17cm / 右 2.54cm），通常要求左右一致。", "页边距"},
      {"页边距上边应为 3.0cm（批注要求），当前约 2.54cm，不符。", "页边距"},
      {"小节编号跳号", "章节标题层级"},
      {"编号疑似跳号：2 下从 2.1 到 2.4，未见 2.3（若该层本就如此请忽略）。", "章节标题层级"},
      {"缺少第3章标题（检测到章节跨度 1–5 但有缺）", "章节标题层级"},
      {"章节编号疑似不连续：1–12 中缺 7 章（5、6、7、8、9等），请人工核对目录。", "章节标题层级"},
      {"第一章标题过长", "章节标题层级"},
      {"检测到 30 处文本层级标题，其中 30 处使用「自定义样式」、仅 0 处使用 Word 内置 Heading 样式 → 文档大概率无法直接自动生成目录，建议用 headings-fix 套标题样式。", "标题样式"},
      {"二级标题未使用学校指定样式（应为 标题 2 / Heading2）", "标题样式"},
      {"中文字体疑似随意混用：检测到 4 种（`宋体`×120、`仿宋`×30）。中文正文通常应统一（如正文宋体、英文 Times New Roman），标题可用黑体。", "字体规范"},
      {"正文中文字体应为 宋体（模板），实为 仿宋：共 12 处等 （例如 「甲」）", "字体规范"},
      {"字号种类较多（6 种：12pt(sz=24)×80、10pt(sz=21)×20），正文与标题应明显分层（如正文小四/12pt、一级标题小二/18pt）。", "字号分层"},
      {"一级标题字号应为 18pt（模板），实为 16pt", "字号分层"},
      {"一级标题对齐方式应为 center（模板）", "对齐方式"},
      {"二级标题段前应为 12 磅（模板）", "段间距"},
      {"正文段后应为 6 磅（模板）", "段间距"},
      {"封面区域可能缺少：导师姓名、专业/学科（结构页各校差异大，建议对照学校模板确认）。", "封面要素"},
      {"摘要正文较短（约 60 字，<100字），多数学校要求中文摘要 300–500 字以上。", "摘要"},
      {"未检测到「原创性声明/学位论文版权使用授权书」，多数学校要求论文包含学术诚信声明页。", "声明页"},
      {"未检测到「致谢」页（部分学校要求论文含致谢，请按学校要求确认）。", "致谢"},
      {"未检测到「附录」页（若论文含附录，修正工具可按学校模板套用格式）。", "附录"},
      // The first row that fits decides.
      {"参考文献条目字体应为 宋体、字号应为 10.5pt", "参考文献格式"},
      {"三线表题注缺失", "三线表规范"},
      {"题注字号应为 10.5pt", "图表题注"},
      {"页边距与首行缩进", "正文缩进"},
      {"缺少第2章标题，样式也不对", "章节标题层级"},
      {"一级标题未使用学校指定样式（应为 标题 1 / Heading1）（附录A 调查问卷）", "标题样式"},
      {"字体与字号", "字体规范"},
      {"字号与对齐", "字号分层"},
      {"对齐与段前", "对齐方式"},
      {"封面的摘要", "封面要素"},
      {"摘要页的声明", "摘要"},
      {"声明致谢附录", "声明页"},
      {"致谢附录", "致谢"},
      // Nothing fits.
      {"正文行距应为 exact 20（模板）：共 120 处等 （例如 「甲」）", "其他"},
      {"另有 3 类未逐条列出（多为同类重复），修正后复检即可确认是否清零。", "其他"},
      {"", "其他"},
      {"章 节", "其他"},
      {"半角 标点", "其他"},
  };
  for (const auto& [msg, want] : cases) EXPECT_EQ(group_report::classify_issue(msg), want) << msg;
}

// --- aggregation -----------------------------------------------------------------

const std::vector<report_docx::Column> kColumns = {{"问题类别", 2400}, {"出现篇数", 1000}, {"占比", 900}, {"涉及论文", 4200}};

void expect_columns(const report_docx::ReportData& data) {
  ASSERT_EQ(data.columns.size(), kColumns.size());
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    EXPECT_EQ(data.columns[i].header, kColumns[i].header);
    EXPECT_EQ(data.columns[i].width, kColumns[i].width);
  }
}

TEST(GroupReportAggregate, FourReportsGiveTheSharedProblems) {
  const auto data = group_report::aggregate(four_papers());
  EXPECT_EQ(data.title, "");
  expect_columns(data);
  // Counts 3, 2 and 1; equal counts in the order first met (report A first,
  // each report's own categories in report order). No positive note counts:
  // every report holds several, which would otherwise put 标题样式, 摘要 and
  // 致谢 at the top.
  const std::string abd = kLabelD + "、" + kLabelB + "、" + kLabelA;
  const std::string bd = kLabelD + "、" + kLabelB;
  EXPECT_EQ(data.rows, (Rows{
                           {"章节标题层级", "3", "75%", abd},
                           {"参考文献格式", "3", "75%", abd},
                           {"附录", "3", "75%", kLabelD + "、" + kLabelC + "、" + kLabelA},
                           {"页边距", "2", "50%", bd},
                           {"正文缩进", "2", "50%", bd},
                           {"字号分层", "2", "50%", bd},
                           {"标题样式", "2", "50%", bd},
                           {"声明页", "2", "50%", bd},
                           {"三线表规范", "1", "25%", kLabelA},
                           {"半角标点", "1", "25%", kLabelA},
                           {"图表题注", "1", "25%", kLabelA},
                           {"其他", "1", "25%", kLabelB},
                           {"封面要素", "1", "25%", kLabelB},
                           {"字体规范", "1", "25%", kLabelD},
                           {"摘要", "1", "25%", kLabelD},
                           {"致谢", "1", "25%", kLabelD},
                       }));
  EXPECT_EQ(data.summary, (std::vector<std::string>{
                              "本组共 4 篇，最突出的共性问题（前 3）：章节标题层级 3篇(75%)；参考文献格式 3篇(75%)；附录 3篇(75%)。",
                              kNote}));
}

TEST(GroupReportAggregate, GroupOfEightRoundsHalvesToEven) {
  // Four of eight theses failed to check and have no entry: 3/8 = 37.5% gives
  // 38%, 1/8 = 12.5% gives 12%, 2/8 gives 25%.
  const auto data = group_report::aggregate(four_papers(), 8);
  ASSERT_EQ(data.rows.size(), 16u);
  EXPECT_EQ(data.rows[0][2], "38%");
  EXPECT_EQ(data.rows[3][2], "25%");
  EXPECT_EQ(data.rows[15][2], "12%");
  EXPECT_EQ(data.summary[0], "本组共 8 篇，最突出的共性问题（前 3）：章节标题层级 3篇(38%)；参考文献格式 3篇(38%)；附录 3篇(38%)。");

  struct Case {
    std::size_t n;
    std::int64_t size;
    std::string share;
  };
  const std::vector<Case> cases = {
      {1, 8, "12%"}, {3, 8, "38%"}, {5, 8, "62%"}, {7, 8, "88%"}, {1, 3, "33%"}, {2, 3, "67%"},
      {1, 200, "0%"}, {3, 200, "2%"}, {5, 200, "2%"}, {7, 200, "4%"}, {1, 1, "100%"}, {3, 2, "150%"},
      {5, 4, "125%"}, {9, 8, "112%"}, {1, 0, "0%"}, {4, 0, "0%"}, {1, 6, "17%"}, {1, 7, "14%"},
  };
  for (const Case& c : cases) {
    std::vector<PaperCategories> papers;
    for (std::size_t k = 0; k < c.n; ++k) papers.push_back(cats("p" + pyc::str(static_cast<std::int64_t>(k)), {"摘要"}));
    const auto got = group_report::aggregate(papers, c.size);
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_EQ(got.rows[0][2], c.share) << c.n << "/" << c.size;
    EXPECT_EQ(got.rows[0][1], pyc::str(static_cast<std::int64_t>(c.n)));
  }
}

TEST(GroupReportAggregate, InfoBulletsAreNotCounted) {
  // Report C holds five positive notes and one missing appendix: one row.
  auto data = group_report::aggregate({paper(kLabelC, kReportC)});
  EXPECT_EQ(data.rows, (Rows{{"附录", "1", "100%", kLabelC}}));

  // Only positive notes: no row, the no-problem line.
  const std::string notes =
      "## 三、结构页检查（只读诊断，不自动修改）\n\n"
      "- ℹ️ **[info]** 封面要素（学校/题目/作者/导师/专业/日期）基本齐全。\n"
      "- ℹ️ **[info]** 检测到「致谢」页（修正工具可按学校模板套用其格式）。\n"
      "- ℹ️ **[info]** 检测到「附录」页（修正工具可按学校模板套用其格式）。\n";
  data = group_report::aggregate({paper("甲.docx", notes), paper("乙.docx", notes)});
  EXPECT_TRUE(data.rows.empty());
  EXPECT_EQ(data.summary, (std::vector<std::string>{"本组 2 篇均未检出明显共性问题，可放心。"}));

  // A category that one thesis has as a note and another as a problem counts
  // only the problem, and is recorded where the problem is first met.
  const std::string missing_ack = "- 🟢 **[低]** 未检测到「致谢」页（部分学校要求论文含致谢，请按学校要求确认）。\n";
  data = group_report::aggregate({paper("甲.docx", notes + "- 🟡 **[中]** 页边距上下不对称（上 2.5cm / 下 3.17cm），多数学校要求上下一致（常见 2.5–3cm）。"),
                                  paper("乙.docx", missing_ack)});
  EXPECT_EQ(data.rows, (Rows{{"页边距", "1", "50%", "甲.docx"}, {"致谢", "1", "50%", "乙.docx"}}));

  // Severities other than info count, an unknown one included.
  data = group_report::aggregate({PaperCategories{"甲", {{"摘要", "info"}, {"致谢", "低"}, {"附录", ""}, {"声明页", "高"}}}});
  EXPECT_EQ(data.rows, (Rows{{"致谢", "1", "100%", "甲"}, {"附录", "1", "100%", "甲"}, {"声明页", "1", "100%", "甲"}}));
}

TEST(GroupReportAggregate, EmptyGroups) {
  auto data = group_report::aggregate({});
  EXPECT_EQ(data.summary, (std::vector<std::string>{"本组 0 篇均未检出明显共性问题，可放心。"}));
  expect_columns(data);
  EXPECT_TRUE(data.rows.empty());

  data = group_report::aggregate({}, 5);
  EXPECT_EQ(data.summary, (std::vector<std::string>{"本组 5 篇均未检出明显共性问题，可放心。"}));

  // Theses without categories count in the group size.
  data = group_report::aggregate({cats("a", {}), cats("b", {}), cats("c", {"摘要"})});
  EXPECT_EQ(data.rows, (Rows{{"摘要", "1", "33%", "c"}}));
  EXPECT_EQ(data.summary[0], "本组共 3 篇，最突出的共性问题（前 3）：摘要 1篇(33%)。");

  // A group size of 0 with rows: every share 0%.
  data = group_report::aggregate({cats("a", {"摘要"})}, 0);
  EXPECT_EQ(data.rows, (Rows{{"摘要", "1", "0%", "a"}}));
  EXPECT_EQ(data.summary[0], "本组共 0 篇，最突出的共性问题（前 3）：摘要 1篇(0%)。");
}

TEST(GroupReportAggregate, CountsDistinctThesesAndSortsStably) {
  // A category named twice by one thesis, and two entries with one label, count once.
  auto data = group_report::aggregate({cats("b", {"摘要", "致谢", "摘要"}), cats("a", {"摘要"}), cats("b", {"致谢", "附录"})});
  EXPECT_EQ(data.rows, (Rows{{"摘要", "2", "67%", "a、b"}, {"致谢", "1", "33%", "b"}, {"附录", "1", "33%", "b"}}));
  EXPECT_EQ(data.summary[0], "本组共 3 篇，最突出的共性问题（前 3）：摘要 2篇(67%)；致谢 1篇(33%)；附录 1篇(33%)。");

  // Labels sorted by code point: digits, Latin capitals, small letters, ideographs.
  data = group_report::aggregate({cats("张", {"摘要"}), cats("b", {"摘要"}), cats("B", {"摘要"}), cats("1", {"摘要"}), cats("丁", {"摘要"})});
  EXPECT_EQ(data.rows[0][3], "1、B、b、丁、张");

  // Counts compared as numbers: 10 above 9; the ties keep the first-met order.
  std::vector<PaperCategories> papers;
  for (int k = 0; k < 9; ++k) papers.push_back(cats("n" + pyc::str(k), {"字体规范", "页边距"}));
  papers.push_back(cats("n9", {"附录", "页边距", "摘要"}));
  papers.push_back(cats("n10", {"致谢", "声明页"}));
  data = group_report::aggregate(papers);
  ASSERT_EQ(data.rows.size(), 6u);
  EXPECT_EQ(data.rows[0][0], "页边距");
  EXPECT_EQ(data.rows[0][1], "10");
  EXPECT_EQ(data.rows[0][2], "91%");
  EXPECT_EQ(data.rows[1][0], "字体规范");
  EXPECT_EQ(data.rows[1][1], "9");
  EXPECT_EQ(data.rows[2][0], "附录");
  EXPECT_EQ(data.rows[3][0], "摘要");
  EXPECT_EQ(data.rows[4][0], "致谢");
  EXPECT_EQ(data.rows[5][0], "声明页");
  EXPECT_EQ(data.summary[0], "本组共 11 篇，最突出的共性问题（前 3）：页边距 10篇(91%)；字体规范 9篇(82%)；附录 1篇(9%)。");

  // With two rows the summary lists two.
  data = group_report::aggregate({cats("a", {"致谢", "摘要"})});
  EXPECT_EQ(data.summary, (std::vector<std::string>{"本组共 1 篇，最突出的共性问题（前 3）：致谢 1篇(100%)；摘要 1篇(100%)。", kNote}));
}

}  // namespace
