// The group aggregation on check reports that the checker really writes: the
// corpus theses, checked with general norms and with each template's profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_profile/format_profile.hpp"
#include "group_report/group_report.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace {

// Gives the folder's .docx files sorted by path, since directory_iterator promises no order. A
// missing folder gives an empty list: without theses the test skips, without templates it still
// runs with the general norms. The extension is compared with case, so a file ending in ".DOCX" is
// passed over.
std::vector<fs::path> corpus_docx(const char* folder) {
  std::vector<fs::path> out;
  const fs::path dir = qmtest::corpus_path(folder);
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".docx") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the checker inside this process with the words a command line would carry, the program name
// first. Only the text it writes to the stream is handed on.
std::string check_report(const fs::path& thesis, const std::optional<fs::path>& profile) {
  std::vector<std::string> argv = {"format_checker", thesis.string()};
  if (profile) {
    argv.push_back("--profile");
    argv.push_back(profile->string());
  }
  std::ostringstream out;
  format_checker::main(argv, out);
  return out.str();
}

// The bullets as the checker writes them: "- " + icon + " **[" + sev + "]** ".
std::vector<std::string> written_bullets(const std::string& report) {
  std::vector<std::string> out;
  for (const std::string& line : pyc::splitlines(report)) {
    if (!pyc::startswith(line, "- ")) continue;
    for (const char* sev : {"高", "中", "低", "info"}) {
      const std::string tag = std::string(" **[") + sev + "]** ";
      const auto at = line.find(tag);
      // The tag must begin within the first 16 bytes, which leaves room for "- " and an icon. With
      // a four-byte icon it is found at 6. A tag quoted further along in a message does not make
      // the line a bullet.
      if (at != std::string::npos && at < 16) {
        // The same "severity|message" form as the test builds from the extracted issues, so the
        // two lists compare directly, with order and duplicates counted.
        out.push_back(std::string(sev) + "|" + pyc::strip(line.substr(at + tag.size())));
        break;
      }
    }
  }
  return out;
}

}  // namespace

TEST(GroupReportReal, EveryBulletOfRealReportsIsRecovered) {
  const auto theses = corpus_docx("theses");
  const auto templates = corpus_docx("templates");
  if (theses.empty()) GTEST_SKIP() << "corpus not present";
  qmtest::TempDir dir;
  // The empty entry stands for the run with general norms; one written profile per template
  // follows it.
  std::vector<std::optional<fs::path>> profiles = {std::nullopt};
  for (const auto& t : templates) {
    const fs::path p = dir / (t.stem().string() + ".json");
    qmtest::write_bytes(p, format_profile::profile_json_text(format_profile::extract(t)));
    profiles.push_back(p);
  }
  std::vector<group_report::PaperCategories> group;
  std::size_t info_bullets = 0;
  for (const auto& profile : profiles) {
    for (const auto& thesis : theses) {
      const std::string report = check_report(thesis, profile);
      const auto extracted = group_report::extract_issues_from_markdown(report);
      std::vector<std::string> got;
      group_report::PaperCategories paper{thesis.filename().string(), {}};
      for (const auto& i : extracted) {
        got.push_back(i.severity + "|" + i.message);
        paper.categories.push_back({group_report::classify_issue(i.message), i.severity});
        if (i.severity == "info") ++info_bullets;
      }
      EXPECT_EQ(got, written_bullets(report)) << thesis << " " << (profile ? profile->string() : "no profile");
      // Only the run without a profile feeds the group, so a thesis enters the aggregation once
      // and not again for each template. The move comes last because the paper is not used
      // afterwards.
      if (!profile) group.push_back(std::move(paper));
    }
  }
  EXPECT_GT(info_bullets, 0u);  // the positive structural notes are there ...
  // ... and never reach the common problems: the rows are exactly the
  // categories of the real problems.
  std::set<std::string> problems;
  for (const auto& paper : group)
    for (const auto& c : paper.categories)
      if (c.severity != "info") problems.insert(c.category);
  const report_docx::ReportData data = group_report::aggregate(group);
  std::set<std::string> rows;
  // The first cell of a row is its category; at() throws if a row came back empty.
  for (const auto& row : data.rows) rows.insert(row.at(0));
  EXPECT_EQ(rows, problems);
}
