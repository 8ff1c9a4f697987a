// Hostile profiles: values a repair would copy into every run refused at
// load, long texts cut, heading style definitions bounded and injected so
// that a second repair with the same profile changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "format_checker/format_checker.hpp"
#include "format_profile/format_profile.hpp"
#include "headings_fix/headings_fix.hpp"
#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace fs = std::filesystem;
using format_profile::Json;
namespace hf = headings_fix;

namespace {

// n counts units, not bytes. A CJK unit takes three bytes in UTF-8, so 256 of them are 768 bytes
// but 256 code points, which lets the tests tell a limit on characters from one on bytes.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// With the default name, a second call in the same directory writes to the same p.json, so a test
// has to read the profile before it writes the next one.
fs::path write_profile(const qmtest::TempDir& dir, const Json& profile, const std::string& name = "p.json") {
  const fs::path p = dir / name;
  qmtest::write_bytes(p, pyc::json::dumps(profile));
  return p;
}

// The kind and message of what `f` throws; empty when it throws nothing.
template <class F>
std::pair<std::string, std::string> thrown(F&& f) {
  // Only pyc::Error is turned into a result. An exception of another type leaves this helper and
  // fails the calling test, so a standard library error cannot pass for a refusal.
  try {
    f();
  } catch (const pyc::Error& e) {
    return {e.kind(), e.message()};
  }
  return {};
}

fs::path thesis() { return qmtest::corpus_path("theses/jxust-undergrad-2016.docx"); }

// The definition carries its own namespace declaration, so it can be parsed alone, as a profile's
// `xml` text has to be. The id, name and inner markup are pasted in without escaping and must
// already be valid XML.
std::string w_style(const std::string& id, const std::string& name, const std::string& inner = "") {
  return "<w:style " + qmtest::kWDecl + " w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"" + name +
         "\"/>" + inner + "</w:style>";
}

// The ids of the styles of a styles part, each with its count.
std::map<std::string, int> style_ids(const std::string& part) {
  const xml::Document d = xml::Document::parse(part);
  std::map<std::string, int> out;
  // Only direct children of the root are counted. A style without an id is counted under the empty
  // string instead of being dropped.
  for (const xml::Element* s : xml::children(d.root(), qmtest::kWR + "style"))
    ++out[xml::attr(s, qmtest::kWR + "styleId").value_or("")];
  return out;
}

std::string member_of(const fs::path& docx, const std::string& name) {
  zip::Reader z(docx);
  return z.read(name);
}

// Applied records come first and low-confidence ones after, each as JSON text. Comparing two runs
// therefore also compares the order of their changes, not just the set.
std::vector<std::string> records_of(const hf::FixResult& r) {
  std::vector<std::string> out;
  for (const std::vector<hf::Change>* list : {&r.applied, &r.low_conf})
    for (const hf::Change& c : *list) out.push_back(pyc::json::dumps(c.rec));
  return out;
}

}  // namespace

// --- values written as attributes --------------------------------------------------------

// A value the repair writes as an attribute is refused past 256 code points,
// wherever an element dict or a heading style id holds it, with the key named.
TEST(HostileProfile, LongAttributeValuesAreRefusedNamingTheKey) {
  qmtest::TempDir dir;
  struct Case {
    const char* what;
    Json profile;
    std::string key;  // named in the error; empty: read
  };
  // The two texts stand on either side of the limit. At 768 bytes the first would be refused if
  // bytes were counted, yet it has to load; one more character has to fail.
  const std::string cjk256 = repeat("宋", 256), cjk257 = repeat("宋", 257);
  Json list_font = Json::array();
  // No entry is longer than five characters, but the list written out as JSON is about 900. The
  // case expects a refusal, so a value that is not a string does not escape the limit.
  for (int i = 0; i < 100; ++i) list_font.push_back("Times");
  // Cases with an empty key have to load. They are the text of exactly 256 code points and the two
  // long `size` texts, which show that the limit belongs to certain keys and not to every string
  // in an element dict.
  const std::vector<Case> cases = {
      {"a 1 MB body font", {{"levels", {{"body", {{"zh_font", std::string(1 << 20, 'x')}}}}}}, "levels.body.zh_font"},
      {"256 code points", {{"levels", {{"body", {{"zh_font", cjk256}}}}}}, ""},
      {"257 code points", {{"levels", {{"body", {{"zh_font", cjk257}}}}}}, "levels.body.zh_font"},
      {"a Latin font", {{"levels", {{"1", {{"en_font", cjk257}}}}}}, "levels.1.en_font"},
      {"a font of another type", {{"levels", {{"1", {{"zh_font", list_font}}}}}}, "levels.1.zh_font"},
      {"an alignment word", {{"levels", {{"2", {{"align", cjk257}}}}}}, "levels.2.align"},
      {"a line-rule word", {{"levels", {{"3", {{"line_rule", cjk257}}}}}}, "levels.3.line_rule"},
      {"a category of the comments", {{"spec", {{"cats", {{"h1", {{"zh_font", cjk257}}}}}}}}, "spec.cats.h1.zh_font"},
      {"a heading style id", {{"headingStyles", {{"1", {{"styleId", cjk257}}}}}}, "headingStyles.1.styleId"},
      {"a heading style id as bare text", {{"headingStyles", {{"2", cjk257}}}}, "headingStyles.2"},
      {"a font of a heading style entry", {{"headingStyles", {{"1", {{"styleId", "H"}, {"zh_font", cjk257}}}}}},
       "headingStyles.1.zh_font"},
      {"a long text that is no attribute", {{"levels", {{"body", {{"size", cjk257}}}}}}, ""},
      {"a long size text of a heading entry", {{"headingStyles", {{"1", {{"styleId", "H"}, {"size", cjk257}}}}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = write_profile(dir, c.profile);
    const auto [kind, message] = thrown([&] { format_profile::_read_profile_file(p); });
    if (c.key.empty()) {
      EXPECT_EQ(kind, "") << message;
    } else {
      EXPECT_EQ(kind, "ValueError");
      // The key must stand directly before the wording, so a message that names another key, or
      // only part of the path, does not match. The failure output is cut because the message could
      // hold the whole value.
      EXPECT_NE(message.find(c.key + " 超过 256 个字符"), std::string::npos) << message.substr(0, 300);
      // Keeps the error from echoing the refused value: the first case holds 1,048,576 characters,
      // so a message that quoted it would be far over this bound.
      EXPECT_LT(message.size(), 1000u);
    }
  }
}

// The repair, the annotation and the check refuse such a profile before
// anything is written.
TEST(HostileProfile, EveryRunRefusesALongFontBeforeWriting) {
  QM_REQUIRE_CORPUS();
  qmtest::TempDir dir;
  const fs::path p = write_profile(dir, {{"levels", {{"body", {{"zh_font", std::string(1 << 20, 'x')}}}}}});
  // Both passes aim at the same output path. The check that no file exists means something in the
  // second pass only because the first pass left none behind.
  for (const bool modify : {true, false}) {
    SCOPED_TRACE(modify ? "fix" : "annotate");
    const fs::path out = dir / "out.docx";
    std::vector<std::string> argv = {"headings-fix", thesis().string(), out.string(), "--profile", p.string()};
    if (!modify) argv.push_back("--no-modify");
    std::ostringstream os, err;
    const auto [kind, message] = thrown([&] { hf::main(argv, os, err); });
    EXPECT_EQ(kind, "ValueError");
    EXPECT_NE(message.find("levels.body.zh_font"), std::string::npos) << message.substr(0, 300);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(os.str(), "");
  }
  std::ostringstream os;
  const std::vector<std::string> check = {"format_checker", thesis().string(), "--profile", p.string()};
  EXPECT_EQ(thrown([&] { format_checker::main(check, os); }).first, "ValueError");
  EXPECT_EQ(os.str(), "");
}

// --- texts shown in comments and reports --------------------------------------------------

TEST(HostileProfile, LongTextsAreCutDefinitionsKeptWhole) {
  qmtest::TempDir dir;
  const std::string long_name = repeat("名", 5000);
  // The font name alone is longer than the 4,000 characters at which other texts are cut. A
  // definition cut there would end in the middle of an attribute and no longer parse, so it has to
  // come back unchanged.
  const std::string def = w_style("H", "h", "<w:rPr><w:rFonts w:eastAsia=\"" + repeat("x", 5000) + "\"/></w:rPr>");
  const Json read = format_profile::_read_profile_file(write_profile(
      dir, {{"source", long_name},
            {"refExample", {long_name, "[1] 短"}},
            {"headingStyles", {{"1", {{"styleId", "H"}, {"name", long_name}, {"xml", def}}}}},
            {"spec", {{"cats", {{"body", {{"note", repeat("a", 4000)}}}}}}}}));
  const std::string cut = repeat("名", 4000);
  EXPECT_EQ(read["source"], cut);
  // Entries of a list are cut one by one: the long one loses its last 1,000 characters, the short
  // one stays, and the list keeps its length.
  EXPECT_EQ(read["refExample"], Json::array({cut, "[1] 短"}));
  EXPECT_EQ(read["headingStyles"]["1"]["name"], cut);
  EXPECT_EQ(read["headingStyles"]["1"]["xml"], def);
  // A text of exactly 4,000 characters is at the limit and loses nothing.
  EXPECT_EQ(read["spec"]["cats"]["body"]["note"], repeat("a", 4000));
}

// A heading style's name of 5,000 characters reaches the comments of the
// repaired headings as 4,000.
TEST(HostileProfile, CommentShowsAProfileTextOfAtMost4000Characters) {
  QM_REQUIRE_CORPUS();
  qmtest::TempDir dir;
  const Json profile = {{"headingStyles",
                         {{"1", {{"styleId", "QmChapter"}, {"name", repeat("章", 5000)}, {"level", 1},
                                 {"xml", w_style("QmChapter", "qm chapter")}}}}}};
  const fs::path p = write_profile(dir, profile);
  const fs::path out = dir / "out.docx";
  std::ostringstream os, err;
  ASSERT_EQ(hf::main(std::vector<std::string>{"headings-fix", thesis().string(), out.string(), "--profile", p.string()},
                     os, err),
            0)
      << err.str();
  const std::string comments = member_of(out, "word/comments.xml");
  // This has to hold before the next check is worth anything: without it, comments that lacked the
  // name altogether would also contain no run of 4,001 characters.
  ASSERT_NE(comments.find(repeat("章", 4000)), std::string::npos);
  EXPECT_EQ(comments.find(repeat("章", 4001)), std::string::npos);
}

// --- heading style definitions -------------------------------------------------------------

// Of 2,000 heading levels the first 64 are read, with one notice.
TEST(HostileProfile, AtMost64HeadingLevelsAreRead) {
  Json hs = Json::object();
  for (int i = 1; i <= 2000; ++i) {
    const std::string id = "Lv" + std::to_string(i);
    hs[std::to_string(i)] = {{"styleId", id}, {"level", i}, {"xml", w_style(id, "level " + std::to_string(i))}};
  }
  const Json profile = {{"headingStyles", hs}};
  std::ostringstream err;
  const hf::FixContext ctx{true, &err};
  const hf::LevelStyles map = hf::_style_map_from_profile(ctx, profile);
  EXPECT_EQ(map.size(), 64u);
  // Sorted as text, the keys would run 1, 10, 100, 1000, and level 64 would not be among the first
  // 64. Finding 64 but not 65 shows that the entries are taken in numeric order.
  EXPECT_EQ(map.at(64), "Lv64");
  EXPECT_EQ(map.count(65), 0u);
  const hf::NeedDefs defs = hf::_collect_need_defs(ctx, profile);
  EXPECT_EQ(defs.size(), 64u);
  EXPECT_FALSE(defs.contains("Lv65"));
  // Both functions above read the same oversized profile through the same context, so a count of
  // one also shows that the second call does not repeat the notice.
  EXPECT_EQ(pyc::count(err.str(), "only the first 64 of 2000 entries"), 1u) << err.str();
}

// A definition is read under the id the profile names, its w:next with it.
TEST(HostileProfile, DefinitionIsReadUnderTheProfilesId) {
  const Json profile = {{"headingStyles",
                         {{"1", {{"styleId", "Heading1"}, {"level", 1},
                                 {"xml", w_style("Foo", "heading 1", "<w:next w:val=\"Foo\"/>")}}}}}};
  const hf::NeedDefs defs = hf::_collect_need_defs(hf::FixContext{}, profile);
  ASSERT_TRUE(defs.contains("Heading1"));
  const xml::Document d = xml::Document::parse(defs.at("Heading1").xml);
  EXPECT_EQ(xml::attr(d.root(), qmtest::kWR + "styleId"), "Heading1");
  // If only the id were renamed, w:next would still point at Foo, a style that the repaired
  // document does not hold.
  EXPECT_EQ(xml::attr(xml::first_child(d.root(), qmtest::kWR + "next"), qmtest::kWR + "val"), "Heading1");
}

// A definition of another id than the profile names is given that id: the
// styles part holds one style of it, and a second repair with the same
// profile changes nothing, with the definitions' own ids, names or none, and
// with 2,000 levels.
TEST(HostileProfile, SecondRepairWithTheSameProfileChangesNothing) {
  QM_REQUIRE_CORPUS();
  Json levels = Json::object();
  for (int i = 1; i <= 2000; ++i) {
    // Levels cycle through 1, 2, 3: entry 3 gives level 3, entry 4 level 1 again, entry 2000 level
    // 2. Two thousand different definitions thus compete for three style ids.
    const int level = 1 + (i - 1) % 3;
    levels[std::to_string(i)] = {{"styleId", "Heading" + std::to_string(level)}, {"level", level},
                                 {"xml", w_style("Foo" + std::to_string(i), "other " + std::to_string(i))}};
  }
  struct Case {
    const char* what;
    Json heading_styles;
    std::vector<std::string> once;  // ids the styles part holds exactly once
  };
  const std::vector<Case> cases = {
      {"a definition of id Foo for Heading1",
       {{"1", {{"styleId", "Heading1"}, {"name", "标题 1"}, {"level", 1},
               {"xml", w_style("Foo", "heading 1", "<w:next w:val=\"Foo\"/>")}}}},
       {"Heading1"}},
      {"a name unlike the definition's, under a colliding id",
       {{"1", {{"styleId", "a5"}, {"name", "章标题"}, {"level", 1}, {"xml", w_style("x", "Chapter")}}}},
       {"a5", "a5-tpl"}},
      {"a definition without a name",
       {{"2", {{"styleId", "a5"}, {"level", 2},
               {"xml", "<w:style " + qmtest::kWDecl + " w:type=\"paragraph\" w:styleId=\"a5\"/>"}}}},
       {"a5", "a5-tpl"}},
      {"2,000 levels", levels, {"Heading1", "Heading2", "Heading3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own directory, since the run1 to run3 file names are the same for every
    // case.
    qmtest::TempDir dir;
    const fs::path p = write_profile(dir, {{"headingStyles", c.heading_styles}});
    std::vector<std::string> styles, documents;
    std::vector<std::vector<std::string>> records;
    fs::path cur = thesis();
    // Each run repairs the output of the run before it, starting from the thesis. The first may
    // change the file; the second and third have to find nothing left to do.
    for (int run = 1; run <= 3; ++run) {
      const fs::path next = dir / ("run" + std::to_string(run) + ".docx");
      std::ostringstream err;
      hf::FixContext ctx{true, &err};
      ctx.add_comments = false;
      const hf::FixResult r = hf::fix(ctx, cur, next, format_profile::_read_profile_file(p));
      styles.push_back(member_of(next, "word/styles.xml"));
      documents.push_back(member_of(next, "word/document.xml"));
      records.push_back(records_of(r));
      cur = next;
    }
    const std::map<std::string, int> ids = style_ids(styles[0]);
    // An id that is missing counts as 0, so the test reports which id is absent instead of
    // throwing from at().
    for (const std::string& id : c.once) EXPECT_EQ(ids.count(id) ? ids.at(id) : 0, 1) << id;
    for (const auto& [id, n] : ids) EXPECT_FALSE(id.starts_with("Foo")) << id;
    EXPECT_EQ(ids.count("a5-tpl2"), 0u);
    EXPECT_EQ(styles[1], styles[0]);
    EXPECT_EQ(styles[2], styles[1]);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole document parts.
    EXPECT_TRUE(documents[1] == documents[0]);
    // The first run is left out because it makes the real changes. Runs 2 and 3 start from the
    // same styles and document parts, so their records must agree.
    EXPECT_EQ(records[2], records[1]);
    for (const std::string& rec : records[1]) EXPECT_EQ(rec.find("\"kind\": \"heading\""), std::string::npos) << rec;
  }
}
