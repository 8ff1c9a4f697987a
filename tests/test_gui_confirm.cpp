// The wizard's picture, the left card's folder import, and a template's
// profile from step ① through its confirmation page to the check, on the real
// Tk under Xvfb and the real engine; the confirmation's reading of typed
// values and the key-path helpers as tables.
#include <sys/wait.h>

#include <future>
#include <map>
#include <set>

#include "engine/engine.hpp"
#include "gui_harness.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/x_client.hpp"

using namespace gui_harness;
using gui::call;
using gui::KeyPath;
using gui::ProfileEdit;
using pyc::json::Json;

namespace {

// The one mark by which the tests know the page: page() compares window titles with it, and the
// title-bar test hands it to its own X client. It must equal the real title byte for byte. With
// another text no page would be recognised, the action would never run, and the worker would sit
// in the page's wait.
const std::string PAGE_TITLE = "学校模板要求 · 请确认";


// The real window with the real profile operations; the jobs' commands record.
struct Window {
  // Filled by the hooks with the name of the job that was started, so a test compares it with the
  // command it expects. The hooks hold a pointer to this Window, and it is declared before tw
  // because tw is built from those hooks.
  std::vector<std::string> ran;
  RecordedWindow tw;
  // An alias into tw, as picks is, so it has to be declared after tw. The references and the
  // hooks' pointer tie the object to its place, so a Window has to stay where it was built.
  std::vector<std::pair<std::string, std::string>>& shown = tw.shown;
  std::vector<std::string>& picks = tw.picks;
  Window() : tw(hooks()) {}
  gui::App& operator*() { return *tw; }

 private:
  gui::Hooks hooks() {
    gui::Hooks h;
    // Gives one recording closure for each name. The name is kept as a bare pointer, which holds
    // because only string literals are passed and those live as long as the process.
    const auto record = [this](const char* name) { return [this, name](gui::App&) { ran.push_back(name); }; };
    h.run_step = record("_run_step");
    h.export_fix = record("_export_fix");
    h.export_batch_fix = record("_export_batch_fix");
    return h;
  }
};

// The open confirmation page, "" when there is none.
std::string page() {
  // Only the direct children of the main window are looked at. The class is tested before the
  // title because "wm title" is an error for a widget that is not a top-level window.
  for (const std::string& c : call({"winfo", "children", "."}).elements())
    if (tk({"winfo", "class", c}) == "Toplevel" && tk({"wm", "title", c}) == PAGE_TITLE) return c;
  return "";
}

// The first match in the order of descendants(), and "" when there is none. form_of() relies on
// that order to get the page's canvas, so a second canvas placed earlier on the page would break
// every row helper below.
std::string first_of_class(const std::string& w, const std::string& cls) {
  for (const std::string& d : descendants(w))
    if (tk({"winfo", "class", d}) == cls) return d;
  return "";
}

// Finds a button by its exact label, since widget path names are not fixed by the tests. A label
// that has changed gives "", and invoking that is a Tcl error rather than a silent pass.
std::string button(const std::string& w, const std::string& label) {
  for (const std::string& d : descendants(w))
    if (tk({"winfo", "class", d}) == "TButton" && cget(d, "-text") == label) return d;
  return "";
}

// The form of the page and its value widget of row i.
std::string form_of(const std::string& pg) {
  // The form is the first child of the page's canvas. A page without one makes at(0) throw, so a
  // changed layout is noticed at once.
  return call({"winfo", "children", first_of_class(pg, "Canvas")}).elements().at(0);
}
// A row's number in the grid is its index in EDIT_FIELDS, with the label in column 0 and the value
// widget in column 1. The numbers used all through these tests, such as 1 for the body size and 11
// for the top margin, are therefore positions in that table.
std::string row_widget(const std::string& pg, int i) {
  return tk({"grid", "slaves", form_of(pg), "-row", i, "-column", 1});
}
std::string row_text(const std::string& pg, int i) { return tk({row_widget(pg, i), "get"}); }
void type_into(const std::string& pg, int i, const std::string& text) {
  const std::string e = row_widget(pg, i);
  // The shown text has to go first. Otherwise the new text would be put in front of it, and typing
  // 23 over 20 would read 2320.
  call({e, "delete", 0, "end"});
  call({e, "insert", 0, text});
}

// What the test does on the confirmation page once it is open, from inside
// the page's wait; none: a page is a failure and is abandoned.
std::function<void(const std::string&)> g_act;
int g_chain = 0;  // the polling that is current; older ones stop
// Counts the polls that found a page and acted on it, from zero for each on_worker call. An action
// that left its page open would be called again 20 ms later and counted twice, so a value of 1
// says both that one page came and that the action closed it.
int g_pages = 0;

void poll_page(int chain) {
  static bool busy = false;  // the action pumps events: never two at once
  // A retired chain returns before it books its next look, and that is how it dies out.
  if (chain != g_chain) return;
  if (const std::string pg = page(); !pg.empty() && !busy) {
    // Set before the events are pumped, since a timer of a newer chain could fire in there. The
    // flag is shared by all chains, so such a poll finds it set and only books its next look.
    busy = true;
    ++g_pages;
    // The page may have been created a moment ago and not laid out yet. Running the events first
    // gives the action real sizes, a drawn picture and the grab.
    tk({"update"});
    pump_ms(30);
    if (g_act) {
      // A copy, because the action pumps events and g_act could be assigned anew while it runs,
      // which would destroy the function being executed.
      const auto act = g_act;
      act(pg);
    } else {
      // An unexpected page is reported and also destroyed, so that the worker waiting for its
      // answer is let go and the test ends with this message instead of a timeout.
      ADD_FAILURE() << "a confirmation page opened";
      call({"destroy", pg});
    }
    busy = false;
  }
  // Booked only after the action has returned, so one chain never has two looks pending.
  gui::after(".", 20, [chain] { poll_page(chain); });
}

// Runs `fn` on a worker while the main loop turns, with `act` for a page
// that opens meanwhile; gives fn's result.
template <class F>
auto on_worker(F fn, std::function<void(const std::string&)> act = {}, int ms = 240000) {
  // The action, the chain number and the counter are set before the worker starts. A page opened
  // at once is then met by this call's action and counted here, not by what an earlier call left
  // behind.
  g_act = std::move(act);
  const int chain = ++g_chain;
  g_pages = 0;
  gui::after(".", 20, [chain] { poll_page(chain); });
  // The function needs a thread of its own because it may block until the page is answered, while
  // Tk has to keep running on this thread to show that page and take the answer.
  auto fut = std::async(std::launch::async, std::move(fn));
  // Asks the future without waiting and turns the event loop in between. Blocking here would
  // deadlock with a worker that waits for something to be run on the main loop.
  EXPECT_TRUE(pump_until([&] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, ms));
  // Retires the chain, so the look that is still booked does nothing when its timer fires in a
  // later part of the test.
  ++g_chain;
  // An exception thrown on the worker comes out here, in the test's own thread.
  return fut.get();
}

// The page for `profile`, answered by `act`.
std::pair<bool, std::vector<ProfileEdit>> answer_page(gui::App& a, const Json& profile,
                                                      const std::function<void(const std::string&)>& act) {
  // Asks the page directly, with no flags consulted and no file written, so the result is the bare
  // answer: whether it was confirmed, and the edits. Twenty seconds are enough as nothing is
  // extracted.
  return on_worker([&] { return a._ask_profile_confirm(profile); }, act, 20000);
}

// The step runner's part for a check: the confirmation, and the profile
// emptied on the main loop when it gives none.
std::optional<std::string> check_profile(gui::App& a) {
  // Runs on the worker, as a real check does, and blocks there while the page is open. Clearing
  // the path goes through the main loop because it touches Tk variables and widgets, and the tests
  // then see an empty profile_path after every abandoned page.
  std::optional<std::string> p = a._confirm_profile_if_needed();
  if (!p) a._run_on_main([&a] { a._set_profile_path(""); });
  return p;
}

}  // namespace

// --- the confirmation's reading of typed values ---------------------------------------------

TEST(ConfirmEdits, SizesByNumberOrNameHalvesToEven) {
  // The size is stored as text in half-points, so a typed point value is doubled: 10.5 gives 21. A
  // value without a whole half-point is rounded with halves going to even: 12.25 gives 24.5 and
  // then 24, 12.75 gives 25.5 and then 26. No value in sz means that the row must make no edit at
  // all.
  struct Case {
    std::string typed;
    std::optional<std::string> sz;
  };
  for (const Case& c : std::vector<Case>{
           {"12", "24"}, {"10.5", "21"}, {"小四", "24"}, {"小四号", "24"}, {"四号", "28"}, {"五号", "21"},
           {"七号", "11"}, {"初号", "84"}, {"12.25", "24"}, {"12.75", "26"}, {"0", "0"}, {"-3", "-6"},
           {"１２", "24"}, {"五号或小四", "24"}, {"小五小四", "24"}, {"　小三　", "30"},
           {"12pt", std::nullopt}, {"12磅", std::nullopt}, {"四", std::nullopt}, {"小七", std::nullopt},
           {"小七号", std::nullopt},
           // No size from a number that is not finite or gives no whole half-points.
           {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e400", std::nullopt}, {"1e308", std::nullopt},
           {"1e300", std::nullopt}}) {
    SCOPED_TRACE(c.typed);
    // The text the row showed differs from each typed case, so a missing edit can only come from
    // the reading of the value and not from the rule that an unchanged text makes none.
    const std::vector<gui::FieldEntry> rows = {{{{"levels", "body", "sz"}}, "text", "shown"}};
    // Two names in one text do not go by their order: with 五号或小四 and with 小五小四 the later 小四 wins,
    // which is 12 points and so 24. Full-width digits and the wide space are accepted, while a
    // unit after the number makes the text unreadable.
    const std::vector<ProfileEdit> edits = gui::_confirm_edits(rows, {c.typed});
    if (c.sz) {
      EXPECT_EQ(edits, (std::vector<ProfileEdit>{{{"levels", "body", "sz"}, *c.sz}}));
    } else {
      EXPECT_TRUE(edits.empty());
    }
  }
  EXPECT_EQ(gui::_cn_size_to_pt(std::nullopt), std::nullopt);
  // The helper answers in points, before the doubling: 18 here would be stored as 36 by the edit.
  EXPECT_EQ(gui::_cn_size_to_pt("小二号"), 18.0);
  EXPECT_EQ(gui::_cn_size_to_pt("二号"), 22.0);
}

TEST(ConfirmEdits, EveryRowKindInRowOrderWithCompanions) {
  const auto& rows = gui::EDIT_FIELDS();
  // The rest of this test and the page tests address rows by number. A row added or removed has to
  // stop here first, before the indexes below point at other fields.
  ASSERT_EQ(rows.size(), 26u);
  std::vector<gui::FieldEntry> entries;
  // Every row starts with an empty shown text, so whatever is typed below counts as changed. Rows
  // 6 and 15 get a shown text of their own to take part as a choice and as a status row.
  for (const gui::EditField& f : rows) entries.push_back({f.candidates, f.kind, ""});
  entries[6].init_text = "居中";
  entries[15].init_text = "已提取";
  std::vector<std::string> typed(26, "");
  // The blanks around the font are stripped. Rows left empty make no edit, which keeps the
  // expected list to the rows filled in here.
  typed[0] = " 宋体 ";
  typed[1] = "小四";
  typed[2] = "20";
  typed[3] = "2";
  typed[6] = "两端对齐";
  typed[11] = "3.0";
  typed[12] = "1e1";
  typed[13] = "inf";   // no number: no edit
  typed[14] = "２．５";  // the full-width full stop is no decimal point
  typed[15] = "未提取（按通用规范检查）";
  typed[16] = "黑体";
  typed[20] = "两字符";
  // One row can give two edits: a line spacing of 20 also sets the rule to exact, and an indent of
  // 2 also sets its type to first, each companion right after its value. Numbers keep the typed
  // spelling, as 3.0 and 1e1 show. The status text of row 15 gives none even though it differs
  // from what was shown.
  const std::vector<ProfileEdit> want = {
      {{"levels", "body", "zh_font"}, "宋体"},
      {{"levels", "body", "sz"}, "24"},
      {{"levels", "body", "line_val"}, "20"},
      {{"levels", "body", "line_rule"}, "exact"},
      {{"levels", "body", "indent_chars"}, "2"},
      {{"levels", "body", "indent_type"}, "first"},
      {{"levels", "1", "align"}, "both"},
      {{"spec", "page", "top_cm"}, "3.0"},
      {{"spec", "page", "bottom_cm"}, "1e1"},
      {{"levels", "abstract_title", "zh_font"}, "黑体"},
  };
  // The margins appear only under their _cm keys. Their twips twins are not part of the edits and
  // turn up when the file is written.
  EXPECT_EQ(gui::_confirm_edits(entries, typed), want);
  // Unchanged, cleared or blank-padded texts make none; an unknown label is its own code.
  std::vector<gui::FieldEntry> shown = {{rows[0].candidates, "text", "宋体"}, {rows[6].candidates, "align", "justify"},
                                        {rows[4].candidates, "text", "黑体"}};
  // The comparison is made after stripping, the wide space included, so padding alone is no
  // change. A text of blanks is treated as cleared and leaves the profile's value alone.
  EXPECT_TRUE(gui::_confirm_edits(shown, {"  宋体\u3000", "justify", "   "}).empty());
  // 偏左 is none of the offered labels, so it is passed on as it stands instead of being dropped.
  EXPECT_EQ(gui::_confirm_edits(shown, {"宋体", "偏左", ""}),
            (std::vector<ProfileEdit>{{{"levels", "1", "align"}, "偏左"}}));
  // A number here follows Python's float syntax, with single underscores between digits and digits
  // of other scripts, but it must also be finite. 1e400 has the right form and is still refused
  // because it overflows to infinity.
  for (const auto& [t, ok] : std::vector<std::pair<std::string, bool>>{
           {"3.0", true}, {"1e1", true}, {"１２", true}, {"1_0", true}, {"1.", true}, {".5", true}, {"-2", true},
           {"inf", false}, {"-Infinity", false}, {"nan", false}, {"1e400", false}, {"1__0", false}, {"", false},
           {"两字符", false}})
    EXPECT_EQ(gui::_is_number_text(t), ok) << t;
}

TEST(ConfirmEdits, MarginMirrorAndCommentCount) {
  // The figures fit 567 twips to a centimetre with the fraction dropped: 2.8 gives 1587.6 and so
  // 1587, 10 gives 5670. A conversion through 1440 twips to the inch would give 5669 for the last
  // one, so the factor must not be swapped. 1e300 is finite but fits no whole number, hence no
  // text.
  for (const auto& [cm, twips] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"2.54", "1440"}, {"2.8", "1587"}, {"3.0", "1701"}, {"-1", "-567"}, {"0", "0"}, {"1e1", "5670"},
           {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e400", std::nullopt}, {"1e300", std::nullopt},
           {"abc", std::nullopt}})
    EXPECT_EQ(gui::_margin_twips_text(cm), twips) << cm;
  // A margin in centimetres has a twin in twips under the same name without _cm. Only a margin
  // below spec and page has one; a gutter, or a path that starts at page, gives none, and then
  // nothing besides the edit itself is written.
  EXPECT_EQ(gui::_margin_mirror_key({"spec", "page", "left_cm"}), "left");
  EXPECT_EQ(gui::_margin_mirror_key({"spec", "page", "gutter_cm"}), std::nullopt);
  EXPECT_EQ(gui::_margin_mirror_key({"page", "top"}), std::nullopt);
  // The count is read in the manner of Python's int() and given back as text. A number is cut, so
  // 2.9 gives 2, but a string has to be a whole number already, so "2.5" counts as none. Blanks
  // around the digits do no harm.
  for (const auto& [json, n] : std::vector<std::pair<std::string, std::string>>{
           {R"({"comment_count": 3})", "3"}, {R"({"comment_count": "3"})", "3"}, {R"({"comment_count": 2.9})", "2"},
           {R"({"comment_count": " 4 "})", "4"}, {R"({"comment_count": 0})", "0"}, {R"({"comment_count": -2})", "-2"},
           {R"({})", "0"}, {R"({"comment_count": null})", "0"}, {R"({"comment_count": false})", "0"},
           {R"({"comment_count": true})", "1"}, {R"({"comment_count": ""})", "0"}, {R"({"comment_count": []})", "0"},
           // No whole number: counted as none (the red banner).
           {R"({"comment_count": "abc"})", "0"}, {R"({"comment_count": "2.5"})", "0"},
           {R"({"comment_count": [1]})", "0"}, {R"({"comment_count": {"n": 1}})", "0"}})
    EXPECT_EQ(gui::_n_cmt(pyc::json::loads_or_throw(json)), n) << json;
}

TEST(KeyPaths, DeepGetAndDeepSet) {
  struct Get {
    std::string json;
    std::string want;  // dumps of the value, "null" for none
  };
  // One three-step path for both tables, so each case varies only the document: the break may lie
  // at the first key, at the second or at the last.
  const KeyPath p = {"levels", "body", "sz"};
  // A missing key, a step through something that is not an object and a stored null all look the
  // same to the caller. An empty string is a value of its own and must not be taken for missing.
  for (const Get& g : std::vector<Get>{{R"({})", "null"},
                                       {R"({"levels": 1})", "null"},
                                       {R"({"levels": {"body": "x"}})", "null"},
                                       {R"({"levels": {"body": {}}})", "null"},
                                       {R"({"levels": {"body": {"sz": 24}}})", "24"},
                                       {R"({"levels": {"body": {"sz": ""}}})", "\"\""},
                                       {R"({"levels": {"body": {"sz": null}}})", "null"}})
    EXPECT_EQ(pyc::json::dumps(gui::_deep_get(pyc::json::loads_or_throw(g.json), p)), g.want) << g.json;
  // With no keys to follow the document itself is the answer.
  EXPECT_EQ(pyc::json::dumps(gui::_deep_get(pyc::json::loads_or_throw(R"({"a": 1})"), {})), R"({"a": 1})");

  struct Set {
    std::string json, want;
  };
  // Anything on the way that is not an object is replaced by an empty one, so the text under body
  // is lost in the second case while its neighbour z stays. The comparison is on the dumped text
  // because it also shows the order of the keys.
  for (const Set& s : std::vector<Set>{
           {R"({})", R"({"levels": {"body": {"sz": "28"}}})"},
           {R"({"levels": {"body": "宋体"}, "z": 1})", R"({"levels": {"body": {"sz": "28"}}, "z": 1})"},
           {R"({"levels": null})", R"({"levels": {"body": {"sz": "28"}}})"},
           // An existing key keeps its place, a new one goes last.
           {R"({"a": 0, "levels": {"body": {"sz": 24, "zh_font": "宋体"}, "1": {}}, "b": 2})",
            R"({"a": 0, "levels": {"body": {"sz": "28", "zh_font": "宋体"}, "1": {}}, "b": 2})"},
           {R"({"levels": {"body": {"zh_font": "宋体"}}})", R"({"levels": {"body": {"zh_font": "宋体", "sz": "28"}}})"}}) {
    Json d = pyc::json::loads_or_throw(s.json);
    gui::_deep_set(d, p, "28");
    EXPECT_EQ(pyc::json::dumps(d), s.want) << s.json;
  }
  // A path of one key has no levels to create, and the value keeps its type: the number 1 is not
  // turned into text.
  Json one = Json::object();
  gui::_deep_set(one, {"x"}, 1);
  EXPECT_EQ(pyc::json::dumps(one), R"({"x": 1})");
}

// --- the wizard's picture -----------------------------------------------------------------------

TEST(Wizard, PictureOfEveryStateOnTheRealWidgets) {
  using B = gui::BadgeLook;
  const std::string okc(gui::OKC), ink(gui::INK), acc(gui::ACCENT), errc(gui::ERRC), muted(gui::MUTED);
  // The fields of a badge are the circle's background, text colour, border and text, then the
  // title's colour and the colour of the line to the next step. The third badge has no line, which
  // an empty colour stands for. Indexes start at 0 and the shown numbers at 1.
  const auto cur = [&](int i, bool last = false) { return B{"#ffffff", acc, acc, std::to_string(i + 1), ink, last ? "" : "#e3dccb"}; };
  const auto pend = [&](int i, bool last = false) {
    return B{"#ffffff", "#8b8378", "#c9c1ae", std::to_string(i + 1), muted, last ? "" : "#e3dccb"};
  };
  // Only a finished step colours the line after it. A current, waiting or failed step leaves that
  // line grey.
  const auto done = [&](bool last = false) { return B{"#ffffff", okc, okc, "✔", ink, last ? "" : okc}; };
  const auto failed = [&](bool last = false) { return B{"#ffffff", errc, errc, "✕", ink, last ? "" : "#e3dccb"}; };
  // The faded look for a run that is saved: all three badges take it together, whichever mode or
  // phase the state still holds.
  const auto fin = [](bool last = false) { return B{"#f0ece3", "#b3a890", "#d8d0bf", "✔", "#b3a890", last ? "" : "#d8d0bf"}; };
  struct Row {
    std::string name;
    gui::WizardState s;
    gui::WizardPicture want;
  };
  // Begins with a default state at the given step and lets the case change only what it is about,
  // so each row below reads as its difference from the defaults.
  const auto st = [](int step, std::function<void(gui::WizardState&)> f = {}) {
    gui::WizardState s;
    s.step_index = step;
    if (f) f(s);
    return s;
  };
  // After the badges a row holds the counter, the next button's text, command and state, and the
  // previous button's text and state. The cases fix which flag wins: a finished phase beats an
  // error, all_done beats the phases, and running disables the next button in each state shown.
  const std::vector<Row> rows = {
      {"fresh, no template", st(0), {{cur(0), pend(1), pend(2, true)}, "1 / 3", "① 下一步", "_run_step", "normal", "上一步", "disabled"}},
      {"blank template", st(0, [](auto& s) { s.template_path = " \t "; }),
       {{cur(0), pend(1), pend(2, true)}, "1 / 3", "① 下一步", "_run_step", "normal", "上一步", "disabled"}},
      {"template chosen", st(0, [](auto& s) { s.template_path = "/t/模板.docx"; }),
       {{cur(0), pend(1), pend(2, true)}, "1 / 3", "① 提取模板要求", "_run_step", "normal", "上一步", "disabled"}},
      {"manual, not filled", st(0, [](auto& s) { s.input_mode = "manual"; s.template_path = "/t.docx"; }),
       {{cur(0), pend(1), pend(2, true)}, "1 / 3", "① 填写格式要求", "_run_step", "normal", "上一步", "disabled"}},
      {"manual, filled", st(0, [](auto& s) { s.input_mode = "manual"; s.manual_filled = true; }),
       {{cur(0), pend(1), pend(2, true)}, "1 / 3", "① 使用手动格式", "_run_step", "normal", "上一步", "disabled"}},
      {"step 1 running", st(0, [](auto& s) { s.running = true; }),
       {{cur(0), pend(1), pend(2, true)}, "1 / 3", "① 下一步", "_run_step", "disabled", "上一步", "disabled"}},
      {"step 1 failed", st(0, [](auto& s) { s.errored = true; }),
       {{failed(), pend(1), pend(2, true)}, "1 / 3", "① 下一步", "_run_step", "normal", "上一步", "disabled"}},
      {"at step 2", st(1), {{done(), cur(1), pend(2, true)}, "2 / 3", "② 开始检查", "_run_step", "normal", "上一步", "normal"}},
      {"step 2 failed", st(1, [](auto& s) { s.errored = true; }),
       {{done(), failed(), pend(2, true)}, "2 / 3", "② 开始检查", "_run_step", "normal", "上一步", "normal"}},
      {"step 2's report not saved", st(1, [](auto& s) { s.check_unsaved = true; s.theses = 1; }),
       {{done(), cur(1), pend(2, true)}, "2 / 3", "保存报告", "_save_unsaved_check", "normal", "上一步", "normal"}},
      {"step 2 running", st(1, [](auto& s) { s.running = true; }),
       {{done(), cur(1), pend(2, true)}, "2 / 3", "② 开始检查", "_run_step", "disabled", "上一步", "disabled"}},
      {"delivery, annotate", st(2),
       {{done(), done(), cur(2, true)}, "3 / 3", "生成批注副本", "_confirm_delivery", "normal", "上一步", "normal"}},
      {"delivery, fix", st(2, [](auto& s) { s.fix_mode = "fix"; }),
       {{done(), done(), cur(2, true)}, "3 / 3", "一键修正", "_confirm_delivery", "normal", "上一步", "normal"}},
      {"delivery, both", st(2, [](auto& s) { s.fix_mode = "both"; }),
       {{done(), done(), cur(2, true)}, "3 / 3", "生成批注副本 + 已修正版", "_confirm_delivery", "normal", "上一步", "normal"}},
      {"delivery failed", st(2, [](auto& s) { s.errored = true; }),
       {{done(), done(), failed(true)}, "3 / 3", "生成批注副本", "_confirm_delivery", "normal", "上一步", "normal"}},
      {"fixed, one thesis", st(2, [](auto& s) { s.fix_mode = "fix"; s.fix_phase = {{"fix", "fixed"}}; s.theses = 1; }),
       {{done(), done(), done(true)}, "3 / 3", "保存结果", "_export_fix", "normal", "上一步", "normal"}},
      {"fixed, two theses", st(2, [](auto& s) { s.fix_mode = "fix"; s.fix_phase = {{"fix", "fixed"}}; s.theses = 2; }),
       {{done(), done(), done(true)}, "3 / 3", "保存结果", "_export_batch_fix", "normal", "上一步", "normal"}},
      {"fixed while running", st(2, [](auto& s) { s.fix_mode = "fix"; s.fix_phase = {{"fix", "fixed"}}; s.running = true; }),
       {{done(), done(), done(true)}, "3 / 3", "保存结果", "_export_fix", "disabled", "上一步", "normal"}},
      {"fixed and failed: done wins", st(2, [](auto& s) { s.fix_phase = {{"annotate", "fixed"}}; s.errored = true; }),
       {{done(), done(), done(true)}, "3 / 3", "保存结果", "_export_fix", "normal", "上一步", "normal"}},
      {"fix fixed, switched to both", st(2, [](auto& s) { s.fix_mode = "both"; s.fix_phase = {{"fix", "fixed"}}; }),
       {{done(), done(), cur(2, true)}, "3 / 3", "生成批注副本 + 已修正版", "_confirm_delivery", "normal", "上一步", "normal"}},
      {"exported entry alone", st(2, [](auto& s) { s.exported = {"annotate"}; }),
       {{done(), done(), done(true)}, "3 / 3", "生成批注副本", "_confirm_delivery", "normal", "上一步", "normal"}},
      {"saved", st(2, [](auto& s) { s.fix_mode = "fix"; s.fix_phase = {{"fix", "saved"}}; s.exported = {"fix"}; s.all_done = true; }),
       {{fin(), fin(), fin(true)}, "3 / 3", "再处理一篇", "_reset_wizard", "normal", "上一步", "disabled"}},
      {"saved, other mode chosen", st(2, [](auto& s) { s.fix_phase = {{"fix", "saved"}}; s.exported = {"fix"}; s.all_done = true; }),
       {{fin(), fin(), fin(true)}, "3 / 3", "再处理一篇", "_reset_wizard", "normal", "上一步", "disabled"}},
      {"saved while running", st(2, [](auto& s) { s.all_done = true; s.running = true; }),
       {{fin(), fin(), fin(true)}, "3 / 3", "再处理一篇", "_reset_wizard", "disabled", "上一步", "disabled"}},
  };
  // The pure function first, over the whole table. If this passes and the widget loop below fails,
  // the mistake lies in how the state is gathered from the window or how the picture is applied to
  // it.
  for (const Row& r : rows) EXPECT_EQ(gui::_wizard_picture(r.s), r.want) << r.name;

  // The same table read back from the widgets; the next button reaches its command.
  Window w;
  gui::App& a = *w;
  // Every input of the picture is set again for every row, because invoking the button may change
  // the window: a reset, for one, puts the step back to 0. Without that a row would depend on the
  // one before it.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    a.step_index = r.s.step_index;
    a._fix_mode = r.s.fix_mode;
    a._fix_phase = r.s.fix_phase;
    a._exported.clear();
    // The path is arbitrary; what the state takes from this map is which modes have an entry.
    for (const std::string& m : r.s.exported) a._exported[m] = {"/saved"};
    a._errored = r.s.errored;
    a._all_done = r.s.all_done;
    a.running = r.s.running;
    a.input_mode.set(r.s.input_mode);
    a._manual_filled = r.s.manual_filled;
    a.template_path.set(r.s.template_path);
    // The same path repeated as often as the case has theses. Their number decides between the
    // single and the batch export.
    a.thesis_paths.assign(r.s.theses, "/t/论文.docx");
    if (r.s.check_unsaved) {
      a._unsaved_check = gui::App::UnsavedReport{"# 报告", 1, "/t/论文.docx"};
    } else {
      a._unsaved_check.reset();
    }
    // Plain members were assigned above, and assigning them draws nothing. The widgets follow only
    // now.
    a._refresh_wizard();
    for (int i = 0; i < 3; ++i) {
      const B& b = r.want.badges[i];
      const std::string c = a._step_circle[i];
      // Rebuilds a badge from the live options in the field order of the expected one, so a single
      // comparison covers all six. The last step has no line widget, hence the guard before its
      // colour is asked for.
      EXPECT_EQ((B{cget(c, "-bg"), cget(c, "-fg"), cget(c, "-highlightbackground"), cget(c, "-text"),
                   cget(a._step_title[i], "-fg"), a._step_line[i].empty() ? "" : cget(a._step_line[i], "-bg")}),
                b);
    }
    EXPECT_EQ(cget(a._step_counter, "-text"), r.want.counter);
    EXPECT_EQ(cget(a._next_btn, "-text"), r.want.next_text);
    EXPECT_EQ(cget(a._next_btn, "-state"), r.want.next_state);
    EXPECT_EQ(cget(a._prev_btn, "-text"), r.want.prev_text);
    EXPECT_EQ(cget(a._prev_btn, "-state"), r.want.prev_state);
    // What an earlier row recorded is removed before the click, so anything found afterwards came
    // from this one.
    w.ran.clear();
    w.shown.clear();
    if (r.want.next_state == "disabled") {
      // A disabled button ignores invoke, so neither a job nor a message box may follow. The
      // command's name in the picture is then covered only by the pure comparison.
      call({a._next_btn, "invoke"});
      EXPECT_TRUE(w.ran.empty() && w.shown.empty());
      continue;
    }
    call({a._next_btn, "invoke"});
    if (r.want.next_command == "_confirm_delivery") {
      // The delivery step asks before it works, so the proof that the command was reached is its
      // question box and not a recorded job.
      ASSERT_EQ(w.shown.size(), 1u);
      EXPECT_EQ(w.shown[0].first, "请确认交付方式");
    } else if (r.want.next_command == "_reset_wizard") {
      // This command has no hook: the real reset runs, and its effect on the window is what is
      // checked.
      EXPECT_FALSE(a._all_done);
      EXPECT_EQ(a.step_index, 0);
    } else if (r.want.next_command == "_save_unsaved_check") {
      // The save dialog at once (cancelled here): no new check, still unsaved.
      EXPECT_TRUE(w.ran.empty());
      ASSERT_FALSE(w.tw.save_asks.empty());
      EXPECT_EQ(w.tw.save_asks.back().at(0), "选择检查报告保存位置");
      EXPECT_TRUE(a._unsaved_check.has_value());
      // Cleared by hand, because the cancelled dialog rightly kept the report.
      a._unsaved_check.reset();
    } else {
      EXPECT_EQ(w.ran, std::vector<std::string>{r.want.next_command});
    }
  }

  // The edge cases' sequences on the window: ① ② ③ done in mode "fix", then
  // another mode and back; a finished step never moves past the delivery step.
  a.running = false;
  // The table's last row left the window finished and running. The sequences need a fresh start at
  // step 0.
  a._reset_wizard();
  a._on_step_done(0, "profile");
  tk({"update"});  // what was posted, however slow the machine
  EXPECT_EQ(a.status_var.get(), "已完成");
  EXPECT_EQ(cget(a.status_lbl, "-fg"), okc);
  EXPECT_EQ(cget(a._step_circle[0], "-text"), "✔");
  EXPECT_EQ(cget(a._step_line[0], "-bg"), okc);
  // Completing step index 1 moves to the delivery step by itself, the last one there is.
  a._on_step_done(1, "check");
  EXPECT_EQ(cget(a._step_counter, "-text"), "3 / 3");
  a._set_fix_mode("fix");
  // The completion is entered for the mode that is chosen at this moment, so the mode has to be
  // set before the call.
  a._on_step_done(2, "fix");
  EXPECT_EQ(a.step_index, 2);
  EXPECT_EQ(cget(a._next_btn, "-text"), "保存结果");
  for (const char* mode : {"annotate", "both"}) {
    // The status already reads 已完成 from the previous completion. Emptying it makes the comparison
    // below prove a new message.
    a.status_var.set("");
    a._fix_phase.erase(mode);
    a._set_fix_mode(mode);
    a._on_step_done(2, "fix");
    tk({"update"});  // what was posted, however slow the machine
    EXPECT_EQ(a.status_var.get(), "已完成") << mode;
    EXPECT_EQ(a._fix_phase[mode], "fixed");
  }
  a._set_fix_mode("both");
  // Each mode has a phase of its own. With only this entry gone, the badge falls back to the
  // number 3 and the button offers the work again, while the result for "fix" stays and returns
  // with its mode a few lines on.
  a._fix_phase.erase("both");
  a._refresh_wizard();
  EXPECT_EQ(cget(a._step_circle[2], "-text"), "3");
  EXPECT_EQ(cget(a._next_btn, "-text"), "生成批注副本 + 已修正版");
  a._set_fix_mode("fix");
  EXPECT_EQ(cget(a._next_btn, "-text"), "保存结果");
  a._on_step_done(2, "check");
  EXPECT_EQ(a.step_index, 2);
  EXPECT_EQ(cget(a._step_counter, "-text"), "3 / 3");
}

// --- the left card's folder import -----------------------------------------------------------------

TEST(LeftCard, FolderImportLinksReplacementAndAFolderThatCannotBeListed) {
  Window w;
  gui::App& a = *w;
  // A folder with one entry for each rule: the extension counts in any case, a link to a file is
  // taken under its own name, and a link to a directory or to nothing is left out although its
  // name fits.
  const fs::path dir = scratch() / "links";
  write_file(scratch() / "real.docx", "x");
  fs::create_directories(scratch() / "realdir");
  write_file(dir / "a.docx", "x");
  fs::create_symlink(scratch() / "real.docx", dir / "b-link.DOCX");
  fs::create_symlink(scratch() / "realdir", dir / "c-dirlink.docx");
  fs::create_symlink(scratch() / "gone.docx", dir / "d-dangling.doc");
  write_file(dir / "\xe8\xae\xba.docx", "x");  // sorts after ASCII by its bytes
  write_file(dir / "Z.wps", "x");
  // The order is by bytes and not by alphabet: Z is 0x5A and comes before a, which is 0x61, and
  // the Chinese name begins with 0xE8 and comes last.
  const std::vector<std::string> want = {(dir / "Z.wps").string(), (dir / "a.docx").string(),
                                         (dir / "b-link.DOCX").string(), (dir / "\xe8\xae\xba.docx").string()};
  EXPECT_EQ(gui::_folder_word_files(dir.string()), want);

  // Five chosen, then a folder of two: exactly those two.
  const fs::path two = scratch() / "two";
  write_file(two / "x.docx", "x");
  write_file(two / "y.doc", "x");
  // Five paths that need not exist, as the import replaces the selection without looking at the
  // old entries. Fewer files than before show that nothing is appended or left over.
  a.thesis_paths = {"/1", "/2", "/3", "/4", "/5"};
  // Stands for the user's choice in the folder dialog.
  w.picks = {two.string()};
  a._pick_folder();
  EXPECT_EQ(a.thesis_paths, (std::vector<std::string>{(two / "x.docx").string(), (two / "y.doc").string()}));
  EXPECT_EQ(a.thesis_path.get(), (two / "x.docx").string());
  EXPECT_EQ(cget(a._thesis_lbl, "-text"), "已选择 2 篇论文");
  EXPECT_EQ(cget(a._thesis_name, "-text"), "已选 2 篇：x.docx …");

  // A folder that cannot be listed: the error writer reports it, the selection stays.
  w.picks = {(scratch() / "no-such-folder").string()};
  // The button has no path the test could know, so it is reached by its position: the first child
  // of the box, the last child of that, then its first child. The check of its text right below
  // guards against a layout in which that place holds something else.
  const std::string btn = call({"winfo", "children", call({"winfo", "children", call({"winfo", "children",
                                   a._thesis_box}).elements().at(0)}).elements().back()}).elements().at(0);
  ASSERT_EQ(cget(btn, "-text"), "选择文件夹…");
  // The real button is invoked instead of _pick_folder(), since the point is what happens to an
  // error that leaves a command: it has to be written to stderr and must not end the program or
  // reach the user as a box.
  testing::internal::CaptureStderr();
  call({btn, "invoke"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("quillmarr: error in command:"), std::string::npos) << err;
  EXPECT_NE(err.find("no-such-folder"), std::string::npos) << err;
  EXPECT_EQ(a.thesis_paths.size(), 2u);
  EXPECT_TRUE(w.shown.empty());
}

// --- the profile step and its confirmation -----------------------------------------------------------

TEST(ProfileFlow, StepOneThenTheCheckConfirmsEditsThatTheEngineApplies) {
  Window w;
  gui::App& a = *w;
  const fs::path tpl = corpus_copy("scu-undergrad-software-with-comments.docx");
  w.picks = {tpl.string()};
  a._pick_template();
  EXPECT_EQ(cget(a._next_btn, "-text"), "① 提取模板要求");

  // Step ①: a worker extracts through the real engine; its completion is posted.
  a._copy_sources();
  // Follows the way of the real runner: the work is done on the worker and the completion is
  // posted, so that the wizard moves on in the main loop. The update after it is what runs the
  // posted part.
  const bool done = on_worker([&] {
    const bool d = a._do_profile();
    if (d) gui::post([&a] { a._on_step_done(0, "profile"); });
    return d;
  });
  ASSERT_TRUE(done);
  tk({"update"});  // what was posted, however slow the machine
  const std::string p = a.profile_path.get();
  EXPECT_EQ(fs::path(p), gui::_profile_file_for(tpl.string()));
  ASSERT_TRUE(fs::is_regular_file(p));
  EXPECT_TRUE(has_line(a, "学校模板画像已保存：" + p));
  EXPECT_EQ(a.step_index, 1);
  // Extracting is not confirming. If this were already true, the check below would use the profile
  // without ever opening the page.
  EXPECT_FALSE(a._profile_confirmed);
  // A widget's manager is "pack" while it is packed and empty while it is hidden.
  EXPECT_EQ(tk({"winfo", "manager", a.profile_box}), "pack");
  // Taken before the page can change the file. The copy serves twice, as the base of the
  // comparison in Python and as the profile of the check without edits.
  const std::string original = pyc::read_file(p);
  const fs::path unedited = write_file(scratch() / "unedited.json", original);

  // Step ②: the confirmation opens the page once; edits are typed into its widgets.
  a._copy_sources();
  std::string banner;
  // Everything typed here has a known result: 小三 is 15 points and is stored as 30, 23 becomes an
  // exact line spacing, and 3.5 cm is stored as text with 1984 twips beside it, from 1984.5 with
  // the fraction dropped.
  const std::optional<std::string> confirmed = on_worker([&] { return check_profile(a); }, [&](const std::string& pg) {
    for (const std::string& d : descendants(pg))
      if (tk({"winfo", "class", d}) == "Label" && cget(d, "-text").rfind("已读取学校模板批注 ", 0) == 0) banner = cget(d, "-text");
    shoot_png(pg, "confirm-page-scu");
    type_into(pg, 1, "小三");
    type_into(pg, 2, "23");
    type_into(pg, 13, "3.5");
    call({button(pg, "确认，使用此要求"), "invoke"});
  });
  EXPECT_EQ(g_pages, 1);
  // The edits go into the same file, so the path handed to the check does not change.
  EXPECT_EQ(confirmed, p);
  EXPECT_TRUE(page().empty());
  EXPECT_TRUE(a._profile_confirmed);
  const Json before = pyc::json::loads_or_throw(original);
  // The number in the banner is computed from the profile as it was before the edits, so the test
  // does not depend on how many comments the template holds.
  EXPECT_EQ(banner, "已读取学校模板批注 " + gui::_n_cmt(before) + " 条 —— 以下要求以【批注】为准（最权威）。");

  // python3's json finds the edits as text and every other value as it was.
  const std::string script = R"(
import json, sys
a = json.load(open(sys.argv[1], encoding="utf-8")); b = json.load(open(sys.argv[2], encoding="utf-8"))
body = b["levels"]["body"]; page = b["spec"]["page"]
assert body["sz"] == "30" and body["line_val"] == "23" and body["line_rule"] == "exact", body
assert page["left_cm"] == "3.5" and page["left"] == "1984", page
def level(d, *keys):  # a level the edit made a map of: missing or no map before
    for k in keys:
        if not isinstance(d.get(k), dict): d[k] = {}
        d = d[k]
    return d
for k in ("sz", "line_val", "line_rule"):
    level(a, "levels", "body").pop(k, None); body.pop(k)
for k in ("left_cm", "left"):
    level(a, "spec", "page").pop(k, None); page.pop(k)
assert a == b
print("ok")
)";
  // The -I switch keeps Python away from the user's environment and packages. The file names are
  // passed as arguments, so no path has to be quoted inside the script.
  auto r = pyc::run_process({"/usr/bin/python3", "-I", "-c", script, unedited.string(), p}, std::chrono::seconds(30));
  EXPECT_EQ(pyc::strip(r.out), "ok") << r.err;

  // The check against the edited profile cites the edited size and spacing.
  const fs::path thesis = qmtest::corpus_path("theses/szu-undergrad-2018.docx");
  // The same thesis is checked against both profiles. A citation counts only when the edited
  // profile gives it and the other does not, which shows that the engine took it from the edit.
  const std::string edited_report = on_worker([&] { return engine::run_check(thesis.string(), p); });
  const std::string plain_report = on_worker([&] { return engine::run_check(thesis.string(), unedited.string()); });
  for (const char* cite : {"正文字号应为 15pt（模板）", "正文行距应为 exact 23（模板）"}) {
    EXPECT_NE(edited_report.find(cite), std::string::npos) << cite;
    EXPECT_EQ(plain_report.find(cite), std::string::npos) << cite;
  }

  // Step ③'s confirmation asks nothing more.
  a._copy_sources();
  // Called without an action, so a page would be a failure by itself. The confirmed flag from the
  // first time is what keeps the page away.
  EXPECT_EQ(on_worker([&] { return check_profile(a); }), p);
  EXPECT_EQ(g_pages, 0);
}

TEST(ProfileFlow, AbandonAndTitleBarCloseGiveGeneralNormsUntilAStepBack) {
  Window w;
  gui::App& a = *w;
  const fs::path tpl = corpus_copy("dlnu-master-2018-sample.docx");
  w.picks = {tpl.string()};
  a._pick_template();
  // Step ① is skipped on purpose: the check then has to extract the profile itself before it can
  // ask.
  a.step_index = 1;
  struct Way {
    std::string name;
    std::function<void(const std::string&)> close;
  };
  for (const Way& way : std::vector<Way>{
           {"放弃", [](const std::string& pg) { call({button(pg, "放弃（不使用画像）"), "invoke"}); }},
           {"title bar", [](const std::string&) {
              // The window manager's close request, sent from a client of our own.
              qmtest::XClient client(std::getenv("DISPLAY"));
              // A second connection to the display lets the request arrive as one from a window
              // manager would. A failed assertion in here leaves only this function, not the test.
              ASSERT_TRUE(client.connected());
              const unsigned long w = client.find(PAGE_TITLE);
              ASSERT_NE(w, 0u);
              client.close(w);
              // The request travels through the X server, so the page is still there when close()
              // returns. Waiting until it is gone keeps the poll from finding it again and
              // counting a second page.
              ASSERT_TRUE(pump_until([] { return page().empty(); }));
            }}}) {
    SCOPED_TRACE(way.name);
    a._copy_sources();
    bool red = false;
    const auto answer = on_worker([&] { return check_profile(a); }, [&](const std::string& pg) {
    if (way.name == "放弃") {
      // The page of a template without comments: the red banner.
      for (const std::string& d : descendants(pg))
        if (tk({"winfo", "class", d}) == "Label" && cget(d, "-text").rfind("该模板【未检测到批注】", 0) == 0)
          red = cget(d, "-fg") == "#9e3b30";
      shoot_png(pg, "confirm-page-dlnu");
    } else {
      // The banner is examined only on the first way. The second sets the flag so that the shared
      // check after the page holds for both.
      red = true;
    }
    way.close(pg);
    });
    EXPECT_EQ(g_pages, 1);
    EXPECT_TRUE(red);
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_TRUE(a._profile_abandoned);
    // Comes from check_profile(), which empties the path on the main loop when there is no answer
    // to use.
    EXPECT_EQ(a.profile_path.get(), "");
    // Every later check of the run: general norms, no page.
    a._copy_sources();
    // Only the abandoned flag can keep the page away here, as the template is still chosen and
    // would otherwise be extracted and asked about again.
    EXPECT_EQ(on_worker([&] { return check_profile(a); }), std::nullopt);
    EXPECT_EQ(g_pages, 0);
    // A step back clears it: the next check extracts again and asks again.
    a._go_prev();
    EXPECT_FALSE(a._profile_abandoned);
    // The step back left the window at step 0, and the next round is again a check.
    a.step_index = 1;
  }
  a._copy_sources();
  // The last round confirms, which shows that two abandoned pages have left nothing behind that
  // would stop the template from being used.
  EXPECT_EQ(on_worker([&] { return check_profile(a); },
                      [](const std::string& pg) { call({button(pg, "确认，使用此要求"), "invoke"}); }),
            gui::_profile_file_for(tpl.string()).string());
  EXPECT_EQ(g_pages, 1);
}

// 放弃 after step ① loaded the template's profile: the profile box goes and the
// status line says the general norms, which the check then uses.
TEST(ProfileFlow, AbandonShowsTheGeneralNormsAtOnce) {
  Window w;
  gui::App& a = *w;
  const fs::path tpl = corpus_copy("scu-undergrad-software-with-comments.docx");
  w.picks = {tpl.string()};
  a._pick_template();
  a._copy_sources();
  // No action is given: the extraction itself must not open a page.
  ASSERT_TRUE(on_worker([&] { return a._do_profile(); }));
  a.step_index = 1;
  // The box is shown from the main loop, so the loop has to turn until it appears. Without this
  // the later check that it is gone could pass because it never came.
  ASSERT_TRUE(pump_until([&] { return tk({"winfo", "manager", a.profile_box}) == "pack"; }));
  EXPECT_EQ(a.profile_info_var.get(), "已载入模板格式");
  a._copy_sources();
  const auto answer = on_worker([&] { return check_profile(a); },
                                [](const std::string& pg) { call({button(pg, "放弃（不使用画像）"), "invoke"}); });
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_EQ(g_pages, 1);
  const std::string general = "已放弃模板要求，按通用论文格式规范处理…";
  // The status is written through the main loop too and may lag behind the worker's result, hence
  // a wait instead of a plain comparison.
  EXPECT_TRUE(pump_until([&] { return cget(a.status_lbl, "-text") == general; })) << cget(a.status_lbl, "-text");
  EXPECT_EQ(cget(a.status_lbl, "-foreground"), std::string(gui::RUN));
  // An empty manager means the box is no longer packed.
  EXPECT_EQ(tk({"winfo", "manager", a.profile_box}), "");
  EXPECT_EQ(a.profile_path.get(), "");
}

// While the page is open the wheel scrolls the page under the pointer, from
// any of its rows, and never the main window behind it.
TEST(ProfileFlow, WheelOverThePageScrollsThePageOnly) {
  Window w;
  gui::App& a = *w;
  // A main window taller than its view, so that a stray scroll would show.
  const std::string tall = gui::child(tk({"winfo", "parent", a._right_caption}), "tall");
  call({"frame", tall, "-height", 2000, "-background", gui::PANEL});
  call({"pack", tall, "-before", a._right_caption});
  tk({"update"});
  // Lets the scrolled area take in the new height. Scrolling starts from the very top, so any
  // movement shows as a value other than 0.0.
  a._sync_body();
  const auto behind = [&] { return tk({a._body_cv, "canvasy", 0}); };
  ASSERT_EQ(behind(), "0.0");
  const Json profile = pyc::json::loads_or_throw(R"({"comment_count": 2, "levels": {"body": {"zh_font": "宋体"}}})");
  answer_page(a, profile, [&](const std::string& pg) {
    const std::string canvas = first_of_class(pg, "Canvas");
    const auto page_y = [&] { return std::stod(tk({canvas, "canvasy", 0})); };
    const std::string form = form_of(pg);
    struct Over {
      std::string what, widget;
      std::vector<std::string> event;
      double moved;  // pixels the page moves
    };
    // Row 3 is taken from its label column and a later case takes row 4 from its entry column,
    // since both kinds of widget cover the form and have to pass the wheel on.
    const std::string row_label = tk({"grid", "slaves", form, "-row", 3, "-column", 0});
    std::string title;
    // The title is a child of the page itself and lies outside the canvas, so the wheel over it
    // must move neither the form nor the main window.
    for (const std::string& c : call({"winfo", "children", pg}).elements())
      if (tk({"winfo", "class", c}) == "Label" && cget(c, "-text") == "已提取出学校模板的格式要求") title = c;
    // The cases build on one another: the offset runs 40, 80, 40, 80, 40 and then stays. Each
    // upward case therefore has room to move the full 40 pixels; at the top it would be stopped
    // short and measure less.
    const std::vector<Over> cases = {
        {"a row's label, down", row_label, {"<Button-5>"}, 40},
        {"a row's entry, down", row_widget(pg, 4), {"<MouseWheel>", "-delta", "-120"}, 40},
        {"a row's label, up", row_label, {"<Button-4>"}, -40},
        {"the form, down", form, {"<Button-5>"}, 40},
        {"the canvas, up", canvas, {"<MouseWheel>", "-delta", "120"}, -40},
        {"the page's title, outside the form", title, {"<Button-5>"}, 0},
    };
    for (const Over& o : cases) {
      SCOPED_TRACE(o.what);
      const double y0 = page_y();
      // The command is assembled word by word because a case has one or three words for its event.
      // Each stays a word of its own, so nothing is split or substituted.
      std::vector<gui::Value> words = {"event", "generate", o.widget};
      for (const std::string& e : o.event) words.emplace_back(e);
      call(words);
      tk({"update"});
      EXPECT_EQ(page_y() - y0, o.moved);
      EXPECT_EQ(behind(), "0.0");
    }
    call({button(pg, "确认，使用此要求"), "invoke"});
  });
  EXPECT_EQ(behind(), "0.0");
  // Without the page the same wheel scrolls the main window.
  call({"event", "generate", a._next_btn, "<Button-5>"});
  EXPECT_EQ(behind(), "40.0");
}

TEST(ProfileFlow, FlagTableAndTheRulings) {
  Window w;
  gui::App& a = *w;
  // Confirmed first, abandoned second. Both are loaded explicitly since a pair is to hold plain
  // values.
  const auto flags = [&] { return std::make_pair(a._profile_confirmed.load(), a._profile_abandoned.load()); };
  EXPECT_EQ(flags(), std::make_pair(false, false));  // built
  // A usable profile that stands in the path before a step runs, so that the test can tell a step
  // which clears the path from one which keeps it.
  const fs::path good = write_file(scratch() / "p" / "good.json", R"({"comment_count": 2, "levels": {}})");

  // Step ① without a template: confirmed, no profile, its box.
  a._profile_abandoned = true;
  a.profile_path.set(good.string());
  a._copy_sources();
  EXPECT_TRUE(on_worker([&] { return a._do_profile(); }));
  tk({"update"});
  // The abandoned flag set above is still there: this step sets the confirmation and does not
  // clear the other.
  EXPECT_EQ(flags(), std::make_pair(true, true));
  EXPECT_EQ(a.profile_path.get(), "");
  ASSERT_EQ(w.shown.size(), 1u);
  EXPECT_EQ(w.shown[0], std::make_pair(std::string("无需提取学校要求"),
                                       std::string("未选择学校模板，将按通用论文格式规范检查 / 修正。\n\n如需按学校具体要求处理，"
                                                   "请点“上一步”回到第①步，先选择学校模板再重做。")));
  // A template path whose file is gone counts as none.
  w.shown.clear();
  a.template_path.set((scratch() / "gone.docx").string());
  a._copy_sources();
  EXPECT_TRUE(on_worker([&] { return a._do_profile(); }));
  tk({"update"});
  EXPECT_EQ(w.shown.at(0).first, "无需提取学校要求");

  // Manual step ① without its file: the box, nothing changed, step ① not done.
  w.shown.clear();
  a.template_path.set("");
  a.input_mode.set("manual");
  // Brought back to a known start, so that "nothing changed" can be read off the flags, the path
  // and the step.
  a._profile_confirmed = false;
  a._profile_abandoned = false;
  a.profile_path.set(good.string());
  a.manual_profile_path = (scratch() / "none.json").string();
  a._copy_sources();
  // False is the answer that keeps the wizard at step ①, because the completion is posted only
  // after true.
  EXPECT_FALSE(on_worker([&] { return a._do_profile(); }));
  tk({"update"});
  ASSERT_EQ(w.shown.size(), 1u);
  EXPECT_EQ(w.shown[0], std::make_pair(std::string("请先填写格式要求"),
                                       std::string("当前为「手动填写格式」模式，请先点「手动填写格式要求」录入格式，再点击下一步。")));
  EXPECT_EQ(flags(), std::make_pair(false, false));
  EXPECT_EQ(a.profile_path.get(), good.string());
  EXPECT_EQ(a.step_index, 0);

  // Manual step ① with its file: that profile, confirmed, never a page.
  const fs::path manual = write_file(scratch() / "p" / "manual.json", R"({"manual": true, "comment_count": 0})");
  a.manual_profile_path = manual.string();
  a._profile_abandoned = true;
  a._copy_sources();
  EXPECT_TRUE(on_worker([&] { return a._do_profile(); }));
  EXPECT_EQ(a.profile_path.get(), manual.string());
  EXPECT_EQ(flags(), std::make_pair(true, true));
  // Readiness in manual mode: that file whatever the abandonment says; none once it is gone.
  a._profile_confirmed = false;
  // A template that would fail to extract: manual mode never looks at it.
  a.template_path.set(write_file(scratch() / "tpl-not-used.docx", "no package").string());
  a._copy_sources();
  EXPECT_EQ(on_worker([&] { return a._ensure_profile_ready(); }), manual.string());
  EXPECT_EQ(on_worker([&] { return a._confirm_profile_if_needed(); }), manual.string());
  EXPECT_TRUE(page().empty());
  // The stored path is not enough: the file is looked for at the moment of use, so a removed one
  // gives none from both calls.
  fs::remove(manual);
  EXPECT_EQ(on_worker([&] { return a._ensure_profile_ready(); }), std::nullopt);
  EXPECT_EQ(on_worker([&] { return a._confirm_profile_if_needed(); }), std::nullopt);
  a._set_profile_path("");
  a._copy_sources();
  EXPECT_EQ(on_worker([&] { return a._ensure_profile_ready(); }), std::nullopt);
  EXPECT_FALSE(fs::exists(gui::_profile_file_for(a.template_path.get())));

  // Template mode: files the page cannot show are used as they are, unasked.
  a.input_mode.set("template");
  a._profile_abandoned = false;
  a._profile_confirmed = false;
  // One text that is no JSON and three that are JSON but no object. The page has no rows to fill
  // from them, so the path is given back unasked and the confirmation stays open for a later,
  // proper profile.
  for (const std::string bytes : {"{bad", "[1, 2]", "\"text\"", "null"}) {
    const fs::path odd = write_file(scratch() / "p" / "odd.json", bytes);
    a.profile_path.set(odd.string());
    a._copy_sources();
    EXPECT_EQ(on_worker([&] { return a._confirm_profile_if_needed(); }), odd.string()) << bytes;
    EXPECT_TRUE(page().empty());
    EXPECT_FALSE(a._profile_confirmed);
  }

  // The page confirmed: confirmed, not abandoned; an edit rewrites the file through a new one.
  const fs::path p = write_file(scratch() / "p" / "tpl.json",
                                R"({"comment_count": "abc", "levels": {"body": {"sz": 24}}, "spec": {"page": {"top_cm": 2.5}}})");
  // A second name for the same file on disk. Writing in place would change what is read through
  // it; writing a new file and moving it over the old name leaves the old bytes here. The check
  // after the page tells the two apart.
  const fs::path link = scratch() / "p" / "old-inode.json";
  fs::create_hard_link(p, link);
  const std::string old = pyc::read_file(p);
  a.profile_path.set(p.string());
  a._profile_abandoned = true;  // cleared by the step back below
  a.step_index = 1;
  // The abandoned flag would make the confirmation give none without asking. The step back clears
  // it, and the page can open.
  a._go_prev();
  a._copy_sources();
  std::string banner_fg;
  const auto answer = on_worker([&] { return a._confirm_profile_if_needed(); }, [&](const std::string& pg) {
    for (const std::string& d : descendants(pg))
      if (tk({"winfo", "class", d}) == "Label" && cget(d, "-text").rfind("该模板【未检测到批注】", 0) == 0) banner_fg = cget(d, "-fg");
    // The number 2.5 of the profile is shown as typed text. Replacing it with inf further down
    // must leave it in the file as the number it was.
    EXPECT_EQ(row_text(pg, 11), "2.5");
    type_into(pg, 1, "1e308");  // no size: no edit, and the page still closes
    type_into(pg, 11, "inf");   // no number: no edit
    type_into(pg, 12, "2.8");
    call({button(pg, "确认，使用此要求"), "invoke"});
  });
  EXPECT_EQ(answer, p.string());
  EXPECT_EQ(banner_fg, "#9e3b30");  // a count that is no whole number counts as none
  EXPECT_EQ(flags(), std::make_pair(true, false));
  EXPECT_EQ(pyc::read_file(link), old);  // the old file was replaced, never written over
  // Of the three rows typed into, only one reaches the file. The bottom margin is added as text
  // behind the existing key with its twin in twips, while sz and top_cm are still numbers. The
  // exact bytes also fix the two-space indent and the missing final newline.
  EXPECT_EQ(pyc::read_file(p), "{\n  \"comment_count\": \"abc\",\n  \"levels\": {\n    \"body\": {\n      \"sz\": 24\n"
                               "    }\n  },\n  \"spec\": {\n    \"page\": {\n      \"top_cm\": 2.5,\n      \"bottom_cm\": "
                               "\"2.8\",\n      \"bottom\": \"1587\"\n    }\n  }\n}");
  // Confirmed: later checks use the file unasked.
  EXPECT_EQ(on_worker([&] { return a._confirm_profile_if_needed(); }), p.string());
  EXPECT_TRUE(page().empty());
  // Confirming unchanged leaves the file byte for byte.
  a._profile_confirmed = false;
  // Read again because the edit above has rewritten the file, so the page is given what is really
  // there now.
  const std::string now = pyc::read_file(p);
  EXPECT_EQ(answer_page(a, pyc::json::loads_or_throw(now), [](const std::string& pg) {
              call({button(pg, "确认，使用此要求"), "invoke"});
            }),
            std::make_pair(true, std::vector<ProfileEdit>{}));
  EXPECT_EQ(pyc::read_file(p), now);

  // Reset: both flags false.
  a._reset_wizard();
  EXPECT_EQ(flags(), std::make_pair(false, false));
  // A template picked: both false.
  a._profile_confirmed = true;
  a._profile_abandoned = true;
  // A path without a file is enough: picking alone clears the flags, before anything is extracted.
  w.picks = {"/t/x.docx"};
  a._pick_template();
  EXPECT_EQ(flags(), std::make_pair(false, false));
}

TEST(ProfileFlow, AChangeOfTemplateDuringStepOneDropsItsResult) {
  Window w;
  gui::App& a = *w;
  const fs::path tpl = corpus_copy("dlnu-master-2018-sample.docx");
  const fs::path other = write_file(scratch() / "other" / "其他模板.docx", "x");
  w.picks = {tpl.string()};
  a._pick_template();
  a._copy_sources();
  // Started directly and not through on_worker(), because this thread has to change the template
  // while the extraction is under way.
  auto fut = std::async(std::launch::async, [&] { return a._do_profile(); });
  w.picks = {other.string()};
  a._pick_template();  // while step ① extracts
  // The loop must go on turning here, since the worker may hand parts of its work to the main
  // thread.
  ASSERT_TRUE(pump_until([&] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120000));
  // The result belongs to a template that is no longer chosen. False keeps the wizard where it is,
  // and the path stays empty so that no later check uses the wrong requirements.
  EXPECT_FALSE(fut.get());
  EXPECT_EQ(a.profile_path.get(), "");
  EXPECT_EQ(a.template_path.get(), other.string());
  EXPECT_EQ(a.step_index, 0);
}

TEST(ProfileFlow, PageLayoutTclSyntaxShownLiterallyAndTheWheel) {
  Window w;
  gui::App& a = *w;
  // An empty working directory, so that a command hidden in a value would leave its file M in a
  // place where nothing else could have put it.
  const fs::path cwd = scratch() / "cwd";
  fs::create_directories(cwd);
  fs::current_path(cwd);
  // The values cover a command, a variable and an unbalanced brace, each of which would run or
  // fail if it were ever evaluated as Tcl. The heading font and the top margin sit under their
  // alternative keys, so the rows also have to fall back to a later candidate.
  const Json profile = pyc::json::loads_or_throw(R"({
    "comment_count": 3,
    "levels": {"body": {"zh_font": "[exec touch M]", "sz": 21}, "1": {"align": "justify", "zh_font": "$x"},
               "2": {"zh_font": "{"}, "abstract": {"zh_font": "楷体"}},
    "headings": {"3": {"font": "黑体"}},
    "page": {"top": 1440},
    "refExample": []})");
  const auto [ok, edits] = answer_page(a, profile, [&](const std::string& pg) {
    EXPECT_EQ(tk({"wm", "geometry", pg}).substr(0, 7), "620x620");
    // Positions are measured from the main window, not the screen, and so hold wherever that
    // window lies.
    EXPECT_EQ(tk_int({"winfo", "rootx", pg}) - tk_int({"winfo", "rootx", "."}), 90);
    EXPECT_EQ(tk_int({"winfo", "rooty", pg}) - tk_int({"winfo", "rooty", "."}), 30);
    // The grab sends clicks to the page alone while it is open.
    EXPECT_EQ(tk({"grab", "current"}), pg);
    EXPECT_EQ(row_text(pg, 0), "[exec touch M]");
    EXPECT_EQ(row_text(pg, 4), "$x");
    EXPECT_EQ(row_text(pg, 7), "{");
    EXPECT_EQ(row_text(pg, 1), "10");
    EXPECT_EQ(row_text(pg, 6), "justify");
    EXPECT_EQ(cget(row_widget(pg, 6), "-state"), "readonly");
    EXPECT_EQ(tk({row_widget(pg, 6), "cget", "-values"}), "居中 左对齐 右对齐 两端对齐");
    EXPECT_EQ(row_text(pg, 9), "黑体");
    // The twips under page.top are shown in centimetres: 1440 are one inch, which is 2.54.
    EXPECT_EQ(row_text(pg, 11), "2.54");
    EXPECT_EQ(row_text(pg, 15), "未提取（按通用规范检查）");
    EXPECT_EQ(cget(row_widget(pg, 15), "-disabledforeground"), std::string(gui::MUTED));
    EXPECT_EQ(row_text(pg, 16), "楷体");
    std::vector<std::string> labels;
    // Labels are taken by grid cell rather than by order of creation, so this shows that every row
    // really stands at the index the row helpers assume.
    for (int i = 0; i < 26; ++i) labels.push_back(tk({"grid", "slaves", form_of(pg), "-row", i, "-column", 0}));
    for (int i = 0; i < 26; ++i) EXPECT_EQ(cget(labels[i], "-text"), gui::EDIT_FIELDS()[i].label);
    bool green = false;
    for (const std::string& d : descendants(pg))
      if (tk({"winfo", "class", d}) == "Label" &&
          cget(d, "-text") == "已读取学校模板批注 3 条 —— 以下要求以【批注】为准（最权威）。")
        green = cget(d, "-fg") == "#3f6b35" && cget(d, "-bg") == "#eef4ea";
    EXPECT_TRUE(green);
    // The form starts at its top; one notch up over it scrolls 40 pixels up.
    const std::string canvas = first_of_class(pg, "Canvas");
    EXPECT_EQ(tk({canvas, "canvasy", 0}), "0.0");
    // Five units move 100 pixels, 20 each, so the 40 pixels of one wheel notch are two units.
    // Starting at 100 leaves room for the notch upwards.
    call({canvas, "yview", "scroll", 5, "units"});
    EXPECT_EQ(tk({canvas, "canvasy", 0}), "100.0");
    call({"event", "generate", form_of(pg), "<MouseWheel>", "-delta", 120});
    EXPECT_EQ(tk({canvas, "canvasy", 0}), "60.0");
    call({"event", "generate", canvas, "<Button-5>"});
    EXPECT_EQ(tk({canvas, "canvasy", 0}), "100.0");
    // Made lower, the buttons stay on the page.
    call({"wm", "geometry", pg, "620x420"});
    // The new size takes effect only when the events have run; before that the button's place
    // would still be the old one.
    tk({"update"});
    const std::string ok_btn = button(pg, "确认，使用此要求");
    // Compares the lower edges of button and page. A layout that gave the form its full height
    // first would push the buttons below the window.
    EXPECT_LE(tk_int({"winfo", "rooty", ok_btn}) + tk_int({"winfo", "height", ok_btn}),
              tk_int({"winfo", "rooty", pg}) + tk_int({"winfo", "height", pg}));
    call({button(pg, "确认，使用此要求"), "invoke"});
  });
  EXPECT_TRUE(ok);
  // Whatever the rows made of the profile for showing it, such as centimetres from twips, is no
  // edit as long as nobody changed the text.
  EXPECT_TRUE(edits.empty());
  EXPECT_FALSE(fs::exists(cwd / "M"));
  // A second opening starts afresh.
  const auto again = answer_page(a, profile, [](const std::string& pg) {
    // A value is typed and then the page is abandoned, so the empty list in the answer shows that
    // typed text is dropped and not handed over.
    type_into(pg, 0, "宋体");
    call({button(pg, "放弃（不使用画像）"), "invoke"});
  });
  EXPECT_EQ(again, std::make_pair(false, std::vector<ProfileEdit>{}));
}

TEST(ProfileFlow, APageThatFailsAfterItsWindowExistsGoesWithItsGrabAndCountsAsAbandoned) {
  // No named fonts in this process: the page fails at its first label.
  start_tk();
  // The precondition of the whole test. Window is not used here because the page has to find no
  // fonts; with fonts present it would open normally and nothing would fail.
  ASSERT_TRUE(gui::_FONTS().empty());
  gui::App a(".");
  const fs::path p = write_file(scratch() / "p" / "fail.json", R"({"comment_count": 1})");
  a.profile_path.set(p.string());
  a._copy_sources();
  // Runs without an action. The failure has to be caught inside and turned into an abandoned page,
  // or the worker would wait for an answer nobody can give.
  EXPECT_EQ(on_worker([&] { return a._confirm_profile_if_needed(); }), std::nullopt);
  EXPECT_TRUE(a._profile_abandoned);
  EXPECT_FALSE(a._profile_confirmed);
  EXPECT_TRUE(page().empty());
  // A grab left behind would keep the main window from receiving clicks after the page is gone.
  EXPECT_EQ(tk({"grab", "current"}), "");
  for (const std::string& c : call({"winfo", "children", "."}).elements())
    EXPECT_NE(tk({"winfo", "class", c}), "Toplevel") << c;
  bool logged = false;
  // The log line is the only trace of the cause, since the caller just sees an abandoned profile.
  // Only its beginning is compared, as the rest depends on the error.
  for (const std::string& m : a._msgs()) logged = logged || m.rfind("[画像确认页失败] ", 0) == 0;
  EXPECT_TRUE(logged);
  // On the main thread the wait could never end: refused at once.
  EXPECT_THROW(a._ask_profile_confirm(Json::object()), pyc::Error);
}

TEST(ProfileFlow, ClosingTheMainWindowWhileThePageIsOpenEndsWithStatusZero) {
  // The program is expected to exit, which would take the test runner with it, so it runs in a
  // child. The child starts Tk for itself and the parent only waits for its status.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      start_tk();
      gui::_init_fonts(".");
      gui::_register_app_styles();
      // Never deleted: the detached thread and the main loop use it until the process ends.
      auto* app = new gui::App(".", gui::Hooks{});
      // Detached because its wait may never return once the main window is gone, and a join would
      // keep the process alive.
      std::thread([app] {
        app->_ask_profile_confirm(Json{{"comment_count", 1}});
      }).detach();
      std::function<void()> poll;
      // Looks every 50 ms until the page is open, and only then destroys the main window.
      // Destroyed earlier, it would not meet a waiting worker, which is the case under test.
      poll = [&poll] {
        if (!page().empty()) call({"destroy", "."});
        else gui::after(".", 50, poll);
      };
      gui::after(".", 50, poll);
      gui::run_and_exit();
    } catch (...) {
      // Leaves at once, without the parent's exit handlers or the rest of its tests. The status 3
      // cannot be mistaken for the expected 0.
      std::_Exit(3);
    }
  }
  int status = 0;
  pid_t got = 0;
  // waitpid answers 0 while the child is still running, so this gives it 600 looks of 50 ms, about
  // thirty seconds, without ever blocking.
  for (int i = 0; i < 600 && (got = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A child that hangs is killed and then waited for, so it neither goes on using the display nor
  // stays behind as a zombie.
  if (got == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the process did not end";
  }
  // A child ended by a signal has no exit status to read, so this has to be settled first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- pictures ----------------------------------------------------------------------------------------

TEST(WizardShots, RightCardAtStepTwoAndAfterAFinishedRun) {
  Window w;
  gui::App& a = *w;
  // The right card: the card that holds the step counter.
  std::string card = a._step_counter;
  // Walks up from the counter until the last part of a widget path begins with "card". The parent
  // of the main window is "", which ends the loop if no such widget is found.
  while (!card.empty() && card.substr(card.rfind('.') + 1).rfind("card", 0) != 0)
    card = tk({"winfo", "parent", card});
  ASSERT_FALSE(card.empty());
  a.thesis_paths = {"/t/论文.docx"};
  a._on_step_done(0, "profile");
  pump_ms(30);
  EXPECT_EQ(cget(a._next_btn, "-text"), "② 开始检查");
  shoot_png(card, "right-card-step2");
  a._on_step_done(1, "check");
  // The mode is chosen before the completion so that the finished phase is entered for "fix", the
  // same mode that is marked as saved below.
  a._set_fix_mode("fix");
  a._on_step_done(2, "fix");
  // The saved state is put together by hand instead of exporting files: phase, exported path and
  // all_done are set as one, and the refresh then draws them.
  a._fix_phase["fix"] = "saved";
  a._exported["fix"] = {"/saved/论文_修正.docx"};
  a._all_done = true;
  a._refresh_wizard();
  pump_ms(30);
  EXPECT_EQ(cget(a._next_btn, "-text"), "再处理一篇");
  shoot_png(card, "right-card-finished");
}
