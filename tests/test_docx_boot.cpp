// The template boot: the base folders and which argument zero counts, the
// search (quick pass, bounded walk, the folder test), the reader replacement
// with its caches, the run record and the boot report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "assetpath.hpp"
#include "docx_boot.hpp"
#include "docxlib/docxlib.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
using pyc::json::Json;

namespace {

const fs::path kTemplates = fs::path(QM_SOURCE_DIR) / "data" / "docx" / "templates";
const std::vector<std::string> kAll = {"default-header.xml", "default-footer.xml", "default-settings.xml",
                                       "default-styles.xml", "default-comments.xml"};
const std::vector<std::string> kPatched = {"HeaderPart._default_header_xml", "FooterPart._default_footer_xml",
                                           "SettingsPart._default_settings_xml", "StylesPart._default_styles_xml",
                                           "CommentsPart._default_comments_xml"};

// A templates folder at `dir` holding `files` copied from the source tree.
void make_templates(const fs::path& dir, const std::vector<std::string>& files = kAll) {
  fs::create_directories(dir);
  for (const std::string& f : files) fs::copy_file(kTemplates / f, dir / f, fs::copy_options::overwrite_existing);
}

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// Every test starts as a new process would: no run yet, the library's own
// readers, and a library folder laid out as installed (templates beside it,
// no code folder), so that the library's own readers fail.
class Boot : public ::testing::Test {
 protected:
  void SetUp() override {
    docx_boot::_reset_for_tests();
    make_templates(tmp / "lib" / "docx" / "templates");
    docxlib::set_library_dir_for_tests(tmp / "lib" / "docx");
  }
  void TearDown() override {
    docx_boot::_reset_for_tests();
    docxlib::set_library_dir_for_tests({});
  }
  qmtest::TempDir tmp;
};

std::vector<std::string> strings(const Json& j) { return j.get<std::vector<std::string>>(); }

// --- base folders ------------------------------------------------------------------

TEST_F(Boot, ProgramDirsTrustArgumentZeroOnlyWhenItLeadsToTheExecutable) {
  const fs::path prog = tmp / "prog";
  fs::create_directories(prog);
  qmtest::write_bytes(prog / "quillmarr", "binary");
  fs::create_directories(tmp / "bin");
  fs::create_symlink(prog / "quillmarr", tmp / "bin" / "qm");
  qmtest::write_bytes(tmp / "bin" / "other", "another binary");
  const std::string exe = (prog / "quillmarr").string();
  const std::string P = prog.string(), B = (tmp / "bin").string(), T = tmp.path().string();
  struct Case {
    const char* what;
    docx_boot::Origins origins;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"argument zero is the executable", {exe, exe, "/"}, {P}},
      {"a bare name was found on PATH", {"quillmarr", exe, P}, {P}},
      {"a relative path from the working folder", {"./quillmarr", exe, P}, {P}},
      {"a relative path with ..", {"../prog/quillmarr", exe, B}, {P}},
      // A link placed elsewhere never makes its folder a place of trusted files.
      {"a link elsewhere to the same file", {B + "/qm", exe, "/"}, {P}},
      {"a link named relative to the working folder", {"bin/qm", exe, T}, {P}},
      {"another program", {B + "/other", exe, "/"}, {P}},
      {"a path that does not exist", {T + "/nothing/quillmarr", exe, "/"}, {P}},
      {"no argument zero", {"", exe, "/"}, {P}},
      {"a relative argument zero without a working folder", {"./quillmarr", exe, ""}, {P}},
      {"no executable: argument zero cannot be checked", {exe, "", "/"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(docx_boot::_program_dirs(c.origins), c.want);
  }
}

TEST_F(Boot, ProgramDirsOfThisProcess) {
  const std::string exe = self_exe();
  const std::string dir = pyc::dirname(exe);
  // Without recorded arguments, argument zero comes from the kernel's record.
  EXPECT_EQ(docx_boot::process_origins().argv0, assetpath::process_argv0());
  EXPECT_FALSE(docx_boot::process_origins().argv0.empty());
  std::string arg0 = exe;
  char* argv[] = {arg0.data(), nullptr};
  docx_boot::set_process_args(1, argv);
  EXPECT_EQ(docx_boot::_program_dirs(), std::vector<std::string>{dir});
  std::string bare = "test_docx_boot";
  argv[0] = bare.data();
  docx_boot::set_process_args(1, argv);
  EXPECT_EQ(docx_boot::_program_dirs(), std::vector<std::string>{dir});
  EXPECT_EQ(docx_boot::process_origins().exe, exe);
}

// --- the search ----------------------------------------------------------------------

TEST_F(Boot, FindTemplatesDir) {
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // templates folders (all five files) below the base
    std::vector<std::string> partial;  // "templates" folders with the header only
    std::string want;                  // below the base; "" for none
  };
  const Case cases[] = {
      {"quick pass", {"docx/templates"}, {}, "docx/templates"},
      {"quick pass before the walk", {"a/templates", "docx/templates"}, {}, "docx/templates"},
      {"walk: a deeper packaged layout", {"lib/docx/templates"}, {}, "lib/docx/templates"},
      {"walk: any folder named templates", {"share/templates"}, {}, "share/templates"},
      {"walk: five levels below the base", {"a/b/c/d/templates"}, {}, "a/b/c/d/templates"},
      {"walk: six levels are too deep", {"a/b/c/d/e/templates"}, {}, ""},
      {"walk: the base itself", {"."}, {}, ""},
      {"no footer: neither pass takes it", {}, {"docx/templates", "x/templates"}, ""},
      {"letter case counts in the walk", {"x/Templates", "y/TEMPLATES"}, {}, ""},
      {"letter case counts in the quick pass", {"docx/Templates"}, {}, ""},
      {"a partial folder is passed over", {"z/templates"}, {"docx/templates"}, "z/templates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qmtest::TempDir base;
    for (const std::string& f : c.folders) make_templates(base.path() / f);
    for (const std::string& f : c.partial) make_templates(base.path() / f, {"default-header.xml"});
    const std::string got = docx_boot::_find_templates_dir({base.path().string()});
    EXPECT_EQ(got, c.want.empty() ? std::string() : base.path().string() + "/" + c.want);
  }
  // The base folder itself is examined when it is named templates.
  const qmtest::TempDir other;
  make_templates(other.path() / "templates");
  EXPECT_EQ(docx_boot::_find_templates_dir({(other.path() / "templates").string()}),
            (other.path() / "templates").string());
}

TEST_F(Boot, FindTemplatesDirOverSeveralBases) {
  const fs::path a = tmp / "a", b = tmp / "b";
  make_templates(a / "deep" / "templates");
  make_templates(b / "docx" / "templates");
  // Every base's quick pass comes before any walk.
  EXPECT_EQ(docx_boot::_find_templates_dir({a.string(), b.string()}), (b / "docx" / "templates").string());
  fs::remove_all(b / "docx");
  EXPECT_EQ(docx_boot::_find_templates_dir({a.string(), b.string()}), (a / "deep" / "templates").string());
  // A missing base is passed over.
  EXPECT_EQ(docx_boot::_find_templates_dir({(tmp / "missing").string(), a.string()}),
            (a / "deep" / "templates").string());
  EXPECT_EQ(docx_boot::_find_templates_dir({}), "");
}

TEST_F(Boot, WalkDoesNotFollowLinksToFolders) {
  const fs::path base = tmp / "base", elsewhere = tmp / "elsewhere";
  make_templates(elsewhere / "templates");
  fs::create_directories(base);
  fs::create_directory_symlink(elsewhere, base / "link");
  fs::create_directory_symlink(elsewhere / "templates", base / "templates-link");
  EXPECT_EQ(docx_boot::_find_templates_dir({base.string()}), "");
  // The quick pass tests files, which links may reach.
  fs::create_directories(base / "docx");
  fs::create_directory_symlink(elsewhere / "templates", base / "docx" / "templates");
  EXPECT_EQ(docx_boot::_find_templates_dir({base.string()}), (base / "docx" / "templates").string());
}

TEST_F(Boot, UnreadableFoldersArePassedOver) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fs::path base = tmp / "base";
  make_templates(base / "closed" / "templates");
  make_templates(base / "open" / "templates");
  fs::permissions(base / "closed", fs::perms::none);
  EXPECT_EQ(docx_boot::_find_templates_dir({base.string()}), (base / "open" / "templates").string());
  fs::permissions(base / "closed", fs::perms::owner_all);
}

TEST_F(Boot, LooksLikeTemplates) {
  const fs::path d = tmp / "t";
  make_templates(d, {"default-header.xml"});
  EXPECT_FALSE(docx_boot::_looks_like_templates(d.string()));
  fs::create_directory(d / "default-footer.xml");  // a folder is no file
  EXPECT_FALSE(docx_boot::_looks_like_templates(d.string()));
  fs::remove(d / "default-footer.xml");
  fs::create_symlink(kTemplates / "default-footer.xml", d / "default-footer.xml");
  EXPECT_TRUE(docx_boot::_looks_like_templates(d.string()));
  EXPECT_FALSE(docx_boot::_looks_like_templates((tmp / "missing").string()));
  EXPECT_FALSE(docx_boot::_looks_like_templates(""));
}

// --- apply, the record and the report ------------------------------------------------

TEST_F(Boot, BeforeAnyRunTheLibraryReadsItsOwnWay) {
  const Json r = docx_boot::report();
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"program_dirs", "templates_dir", "patched", "reasons", "templates_ok"}));
  EXPECT_EQ(r["templates_dir"], "");
  EXPECT_TRUE(r["patched"].empty());
  EXPECT_TRUE(r["reasons"].empty());
  const std::string ok = r["templates_ok"].get<std::string>();
  EXPECT_EQ(ok.rfind("error: FileNotFoundError(", 0), 0u) << ok;
  EXPECT_NE(ok.find("/docx/parts/../templates/default-header.xml"), std::string::npos) << ok;
}

TEST_F(Boot, DistributionLayoutFoundByTheQuickPass) {
  const fs::path prog = tmp / "lib";  // the program folder: docx/templates lies in it
  ASSERT_EQ(docx_boot::apply(prog.string()), 5);
  const Json r = docx_boot::report();
  EXPECT_EQ(r["templates_dir"], (prog / "docx" / "templates").string());
  EXPECT_EQ(strings(r["patched"]), kPatched);
  EXPECT_TRUE(r["reasons"].empty());
  EXPECT_EQ(r["templates_ok"], static_cast<std::int64_t>(fs::file_size(kTemplates / "default-header.xml")));
  for (const docxlib::TemplateSlot& slot : docxlib::TEMPLATE_SLOTS)
    EXPECT_EQ(docxlib::read_template(slot.kind), pyc::read_file(kTemplates / std::string(slot.file)));

  // Creating a header in a document without one now succeeds.
  const fs::path p = tmp / "d.docx";
  qmtest::make_docx(p, "<w:p/><w:sectPr/>");
  const docxlib::Document d = docxlib::Document::open(p);
  EXPECT_EQ(d.sections().at(0).header().paragraphs().size(), 1u);
  EXPECT_EQ(d.sections().at(0).footer().paragraphs().size(), 1u);
}

TEST_F(Boot, NothingFoundChangesNothing) {
  const fs::path base = tmp / "empty";
  make_templates(base / "docx" / "templates", {"default-header.xml"});  // no footer
  EXPECT_EQ(docx_boot::apply(base.string()), 0);
  const Json r = docx_boot::report();
  EXPECT_EQ(r["templates_dir"], "");
  EXPECT_TRUE(r["patched"].empty());
  EXPECT_EQ(strings(r["reasons"]),
            std::vector<std::string>{"未在候选目录下找到 docx/templates（候选：" + base.string() + "）"});
  EXPECT_EQ(r["templates_ok"].get<std::string>().rfind("error: FileNotFoundError(", 0), 0u);
  try {
    (void)docxlib::read_template(docxlib::PartKind::Header);
    ADD_FAILURE() << "the library's own reader was replaced";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "FileNotFoundError");
  }
}

// The start-up run over the program folders: the test's own folder, with no
// templates below it, and a folder holding a link to this executable.
TEST_F(Boot, StartUpRunDecidesAndLaterCallsOnlyAnswer) {
  const std::string exe = self_exe();
  const std::string exe_dir = pyc::dirname(exe);
  ASSERT_EQ(docx_boot::_find_templates_dir({exe_dir}), "") << "the build folder holds templates";
  std::string arg0 = exe;
  char* argv[] = {arg0.data(), nullptr};
  docx_boot::set_process_args(1, argv);
  EXPECT_EQ(docx_boot::apply(), 0);
  EXPECT_EQ(strings(docx_boot::report()["reasons"]),
            std::vector<std::string>{"未在候选目录下找到 docx/templates（候选：" + exe_dir + "）"});
  EXPECT_EQ(docx_boot::report()["program_dirs"], Json(std::vector<std::string>{exe_dir}));
  EXPECT_EQ(docx_boot::report()["templates_dir"], "");
  EXPECT_TRUE(docx_boot::report()["patched"].empty());

  docx_boot::_reset_for_tests();
  const fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  fs::create_symlink(exe, bin / "quillmarr");
  arg0 = (bin / "quillmarr").string();
  argv[0] = arg0.data();
  docx_boot::set_process_args(1, argv);
  EXPECT_EQ(docx_boot::apply(), 0);
  // The link's folder is no candidate: only the executable's real folder is.
  const std::vector<std::string> reasons = {"未在候选目录下找到 docx/templates（候选：" + exe_dir + "）"};
  EXPECT_EQ(strings(docx_boot::report()["reasons"]), reasons);

  // Later calls without an argument return the first count and change nothing.
  make_templates(bin / "docx" / "templates");
  EXPECT_EQ(docx_boot::apply(), 0);
  EXPECT_EQ(strings(docx_boot::report()["reasons"]), reasons);
  EXPECT_TRUE(docx_boot::report()["templates_ok"].is_string());

  // An empty folder runs again over the program folders, which still hold
  // no templates; a named folder is searched alone.
  EXPECT_EQ(docx_boot::apply(""), 0);
  EXPECT_EQ(strings(docx_boot::report()["reasons"]), reasons);
  EXPECT_EQ(docx_boot::apply(bin.string()), 5);
  EXPECT_EQ(docx_boot::report()["templates_dir"], (bin / "docx" / "templates").string());
  EXPECT_TRUE(docx_boot::report()["reasons"].empty());
  EXPECT_EQ(docx_boot::apply(), 5);

  // An explicit folder always runs anew and resets the record; the readers
  // of the run that found the templates stay in place.
  EXPECT_EQ(docx_boot::apply((tmp / "nothing").string()), 0);
  EXPECT_EQ(strings(docx_boot::report()["reasons"]),
            std::vector<std::string>{"未在候选目录下找到 docx/templates（候选：" + (tmp / "nothing").string() + "）"});
  EXPECT_TRUE(docx_boot::report()["patched"].empty());
  EXPECT_EQ(docx_boot::report()["templates_ok"],
            static_cast<std::int64_t>(fs::file_size(kTemplates / "default-header.xml")));
  EXPECT_EQ(docx_boot::apply(), 0);
}

TEST_F(Boot, ReportIsACopy) {
  ASSERT_EQ(docx_boot::apply((tmp / "lib").string()), 5);
  Json r = docx_boot::report();
  r["patched"].clear();
  r["reasons"].push_back("x");
  EXPECT_EQ(strings(docx_boot::report()["patched"]), kPatched);
  EXPECT_TRUE(docx_boot::report()["reasons"].empty());
}

// Only the header and footer are tested for; a missing style sheet shows
// when a document needs one, and a later call reads again.
TEST_F(Boot, MissingStylesTemplateFailsLaterAndIsReadAgain) {
  const fs::path base = tmp / "prog";
  make_templates(base / "docx" / "templates",
                 {"default-header.xml", "default-footer.xml", "default-settings.xml", "default-comments.xml"});
  ASSERT_EQ(docx_boot::apply(base.string()), 5);
  EXPECT_TRUE(docx_boot::report()["reasons"].empty());

  const fs::path p = tmp / "nostyles.docx";
  qmtest::make_docx(p, "<w:p><w:r><w:t>x</w:t></w:r></w:p>");
  const docxlib::Document d = docxlib::Document::open(p);
  try {
    (void)d.paragraphs().at(0).style();
    ADD_FAILURE() << "no error";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "FileNotFoundError");
    EXPECT_NE(std::string(e.what()).find((base / "docx" / "templates" / "default-styles.xml").string()),
              std::string::npos)
        << e.what();
  }
  fs::copy_file(kTemplates / "default-styles.xml", base / "docx" / "templates" / "default-styles.xml");
  const std::optional<docxlib::Style> st = d.paragraphs().at(0).style();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->name, "Normal");
}

// Each replacement reads its file once; a new run makes new readers.
TEST_F(Boot, ReadersCacheTheirBytes) {
  const fs::path base = tmp / "prog";
  const fs::path header = base / "docx" / "templates" / "default-header.xml";
  make_templates(base / "docx" / "templates");
  ASSERT_EQ(docx_boot::apply(base.string()), 5);
  const std::string first = docxlib::read_template(docxlib::PartKind::Header);
  qmtest::write_bytes(header, "<changed/>");
  EXPECT_EQ(docxlib::read_template(docxlib::PartKind::Header), first);
  fs::remove(header);
  EXPECT_EQ(docxlib::read_template(docxlib::PartKind::Header), first);
  EXPECT_EQ(docx_boot::report()["templates_ok"], static_cast<std::int64_t>(first.size()));
  // The footer, never read before, was not cached: its removal shows.
  fs::remove(base / "docx" / "templates" / "default-footer.xml");
  EXPECT_THROW((void)docxlib::read_template(docxlib::PartKind::Footer), pyc::Error);

  make_templates(base / "docx" / "templates");
  qmtest::write_bytes(header, "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>");
  ASSERT_EQ(docx_boot::apply(base.string()), 5);
  EXPECT_EQ(docxlib::read_template(docxlib::PartKind::Header), pyc::read_file(header));
  // An empty template is bytes too.
  qmtest::write_bytes(base / "docx" / "templates" / "default-comments.xml", "");
  ASSERT_EQ(docx_boot::apply(base.string()), 5);
  EXPECT_EQ(docxlib::read_template(docxlib::PartKind::Comments), "");
  fs::remove(base / "docx" / "templates" / "default-comments.xml");
  EXPECT_EQ(docxlib::read_template(docxlib::PartKind::Comments), "");
}

TEST_F(Boot, RowsTheLibraryDoesNotKnowGiveReasons) {
  make_templates(tmp / "t");
  std::vector<std::string> reasons;
  const std::vector<docx_boot::ReaderRow> rows = {
      {"HeaderPart", "_default_header_xml", "default-header.xml"},
      {"NumberingPart", "_default_numbering_xml", "default-numbering.xml"},
      {"FooterPart", "_default_header_xml", "default-footer.xml"},
  };
  EXPECT_EQ(docx_boot::_patch_readers((tmp / "t").string(), reasons, rows),
            std::vector<std::string>{"HeaderPart._default_header_xml"});
  EXPECT_EQ(reasons, (std::vector<std::string>{"NumberingPart._default_numbering_xml 不存在（docxlib 版本差异）",
                                               "FooterPart._default_header_xml 不存在（docxlib 版本差异）"}));
  EXPECT_EQ(docx_boot::_verify(), static_cast<std::int64_t>(fs::file_size(kTemplates / "default-header.xml")));
}

TEST_F(Boot, VerifyNeverThrows) {
  docxlib::set_template_reader(docxlib::PartKind::Header, []() -> std::string { throw pyc::Error("OSError", "it's gone"); });
  EXPECT_EQ(docx_boot::_verify(), "error: OSError(\"it's gone\")");
}

}  // namespace
