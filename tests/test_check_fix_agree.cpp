// The check and the repair agree: what the check report lists under section
// (一) (the items the one-click repair handles) is what a repair with the same
// profile changes, and what that repair leaves alone is in section (二):
// the page margins under general norms, the table lines unless the profile
// asks for three-line tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/json.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
namespace fc = format_checker;
namespace hf = headings_fix;
using fc::Json;

namespace {

const std::string kTableWords = "个表格含左右边线或竖线";
const std::string kMarginWords = "页边距";

// A chapter title, body text, a table boxed on every edge and a section whose
// margins differ top to bottom (3.0 / 2.0 cm) and left to right (3.17 / 2.0 cm).
void make_boxed_asymmetric_thesis(const fs::path& path) {
  const std::string body =
      R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>第一章 绪论</w:t></w:r></w:p>)" +
      qmtest::w_para("本文研究学位论文的格式规范。") + qmtest::w_para("表1-1 实验数据") + qmtest::boxed_table() +
      qmtest::w_para("上表给出了实验数据。") +
      R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1701" w:right="1134" w:bottom="1134" )"
      R"(w:left="1800" w:header="851" w:footer="992" w:gutter="0"/></w:sectPr>)";
  const std::string styles =
      "<w:styles " + qmtest::kWDecl + ">" +
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/>)"
      R"(<w:rPr><w:rFonts w:eastAsia="宋体"/><w:sz w:val="24"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/>)"
      R"(<w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/><w:sz w:val="32"/></w:rPr></w:style>)"
      "</w:styles>";
  qmtest::make_docx(path, body,
                    {{"word/_rels/document.xml.rels", qmtest::kStylesRels}, {"word/styles.xml", styles}});
}

// A profile asking for 2.5 cm on every side, with `tables` as given (null:
// no tables member).
Json page_profile(const Json& tables) {
  Json p = {{"source", "模板.docx"},
            {"spec", {{"page", {{"top_cm", 2.5}, {"bottom_cm", 2.5}, {"left_cm", 2.5}, {"right_cm", 2.5}}}}}};
  if (!tables.is_null()) p["tables"] = tables;
  return p;
}

std::string bullet(const fc::Issue& i) {
  return "- " + std::string(fc::sev_icon(i.sev)) + " **[" + i.sev + "]** " + i.msg;
}

std::vector<std::string> bullets(const fc::Issues& issues) {
  std::vector<std::string> out;
  for (const fc::Issue& i : issues) out.push_back(bullet(i));
  return out;
}

// The issue bullets of the report section that starts with `heading`.
std::vector<std::string> section_bullets(const std::string& report, std::string_view heading) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : pyc::split(report, "\n")) {
    if (pyc::startswith(line, "#")) in = pyc::startswith(line, heading);
    if (in && pyc::startswith(line, "- ")) out.push_back(line);
  }
  return out;
}

// True when `part` is `all` with some members left out, order kept.
bool subsequence(const fc::Issues& part, const fc::Issues& all) {
  auto it = all.begin();
  for (const fc::Issue& i : part) {
    it = std::find(it, all.end(), i);
    if (it == all.end()) return false;
    ++it;
  }
  return true;
}

std::set<std::string> record_kinds(const hf::FixResult& r) {
  std::set<std::string> out;
  for (const auto* list : {&r.applied, &r.low_conf})
    for (const hf::Change& c : *list) out.insert(pyc::json::text_of(pyc::json::member(c.rec, "kind")));
  return out;
}

enum class Place { kNone, kAuto, kManual };

const char* place_name(Place p) {
  switch (p) {
    case Place::kNone:
      return "absent";
    case Place::kAuto:
      return "automatic";
    case Place::kManual:
      return "manual";
  }
  return "?";
}

// Where the items whose message holds `words` stand: absent, all automatic,
// all manual (a mix fails).
Place place_of(const std::string& words, const fc::Issues& autos, const fc::Issues& manual) {
  auto holds = [&](const fc::Issue& i) { return i.msg.find(words) != std::string::npos; };
  const bool in_auto = std::any_of(autos.begin(), autos.end(), holds);
  const bool in_manual = std::any_of(manual.begin(), manual.end(), holds);
  EXPECT_FALSE(in_auto && in_manual) << words << " items on both lists";
  return in_auto ? Place::kAuto : in_manual ? Place::kManual : Place::kNone;
}

}  // namespace

// --- the fixture thesis: a boxed table and asymmetric margins ----------------------------

TEST(CheckFixAgree, TableLinesAndMarginsAreAutomaticOnlyWhereTheRepairChangesThem) {
  qmtest::TempDir dir;
  const fs::path thesis = dir / "论文.docx";
  make_boxed_asymmetric_thesis(thesis);
  struct Case {
    const char* name;
    Json profile;
    Place table;   // the table-line finding
    Place margin;  // the margin findings
  };
  const Case cases[] = {
      {"no profile", nullptr, Place::kManual, Place::kManual},
      {"empty profile", Json::object(), Place::kManual, Place::kManual},
      {"threeLine true", page_profile({{"threeLine", true}}), Place::kAuto, Place::kAuto},
      {"threeLine as truthy text", page_profile({{"threeLine", "是"}}), Place::kAuto, Place::kAuto},
      // The template's own tables are boxed: the check asks for no three-line table.
      {"threeLine false", page_profile({{"threeLine", false}}), Place::kNone, Place::kAuto},
      {"threeLine 0", page_profile({{"threeLine", 0}}), Place::kManual, Place::kAuto},
      {"threeLine null", page_profile({{"threeLine", nullptr}, {"note", "模板未检测到数据表样例"}}), Place::kManual,
       Place::kAuto},
      {"no threeLine", page_profile(Json::object()), Place::kManual, Place::kAuto},
      {"no tables member", page_profile(nullptr), Place::kManual, Place::kAuto},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json prepared = fc::_prepare_profile(c.profile);
    const fc::Diagnosis d = fc::_diagnose(thesis, prepared);
    const auto [autos, manual] = fc::_split_issues(d.all_issues, prepared);

    // Every issue lands on one list, unchanged, in its order.
    EXPECT_EQ(autos.size() + manual.size(), d.all_issues.size());
    EXPECT_TRUE(subsequence(autos, d.all_issues));
    EXPECT_TRUE(subsequence(manual, d.all_issues));

    const Place table = place_of(kTableWords, autos, manual);
    const Place margin = place_of(kMarginWords, autos, manual);
    EXPECT_EQ(place_name(table), std::string(place_name(c.table)));
    EXPECT_EQ(place_name(margin), std::string(place_name(c.margin)));

    // The report's sections and the fixer's manual items are this split.
    const std::string report = fc::_check_report(thesis.string(), prepared, d);
    EXPECT_EQ(section_bullets(report, "### （一）"), bullets(autos));
    EXPECT_EQ(section_bullets(report, "### （二）"), bullets(manual));
    EXPECT_EQ(fc::collect_manual_items(thesis, c.profile), manual);
    EXPECT_EQ(fc::manual_items(d, prepared), manual);

    // The repair with the same profile changes a table or a margin exactly
    // where the check calls the finding automatic.
    hf::FixContext ctx;
    ctx.add_comments = false;
    const std::set<std::string> kinds = record_kinds(hf::fix(ctx, thesis, dir / "修正.docx", c.profile));
    EXPECT_EQ(kinds.count("table") != 0, table == Place::kAuto);
    EXPECT_EQ(kinds.count("margin") != 0, margin == Place::kAuto);
  }
}

TEST(CheckFixAgree, OnlyTheFindingsThemselvesMoveNotTextsThatQuoteThem) {
  const std::string table =
      "共 1 个表格含左右边线或竖线（非标准三线表特征，表 1）；三线表应仅含顶线/底线/栏目线三条横线，无左右边线、无竖线。";
  const std::string symmetry = "页边距上下不对称（上 3.0cm / 下 2.0cm），多数学校要求上下一致（常见 2.5–3cm）。";
  const std::string side = "页边距上边应为 2.5cm（批注要求），当前约 3.0cm，不符。";
  // Body text that quotes the words of both findings.
  const std::string quoting =
      "正文首行缩进应为 2 字符：共 2 处 （例如 「共 3 个表格含左右边线或竖线（见」、「页边距上下不对称（上」）";
  const Json general = nullptr, converting = {{"tables", {{"threeLine", true}}}}, boxed = {{"source", "模板.docx"}};
  struct Case {
    const std::string& msg;
    const Json& profile;
    bool manual;
  };
  const Case cases[] = {
      {table, general, true},     {table, converting, false},    {table, boxed, true},
      {symmetry, general, true},  {symmetry, converting, false}, {side, converting, false},
      {quoting, general, false},  {quoting, boxed, false},
      // A manual word keeps an item manual whatever the profile.
      {table + "附录", converting, true},
  };
  for (const Case& c : cases) {
    const auto [autos, manual] = fc::_split_issues({{"中", c.msg}}, c.profile);
    EXPECT_EQ(manual.size(), c.manual ? 1u : 0u) << c.msg << " with " << pyc::json::dumps(c.profile);
    EXPECT_EQ(autos.size(), c.manual ? 0u : 1u) << c.msg << " with " << pyc::json::dumps(c.profile);
  }
}

// --- the corpus under general norms ------------------------------------------------------------

namespace {

// The kinds of finding the general norms make, each known by words its
// message always holds, with the kinds of change record by which a repair
// without a profile can change what it finds (none: the repair never does).
struct FindingKind {
  const char* words;
  std::vector<std::string> records;
};
const FindingKind kGeneralFindings[] = {
    {"处使用「自定义样式」", {"heading"}},
    {"中文字体疑似随意混用", {"body", "heading"}},
    {"字号种类较多", {"body", "heading"}},
    {"未设置首行缩进", {"body"}},
    {"处半角标点", {"punctuation"}},
    {"页边距", {}},
    {"个表格含左右边线或竖线", {}},
    {"章标题（检测到章节跨度", {}},
    {"章节编号疑似不连续", {}},
    {"编号疑似跳号", {}},
    {"参考文献编号不连续", {}},
    {"条参考文献未检测到出版年", {}},
    {"部分表可能缺题注", {}},
};

}  // namespace

TEST(CheckFixAgreeCorpus, EveryAutomaticItemWithoutAProfileIsOfAKindTheRepairChanges) {
  QM_REQUIRE_CORPUS();
  std::size_t theses = 0;
  for (const auto& e : fs::directory_iterator(qmtest::corpus_path("theses"))) {
    if (e.path().extension() != ".docx") continue;
    ++theses;
    SCOPED_TRACE(e.path().filename().string());
    const fc::Diagnosis d = fc::_diagnose(e.path(), nullptr);
    for (const fc::Issue& i : fc::_split_issues(d.all_issues, nullptr).first) {
      const FindingKind* kind = nullptr;
      for (const FindingKind& k : kGeneralFindings)
        if (i.msg.find(k.words) != std::string::npos) {
          kind = &k;
          break;
        }
      ASSERT_NE(kind, nullptr) << "a finding of no known kind: " << i.msg;
      EXPECT_FALSE(kind->records.empty()) << "listed as automatic, never repaired: " << i.msg;
    }
  }
  EXPECT_GT(theses, 0u);
}
