// The desktop window, on the Tcl/Tk runtime of tk_runtime.hpp: the look and
// feel (colours, named fonts and scaling, themed styles, icon, mouse wheel,
// scroll containers, self-wrapping labels), the window object's shared
// operations (modal dialog, run-on-main call, folder opening), the about and
// help windows, the profile tables (the manual format form, the manual profile
// builder, a profile's summary lines and field values), the profile sources
// (the remembered manual form, a template's extracted profile), the wizard's
// records and the window object `App`.
//
// Threads: every function here runs on the main thread (the one that called
// `start`) unless it says otherwise; `App::_run_on_main` may be called from
// any thread. Text is valid UTF-8 on our side of every call.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "tk_runtime.hpp"

namespace engine {
class ConvDirs;
}

namespace gui {

// ---------------------------------------------------------------------------
// Look and feel
// ---------------------------------------------------------------------------

inline constexpr std::string_view PAPER = "#f6f2ea";
inline constexpr std::string_view PANEL = "#fdfbf6";
inline constexpr std::string_view INK = "#222222";
inline constexpr std::string_view BODY = "#444444";
inline constexpr std::string_view MUTED = "#666666";
inline constexpr std::string_view LINE = "#e0d9c8";
inline constexpr std::string_view ACCENT = "#46586f";
inline constexpr std::string_view CINNABAR = "#9e4233";
inline constexpr std::string_view CINNABAR_D = "#8a382b";
inline constexpr std::string_view OKC = "#5f7d5c";
inline constexpr std::string_view ERRC = "#a0402f";
inline constexpr std::string_view RUN = ACCENT;

inline constexpr int WHEEL_INCREMENT = 20;  // pixels per scroll unit
inline constexpr int WHEEL_UNITS = 2;       // scroll units per wheel notch
inline constexpr int BASE_W = 900;          // window width (px) at scale 1.0
inline constexpr std::string_view APP_VERSION = "1.1.66";

// Build settings (CMake cache variables of the same names).
extern const std::string_view OFFICIAL_SITE;
extern const std::string_view OFFICIAL_SITE_TEXT;
extern const std::string_view ABOUT_MAIL;
extern const std::string_view WECHAT_NAME;
// Two line breaks and the support sentence naming WECHAT_NAME.
extern const std::string HELP_HINT;

// The window icon: "icon.png" among the program's trusted assets, if any.
std::optional<std::filesystem::path> ICON();

// The font roles, by name; `font(role)` gives the role's Tk named font.
inline constexpr std::string_view F_TITLE = "F_TITLE";
inline constexpr std::string_view F_HDR = "F_HDR";
inline constexpr std::string_view F_BODY = "F_BODY";
inline constexpr std::string_view F_SMALL = "F_SMALL";
inline constexpr std::string_view F_SMALL_B = "F_SMALL_B";
inline constexpr std::string_view F_BTN = "F_BTN";
inline constexpr std::string_view F_STAT = "F_STAT";
inline constexpr std::string_view F_SUBTITLE = "F_SUBTITLE";
inline constexpr std::string_view F_CARD_HDR = "F_CARD_HDR";
inline constexpr std::string_view F_FOOT = "F_FOOT";
inline constexpr std::string_view F_DIALOG_TITLE = "F_DIALOG_TITLE";
inline constexpr std::string_view F_ICON = "F_ICON";

struct FontBase {
  std::string_view role, family;
  int size;   // points
  bool bold;  // else Tk's normal weight
};
inline constexpr FontBase _FONT_BASE[] = {
    {F_TITLE, "KaiTi", 20, true},           {F_HDR, "KaiTi", 13, true},
    {F_BODY, "Microsoft YaHei", 12, false}, {F_SMALL, "Microsoft YaHei", 10, false},
    {F_SMALL_B, "Microsoft YaHei", 10, true}, {F_BTN, "Microsoft YaHei", 12, true},
    {F_STAT, "KaiTi", 12, false},           {F_SUBTITLE, "Microsoft YaHei", 11, false},
    {F_CARD_HDR, "KaiTi", 13, true},        {F_FOOT, "Microsoft YaHei", 10, false},
    {F_DIALOG_TITLE, "KaiTi", 14, true},    {F_ICON, "KaiTi", 12, true},
};

// A role's named font and its base size.
struct FontEntry {
  std::string role, font;
  int base;
};
// The named fonts in table order; empty before `_init_fonts`.
const std::vector<FontEntry>& _FONTS();
// The current scale factor: 1.0 until the first scaling, then 0.8..1.0.
double _CUR_SCALE();

// The role's named font. Throws pyc::Error("NameError") before `_init_fonts`
// and pyc::Error("KeyError") for a name that is no role.
const std::string& font(std::string_view role);
// The family to ask Tk for: `fam` when installed, else the fallback of
// `system` (uname's name: "Linux", "Darwin") when that is installed, else `fam`.
std::string _resolve(const std::string& fam, const std::vector<std::string>& installed, const std::string& system);
// Creates the twelve named fonts on `root` (one font-families query).
void _init_fonts(const std::string& root);

// Clamps `factor` to 0.8..1.0, keeps it as the current scale and sets every
// named font to max(9, base x factor rounded half to even).
void _apply_scale(double factor);
// "WxH" of the design size scaled by the current factor, at least 420x380.
std::string _geo(int w, int h);
// A themed button's width, in average Latin characters, for `text`.
int _btn_display_width(std::string_view text, int pad = 2);

// The theme "clam" and the styles TButton, Primary.TButton, Ghost.TButton,
// Vertical.TScrollbar. Needs the named fonts; throws TclError on a style failure.
void _register_app_styles();
// Gives `win` the icon at `icon` (and every later window when `as_default`);
// every failure silent.
void _apply_app_icon(const std::string& win, bool as_default = false);
void _apply_app_icon(const std::string& win, bool as_default, const std::optional<std::filesystem::path>& icon);

// Scroll units (down positive) for a wheel delta; none counts as 0.
int _wheel_steps(std::optional<double> delta);
// The same for an event's button number and delta, as Tk's %b and %D
// give them ("??" for a field the event lacks).
int _wheel_steps_event(std::string_view num, std::string_view delta);
// A canvas with a vertical scroll bar in `parent` (grid row 0, columns 0
// and 1) and an inner frame as wide as the canvas; gives the inner frame.
std::string _scroll_frame(const std::string& parent, std::string_view bg = PAPER);
// Makes `lbl`'s wrap length follow `container`'s width less 2 x `padx` and
// `extra` (while that is above 80); gives `lbl`.
std::string _auto_wrap(const std::string& lbl, const std::string& container, int padx, int extra = 0);

// A clickable link label in `parent` that opens OFFICIAL_SITE; not laid out.
std::string _site_label(const std::string& parent, std::string_view text = OFFICIAL_SITE_TEXT,
                        std::string_view bg = PAPER);

// The about and help windows, owned by `parent`; each call opens a new one
// and gives its path.
std::string show_about(const std::string& parent);
std::string show_help(const std::string& parent);

// ---------------------------------------------------------------------------
// Profile tables: the manual format form, the profile built from it, and a
// profile's readable summary and field values. Pure: no Tk needed.
// ---------------------------------------------------------------------------

// Sizes by their Chinese names, in points, largest first.
struct SizePt {
  std::string_view name;
  double pt;
};
inline constexpr SizePt _CN_SIZE_PT[] = {
    {"初号", 42}, {"小初", 36}, {"一号", 26}, {"小一", 24}, {"二号", 22}, {"小二", 18},
    {"三号", 16}, {"小三", 15}, {"四号", 14}, {"小四", 12}, {"五号", 10.5}, {"小五", 9},
    {"六号", 7.5}, {"小六", 6.5}, {"七号", 5.5}, {"八号", 5},
};
// Alignment code to label, and label to code.
using TextPair = std::pair<std::string_view, std::string_view>;
inline constexpr TextPair ALIGN_DISPLAY[] = {
    {"center", "居中"}, {"left", "左对齐"}, {"right", "右对齐"}, {"both", "两端对齐"}};
inline constexpr TextPair ALIGN_CODE[] = {
    {"居中", "center"}, {"左对齐", "left"}, {"右对齐", "right"}, {"两端对齐", "both"}};
// The second of the pair whose first is `key` in one of the tables above.
template <std::size_t N>
constexpr std::optional<std::string_view> table_get(const TextPair (&table)[N], std::string_view key) {
  for (const auto& [k, v] : table)
    if (k == key) return v;
  return std::nullopt;
}
inline constexpr double _TWIPS_PER_CM = 567.0;

// A path of keys into a profile, such as {"levels", "body", "sz"}.
using KeyPath = std::vector<std::string>;
// The value at the end of `path` from `record` (any type, also "", 0, false);
// null as soon as a step is not a map or lacks the next key. Never throws.
const pyc::json::Json& _deep_get(const pyc::json::Json& record, const KeyPath& path);
// Stores `value` at the end of `path` (at least one key) in the map `record`:
// every level on the way that is missing or no map becomes an empty map; a
// key that exists keeps its place, a new one goes last.
void _deep_set(pyc::json::Json& record, const KeyPath& path, pyc::json::Json value);

// The confirmation page's rows: label, candidate key paths (an edit goes to
// the first), kind ("text", "align" or "ref").
struct EditField {
  std::string label;
  std::vector<KeyPath> candidates;
  std::string kind;
};
const std::vector<EditField>& EDIT_FIELDS();
// The keys whose edits must be numbers.
inline constexpr std::string_view _NUM_FIELDS[] = {"indent_chars", "line_val", "top_cm",  "bottom_cm", "left_cm",
                                                   "right_cm",     "before_pt", "after_pt", "hanging_cm"};
// A margin edit's key path and the key of its mirror in twips in the same map.
struct MarginTwips {
  std::string_view cm_key, twips_key;
};
inline constexpr MarginTwips _MARGIN_TWIPS[] = {
    {"top_cm", "top"}, {"bottom_cm", "bottom"}, {"left_cm", "left"}, {"right_cm", "right"}};
// The mirror key of an edit's path ("spec", "page", "<side>_cm"); none for any other path.
std::optional<std::string> _margin_mirror_key(const KeyPath& path);
// The mirror's text: the margin in centimetres times _TWIPS_PER_CM, cut toward
// zero; none when the text is no finite number or the product leaves int64.
std::optional<std::string> _margin_twips_text(std::string_view cm_text);

// One correction of the page: a key path and its new value (always text).
using ProfileEdit = std::pair<KeyPath, std::string>;
// A row of the page as its confirm handler sees it.
struct FieldEntry {
  std::vector<KeyPath> candidates;
  std::string kind, init_text;
};
// The number test of the page: the stripped text is a finite float().
bool _is_number_text(std::string_view text);
// A typed size in points: a number, one of _CN_SIZE_PT's names, or a text
// holding one (the 小 names first); none when it names no size.
std::optional<double> _cn_size_to_pt(const std::optional<std::string>& text);
// The edits the confirm button makes of the rows and their typed texts
// (`typed[i]` for `entries[i]`), in row order, each companion after its edit.
std::vector<ProfileEdit> _confirm_edits(const std::vector<FieldEntry>& entries, const std::vector<std::string>& typed);
// The banner's comment count as decimal text: "0" for no value, false, 0, an
// empty text or list, and for anything that is no whole number.
std::string _n_cmt(const pyc::json::Json& profile);

// The drop-down choices of the manual format form.
inline constexpr std::string_view _MANUAL_ZH_FONTS[] = {"宋体", "黑体", "仿宋", "楷体", "微软雅黑"};
inline constexpr std::string_view _MANUAL_EN_FONTS[] = {"Times New Roman", "Arial", "Calibri"};
inline constexpr std::string_view _MANUAL_SIZES[] = {"初号", "小初", "一号", "小一", "二号", "小二",
                                                     "三号", "小三", "四号", "小四", "五号", "小五",
                                                     "六号", "小六", "七号", "八号"};
inline constexpr std::string_view _MANUAL_ALIGNS[] = {"居中", "左对齐", "右对齐", "两端对齐"};
inline constexpr std::string_view _MANUAL_LINE_TYPES[] = {"单倍行距", "1.5倍行距", "2倍行距", "固定值(磅)",
                                                          "最小值(磅)"};

// One row of the manual format form: a section heading (no key, kind or
// hint) or a field whose value is kept under `key`; `kind` picks its input
// ("zh_font", "size", "bold", "num" ...), `hint` is the grey note ("" allowed).
struct FormRow {
  std::string label;
  std::optional<std::string> key, kind, hint;
  bool is_section() const noexcept { return !key.has_value(); }
};
// The form's 70 rows (11 sections, 59 fields) in display order.
std::vector<FormRow> _build_manual_form();
// The table `_build_manual_form` gives, built once; read-only.
const std::vector<FormRow>& _MANUAL_FORM();

// The number a text denotes (float() of it, finite only); none for no text,
// a non-number, "nan"/"inf" and values beyond the double range.
std::optional<double> _m_num(const std::optional<std::string>& x);
// A size: half-points truncated toward zero (0 possible) and the text unchanged.
struct ManualSize {
  std::int64_t sz;
  std::string size;
};
// From one of `_CN_SIZE_PT`'s names or a number of points; none for no text,
// anything else, and half-points that do not fit 64 bits.
std::optional<ManualSize> _m_sz(const std::optional<std::string>& name);
// A line spacing: "single"/"auto" with 240ths of a line (an integer), or
// "exact"/"atLeast" with points (a float).
struct ManualLine {
  std::string rule;
  pyc::json::Json val;
};
// From the beginning of the line-type text; the value text is read only for
// "固定"/"最小" and must then be a number. None for anything else.
std::optional<ManualLine> _m_line(const std::optional<std::string>& rule, const std::optional<std::string>& val);
// The code ALIGN_CODE gives for the label, exactly as written; else none.
std::optional<std::string> _m_align(const std::optional<std::string>& disp);
// The manual profile for the form values (key -> trimmed text, or true for a
// ticked box): only filled, readable fields are written. Entries of another
// type (a number, a list, false) count as empty. Never throws.
pyc::json::Json _build_manual_profile(const pyc::json::Json& values);

// The readable lines for a profile (margins, body, three levels, eight
// categories), or the single fallback note when none applies. Reads only.
std::vector<std::string> _profile_summary(const pyc::json::Json& profile);
// The text the first candidate path holding a value gives, with half-points,
// page twips and the body style's line twips converted; "" when none holds one.
std::string _field_value(const pyc::json::Json& profile, const std::vector<KeyPath>& candidates);

// ---------------------------------------------------------------------------
// The window object's shared operations
// ---------------------------------------------------------------------------

// The settings folder of this user, shared by the window's memories: ".vbk_mentor"
// directly in the home folder ($HOME when it is absolute, else the account's entry).
std::filesystem::path _settings_dir();

// os.makedirs(p, exist_ok=True), failing with Python's OSError texts.
void _make_dirs(const std::filesystem::path& p);
// Whether `p` names an existing regular file (links followed); never throws.
bool _is_file(const std::filesystem::path& p) noexcept;

// The remembered manual form: "manual_profile.json" in the settings folder.
std::filesystem::path _manual_config_path();
// The remembered object with its "values" kept to the entries that are a
// non-empty text or true, in their order (other members as they are). None
// for a missing file, and for a damaged one: not a regular file (opened
// without blocking and looked at on the descriptor), over 1 MiB, unreadable,
// not UTF-8, not JSON, not an object, or "values" present and no object; then
// `damage` receives the reason. Never throws.
std::optional<pyc::json::Json> _load_manual_config(std::string* damage = nullptr);
// Removes the remembered file when it is a regular file; every failure silent.
void _delete_manual_config();
// The key of the form values: the first ten hexadecimal digits of the SHA-1
// of their JSON text with sorted keys (non-ASCII kept).
std::string _manual_values_key(const pyc::json::Json& values);
// "vbk_manual_profile_<key>.json" in the temporary folder.
std::filesystem::path _manual_profile_file_for(const pyc::json::Json& values);

// One field of the manual form as its confirm button reads it: the key, the
// kind tag ("bool", "combo_edit", "combo", "text"), the typed text, the tick.
struct ManualField {
  std::string key, tag, text;
  bool ticked = false;
};
// The form values of the fields, in their order: ticked boxes true, texts
// stripped (every Unicode blank) and kept when not empty; while
// "ref_use_default" is ticked, the "ref_t_" and "ref_i_" fields are left out.
pyc::json::Json _collect_manual_values(const std::vector<ManualField>& fields);
// The text of field `key` read in the field's own unit: centimetres for the
// margins, points for the spacings and line values, characters for the
// indents. A number followed by a unit (厘米/cm, 毫米/mm, 磅/pt for lengths;
// 字符/字 for characters; blanks and Latin case free) converts to the field's
// unit (1 cm = 10 mm, 1 pt = 2.54/72 cm): the number as typed when the unit is
// the field's own, else the shortest text of the converted value. A bare
// number stays as typed. None for any other text of an amount field; the text
// unchanged for a field that holds no amount.
std::optional<std::string> _manual_amount(std::string_view key, const std::string& text);
// The field `key` as a message names it: its section and its label
// ("① 一级标题 · 段前间距", "页面边距 · 上"); the key itself when unknown.
std::string _manual_field_name(std::string_view key);
// Form values with every amount read by `_manual_amount`; at the first text
// that does not read, `refusal` says which field and what it takes, `key`
// names the field and `values` is left partly read.
struct ManualAmounts {
  pyc::json::Json values;
  std::optional<std::string> refusal;
  std::string key;
};
ManualAmounts _convert_manual_amounts(const pyc::json::Json& values);
// The profile that a restored manual form writes, in the temporary folder.
inline constexpr std::string_view _MANUAL_AUTOLOAD_NAME = "vbk_manual_profile_autoload.json";

// The SHA-1 digest of `bytes` in 40 lower-case hexadecimal digits.
std::string _sha1_hex(std::string_view bytes);
// The name key of a profile file: the first ten digits of `_sha1_hex(text)`.
std::string _file_key(std::string_view text);
// The profile file of the template path text `src` (taken literally):
// "vbk_profile_" and the first ten digits of the SHA-1 of its UTF-8 bytes,
// in the temporary folder.
std::filesystem::path _profile_file_for(const std::string& src);
// Whether the profile extractor's answer holds a profile: any JSON value but
// null; text that is no JSON holds none.
bool _answer_holds_profile(std::string_view text);

// The window's text for a name shown in a row or status: `s` unchanged when it
// has at most `n` code points, else its first n-1 and "…"; "" for none.
std::string _clip(const std::optional<std::string>& s, std::size_t n = 40);

// The points (x, y, twelve of them) of a rectangle with corners rounded by `r`,
// for a smoothed canvas polygon.
std::vector<int> _round_pts(int x1, int y1, int x2, int y2, int r);

// The Word documents directly in `dir` (names ending ".docx", ".doc" or ".wps"
// in any ASCII case, naming a regular file, links followed, and neither a
// lock file "~$…" nor a hidden file ".…"), joined to `dir`,
// in the byte order of their names. Throws std::filesystem::filesystem_error
// when the folder cannot be listed.
std::vector<std::string> _folder_word_files(const std::string& dir);

// The wizard's state as its redraw reads it, and what the redraw shows for
// it: per step the badge's background, text colour, ring and text, the
// title's colour and the connector's colour ("" for the last step's none);
// the counter; the buttons' texts, states and the next button's command by
// name ("_run_step", "_confirm_delivery", "_export_fix", "_export_batch_fix",
// "_reset_wizard"; the previous button always runs "_go_prev"). Pure.
struct WizardState {
  int n = 3, step_index = 0;
  std::string fix_mode = "annotate";
  std::map<std::string, std::string> fix_phase;
  std::vector<std::string> exported;  // the modes with an export entry
  bool errored = false, all_done = false, running = false;
  std::string input_mode = "template";
  bool manual_filled = false;
  std::string template_path;
  std::size_t theses = 0;
  bool check_unsaved = false;  // step ②'s report waits to be saved
};
struct BadgeLook {
  std::string bg, fg, ring, text, title_fg, line_bg;
  bool operator==(const BadgeLook&) const = default;
};
struct WizardPicture {
  std::vector<BadgeLook> badges;
  std::string counter, next_text, next_command, next_state, prev_text, prev_state;
  bool operator==(const WizardPicture&) const = default;
};
WizardPicture _wizard_picture(const WizardState& s);

// The largest size a window on `win`'s screen takes, (width, height): the
// screen less 40 pixels in each dimension, room for the window manager's
// frame.
std::pair<long long, long long> _screen_room(const std::string& win);
// The geometry of a window on `win`'s screen asked for at size (w, h) and
// place (x, y): "WxH+X+Y" with the size capped to `_screen_room` and the
// place moved just enough that the window and its frame lie on the screen
// (its top-left corner when even that is not enough); "+X+Y" alone when
// `sized` is false, the size then only placing the window.
std::string _on_screen_geometry(const std::string& win, long long w, long long h, long long x, long long y,
                                bool sized);
// A modal dialog window of `owner` named after `name`: titled, on PAPER,
// transient for the owner and holding the grab, placed at the owner's corner
// plus (dx, dy) and kept whole on the screen, sized by `_geo` when `size` is
// given (capped to the screen's room). A failure takes it away.
std::string _dialog_window(const std::string& owner, std::string_view name, const std::string& title,
                           std::optional<std::pair<int, int>> size, int dx, int dy);
// The scrolling body of a dialog, packed into `parent`: a canvas and its
// scroll bar, the form frame inside the canvas whose size sets the scroll
// region, and the wheel bound on the canvas and the form alone.
struct DialogBody {
  std::string canvas, vbar, form;
};
DialogBody _dialog_scroll_body(const std::string& parent);
// Releases the grab of a half-built dialog and destroys it; silent.
void _drop_dialog(const std::string& top) noexcept;

// `path` without the extension of its last component: the last dot and what
// follows, when something other than a dot stands before it in the component.
std::string _base_no_ext(std::string_view path);

// What the window says of a failure: for a failure about a file (no Word
// .docx package or a damaged one, an encrypted document, a folder that
// cannot be written, a full disk), what is wrong and what to do, then an
// empty line and the technical text on a line of its own; the technical
// text alone for any other failure. `input` is the document the failing
// step read ("" when none): an encrypted document is told from a damaged
// one by its file.
std::string _failure_text(std::string_view kind, std::string_view message, const std::string& input = "");
std::string _failure_text(const std::exception& e, const std::string& input = "");

// The base of each thesis's results in a batch folder, in thesis order: its
// file name without the extension, or base(2), base(3) … when one of its
// names (base + each of `tails`) would equal, ASCII case ignored, a name
// already taken by an earlier thesis or one of `reserved`.
std::vector<std::string> _batch_bases(const std::vector<std::string>& theses, const std::vector<std::string>& tails,
                                      const std::vector<std::string>& reserved);
// Why `target` may not be written: it is, or lies inside, one of `folders`
// (paths resolved; the target's own name kept, since a link there is
// replaced, never followed): "不能导出到临时文件夹：<folder>。".
std::optional<std::string> _held_folder_refusal(const std::string& target, const std::vector<std::string>& folders);

// One output mode's results of a one-thesis delivery, in the temporary folder
// the job made for it: the result document, the check report of a repaired
// copy and its change report (none when not made), and the thesis as chosen,
// which names the results wherever they go.
// A temporary folder the window made for results, by its path: the last
// copy of the hold let go removes the folder (App::_hold_result_folder).
using FolderHold = std::shared_ptr<const std::string>;
// The window's list of its temporary folders and whether the window closed;
// shared with the holds, which may outlive the window object.
struct ResultFolderList {
  enum class Kind { pending, adopted, held };
  std::mutex mu;
  std::map<std::string, Kind> listed;
  bool closed = false;
};

struct OutputSet {
  std::string result;
  std::optional<std::string> check_report, change_report;
  std::string thesis;
  FolderHold folder = nullptr;  // the window's hold on the set's folder; none: not the window's
};
// Output mode ("annotate", "fix") to its set.
using OutputSets = std::map<std::string, OutputSet>;

class App;

// Test stand-ins for operations of the profile dialogs and the jobs: each
// operation runs itself unless a test puts its own stand-in here.
struct Hooks {
  std::function<void(App&)> run_step, restore_manual_config, open_manual_dialog, feedback_dialog;
  std::function<void(App&)> export_fix, export_batch_fix, re_export_prompt;
  std::function<void(App&, bool running)> set_running;
  std::function<void(App&, int idx, const std::string& mode, const std::string& batch_dir)> batch_worker;
  std::function<void(App&, const std::string& latest, const std::string& url)> offer_update;
  // Runs on the extraction's own thread; hands its profile file to
  // App::_take_extracted_profile through the run-on-main call. The window's
  // call then gives no path.
  std::function<void(App&, const std::string& src, std::optional<std::uint64_t> gen)> extract_profile;
};

class App {
 public:
  // The bare window object on `root_path`: the shared operations below, no
  // window built (their own tests use it so).
  explicit App(std::string root_path = ".");
  // The main window on the Tk root `root_path`, whose fonts and styles exist:
  // titled, sized from the screen, every field at its first value, laid out,
  // the remembered template (then the remembered form) restored. Throws what a
  // building step throws.
  App(std::string root_path, Hooks hooks);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  std::string root;
  // The unclamped width factor of the last scaling; none before the first.
  std::optional<double> _last_scale;
  std::optional<std::string> _icon_photo;

  // --- state (main thread unless marked) -------------------------------------------
  std::vector<std::string> thesis_paths;
  TkVar thesis_path, template_path, profile_path, input_mode, three_line_var, author_var, status_var;
  bool _three_line_touched = false;

  struct StepDef {
    std::string key, title;
  };
  static const std::vector<StepDef>& step_defs();
  static const std::vector<std::string>& step_desc();
  int step_index = 0;  // 0..2
  bool _errored = false, _all_done = false;
  std::atomic<bool> running{false};               // any thread
  std::string _fix_mode = "annotate";
  std::map<std::string, std::string> _fix_phase;  // mode -> "idle" | "fixed" | "saved"
  std::map<std::string, std::vector<std::string>> _exported;
  // Per delivery mode, the output sets of its last successful one-thesis run.
  std::map<std::string, OutputSets> _fix_outs;
  std::optional<std::string> _check_report_saved;
  // Step ②'s report while it is not saved (the save cancelled or failed):
  // the step stays open and its button saves this report again.
  struct UnsavedReport {
    std::string report;
    int idx = 1;
    std::string thesis;
  };
  std::optional<UnsavedReport> _unsaved_check;

  std::atomic<bool> _profile_confirmed{false}, _profile_abandoned{false};  // any thread
  std::string manual_profile_path;
  pyc::json::Json _manual_form_values = pyc::json::Json::object();
  bool _manual_remember = false, _manual_filled = false;
  bool _tpl_locked = false;
  // Raised whenever the profile's source changes; a background extraction
  // whose recorded value is no longer current is dropped.
  std::uint64_t _source_gen = 0;

  // --- widgets ---------------------------------------------------------------------------
  std::string _body_cv, _body_win, _body_main, bar_dot, bar_left, bar_right;
  bool _wheel_bound = false;
  std::string _step_counter, _btn_annotate, _btn_fix, _btn_both, status_dot, status_lbl, _prev_btn, _next_btn;
  std::string _progress_frame, progress, _right_caption;
  std::vector<std::string> _step_circle, _step_title, _step_line;  // "" for the last connector
  std::string _thesis_box, _thesis_name, _mode_frame, _template_box, _template_name, _lock_frame, _lock_btn,
      _lock_tip, _manual_frame, _manual_btn, _manual_status, _thesis_dot, _thesis_lbl, _tpl_dot, _tpl_lbl,
      profile_box, _three_line_chk, _tpl_canvas, _tpl_body, _tpl_rect, _tpl_win;
  TkVar profile_info_var;

  // --- toolkit operations -----------------------------------------------------------------
  // <Configure> of the root: rescales the named fonts when the width factor
  // moved by 0.02 or more.
  void _on_resize();
  void _build_style();

  // A modal message dialog over `root` with one button per (key, caption);
  // gives the pressed button's key, none when the dialog was closed otherwise.
  std::optional<std::string> _modal(const std::string& title, const std::string& text,
                                    const std::vector<std::pair<std::string, std::string>>& buttons);

  // Runs `fn(args...)` on the main thread and gives its result. On the main
  // thread it calls at once; from another thread it posts the call and waits
  // (no time-out), then gives the result or rethrows the very exception.
  // An exit request stays in the main loop: the caller gets R{} (nothing
  // for void). Throws QueueClosed at once after the main loop has ended.
  template <class F, class... A>
  auto _run_on_main(F&& fn, A&&... args) -> std::invoke_result_t<F&, A&...>;

  // Shows `path`'s folder (or `path` itself when it is a folder) with
  // xdg-open; a start failure is ignored.
  void _open_folder(const std::filesystem::path& path);
  // Desktop shortcuts are another platform's feature: nothing.
  void _maybe_auto_shortcut() {}

  // --- the frame and its cards ---------------------------------------------------------------
  void _build_widgets();
  // A text link in `parent` running `cmd` on the press; not laid out.
  std::string _link(const std::string& parent, const std::string& text, Action cmd);
  // Fits the body's inner frame to the canvas and refreshes the scroll region.
  void _sync_body();
  // The application's wheel handler for widget `w` and the event's %b and %D;
  // never ends the event.
  void _on_wheel(const std::string& w, const std::string& num, const std::string& delta);
  // The wheel over widget `w` of a dialog (event's %b `num`, `steps` units):
  // scrolls the nearest canvas holding `w` unless `w` scrolls by itself; the
  // window behind the dialog never moves.
  static void _wheel_in_dialog(const std::string& w, const std::string& num, int steps);
  void _build_left(const std::string& parent);
  void _build_right(const std::string& parent);
  void _build_timeline(const std::string& parent);
  // One file row in `parent`; gives (box, text line). The second button only
  // when both its text and command are given.
  std::pair<std::string, std::string> _file_row(const std::string& parent, const std::string& icon,
                                                const std::string& title, const std::string& mark,
                                                std::string_view mark_color, const std::string& desc,
                                                const std::string& btn_text, Action cmd,
                                                const std::string& btn2_text = {}, Action cmd2 = {});
  void _resize_tpl();
  void _on_three_line_toggle() { _three_line_touched = true; }
  void _set_fix_mode(const std::string& mode);
  void _paint_mode_buttons();

  // --- the wizard ---------------------------------------------------------------------------------
  // The state the redraw reads, from the fields and variables now.
  WizardState _wizard_state() const;
  void _refresh_wizard();
  // A finished step; `fix_mode` is the delivery mode its run started with
  // (the current one when absent).
  void _on_step_done(int idx, const std::string& mode, std::optional<std::string> fix_mode = std::nullopt);
  void _on_step_error(int idx, const std::string& mode, const std::string& err,
                      std::optional<std::string> fix_mode = std::nullopt);
  void _go_prev();
  void _confirm_delivery();
  void _reset_wizard();
  void _set_bar(const std::string& state, const std::optional<std::string>& hint = std::nullopt);
  // Posts the status line's change; any thread. Dropped once the loop has ended.
  void _set_status(const std::string& s, std::string_view color);
  // Keeps one diagnostic line (the last 200); any thread.
  void _debug(const std::string& text);
  std::vector<std::string> _msgs() const;

  // --- selection, format source, template lock ----------------------------------------------------
  void _pick_input();
  void _pick_folder();
  void _pick_template();
  void _update_thesis_status();
  void _set_input_mode();
  void _sync_three_line_default();
  std::filesystem::path _template_lock_path() const;
  // The lock file's "path" member when it is a text; none when the file is
  // missing, unreadable, holds no object with that member, or another value. Never throws.
  std::optional<pyc::json::Json> _load_template_lock() const;
  void _save_template_lock(const std::string& path);
  void _delete_template_lock();
  void _on_lock_click();
  void _paint_lock_btn();
  void _flash_lock(const std::string& msg);
  void _restore_template_lock();
  // Main thread: makes the extracted `profile` of `src` current (none: no
  // profile, the flags kept) and refreshes the profile box, unless `gen` is
  // given and the source changed since it was recorded.
  void _take_extracted_profile(const std::string& src, const std::optional<std::string>& profile,
                               std::optional<std::uint64_t> gen);

  // --- the profile dialogs' and the jobs' operations ---------------------------------------------------
  void _refresh_manual_status();
  void _update_profile_box();
  void _clear_profile();
  void _run_step();
  void _set_running(bool on);
  // What a step's worker takes from the window when the step starts: the
  // theses, the delivery mode, the comment author (trimmed; none when blank)
  // and the three-line choice.
  struct StepJob {
    std::vector<std::string> theses;
    std::string fix_mode;
    std::optional<std::string> author;
    bool three_line = true;
  };
  // A step's worker for one thesis: the job, its failure reported, and the
  // clean-up (running off, the job's conversions removed, the display off).
  void _worker(int idx, const std::string& mode, const std::string& src, const StepJob& job);
  // Several theses at step ② or ③, into `batch_dir`, which it owns.
  void _batch_worker(int idx, const std::string& mode, const std::string& batch_dir, const StepJob& job);
  // Worker thread: the check report of `docx_path`.
  std::string _do_check(const std::string& src, const std::string& docx_path, engine::ConvDirs* dirs = nullptr);
  // Main thread: asks where the report goes and writes it (never over an
  // input), then the step is done; `thesis` names the offered file.
  void _save_check_report(const std::string& report, int idx, const std::string& thesis);
  void _show_check_done(const std::string& out_md);
  // Main thread: step ②'s button while its report is not saved: the save
  // dialog again, for the report made before.
  void _save_unsaved_check();
  // Step ②'s report of the chosen thesis is not saved and the wizard stands at step ②.
  bool _check_unsaved() const;
  // Worker thread: the delivery of `src` (read from `docx_path`) in the job's
  // mode, each output mode in a fresh "vbk_fix_" folder; gives the sets.
  OutputSets _do_fix(const std::string& src, const std::string& docx_path, const StepJob& job,
                     engine::ConvDirs* dirs = nullptr);
  // A step's worker body around `work`: a failure becomes one diagnostic line
  // (`tag` and its text) and the posted error callback; then, always, the
  // clean-up: running off, the job's conversions removed, the display off.
  // `input` is the document the step reads, for what the window says of a
  // failure (_failure_text).
  void _guarded_step(int idx, const std::string& mode, const std::string& fix_mode, std::string_view tag,
                     const std::function<void(engine::ConvDirs&)>& work, const std::string& input = "");
  // Worker thread: waits until no background extraction runs, so that a
  // step's engine calls never overlap one and never extract a template twice.
  void _wait_background_extractions();
  // Main thread, once by the constructor: the remembered manual form, unless a
  // template was restored, becomes the current profile without confirmation.
  // Start-up goes on whatever the file holds; a failure to write the profile
  // is a diagnostic line.
  void _restore_manual_config();
  // The manual format form prefilled from `init` (null: nothing), modal until
  // its window is gone: (true, values with "_remember") after the confirm
  // button, (false, {}) after cancel or the title bar's close.
  std::pair<bool, pyc::json::Json> _manual_profile_dialog(const pyc::json::Json& init = pyc::json::Json());
  // The form, then its values remembered or forgotten and their profile made
  // current; a profile that cannot be written keeps the previous one.
  void _open_manual_dialog();
  // Writes the remembered file for `values`; a failure is a diagnostic line.
  void _save_manual_config(const pyc::json::Json& values);
  // --- feedback ---------------------------------------------------------------------------------
  // Where a feedback request goes and what it trusts. The window's own holds
  // the build's endpoint ("" without API_BASE: no request), the system's
  // certificates and the environment's proxies; tests name their own.
  struct FeedbackTarget {
    std::string endpoint;
    std::optional<std::string> ca_file;  // that file alone; absent: the system's certificates
    std::vector<std::string> resolve;    // "host:port:address" entries
    long total_timeout_ms = 20000;       // the whole request
  };
  // "/api/feedback" on the host of API_BASE; "" when the build names none.
  static std::string FEEDBACK_ENDPOINT();
  static FeedbackTarget _window_feedback_target();  // FEEDBACK_ENDPOINT, the rest as above
  FeedbackTarget _feedback_target = _window_feedback_target();
  // Called when the mail program could not be opened: at once on the calling
  // thread, or later on the thread that saw the opener end with a failure.
  using OpenFailed = std::function<void()>;
  // Opens the feedback window and returns at once.
  void _feedback_dialog();
  // Validates, posts to `target`, falls back to the mail link: (status, "").
  // Never throws.
  static std::pair<std::string, std::string> _feedback_deliver(const std::optional<std::string>& email,
                                                               const std::optional<std::string>& message,
                                                               const std::optional<std::string>& version,
                                                               const FeedbackTarget& target,
                                                               const OpenFailed& open_failed = {});
  static bool _is_valid_email(std::string_view email);
  // True when the endpoint took the feedback. Never throws; logs nothing.
  static bool _feedback_post(const std::string& email, const std::string& message, const std::string& version,
                             const FeedbackTarget& target);
  // The mail link of the fallback, and its hand-over to xdg-open. Never throws.
  static std::string _feedback_mail_link(const std::string& email, const std::string& message);
  static void _feedback_mailto(const std::string& email, const std::string& message,
                               const OpenFailed& open_failed = {});
  // Main thread: why a write to `target` is refused, none when it may be
  // written: "不能覆盖原论文或模板：<name>。" when it is one of the chosen theses,
  // `thesis` (the one a result came from) or the template.
  std::optional<std::string> _input_target_refusal(const std::string& target, const std::string& thesis = {}) const;
  void _export_fix();
  // The copies of one output set (its document `tmp_dst`, check report `chk`
  // and change report `rep`) to `dst` and the companion names beside it; each
  // target written joins `saved`, the set's folder `temp_dirs`. Throws the
  // first failed copy's error, the copies made so far left in place.
  void _copy_set(const std::string& tmp_dst, const std::optional<std::string>& chk,
                 const std::optional<std::string>& rep, const std::string& dst, std::vector<std::string>& saved,
                 std::vector<std::string>& temp_dirs);
  // Removes the folders (and those no result holds any longer), records
  // `saved` as the mode's export and shows the done dialog listing `files`,
  // whose "open" shows the folder of `open_at`.
  // One line of a done dialog: what the file is and where it was saved ("" for
  // a report this run did not make).
  struct SavedFile {
    std::string label, path;
  };
  void _finish_export(const std::vector<std::string>& saved, const std::vector<std::string>& temp_dirs,
                      const std::vector<SavedFile>& files, const std::string& open_at);
  // `src`'s content and permission bits to a temporary file beside `dst`,
  // renamed over it once complete; on a failure (pyc::Error) the temporary
  // file is gone and an old `dst` stays. Any thread.
  static void _copy_file(const std::string& src, const std::string& dst);
  // The last path components of `paths`, sorted by code point, one per line.
  static std::string _exported_names(std::vector<std::string> paths);
  // The done dialogs: a one-thesis export (a report not given shows as not
  // made), a check batch and a delivery batch in `out_dir`.
  void _show_fix_done(const std::string& dst, const std::optional<std::string>& chk,
                      const std::optional<std::string>& rep);
  // The done dialog of a one-thesis export listing `files` in order; its
  // "open" button shows the folder of `open_at`.
  void _show_saved_files(const std::vector<SavedFile>& files, const std::string& open_at);
  void _show_batch_check_done(const std::string& out_dir, int n);
  void _show_batch_done(const std::string& out_dir, int n);
  void _export_batch_fix();
  // The last batch per key ("check" for a check batch, else the delivery mode
  // it ran in): its folder, its number of theses and its theses.
  std::map<std::string, std::string> _batch_tmp;
  std::map<std::string, std::size_t> _batch_done_n;
  // How the theses of a key's last batch ended: the batch folder it ran
  // into, the number of theses that failed and the first of them, its file
  // name and what the window says of its failure (_failure_text).
  struct BatchOutcome {
    std::string folder;
    std::size_t failed = 0;
    std::string first_name, first_reason;
  };
  std::map<std::string, BatchOutcome> _batch_outcome;
  std::map<std::string, std::vector<std::string>> _batch_theses;
  // Main thread: a batch of `mode` ("check" or "fix"), run in the delivery
  // mode `fix_mode`, ended into `out_dir` with `n` theses.
  void _on_batch_done(int idx, const std::string& mode, const std::string& out_dir, std::size_t n,
                      const std::string& fix_mode, const std::vector<std::string>& theses);
  void _prompt_batch_export(const std::string& mode);
  // Every regular file directly in `src` (links to files too) moved into
  // `dst`, made with its parents: a rename, or across file systems an atomic
  // copy and the source removed. Throws the first failure.
  static void _move_dir_contents(const std::string& src, const std::string& dst);
  // Records the export of batch `key` into `dst` and shows the done dialog.
  void _finish_batch_export(const std::string& dst, const std::string& key);
  // The export of batch `key` (a delivery mode) into the folder the user picks.
  void _export_batch_for(const std::string& key);
  // Batch `key`'s files moved into `chosen`, its folder removed; a refused
  // target or a failed move shows "导出失败" and gives false.
  bool _move_batch(const std::string& key, const std::string& chosen);
  std::optional<std::string> _batch_target(const std::string& key, const std::string& title, const std::string& again);
  // The result folders the window still holds: every output set's folder and
  // every batch folder.
  std::vector<std::string> _held_result_folders() const;
  // --- the window's temporary folders and its close ------------------------------------------------
  // A fresh "<prefix>XXXXXX" folder in the temporary folder, listed as the
  // window's own and pending until `_adopt_result_folder`; any thread. Throws
  // what pyc::make_temp_dir throws, and pyc::Error("RuntimeError") once the
  // window has closed.
  std::string _make_result_folder(std::string_view prefix);
  // The same, held: removed when the last copy of the hold is let go.
  FolderHold _hold_result_folder(std::string_view prefix);
  // Main thread: a pending folder now recorded by the window's state.
  void _adopt_result_folder(const std::string& folder);
  // Removes `folder` with its content and takes it off the list; silent. Any thread.
  void _remove_result_folder(const std::string& folder) noexcept;
  // Main thread: removes every adopted folder that no result holds any longer
  // (_held_result_folders).
  void _sweep_result_folders();
  // Whether closing would lose something: a step runs, step ②'s report is not
  // saved, or a delivery or batch made results that were not exported.
  bool _unsaved_work() const;
  // The window's close: while `_unsaved_work()`, asks first and "no" keeps
  // everything; then the window's folders are removed, no new one can be made,
  // and the root is destroyed (the main loop ends).
  void _on_close_request();
  // Makes `_on_close_request` the root's WM_DELETE_WINDOW protocol.
  void _install_close_guard();
  // After the main loop: waits at most `bound` for the window's step and the
  // background extractions to end, then removes what is left of the window's
  // folders and of the process's conversions. Not on a worker thread.
  void _end_session(std::chrono::milliseconds bound);
  void _re_export_prompt();
  void _offer_update(const std::string& latest, const std::string& url);
  // The profile of template `src` (the path text taken literally) built into
  // _profile_file_for(src) and made current through the run-on-main call;
  // gives its path, none when the template yields no profile. A legacy
  // template is converted into a folder listed in `dirs` (the engine's
  // process-wide list when null). Throws what normalisation and the build
  // throw, with nothing changed, and pyc::Error("RuntimeError") on the main
  // thread, where no engine call may run. With `gen` the result is dropped
  // once the source changed since `gen` was recorded.
  std::optional<std::string> _extract_profile(const std::string& src, std::optional<std::uint64_t> gen = std::nullopt,
                                              engine::ConvDirs* dirs = nullptr);

  // --- the profile step and its confirmation -------------------------------------------------------
  // What a step's worker reads of the window: the main thread copies it before
  // the step starts and updates it with the worker's run-on-main writes.
  struct SourceCopy {
    std::string input_mode, template_path, profile_path, manual_profile_path;
    std::uint64_t gen = 0;
  };
  // Main thread: the copy from the variables now.
  void _copy_sources();
  // Any thread.
  SourceCopy _sources() const;
  // Main thread: `profile_path` and its copy.
  void _set_profile_path(const std::string& p);
  // Step ① on its worker: true when the step is done (the caller then posts
  // `_on_step_done`), false when it is not (manual mode without a profile,
  // or the source changed while the template was extracted).
  bool _do_profile();
  // Worker thread: the profile file a check or repair uses; none: general norms.
  // A template converted on the way is listed in `dirs` (the engine's
  // process-wide list when null).
  std::optional<std::string> _ensure_profile_ready(engine::ConvDirs* dirs = nullptr);
  // Worker thread: the same after the confirmation page where one is due.
  std::optional<std::string> _confirm_profile_if_needed(engine::ConvDirs* dirs = nullptr);
  // Worker thread only: the page on the main loop and its answer (ok, edits);
  // throws pyc::Error("RuntimeError") on the main thread.
  std::pair<bool, std::vector<ProfileEdit>> _ask_profile_confirm(const pyc::json::Json& profile);
  // Main thread: the confirmation page, modal until its window is gone.
  std::pair<bool, std::vector<ProfileEdit>> _profile_confirm_dialog(const pyc::json::Json& profile);

 private:
  Hooks hooks_;
  std::mutex bg_mu_;
  std::condition_variable bg_cv_;
  int bg_running_ = 0;  // background extractions not yet applied or dropped
  mutable std::mutex src_mu_;
  SourceCopy src_copy_;
  mutable std::mutex msgs_mu_;
  std::vector<std::string> msgs_;
  std::string var_prefix_;
  Action next_cmd_;  // the next button's command, as the last redraw set it
  std::shared_ptr<ResultFolderList> folders_ = std::make_shared<ResultFolderList>();
  std::atomic<int> batch_workers_{0};  // batch workers not yet past their clean-up
};

// The desktop start-up on the process's main thread: Tk, fonts, icon, styles,
// the main window, the update check, the main loop until the window closes;
// gives the loop's status. Throws ToolkitMissing when Tk's libraries cannot be
// loaded and pyc::Error("TclError") for any other failure of Tk's start.
int main();
// What the update check hands its newer version to: a post of `app`'s
// `_offer_update` to the main loop, dropped once the loop has ended. Any thread.
std::function<void(const std::string& latest, const std::string& url)> _update_poster(App& app);

template <class F, class... A>
auto App::_run_on_main(F&& fn, A&&... args) -> std::invoke_result_t<F&, A&...> {
  using R = std::invoke_result_t<F&, A&...>;
  if (on_main_thread()) return std::invoke(fn, args...);
  auto done = std::make_shared<std::promise<R>>();
  std::future<R> result = done->get_future();
  post([done, call = std::bind_front(std::forward<F>(fn), std::forward<A>(args)...)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        call();
        done->set_value();
      } else {
        done->set_value(call());
      }
    } catch (const pyc::ExitRequest&) {
      if constexpr (std::is_void_v<R>) done->set_value();
      else done->set_value(R{});
      throw;  // the main loop ends with it
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  return result.get();
}

}  // namespace gui
