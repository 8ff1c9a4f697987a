// The window's profile sources on the real Tk under Xvfb: the remembered
// manual form restored at start-up into the autoload profile, and a
// template's profile extracted by the real engine, on a worker, in the
// background at start-up, and against a step that holds the engine.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/engine.hpp"
#include "gui_harness.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/soffice.hpp"

using namespace gui_harness;
using gui::call;
using pyc::json::Json;

namespace {

// Compared with the whole label text, so the tick and the bracketed hint must match exactly.
const std::string FILLED_STATUS = "✓ 已填写手动格式（点此修改）";

std::string var(const gui::TkVar& v) { return v.get(); }
// Tk answers an empty manager for a widget that is not laid out, so a hidden box gives false. The
// answer does not depend on the window being mapped.
bool packed(const std::string& w) { return tk({"winfo", "manager", w}) == "pack"; }
std::string text(const std::string& w) { return tk({w, "cget", "-text"}); }

using Window = RecordedWindow;

// Runs `fn` on a thread of its own while the main loop turns (the run-on-main
// call needs it); gives its result or rethrows its failure.
template <class F>
auto on_worker(F fn) {
  using R = decltype(fn());
  // Written on the worker and read here only after the join, so it needs no lock. R may itself be
  // an optional, as with _extract_profile: an empty R inside a filled result means "no profile",
  // not "no answer".
  std::optional<R> result;
  std::exception_ptr err;
  // The one variable both threads touch while the worker runs, hence atomic.
  std::atomic<bool> done{false};
  std::thread t([&] {
    try {
      result = fn();
    } catch (...) {
      err = std::current_exception();
    }
    // Set last and on both paths, so a throwing `fn` ends the pump as promptly as a returning one.
    done = true;
  });
  pump_until([&] { return done.load(); }, 240000);
  t.join();
  // The failure goes first: after a throw `result` is empty and must not be dereferenced.
  if (err) std::rethrow_exception(err);
  return *result;
}

// Python's SHA-1 of the path text, as the independent reader of the name.
std::string py_sha1(const std::string& s) {
  // The path travels as an argument, not inside the script text, so quotes and spaces in it need
  // no escaping. -I keeps Python's environment variables and the user's site folder out. The
  // digest has 40 hex digits, of which the callers take the first 10.
  auto r = pyc::run_process(
      {"/usr/bin/python3", "-I", "-c", "import hashlib,sys;print(hashlib.sha1(sys.argv[1].encode()).hexdigest())", s},
      std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0) << r.err;
  // Drops the newline that print adds.
  return pyc::strip(r.out);
}

// HOME must be set, since a path cannot be built from a null pointer. It is read at each call
// rather than kept.
fs::path settings() { return fs::path(std::getenv("HOME")) / ".vbk_mentor"; }
fs::path autoload() { return pyc::temp_dir() / gui::_MANUAL_AUTOLOAD_NAME; }

// Uses gui::_build_manual_profile itself, so a comparison with this text shows which values
// reached the file and how they were laid out, not that the builder is right. The literal text at
// the end of the first test pins the builder's answer for empty values.
std::string expected_autoload(const Json& values) {
  return pyc::json::dumps(gui::_build_manual_profile(values), {.indent = 2});
}

// Collects the matches before returning, so callers can delete them in a loop without changing a
// folder that is still being listed.
std::vector<fs::path> temp_entries(std::string_view prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(pyc::temp_dir()))
    if (pyc::startswith(e.path().filename().string(), prefix)) out.push_back(e.path());
  return out;
}

// --- the remembered manual form ---------------------------------------------------------

TEST(RestoreManualConfig, WhatTheRememberedFileHolds) {
  const fs::path cfg = settings() / "manual_profile.json";
  const fs::path lock = settings() / "template_lock.json";
  // This file has to exist, because a remembered template beats the remembered form only while its
  // file is there. Its content does not matter here: the hook below takes the place of the
  // extraction.
  const fs::path tpl = write_file(scratch() / "docs" / "模板.docx", "x");
  const std::string values =
      R"({"global_en_font": "Times New Roman", "1_zh_font": "黑体", "1_size": "小二", "1_bold": true})";
  // `restored` has three meanings: none leaves the window in template mode, "{}" switches to
  // manual mode with no values, and other text gives the exact values expected.
  struct Case {
    std::string name;
    std::optional<std::string> content;   // none: no file
    std::string lock;                     // the remembered template, "" for none
    std::optional<std::string> restored;  // the form values taken, none: nothing changes
  };
  // Two pairs are easy to mix up. An empty object restores nothing, while an object without
  // "values" restores an empty form; and "remember": false does not stop the restore. In the case
  // with values of other types nine keys go in and three come out: 2_size, x_key and 2_bold. The
  // number, the list, the false tick, the empty text, the null and the object are dropped.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "", std::nullopt},
      {"as the form writes it", R"({"values": )" + values + R"(, "remember": true})", "", values},
      {"a remembered template wins", R"({"values": )" + values + R"(, "remember": true})", tpl.string(), std::nullopt},
      {"a remembered template that is gone", R"({"values": )" + values + R"(, "remember": true})",
       (scratch() / "gone.docx").string(), values},
      {"an empty object", "{}", "", std::nullopt},
      {"remember false", R"({"values": {"body_size": "小四"}, "remember": false})", "", R"({"body_size": "小四"})"},
      {"no values", R"({"remember": true})", "", "{}"},
      {"empty values", R"({"values": {}})", "", "{}"},
      // Only what the form could have written is kept: non-empty texts and ticks, unknown keys too.
      {"values of other types",
       R"({"values": {"1_zh_font": 12, "body_zh_font": ["宋体"], "1_bold": false, "2_size": "三号", "3_size": "",
           "x_key": "x", "2_bold": true, "abs_size": null, "page_top": {"v": 1}}})",
       "", R"({"2_size": "三号", "x_key": "x", "2_bold": true})"},
      {"not JSON", "{\"values\": {", "", std::nullopt},
      {"a byte-order mark", "\xEF\xBB\xBF{\"values\": {}}", "", std::nullopt},
      {"not UTF-8", "{\"values\": {\"1_zh_font\": \"\xff\"}}", "", std::nullopt},
      {"a list", R"([{"values": {}}])", "", std::nullopt},
      {"a text", R"("values")", "", std::nullopt},
      {"a number", "3", "", std::nullopt},
      {"values a list", R"({"values": [["1_size", "小二"]]})", "", std::nullopt},
      {"values a text", R"({"values": "小二"})", "", std::nullopt},
      {"values null", R"({"values": null})", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case starts from an empty folder; a template_lock.json left by an earlier case could
    // otherwise win over this case's form values.
    fs::remove_all(settings(), ec);
    // Removed so that a profile found below was written by this case's window.
    fs::remove(autoload(), ec);
    if (c.content) write_file(cfg, *c.content);
    if (!c.lock.empty()) write_file(lock, pyc::json::dumps(Json{{"path", c.lock}}));
    // Atomic because an extraction may be started away from the main thread.
    std::atomic<int> extractions{0};
    gui::Hooks h;
    h.extract_profile = [&](gui::App&, const std::string&, std::optional<std::uint64_t>) { ++extractions; };
    // The remembered files are taken up while the window is built, so they have to be on disk
    // before this line.
    Window w(h);
    gui::App& a = *w;
    // The remembered file is only read.
    if (c.content) EXPECT_EQ(qmtest::read_bytes(cfg), *c.content);
    if (!c.restored) {
      EXPECT_EQ(var(a.input_mode), "template");
      EXPECT_EQ(var(a.profile_path), "");
      EXPECT_EQ(a.manual_profile_path, "");
      EXPECT_FALSE(a._manual_remember || a._manual_filled || a._profile_confirmed);
      EXPECT_EQ(a._manual_form_values, Json::object());
      EXPECT_FALSE(fs::exists(autoload()));
      EXPECT_FALSE(packed(a.profile_box));
      // Among the cases that restore nothing, this is true only for the one whose remembered
      // template exists; the others have no lock file.
      EXPECT_EQ(a._tpl_locked, !c.lock.empty() && fs::exists(c.lock));
      continue;
    }
    const Json taken = pyc::json::loads_or_throw(*c.restored);
    EXPECT_EQ(var(a.input_mode), "manual");
    EXPECT_TRUE(packed(a._manual_frame));
    EXPECT_FALSE(packed(a._template_box));
    EXPECT_EQ(a._manual_form_values, taken);
    // Holds for the file that says "remember": false as well: the flag in the window follows from
    // the restore, not from the stored value.
    EXPECT_TRUE(a._manual_remember);
    EXPECT_TRUE(a._manual_filled);
    EXPECT_TRUE(a._profile_confirmed);
    EXPECT_EQ(a.manual_profile_path, autoload().string());
    EXPECT_EQ(var(a.profile_path), autoload().string());
    // Compared as bytes, so key order and the indentation of 2 count too.
    EXPECT_EQ(qmtest::read_bytes(autoload()), expected_autoload(taken));
    // The box, the manual button's status line and the wizard show the profile.
    EXPECT_TRUE(packed(a.profile_box));
    EXPECT_EQ(var(a.profile_info_var), "已填写手动格式");
    EXPECT_EQ(text(a._manual_status), FILLED_STATUS);
    EXPECT_EQ(text(a._manual_btn), "重新填写格式 ›");
    EXPECT_FALSE(a._tpl_locked);
    // Restoring the form must not start a template extraction, not even when a template that is
    // gone is still remembered.
    EXPECT_EQ(extractions, 0);
  }
  // Without values the profile holds the reference default alone.
  EXPECT_EQ(expected_autoload(Json::object()),
            "{\n  \"source\": \"手动填写格式\",\n  \"manual\": true,\n  \"comment_count\": 0,\n  \"headingStyles\": {\n"
            "    \"1\": {\n      \"styleId\": \"Heading1\",\n      \"name\": \"标题 1\"\n    },\n"
            "    \"2\": {\n      \"styleId\": \"Heading2\",\n      \"name\": \"标题 2\"\n    },\n"
            "    \"3\": {\n      \"styleId\": \"Heading3\",\n      \"name\": \"标题 3\"\n    }\n  },\n"
            "  \"levels\": {\n    \"reference\": {\n      \"style\": \"gb7714\",\n      \"format\": \"sequential\"\n"
            "    }\n  }\n}");
  // Tests that follow in the same process must find nothing remembered.
  std::error_code ec;
  fs::remove_all(settings(), ec);
}

// Whatever lies at the remembered file's name: no value, one diagnostic line
// with the reason, the file left as it is, and the start in template mode.
TEST(RestoreManualConfig, DamagedFilesGiveOneNoticeEach) {
  const fs::path cfg = settings() / "manual_profile.json";
  const std::string tag = "[手动配置读取失败] ";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string reason;  // the start of the text after the tag; "" for no notice
  };
  // Captures by value, because the returned function runs later, when `bytes` no longer exists.
  const auto file = [cfg](std::string bytes) { return [cfg, bytes] { write_file(cfg, bytes); }; };
  // The missing file is the one case without a notice. The oversized file is valid JSON, 14 bytes
  // of object followed by 1,048,576 spaces, so it is refused for its 1,048,590 bytes and not for
  // its content.
  const std::vector<Case> cases = {
      {"missing", [] { fs::create_directories(settings()); }, ""},
      {"not UTF-8", file("{\"values\": {\"a\": \"\xC0\xAF\"}}"), "not UTF-8: '"},
      {"not JSON", file("{\"values\": "), "not JSON: '"},
      {"a byte-order mark", file("\xEF\xBB\xBF{}"), "not JSON: '"},
      {"a list", file("[]"), "not a JSON object: '"},
      {"values a list", file(R"({"values": ["x"]})"), "\"values\" is not an object: '"},
      {"over 1 MiB", file("{\"values\": {}}" + std::string((1 << 20), ' ')), "larger than 1 MiB: '"},
      {"a folder", [cfg] { fs::create_directories(cfg); }, "[Errno 21] Is a directory"},
      {"a link to a folder",
       [cfg] {
         // The target has to exist, or the link would dangle and opening it would give a different
         // error from the one expected.
         fs::create_directories(scratch() / "elsewhere");
         fs::create_directories(settings());
         fs::create_symlink(scratch() / "elsewhere", cfg);
       },
       "[Errno 21] Is a directory"},
      // A FIFO without a writer would hold a blocking open for ever.
      {"a FIFO",
       [cfg] {
         fs::create_directories(settings());
         // A failing ASSERT leaves this lambda only, not the test around it.
         ASSERT_EQ(::mkfifo(cfg.c_str(), 0600), 0);
       },
       "not a regular file: '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(settings(), ec);
    // Removed separately, because remove_all on the settings folder deletes a link itself and not
    // what it points to.
    fs::remove_all(scratch() / "elsewhere", ec);
    c.make();
    // Only a regular file is read: reading the FIFO here would block the test itself. An empty
    // text skips the byte comparison at the end of the round.
    const std::string before = fs::is_regular_file(cfg) ? qmtest::read_bytes(cfg) : "";
    // Looks at the name itself without following a link, so a link swapped for a real folder would
    // show. For the missing file it records "not found", which also proves later that none was
    // created.
    const auto kind = fs::symlink_status(cfg).type();
    Window w;
    gui::App& a = *w;
    std::vector<std::string> notices;
    // Counts the tagged lines among all messages, as other start-up messages may stand beside
    // them.
    for (const std::string& m : a._msgs())
      if (pyc::startswith(m, tag)) notices.push_back(m.substr(tag.size()));
    if (c.reason.empty()) {
      EXPECT_TRUE(notices.empty());
    } else {
      ASSERT_EQ(notices.size(), 1u) << pyc::join(a._msgs(), "\n");
      // Only the beginning is compared, since the message goes on after the reason.
      EXPECT_TRUE(pyc::startswith(notices[0], c.reason)) << notices[0];
    }
    EXPECT_EQ(var(a.input_mode), "template");
    EXPECT_EQ(var(a.profile_path), "");
    EXPECT_FALSE(a._manual_remember);
    EXPECT_EQ(fs::symlink_status(cfg).type(), kind);
    if (!before.empty()) {
      EXPECT_EQ(qmtest::read_bytes(cfg), before);
    }
  }
  std::error_code ec;
  fs::remove_all(settings(), ec);
}

// The left card as each remembered source leaves it at start-up.
TEST(RestoreManualConfig, LeftCardPicturesOfBothRememberedSources) {
  QM_REQUIRE_CORPUS();
  // The form is stored without a lock file, so the first window restores it.
  write_file(settings() / "manual_profile.json",
             R"({"values": {"1_zh_font": "黑体", "body_size": "小四"}, "remember": true})");
  {
    Window w;
    gui::App& a = *w;
    show(".");
    EXPECT_TRUE(packed(a.profile_box));
    EXPECT_EQ(var(a.profile_info_var), "已填写手动格式");
    shoot_png(tk({"winfo", "parent", a._manual_frame}), "left-card-remembered-form");
  }
  // Leaves the second window with the template as its only remembered source.
  fs::remove_all(settings());
  const fs::path tpl = corpus_copy("scu-undergrad-software-with-comments.docx", "记住的模板.docx");
  write_file(settings() / "template_lock.json", pyc::json::dumps(Json{{"path", tpl.string()}}));
  {
    Window w;
    gui::App& a = *w;
    show(".");
    // Here the real engine runs in the background, so the box appears some time after the window
    // does; the main loop has to turn until then.
    ASSERT_TRUE(pump_until([&] { return packed(a.profile_box); }, 120000)) << pyc::join(a._msgs(), "\n");
    EXPECT_EQ(var(a.profile_info_var), "已载入模板格式");
    EXPECT_EQ(var(a.profile_path), gui::_profile_file_for(tpl.string()).string());
    // A profile taken from a template still waits for the user's confirmation, whereas a restored
    // manual form counts as confirmed at once.
    EXPECT_FALSE(a._profile_confirmed);
    shoot_png(tk({"winfo", "parent", a._manual_frame}), "left-card-remembered-template");
  }
  fs::remove_all(settings());
}

// When the profile cannot be written, the remembered values survive but the window must not claim
// to have a profile. _manual_filled and _profile_confirmed follow the written file, not the
// values.
TEST(RestoreManualConfig, TemporaryFolderThatHoldsNoFiles) {
  write_file(settings() / "manual_profile.json", R"({"values": {"body_size": "小四"}, "remember": true})");
  const fs::path plain = write_file(scratch() / "plain", "a file, not a folder");
  // A regular file stands where a parent folder is needed, so creating anything below it fails
  // with error 20. The override must be in place before the window is built, as the profile is
  // written during start-up, and it is lifted straight afterwards.
  pyc::set_temp_dir_for_tests(plain / "tmp");
  Window w;
  gui::App& a = *w;
  pyc::set_temp_dir_for_tests({});
  const std::vector<std::string> msgs = a._msgs();
  // Stops the test here if there are no messages, because back() on an empty vector is undefined.
  ASSERT_FALSE(msgs.empty());
  EXPECT_TRUE(pyc::startswith(msgs.back(), "[手动配置自动载入失败] [Errno 20] Not a directory")) << msgs.back();
  // Manual mode with the remembered values, but no profile.
  EXPECT_EQ(var(a.input_mode), "manual");
  EXPECT_EQ(a._manual_form_values, Json({{"body_size", "小四"}}));
  EXPECT_TRUE(a._manual_remember);
  EXPECT_FALSE(a._manual_filled);
  EXPECT_FALSE(a._profile_confirmed);
  EXPECT_EQ(var(a.profile_path), "");
  EXPECT_EQ(a.manual_profile_path, "");
  EXPECT_FALSE(packed(a.profile_box));
  EXPECT_EQ(text(a._manual_status), "");
  fs::remove_all(settings());
}

// Two start-ups with the same remembered values: the first finds a link at the autoload name, the
// second the regular file left by the first. Both must end with the same bytes.
TEST(RestoreManualConfig, LinkAtTheFixedNameAndTwoStartUps) {
  const std::string values = R"({"1_zh_font": "黑体", "page_top": "3", "ref_use_default": true})";
  write_file(settings() / "manual_profile.json", R"({"values": )" + values + "}");
  // Another user's link at the shared name: replaced, its target untouched.
  const fs::path victim = write_file(scratch() / "victim.txt", "not ours");
  std::error_code ec;
  // create_symlink fails on a name that is already taken.
  fs::remove(autoload(), ec);
  fs::create_symlink(victim, autoload());
  std::string first;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    Window w;
    gui::App& a = *w;
    EXPECT_EQ(var(a.profile_path), autoload().string());
    EXPECT_FALSE(fs::is_symlink(autoload()));
    EXPECT_TRUE(fs::is_regular_file(autoload()));
    // Writing through the link would have changed this file.
    EXPECT_EQ(qmtest::read_bytes(victim), "not ours");
    const std::string bytes = qmtest::read_bytes(autoload());
    EXPECT_EQ(bytes, expected_autoload(pyc::json::loads_or_throw(values)));
    if (start == 0)
      first = bytes;
    else
      EXPECT_EQ(bytes, first);
  }
  fs::remove_all(settings());
}

// --- the template's profile ------------------------------------------------------------------

TEST(ExtractProfile, NamedAfterThePathTextAndMadeCurrent) {
  QM_REQUIRE_CORPUS();
  Window w;
  gui::App& a = *w;
  // The space and the non-ASCII letters make the name depend on hashing the UTF-8 bytes of the
  // path.
  const fs::path tpl = corpus_copy("scu-undergrad-software-with-comments.docx", "学校 模板.docx");
  const std::string src = tpl.string();
  // The expected name is computed by Python, independently of the function checked on the next
  // line.
  const fs::path want = pyc::temp_dir() / ("vbk_profile_" + py_sha1(src).substr(0, 10) + ".json");
  EXPECT_EQ(gui::_profile_file_for(src), want);
  // Clears earlier profiles so that the counts of 1 and 2 further down are exact.
  for (auto& f : temp_entries("vbk_profile_")) fs::remove(f);

  // Never on the main thread, and nothing changes.
  EXPECT_THROW((void)a._extract_profile(src), pyc::Error);
  // The refusal comes before anything is written.
  EXPECT_FALSE(fs::exists(want));

  // Both flags are raised first, so finding them down afterwards is the work of the extraction.
  a._profile_confirmed = true;
  a._profile_abandoned = true;
  const auto first = on_worker([&] { return a._extract_profile(src); });
  EXPECT_EQ(first, want.string());
  EXPECT_EQ(var(a.profile_path), want.string());
  EXPECT_FALSE(a._profile_confirmed);
  EXPECT_FALSE(a._profile_abandoned);
  // Gives the main loop a moment to run queued updates before the widgets are looked at.
  pump_ms(30);
  EXPECT_TRUE(packed(a.profile_box));
  EXPECT_EQ(var(a.profile_info_var), "已载入模板格式");
  // The engine's own text, byte for byte.
  const fs::path direct = scratch() / "direct.json";
  // The direct run also leaves its text in direct.json, which the later comparisons read.
  EXPECT_EQ(qmtest::read_bytes(want), engine::run_build_profile(src, direct.string()));

  // The same path text again: the same file, overwritten, the same result.
  write_file(want, "stale");
  // Raised again, as the first run lowered it: extracting the same path once more must also ask
  // for a new confirmation.
  a._profile_confirmed = true;
  const auto second = on_worker([&] { return a._extract_profile(src); });
  EXPECT_EQ(second, first);
  EXPECT_EQ(qmtest::read_bytes(want), qmtest::read_bytes(direct));
  EXPECT_FALSE(a._profile_confirmed);
  EXPECT_EQ(temp_entries("vbk_profile_").size(), 1u);

  // The same file through another path text: another file. A link planted at
  // its name is replaced, its target untouched.
  const std::string other = (tpl.parent_path() / "." / tpl.filename()).string();
  const fs::path victim = write_file(scratch() / "victim.json", "not ours");
  fs::create_symlink(victim, gui::_profile_file_for(other));
  const auto third = on_worker([&] { return a._extract_profile(other); });
  // Checked first because the result is dereferenced below.
  ASSERT_TRUE(third);
  EXPECT_NE(*third, *first);
  EXPECT_EQ(*third, (pyc::temp_dir() / ("vbk_profile_" + py_sha1(other).substr(0, 10) + ".json")).string());
  EXPECT_EQ(qmtest::read_bytes(*third), qmtest::read_bytes(direct));
  EXPECT_FALSE(fs::is_symlink(*third));
  EXPECT_EQ(qmtest::read_bytes(victim), "not ours");
  EXPECT_EQ(temp_entries("vbk_profile_").size(), 2u);

  // A template that is not there: the engine's message, nothing changed.
  a._profile_confirmed = true;
  // on_worker rethrows the worker's exception on this thread, which is why the catch below can see
  // it.
  const std::string gone = (scratch() / "tpl" / "无.docx").string();
  try {
    (void)on_worker([&] { return a._extract_profile(gone); });
    ADD_FAILURE() << "no failure";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(pyc::message_of(e), "文件不存在：" + gone);
  }
  // Still the result of the third run: a failed extraction neither clears the path nor lowers the
  // confirmation.
  EXPECT_EQ(var(a.profile_path), *third);
  EXPECT_TRUE(a._profile_confirmed);
}

// The engine succeeds but its text is no profile. The current profile is dropped and the box
// hidden, yet the two flags keep their values, unlike after a successful extraction.
TEST(ExtractProfile, AnswerWithoutAProfile) {
  Window w;
  gui::App& a = *w;
  const fs::path tpl = write_file(scratch() / "tpl" / "空.docx", "x");
  const fs::path earlier = write_file(scratch() / "earlier.json", "{}");
  for (const std::string answer : {"null", "x", "null\n"}) {
    SCOPED_TRACE(answer);
    // Returning 0 reports success, so only the text written can decide the outcome.
    engine::set_entry_for_tests("format-profile", [answer](std::span<const std::string>, std::ostream& out) {
      out << answer;
      return 0;
    });
    // An earlier profile is shown first; without it the cleared path and the hidden box would
    // prove nothing.
    a.profile_path.set(earlier.string());
    a._update_profile_box();
    ASSERT_TRUE(packed(a.profile_box));
    a._profile_confirmed = true;
    a._profile_abandoned = true;
    const auto got = on_worker([&] { return a._extract_profile(tpl.string()); });
    EXPECT_EQ(got, std::nullopt);
    EXPECT_EQ(var(a.profile_path), "");
    EXPECT_TRUE(a._profile_confirmed);
    EXPECT_TRUE(a._profile_abandoned);
    EXPECT_FALSE(packed(a.profile_box));
    // What the engine wrote stays.
    EXPECT_EQ(qmtest::read_bytes(gui::_profile_file_for(tpl.string())), answer);
  }
  // The replaced entry must not outlast this test, since later tests extract with the real engine.
  engine::set_entry_for_tests("format-profile", {});
  // Any valid JSON other than null counts as a profile, including empty and false-like values such
  // as 0 and "".
  for (const char* t : {"{}", "[]", "0", "false", "\"\"", " {\"a\": 1}\n"})
    EXPECT_TRUE(gui::_answer_holds_profile(t)) << t;
  for (const char* t : {"null", " null\n", "", "x", "{", "NaN"}) EXPECT_FALSE(gui::_answer_holds_profile(t)) << t;
}

// The remembered legacy template at start-up: converted by LibreOffice for the
// background job alone, named after the .doc path, the note kept, and the
// conversion folder gone once the job ends.
TEST(ExtractProfile, LegacyTemplateInTheBackground) {
  QM_REQUIRE_CORPUS();
  QM_REQUIRE_SOFFICE();
  const fs::path doc = corpus_copy("dlnu-master-2023-legacy.doc", "旧模板.doc");
  write_file(settings() / "template_lock.json", pyc::json::dumps(Json{{"path", doc.string()}}));
  // Leftovers of earlier runs would keep the wait for an empty list below from ending.
  for (auto& f : temp_entries("vbk_conv_")) fs::remove_all(f);
  Window w;
  gui::App& a = *w;
  // The template counts as chosen right away, before its profile is ready.
  EXPECT_TRUE(a._tpl_locked);
  const std::string want =
      (pyc::temp_dir() / ("vbk_profile_" + py_sha1(doc.string()).substr(0, 10) + ".json")).string();
  ASSERT_TRUE(pump_until([&] { return var(a.profile_path) == want; }, 240000)) << pyc::join(a._msgs(), "\n");
  EXPECT_TRUE(has_line(a, "已自动将旧格式转换为 .docx 后处理（LibreOffice，原文件未改动）"))
      << pyc::join(a._msgs(), "\n");
  EXPECT_TRUE(pyc::json::loads(qmtest::read_bytes(want)).has_value());
  // Polled, because the folder may go slightly later than the profile path is set.
  EXPECT_TRUE(pump_until([] { return temp_entries("vbk_conv_").empty(); }, 10000));
  EXPECT_TRUE(engine::_conv_dirs().listed().empty());
  EXPECT_EQ(qmtest::read_bytes(doc), qmtest::read_bytes(qmtest::corpus_path("templates/dlnu-master-2023-legacy.doc")));
  fs::remove_all(settings());
}

// A remembered template that no longer reads: the background job's failure
// goes to standard error alone; the template stays chosen and remembered.
TEST(ExtractProfile, UnreadableRememberedTemplateShowsNothing) {
  const fs::path tpl = write_file(scratch() / "tpl" / "坏了.docx", "not a package");
  write_file(settings() / "template_lock.json", pyc::json::dumps(Json{{"path", tpl.string()}}));
  // Standard error into a file of the test's own while the window starts.
  const fs::path err_file = scratch() / "stderr.txt";
  // Text already buffered must go to the real standard error before descriptor 2 is redirected.
  std::fflush(stderr);
  // Keeps the original standard error open so that it can be put back.
  const int saved = ::dup(2);
  const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  const std::string line = "quillmarr: background profile extraction failed: ";
  std::string err;
  {
    Window w;
    gui::App& a = *w;
    EXPECT_TRUE(a._tpl_locked);
    // The outcome is not asserted here: leaving the test now would keep descriptor 2 on the file.
    // `err` holds the last text read and is checked after the restore.
    pump_until(
        [&] {
          err = qmtest::read_bytes(err_file);
          return pyc::contains(err, line);
        },
        30000);
    // Pushes pending text into the file before descriptor 2 goes back.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(var(a.profile_path), "");
    EXPECT_EQ(var(a.template_path), tpl.string());
    EXPECT_FALSE(packed(a.profile_box));
    // The failure opens no message box.
    EXPECT_TRUE(w.shown.empty());
  }
  EXPECT_TRUE(pyc::contains(err, line)) << err;
  EXPECT_TRUE(fs::exists(settings() / "template_lock.json"));
  fs::remove_all(settings());
}

// A step holds the engine while the remembered template's profile is
// extracted in the background: the extraction waits, and its result counts
// only while the user has not changed the source meanwhile.
TEST(ExtractProfile, BackgroundResultAgainstTheUsersChange) {
  QM_REQUIRE_CORPUS();
  const fs::path tpl = corpus_copy("scu-undergrad-software-with-comments.docx", "记住的模板.docx");
  const fs::path other = corpus_copy("dlnu-master-2018-cover.docx", "另一个模板.docx");
  const fs::path manual = write_file(scratch() / "manual.json", "{\"manual\": true}");
  const fs::path mine = gui::_profile_file_for(tpl.string());
  const std::string stale = "[后台提取结果已过时，未采用] " + tpl.string();
  for (const std::string change : {"manual", "pick", "none"}) {
    SCOPED_TRACE(change);
    std::error_code ec;
    // The file must be absent at the start of each round, or its absence below could not show that
    // the extraction is waiting.
    fs::remove(mine, ec);
    // The step: inside the engine, waiting for the test's latch.
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, released = false;
    // This thread enters the engine and stays there until `released` is set, which keeps the
    // background extraction out.
    std::thread step([&] {
      engine::_run_module_main(
          [&](std::span<const std::string>, std::ostream&) {
            std::unique_lock<std::mutex> l(mu);
            entered = true;
            cv.notify_all();
            // Waiting gives up `mu`, so the test can take it to see `entered` and later to set
            // `released`; the condition guards against spurious wake-ups.
            cv.wait(l, [&] { return released; });
            return 0;
          },
          {"step"});
    });
    {
      std::unique_lock<std::mutex> l(mu);
      // The window may be built only once the step is inside the engine; otherwise the background
      // job could get there first.
      cv.wait(l, [&] { return entered; });
    }
    write_file(settings() / "template_lock.json", pyc::json::dumps(Json{{"path", tpl.string()}}));
    Window w;
    gui::App& a = *w;
    ASSERT_TRUE(a._tpl_locked);
    // Time for the background job to reach the engine and, if nothing held it, to write its file.
    pump_ms(300);
    EXPECT_FALSE(fs::exists(mine));  // blocked behind the step
    // Sets by hand the state of a filled-in manual form, with the profile path on a file of the
    // test's own.
    if (change == "manual") {
      a.input_mode.set("manual");
      a._set_input_mode();
      a.manual_profile_path = manual.string();
      a._manual_filled = true;
      a.profile_path.set(manual.string());
      a._profile_confirmed = true;
    } else if (change == "pick") {
      // The answer the file chooser will give to _pick_template.
      w.picks = {other.string()};
      a._pick_template();
      a.profile_path.set(manual.string());
      a._profile_abandoned = true;
    } else {
      // The source stays as it was, so the late result is adopted and lowers this flag again.
      a._profile_confirmed = true;
    }
    // Taken before the engine is freed, so that a result wrongly adopted would show as a
    // difference.
    const std::string path_before = var(a.profile_path);
    const bool confirmed = a._profile_confirmed, abandoned = a._profile_abandoned;
    {
      // Changed under the mutex, so the change cannot fall between the step's check and its going
      // to sleep, which would lose the wake-up.
      std::lock_guard<std::mutex> l(mu);
      released = true;
    }
    cv.notify_all();
    // Once the step has returned the engine is free and the waiting extraction can run.
    step.join();
    if (change == "none") {
      ASSERT_TRUE(pump_until([&] { return var(a.profile_path) == mine.string(); }, 120000));
      EXPECT_FALSE(a._profile_confirmed);
      EXPECT_FALSE(a._profile_abandoned);
      EXPECT_TRUE(packed(a.profile_box));
    } else {
      // The notice marks the moment the late result was turned down; checking the state earlier
      // would prove nothing.
      ASSERT_TRUE(pump_until([&] { return has_line(a, stale); }, 120000));
      EXPECT_EQ(var(a.profile_path), path_before);
      EXPECT_EQ(a._profile_confirmed, confirmed);
      EXPECT_EQ(a._profile_abandoned, abandoned);
      // The file it wrote stays.
      EXPECT_TRUE(fs::exists(mine));
    }
    fs::remove_all(settings());
  }
}

}  // namespace
