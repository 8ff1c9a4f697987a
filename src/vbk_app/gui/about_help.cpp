// The about and help windows: scrollable, non-modal, built from the look's
// colours, named fonts, scroll container and self-wrapping labels.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "gui.hpp"

namespace gui {

namespace {

// Builds two read-only information windows in the same way: new_window creates and places a
// toplevel, _scroll_frame gives the inner frame, and local lambdas create labels and rules there.
// Since everything is packed from top to bottom, the order of the calls is the order on the
// screen. The help texts come from two tables that loops pass on to one lambda. Both entry
// functions return the window's Tk path without a grab or a wait, so the caller goes on at once.
Value pady(int above, int below) { return Value::list({above, below}); }

// A resizable window of `parent`, asked for at w x h (at least min_w x
// min_h) and centred on the parent, both kept within the screen.
std::string new_window(const std::string& parent, std::string_view name, const std::string& title, int w, int h,
                       int min_w, int min_h) {
  const std::string top = child(parent, name);
  call({"toplevel", top});
  call({"wm", "title", top, title});
  call({top, "configure", "-background", PAPER});
  // Half the difference in width is added to the parent's left edge: a parent at 100 and 1000 wide
  // gives 100 + (1000 - 565) / 2 = 317 for w = 565. A parent smaller than the window gives a
  // negative offset, which the clamp in _on_screen_geometry catches if it leaves the screen.
  const long long x = call({"winfo", "rootx", parent}).integer() +
                      (call({"winfo", "width", parent}).integer() - w) / 2;
  const long long y = call({"winfo", "rooty", parent}).integer() +
                      (call({"winfo", "height", parent}).integer() - h) / 2;
  call({"wm", "geometry", top, _on_screen_geometry(top, w, h, x, y, true)});
  call({"wm", "resizable", top, 1, 1});
  // The minimum is cut to the same room as the size; otherwise a minimum of 560 on a screen 500
  // high (room 460) would push the window back beyond the screen.
  const auto [room_w, room_h] = _screen_room(top);
  call({"wm", "minsize", top, std::min<long long>(min_w, room_w), std::min<long long>(min_h, room_h)});
  return top;
}

// A rule: a 1-pixel frame in LINE across the width.
void rule(const std::string& inner, int padx, int above, int below) {
  const std::string r = child(inner, "rule");
  call({"frame", r, "-background", LINE, "-height", 1});
  call({"pack", r, "-fill", "x", "-padx", padx, "-pady", pady(above, below)});
}

}  // namespace

std::string show_about(const std::string& parent) {
  const int padx = 44;
  const std::string top = new_window(parent, "about", "关于 · Quillmarr·导师版", 565, 680, 520, 560);
  const std::string inner = _scroll_frame(top);

  auto plain = [&](const std::string& text, std::string_view fg, std::string_view role, int above, int below) {
    const std::string l = child(inner, "l");
    call({"label", l, "-text", text, "-background", PAPER, "-foreground", fg, "-font", font(role)});
    call({"pack", l, "-padx", padx, "-pady", pady(above, below)});
  };
  // The width of 420 is only the starting value; _auto_wrap gets the label, its frame and the side
  // padding to adapt it. With nowrap both are left out, and the text breaks only at its own
  // newlines.
  auto wlbl = [&](const std::string& text, std::string_view fg, std::string_view role, int above, int below,
                  bool nowrap = false) {
    const std::string l = child(inner, "l");
    std::vector<Value> words = {"label", l, "-text", text, "-background", PAPER, "-foreground", fg,
                                "-font", font(role), "-justify", "center"};
    if (!nowrap) {
      words.push_back("-wraplength");
      words.push_back(420);
    }
    call(words);
    if (!nowrap) _auto_wrap(l, inner, padx);
    call({"pack", l, "-padx", padx, "-pady", pady(above, below)});
  };

  plain("Q u i l l m a r r", INK, F_TITLE, 24, 2);
  plain("版本 v" + std::string(APP_VERSION), MUTED, F_SUBTITLE, 0, 12);
  rule(inner, padx, 0, 14);
  wlbl("以学校模板为准绳，为论文格式把脉。", INK, F_HDR, 0, 8, true);
  wlbl("标题层级、字体字号、页边距、行距，参考文献与三线表，逐一对照，改至合乎规范。", BODY, F_BODY, 0, 14);
  rule(inner, padx, 0, 14);
  wlbl("关于本软件", ACCENT, F_HDR, 0, 8);
  wlbl("论文安全 · 所有修正均在本机完成，论文不联网、不上传、不被收集。", BODY, F_SMALL, 0, 4);
  wlbl("模板驱动 · 格式要求取自学校模板，批注说明为先，样式定义次之。", BODY, F_SMALL, 0, 12);
  return top;
}

std::string show_help(const std::string& parent) {
  const int padx = 40;
  const int wrap = 660;
  const std::string top = new_window(parent, "help", "使用帮助 · Quillmarr·导师版", 805, 680, 680, 560);
  const std::string inner = _scroll_frame(top);

  // Only creates the label and leaves packing to the caller, since titles and bodies need
  // different gaps. The justify option aligns the lines with each other, while the anchor keeps
  // the whole text at the left once the label is stretched to the full width.
  auto albl = [&](const std::string& text, std::string_view fg, const Value& fnt, bool nowrap = false) {
    const std::string l = child(inner, "l");
    std::vector<Value> words = {"label", l, "-text", text, "-background", PAPER, "-foreground", fg,
                                "-font", fnt, "-justify", "left", "-anchor", "w"};
    if (!nowrap) {
      words.push_back("-wraplength");
      words.push_back(wrap);
    }
    call(words);
    if (!nowrap) _auto_wrap(l, inner, padx);
    return l;
  };
  auto section = [&](const std::string& title) {
    const std::string l = child(inner, "sec");
    call({"label", l, "-text", title, "-background", PAPER, "-foreground", ACCENT, "-font", font(F_HDR), "-anchor",
          "w"});
    call({"pack", l, "-fill", "x", "-padx", padx, "-pady", pady(14, 4)});
    rule(inner, padx, 0, 4);
  };
  // Entry titles keep a fixed 12-point KaiTi whatever the scaling.
  const Value title_font = Value::list({"KaiTi", 12, "bold"});
  // Packed gaps add up: 1 pixel between a title and its body, but 4 + 8 = 12 between a body and
  // the next title, so each pair reads as one entry.
  auto item = [&](const std::string& title, const std::string& body) {
    const std::string t = albl(title, INK, title_font);
    call({"pack", t, "-fill", "x", "-padx", padx, "-pady", pady(8, 1)});
    const std::string b = albl(body, BODY, Value(font(F_SUBTITLE)));
    call({"pack", b, "-fill", "x", "-padx", padx, "-pady", pady(0, 4)});
  };

  const std::string heading = child(inner, "l");
  call({"label", heading, "-text", "使 用 帮 助", "-background", PAPER, "-foreground", INK, "-font", font(F_TITLE)});
  call({"pack", heading, "-padx", padx, "-pady", pady(22, 4)});
  const std::string motto = child(inner, "l");
  call({"label", motto, "-text", "将学校模板告知软件，导入论文后依向导循序而行，格式自可妥帖。", "-background", PAPER,
        "-foreground", BODY, "-font", font(F_BODY), "-justify", "center"});
  call({"pack", motto, "-padx", padx, "-pady", pady(0, 12)});
  rule(inner, padx, 0, 8);

  static const std::pair<const char*, const char*> STEPS[] = {
      {"1. 导入论文",
       "在主界面「文件选择」中导入待处理的论文（.docx / .doc / .wps）。有两个按钮：\n"
       "·「选择论文…」：逐个或按住 Ctrl 多选文件；\n"
       "·「选择文件夹…」：若学生论文都放在同一个文件夹里，点它即可自动收齐该文件夹内的所有 Word 文档，无需一篇篇选。\n"
       "下方会实时显示「已选择 N 篇论文」。导入后软件进入向导模式，引领你完成后续各步。"},
      {"2. 导入学校模板",
       "仍在「文件选择」处，选择学校下发的格式要求文件（Word 模板或格式规范文档均可）。模板若带批注更佳：批注常写明具体要求，"
       "如「一级标题用黑体小二、居中」；软件以批注说明为先，故带批注者修正最贴近学校要求。"},
      {"3. 生成模板画像", "软件读取模板中的格式要求，生成「模板画像」——字体、字号、行距、页边距、标题层级等要素。"},
      {"4. 逐步确认",
       "软件分步呈现各项设定（标题层级、字体字号、页边距、缩进、行距、参考文献、三线表），逐一过目、确认即可。"},
      {"5. 生成报告", "确认完毕后，软件依模板修正论文，并生成报告，注明改动之处与未能确定之处。"},
  };
  // Strings and not literals as in STEPS, because one answer is joined with WECHAT_NAME at run
  // time; the table is therefore built anew on each call.
  const std::pair<std::string, std::string> QUESTIONS[] = {
      {"什么是「模板驱动」？没有模板可用吗？",
       "可用。未上传模板时，软件以通用规范（通用毕业论文格式）兜底；各校要求不一，上传本校模板，修正方更贴合。"},
      {"什么样的模板最好？一定要带批注吗？",
       "非必带，但带批注的学校官方模板效果最佳。软件定格式时，批注说明优先于样式定义：批注有明确要求则遵批注，"
       "无批注则读样式定义，样式亦无则以通用规范兜底。"},
      {"论文安全吗？会上传吗？", "请放心。所有修正均在本机完成，论文不联网、不上传任何服务器，亦不收集论文内容。"},
      {"学校模板特殊，或修正结果不尽如人意？",
       "欢迎关注公众号【" + std::string(WECHAT_NAME) + "】留言，告知贵校情况，我们协助处理。"},
      {"学生论文很多，一篇篇选太麻烦？",
       "用「选择文件夹…」按钮：把学生论文统一放进一个文件夹，点此按钮，软件会自动收齐其中的全部 Word 文档"
       "（.docx / .doc / .wps），下方即时显示「已选择 N 篇论文」，随后可批量处理。\n"
       "注意：只扫描该文件夹内的文件，不会翻入其子文件夹，以免误选不相关的文档。"},
  };

  section("一、怎么用");
  for (const auto& [title, body] : STEPS) item(title, body);
  section("二、常见问题");
  int number = 0;
  // Numbers come from the position, so the first entry becomes "Q1 · ..." and an inserted question
  // shifts the rest; the titles in STEPS carry their numbers in the text.
  for (const auto& [question, answer] : QUESTIONS) item("Q" + std::to_string(++number) + " · " + question, answer);

  // An empty label whose 18 pixels below keep the last answer off the end of the scrolled content.
  const std::string space = child(inner, "l");
  call({"label", space, "-text", "", "-background", PAPER});
  call({"pack", space, "-pady", pady(0, 18)});
  return top;
}

}  // namespace gui
