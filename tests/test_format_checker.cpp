// The format checker end to end: the diagnosis of a thesis built from literal
// parts against reviewed reports and summaries, the command line, and the
// real documents of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "checker_fixture.hpp"
#include "format_checker/format_checker.hpp"
#include "format_checker/internal.hpp"
#include "format_profile/format_profile.hpp"
#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "zip_craft.hpp"
#include "zudovudud/zudovudud.hpp"

namespace fs = std::filesystem;
namespace fc = format_checker;
using fc::Json;

namespace {

// A status of -1 stands for a run that did not come to an end. The corpus test declares its Result
// before calling run inside EXPECT_NO_THROW, so a throwing run leaves -1 there and fails the
// status check as well.
struct Result {
  int status = -1;
  std::string out;
};

// Calls the command in-process with a string stream in place of standard output. An exception from
// fc::main passes straight through and the captured text is lost with it, so tests that must show
// nothing was printed before a failure call fc::main themselves with a stream they keep.
Result run(const std::vector<std::string>& argv) {
  std::ostringstream out;
  Result r;
  r.status = fc::main(argv, out);
  r.out = out.str();
  return r;
}

// The kind of the pyc::Error that `f` throws, "" when it throws none.
std::string thrown_kind(const std::function<void()>& f) {
  // Catching by std::exception reference lets kind_of look at the real type of the error.
  // Something thrown that is not a std::exception is not turned into a kind; it leaves this
  // function and fails the test.
  try {
    f();
  } catch (const std::exception& e) {
    return pyc::kind_of(e);
  }
  return "";
}

// A reviewed text under tests/fixtures/format_checker; on a difference ours
// is left in the temporary folder for review.
void expect_golden(const std::string& actual, const std::string& name) {
  const fs::path golden = qmtest::fixture_path("format_checker/" + name);
  // The comparison is byte for byte, and a missing golden file counts as a difference, so the
  // first run of a new case leaves a candidate to look at. ADD_FAILURE does not stop the test, so
  // a test with two golden files still reports on the second. The name in the temporary folder is
  // fixed, so a later difference on the same file replaces the earlier output.
  if (!fs::exists(golden) || qmtest::read_bytes(golden) != actual) {
    const fs::path seen = fs::temp_directory_path() / ("actual-checker-" + name);
    qmtest::write_bytes(seen, actual);
    ADD_FAILURE() << "output differs from " << golden << "; ours is in " << seen;
  }
}

// json.dumps(json.loads(text), ensure_ascii=False, indent=2) by Python.
std::string python_redump(const std::string& text) {
  return qmtest::py_run(
      "import json,sys\n"
      "v=json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
      "sys.stdout.buffer.write(json.dumps(v, ensure_ascii=False, indent=2).encode('utf-8'))\n",
      text);
}

// The command prints a report or summary followed by one line feed that is not part of the text
// itself. Taking off just that character makes the output comparable with the report golden files,
// with a report written by -o, and with json.dumps, none of which end in it.
std::string without_final_lf(const std::string& s) {
  EXPECT_FALSE(s.empty());
  EXPECT_EQ(s.back(), '\n');
  return s.empty() ? s : s.substr(0, s.size() - 1);
}

// The issue bullets of the report section that starts with `heading`.
std::vector<std::string> section_bullets(const std::string& report, std::string_view heading) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : pyc::split(report, "\n")) {
    // Each line that begins with # decides afresh whether we are inside the section: the wanted
    // heading, compared as a whole line, switches it on and a different heading of whatever level
    // switches it off. The heading must therefore be passed complete, with its # signs.
    if (pyc::startswith(line, "#")) in = line == heading;
    if (in && pyc::startswith(line, "- ")) out.push_back(line);
  }
  return out;
}

// Must spell an issue exactly as the report does, since the manual list is compared with lines cut
// out of the report. A severity without an icon leaves two spaces after the dash, as
// RowsThatDependOnTheIssues expects for an unknown one.
std::string bullet(const fc::Issue& i) { return "- " + std::string(fc::sev_icon(i.sev)) + " **[" + i.sev + "]** " + i.msg; }

// The thesis, the template and the profile extracted from it, in one folder.
struct Golden {
  // The folder is declared first because the paths after it are built from it during
  // initialisation; members are initialised in the order they are declared. The profile is written
  // last in the constructor, since extract reads the template file from disk.
  qmtest::TempDir dir;
  fs::path thesis = dir / "论文.docx";
  fs::path tpl = dir / "模板.docx";
  fs::path profile = dir / "profile.json";
  Golden() {
    qmtest::make_checker_thesis(thesis);
    qmtest::make_checker_template(tpl);
    qmtest::write_bytes(profile, format_profile::profile_json_text(format_profile::extract(tpl)));
  }
  std::string path() const { return thesis.string(); }
};

// Stands where a program name stands in argv. The document path is therefore at index 1, and an
// argv of this one element is the call without arguments that prints the usage text.
const std::string kProg = "format_checker";

}  // namespace

// --- the golden thesis ---------------------------------------------------------------

TEST(FormatCheckerGolden, ReportByGeneralNorms) {
  Golden g;
  const Result r = run({kProg, g.path()});
  EXPECT_EQ(r.status, 0);
  expect_golden(without_final_lf(r.out), "report-general.md");
}

TEST(FormatCheckerGolden, ReportAgainstTheTemplatesProfile) {
  Golden g;
  // The profile is compared before the report made from it. When extraction changes, this fails
  // too, which tells a change in the profile apart from a change in the checks that read it.
  expect_golden(qmtest::read_bytes(g.profile), "template-profile.json");
  const Result r = run({kProg, g.path(), "--profile", g.profile.string()});
  EXPECT_EQ(r.status, 0);
  expect_golden(without_final_lf(r.out), "report-template.md");
}

TEST(FormatCheckerGolden, JsonSummaryInBothModes) {
  Golden g;
  // The summary names the thesis by the path it was given.
  const Result general = run({kProg, g.path(), "--json"});
  EXPECT_EQ(general.status, 0);
  // The temporary folder may differ from run to run, so its path is replaced by a fixed word
  // before the comparison. The final line feed is not taken off here, so the summary golden files
  // end with it.
  expect_golden(pyc::replace(general.out, g.dir.path().string(), "<dir>"), "summary-general.json");
  const Result templated = run({kProg, g.path(), "--profile", g.profile.string(), "--json"});
  EXPECT_EQ(templated.status, 0);
  expect_golden(pyc::replace(templated.out, g.dir.path().string(), "<dir>"), "summary-template.json");
}

TEST(FormatCheckerGolden, JsonSummaryIsPythonsJsonText) {
  QM_REQUIRE_PYTHON();
  Golden g;
  // The second argv puts --profile after --json, so the flag must not end the reading of options.
  // Equal bytes after a round trip through Python mean that key order, spacing, escapes and number
  // forms all match json.dumps with indent=2 and ensure_ascii=False.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {kProg, g.path(), "--json"},
           {kProg, g.path(), "--json", "--profile", g.profile.string()},
       }) {
    const std::string text = without_final_lf(run(argv).out);
    EXPECT_EQ(python_redump(text), text);
  }
}

TEST(FormatCheckerGolden, ContentsStylesUnderLocalisedIdsCountAsContents) {
  // The contents entries carry Chinese Word's style ids ("11", "21"), known as
  // contents styles only by their names in the style map: the diagnosis must
  // judge them as it judges the English ids.
  qmtest::TempDir dir;
  const fs::path localised = dir / "论文.docx";
  // Both documents need the same file name, because the report's title carries it; hence the
  // separate folder. The summary holds the full path instead, so there the English path is swapped
  // for the localised one before comparing.
  const fs::path english = dir / "en" / "论文.docx";
  fs::create_directories(english.parent_path());
  qmtest::make_checker_thesis(localised, "11", "21");
  qmtest::make_checker_thesis(english, "TOC1", "TOC2");
  EXPECT_EQ(run({kProg, localised.string()}).out, run({kProg, english.string()}).out);
  EXPECT_EQ(run({kProg, localised.string(), "--json"}).out,
            pyc::replace(run({kProg, english.string(), "--json"}).out, english.string(), localised.string()));
}

TEST(FormatCheckerGolden, ManualItemsOfTheFixerAreSectionTwoOfTheReport) {
  Golden g;
  const Json profile = pyc::json::loads_or_throw(qmtest::read_bytes(g.profile));
  struct Case {
    std::vector<std::string> extra;
    Json profile;
  };
  // A null profile stands for the run without --profile, so argv and the profile argument of
  // collect_manual_items describe the same situation in each case. The lists are compared as
  // vectors: the fixer must see the same items in the same order as the reader of the report.
  for (const Case& c : {Case{{}, nullptr}, Case{{"--profile", g.profile.string()}, profile}}) {
    std::vector<std::string> argv = {kProg, g.path()};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const std::string report = run(argv).out;
    std::vector<std::string> manual;
    for (const fc::Issue& i : fc::collect_manual_items(g.thesis, c.profile)) manual.push_back(bullet(i));
    // Without this, two empty lists would agree and the comparison below would prove nothing.
    EXPECT_FALSE(manual.empty());
    EXPECT_EQ(manual, section_bullets(report, "### （二）需手动处理（本工具暂不自动修正，建议对照模板）"));
  }
}

TEST(FormatCheckerGolden, TemplateRegionPassesOverTheContents) {
  // The contents line 参考文献……45 stands before the first chapter; the
  // region runs from 第一章 绪论 to the real reference heading.
  Golden g;
  const zudovudud::Loaded loaded = zudovudud::load(g.thesis);
  const zudovudud::StyleMap styles = zudovudud::load_styles(g.thesis);
  const fc::Paras paras = zudovudud::paragraphs(loaded.root(), &styles);
  const zudovudud::TemplateRegion region = zudovudud::_template_region(paras);
  // Both ends are optional values, so they are checked with ASSERT before being dereferenced.
  // Indices count from 0. Were the contents line at 13 taken for the reference heading, the region
  // would start at 15 and end at 13 and hold no paragraph; the right end at 40 leaves the chapters
  // inside.
  ASSERT_TRUE(region.first_chap && region.ref_start);
  EXPECT_EQ(paras[13].text, "参考文献……45");
  EXPECT_EQ(*region.first_chap, 15u);
  EXPECT_EQ(paras[15].text, "第一章 绪论");
  EXPECT_EQ(*region.ref_start, 40u);
  EXPECT_EQ(paras[40].text, "参考文献");
  EXPECT_TRUE(region.non_empty(paras.size()));
}

TEST(FormatCheckerGolden, DiagnosisKeepsStructuralFindingsApartAndSortsTheRest) {
  Golden g;
  const fc::Diagnosis d = fc::_diagnose(g.thesis, nullptr);
  ASSERT_FALSE(d.all_issues.empty());
  // Comparing neighbours is enough to show that the whole list is in order of rising rank. Equal
  // ranks are allowed, so nothing is said here about the order of issues of one severity.
  for (std::size_t i = 1; i < d.all_issues.size(); ++i)
    EXPECT_LE(fc::sev_rank(d.all_issues[i - 1].sev), fc::sev_rank(d.all_issues[i].sev));
  for (const fc::Issue& i : d.struct_issues) {
    // Structural findings carry one of the two mild severities and must not turn up in all_issues
    // as well, or they would be counted twice in the report's totals.
    EXPECT_TRUE(i.sev == "低" || i.sev == "info") << i.msg;
    EXPECT_EQ(std::find(d.all_issues.begin(), d.all_issues.end(), i), d.all_issues.end()) << i.msg;
  }
  // An empty map is no profile; a map with one key is.
  const fc::Diagnosis empty = fc::_diagnose(g.thesis, Json::object());
  // The switch to template-driven checks hangs on the map having a member, not on which member.
  // Here source alone, which says nothing about format, is enough to change the list of issues,
  // while {} gives the same list as nullptr.
  EXPECT_EQ(empty.all_issues, d.all_issues);
  const fc::Diagnosis keyed = fc::_diagnose(g.thesis, Json{{"source", "x.docx"}});
  EXPECT_NE(keyed.all_issues, d.all_issues);
}

// --- the diagnosis on odd packages -------------------------------------------------------

TEST(FormatCheckerDiagnose, NoDocxFailsTheDiagnosisAndEmptiesTheManualList) {
  qmtest::TempDir dir;
  const fs::path text = dir / "notes.docx";
  qmtest::write_bytes(text, "just text");
  // The same broken input is met in two ways: _diagnose throws, while collect_manual_items answers
  // with an empty list. A caller of the latter cannot tell an unreadable document from one that
  // has no manual items.
  EXPECT_NE(thrown_kind([&] { fc::_diagnose(text, nullptr); }), "");
  EXPECT_TRUE(fc::collect_manual_items(text).empty());
  EXPECT_TRUE(fc::collect_manual_items(dir / "missing.docx").empty());
}

TEST(FormatCheckerDiagnose, StylesPartMissingOrWithoutStylesStillDiagnoses) {
  qmtest::TempDir dir;
  const std::string body = qmtest::ck_thesis_body();
  const fs::path none = dir / "none.docx";
  qmtest::make_docx(none, body);
  // Sound XML that holds no style definitions: an empty style map.
  const fs::path foreign = dir / "foreign.docx";
  qmtest::make_docx(foreign, body, {{"word/styles.xml", "<styles><style styleId=\"a\"/></styles>"}});
  for (const fs::path& p : {none, foreign}) {
    const fc::Diagnosis d = fc::_diagnose(p, nullptr);
    // The body has 46 paragraphs, and that number must not depend on the styles. The same count is
    // used further down to show that the hand-built archive was read in full.
    EXPECT_EQ(d.st.para_count, 46) << p;
    EXPECT_FALSE(d.all_issues.empty()) << p;
  }
}

// A styles part that is there but damaged would make every judgement of
// headings and fonts wrong while the check said ok: the check fails instead,
// naming the part, as the profile does; so does a main part that is no Word
// document. The fixer's manual list stays empty on either.
TEST(FormatCheckerDiagnose, DamagedStylesPartOrForeignDocumentFailsTheCheck) {
  qmtest::TempDir dir;
  const std::string styles = qmtest::ck_styles();
  const std::string document = qmtest::w_document(qmtest::ck_thesis_body());
  // The thesis with its styles member as given, built member by member so
  // that a member can lie about its checksum or size.
  auto thesis = [&](const std::string& name, ziptest::RawMember styles_member,
                    const std::string& main = std::string()) {
    const fs::path p = dir / name;
    qmtest::write_bytes(p, ziptest::build_zip({ziptest::deflated("[Content_Types].xml", qmtest::ck_content_types()),
                                               ziptest::deflated("_rels/.rels", qmtest::kPackageRels),
                                               ziptest::deflated("word/document.xml", main.empty() ? document : main),
                                               std::move(styles_member)}));
    return p;
  };
  ziptest::RawMember bad_crc = ziptest::deflated("word/styles.xml", styles);
  // Flipping one bit is sure to give a checksum different from the right one while the data stays
  // intact, so the failure can come from the CRC comparison alone.
  bad_crc.crc ^= 1;
  ziptest::RawMember too_long = ziptest::deflated("word/styles.xml", styles);
  // The stored data is complete, but the entry claims half its length. Inflating has to stop with
  // an error once the output passes the declared size, not cut the styles short and carry on.
  too_long.uncompressed_size = styles.size() / 2;
  struct Case {
    fs::path thesis;
    const char* kind;
    const char* message;  // the start of the error's message
  };
  // The first case is the control: the same archive with nothing wrong. In the latin1 case the
  // byte E9 opens a three-byte UTF-8 sequence but a quotation mark follows, so the part is not
  // valid UTF-8. The doctype case drops the text before the second < and puts a DOCTYPE there. The
  // last case has sound styles but a root element in a different namespace.
  const Case cases[] = {
      {thesis("sound.docx", ziptest::deflated("word/styles.xml", styles)), "", ""},
      {thesis("half.docx", ziptest::deflated("word/styles.xml", styles.substr(0, styles.size() / 2))), "ParseError",
       "word/styles.xml: "},
      {thesis("crc.docx", bad_crc), "BadZipFile", "Bad CRC-32 for file 'word/styles.xml'"},
      {thesis("long.docx", too_long), "BadZipFile", "file 'word/styles.xml' inflates beyond its declared size"},
      {thesis("latin1.docx", ziptest::deflated("word/styles.xml", qmtest::w_part("styles", "<w:style w:styleId=\"\xe9\"/>"))),
       "ParseError", "word/styles.xml: "},
      {thesis("doctype.docx", ziptest::deflated("word/styles.xml", "<!DOCTYPE w:styles []>" + styles.substr(styles.find('<', 1)))),
       "ParseError", "word/styles.xml: a DOCTYPE is not accepted"},
      {thesis("foreign.docx", ziptest::deflated("word/styles.xml", styles),
              qmtest::w_part("document", "<w:body/>", "http://purl.oclc.org/ooxml/wordprocessingml/main")),
       "ValueError", "word/document.xml: the root element is {http://purl.oclc.org/ooxml/wordprocessingml/main}document"},
  };
  for (const Case& c : cases) {
    std::string message;
    // Each case goes through the diagnosis and then through the command, which must raise the same
    // kind with the same start of message. Only the start is compared, so the parser's own wording
    // after the part name is free to change.
    EXPECT_EQ(qmtest::error_kind([&] { fc::_diagnose(c.thesis, nullptr); }, &message), c.kind) << c.thesis;
    EXPECT_TRUE(pyc::startswith(message, c.message)) << c.thesis << ": " << message;
    std::ostringstream os;
    // Cleared so that a message left from the first call cannot satisfy the check on the second.
    message.clear();
    EXPECT_EQ(qmtest::error_kind([&] { fc::main(std::vector<std::string>{kProg, c.thesis.string(), "--json"}, os); },
                                 &message),
              c.kind)
        << c.thesis;
    EXPECT_TRUE(pyc::startswith(message, c.message)) << c.thesis << ": " << message;
    // The kind is a C string, so its first character is zero just for the sound case. A failing
    // case must leave the output stream empty, even with --json, where a caller might otherwise
    // parse half a summary.
    if (*c.kind) {
      EXPECT_EQ(os.str(), "") << c.thesis;
      EXPECT_TRUE(fc::collect_manual_items(c.thesis).empty()) << c.thesis;
    } else {
      // Shows that the failures above come from the damage and not from the way the archive is put
      // together.
      EXPECT_EQ(fc::_diagnose(c.thesis, nullptr).st.para_count, 46);
    }
  }
}

// --- the command line -------------------------------------------------------------------------

TEST(FormatCheckerCommand, UsageText) {
  const Result r = run({kProg});
  EXPECT_EQ(r.status, 1);
  expect_golden(r.out, "usage.txt");
  EXPECT_EQ(r.out, std::string(fc::_usage_text()) + "\n");
}

TEST(FormatCheckerCommand, OptionWithoutValueIsAUsageError) {
  qmtest::TempDir dir;
  const std::string usage = std::string(fc::_usage_text()) + "\n";
  // Nothing is read: the thesis and the profile need not exist.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {kProg, (dir / "x.docx").string(), "-o"},
           {kProg, (dir / "x.docx").string(), "--profile"},
           {kProg, (dir / "x.docx").string(), "--json", "-o"},
           {kProg, "-o"},
           {kProg, (dir / "x.docx").string(), "-o", (dir / "r.md").string(), "--profile"},
       }) {
    const Result r = run(argv);
    EXPECT_EQ(r.status, 1) << argv.back();
    EXPECT_EQ(r.out, usage);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FormatCheckerCommand, ReportWrittenToAFile) {
  Golden g;
  const std::string report = without_final_lf(run({kProg, g.path()}).out);
  const fs::path out = g.dir / "sub" / "报告.md";
  fs::create_directories(out.parent_path());
  // The target exists beforehand, so this also covers replacement: reading the file back must give
  // the new report and nothing of the old text.
  qmtest::write_bytes(out, "old report, longer than nothing");
  const Result r = run({kProg, g.path(), "-o", out.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "已写入 " + out.string() + "\n");
  EXPECT_EQ(qmtest::read_bytes(out), report);  // no final line feed in the file
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);

  // An empty value prints the report; with --json the file is not used.
  EXPECT_EQ(run({kProg, g.path(), "-o", ""}).out, report + "\n");
  const fs::path unused = g.dir / "unused.md";
  EXPECT_EQ(run({kProg, g.path(), "-o", unused.string(), "--json"}).out, run({kProg, g.path(), "--json"}).out);
  EXPECT_FALSE(fs::exists(unused));

  // A folder that does not exist: the error reaches the caller and nothing
  // says the file was written.
  std::ostringstream os;
  // The message that the file was written may be printed only after the writing has succeeded. The
  // stream checked below would otherwise hold it although the target folder does not exist.
  EXPECT_EQ(thrown_kind([&] { fc::main(std::vector<std::string>{kProg, g.path(), "-o", (g.dir / "no" / "r.md").string()}, os); }),
            "OSError");
  EXPECT_EQ(os.str(), "");
}

TEST(FormatCheckerCommand, OutputNamingAnInputIsRefused) {
  Golden g;
  const std::string thesis_bytes = qmtest::read_bytes(g.thesis);
  const std::string profile_bytes = qmtest::read_bytes(g.profile);
  fs::create_symlink(g.thesis, g.dir / "link.docx");
  // The folder sub is not created in this test, so on POSIX systems this spelling cannot be opened
  // as it stands. It is recognised as the thesis only if the path is normalised first; asking the
  // system whether two existing files are the same would miss it. The link needs the opposite: its
  // text differs and it has to be resolved.
  const std::string odd_spelling = (g.dir / "." / "sub" / ".." / "论文.docx").string();
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {kProg, g.path(), "-o", g.path()},
           {kProg, g.path(), "-o", odd_spelling},
           {kProg, g.path(), "-o", (g.dir / "link.docx").string()},
           {kProg, g.path(), "--profile", g.profile.string(), "-o", g.profile.string()},
       }) {
    std::ostringstream os;
    EXPECT_EQ(thrown_kind([&] { fc::main(argv, os); }), "ValueError") << argv.back();
    EXPECT_EQ(os.str(), "");
  }
  // With --json the file is not used, so naming the thesis is harmless.
  EXPECT_EQ(run({kProg, g.path(), "--json", "-o", g.path()}).status, 0);
  // Checked after all the runs, since a refusal that came after the output had been opened would
  // already have emptied the input. The link must also still be a link, not a regular file put in
  // its place.
  EXPECT_EQ(qmtest::read_bytes(g.thesis), thesis_bytes);
  EXPECT_EQ(qmtest::read_bytes(g.profile), profile_bytes);
  EXPECT_TRUE(fs::is_symlink(g.dir / "link.docx"));
}

TEST(FormatCheckerCommand, FailuresReachTheCallerWithNothingPrinted) {
  Golden g;
  const fs::path not_zip = g.dir / "text.docx";
  qmtest::write_bytes(not_zip, "no zip");
  struct Case {
    std::vector<std::string> argv;
    std::string kind;
  };
  for (const Case& c : {
           Case{{kProg, (g.dir / "missing.docx").string()}, "FileNotFoundError"},
           Case{{kProg, not_zip.string()}, "BadZipFile"},
           Case{{kProg, g.path(), "--profile", (g.dir / "missing.json").string()}, "FileNotFoundError"},
           Case{{kProg, not_zip.string(), "--json"}, "BadZipFile"},
       }) {
    std::ostringstream os;
    EXPECT_EQ(thrown_kind([&] { fc::main(c.argv, os); }), c.kind) << c.argv[1];
    EXPECT_EQ(os.str(), "");
  }
}

TEST(FormatCheckerCommand, ProfilesThatAreRefused) {
  Golden g;
  // The outer map is one level and the 256 arrays inside it bring the depth to 257, one more than
  // is accepted.
  const std::string deep_257 = "{\"a\":" + std::string(256, '[') + std::string(256, ']') + "}";
  // Spaces before a value are legal JSON, so this text is refused for its length alone: the limit
  // plus the two bytes of {}.
  const std::string big = std::string(fc::kMaxProfileBytes, ' ') + "{}";
  struct Case {
    std::string name, content, kind;
  };
  // The first four are valid JSON whose top level is not a map, which is a ValueError and not a
  // parse error. A byte-order mark is not skipped. In the case that is not UTF-8, C3 needs a
  // continuation byte from 80 to BF and gets 28, so decoding fails before there is any JSON to
  // parse.
  for (const Case& c : {
           Case{"list", "[1, 2]", "ValueError"},
           Case{"number", "3", "ValueError"},
           Case{"text", "\"profile\"", "ValueError"},
           Case{"boolean", "true", "ValueError"},
           Case{"truncated", "{\"source\": ", "JSONDecodeError"},
           Case{"empty file", "", "JSONDecodeError"},
           Case{"byte-order mark", "\xEF\xBB\xBF{}", "JSONDecodeError"},
           Case{"not UTF-8", "{\"source\": \"\xC3\x28\"}", "UnicodeDecodeError"},
           Case{"257 levels", deep_257, "ValueError"},
           Case{"over 16 MiB", big, "ValueError"},
       }) {
    const fs::path p = g.dir / "bad.json";
    qmtest::write_bytes(p, c.content);
    std::ostringstream os;
    EXPECT_EQ(thrown_kind([&] { fc::main(std::vector<std::string>{kProg, g.path(), "--profile", p.string()}, os); }),
              c.kind)
        << c.name;
    EXPECT_EQ(os.str(), "") << c.name;
  }
}

TEST(FormatCheckerCommand, ProfilesAtTheLimitsAreRead) {
  Golden g;
  const fs::path p = g.dir / "p.json";
  // 256 levels, brackets inside texts not counted, and a file of exactly 16 MiB.
  const std::string deep_256 = "{\"a\":" + std::string(255, '[') + std::string(255, ']') + ",\"b\":\"[[[[{{{{\"}";
  // One map and 255 arrays make 256 levels, one pair of brackets fewer than the text refused in
  // the test above. Reading b back shows that the member after the deep one was parsed too.
  qmtest::write_bytes(p, deep_256);
  EXPECT_EQ(fc::_read_profile_file(p)["b"], "[[[[{{{{");
  std::string exact = "{\"source\": \"s.docx\"}";
  // The padding is the limit less the length of the text so far, which makes the file exactly as
  // long as allowed. Line feeds after the value are white space to JSON and do not change the
  // result.
  exact += std::string(fc::kMaxProfileBytes - exact.size(), '\n');
  qmtest::write_bytes(p, exact);
  EXPECT_EQ(fc::_read_profile_file(p)["source"], "s.docx");
}

TEST(FormatCheckerCommand, NullAndEmptyProfiles) {
  Golden g;
  const std::string general = run({kProg, g.path()}).out;
  const Json general_json = pyc::json::loads_or_throw(run({kProg, g.path(), "--json"}).out);
  const fs::path p = g.dir / "p.json";
  struct Case {
    std::string content;
    bool template_driven;
  };
  // null counts as no profile at all, while {} counts as one that asks for nothing: the report is
  // the general one in both cases, and only template_driven tells them apart. White space around
  // {} makes no difference.
  for (const Case& c : {Case{"null", false}, Case{"{}", true}, Case{" {} \n", true}}) {
    qmtest::write_bytes(p, c.content);
    EXPECT_EQ(run({kProg, g.path(), "--profile", p.string()}).out, general) << c.content;
    Json summary = pyc::json::loads_or_throw(run({kProg, g.path(), "--profile", p.string(), "--json"}).out);
    EXPECT_EQ(summary["template_driven"], c.template_driven) << c.content;
    EXPECT_FALSE(summary.contains("spec_comment_count")) << c.content;
    EXPECT_FALSE(summary.contains("spec_headings")) << c.content;
    // The flag has been checked by now, so it is set to the general value; the comparison that
    // follows then covers every other member of the summary.
    summary["template_driven"] = false;
    EXPECT_EQ(summary, general_json) << c.content;
  }
}

TEST(FormatCheckerCommand, ProfileMembersOfTheWrongTypeCountAsEmpty) {
  Golden g;
  const fs::path wrong = g.dir / "wrong.json";
  const fs::path empty = g.dir / "empty.json";
  qmtest::write_bytes(wrong,
                      R"({"source": 5, "comment_count": [1], "headingStyles": 7, "levels": "x", "page": [],
                          "spec": 3, "refExample": {}, "headings": 1, "body": "b", "tables": false})");
  qmtest::write_bytes(empty,
                      R"({"source": "", "comment_count": 0, "headingStyles": {}, "levels": {}, "page": {},
                          "spec": {}, "refExample": [], "headings": {}, "body": {}, "tables": {}})");
  const std::string ours = run({kProg, g.path(), "--profile", wrong.string()}).out;
  // Equality with a profile of properly typed empty members is the rule under test: a wrong type
  // must neither throw nor have a meaning of its own. A comment_count of [1], for example, is read
  // as 0.
  EXPECT_EQ(ours, run({kProg, g.path(), "--profile", empty.string()}).out);
  // An empty source is shown in two ways: the heading of the profile block says unknown, while the
  // sentence about the comments prints the bare value between its backticks.
  EXPECT_TRUE(pyc::contains(ours, "### 学校模板画像摘要（来源：`（未知）`）\n")) << ours;
  EXPECT_TRUE(pyc::contains(ours, "\n> （模板 `` 共提取批注 0 条；用户要求以批注写明为准）。\n")) << ours;
  const Json summary = pyc::json::loads_or_throw(run({kProg, g.path(), "--profile", wrong.string(), "--json"}).out);
  EXPECT_EQ(summary["template_driven"], true);
  EXPECT_EQ(summary["spec_comment_count"], 0);
  EXPECT_EQ(pyc::json::dumps(summary["spec_headings"]),
            R"({"1": {"font": null, "size": null, "outline": null}, "2": {"font": null, "size": null, "outline": null}, )"
            R"("3": {"font": null, "size": null, "outline": null}})");

  // Entries of the wrong type inside the maps, too.
  qmtest::write_bytes(wrong, R"({"headingStyles": {"1": 3, "2": [1]}, "levels": {"1": "x", "body": 2},
                                 "spec": {"cats": [], "page": "p"}})");
  // The second round goes one level deeper. The outer maps now have the right type and the entries
  // in them do not, so the type has to be checked at each step down and not just at the top.
  qmtest::write_bytes(empty, R"({"headingStyles": {"1": {}, "2": {}}, "levels": {"1": {}, "body": {}},
                                 "spec": {"cats": {}, "page": {}}})");
  EXPECT_EQ(run({kProg, g.path(), "--profile", wrong.string()}).out,
            run({kProg, g.path(), "--profile", empty.string()}).out);
}

TEST(FormatCheckerCommand, ProfileValuesAsTheProfileHoldsThem) {
  Golden g;
  const fs::path p = g.dir / "p.json";
  // Three forms to be brought into line: a count written as text, a heading style given as a bare
  // id, and one given as a full map.
  qmtest::write_bytes(p, R"({"source": "学校模板.docx", "comment_count": "12",
                             "headingStyles": {"1": "Chapter", "2": {"styleId": "Heading2", "font": "黑体",
                                               "size": 28, "outline_level": 2}}})");
  const std::string report = run({kProg, g.path(), "--profile", p.string()}).out;
  EXPECT_TRUE(pyc::contains(report, "\n> （模板 `学校模板.docx` 共提取批注 12 条；用户要求以批注写明为准）。\n"))
      << report;
  const std::string text = without_final_lf(run({kProg, g.path(), "--profile", p.string(), "--json"}).out);
  const Json summary = pyc::json::loads_or_throw(text);
  // Dumping the value tells the number 12 from the text "12", which would come out with its
  // quotation marks.
  EXPECT_EQ(pyc::json::dumps(summary["spec_comment_count"]), "12");  // a number now
  // Level 1 has a style id but states no font, size or outline, so these are null; level 3 is not
  // in the profile and is listed all the same. The profile's outline_level appears in the summary
  // as outline.
  EXPECT_EQ(pyc::json::dumps(summary["spec_headings"]),
            R"({"1": {"font": null, "size": null, "outline": null}, "2": {"font": "黑体", "size": 28, "outline": 2}, )"
            R"("3": {"font": null, "size": null, "outline": null}})");
  // The bare style id of level 1 is a map now: the chapter headings are judged against it.
  EXPECT_TRUE(pyc::contains(report, "一级标题未使用学校指定样式（应为 Chapter / Chapter）")) << report;
  // Tested with an if rather than QM_REQUIRE_PYTHON, so that the checks above still count on a
  // machine without Python.
  if (qmtest::py_available()) {
    EXPECT_EQ(python_redump(text), text);
  }
}

TEST(FormatCheckerCommand, DocumentPathAndFileNames) {
  Golden g;
  // Folder and file names hold spaces and Chinese characters. The report's title uses the file
  // name alone, while the summary gives the path as it was passed in.
  const fs::path nested = g.dir / "第 1 组" / "张三 论文.docx";
  fs::create_directories(nested.parent_path());
  fs::copy_file(g.thesis, nested);
  const Result r = run({kProg, nested.string()});
  EXPECT_TRUE(pyc::startswith(r.out, "# 论文格式校验报告：张三 论文.docx\n\n")) << r.out;
  const Json summary = pyc::json::loads_or_throw(run({kProg, nested.string(), "--json"}).out);
  EXPECT_EQ(summary["file"], nested.string());
}

// --- helpers of the report ---------------------------------------------------------------------

TEST(FormatCheckerReport, MarginText) {
  struct Case {
    Json twips;
    std::string text;
  };
  // A bare number is in twips, 1440 to the inch: 1701 / 1440 * 2.54 is 3.0004, shown as 3.0cm. The
  // 3.175 of 1800 comes out as 3.17, not 3.18. Surrounding spaces, full-width digits and a JSON
  // number are accepted, and in, cm and pt are converted, 72pt being one inch. Text that is no
  // measure comes back unchanged.
  for (const Case& c : {
           Case{"1440", "2.54cm"}, Case{"1701", "3.0cm"}, Case{"1800", "3.17cm"}, Case{"992", "1.75cm"},
           Case{"1134", "2.0cm"}, Case{"1417", "2.5cm"}, Case{"0", "0.0cm"}, Case{" 1440 ", "2.54cm"},
           Case{"１４４０", "2.54cm"}, Case{"-1440", "-2.54cm"}, Case{"1in", "2.54cm"}, Case{"2.54cm", "2.54cm"},
           Case{"72pt", "2.54cm"}, Case{"abc", "abc"}, Case{"", ""}, Case{1440, "2.54cm"},
       }) {
    EXPECT_EQ(fc::_report_margin_text(c.twips), c.text) << c.twips.dump();
  }
}

TEST(FormatCheckerReport, SizeLineShowsSizesThatAreStated) {
  Golden g;
  const fc::Diagnosis d = fc::_diagnose(g.thesis, nullptr);
  fc::Diagnosis odd = d;
  odd.st.sz_c = fc::Counter();
  // A bare size is in half-points, so 24 is 12pt and 21 is 10.5pt, while 10.5pt carries its unit
  // and is taken as it is. The unreadable x has the highest count and must still be left out, not
  // head the list.
  odd.st.sz_c.set("24", 3);
  odd.st.sz_c.set("21", 2);
  odd.st.sz_c.set("x", 9);
  odd.st.sz_c.set("10.5pt", 1);
  const std::string report = fc::_check_report("a.docx", nullptr, odd);
  EXPECT_TRUE(pyc::contains(report, "\n- 字号分布：12pt(sz=24)×3、10.5pt(sz=21)×2、10.5pt(sz=10.5pt)×1\n")) << report;
  odd.st.sz_c = fc::Counter();
  // With no readable size left, the whole line goes, not just its entries.
  odd.st.sz_c.set("x", 9);
  EXPECT_FALSE(pyc::contains(fc::_check_report("a.docx", nullptr, odd), "- 字号分布")) ;
}

TEST(FormatCheckerReport, RowsThatDependOnTheIssues) {
  Golden g;
  fc::Diagnosis d = fc::_diagnose(g.thesis, nullptr);
  d.struct_issues = {{"info", "结构页提示"}};
  // Captures d by reference and replaces its issues on each call. The structural findings set
  // above stay in place between calls, until they are cleared near the end to see the section
  // without any.
  auto report = [&](fc::Issues all) {
    d.all_issues = std::move(all);
    return fc::_check_report("a.docx", nullptr, d);
  };
  const std::string closing = "\n---\n> 报告由 Quillmarr · 格式校验脚本生成（仅诊断不修改文档）。\n";
  const std::string done = "> ✨ 格式已达标，无需修正。";
  const std::string manual =
      "> 💡 （二）\"需手动处理\"项为结构页（封面/声明/目录/附录）等本工具暂不自动修正的类别，可对照学校模板手动调整。";
  const std::string automatic =
      "> ℹ️ （一）\"可自动修正\"项（标题样式、正文格式、题注、半角标点、页边距、参考文献重排）已在一键修正中处理；若仍列出，说明本次未覆盖，可再次修正或反馈。";

  // With no issues the severity row disappears, both lists say there is nothing, and the closing
  // line is the one for a finished document. The structural finding in d does not count against
  // this.
  std::string r = report({});
  EXPECT_TRUE(pyc::endswith(r, closing + done)) << r;
  EXPECT_FALSE(pyc::contains(r, "严重程度分布"));
  EXPECT_TRUE(pyc::contains(r, "检出问题：**0**"));
  EXPECT_TRUE(pyc::contains(r, "请先执行一键修正）\n\n✅ 无（相关维度已符合模板要求）。\n"));
  EXPECT_TRUE(pyc::contains(r, "（本工具暂不自动修正，建议对照模板）\n\n✅ 无。\n"));

  // Neither severity is high, medium or low, so the three counters stay at 0 while the total is 2.
  // The unknown severity is still listed, with an empty icon, and the closing hint is the one for
  // automatic items.
  r = report({{"info", "提示"}, {"奇怪", "未知级别"}});
  EXPECT_TRUE(pyc::contains(r, "\n- 严重程度分布：🔴高危 **0** · 🟡中危 **0** · 🟢低危 **0**\n")) << r;
  EXPECT_TRUE(pyc::contains(r, "检出问题：**2**"));
  EXPECT_TRUE(pyc::contains(r, "\n- ℹ️ **[info]** 提示\n- " " **[奇怪]** 未知级别\n")) << r;
  EXPECT_TRUE(pyc::endswith(r, closing + automatic));

  r = report({{"低", "见附录"}});
  EXPECT_TRUE(pyc::endswith(r, closing + manual));
  // The closing hints depend on which lists have items: one issue of each sort gives both lines,
  // the manual one first.
  r = report({{"中", "a"}, {"低", "见附录"}});
  EXPECT_TRUE(pyc::endswith(r, closing + manual + "\n" + automatic));

  // Structural findings are listed in their section and counted nowhere else.
  EXPECT_TRUE(pyc::contains(r, "## 三、结构页检查（只读诊断，不自动修改）\n\n- ℹ️ **[info]** 结构页提示\n\n> 📌"));
  // An empty structural section keeps its heading and the note after it, but unlike the two issue
  // lists it prints no line saying that there is nothing.
  d.struct_issues.clear();
  r = report({});
  EXPECT_TRUE(pyc::contains(r, "## 三、结构页检查（只读诊断，不自动修改）\n\n\n> 📌"));
}

TEST(FormatCheckerReport, StatisticsWithoutValues) {
  Golden g;
  fc::Diagnosis d = fc::_diagnose(g.thesis, nullptr);
  d.st.font_c = fc::Counter();
  d.st.sz_c = fc::Counter();
  d.st.firstline_c = fc::Counter();
  // An empty map rather than null, matching what the other statistics are reset to. Fonts and
  // margins then each say that nothing was extracted, while the size line is left out altogether.
  d.st.margins = Json::object();
  const std::string r = fc::_check_report("a.docx", nullptr, d);
  EXPECT_TRUE(pyc::contains(r, "\n\n- 中文字体：未提取到显式设置（可能继承自样式默认值）。\n- 页边距：未提取到。\n- 标题样式："))
      << r;
  d.st.margins = Json{{"top", "1701"}, {"left", "1440.5"}};
  // Nine fonts are set and eight are shown. The one with count 5 comes first, the ties follow in
  // the order they were added, and the ninth, 字体8, falls off the end.
  for (int i = 0; i < 9; ++i) d.st.font_c.set("字体" + std::to_string(i), i == 3 ? 5 : 1);
  const std::string r2 = fc::_check_report("a.docx", nullptr, d);
  EXPECT_TRUE(pyc::contains(r2, "\n- 页边距：top=3.0cm ｜ left=2.54cm\n")) << r2;
  EXPECT_TRUE(pyc::contains(
      r2, "\n- 中文字体分布：`字体3`×5、`字体0`×1、`字体1`×1、`字体2`×1、`字体4`×1、`字体5`×1、`字体6`×1、`字体7`×1\n"))
      << r2;
}

// A cover set up on its own section, with margins of its own, before the
// longer body section: the statistics, the margins line and the margin check
// read the body's section.
TEST(FormatCheckerReport, MarginsOfTheMainSection) {
  // The cover's margins are uneven on both axes, 1000 against 2000, so reading this section by
  // mistake would bring up both asymmetry findings that the test excludes.
  const std::string cover_break =
      R"(<w:p><w:pPr><w:sectPr><w:pgMar w:top="1000" w:bottom="2000" w:left="1000" w:right="2000"/></w:sectPr></w:pPr></w:p>)";
  std::string body = qmtest::w_para("学位论文") + cover_break;
  // The cover section has two paragraphs, its text and the one that carries the break; four more
  // make the body section the longer one.
  for (int i = 0; i < 4; ++i) body += qmtest::w_para("正文段落。");
  body += R"(<w:sectPr><w:pgMar w:top="1440" w:bottom="1440" w:left="1701" w:right="1701" w:footer="992"/></w:sectPr>)";
  qmtest::TempDir dir;
  const fs::path thesis = dir / "论文.docx";
  qmtest::make_docx(thesis, body);
  const fc::Diagnosis d = fc::_diagnose(thesis, nullptr);
  // The footer distance is stated in the body's section alone, so its presence also shows where
  // the margins were read.
  EXPECT_EQ(pyc::json::dumps(d.st.margins), R"({"top": "1440", "bottom": "1440", "left": "1701", "right": "1701", "footer": "992"})");
  const std::string r = fc::_check_report("论文.docx", nullptr, d);
  EXPECT_TRUE(pyc::contains(r, "\n- 页边距：top=2.54cm ｜ bottom=2.54cm ｜ left=3.0cm ｜ right=3.0cm ｜ footer=1.75cm\n")) << r;
  EXPECT_FALSE(pyc::contains(r, "页边距上下不对称")) << r;
  EXPECT_FALSE(pyc::contains(r, "页边距左右不对称")) << r;
}

// --- the corpus --------------------------------------------------------------------------------

namespace {

// A missing folder gives an empty list, because the recursive iterator would throw on it. The
// result is sorted since the order in which a directory is walked is unspecified, and a stable
// order keeps test output comparable.
std::vector<fs::path> corpus_docx(const fs::path& root) {
  std::vector<fs::path> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() == ".docx") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

fc::Paras listed(const fs::path& p) {
  zudovudud::Loaded loaded = zudovudud::load(p);
  const zudovudud::StyleMap styles = zudovudud::load_styles(p);
  return zudovudud::paragraphs(loaded.root(), &styles);
}

}  // namespace

TEST(FormatCheckerCorpus, EveryDocumentWithAndWithoutEachTemplatesProfile) {
  const fs::path root = qmtest::corpus_path("");
  const std::vector<fs::path> docs = corpus_docx(root);
  // The corpus is optional and its absence skips the test. Once there are documents, though, at
  // least one template is required below, or the runs with a profile would silently drop out.
  if (docs.empty()) GTEST_SKIP() << "no corpus at " << root;
  qmtest::TempDir dir;
  std::vector<fs::path> profiles;
  // The templates folder lies under the corpus root, so the templates are themselves among the
  // documents checked.
  for (const fs::path& t : corpus_docx(root / "templates")) {
    const fs::path p = dir / (t.stem().string() + ".json");
    qmtest::write_bytes(p, format_profile::profile_json_text(format_profile::extract(t)));
    profiles.push_back(p);
  }
  ASSERT_FALSE(profiles.empty());
  std::size_t regions_checked = 0;
  for (const fs::path& doc : docs) {
    SCOPED_TRACE(doc.string());
    // Two runs without a profile and two more for each profile. --json is put last in every
    // summary run because the loop below looks at the last argument to tell which kind of output
    // to expect.
    std::vector<std::vector<std::string>> runs = {{kProg, doc.string()}, {kProg, doc.string(), "--json"}};
    for (const fs::path& p : profiles) {
      runs.push_back({kProg, doc.string(), "--profile", p.string()});
      runs.push_back({kProg, doc.string(), "--profile", p.string(), "--json"});
    }
    for (const auto& argv : runs) {
      Result r;
      EXPECT_NO_THROW(r = run(argv)) << argv.back();
      EXPECT_EQ(r.status, 0) << argv.back();
      if (argv.back() == "--json") {
        EXPECT_TRUE(pyc::json::loads(r.out).has_value()) << argv.back();
      } else {
        EXPECT_TRUE(pyc::contains(r.out, "\n## 三、结构页检查（只读诊断，不自动修改）\n")) << argv.back();
      }
    }
    // With chapters and a reference list, the template-driven checks look at
    // the paragraphs between them.
    const fc::Paras paras = listed(doc);
    const zudovudud::TemplateRegion region = zudovudud::_template_region(paras);
    // Documents without a chapter or without a reference list have no region to judge and are
    // passed over; the counter makes sure at the end that this did not happen to all of them.
    if (region.first_chap && region.ref_start) {
      ++regions_checked;
      EXPECT_TRUE(region.non_empty(paras.size()))
          << "first chapter at " << *region.first_chap << " (" << paras[*region.first_chap].text
          << "), references at " << *region.ref_start << " (" << paras[*region.ref_start].text << ")";
    }
  }
  EXPECT_GT(regions_checked, 0u);
}

// --- profiles with many members ---------------------------------------------------------------

namespace {

// The JSON text of `v` in which each map at one of `paths` ("" the top level,
// "/levels/1" a member of a member) begins with further members "x0", "x1",
// ... that no reader knows: `top` of them at the top level, `inner` in the others.
std::string padded(const Json& v, const std::vector<std::string>& paths, int top, int inner,
                   const std::string& here = "") {
  // Whatever is not a map is written out whole, arrays included, so maps inside an array are not
  // reached by a path.
  if (!v.is_object()) return pyc::json::dumps(v);
  std::string s = "{";
  // Shared by both loops, so a comma goes before each member except the very first, whether that
  // is an added one or one of v. For {"a": 1} with the path "" and a top of 2 the text is {"x0":
  // 0, "x1": 1, "a": 1}.
  bool first = true;
  if (std::find(paths.begin(), paths.end(), here) != paths.end()) {
    for (int i = 0, n = here.empty() ? top : inner; i < n; ++i, first = false)
      s += std::string(first ? "" : ", ") + "\"x" + std::to_string(i) + "\": " + std::to_string(i);
  }
  for (auto it = v.begin(); it != v.end(); ++it, first = false)
    s += std::string(first ? "" : ", ") + pyc::json::dumps(Json(it.key())) + ": " +
         padded(it.value(), paths, top, inner, here + "/" + it.key());
  return s + "}";
}

}  // namespace

// A profile of 50,000 members at its top level and thousands more inside the
// maps the checks read gives the report and the summary of the profile
// without them; extra levels and heading styles show only in the summary
// block's counts.
TEST(FormatCheckerCommand, ProfileWithManyUnknownMembersGivesTheSameReport) {
  Golden g;
  const Json small = pyc::json::loads_or_throw(qmtest::read_bytes(g.profile));
  const std::string report = run({kProg, g.path(), "--profile", g.profile.string()}).out;
  const std::string summary = run({kProg, g.path(), "--profile", g.profile.string(), "--json"}).out;
  // These make sure that the unpadded profile really drives the line spacing check, the margin
  // check and the counts. If the findings were absent from the start, equal reports later on would
  // say little.
  ASSERT_TRUE(pyc::contains(report, "正文行距应为 exact 20（模板）")) << report;
  ASSERT_TRUE(pyc::contains(report, "页边距上边应为 2.5cm（批注要求）")) << report;
  const std::string counts = "标题样式 2 级 ｜ per-level 要素 6 组";
  ASSERT_TRUE(pyc::contains(report, counts)) << report;

  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::string counts;
  };
  // The first case pads maps of known fields, so the counts stay as they are. The second pads the
  // maps whose members are themselves counted: 2 + 5000 heading styles and 6 + 5000 levels, each
  // added entry being a plain number and not a map.
  const std::vector<Case> cases = {
      {"inside the maps that are looked up",
       {"", "/spec", "/spec/cats", "/spec/cats/body", "/spec/page", "/levels/1", "/levels/3", "/levels/body",
        "/headingStyles/1", "/headings/1", "/page", "/body"},
       counts},
      {"levels and heading styles", {"/levels", "/headingStyles"}, "标题样式 5002 级 ｜ per-level 要素 5006 组"},
  };
  const fs::path big = g.dir / "big.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::write_bytes(big, padded(small, c.paths, 50000, 5000));
    const bool top = std::find(c.paths.begin(), c.paths.end(), "") != c.paths.end();
    // Confirms that the padding reached the parsed profile before the outputs are compared. The
    // 50,000 extra members are expected only when the paths include the top level.
    ASSERT_EQ(fc::_read_profile_file(big).size(), small.size() + (top ? 50000 : 0));
    EXPECT_EQ(run({kProg, g.path(), "--profile", big.string()}).out, pyc::replace(report, counts, c.counts));
    EXPECT_EQ(run({kProg, g.path(), "--profile", big.string(), "--json"}).out, summary);
  }
}

