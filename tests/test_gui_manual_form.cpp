// The manual format form on the real Tk under Xvfb: its first opening, the
// GB/T 7714 box hiding and restoring the reference rows, confirm, cancel and
// the title bar's close, the remembered file and the profile file it leaves,
// the failures to save and to build, the loaded-profile box and the manual
// button, and a form filled through its widgets read by the real checker.
#include <sys/stat.h>

#include <functional>
#include <set>

#include "engine/engine.hpp"
#include "gui_harness.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/x_client.hpp"

using namespace gui_harness;
using gui::call;
using pyc::json::Json;

namespace {

const std::string FORM_TITLE = "手动填写格式要求";

using Window = RecordedWindow;

bool packed(const std::string& w) { return tk({"winfo", "manager", w}) == "pack"; }
fs::path settings() { return fs::path(std::getenv("HOME")) / ".vbk_mentor"; }
fs::path config_file() { return settings() / "manual_profile.json"; }

// The open form, "" when there is none.
std::string form_top() {
  for (const std::string& c : call({"winfo", "children", "."}).elements())
    if (tk({"winfo", "class", c}) == "Toplevel" && tk({"wm", "title", c}) == FORM_TITLE) return c;
  return "";
}

// The form's widgets by form key: the grid row of a key is its row in the table.
struct Form {
  std::string top, canvas, form;
  explicit Form(std::string t) : top(std::move(t)) {
    for (const std::string& d : descendants(top))
      if (tk({"winfo", "class", d}) == "Canvas") canvas = d;
    form = call({"winfo", "children", canvas}).elements().at(0);
  }
  static int row_of(const std::string& key) {
    const auto& rows = gui::_MANUAL_FORM();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].key == key) return static_cast<int>(i);
    ADD_FAILURE() << "no field " << key;
    return -1;
  }
  std::string at(int row, int column) const {
    return tk({"grid", "slaves", form, "-row", row, "-column", column});
  }
  std::string control(const std::string& key) const { return at(row_of(key), 1); }
  // A field's variable, also while its row is hidden: the form names them
  // after their rows, as the always-shown global row shows.
  std::string var(const std::string& key) const {
    const std::string global = cget(control("global_en_font"), "-textvariable");
    return global.substr(0, global.rfind('_') + 1) + std::to_string(row_of(key));
  }
  void set(const std::string& key, const gui::Value& v) const { call({"set", var(key), v}); }
  std::string get(const std::string& key) const { return tk({"set", var(key)}); }
  std::string button(const std::string& label) const {
    for (const std::string& d : descendants(top))
      if ((tk({"winfo", "class", d}) == "TButton" || tk({"winfo", "class", d}) == "Checkbutton") &&
          cget(d, "-text") == label)
        return d;
    return "";
  }
  // The widgets of the reference title and entry sections, by their rows.
  std::vector<std::string> reference_details() const {
    std::vector<std::string> out;
    const auto& rows = gui::_MANUAL_FORM();
    bool in = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].is_section()) {
        if (rows[i].label.find("参考文献·标题") != std::string::npos) in = true;
        if (rows[i].label.find("页面边距") != std::string::npos) in = false;
      }
      if (!in) continue;
      for (const std::string& w : call({"grid", "slaves", form, "-row", static_cast<int>(i)}).elements())
        out.push_back(w);
    }
    return out;
  }
};

// Runs `act` on the form once it is open and laid out, from inside the
// form's wait; a form still open 20 s later is closed as a failure.
void poll_form(const std::shared_ptr<std::function<void(const Form&)>>& act) {
  const std::string top = form_top();
  if (top.empty() || tk({"winfo", "viewable", top}) != "1") {
    gui::after(".", 20, [act] { poll_form(act); });
    return;
  }
  gui::after(".", 20000, [top] {
    if (tk({"winfo", "exists", top}) == "1") {
      ADD_FAILURE() << "the form stayed open";
      call({"destroy", top});
    }
  });
  tk({"update"});
  const Form f(top);
  (*act)(f);
}
void when_open(std::function<void(const Form&)> act) {
  auto held = std::make_shared<std::function<void(const Form&)>>(std::move(act));
  gui::after(".", 20, [held] { poll_form(held); });
}

// Python's key of the values: its own json.dumps and hashlib over our JSON text.
std::string py_key(const Json& values) {
  auto r = pyc::run_process({"/usr/bin/python3", "-I", "-c",
                             "import hashlib,json,sys;v=json.loads(sys.argv[1]);"
                             "print(hashlib.sha1(json.dumps(v,sort_keys=True,ensure_ascii=False).encode()).hexdigest()[:10])",
                             pyc::json::dumps(values)},
                            std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0) << r.err;
  return pyc::strip(r.out);
}

fs::path profile_file(const Json& values) {
  return pyc::temp_dir() / ("vbk_manual_profile_" + py_key(values) + ".json");
}

// --- the first opening ----------------------------------------------------------------------------

TEST(ManualForm, FirstOpening) {
  Window w;
  gui::App& a = *w;
  a._manual_remember = true;
  const Json init = Json{{"global_en_font", ""}, {"body_size", "小四"}};
  std::optional<std::pair<bool, Json>> got;
  when_open([&](const Form& f) {
    // Placed 40 and 20 pixels off the main window at the scaled design size.
    EXPECT_EQ(tk({"wm", "transient", f.top}), ".");
    EXPECT_EQ(tk({"grab", "current"}), f.top);
    EXPECT_EQ(tk({"wm", "geometry", f.top}).substr(0, gui::_geo(960, 780).size()), gui::_geo(960, 780));
    EXPECT_EQ(tk_int({"winfo", "rootx", f.top}), tk_int({"winfo", "rootx", "."}) + 40);
    EXPECT_EQ(tk_int({"winfo", "rooty", f.top}), tk_int({"winfo", "rooty", "."}) + 20);
    // Prefilled: the English default and the one value given; all else empty, boxes clear.
    for (const gui::FormRow& r : gui::_MANUAL_FORM()) {
      if (r.is_section()) continue;
      SCOPED_TRACE(*r.key);
      const std::string want = *r.key == "global_en_font" ? "Times New Roman"
                               : *r.key == "body_size"    ? "小四"
                               : *r.kind == "bold" || *r.kind == "ref_default" ? "0"
                                                                                : "";
      EXPECT_EQ(f.get(*r.key), want);
      const std::string ctl = f.control(*r.key);
      const std::string cls = tk({"winfo", "class", ctl});
      if (*r.kind == "zh_font" || *r.kind == "en_font") {
        EXPECT_EQ(cls, "TCombobox");
        EXPECT_EQ(cget(ctl, "-state"), "normal");
      } else if (*r.kind == "size" || *r.kind == "align" || *r.kind == "line_type") {
        EXPECT_EQ(cls, "TCombobox");
        EXPECT_EQ(cget(ctl, "-state"), "readonly");
        for (const std::string& v : call({ctl, "cget", "-values"}).elements()) EXPECT_FALSE(v.empty());
      } else if (*r.kind == "bold" || *r.kind == "ref_default") {
        EXPECT_EQ(cls, "Checkbutton");
      } else {
        EXPECT_EQ(cls, "Entry");
      }
      // A hint label in column 2 exactly where the row has a hint.
      const std::string hint = f.at(Form::row_of(*r.key), 2);
      const bool has_hint = !r.hint->empty() && *r.kind != "ref_default";
      EXPECT_EQ(!hint.empty(), has_hint);
      if (has_hint) {
        EXPECT_EQ(cget(hint, "-text"), *r.hint);
        EXPECT_EQ(cget(hint, "-wraplength"), "200");
      }
    }
    EXPECT_EQ(f.at(Form::row_of("1_align"), 2), "");
    EXPECT_EQ(f.at(Form::row_of("body_line_type"), 2), "");
    // The remember box shows the window's last choice; the reference rows are shown.
    EXPECT_EQ(tk({"set", cget(f.button("记住此手动配置"), "-variable")}), "1");
    const auto details = f.reference_details();
    EXPECT_EQ(details.size(), 34u);
    for (const std::string& d : details) EXPECT_EQ(tk({"winfo", "manager", d}), "grid") << d;
    // The wheel is bound on the canvas and the form alone.
    for (const std::string& wgt : descendants(f.top)) {
      const bool own = wgt == f.canvas || wgt == f.form;
      EXPECT_EQ(!tk({"bind", wgt, "<Button-4>"}).empty(), own) << wgt;
    }
    shoot_png(f.top, "manual-form-first");
    // Two notches down by X11 buttons: 2 units of 20 pixels each.
    const std::string before = tk({f.canvas, "canvasy", 0});
    call({"event", "generate", f.form, "<Button-5>", "-x", 5, "-y", 5});
    tk({"update"});
    EXPECT_EQ(std::stod(tk({f.canvas, "canvasy", 0})) - std::stod(before), 40.0);
    // Scrolled to the reference rows.
    const long long y = tk_int({"winfo", "y", f.control("ref_t_zh_font")});
    call({f.canvas, "yview", "moveto",
          static_cast<double>(y - 60) / static_cast<double>(tk_int({"winfo", "height", f.form}))});
    tk({"update"});
    shoot_png(f.top, "manual-form-references");
    call({f.button("取消"), "invoke"});
  });
  got = a._manual_profile_dialog(init);
  EXPECT_EQ(*got, std::make_pair(false, Json::object()));
  // The caller's map lacks the default as before.
  EXPECT_EQ(init, (Json{{"global_en_font", ""}, {"body_size", "小四"}}));
}

// --- the GB/T 7714 box ------------------------------------------------------------------------

TEST(ManualForm, DefaultReferenceBoxHidesAndRestoresTheRows) {
  Window w;
  gui::App& a = *w;
  for (const bool remembered : {false, true}) {
    SCOPED_TRACE(remembered);
    Json init = Json{{"ref_t_zh_font", "黑体"}};
    if (remembered) init["ref_use_default"] = true;
    std::pair<bool, Json> got;
    when_open([&](const Form& f) {
      const auto details = f.reference_details();
      ASSERT_EQ(details.size(), remembered ? 0u : 34u);  // hidden rows are no grid slaves
      if (remembered) {
        // Shown unticked once to learn the places; the box and its heading stay.
        f.set("ref_use_default", 0);
        tk({"update"});
      }
      std::map<std::string, std::string> places;
      for (const std::string& d : f.reference_details()) places[d] = tk({"grid", "info", d});
      ASSERT_EQ(places.size(), 34u);
      const std::string box = f.control("ref_use_default");
      const auto region_height = [&] {
        tk({"update"});
        const auto r = call({f.canvas, "cget", "-scrollregion"}).elements();
        return r.size() == 4 ? std::stod(r[3]) - std::stod(r[1]) : 0.0;
      };
      const double full = region_height();
      for (int round = 0; round < 3; ++round) {
        f.set("ref_use_default", 1);
        for (const auto& [d, place] : places) EXPECT_EQ(tk({"winfo", "manager", d}), "") << d;
        EXPECT_EQ(tk({"winfo", "manager", box}), "grid");
        EXPECT_EQ(tk({"winfo", "manager", f.at(Form::row_of("ref_use_default") - 1, 0)}), "grid");
        EXPECT_LT(region_height(), full);
        f.set("ref_t_size", "小三");  // typed while hidden
        f.set("ref_use_default", 0);
        for (const auto& [d, place] : places) EXPECT_EQ(tk({"grid", "info", d}), place) << d;
        EXPECT_EQ(region_height(), full);
      }
      EXPECT_EQ(f.get("ref_t_zh_font"), "黑体");
      EXPECT_EQ(f.get("ref_t_size"), "小三");
      // Ticked at the confirmation: the reference values are left out.
      f.set("ref_use_default", 1);
      call({f.button("确定，使用此格式"), "invoke"});
    });
    got = a._manual_profile_dialog(init);
    EXPECT_TRUE(got.first);
    EXPECT_EQ(pyc::json::dumps(got.second),
              R"({"global_en_font": "Times New Roman", "ref_use_default": true, "_remember": false})");
  }
}

// --- confirmation ------------------------------------------------------------------------------

TEST(ManualForm, ConfirmMakesTheProfileCurrentAndRemembers) {
  Window w;
  gui::App& a = *w;
  a.input_mode.set("manual");
  a._set_input_mode();
  pump_ms(20);
  EXPECT_FALSE(packed(a.profile_box));
  const std::uint64_t gen = a._source_gen;
  const Json want = pyc::json::loads_or_throw(
      R"J({"global_en_font": "Times New Roman", "1_zh_font": "黑体", "1_size": "小二", "1_bold": true,
          "body_line_type": "固定值(磅)", "body_line_val": "20", "body_indent": "2", "page_top": "3"})J");
  // Ticked twice (the same values, the same file written again), then unticked.
  for (const bool remember : {true, true, false}) {
    SCOPED_TRACE(remember);
    when_open([&](const Form& f) {
      f.set("1_zh_font", " 黑体\u3000");
      f.set("1_size", "小二");
      f.set("1_bold", 1);
      f.set("body_line_type", "固定值(磅)");
      f.set("body_line_val", "20");
      f.set("body_indent", "2");
      f.set("page_top", "3");
      f.set("page_left", "\u3000 ");  // blanks only: empty
      call({"set", cget(f.button("记住此手动配置"), "-variable"), remember ? 1 : 0});
      call({f.button("确定，使用此格式"), "invoke"});
    });
    a._open_manual_dialog();
    EXPECT_EQ(pyc::json::dumps(a._manual_form_values), pyc::json::dumps(want));
    EXPECT_EQ(a._manual_remember, remember);
    const fs::path out = profile_file(want);
    EXPECT_EQ(a.manual_profile_path, out.string());
    EXPECT_EQ(a.profile_path.get(), out.string());
    EXPECT_EQ(qmtest::read_bytes(out), pyc::json::dumps(gui::_build_manual_profile(want), {.indent = 2}));
    EXPECT_TRUE(a._manual_filled);
    EXPECT_TRUE(a._profile_confirmed);
    EXPECT_GT(a._source_gen, gen);
    // The refreshes come from the main loop.
    tk({"update"});
    EXPECT_TRUE(packed(a.profile_box));
    const auto order = call({"pack", "slaves", tk({"winfo", "parent", a.profile_box})}).elements();
    const auto at = [&](const std::string& wgt) { return std::find(order.begin(), order.end(), wgt) - order.begin(); };
    EXPECT_EQ(at(a.profile_box), at(a._manual_frame) + 1);
    EXPECT_EQ(a.profile_info_var.get(), "已填写手动格式");
    EXPECT_EQ(cget(a._manual_btn, "-text"), "重新填写格式 ›");
    EXPECT_EQ(cget(a._manual_btn, "-activebackground"), "#e3dccb");
    EXPECT_EQ(cget(a._manual_status, "-text"), "✓ 已填写手动格式（点此修改）");
    EXPECT_EQ(cget(a._next_btn, "-text"), "① 使用手动格式");
    // The remembered file, read by Python: one line holding the values.
    if (remember) {
      auto r = pyc::run_process({"/usr/bin/python3", "-I", "-c",
                                 "import json,sys;d=json.load(open(sys.argv[1],encoding='utf-8'));"
                                 "print(json.dumps(d['values'],ensure_ascii=False), d['remember'], list(d))",
                                 config_file().string()},
                                std::chrono::seconds(30));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, pyc::json::dumps(want) + " True ['values', 'remember']\n");
      EXPECT_EQ(qmtest::read_bytes(config_file()).find('\n'), std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(config_file()));
    }
  }
  // Unticked last: the next start stays with the template.
  {
    Window again;
    EXPECT_EQ((*again).input_mode.get(), "template");
  }
}

// Lengths typed with units through the form's own fields: 确定 refuses a text
// that is no amount, naming the field, and keeps the form and what was typed;
// once mended, the values are kept in each field's unit.
TEST(ManualForm, AmountsWithUnitsConvertAndOtherTextIsRefusedByName) {
  Window w;
  gui::App& a = *w;
  a.input_mode.set("manual");
  a._set_input_mode();
  std::vector<std::string> refused_typed;
  bool focused = false;
  when_open([&](const Form& f) {
    call({f.control("page_top"), "insert", 0, "3厘米"});
    call({f.control("page_bottom"), "insert", 0, "30 mm"});
    call({f.control("page_left"), "insert", 0, "85pt"});
    call({f.control("1_before"), "insert", 0, "0.5cm"});
    call({f.control("1_after"), "insert", 0, "六磅"});
    call({f.control("body_indent"), "insert", 0, "2字符"});
    call({f.button("确定，使用此格式"), "invoke"});
    // Still open, nothing typed lost, the field to mend focused.
    refused_typed = {f.get("page_top"), f.get("1_after")};
    focused = tk({"focus", "-lastfor", f.top}) == f.control("1_after");
    EXPECT_FALSE(form_top().empty());
    call({f.control("1_after"), "delete", 0, "end"});
    call({f.control("1_after"), "insert", 0, "6磅"});
    call({f.button("确定，使用此格式"), "invoke"});
  });
  a._open_manual_dialog();
  EXPECT_TRUE(form_top().empty());
  ASSERT_EQ(w.shown.size(), 1u);
  EXPECT_EQ(w.shown[0].first, "格式要求有误");
  EXPECT_TRUE(pyc::startswith(w.shown[0].second, "「① 一级标题 · 段后间距」填写的「六磅」无法识别。"))
      << w.shown[0].second;
  EXPECT_EQ(refused_typed, (std::vector<std::string>{"3厘米", "六磅"}));
  EXPECT_TRUE(focused);
  const Json& v = a._manual_form_values;
  EXPECT_EQ(v.value("page_top", ""), "3");
  EXPECT_EQ(v.value("page_bottom", ""), "3.0");
  EXPECT_EQ(v.value("page_left", ""), "2.9986111111111113");
  EXPECT_EQ(v.value("1_before", ""), "14.173228346456693");
  EXPECT_EQ(v.value("1_after", ""), "6");
  EXPECT_EQ(v.value("body_indent", ""), "2");
  // The profile the check reads holds the converted numbers.
  const Json profile = pyc::json::loads_or_throw(qmtest::read_bytes(a.profile_path.get()));
  const Json& page = profile.at("spec").at("page");
  EXPECT_EQ(page.at("top_cm").get<double>(), 3.0);
  EXPECT_EQ(page.at("bottom_cm").get<double>(), 3.0);
  EXPECT_EQ(page.at("left_cm").get<double>(), 85 * 2.54 / 72);
  EXPECT_EQ(profile.at("levels").at("1").at("before_pt").get<double>(), 0.5 * 72 / 2.54);
  EXPECT_EQ(profile.at("levels").at("1").at("after_pt").get<double>(), 6.0);
  EXPECT_EQ(profile.at("levels").at("body").at("indent_chars").get<double>(), 2.0);
}

TEST(ManualForm, CancelAndTitleBarCloseChangeNothing) {
  Window w;
  gui::App& a = *w;
  a.input_mode.set("manual");
  a._set_input_mode();
  when_open([](const Form& f) {
    f.set("body_size", "小四");
    call({"set", cget(f.button("记住此手动配置"), "-variable"), 1});
    call({f.button("确定，使用此格式"), "invoke"});
  });
  a._open_manual_dialog();
  tk({"update"});  // the refreshes the form posted
  const std::string values = pyc::json::dumps(a._manual_form_values);
  const std::string remembered = qmtest::read_bytes(config_file());
  const std::string profile = a.profile_path.get();
  const std::string profile_bytes = qmtest::read_bytes(profile);
  const std::string box = a.profile_info_var.get();
  struct Way {
    std::string name;
    std::function<void(const Form&)> close;
  };
  for (const Way& way : std::vector<Way>{
           {"取消", [](const Form& f) { call({f.button("取消"), "invoke"}); }},
           {"title bar", [](const Form&) {
              qmtest::XClient client(std::getenv("DISPLAY"));
              ASSERT_TRUE(client.connected());
              const unsigned long x = client.find(FORM_TITLE);
              ASSERT_NE(x, 0u);
              client.close(x);
            }}}) {
    SCOPED_TRACE(way.name);
    when_open([&](const Form& f) {
      f.set("body_size", "三号");
      f.set("1_zh_font", "楷体");
      f.set("ref_use_default", 1);
      call({"set", cget(f.button("记住此手动配置"), "-variable"), 0});
      way.close(f);
    });
    a._open_manual_dialog();
    tk({"update"});  // the refreshes the form posted
    EXPECT_TRUE(form_top().empty());
    EXPECT_EQ(pyc::json::dumps(a._manual_form_values), values);
    EXPECT_TRUE(a._manual_remember);
    EXPECT_EQ(qmtest::read_bytes(config_file()), remembered);
    EXPECT_EQ(a.profile_path.get(), profile);
    EXPECT_EQ(qmtest::read_bytes(profile), profile_bytes);
    EXPECT_EQ(a.profile_info_var.get(), box);
    EXPECT_TRUE(packed(a.profile_box));
  }
  fs::remove_all(settings());
}

TEST(ManualForm, FailuresToRememberAndToWriteTheProfile) {
  Window w;
  gui::App& a = *w;
  a.input_mode.set("manual");
  a._set_input_mode();
  const auto confirm_with = [&](const std::string& size, bool remember) {
    when_open([=](const Form& f) {
      f.set("body_size", size);
      call({"set", cget(f.button("记住此手动配置"), "-variable"), remember ? 1 : 0});
      call({f.button("确定，使用此格式"), "invoke"});
    });
    a._open_manual_dialog();
    tk({"update"});  // the refreshes the form posted
  };
  // The settings folder cannot hold the file: noted, and the profile is made all the same.
  std::error_code ec;
  fs::remove_all(settings(), ec);
  write_file(settings(), "a file where the folder belongs");
  confirm_with("小四", true);
  ASSERT_FALSE(a._msgs().empty());
  EXPECT_TRUE(pyc::startswith(a._msgs().back(), "[手动配置保存失败] [Errno 17] File exists")) << a._msgs().back();
  EXPECT_TRUE(w.shown.empty());
  EXPECT_TRUE(a._manual_filled);
  const std::string first = a.profile_path.get();
  EXPECT_TRUE(fs::is_regular_file(first));
  fs::remove(settings());
  fs::create_directories(config_file());  // a folder at the file's name
  confirm_with("小四", true);
  EXPECT_TRUE(pyc::startswith(a._msgs().back(), "[手动配置保存失败] ")) << a._msgs().back();
  EXPECT_TRUE(fs::is_directory(config_file()));
  fs::remove_all(settings());

  // A temporary folder that takes no file: the box, and the previous profile stays.
  const fs::path plain = write_file(scratch() / "plain", "a file, not a folder");
  pyc::set_temp_dir_for_tests(plain / "tmp");
  a._profile_confirmed = false;  // as after the profile's own first use
  confirm_with("三号", true);
  pyc::set_temp_dir_for_tests({});
  ASSERT_EQ(w.shown.size(), 1u);
  EXPECT_EQ(w.shown[0].first, "构建失败");
  EXPECT_TRUE(pyc::startswith(w.shown[0].second, "手动格式画像生成失败：[Errno 20] Not a directory"))
      << w.shown[0].second;
  EXPECT_TRUE(pyc::startswith(a._msgs().back(), "[手动画像构建失败] [Errno 20] Not a directory")) << a._msgs().back();
  EXPECT_EQ(a.profile_path.get(), first);
  EXPECT_EQ(a.manual_profile_path, first);
  EXPECT_TRUE(a._manual_filled);
  EXPECT_FALSE(a._profile_confirmed);
  // What came before the failure stands: the values and the remembered file.
  EXPECT_EQ(pyc::json::dumps(a._manual_form_values),
            R"({"global_en_font": "Times New Roman", "body_size": "三号"})");
  EXPECT_EQ(qmtest::read_bytes(config_file()),
            R"({"values": {"global_en_font": "Times New Roman", "body_size": "三号"}, "remember": true})");
  fs::remove_all(settings());
}

TEST(ManualForm, TypedScriptStaysText) {
  Window w;
  gui::App& a = *w;
  a.input_mode.set("manual");
  a._set_input_mode();
  const fs::path marker = fs::current_path() / "M";
  fs::remove(marker);
  for (int opening = 0; opening < 2; ++opening) {
    when_open([&](const Form& f) {
      if (opening == 1) {
        EXPECT_EQ(f.get("body_zh_font"), "[exec touch M]");
      }
      f.set("body_zh_font", "[exec touch M]");
      f.set("1_zh_font", "$env(HOME) \\ {");
      call({f.button("确定，使用此格式"), "invoke"});
    });
    a._open_manual_dialog();
    tk({"update"});  // the refreshes the form posted
  }
  const Json profile = pyc::json::loads_or_throw(qmtest::read_bytes(a.profile_path.get()));
  EXPECT_EQ(profile["levels"]["body"]["zh_font"], "[exec touch M]");
  EXPECT_EQ(profile["levels"]["1"]["zh_font"], "$env(HOME) \\ {");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(scratch() / "home" / "M"));
}

// --- the loaded-profile box and the manual button --------------------------------------------------

TEST(ProfileBox, TextPlaceAndTheSourceSwitch) {
  Window w;
  gui::App& a = *w;
  const fs::path prof = write_file(scratch() / "p" / "profile.json", "{}");
  const auto order_after = [&](const std::string& wgt) {
    const auto order = call({"pack", "slaves", tk({"winfo", "parent", a.profile_box})}).elements();
    const auto pos = std::find(order.begin(), order.end(), a.profile_box);
    return pos != order.begin() && pos != order.end() && *(pos - 1) == wgt;
  };
  struct Case {
    std::string name, path;
    bool shown;
  };
  for (const Case& c : std::vector<Case>{{"blanks", "  \t", false},
                                         {"a file that is gone", (scratch() / "p" / "gone.json").string(), false},
                                         {"a folder", (scratch() / "p").string(), false},
                                         {"a file in blanks", "  " + prof.string() + " ", true}}) {
    SCOPED_TRACE(c.name);
    a.profile_path.set(c.path);
    a._update_profile_box();
    EXPECT_EQ(packed(a.profile_box), c.shown);
  }
  // Template source: after the template box, "已载入模板格式".
  EXPECT_TRUE(order_after(a._template_box));
  EXPECT_EQ(a.profile_info_var.get(), "已载入模板格式");
  // An update while shown changes the text, never the place.
  a.input_mode.set("manual");
  a._update_profile_box();
  EXPECT_EQ(a.profile_info_var.get(), "已填写手动格式");
  EXPECT_TRUE(order_after(a._template_box));
  // Neither row packed: after the source buttons.
  call({"pack", "forget", a.profile_box});
  call({"pack", "forget", a._template_box});
  a._update_profile_box();
  EXPECT_TRUE(order_after(a._mode_frame));
  // The manual route shows its row; the box then follows it.
  a._set_input_mode();
  call({"pack", "forget", a.profile_box});
  a.profile_path.set(prof.string());
  a._update_profile_box();
  EXPECT_TRUE(order_after(a._manual_frame));
  EXPECT_EQ(tk({"pack", "info", a.profile_box}).find("-pady {4 8}") != std::string::npos, true)
      << tk({"pack", "info", a.profile_box});
  // Back to the template: the manual profile is forgotten and the box goes.
  a._manual_filled = true;
  a.input_mode.set("template");
  a._set_input_mode();
  EXPECT_EQ(a.profile_path.get(), "");
  EXPECT_FALSE(packed(a.profile_box));
  EXPECT_TRUE(packed(a._template_box));
  EXPECT_FALSE(packed(a._manual_frame));
  // "清除" empties the profile, hides the box and raises the source generation.
  a.profile_path.set(prof.string());
  a._update_profile_box();
  ASSERT_TRUE(packed(a.profile_box));
  const std::uint64_t gen = a._source_gen;
  a._clear_profile();
  EXPECT_EQ(a.profile_path.get(), "");
  EXPECT_FALSE(packed(a.profile_box));
  EXPECT_GT(a._source_gen, gen);
  // The manual button by `_manual_filled`.
  for (const bool filled : {true, false}) {
    a._manual_filled = filled;
    a._refresh_manual_status();
    const std::vector<std::string> want =
        filled ? std::vector<std::string>{"重新填写格式 ›", "#f0e7d2", "#6f5526", "#e3dccb", "#6f5526",
                                          "✓ 已填写手动格式（点此修改）"}
               : std::vector<std::string>{"手动填写格式要求 ›", "#e3a93b", "#5a3d12", "#f0bf5e", "#5a3d12", ""};
    EXPECT_EQ((std::vector<std::string>{cget(a._manual_btn, "-text"), cget(a._manual_btn, "-background"),
                                        cget(a._manual_btn, "-foreground"), cget(a._manual_btn, "-activebackground"),
                                        cget(a._manual_btn, "-activeforeground"), cget(a._manual_status, "-text")}),
              want);
  }
}

// --- a form filled through its widgets, read by the checker ------------------------------------------------

TEST(ManualForm, FilledFormReadByTheChecker) {
  QM_REQUIRE_CORPUS();
  Window w;
  gui::App& a = *w;
  a.input_mode.set("manual");
  a._set_input_mode();
  when_open([](const Form& f) {
    f.set("body_zh_font", "楷体");
    f.set("body_size", "三号");
    f.set("body_line_type", "固定值(磅)");
    f.set("body_line_val", "31");
    f.set("body_indent", "3");
    f.set("1_zh_font", "仿宋");
    f.set("1_size", "一号");
    for (const char* side : {"page_top", "page_bottom", "page_left", "page_right"}) f.set(side, "4.1");
    call({f.button("确定，使用此格式"), "invoke"});
  });
  a._open_manual_dialog();
  ASSERT_TRUE(a._manual_filled);
  const std::string thesis = qmtest::corpus_path("theses/xupt-undergrad-2020.docx").string();
  const std::string general = engine::run_check(thesis);
  const std::string with_form = engine::run_check(thesis, a.profile_path.get());
  for (const char* cite : {"正文中文字体应为 楷体", "页边距上边应为 4.1cm", "正文行距应为 exact 31.0"}) {
    SCOPED_TRACE(cite);
    EXPECT_NE(with_form.find(cite), std::string::npos);
    EXPECT_EQ(general.find(cite), std::string::npos);
  }
}

}  // namespace
