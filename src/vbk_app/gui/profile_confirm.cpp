// The confirmation page of a template's profile: its rows, the reading of
// what the user typed into profile edits, the key-path store, and the page
// itself on the main thread.
#include <cmath>
#include <memory>

#include "gui.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace gui {

using pyc::json::Json;

namespace {

// Tk takes a two-element list as separate padding for the two sides: left and right for -padx, top
// and bottom for -pady.
Value pad(int a, int b) { return Value::list({a, b}); }

bool is_num_field(std::string_view key) {
  for (std::string_view k : _NUM_FIELDS)
    if (k == key) return true;
  return false;
}

// Whether x cut or rounded to a whole number fits 64 bits.
bool fits_int64(double x) { return x >= -9223372036854775808.0 && x < 9223372036854775808.0; }

// These names are searched for before the whole size table, because a text such as "小四号" also
// contains "四号", and a plain substring search could settle on the larger size.
constexpr std::string_view SMALL_NAMES[] = {"小初", "小一", "小二", "小三", "小四", "小五", "小六", "小七"};

std::optional<double> size_points(std::string_view name) {
  // Exact match only; trimming and looser matching are left to _cn_size_to_pt.
  for (const SizePt& s : _CN_SIZE_PT)
    if (s.name == name) return s.pt;
  return std::nullopt;
}

// A value that says a reference format was found: anything but no value, "",
// [] and {}.
bool holds_ref(const Json& v) {
  // The number 0 and false count as found, unlike in a plain truth test.
  if (v.is_null()) return false;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// Numbers the pages opened in this process, so that two pages never share the names of their Tcl
// variables.
std::atomic<long> next_page{0};

}  // namespace

// --- key paths ----------------------------------------------------------------------------

void _deep_set(Json& record, const KeyPath& path, Json value) {
  // An empty path names no place to store, and path.back() below needs at least one key.
  if (path.empty()) return;
  Json* cur = &record;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    // Missing steps are created on the way. A step holding something other than an object is
    // replaced and its old value lost: storing spec/page/top_cm into {"spec": "x"} leaves {"spec":
    // {"page": {"top_cm": ...}}}.
    Json& next = (*cur)[path[i]];
    if (!next.is_object()) next = Json::object();
    cur = &next;
  }
  (*cur)[path.back()] = std::move(value);
}

// --- the rows -------------------------------------------------------------------------------

const std::vector<EditField>& EDIT_FIELDS() {
  // Each row holds a label, the key paths where its value may be found, and a kind. The order of
  // the paths matters: _confirm_edits writes to the first one and picks the way of reading the
  // typed text from that path's last key. A new path put in front therefore changes both where an
  // edit lands and how it is read, while later paths serve as sources only. For example, the
  // abstract title may show the abstract's own font, but an edit goes to abstract_title.
  static const std::vector<EditField> rows = {
      {"正文字体",
       {{"levels", "body", "zh_font"}, {"spec", "body", "zh_font"}, {"spec", "body", "font"}, {"body", "font"}},
       "text"},
      {"正文字号",
       {{"levels", "body", "sz"}, {"levels", "body", "size"}, {"spec", "body", "sz"}, {"spec", "body", "size"}},
       "text"},
      {"正文行距(磅)",
       {{"levels", "body", "line_val"}, {"spec", "body", "line_val"}, {"body", "line_val"}, {"body", "line"}},
       "text"},
      {"首行缩进(字符)",
       {{"levels", "body", "indent_chars"},
        {"spec", "body", "indent_chars"},
        {"body", "indent_chars"},
        {"body", "firstLineChars"}},
       "text"},
      {"一级标题字体",
       {{"levels", "1", "zh_font"}, {"spec", "h1", "zh_font"}, {"spec", "h1", "font"}, {"headings", "1", "font"}},
       "text"},
      {"一级标题字号",
       {{"levels", "1", "sz"}, {"levels", "1", "size"}, {"spec", "h1", "sz"}, {"spec", "h1", "size"}},
       "text"},
      {"一级标题对齐", {{"levels", "1", "align"}, {"spec", "h1", "align"}}, "align"},
      {"二级标题字体",
       {{"levels", "2", "zh_font"}, {"spec", "h2", "zh_font"}, {"spec", "h2", "font"}, {"headings", "2", "font"}},
       "text"},
      {"二级标题字号",
       {{"levels", "2", "sz"}, {"levels", "2", "size"}, {"spec", "h2", "sz"}, {"spec", "h2", "size"}},
       "text"},
      {"三级标题字体",
       {{"levels", "3", "zh_font"}, {"spec", "h3", "zh_font"}, {"spec", "h3", "font"}, {"headings", "3", "font"}},
       "text"},
      {"三级标题字号",
       {{"levels", "3", "sz"}, {"levels", "3", "size"}, {"spec", "h3", "sz"}, {"spec", "h3", "size"}},
       "text"},
      {"页边距 上(厘米)", {{"spec", "page", "top_cm"}, {"page", "top"}}, "text"},
      {"页边距 下(厘米)", {{"spec", "page", "bottom_cm"}, {"page", "bottom"}}, "text"},
      {"页边距 左(厘米)", {{"spec", "page", "left_cm"}, {"page", "left"}}, "text"},
      {"页边距 右(厘米)", {{"spec", "page", "right_cm"}, {"page", "right"}}, "text"},
      {"参考文献格式", {{"levels", "reference"}, {"spec", "reference"}, {"refExample"}, {"reference"}}, "ref"},
      {"摘要标题字体",
       {{"levels", "abstract_title", "zh_font"}, {"spec", "abstract_title", "zh_font"}, {"levels", "abstract", "zh_font"}},
       "text"},
      {"摘要标题字号",
       {{"levels", "abstract_title", "sz"},
        {"levels", "abstract_title", "size"},
        {"spec", "abstract_title", "sz"},
        {"levels", "abstract", "sz"}},
       "text"},
      {"摘要正文字体", {{"levels", "abstract", "zh_font"}, {"spec", "abstract", "zh_font"}}, "text"},
      {"摘要正文字号",
       {{"levels", "abstract", "sz"}, {"levels", "abstract", "size"}, {"spec", "abstract", "sz"}},
       "text"},
      {"摘要正文行距(磅)", {{"levels", "abstract", "line_val"}, {"spec", "abstract", "line_val"}}, "text"},
      {"致谢标题字体",
       {{"levels", "ack_title", "zh_font"}, {"spec", "ack_title", "zh_font"}, {"levels", "ack", "zh_font"}},
       "text"},
      {"致谢标题字号",
       {{"levels", "ack_title", "sz"},
        {"levels", "ack_title", "size"},
        {"spec", "ack_title", "sz"},
        {"levels", "ack", "sz"}},
       "text"},
      {"致谢正文字体", {{"levels", "ack", "zh_font"}, {"spec", "ack", "zh_font"}}, "text"},
      {"附录标题字体",
       {{"levels", "appendix_title", "zh_font"},
        {"spec", "appendix_title", "zh_font"},
        {"levels", "appendix", "zh_font"}},
       "text"},
      {"附录标题字号",
       {{"levels", "appendix_title", "sz"},
        {"levels", "appendix_title", "size"},
        {"spec", "appendix_title", "sz"},
        {"levels", "appendix", "sz"}},
       "text"},
  };
  return rows;
}

// --- reading what was typed ------------------------------------------------------------------

bool _is_number_text(std::string_view text) { return pyc::parse_float(pyc::strip(text)).has_value(); }

// The result is in points, not half-points. The tries run from strict to loose: a number, an exact
// table name, then a name found inside a longer text, so "12" is taken as 12 points before any
// name is looked for.
std::optional<double> _cn_size_to_pt(const std::optional<std::string>& text) {
  const std::string t = pyc::strip(text.value_or(""));
  if (t.empty()) return std::nullopt;
  if (auto n = pyc::parse_float(t)) return n;
  if (auto exact = size_points(t)) return exact;
  for (std::string_view name : SMALL_NAMES)
    if (t.find(name) != std::string::npos) return size_points(name);  // 小七 names none
  // The first table entry contained in the text wins, so the table's order decides when several
  // names fit.
  for (const SizePt& s : _CN_SIZE_PT)
    if (t.find(s.name) != std::string::npos) return s.pt;
  return std::nullopt;
}

std::optional<std::string> _margin_mirror_key(const KeyPath& path) {
  // Only a three-key path of the form spec/page/x has a twips twin; the older page/top style of
  // path gives none.
  if (path.size() != 3 || path[0] != "spec" || path[1] != "page") return std::nullopt;
  for (const MarginTwips& m : _MARGIN_TWIPS)
    if (m.cm_key == path[2]) return std::string(m.twips_key);
  return std::nullopt;
}

std::optional<std::string> _margin_twips_text(std::string_view cm_text) {
  const std::optional<double> cm = pyc::parse_float(pyc::strip(cm_text));
  if (!cm) return std::nullopt;
  const double twips = *cm * _TWIPS_PER_CM;
  // The range is checked before the cut to a whole number, since converting a double that does not
  // fit 64 bits is undefined. The fraction of a twip is dropped.
  if (!std::isfinite(twips) || !fits_int64(twips)) return std::nullopt;
  return pyc::str(pyc::trunc_int(twips));
}

std::vector<ProfileEdit> _confirm_edits(const std::vector<FieldEntry>& entries, const std::vector<std::string>& typed) {
  std::vector<ProfileEdit> edits;
  // Entries and typed texts are paired by position, so both must follow the row order; a surplus
  // on either side is ignored.
  for (std::size_t i = 0; i < entries.size() && i < typed.size(); ++i) {
    const FieldEntry& e = entries[i];
    // The reference row only reports whether a format was found, and an entry without paths has
    // nowhere to store an edit.
    if (e.kind == "ref" || e.candidates.empty()) continue;
    const std::string t = pyc::strip(typed[i]);
    // An untouched or emptied box makes no edit, so clearing a box keeps the extracted value
    // instead of deleting it.
    if (t == e.init_text || t.empty()) continue;
    const KeyPath& first = e.candidates.front();
    if (e.kind == "align") {
      // The profile holds alignment codes while the page shows labels, so a label is turned back
      // into its code. A text without a code is passed on as typed.
      const std::optional<std::string_view> code = table_get(ALIGN_CODE, t);
      edits.emplace_back(first, code ? std::string(*code) : t);
      continue;
    }
    const std::string& key = first.back();
    // Sizes are stored in half-points: 10.5 points becomes "21". Here the value is rounded, so
    // 10.3 points (20.6) also gives "21", whereas _m_sz cuts and would give 20. A text that names
    // no size is skipped and the extracted size stays.
    if (key == "sz") {
      const std::optional<double> pt = _cn_size_to_pt(t);
      if (!pt) continue;
      const double half = *pt * 2;
      // A size beyond whole half-points names none.
      if (!std::isfinite(half) || !fits_int64(half)) continue;
      edits.emplace_back(first, pyc::str(pyc::round_int(half)));
    } else if (is_num_field(key)) {
      // An unreadable number is dropped without a message, and the row keeps its extracted value.
      // A readable one is passed on as the typed text, not reformatted.
      if (!_is_number_text(t)) continue;
      edits.emplace_back(first, t);
      // Some numbers mean little without a neighbouring key, so a second edit under the same
      // parent goes with them. Changing only the last key of the path finds that neighbour:
      // levels/body/line_val leads to levels/body/line_rule.
      KeyPath companion = first;
      if (key == "indent_chars") {
        companion.back() = "indent_type";
        edits.emplace_back(companion, "first");
      } else if (key == "line_val") {
        // The row asks for points, so the rule must become exact. Under a rule left at auto, the
        // same number would be read as a multiple of the line height.
        companion.back() = "line_rule";
        edits.emplace_back(companion, "exact");
      }
    } else {
      edits.emplace_back(first, t);
    }
  }
  return edits;
}

std::string _n_cmt(const Json& profile) {
  const Json& v = pyc::json::member(profile, "comment_count");
  // Covers a missing key, null, 0 and empty values in one step, so the branches below deal with
  // real content.
  if (!pyc::json::truthy(v)) return "0";
  if (v.is_boolean()) return "1";  // int(True)
  // Unsigned values are printed as such, because one above 2^63 - 1 would turn negative if read as
  // a signed integer.
  if (v.is_number_integer()) return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>())
                                                           : pyc::str(v.get<std::int64_t>());
  if (v.is_number_float()) {
    const double x = v.get<double>();
    // Infinity and NaN have no whole part to print. A finite value too large for 64 bits is
    // printed from the double itself, so 1e20 gives 1 followed by twenty zeros.
    if (!std::isfinite(x)) return "0";
    if (fits_int64(x)) return pyc::str(pyc::trunc_int(x));
    return pyc::fmt_fixed(std::trunc(x), 0);
  }
  // A text that is no whole number counts as no comments.
  if (v.is_string()) return pyc::parse_int_digits(v.get_ref<const std::string&>()).value_or("0");
  return "0";
}

// --- the page -------------------------------------------------------------------------------

std::pair<bool, std::vector<ProfileEdit>> App::_profile_confirm_dialog(const Json& profile) {
  // The page's outcome, shared with the button callbacks. ok starts as false, so a window closed
  // in any way other than the confirm button counts as a refusal.
  struct Result {
    bool ok = false;
    std::vector<ProfileEdit> edits;
  };
  auto result = std::make_shared<Result>();
  // Worked out before the window is made, so a failure here leaves no window to clean up.
  const std::string n_cmt = _n_cmt(profile);
  const std::vector<std::string> summary = _profile_summary(profile);

  const std::string top = _dialog_window(root, "confirm", "学校模板要求 · 请确认", std::make_pair(620, 620), 90, 30);
  // The leading "::" puts the variables in Tcl's global namespace. The first page's rows use
  // ::qm_confirm1_0, ::qm_confirm1_1 and so on.
  const std::string var_base = "::qm_confirm" + std::to_string(++next_page) + "_";
  // Declared outside the try block because the confirm callback refers to it and the clean-up
  // after the wait still needs the names.
  std::vector<TkVar> vars;
  try {
    const std::string h1 = child(top, "title");
    call({"label", h1, "-text", "已提取出学校模板的格式要求", "-font", font(F_DIALOG_TITLE), "-foreground", INK,
          "-background", PAPER});
    call({"pack", h1, "-pady", pad(14, 2)});
    const std::string h2 = child(top, "sub");
    call({"label", h2, "-text", "请核对是否与学校规定一致；如有不准，可直接修改后确认。", "-font", font(F_SMALL),
          "-foreground", MUTED, "-background", PAPER});
    call({"pack", h2, "-pady", pad(0, 6)});

    // A count of zero or below takes the warning note, which tells the user that the requirements
    // come from styles or general rules.
    const bool green = n_cmt != "0" && n_cmt.front() != '-';
    const std::string src_note = child(top, "source");
    call({"frame", src_note, "-background", green ? "#eef4ea" : "#fbeae8", "-highlightthickness", 1,
          "-highlightbackground", green ? "#b9cdaa" : "#e0b4ae"});
    call({"pack", src_note, "-fill", "x", "-padx", 16, "-pady", pad(0, 6)});
    const std::string note = child(src_note, "text");
    call({"label", note, "-text",
          green ? "已读取学校模板批注 " + n_cmt + " 条 —— 以下要求以【批注】为准（最权威）。"
                : "该模板【未检测到批注】。学校批注是最权威的格式要求；无批注时以下要求来自模板样式定义 / "
                  "通用规范，可能与学校规定有出入，请仔细核对后再确认。",
          "-background", green ? "#eef4ea" : "#fbeae8", "-foreground", green ? "#3f6b35" : "#9e3b30", "-font",
          font(F_SMALL), "-justify", "left", "-anchor", "w", "-wraplength", 560});
    call({"pack", note, "-fill", "x", "-padx", 10, "-pady", 6});

    const std::string sum_box = child(top, "summary");
    call({"frame", sum_box, "-background", PANEL, "-highlightthickness", 1, "-highlightbackground", LINE});
    call({"pack", sum_box, "-fill", "x", "-padx", 16, "-pady", 3});
    const std::string sum_txt = child(sum_box, "text");
    call({"text", sum_txt, "-height", 6, "-wrap", "word", "-background", "#fbf8f1", "-foreground", INK, "-font",
          font(F_SMALL), "-relief", "flat", "-padx", 10, "-pady", 6});
    call({"pack", sum_txt, "-fill", "x"});
    std::string joined;
    for (std::size_t i = 0; i < summary.size(); ++i) joined += (i ? "\n" : "") + summary[i];
    // The text has to go in before the widget is disabled, since a disabled Tk text ignores
    // inserts from the program as well as from the user.
    call({sum_txt, "insert", "1.0", joined});
    call({sum_txt, "configure", "-state", "disabled"});

    const std::string hint = child(top, "hint");
    call({"label", hint, "-text", "如需修正，直接修改下列项目（留空表示保持提取结果）", "-font", font(F_SMALL),
          "-foreground", ACCENT, "-background", PAPER});
    call({"pack", hint, "-anchor", "w", "-padx", pad(18, 0), "-pady", pad(8, 2)});

    // Packed before the form area: the buttons keep their room when the page is made lower.
    const std::string btns = child(top, "buttons");
    call({"frame", btns, "-background", PAPER});
    call({"pack", btns, "-side", "bottom", "-fill", "x", "-pady", 10});

    const std::string form_area = child(top, "form_area");
    call({"frame", form_area, "-background", PAPER});
    call({"pack", form_area, "-fill", "both", "-expand", 1, "-padx", pad(18, 0), "-pady", 3});
    const DialogBody scroll = _dialog_scroll_body(form_area);
    const std::string& canvas = scroll.canvas;
    const std::string& form = scroll.form;

    std::vector<FieldEntry> entries;
    const auto& rows = EDIT_FIELDS();
    // Sized once before the loop: vars, entries and the rows share one index, and the reference
    // taken to each variable stays valid because the vector does not grow again.
    vars.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const EditField& row = rows[i];
      const int r = static_cast<int>(i);
      const std::string lbl = child(form, "label");
      call({"label", lbl, "-text", row.label, "-font", font(F_SMALL), "-foreground", INK, "-background", PAPER});
      call({"grid", lbl, "-row", r, "-column", 0, "-sticky", "e", "-padx", pad(0, 10), "-pady", 3});
      const std::string cur = _field_value(profile, row.candidates);
      TkVar& var = vars[i];
      const std::string w = child(form, "value");
      std::string kind = "text";
      if (row.kind == "align") {
        kind = "align";
        // A code without a label is shown as it stands. The box is read-only, so the user can
        // replace it only by choosing one of the listed labels.
        const std::optional<std::string_view> label = table_get(ALIGN_DISPLAY, cur);
        var.create(var_base + std::to_string(i), label ? std::string(*label) : cur);
        std::vector<Value> choices;
        for (const auto& [code, shown] : ALIGN_DISPLAY) choices.emplace_back(shown);
        call({"ttk::combobox", w, "-textvariable", var.name(), "-width", 20, "-font", font(F_SMALL), "-state",
              "readonly", "-values", Value::list(choices)});
      } else if (row.kind == "ref") {
        kind = "ref";
        bool has_ref = false;
        // One filled path is enough, whatever the others hold.
        for (const KeyPath& path : row.candidates) has_ref = has_ref || holds_ref(_deep_get(profile, path));
        var.create(var_base + std::to_string(i), has_ref ? "已提取" : "未提取（按通用规范检查）");
        call({"entry", w, "-textvariable", var.name(), "-width", 28, "-font", font(F_SMALL), "-relief", "flat", "-bd",
              0, "-background", PAPER, "-disabledbackground", PAPER, "-state", "disabled", "-disabledforeground",
              has_ref ? OKC : MUTED});
      } else {
        var.create(var_base + std::to_string(i), cur);
        call({"entry", w, "-textvariable", var.name(), "-width", 22, "-font", font(F_SMALL), "-relief", "solid",
              "-bd", 1});
      }
      call({"grid", w, "-row", r, "-column", 1, "-sticky", "w", "-pady", 3});
      // The starting text is read back from the variable, so it is what the user sees and not what
      // the profile stores. With an alignment's code here instead of its label, an untouched row
      // would look like a change in _confirm_edits.
      entries.push_back({row.candidates, kind, var.get()});
    }

    // entries is copied, so it must be complete by this point. vars is held by reference, which
    // works because this function stays in the wait below for as long as the buttons exist.
    const auto on_confirm = [result, entries, &vars, top] {
      std::vector<std::string> typed;
      typed.reserve(vars.size());
      // The variables are read, and the edits made, before the window is destroyed, since its
      // destruction ends the wait and lets the function go on to unset them.
      for (const TkVar& v : vars) typed.push_back(v.get());
      result->edits = _confirm_edits(entries, typed);
      result->ok = true;
      call({"destroy", top});
    };
    const auto on_cancel = [result, top] {
      result->ok = false;
      call({"destroy", top});
    };
    const std::string ok_btn = child(btns, "ok");
    call({"ttk::button", ok_btn, "-text", "确认，使用此要求", "-style", "Primary.TButton", "-command",
          command(ok_btn, on_confirm)});
    call({"pack", ok_btn, "-side", "left", "-padx", 6});
    const std::string cancel_btn = child(btns, "cancel");
    call({"ttk::button", cancel_btn, "-text", "放弃（不使用画像）", "-command", command(cancel_btn, on_cancel)});
    call({"pack", cancel_btn, "-side", "left", "-padx", 6});

    // Runs from the event loop, which the wait below keeps going, so the form is scrolled to its
    // top after the page has been built. The path is captured by copy because scroll belongs to
    // the try block.
    after(top, 10, [canvas] { call({canvas, "yview", "moveto", 0}); });
    // Handles events until the window is gone; the lines after it can therefore rely on the result
    // being final.
    call({"tkwait", "window", top});
  } catch (...) {
    _drop_dialog(top);  // a half-built page goes with its grab
    throw;
  }
  // Done after the window is destroyed, when no entry is tied to the variables any more. Tcl
  // globals would otherwise outlive the page, and each new page would add its own set.
  for (const TkVar& v : vars)
    if (!v.name().empty()) call({"unset", "-nocomplain", v.name()});
  // A refusal carries no edits. Confirming without changes also gives an empty list, so callers
  // must look at the flag to tell the two apart.
  if (!result->ok) return {false, {}};
  return {true, result->edits};
}

}  // namespace gui
