// Look and feel: settings, named fonts and scaling, themed styles, the icon,
// the mouse-wheel rule, scroll containers and self-wrapping labels.
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "assetpath.hpp"
#include "gui.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"

#ifndef QM_OFFICIAL_SITE
// The guard lets a value given by the build win; the define below it serves when the build gives
// none.
#define QM_OFFICIAL_SITE ""
#endif
#ifndef QM_OFFICIAL_SITE_TEXT
#define QM_OFFICIAL_SITE_TEXT ""
#endif
#ifndef QM_ABOUT_MAIL
#define QM_ABOUT_MAIL ""
#endif
#ifndef QM_WECHAT_NAME
#define QM_WECHAT_NAME ""
#endif

namespace gui {

const std::string_view OFFICIAL_SITE = QM_OFFICIAL_SITE;
const std::string_view OFFICIAL_SITE_TEXT = QM_OFFICIAL_SITE_TEXT;
const std::string_view ABOUT_MAIL = QM_ABOUT_MAIL;
const std::string_view WECHAT_NAME = QM_WECHAT_NAME;
// The two leading line breaks leave a blank line between this hint and whatever text it is
// appended to. It is assembled once, during static initialisation.
const std::string HELP_HINT = "\n\n遇到问题？看帮助或关注公众号【" + std::string(QM_WECHAT_NAME) + "】留言。";

std::optional<std::filesystem::path> ICON() { return assetpath::find_trusted_asset("icon.png"); }

namespace {

// Main-thread state of the look: the named fonts and the current scale.
std::vector<FontEntry>& fonts_mut() {
  // Created on first use and never deleted, so the table stays valid even while other static
  // objects are being destroyed at exit.
  static std::vector<FontEntry>* f = new std::vector<FontEntry>;
  return *f;
}
// Written only by _apply_scale, which keeps it between 0.8 and 1.0. _geo reads it to size windows
// in step with the fonts.
double cur_scale = 1.0;

// Returns an empty name when uname fails. _resolve then has no fallback to try and keeps the
// family it was asked for.
std::string system_name() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return u.sysname;
}

// Tk reads a two-element padding list as left and right, or top and bottom.
Value pad(int a, int b) { return Value::list({a, b}); }

// Flattens the pairs into the alternating list that ttk::style map expects: {active, A} and
// {disabled, B} become "active A disabled B". ttk applies the first entry whose state matches, so
// the order of the pairs is their precedence.
Value state_map(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::vector<Value> items;
  for (const auto& [state, value] : pairs) {
    items.push_back(state);
    items.push_back(value);
  }
  return Value::list(items);
}

}  // namespace

// --- fonts and scaling -------------------------------------------------------------

const std::vector<FontEntry>& _FONTS() { return fonts_mut(); }

double _CUR_SCALE() { return cur_scale; }

// Throws NameError before _init_fonts has filled the table and KeyError for an unknown role. The
// reference points into the table, so it must not be kept across another _init_fonts, which
// replaces the entries.
const std::string& font(std::string_view role) {
  const auto& fonts = fonts_mut();
  if (fonts.empty())
    throw pyc::Error("NameError", "font role " + std::string(role) + " used before the named fonts exist");
  for (const FontEntry& e : fonts)
    if (e.role == role) return e.font;
  throw pyc::Error("KeyError", "no font role " + std::string(role));
}

// Prefers the requested family, then one substitute chosen by system. On Linux a missing "KaiTi"
// becomes "Noto Serif CJK SC" and another missing family "Noto Sans CJK SC", provided the
// substitute is installed. Otherwise the requested name is returned and Tk picks a replacement
// itself.
std::string _resolve(const std::string& fam, const std::vector<std::string>& installed, const std::string& system) {
  auto has = [&](std::string_view f) { return std::find(installed.begin(), installed.end(), f) != installed.end(); };
  if (has(fam)) return fam;
  std::string_view fallback;
  if (fam == "KaiTi") {
    if (system == "Darwin") fallback = "STKaiti";
    else if (system == "Linux") fallback = "Noto Serif CJK SC";
  } else {
    if (system == "Darwin") fallback = "PingFang SC";
    else if (system == "Linux") fallback = "Noto Sans CJK SC";
  }
  if (!fallback.empty() && has(fallback)) return std::string(fallback);
  return fam;
}

void _init_fonts(const std::string& root) {
  (void)root;  // named fonts belong to the application's one root
  const std::vector<std::string> families = call({"font", "families"}).elements();
  // The family list can hold repeats; passing it through a set drops them before _resolve searches
  // it once or twice per role.
  const std::set<std::string> unique(families.begin(), families.end());
  const std::vector<std::string> installed(unique.begin(), unique.end());
  const std::string system = system_name();
  std::vector<FontEntry> made;
  for (const FontBase& b : _FONT_BASE) {
    // No font name is given, so Tk generates one and returns it. Widgets refer to that name, which
    // lets _apply_scale resize them later without visiting them.
    std::vector<Value> words = {"font", "create", "-family", _resolve(std::string(b.family), installed, system),
                                "-size", b.size};
    if (b.bold) {
      words.push_back("-weight");
      words.push_back("bold");
    }
    made.push_back(FontEntry{std::string(b.role), call(words).text(), b.size});
  }
  // The table is replaced only after all the fonts have been created; if a call above throws, the
  // previous table is still in place.
  fonts_mut() = std::move(made);
}

// Sizes are computed from the stored base, not from the current size, so repeated scaling gathers
// no rounding error. A base of 10 at factor 0.8 gives 8, which the floor raises to 9.
// Reconfiguring a named font makes Tk redraw the widgets that use it.
void _apply_scale(double factor) {
  factor = std::max(0.8, std::min(1.0, factor));
  cur_scale = factor;
  for (const FontEntry& e : fonts_mut()) {
    const long long size = std::max<long long>(9, pyc::round_int(e.base * factor));
    call({"font", "configure", e.font, "-size", size});
  }
}

// Scales a design size and applies a floor to each side: 500 by 400 at scale 0.8 would be 400 by
// 320 and comes out as "420x380".
std::string _geo(int w, int h) {
  const long long gw = std::max<long long>(420, pyc::trunc_int(w * cur_scale));
  const long long gh = std::max<long long>(380, pyc::trunc_int(h * cur_scale));
  return std::to_string(gw) + "x" + std::to_string(gh);
}

// Counts a character inside the ranges below as two columns and any other as one. "清除" with no
// padding counts 4 and is raised to the minimum of 6.
int _btn_display_width(std::string_view text, int pad) {
  static constexpr std::pair<char32_t, char32_t> WIDE[] = {
      {0x1100, 0x115F}, {0x2E80, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
      {0xFE30, 0xFE6F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
  };
  int count = 0;
  for (char32_t c : pyc::to_u32(text)) {
    bool wide = false;
    for (const auto& [lo, hi] : WIDE)
      if (c >= lo && c <= hi) wide = true;
    count += wide ? 2 : 1;
  }
  return std::max(6, count + pad);
}

void App::_on_resize() {
  long long width = 0;
  try {
    // The width is asked of the root because Configure events from its child widgets reach a
    // toplevel's binding too, and their sizes would be wrong here.
    width = call({"winfo", "width", root}).integer();
  } catch (const std::exception&) {
    return;
  }
  // A window not yet laid out reports a width of about one pixel, which says nothing about scale.
  if (width < 60) return;
  const double factor = static_cast<double>(width) / BASE_W;
  // New font sizes change the widgets' requested sizes and so cause more Configure events.
  // Ignoring changes under 0.02 lets that settle and spares work while the window is dragged.
  if (_last_scale && std::fabs(factor - *_last_scale) < 0.02) return;
  // The unclamped factor is remembered; _apply_scale does the limiting.
  _last_scale = factor;
  _apply_scale(factor);
}

// --- styles and icon -------------------------------------------------------------------

void _register_app_styles() {
  try {
    // The theme is switched first because ttk stores style settings in the theme in force when
    // they are made.
    call({"ttk::style", "theme", "use", "clam"});
  } catch (const TclError&) {
    // the theme in force stays
  }
  // font() throws until _init_fonts has run, so the named fonts must exist before the styles are
  // registered.
  call({"ttk::style", "configure", "TButton", "-font", font(F_BODY), "-padding", pad(12, 6), "-background",
        "#eae3d3", "-foreground", INK});
  call({"ttk::style", "map", "TButton", "-background", state_map({{"active", "#ded6c2"}, {"disabled", "#f0ece1"}})});
  call({"ttk::style", "configure", "Primary.TButton", "-font", font(F_BTN), "-padding", pad(12, 10), "-background",
        CINNABAR, "-foreground", "white"});
  call({"ttk::style", "map", "Primary.TButton", "-background",
        state_map({{"active", CINNABAR_D}, {"disabled", "#c8a79f"}}), "-foreground",
        state_map({{"disabled", "#f5e9e6"}})});
  call({"ttk::style", "configure", "Ghost.TButton", "-font", font(F_SMALL), "-padding", pad(8, 5), "-background",
        PANEL, "-foreground", ACCENT});
  call({"ttk::style", "map", "Ghost.TButton", "-background",
        state_map({{"active", "#efe9db"}, {"disabled", "#f4f0e6"}})});
  call({"ttk::style", "configure", "Vertical.TScrollbar", "-background", "#d5ccb8", "-troughcolor", PAPER,
        "-bordercolor", PAPER, "-arrowcolor", ACCENT, "-arrowsize", 10, "-gripcount", 0, "-width", 9});
  call({"ttk::style", "map", "Vertical.TScrollbar", "-background",
        state_map({{"active", "#bfb39a"}, {"pressed", ACCENT}})});
}

void App::_build_style() { _register_app_styles(); }

void _apply_app_icon(const std::string& win, bool as_default) { _apply_app_icon(win, as_default, ICON()); }

void _apply_app_icon(const std::string& win, bool as_default, const std::optional<std::filesystem::path>& icon) {
  try {
    // With an error code, a path that cannot be examined counts as no regular file instead of
    // raising an exception.
    std::error_code ec;
    if (!icon || !std::filesystem::is_regular_file(*icon, ec)) return;
    // Tk keeps the photo until it is deleted, and nothing deletes it.
    const std::string image = call({"image", "create", "photo", "-file", icon->string()}).text();
    call({"wm", "iconphoto", win, image});
    // The default icon also applies to toplevel windows created later.
    if (as_default) call({"wm", "iconphoto", win, "-default", image});
  } catch (...) {
    // the window keeps the desktop's default icon
  }
}

// --- wheel, scroll container, self-wrapping labels --------------------------------------

int _wheel_steps(std::optional<double> delta) {
  // Turns a wheel delta, 120 per notch, into scroll units, with the sign reversed because Tk
  // scrolls up on negative counts. 120 gives -WHEEL_UNITS and -240 gives 2 * WHEEL_UNITS; a small
  // delta such as 30 still counts as one notch. A missing or zero delta gives 0.
  const double d = delta ? std::trunc(*delta) : 0.0;
  if (d == 0) return 0;
  double notches = std::fabs(d) / 120;
  if (notches < 1) notches = 1;
  const int n = static_cast<int>(pyc::round_int(notches));
  return d < 0 ? n * WHEEL_UNITS : -n * WHEEL_UNITS;
}

int _wheel_steps_event(std::string_view num, std::string_view delta) {
  // X11 reports the wheel as button 4 for up and button 5 for down, with no usable delta.
  if (num == "4") return -WHEEL_UNITS;
  if (num == "5") return WHEEL_UNITS;
  return _wheel_steps(pyc::parse_float(delta));  // "??" reads as none
}

std::string _scroll_frame(const std::string& parent, std::string_view bg) {
  const std::string cv = child(parent, "cv");
  const std::string sb = child(parent, "sb");
  // The scroll increment fixes how many pixels one "unit" of a yview scroll moves.
  call({"canvas", cv, "-background", bg, "-highlightthickness", 0, "-yscrollincrement", WHEEL_INCREMENT});
  call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", Value::list({cv, "yview"}), "-style",
        "Vertical.TScrollbar"});
  const std::string inner = child(cv, "inner");
  call({"frame", inner, "-background", bg});
  // The frame lives inside the canvas as a window item; its id is needed later to set the width.
  const std::string item = call({cv, "create", "window", 0, 0, "-window", inner, "-anchor", "nw"}).text();

  auto sync = [cv] {
    try {
      // Pending geometry work is finished first, so that bbox measures the content at its current
      // size.
      call({"update", "idletasks"});
    } catch (const std::exception&) {
      // the sizes known now serve
    }
    call({cv, "configure", "-scrollregion", call({cv, "bbox", "all"})});
  };
  bind(inner, "<Configure>", {}, [sync](const Fields&) {
    sync();
    return false;
  });
  bind(cv, "<Configure>", {"%w"}, [cv, item, sync](const Fields& f) {
    // Matching the content to the canvas width leaves only vertical scrolling. A width change can
    // alter the height, hence the sync afterwards.
    call({cv, "itemconfigure", item, "-width", f.at(0)});
    sync();
    return false;
  });
  call({cv, "configure", "-yscrollcommand", Value::list({sb, "set"})});

  call({"grid", cv, "-row", 0, "-column", 0, "-sticky", "nsew"});
  call({"grid", sb, "-row", 0, "-column", 1, "-sticky", "ns"});
  call({"grid", "rowconfigure", parent, 0, "-weight", 1});
  call({"grid", "columnconfigure", parent, 0, "-weight", 1});

  // Once more after the window has been mapped and measured.
  after(parent, 150, sync);
  after(parent, 500, sync);

  auto wheel = [cv](const Fields& f) {
    try {
      // Refreshed before scrolling so that content added since the last sync can be reached.
      call({cv, "configure", "-scrollregion", call({cv, "bbox", "all"})});
    } catch (const std::exception&) {
      // the scroll still happens
    }
    const int steps = _wheel_steps_event(f.at(0), f.at(1));
    if (steps != 0) call({cv, "yview", "scroll", steps, "units"});
    return true;
  };
  // Only these three widgets are bound. Widgets placed inside the inner frame later are served by
  // App::_wheel_in_dialog, which climbs to the canvas.
  for (const std::string& w : {parent, cv, inner})
    for (const char* seq : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) bind(w, seq, {"%b", "%D"}, wheel);
  return inner;
}

std::string _auto_wrap(const std::string& lbl, const std::string& container, int padx, int extra) {
  bind(container, "<Configure>", {"%w"}, [lbl, padx, extra](const Fields& f) {
    // The text wraps at the container's width less its side margins: width 400 with padx 10 and no
    // extra gives 380. Results of 80 or less are ignored, which keeps an unmeasured container from
    // squeezing the text into a sliver.
    const long long w = Value(f.at(0)).integer() - 2 * padx - extra;
    if (w > 80) call({lbl, "configure", "-wraplength", w});
    return false;
  }, true);
  return lbl;
}

// --- site link and folders ------------------------------------------------------------

std::string _site_label(const std::string& parent, std::string_view text, std::string_view bg) {
  const std::string lbl = child(parent, "site");
  call({"label", lbl, "-text", text, "-background", bg, "-foreground", "#185FA5", "-font", font(F_SMALL), "-cursor",
        "hand2"});
  bind(lbl, "<Button-1>", {}, [](const Fields&) {
    try {
      if (!OFFICIAL_SITE.empty()) pyc::spawn_detached({"xdg-open", std::string(OFFICIAL_SITE)});
    } catch (...) {
      // no browser: nothing to report
    }
    return false;
  });
  bind(lbl, "<Enter>", {}, [lbl](const Fields&) {
    call({lbl, "configure", "-foreground", "#0c447c"});
    return false;
  });
  bind(lbl, "<Leave>", {}, [lbl](const Fields&) {
    call({lbl, "configure", "-foreground", "#185FA5"});
    return false;
  });
  return lbl;
}

}  // namespace gui
