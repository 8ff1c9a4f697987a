// The main window: its construction and state, the frame around the two
// cards, the delivery panel, the file rows and the template card, the left
// card and the step timeline.
#include <algorithm>
#include <atomic>
#include <memory>

#include "gui.hpp"

namespace gui {

namespace {

// Space before and after a widget: pad(0, 8) leaves none on the left or top and 8 pixels on the
// right or bottom.
Value pad(int a, int b) { return Value::list({a, b}); }

// A fixed family and size that neither scaling nor substitution touches.
Value fixed_font(std::string_view family, int size, bool bold = false) {
  // Builds a literal Tk font description, family then size then an optional "bold". It has no
  // entry in the font table, which is why _apply_scale does not reach it.
  std::vector<Value> words = {family, size};
  if (bold) words.push_back("bold");
  return Value::list(words);
}

// Gives each App its own number, which becomes part of its Tcl variable names, so that two windows
// in one process do not share state.
std::atomic<int> next_window{0};

}  // namespace

// --- construction -------------------------------------------------------------------

const std::vector<App::StepDef>& App::step_defs() {
  // The order is the order of the steps on screen. step_desc must hold an entry at each of these
  // positions, since _build_timeline pairs the two lists by index.
  static const std::vector<StepDef> defs = {
      {"profile", "提取学校模板要求"},
      {"check", "论文格式检查"},
      {"fix", "选交付方式（只批注 / 只修正 / ①+② 都要）"},
  };
  return defs;
}

const std::vector<std::string>& App::step_desc() {
  // Matched to step_defs by position, not by key; a step added or moved there needs the same
  // change here.
  static const std::vector<std::string> desc = {
      "识别字号、页边距与格式规范",
      "生成格式检查报告，不动文件",
      "可三选一：只批注不改原稿、一键修正、或 ①+② 都要",
  };
  return desc;
}

// The named fonts must already exist, because the styles and widgets built here call font(). The
// handlers registered along the way capture this object, so it has to outlive the window's
// bindings and timers.
App::App(std::string root_path, Hooks hooks) : root(std::move(root_path)), hooks_(std::move(hooks)) {
  // The first window gets "::qm_w1_"; the leading colons place the variables in Tcl's global
  // namespace.
  var_prefix_ = "::qm_w" + std::to_string(++next_window) + "_";
  call({"wm", "title", root, "Quillmarr · 导师版"});
  const long long sw = call({"winfo", "screenwidth", root}).integer();
  const long long sh = call({"winfo", "screenheight", root}).integer();
  // Size and minimum size alike stay within the screen and its frame room.
  const auto [room_w, room_h] = _screen_room(root);
  // The smallest of the design size, a share of the screen and the available room wins. A 1366 by
  // 768 screen gives at most 1174 by 675, while 1920 by 1080 is held to 1180 by 880, in both cases
  // less if the room is smaller.
  const long long w = std::min<long long>({1180, sw * 86 / 100, room_w});
  const long long h = std::min<long long>({880, sh * 88 / 100, room_h});
  call({"wm", "geometry", root, std::to_string(w) + "x" + std::to_string(h)});
  // The minimum is limited by the room as well; otherwise a small screen could be forced to hold a
  // window larger than itself.
  call({"wm", "minsize", root, std::min<long long>(1040, room_w), std::min<long long>(660, room_h)});
  try {
    std::error_code ec;
    if (auto icon = ICON(); icon && std::filesystem::is_regular_file(*icon, ec)) {
      // The image name is kept as a member, and a failure at any point clears it again. The icon
      // is cosmetic, so nothing here may stop the window from opening.
      _icon_photo = call({"image", "create", "photo", "-file", icon->string()}).text();
      call({"wm", "iconphoto", root, "-default", *_icon_photo});
    }
  } catch (...) {
    _icon_photo.reset();  // the toolkit's default icon stays
  }
  // With no remembered factor, the first measurable resize always passes the threshold in
  // _on_resize and sets the font scale.
  _last_scale.reset();
  bind(root, "<Configure>", {}, [this](const Fields&) {
    _on_resize();
    return false;
  });

  // Creates the Tcl variable behind a member, for example "::qm_w1_thesis_path" in the first
  // window. The widgets are tied to these variables by name, so they are created before
  // _build_widgets runs.
  const auto var = [this](TkVar& v, const char* name, const Value& initial) {
    v.create(var_prefix_ + name, initial);
  };
  var(thesis_path, "thesis_path", "");
  var(template_path, "template_path", "");
  var(profile_path, "profile_path", "");
  var(input_mode, "input_mode", "template");
  // 1 is a checkbutton's default "on" value, so the three-line table option starts ticked.
  var(three_line_var, "three_line", 1);
  var(author_var, "author", "Quillmarr·导师版");
  var(status_var, "status", "请按步骤操作");
  var(profile_info_var, "profile_info", "已载入模板格式");

  // Styles come before the widgets that name them, and the restoring calls come after both, when
  // variables and widgets exist to receive the saved state.
  _build_style();
  _build_widgets();
  _restore_template_lock();
  _restore_manual_config();
  // Runs from the event loop, which gives the window time to appear before this extra step begins.
  after(root, 800, [this] { _maybe_auto_shortcut(); });
}

// --- the frame ----------------------------------------------------------------------

std::string App::_link(const std::string& parent, const std::string& text, Action cmd) {
  // The label is created but not placed; the caller packs the returned path. The top bar calls
  // this several times with the same parent, so it relies on child() giving a new path each time.
  const std::string lbl = child(parent, "link");
  call({"label", lbl, "-text", text, "-background", PAPER, "-foreground", ACCENT, "-font", fixed_font("KaiTi", 13),
        "-cursor", "hand2", "-padx", 0, "-pady", 0});
  // The action is moved into the handler, which then owns it for as long as the binding lasts.
  bind(lbl, "<Button-1>", {}, [cmd = std::move(cmd)](const Fields&) {
    cmd();
    return false;
  });
  bind(lbl, "<Enter>", {}, [lbl](const Fields&) {
    call({lbl, "configure", "-foreground", "#33465c"});
    return false;
  });
  bind(lbl, "<Leave>", {}, [lbl](const Fields&) {
    call({lbl, "configure", "-foreground", ACCENT});
    return false;
  });
  return lbl;
}

// Fits the content frame to the canvas. It runs on Configure events of both and itself changes the
// frame's size, which may cause another run; that ends once the computed sizes stop changing.
void App::_sync_body() {
  const long long w = call({"winfo", "width", _body_cv}).integer();
  const long long h = call({"winfo", "height", _body_cv}).integer();
  // A canvas not yet laid out reports a size of 1, which must not be forced onto the content.
  if (w > 2) call({_body_cv, "itemconfigure", _body_win, "-width", w});
  const long long req = call({"winfo", "reqheight", _body_main}).integer();
  // The content is at least as tall as the canvas. In a canvas 600 high, content needing 500 is
  // stretched to 600 so the cards fill the window, while content needing 750 keeps 750 and can be
  // scrolled.
  if (h > 2) call({_body_cv, "itemconfigure", _body_win, "-height", std::max(req, h)});
  // Measured last, after the item has its new width and height.
  call({_body_cv, "configure", "-scrollregion", call({_body_cv, "bbox", "all"})});
}

// Receives wheel events through the binding on "all", so the widget can be any in the application,
// including one in a dialog.
void App::_on_wheel(const std::string& w, const std::string& num, const std::string& delta) {
  std::string cls;
  try {
    cls = call({"winfo", "class", w}).text();
  } catch (const TclError&) {
    return;  // the widget is gone
  }
  // Text, Listbox and Canvas widgets are left to their own scrolling; otherwise one turn of the
  // wheel would move both them and the page. The page's own canvas is the exception, because it is
  // the one scrolled here.
  if ((cls == "Text" || cls == "Listbox" || cls == "Canvas") && w != _body_cv) return;
  const int steps = _wheel_steps_event(num, delta);
  if (steps == 0) return;
  // A widget under another toplevel belongs to a dialog, and turning the wheel there must not move
  // the main page behind it.
  if (call({"winfo", "toplevel", w}).text() != call({"winfo", "toplevel", root}).text()) {
    _wheel_in_dialog(w, num, steps);
    return;
  }
  try {
    // The content may have grown since the last sync; a stale region would stop the scroll short
    // of its end.
    call({_body_cv, "configure", "-scrollregion", call({_body_cv, "bbox", "all"})});
  } catch (const TclError&) {
    // the scroll is made all the same
  }
  call({_body_cv, "yview", "scroll", steps, "units"});
}

void App::_wheel_in_dialog(const std::string& w, const std::string& num, int steps) {
  // A widget with a wheel binding of its own has scrolled already.
  const char* seq = num == "4" ? "<Button-4>" : num == "5" ? "<Button-5>" : "<MouseWheel>";
  // Asked without a script, Tk's bind returns the one already attached, or an empty string if
  // there is none. The sequence must be the one that delivered this event, which is why it is
  // rebuilt from the button number.
  if (!call({"bind", w, seq}).text().empty()) return;
  const std::string top = call({"winfo", "toplevel", w}).text();
  // Climbs from the widget through its parents and scrolls the first canvas found. The climb ends
  // at the toplevel, so in a dialog without a canvas on that path the wheel does nothing.
  for (std::string at = w; !at.empty() && at != top; at = call({"winfo", "parent", at}).text()) {
    if (call({"winfo", "class", at}).text() != "Canvas") continue;
    call({at, "yview", "scroll", steps, "units"});
    return;
  }
}

// Lays out the root from top to bottom with pack, where order matters: widgets packed earlier
// claim their space first. The member paths filled in here are what later refreshes use to find
// the widgets.
void App::_build_widgets() {
  call({root, "configure", "-background", PAPER});
  // Only creates the frame; placing it is left to the caller, since some frames are packed and
  // others are gridded or put in a canvas.
  const auto frame = [](const std::string& parent, std::string_view name, std::string_view bg) {
    const std::string f = child(parent, name);
    call({"frame", f, "-background", bg});
    return f;
  };
  // Creates and packs at once, unlike the frame helper, because a separator goes to the right side
  // between two links.
  const auto separator = [](const std::string& parent) {
    const std::string s = child(parent, "sep");
    call({"label", s, "-text", "｜", "-background", PAPER, "-foreground", "#c9c0ae", "-font",
          fixed_font("Microsoft YaHei", 12)});
    call({"pack", s, "-side", "right", "-padx", pad(0, 8)});
  };

  const std::string topbar = frame(root, "topbar", PAPER);
  call({"pack", topbar, "-fill", "x", "-padx", 20, "-pady", pad(10, 0)});
  const std::string spacer = child(topbar, "spacer");
  call({"label", spacer, "-text", "", "-background", PAPER});
  // Takes up the free width of the bar, leaving the links at the right edge.
  call({"pack", spacer, "-side", "left", "-expand", 1});
  // Widgets packed to the right fill inwards from the edge, so the links are created in reverse:
  // 反馈 ends up outermost, then 帮助, then 关于. On screen they read 关于, 帮助, 反馈 from left to right.
  call({"pack", _link(topbar, "反 馈", [this] { _feedback_dialog(); }), "-side", "right"});
  separator(topbar);
  call({"pack", _link(topbar, "帮 助", [this] { show_help(root); }), "-side", "right"});
  separator(topbar);
  call({"pack", _link(topbar, "关 于", [this] { show_about(root); }), "-side", "right", "-padx", pad(0, 8)});

  const std::string header = frame(root, "header", PAPER);
  call({"pack", header, "-fill", "x", "-padx", 20, "-pady", pad(14, 6)});
  const std::string title_row = frame(header, "title_row", PAPER);
  call({"pack", title_row, "-anchor", "center"});
  const std::string title = child(title_row, "title");
  call({"label", title, "-text", "Q u i l l m a r r", "-background", PAPER, "-foreground", INK, "-font",
        font(F_TITLE)});
  call({"pack", title, "-side", "left"});
  const std::string badge = child(title_row, "badge");
  call({"frame", badge, "-background", CINNABAR, "-padx", 9, "-pady", 2});
  call({"pack", badge, "-side", "left", "-padx", pad(10, 0)});
  const std::string badge_text = child(badge, "text");
  call({"label", badge_text, "-text", "导师版", "-background", CINNABAR, "-foreground", "#ffffff", "-font",
        fixed_font("Microsoft YaHei", 12, true)});
  call({"pack", badge_text});
  const std::string subtitle = child(header, "subtitle");
  call({"label", subtitle, "-text", "QUILLMARR · 导师专用 · 高校论文格式规范引擎", "-background", PAPER,
        "-foreground", "#8b8378", "-font", font(F_SUBTITLE)});
  call({"pack", subtitle, "-anchor", "center", "-pady", pad(6, 0)});
  const std::string rule = child(root, "rule");
  call({"frame", rule, "-background", CINNABAR, "-height", 2});
  call({"pack", rule, "-fill", "x", "-padx", 20});

  const std::string body = frame(root, "body", PAPER);
  call({"pack", body, "-fill", "both", "-expand", 1, "-padx", 20, "-pady", 14});
  _body_cv = child(body, "cv");
  // Uses the same increment as _scroll_frame, so one wheel step moves the page as far as it moves
  // a dialog.
  call({"canvas", _body_cv, "-background", PAPER, "-highlightthickness", 0, "-yscrollincrement", WHEEL_INCREMENT});
  const std::string sb = child(body, "sb");
  call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", Value::list({_body_cv, "yview"}), "-style",
        "Vertical.TScrollbar"});
  // The scrollbar is packed before the canvas, so when the window gets narrow it is the canvas
  // that shrinks and not the bar that vanishes.
  call({"pack", sb, "-side", "right", "-fill", "y"});
  // Completes the link in the other direction: the scrollbar's command moves the canvas, and this
  // moves the thumb when the canvas scrolls by other means.
  call({_body_cv, "configure", "-yscrollcommand", Value::list({sb, "set"})});
  call({"pack", _body_cv, "-side", "left", "-fill", "both", "-expand", 1});
  _body_main = frame(_body_cv, "main", PAPER);
  // _sync_body needs the id of this window item to resize the content frame.
  _body_win = call({_body_cv, "create", "window", 0, 0, "-window", _body_main, "-anchor", "nw"}).text();
  // The shared uniform group keeps both columns equally wide whatever their content asks for, and
  // each is at least 470 pixels.
  for (int col : {0, 1})
    call({"grid", "columnconfigure", _body_main, col, "-weight", 1, "-uniform", "half", "-minsize", 470});
  // Hands the row any extra height that _sync_body gives the frame, so both cards reach down to
  // the same line.
  call({"grid", "rowconfigure", _body_main, 0, "-weight", 1});
  const std::string left = frame(_body_main, "left", PAPER);
  call({"grid", left, "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", pad(0, 12)});
  const std::string right = frame(_body_main, "right", PAPER);
  call({"grid", right, "-row", 0, "-column", 1, "-sticky", "nsew"});

  _build_left(left);
  _build_right(right);
  // Both are watched because either can change alone: the content grows when a row appears or
  // wraps, and the canvas changes with the window.
  for (const std::string& w : {_body_main, _body_cv})
    bind(w, "<Configure>", {}, [this](const Fields&) {
      _sync_body();
      return false;
    });
  // A binding on "all" covers the whole application, so it is made once per App. The flag keeps
  // another run of this method from registering the handler again, which could scroll twice per
  // notch.
  if (!_wheel_bound) {
    for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"})
      bind("all", seq, {"%W", "%b", "%D"}, [this](const Fields& f) {
        _on_wheel(f.at(0), f.at(1), f.at(2));
        return false;
      });
    _wheel_bound = true;
  }

  const std::string footer = frame(root, "footer", PAPER);
  // Widgets packed to the bottom stack upwards: the footer is lowest, the thin rule sits above it
  // and the status bar above that.
  call({"pack", footer, "-side", "bottom", "-fill", "x", "-pady", pad(0, 18)});
  const std::string foot_line = child(footer, "line");
  call({"label", foot_line, "-text", "Quillmarr · 导师版 — 本机处理，文件不会上传任何服务器", "-background", PAPER,
        "-foreground", MUTED, "-font", font(F_FOOT)});
  call({"pack", foot_line});
  const std::string foot_row = frame(footer, "row", PAPER);
  call({"pack", foot_row, "-pady", pad(3, 0)});
  call({"pack", _site_label(foot_row), "-side", "left", "-padx", pad(6, 0)});
  const std::string foot_rule = child(root, "footrule");
  call({"frame", foot_rule, "-background", LINE, "-height", 1});
  call({"pack", foot_rule, "-fill", "x", "-side", "bottom", "-padx", 20});
  const std::string statusbar = frame(root, "statusbar", PANEL);
  call({"pack", statusbar, "-side", "bottom", "-fill", "x", "-padx", 20, "-pady", pad(6, 6)});
  bar_dot = child(statusbar, "dot");
  call({"label", bar_dot, "-text", "●", "-background", PANEL, "-foreground", OKC, "-font", font(F_FOOT)});
  call({"pack", bar_dot, "-side", "left", "-padx", pad(0, 6)});
  bar_left = child(statusbar, "left");
  call({"label", bar_left, "-text", "Quillmarr · 导师版", "-background", PANEL, "-foreground", MUTED, "-font",
        font(F_FOOT)});
  call({"pack", bar_left, "-side", "left"});
  bar_right = child(statusbar, "right");
  call({"label", bar_right, "-text", "请按步骤操作", "-background", PANEL, "-foreground", MUTED, "-font",
        font(F_FOOT)});
  call({"pack", bar_right, "-side", "right"});

  // Called at the end, when the dot and both labels of the status bar exist.
  _set_bar("idle");
}

// --- the delivery panel ---------------------------------------------------------------

void App::_build_right(const std::string& parent) {
  // The card holds a stretching centre and a caption below it. All the step controls go into the
  // centre, in the order they appear on screen.
  const std::string card = child(parent, "card");
  call({"frame", card, "-background", PANEL, "-highlightthickness", 1, "-highlightbackground", LINE});
  call({"pack", card, "-fill", "both", "-expand", 1});
  const std::string center = child(card, "center");
  call({"frame", center, "-background", PANEL});
  call({"pack", center, "-fill", "both", "-expand", 1});

  const std::string hdr = child(center, "hdr");
  call({"frame", hdr, "-background", PANEL});
  call({"pack", hdr, "-fill", "x", "-padx", 14, "-pady", pad(12, 4)});
  const std::string bar = child(hdr, "bar");
  call({"frame", bar, "-background", ACCENT, "-width", 4, "-height", 15});
  call({"pack", bar, "-side", "left", "-padx", pad(0, 7)});
  const std::string heading = child(hdr, "title");
  call({"label", heading, "-text", "处理步骤", "-background", PANEL, "-foreground", INK, "-font", font(F_CARD_HDR)});
  call({"pack", heading, "-side", "left"});
  // The text is a starting value; the path is kept as a member so the counter can be changed
  // later.
  _step_counter = child(hdr, "counter");
  call({"label", _step_counter, "-text", "1 / 3", "-background", PANEL, "-foreground", MUTED, "-font",
        font(F_FOOT)});
  call({"pack", _step_counter, "-side", "right"});

  _build_timeline(center);

  const std::string mode = child(center, "mode");
  call({"frame", mode, "-background", PANEL});
  call({"pack", mode, "-fill", "x", "-padx", 14, "-pady", pad(2, 6)});
  const std::string mode_lbl = child(mode, "label");
  call({"label", mode_lbl, "-text", "交付方式（三选一：只批注 / 只修正 / ①+② 都要）", "-background", PANEL,
        "-foreground", "#7a4e0e", "-font", font(F_SMALL_B)});
  call({"pack", mode_lbl, "-anchor", "w", "-padx", 2, "-pady", pad(2, 4)});
  const std::string btn_row = child(mode, "buttons");
  call({"frame", btn_row, "-background", PANEL});
  call({"pack", btn_row, "-fill", "x", "-padx", 2, "-pady", pad(0, 2)});
  // Fills the member named by the reference with the new button's path. One key serves as widget
  // name and as mode, and it must match a key tested in _paint_mode_buttons.
  const auto mode_button = [&](std::string& field, const char* text, const char* key) {
    // Assigned before the button is created, because both the widget command and the registration
    // of its action use the path.
    field = child(btn_row, key);
    call({"button", field, "-text", text, "-font", font(F_BODY), "-relief", "flat", "-command",
          command(field, [this, key = std::string(key)] { _set_fix_mode(key); })});
  };
  mode_button(_btn_annotate, "① 只批注·不改原稿", "annotate");
  mode_button(_btn_fix, "② 一键修正·直接改好", "fix");
  mode_button(_btn_both, "③ ①+② 都要", "both");
  // Shows the initial mode; the buttons were created without colours of their own.
  _paint_mode_buttons();
  // Side by side while the three fit the row's width, one under another when
  // they do not: none is ever cut at the card's edge.
  const std::vector<std::string> mode_btns = {_btn_annotate, _btn_fix, _btn_both};
  // Remembers the last arrangement, with no value until the first layout. It is shared because the
  // layout function is copied into the Configure handler, and both copies must see the same state.
  const auto stacked = std::make_shared<std::optional<bool>>();
  const auto lay_out = [btn_row, mode_btns, stacked](long long width) {
    constexpr int GAP = 4;
    // The room needed side by side is the three requested widths plus two gaps. Widths of 150, 160
    // and 100 need 418, so a row 400 wide stacks the buttons and one 420 wide does not. The widths
    // are read afresh each time because font scaling changes them.
    long long need = GAP * static_cast<long long>(mode_btns.size() - 1);
    for (const std::string& b : mode_btns) need += call({"winfo", "reqwidth", b}).integer();
    // A width of 0 or 1 means the row is not measured yet; the buttons are then placed side by
    // side.
    const bool stack = width > 1 && need > width;
    // Without this, each Configure event would grid the buttons again and could set off further
    // events.
    if (*stacked == stack) return;
    *stacked = stack;
    for (std::size_t i = 0; i < mode_btns.size(); ++i) {
      const int n = static_cast<int>(i);
      const bool last = i + 1 == mode_btns.size();
      // Stacked, button n goes to row n of column 0 with a gap above all but the first. Side by
      // side, it goes to column n with a gap on the right of all but the last.
      call({"grid", mode_btns[i], "-row", stack ? n : 0, "-column", stack ? 0 : n, "-sticky", "ew", "-padx",
            pad(0, stack || last ? 0 : GAP), "-pady", pad(stack && i > 0 ? GAP : 0, 0)});
      // Stacked, only column 0 may stretch, so the weights of the other columns are cleared; left
      // in place, they would take width for empty columns. Side by side, each column gets weight
      // 1.
      call({"grid", "columnconfigure", btn_row, n, "-weight", stack && i > 0 ? 0 : 1});
    }
  };
  // Places the buttons at once, before any width is known; the Configure handler corrects the
  // arrangement when the row is measured.
  lay_out(0);
  bind(btn_row, "<Configure>", {"%w"}, [lay_out](const Fields& f) {
    lay_out(Value(f.at(0)).integer());
    return false;
  });

  const std::string statbar = child(center, "statbar");
  call({"frame", statbar, "-background", PANEL});
  call({"pack", statbar, "-fill", "x", "-padx", 14, "-pady", pad(8, 2)});
  status_dot = child(statbar, "dot");
  call({"label", status_dot, "-text", "●", "-background", PANEL, "-foreground", MUTED, "-font", font(F_BODY)});
  call({"pack", status_dot, "-side", "left", "-padx", pad(2, 6)});
  status_lbl = child(statbar, "text");
  // Bound to the variable, so setting status_var changes the text without touching the label.
  call({"label", status_lbl, "-textvariable", status_var.name(), "-background", PANEL, "-foreground", INK, "-font",
        font(F_STAT)});
  call({"pack", status_lbl, "-side", "left"});

  const std::string nav = child(center, "nav");
  call({"frame", nav, "-background", PANEL});
  call({"pack", nav, "-fill", "x", "-padx", 14, "-pady", pad(8, 10)});
  _prev_btn = child(nav, "prev");
  call({"ttk::button", _prev_btn, "-text", "上一步", "-style", "TButton", "-command",
        command(_prev_btn, [this] { _go_prev(); })});
  call({"pack", _prev_btn, "-side", "left"});
  // As for 下一步 below: a double click goes back one step.
  bind(_prev_btn, "<Double-ButtonPress-1>", {}, [](const Fields&) { return true; });
  _next_btn = child(nav, "next");
  // The command is fixed but looks up next_cmd_ on each press, so a redraw can change what the
  // button does without configuring it again.
  call({"ttk::button", _next_btn, "-text", "下一步", "-style", "Primary.TButton", "-command",
        command(_next_btn, [this] {
          // What the last redraw chose; `_run_step` until the first one.
          if (next_cmd_) next_cmd_();
          else _run_step();
        })});
  call({"pack", _next_btn, "-side", "right"});
  // The second press of a double click is no second command: the step the
  // first one started may already have ended and re-enabled the button.
  bind(_next_btn, "<Double-ButtonPress-1>", {}, [](const Fields&) { return true; });

  // Created here but not placed, and neither is the bar inside it, so both stay invisible until
  // they are packed elsewhere.
  _progress_frame = child(center, "progress");
  call({"frame", _progress_frame, "-background", PANEL});
  progress = child(_progress_frame, "bar");
  call({"ttk::progressbar", progress, "-mode", "indeterminate", "-length", 300});

  _right_caption = child(card, "caption");
  call({"label", _right_caption, "-text", "贰 · 处理", "-background", PANEL, "-foreground", "#b8b0a0", "-font",
        font(F_FOOT)});
  call({"pack", _right_caption, "-side", "bottom", "-pady", pad(0, 8)});

  // Comes last, when the paths of the step widgets, buttons and status labels above have been
  // filled in.
  _refresh_wizard();
}

// The mode is stored before the repaint because _paint_mode_buttons reads it from the member. The
// string is taken as given: an unknown one would leave all three buttons unmarked.
void App::_set_fix_mode(const std::string& mode) {
  _fix_mode = mode;
  _paint_mode_buttons();
  _refresh_wizard();
}

void App::_paint_mode_buttons() {
  if (_btn_annotate.empty()) return;  // not built yet
  const auto paint = [this](const std::string& btn, std::string_view key) {
    const bool chosen = _fix_mode == key;
    // The active colours are set along with the normal ones; otherwise the chosen button would
    // lose its look while the pointer is over it.
    call({btn, "configure", "-background", chosen ? CINNABAR : "#efe9db", "-foreground", chosen ? "white" : INK,
          "-activebackground", chosen ? CINNABAR_D : "#ded6c2", "-activeforeground", chosen ? "white" : INK});
  };
  paint(_btn_annotate, "annotate");
  paint(_btn_fix, "fix");
  paint(_btn_both, "both");
}

// --- file rows and the template card ---------------------------------------------------------

std::vector<int> _round_pts(int x1, int y1, int x2, int y2, int r) {
  // Twelve points, clockwise from the top left, for a polygon drawn with smoothing. Each corner
  // point bends the curve towards itself and its neighbours, r away, mark where the bend starts
  // and ends. From (1, 1) to (100, 50) with r = 10 the top edge runs from 11 to 90. Each side
  // should be at least 2r long, or the points overlap.
  return {x1 + r, y1, x2 - r, y1, x2, y1, x2, y1 + r, x2, y2 - r, x2, y2,
          x2 - r, y2, x1 + r, y2, x1, y2, x1, y2 - r, x1, y1 + r, x1, y1};
}

// Builds one file row: an icon, a title with its mark, the buttons, and a description line
// beneath. It returns the outer box, to which the caller can add more rows, and the description
// label, whose text can then be replaced, for instance by a chosen file name.
std::pair<std::string, std::string> App::_file_row(const std::string& parent, const std::string& icon,
                                                   const std::string& title, const std::string& mark,
                                                   std::string_view mark_color, const std::string& desc,
                                                   const std::string& btn_text, Action cmd,
                                                   const std::string& btn2_text, Action cmd2) {
  const std::string box = child(parent, "filerow");
  call({"frame", box, "-background", "#ffffff", "-highlightthickness", 1, "-highlightbackground", "#e3dccb"});
  call({"pack", box, "-fill", "x", "-padx", 14, "-pady", 6});
  const std::string row = child(box, "row");
  call({"frame", row, "-background", "#ffffff"});
  call({"pack", row, "-fill", "x", "-padx", 10, "-pady", pad(8, 4)});
  const std::string ic = child(row, "icon");
  call({"label", ic, "-text", icon, "-background", "#ffffff", "-foreground", CINNABAR, "-font", font(F_ICON),
        "-padx", 7, "-pady", 4, "-highlightthickness", 1, "-highlightbackground", CINNABAR});
  call({"pack", ic, "-side", "left", "-padx", pad(0, 8)});
  const std::string txt = child(row, "txt");
  call({"frame", txt, "-background", "#ffffff"});
  call({"pack", txt, "-side", "left", "-fill", "x", "-expand", 1});
  const std::string tl = child(txt, "tl");
  call({"frame", tl, "-background", "#ffffff"});
  call({"pack", tl, "-fill", "x"});
  const std::string title_lbl = child(tl, "title");
  call({"label", title_lbl, "-text", title, "-background", "#ffffff", "-foreground", INK, "-font",
        font(F_SUBTITLE)});
  call({"pack", title_lbl, "-side", "left"});
  const std::string mark_lbl = child(tl, "mark");
  call({"label", mark_lbl, "-text", " " + mark, "-background", "#ffffff", "-foreground", mark_color, "-font",
        font(F_FOOT)});
  call({"pack", mark_lbl, "-side", "left"});
  const std::string btn_frame = child(row, "buttons");
  call({"frame", btn_frame, "-background", "#ffffff"});
  call({"pack", btn_frame, "-side", "right"});
  const auto button = [&](const std::string& text, Action fn, bool gap) {
    const std::string b = child(btn_frame, "btn");
    // ttk measures button width in characters, so wide Chinese characters are counted double by
    // _btn_display_width. The minimum of 10 keeps short labels from making narrow buttons.
    call({"ttk::button", b, "-text", text, "-width", std::max(10, _btn_display_width(text)), "-style",
          "Ghost.TButton", "-command", command(b, std::move(fn))});
    if (gap) call({"pack", b, "-side", "left", "-padx", pad(0, 6)});
    else call({"pack", b, "-side", "left"});
  };
  // The second button needs both a text and an action. It is packed first and so stands to the
  // left of the main one, with a gap of 6 between them.
  if (!btn2_text.empty() && cmd2) button(btn2_text, std::move(cmd2), true);
  button(btn_text, std::move(cmd), false);
  const std::string name_lbl = child(box, "name");
  call({"label", name_lbl, "-text", desc, "-background", "#ffffff", "-foreground", MUTED, "-font", font(F_FOOT),
        "-anchor", "w", "-justify", "left", "-wraplength", 480});
  call({"pack", name_lbl, "-anchor", "w", "-fill", "x", "-padx", 10, "-pady", pad(0, 8)});
  return {box, name_lbl};
}

// Redraws the rounded note to fit its text. With a canvas 400 wide and a body needing 40 in
// height, the body becomes 396 wide, the outline runs from (1, 1) to (398, 42) and the canvas
// becomes 44 high.
void App::_resize_tpl() {
  const long long w = call({"winfo", "width", _tpl_canvas}).integer();
  // The canvas has not been laid out yet; a later Configure event or the timer set in _build_left
  // brings a usable width.
  if (w <= 2) return;
  call({_tpl_canvas, "itemconfigure", _tpl_win, "-width", w - 4});
  const long long h = call({"winfo", "reqheight", _tpl_body}).integer();
  std::vector<Value> words = {_tpl_canvas, "coords", _tpl_rect};
  for (int v : _round_pts(1, 1, static_cast<int>(w - 2), static_cast<int>(h + 2), 10)) words.push_back(v);
  call(words);
  // Changing the height raises another Configure event, but the height depends only on the body's
  // request, so the next run finds the same value and the process ends.
  call({_tpl_canvas, "configure", "-height", h + 4});
}

// --- the left card ----------------------------------------------------------------------

void App::_build_left(const std::string& parent) {
  // Sections are packed from top to bottom in the order they are created here. Some frames are
  // created without being placed, and their members let later code show them when needed.
  const std::string card = child(parent, "card");
  call({"frame", card, "-background", PANEL, "-highlightthickness", 1, "-highlightbackground", LINE});
  call({"pack", card, "-fill", "both", "-expand", 1});
  // Creates a full-width strip of the card and packs it at once; the caller only fills it.
  const auto section = [&](std::string_view name, std::string_view bg, Value pady) {
    const std::string f = child(card, name);
    call({"frame", f, "-background", bg});
    call({"pack", f, "-fill", "x", "-padx", 14, "-pady", pady});
    return f;
  };
  const auto accent_bar = [](const std::string& parent_frame) {
    const std::string b = child(parent_frame, "bar");
    call({"frame", b, "-background", ACCENT, "-width", 4, "-height", 15});
    call({"pack", b, "-side", "left", "-padx", pad(0, 7)});
  };
  // Leaves the label unplaced, so each caller can choose the side and padding.
  const auto label = [](const std::string& parent_frame, std::string_view name, const std::string& text,
                        std::string_view fg, std::string_view bg, std::string_view role) {
    const std::string l = child(parent_frame, name);
    call({"label", l, "-text", text, "-foreground", fg, "-background", bg, "-font", font(role)});
    return l;
  };

  const std::string hdr = section("hdr", PANEL, pad(12, 6));
  accent_bar(hdr);
  call({"pack", label(hdr, "title", "文件选择", INK, PANEL, F_CARD_HDR), "-side", "left"});
  const std::string offline = label(hdr, "offline", "本机离线", ACCENT, "#e8f0f6", F_FOOT);
  call({offline, "configure", "-padx", 8, "-pady", 2});
  call({"pack", offline, "-side", "right"});

  // The box and the name label are both kept: the label shows what was picked, and the box is the
  // handle for the whole row.
  std::tie(_thesis_box, _thesis_name) =
      _file_row(card, "论", "待处理论文", "必选", CINNABAR, "可多选，或整文件夹批量导入（.docx / .doc / .wps）",
                "选择论文…", [this] { _pick_input(); }, "选择文件夹…", [this] { _pick_folder(); });

  _mode_frame = section("source", PANEL, pad(8, 0));
  accent_bar(_mode_frame);
  call({"pack", label(_mode_frame, "label", "格式来源", INK, PANEL, F_SMALL), "-side", "left"});
  // The two radio buttons share input_mode, so choosing one clears the other. Its initial value
  // "template" matches the first button, which therefore starts selected.
  const auto radio = [&](const char* text, const char* value, Value padx) {
    const std::string r = child(_mode_frame, "radio");
    call({"radiobutton", r, "-text", text, "-value", value, "-variable", input_mode.name(), "-foreground", ACCENT,
          "-background", PANEL, "-font", font(F_SMALL_B), "-activebackground", PANEL, "-command",
          command(r, [this] { _set_input_mode(); })});
    call({"pack", r, "-side", "left", "-padx", padx});
  };
  radio("使用学校模板", "template", pad(10, 4));
  radio("手动填写格式", "manual", pad(4, 0));

  // No second button is passed, so this row has a single one. The returned box also serves as
  // parent of the lock strip below.
  std::tie(_template_box, _template_name) = _file_row(card, "模", "学校模板", "可选", MUTED,
                                                      "用于按学校要求检查 / 修正，更贴合要求", "选择…",
                                                      [this] { _pick_template(); });
  // Starts unlocked; the constructor calls _restore_template_lock only after this card has been
  // built.
  _tpl_locked = false;
  _lock_frame = child(_template_box, "lock");
  call({"frame", _lock_frame, "-background", "#fff8ec"});
  // Packed into the template row's own box, below its description line, so that the strip belongs
  // to that row and is hidden or shown with it.
  call({"pack", _lock_frame, "-fill", "x", "-padx", 10, "-pady", pad(0, 6)});
  _lock_btn = child(_lock_frame, "btn");
  call({"button", _lock_btn, "-text", "记住此模板", "-relief", "flat", "-borderwidth", 0, "-font", font(F_SMALL),
        "-background", "#fff8ec", "-foreground", "#8a6d34", "-activebackground", "#f0e7d2", "-activeforeground",
        "#6f5526", "-padx", 6, "-pady", 1, "-cursor", "hand2", "-command",
        command(_lock_btn, [this] { _on_lock_click(); })});
  call({"pack", _lock_btn, "-side", "left", "-padx", 10, "-pady", 2});
  _lock_tip = label(_lock_frame, "tip", "", "#2f7d32", "#fff8ec", F_SMALL);
  call({"pack", _lock_tip, "-side", "left", "-padx", pad(2, 10), "-pady", 2});

  // The frame gets its contents here but is not packed itself, so it takes no space in the card
  // until other code places it.
  _manual_frame = child(card, "manual");
  call({"frame", _manual_frame, "-background", "#fff8ec", "-highlightthickness", 1, "-highlightbackground",
        "#e6c794"});
  _manual_btn = child(_manual_frame, "btn");
  call({"button", _manual_btn, "-text", "手动填写格式要求 ›", "-relief", "flat", "-borderwidth", 0, "-font",
        font(F_SMALL), "-background", "#e3a93b", "-foreground", "#5a3d12", "-activebackground", "#f0bf5e",
        "-activeforeground", "#5a3d12", "-padx", 8, "-pady", 3, "-cursor", "hand2", "-command",
        command(_manual_btn, [this] { _open_manual_dialog(); })});
  call({"pack", _manual_btn, "-side", "left", "-padx", 10, "-pady", 4});
  _manual_status = label(_manual_frame, "status", "", "#2f7d32", "#fff8ec", F_SMALL);
  call({_manual_status, "configure", "-cursor", "hand2"});
  call({"pack", _manual_status, "-side", "left", "-padx", pad(2, 10), "-pady", 4});
  // The status text opens the same dialog as the button; a plain label has no command option, so
  // the click is bound by hand.
  bind(_manual_status, "<Button-1>", {}, [this](const Fields&) {
    _open_manual_dialog();
    return false;
  });

  const std::string auth = section("author", PANEL, pad(2, 2));
  accent_bar(auth);
  call({"pack", label(auth, "label", "批注署名", INK, PANEL, F_CARD_HDR), "-side", "left"});
  const std::string entry = child(auth, "entry");
  // Typing changes author_var directly, so no handler is needed to collect the text.
  call({"entry", entry, "-textvariable", author_var.name(), "-width", 22, "-font", font(F_SMALL), "-relief",
        "solid", "-bd", 1});
  call({"pack", entry, "-side", "left", "-padx", pad(8, 0), "-fill", "x", "-expand", 1});

  // A frame cannot have rounded corners, so the note is a canvas with a smoothed polygon and the
  // text frame laid over it in the same fill colour.
  _tpl_canvas = child(card, "note");
  call({"canvas", _tpl_canvas, "-background", PANEL, "-highlightthickness", 0});
  call({"pack", _tpl_canvas, "-fill", "x", "-padx", 14, "-pady", pad(4, 2)});
  _tpl_body = child(_tpl_canvas, "body");
  call({"frame", _tpl_body, "-background", "#fdf3e7"});
  const std::string note = child(_tpl_body, "text");
  call({"label", note, "-text", "格式优先级：模板批注 ＞ 样式 ＞ 通用规范；无模板时手动填写", "-background",
        "#fdf3e7", "-foreground", "#7a4e0e", "-font", font(F_SMALL_B), "-justify", "left", "-anchor", "w"});
  call({"pack", note, "-fill", "x", "-padx", 14, "-pady", pad(9, 9)});
  // The coordinates are provisional; _resize_tpl replaces them as soon as the canvas has a real
  // width.
  _tpl_rect = call({_tpl_canvas, "create", "polygon", 0, 0, 20, 20, "-smooth", 1, "-fill", "#fdf3e7", "-outline",
                    "#e6c794"})
                  .text();
  _tpl_win = call({_tpl_canvas, "create", "window", 1, 1, "-anchor", "nw", "-window", _tpl_body}).text();
  // The canvas reports changes in the card's width, and the body reports changes in the text's
  // height, such as after font scaling. Either one calls for a new outline.
  for (const std::string& w : {_tpl_canvas, _tpl_body})
    bind(w, "<Configure>", {}, [this](const Fields&) {
      _resize_tpl();
      return false;
    });
  // One more pass shortly after building, for the case where the events came before the sizes were
  // final.
  after(_tpl_canvas, 20, [this] { _resize_tpl(); });

  const std::string thesis_row = section("thesis_status", PANEL, pad(10, 1));
  _thesis_dot = label(thesis_row, "dot", "○", MUTED, PANEL, F_FOOT);
  call({"pack", _thesis_dot, "-side", "left", "-padx", pad(0, 6)});
  _thesis_lbl = label(thesis_row, "text", "未选择论文", MUTED, PANEL, F_FOOT);
  call({"pack", _thesis_lbl, "-side", "left"});
  const std::string tpl_row = section("tpl_status", PANEL, pad(1, 12));
  _tpl_dot = label(tpl_row, "dot", "○", MUTED, PANEL, F_FOOT);
  call({"pack", _tpl_dot, "-side", "left", "-padx", pad(0, 6)});
  _tpl_lbl = label(tpl_row, "text", "模板未选（可选）", MUTED, PANEL, F_FOOT);
  call({"pack", _tpl_lbl, "-side", "left"});

  // Not packed here. _update_profile_box is called right after the contents are in place, so the
  // box reflects the current profile state from the start.
  profile_box = child(card, "profile");
  call({"frame", profile_box, "-background", "#f0f3ec", "-highlightthickness", 1, "-highlightbackground",
        "#b7c6ae"});
  const std::string pdot = label(profile_box, "dot", "●", OKC, "#f0f3ec", F_FOOT);
  call({"pack", pdot, "-side", "left", "-padx", pad(10, 4), "-pady", 6});
  const std::string clear = child(profile_box, "clear");
  call({"ttk::button", clear, "-text", "清除", "-width", 6, "-style", "Ghost.TButton", "-command",
        command(clear, [this] { _clear_profile(); })});
  // Packed before the info label, so the button keeps its room and the label gets the remaining
  // width.
  call({"pack", clear, "-side", "right", "-padx", 8, "-pady", 3});
  const std::string pinfo = child(profile_box, "info");
  call({"label", pinfo, "-textvariable", profile_info_var.name(), "-foreground", "#4c5f49", "-background",
        "#f0f3ec", "-font", font(F_FOOT), "-anchor", "w"});
  call({"pack", pinfo, "-side", "left", "-fill", "x", "-expand", 1});
  _update_profile_box();

  // The tick is stored in three_line_var, and the command runs in addition to that on each toggle.
  _three_line_chk = child(card, "three_line");
  call({"checkbutton", _three_line_chk, "-text", "表格转为学术三线表（顶/底线+表头线，去竖线）", "-variable",
        three_line_var.name(), "-foreground", INK, "-background", PANEL, "-font", font(F_FOOT),
        "-activebackground", PANEL, "-selectcolor", PANEL, "-anchor", "w", "-justify", "left", "-command",
        command(_three_line_chk, [this] { _on_three_line_toggle(); })});
  call({"pack", _three_line_chk, "-fill", "x", "-padx", 14, "-pady", pad(8, 0)});
  const std::string caption = child(card, "caption");
  call({"label", caption, "-text", "壹 · 选择", "-background", PANEL, "-foreground", "#b8b0a0", "-font",
        font(F_FOOT)});
  call({"pack", caption, "-side", "bottom", "-pady", pad(0, 8)});
}

// --- the step timeline --------------------------------------------------------------------

void App::_build_timeline(const std::string& parent) {
  const std::string box = child(parent, "timeline");
  call({"frame", box, "-background", PANEL});
  call({"pack", box, "-fill", "x", "-padx", 14, "-pady", pad(4, 2)});
  // The three lists run parallel, one entry per step, and are emptied first so that a rebuild does
  // not leave paths of older widgets in front of the new ones.
  _step_circle.clear();
  _step_title.clear();
  _step_line.clear();
  const auto& defs = step_defs();
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const std::string row = child(box, "step");
    call({"frame", row, "-background", PANEL});
    call({"pack", row, "-fill", "x", "-pady", 1});
    const std::string col = child(row, "badge");
    call({"frame", col, "-background", PANEL});
    call({"pack", col, "-side", "left", "-padx", pad(0, 10)});
    const std::string circle = child(col, "circle");
    call({"label", circle, "-text", std::to_string(i + 1), "-background", "#ffffff", "-foreground", "#8b8378",
          "-font", font(F_STAT), "-width", 2, "-height", 1, "-relief", "flat", "-highlightthickness", 1,
          "-highlightbackground", "#c9c1ae"});
    call({"pack", circle});
    std::string line;
    // The connecting line joins a step to the next one, so the last step has none.
    if (i + 1 < defs.size()) {
      line = child(col, "line");
      call({"frame", line, "-width", 2, "-height", 16, "-background", "#e3dccb"});
      call({"pack", line});
    }
    _step_circle.push_back(circle);
    // For the last step this stores an empty path, which keeps the index equal to the step number.
    // Code that walks the list has to skip it before configuring a widget.
    _step_line.push_back(line);
    const std::string text = child(row, "text");
    call({"frame", text, "-background", PANEL});
    call({"pack", text, "-side", "left", "-fill", "x", "-expand", 1});
    const std::string title = child(text, "title");
    call({"label", title, "-text", defs[i].title, "-background", PANEL, "-foreground", MUTED, "-font",
          font(F_SUBTITLE)});
    call({"pack", title, "-anchor", "w"});
    const std::string desc = child(text, "desc");
    // The bounds check turns a missing description into an exception instead of an invalid read.
    call({"label", desc, "-text", step_desc().at(i), "-background", PANEL, "-foreground", MUTED, "-font",
          font(F_SMALL)});
    call({"pack", desc, "-anchor", "w"});
    _step_title.push_back(title);
  }
}

}  // namespace gui
