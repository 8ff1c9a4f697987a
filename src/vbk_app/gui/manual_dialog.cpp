// The manual format form: one scrollable grid built from the form table, its
// collected values, and their acceptance as the window's current profile.
#include <memory>

#include "gui.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"

namespace gui {

using pyc::json::Json;

namespace {

// A two-element list is Tk's way of giving different padding on the two sides: pair_of(12, 2) as
// -pady leaves 12 pixels above the widget and 2 below.
Value pair_of(int a, int b) { return Value::list({a, b}); }

// The array is taken by reference so that N is deduced, and tables of different lengths need no
// separate count.
template <std::size_t N>
Value choices(const std::string_view (&list)[N]) {
  std::vector<Value> out;
  for (std::string_view s : list) out.emplace_back(s);
  return Value::list(std::move(out));
}

// A remembered entry as a field shows it: a text as it stands, a tick as Tk's
// "1"; anything else (none) as the empty field.
std::string shown_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean() && v.get<bool>()) return "1";
  return "";
}

// Counted up at every opening, so the Tcl variables of one dialog never share a name with those of
// another. The first opening uses the prefix ::qm_manual1_, the second ::qm_manual2_.
int dialog_serial = 0;

}  // namespace

// Reduces the fields to the entries that carry something: stripped non-empty texts and ticks. A
// blank field or an unticked box leaves no key at all, so " 12 " is stored as "12" and "  " is
// dropped.
Json _collect_manual_values(const std::vector<ManualField>& fields) {
  // Found in a pass of its own, so the skipping below works wherever the ref_use_default field
  // stands in the list.
  bool ref_default = false;
  for (const ManualField& f : fields)
    if (f.key == "ref_use_default") ref_default = f.ticked;
  Json values = Json::object();
  for (const ManualField& f : fields) {
    // Hiding the reference rows does not clear their variables. Without this skip, text typed
    // before the default was ticked would still end up in the values.
    if (ref_default && (pyc::startswith(f.key, "ref_t_") || pyc::startswith(f.key, "ref_i_"))) continue;
    if (f.tag == "bool") {
      if (f.ticked) values[f.key] = true;
      continue;
    }
    std::string t = pyc::strip(f.text);
    if (!t.empty()) values[f.key] = std::move(t);
  }
  return values;
}

// Builds the form, then blocks in tkwait until the window is gone. The button commands leave their
// outcome in the shared result, and the return value is read from it: true with the converted
// values and a "_remember" entry, or false with an empty object.
std::pair<bool, Json> App::_manual_profile_dialog(const Json& init_in) {
  // The English font defaults to Times New Roman on a copy: the caller's
  // values stay as they are.
  Json init = init_in.is_object() ? init_in : Json::object();
  if (!pyc::json::truthy(pyc::json::member(init, "global_en_font"))) init["global_en_font"] = "Times New Roman";
  struct Result {
    bool ok = false;
    Json values = Json::object();
  };
  // Shared between this function and the button commands, which hold copies of the pointer. Since
  // ok starts false, a window that goes away without a confirmed form counts as cancelled.
  auto result = std::make_shared<Result>();

  const std::string var_base = "::qm_manual" + std::to_string(++dialog_serial) + "_";
  // Kept by the application, not by the dialog: the remember box is read
  // once the window is gone.
  TkVar rem_var;
  rem_var.create(var_base + "remember", _manual_remember ? 1 : 0);
  struct Slot {
    std::string key, tag;
    TkVar var;
    std::string widget;
  };
  auto widgets = std::make_shared<std::vector<Slot>>();

  const std::string top = _dialog_window(root, "manual", "手动填写格式要求", std::make_pair(960, 780), 40, 20);
  try {
    const std::string h1 = child(top, "title");
    call({"label", h1, "-text", "没有学校模板？手动录入格式要求", "-foreground", INK, "-font", font(F_DIALOG_TITLE),
          "-background", PAPER});
    call({"pack", h1, "-pady", pair_of(12, 2)});
    const std::string h2 = child(top, "sub");
    call({"label", h2, "-text", "留空的项按通用规范处理；字体可下拉选择，也可直接输入特殊字体。", "-foreground",
          MUTED, "-font", font(F_SMALL), "-background", PAPER});
    call({"pack", h2, "-pady", pair_of(0, 4)});

    // Packed before the expanding body: on a low screen the body shrinks, the buttons stay.
    const std::string btns = child(top, "buttons");
    call({"frame", btns, "-background", PAPER});
    call({"pack", btns, "-side", "bottom", "-fill", "x", "-pady", 10, "-padx", 16});
    const std::string body = child(top, "body");
    call({"frame", body, "-background", PAPER});
    call({"pack", body, "-fill", "both", "-expand", 1, "-padx", 16, "-pady", 2});
    const DialogBody scroll = _dialog_scroll_body(body);
    const std::string& form = scroll.form;

    std::vector<std::string> ref_detail_widgets;
    // Section headings switch this on and off while the table is walked, so the order of the rows
    // matters. The match is on the heading's text: changing those words in the form table changes
    // which rows the default tick hides.
    bool in_ref_detail = false;
    // Serves both as the grid row and as the suffix of the variable name. Each branch must advance
    // it before going on, or two fields would share a cell and a variable.
    int row = 0;
    std::optional<TkVar> ref_def_var;
    for (const FormRow& fr : _MANUAL_FORM()) {
      std::vector<std::string> row_widgets;
      if (fr.is_section()) {
        const std::string head = child(form, "section");
        call({"label", head, "-text", fr.label, "-background", "#eef1ea", "-foreground", "#3f5a35", "-font",
              font(F_SMALL_B), "-anchor", "w"});
        call({"grid", head, "-row", row, "-column", 0, "-columnspan", 3, "-sticky", "ew", "-padx", 4, "-pady",
              pair_of(8, 3)});
        row_widgets.push_back(head);
        if (fr.label.find("参考文献·标题") != std::string::npos)
          in_ref_detail = true;
        else if (fr.label.find("页面边距") != std::string::npos)
          in_ref_detail = false;
        if (in_ref_detail) ref_detail_widgets.insert(ref_detail_widgets.end(), row_widgets.begin(), row_widgets.end());
        ++row;
        continue;
      }
      const std::string& key = *fr.key;
      const std::string& kind = *fr.kind;
      const std::string lbl = child(form, "label");
      call({"label", lbl, "-text", fr.label, "-background", PAPER, "-foreground", INK, "-font", font(F_SMALL)});
      call({"grid", lbl, "-row", row, "-column", 0, "-sticky", "e", "-padx", pair_of(0, 8), "-pady", 3});
      row_widgets.push_back(lbl);
      const Json& cur = pyc::json::member(init, key);
      // Row 5 of the first dialog gets ::qm_manual1_5.
      const std::string name = var_base + std::to_string(row);
      const std::string ctl = child(form, "field");
      TkVar var;
      std::string tag;
      if (kind == "ref_default" || kind == "bold") {
        var.create(name, pyc::json::truthy(cur) ? 1 : 0);
        tag = "bool";
        std::vector<Value> words = {"checkbutton", ctl};
        if (kind == "ref_default") {
          words.emplace_back("-text");
          words.emplace_back("使用 GB/T 7714 默认格式（下方参考文献项无需填写）");
        }
        for (Value v : {Value("-variable"), Value(var.name()), Value("-background"), Value(PAPER),
                        Value("-activebackground"), Value(PAPER)})
          words.push_back(v);
        call(words);
      } else if (kind == "zh_font" || kind == "en_font") {
        var.create(name, shown_text(cur));
        // On confirming, only the tag "bool" is told apart; the other tags are all read as text.
        tag = "combo_edit";
        call({"ttk::combobox", ctl, "-textvariable", var.name(), "-width", 20, "-font", font(F_SMALL), "-values",
              kind == "zh_font" ? choices(_MANUAL_ZH_FONTS) : choices(_MANUAL_EN_FONTS)});
      } else if (kind == "size" || kind == "align" || kind == "line_type") {
        var.create(name, shown_text(cur));
        tag = "combo";
        const Value list = kind == "size"    ? choices(_MANUAL_SIZES)
                           : kind == "align" ? choices(_MANUAL_ALIGNS)
                                             : choices(_MANUAL_LINE_TYPES);
        // Readonly stops typing, so the user can only pick from the list; the font boxes above
        // leave it out to accept other names.
        call({"ttk::combobox", ctl, "-textvariable", var.name(), "-state", "readonly", "-width", 12, "-font",
              font(F_SMALL), "-values", list});
      } else {
        var.create(name, shown_text(cur));
        tag = "text";
        call({"entry", ctl, "-textvariable", var.name(), "-width", 12, "-font", font(F_SMALL), "-relief", "solid",
              "-bd", 1});
      }
      call({"grid", ctl, "-row", row, "-column", 1, "-sticky", "w", "-pady", 3});
      widgets->push_back({key, tag, var, ctl});
      if (kind == "ref_default") {
        ref_def_var = var;  // no hint, never among the reference details
        ++row;
        continue;
      }
      if (fr.hint && !fr.hint->empty()) {
        const std::string hint = child(form, "hint");
        call({"label", hint, "-text", *fr.hint, "-background", PAPER, "-foreground", "#9a9486", "-font",
              font(F_FOOT), "-wraplength", 200, "-justify", "left"});
        call({"grid", hint, "-row", row, "-column", 2, "-sticky", "w", "-padx", pair_of(6, 0), "-pady", 3});
        row_widgets.push_back(hint);
      }
      row_widgets.push_back(ctl);
      // Label, hint and control are recorded together, so that the whole row disappears and
      // returns as one.
      if (in_ref_detail) ref_detail_widgets.insert(ref_detail_widgets.end(), row_widgets.begin(), row_widgets.end());
      ++row;
    }

    if (ref_def_var && !ref_detail_widgets.empty()) {
      // "grid remove" takes the widgets off the screen but remembers their row, column and
      // padding, which is why the plain "grid" call can bring them back without options. "grid
      // forget" would lose those places.
      const auto apply_ref_state = [var = *ref_def_var, ref_detail_widgets, form] {
        std::vector<Value> words = {"grid"};
        if (var.get_bool()) words.emplace_back("remove");
        for (const std::string& w : ref_detail_widgets) words.emplace_back(w);
        call(words);
        // Sent by hand so that whatever is bound to the form's <Configure> runs after rows have
        // come or gone.
        call({"event", "generate", form, "<Configure>"});
      };
      call({"trace", "add", "variable", ref_def_var->name(), "write", command(top, apply_ref_state)});
      // The trace fires only on later writes, so a form opened with the default already ticked
      // needs this first call to hide its rows.
      apply_ref_state();
    }

    const std::string rem = child(btns, "remember");
    call({"checkbutton", rem, "-text", "记住此手动配置", "-variable", rem_var.name(), "-background", PAPER,
          "-activebackground", PAPER, "-font", font(F_SMALL)});
    call({"pack", rem, "-side", "left", "-padx", 4});

    // Reads the Tcl variables, collects and converts them, and closes the window only if the
    // conversion refuses nothing. On a refusal result stays untouched, so ok is still false.
    const auto on_confirm = [result, widgets, top] {
      std::vector<ManualField> fields;
      for (const Slot& s : *widgets) {
        ManualField f{s.key, s.tag, {}, false};
        if (s.tag == "bool")
          f.ticked = s.var.get_bool();
        else
          f.text = s.var.get();
        fields.push_back(std::move(f));
      }
      ManualAmounts read = _convert_manual_amounts(_collect_manual_values(fields));
      if (read.refusal) {
        // The form stays open on the field to mend; nothing typed is lost.
        dialogs().error(top, "格式要求有误", *read.refusal);
        for (const Slot& s : *widgets)
          if (s.key == read.key && call({"winfo", "exists", s.widget}).text() == "1") {
            call({"focus", s.widget});
            call({s.widget, "selection", "range", 0, "end"});
          }
        return;
      }
      result->values = std::move(read.values);
      result->ok = true;
      call({"destroy", top});
    };
    const auto on_cancel = [result, top] {
      result->ok = false;
      call({"destroy", top});
    };
    // The remember tick travels inside the values and is added only after on_confirm has accepted
    // them. This still happens before tkwait returns, because the wait ends only once the running
    // command has finished.
    const auto wrap_confirm = [on_confirm, result, rem_var] {
      on_confirm();
      if (result->ok) result->values["_remember"] = rem_var.get_bool();
    };
    const std::string ok_btn = child(btns, "ok");
    call({"ttk::button", ok_btn, "-text", "确定，使用此格式", "-style", "Primary.TButton", "-command",
          command(ok_btn, wrap_confirm)});
    call({"pack", ok_btn, "-side", "right", "-padx", 6});
    const std::string cancel_btn = child(btns, "cancel");
    call({"ttk::button", cancel_btn, "-text", "取消", "-command", command(cancel_btn, on_cancel)});
    call({"pack", cancel_btn, "-side", "right", "-padx", 6});

    // Runs the event loop here, so the commands above execute during this call.
    call({"tkwait", "window", top});
  } catch (...) {
    _drop_dialog(top);  // a half-built form goes with its grab
    for (const Slot& s : *widgets) call({"unset", "-nocomplain", s.var.name()});
    call({"unset", "-nocomplain", rem_var.name()});
    throw;
  }
  // Tcl globals outlive the window and must be removed explicitly. This has to wait until after
  // tkwait, since confirming reads them.
  for (const Slot& s : *widgets) call({"unset", "-nocomplain", s.var.name()});
  call({"unset", "-nocomplain", rem_var.name()});
  if (!result->ok) return {false, Json::object()};
  return {true, result->values};
}

// Takes an accepted form through to the current profile: it keeps the values for the next opening,
// saves or deletes the remembered copy, builds the profile and writes it to disk. A cancelled
// dialog changes none of this.
void App::_open_manual_dialog() {
  if (hooks_.open_manual_dialog) {
    hooks_.open_manual_dialog(*this);
    return;
  }
  auto [ok, values] = _manual_profile_dialog(_manual_form_values);
  if (!ok) return;
  bool remember = false;
  if (auto it = values.find("_remember"); it != values.end()) {
    remember = it->is_boolean() && it->get<bool>();
    // Removed before the values are used further, so the tick reaches neither the remembered file
    // nor the key that names the profile file.
    values.erase(it);
  }
  // Stored before the profile is written, so a failed write still lets the form reopen with the
  // accepted entries.
  _manual_form_values = values;
  _manual_remember = remember;
  if (remember)
    _save_manual_config(values);
  else
    _delete_manual_config();
  const Json profile = _build_manual_profile(values);
  ++_source_gen;
  try {
    // The name is derived from the values with sorted keys, so the same entries lead to the same
    // file in whatever order they were filled.
    const std::filesystem::path out = _manual_profile_file_for(values);
    // Replaced whole or not at all: a failed write keeps the previous profile.
    pyc::write_file_atomic(out, pyc::json::dumps(profile, {.indent = 2}));
    // Reached only after the write has succeeded; if it throws, the path and the filled and
    // confirmed marks keep their earlier state.
    manual_profile_path = out.string();
    _manual_filled = true;
    _run_on_main([this, p = out.string()] { _set_profile_path(p); });
    _profile_confirmed = true;
    // Queued on the event loop rather than called directly, so these refreshes run with the marks
    // above already set.
    after(root, 0, [this] { _update_profile_box(); });
    after(root, 0, [this] { _refresh_wizard(); });
    after(root, 0, [this] { _refresh_manual_status(); });
  } catch (const std::exception& e) {
    const std::string why = pyc::message_of(e);
    _debug("[手动画像构建失败] " + why);
    dialogs().error(root, "构建失败", "手动格式画像生成失败：" + why);
  }
}

}  // namespace gui
