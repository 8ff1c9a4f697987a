// Run properties: the fonts, size and bold of an element dict written as
// direct run formatting, every other run property kept in schema order.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "headings_fix/internal.hpp"
#include "headings_fix/shown_look.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

using namespace detail;

namespace {

// The children of w:rPr in the order that the schema's run-properties
// sequence gives them.
constexpr std::array<std::string_view, 39> kRprSeq = {
    "rStyle",  "rFonts", "b",         "bCs",        "i",         "iCs",      "caps",      "smallCaps",
    "strike",  "dstrike", "outline",  "shadow",     "emboss",    "imprint",  "noProof",   "snapToGrid",
    "vanish",  "webHidden", "color",  "spacing",    "w",         "kern",     "position",  "sz",
    "szCs",    "highlight", "u",      "effect",     "bdr",       "shd",      "fitText",   "vertAlign",
    "rtl",     "cs",      "em",       "lang",       "eastAsianLayout", "specVanish", "oMath"};
// Any other child sorts after the listed ones, w:rPrChange after everything.
constexpr int kOtherKey = static_cast<int>(kRprSeq.size());
constexpr int kChangeKey = kOtherKey + 1;

// The places in kRprSeq of the names of each length, for a look-up that
// compares a name with those of its length only.
struct LengthBucket {
  std::array<std::uint8_t, 8> place{};
  std::uint8_t n = 0;
};
constexpr auto kRprByLength = [] {
  std::array<LengthBucket, 16> t{};
  for (std::size_t i = 0; i < kRprSeq.size(); ++i) {
    LengthBucket& b = t[kRprSeq[i].size()];
    b.place[b.n++] = static_cast<std::uint8_t>(i);
  }
  return t;
}();

// Two names of one short length are the same, compared in place (a call of
// memcmp would cost more than the few bytes).
constexpr bool same_short(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The sort key of a w: child's local name.
constexpr int rpr_key_of_local(std::string_view local) {
  if (local.empty()) return kOtherKey;
  if (local.size() < kRprByLength.size()) {
    const LengthBucket& b = kRprByLength[local.size()];
    for (std::uint8_t k = 0; k < b.n; ++k) {
      const std::string_view name = kRprSeq[b.place[k]];
      if (name.front() == local.front() && same_short(name, local)) return b.place[k];
    }
  }
  return local == "rPrChange" ? kChangeKey : kOtherKey;
}

// _rpr_order of an element's own name.
int rpr_key(const xml::Element* el) {
  return xml::in_namespace(el, zudovudud::W) ? rpr_key_of_local(xml::local_name(el)) : kOtherKey;
}

// The run properties that the writer rebuilds, by their keys; every other
// one is kept.
constexpr int kFontsKey = rpr_key_of_local("rFonts"), kBoldKey = rpr_key_of_local("b"),
              kBoldCsKey = rpr_key_of_local("bCs"), kSzKey = rpr_key_of_local("sz"), kSzCsKey = rpr_key_of_local("szCs");
constexpr bool managed_key(int key) {
  return key == kFontsKey || key == kBoldKey || key == kBoldCsKey || key == kSzKey || key == kSzCsKey;
}
// The same for a plan: bold is rebuilt only by a plan that asks for it; a
// run's own bold (or its switching off) stays under any other.
constexpr bool managed_key(int key, bool plan_bold) {
  return managed_key(key) && (plan_bold || (key != kBoldKey && key != kBoldCsKey));
}

}  // namespace

int _rpr_order(std::string_view ns, std::string_view local) {
  return ns == zudovudud::W ? rpr_key_of_local(local) : kOtherKey;
}

void _insert_rpr_child(xml::Element* rpr, xml::Element* child) { zudovudud::insert_by_key(rpr, child, rpr_key); }

bool _run_has_image(const xml::Element* r) { return run_facts(r, false).image; }

bool _run_has_cjk_text(const xml::Element* r) {
  const RunFacts f = run_facts(r, true);
  if (!f.image) return f.cjk;
  // The walk stops at an image: look at the texts all the same.
  return xml::find_descendant(r, [](const xml::Element* el) {
           if (!is_w(el, "t")) return false;
           std::string scratch;
           const std::string_view s = xml::text_view(el, scratch);
           for (std::size_t i = 0; i < s.size();)
             if (is_cjk_text_char(pyc::next_cp(s, i))) return true;
           return false;
         }) != nullptr;
}

namespace detail {

RunPlan run_plan(const Json& spec) {
  RunPlan plan;
  plan.zh = font_of(spec, "zh_font");
  plan.fonts = plan.zh || font_of(spec, "en_font");
  if (plan.fonts) plan.en = _eff_en(spec);
  plan.bold = pyc::json::is_set(spec, "bold");
  plan.size = required_size(spec);
  if (plan.size) plan.size_text = pyc::str(*plan.size);
  // An unreadable size writes none, but the run's own size goes all the same.
  plan.touches = plan.fonts || plan.bold || pyc::json::is_set(spec, "sz");
  return plan;
}

namespace {

// True when the run's properties already are what RunWriter would build from
// them, child for child and attribute for attribute, so that rebuilding them
// would give the same tree (a second repair over the fixer's own output).
bool already_written(const RunPlan& plan, const xml::Element* r, const xml::Element* old, bool cjk_text) {
  // A rebuilt w:rPr stands first, carries no attributes and holds no text.
  std::string scratch;
  if (xml::first_element(r) != old || !xml::text_view(old, scratch).empty() || !xml::attrs(old).empty()) return false;
  const Names& q = names();
  bool fonts = false, bold = false, sz = false, sz_cs = false;
  int last = -1;
  for (const xml::Element* c = xml::first_element(old); c; c = xml::next_element(c)) {
    const int key = rpr_key(c);
    if (key < last) return false;
    last = key;
    // The cheap differences first: most runs of a first repair differ there.
    const std::string_view w = zudovudud::W;
    if (key == kFontsKey && (xml::attr_view(c, w, "ascii", scratch) != plan.en ||
                             (plan.zh && xml::attr_view(c, w, "eastAsia", scratch) != *plan.zh)))
      return false;
    if ((key == kSzKey || key == kSzCsKey) && (!plan.size || xml::attr_view(c, w, "val", scratch) != plan.size_text))
      return false;
    if (!xml::tail(c).empty()) return false;
    if (!managed_key(key, plan.bold)) continue;
    if (xml::first_element(c) || !xml::text_view(c, scratch).empty()) return false;
    const std::vector<std::pair<std::string, std::string>> attrs = xml::attrs(c);
    if (key == kFontsKey) {
      if (!plan.fonts || fonts) return false;
      fonts = true;
      std::vector<std::pair<std::string, std::string>> want;
      if (plan.zh) want.emplace_back(q.eastAsia, *plan.zh);
      for (const std::string* slot : {&q.ascii, &q.hAnsi, &q.cs}) want.emplace_back(*slot, plan.en);
      if (const std::optional<std::string> hint = xml::attr(c, q.hint)) {
        if (hint->empty()) return false;  // the rebuilt fonts carry no empty hint
        want.emplace_back(q.hint, *hint);
      } else if (cjk_text) {
        return false;  // the rebuilt fonts gain the hint
      }
      if (attrs != want) return false;
    } else if (key == kBoldKey) {
      if (!plan.bold || bold || !attrs.empty()) return false;
      bold = true;
    } else if (key == kSzKey || key == kSzCsKey) {
      bool& seen = key == kSzKey ? sz : sz_cs;
      if (!plan.size || seen) return false;
      seen = true;
      if (attrs != std::vector<std::pair<std::string, std::string>>{{q.val, plan.size_text}}) return false;
    } else {
      return false;  // w:bCs is never written
    }
  }
  return fonts == plan.fonts && bold == plan.bold && sz == plan.size.has_value() && sz_cs == plan.size.has_value();
}

}  // namespace

// The managed properties of a plan as a detached w:rPr of `r`'s document,
// the hint left out: each run gets a copy.
xml::Element* build_managed(const RunPlan& plan, const xml::Element* r) {
  const Names& q = names();
  xml::Element* rpr = xml::create(r, q.rPr);
  // New elements: their attributes set in one pass each, in this order.
  using Attr = std::pair<std::string_view, std::string_view>;
  if (plan.fonts) {
    xml::Element* rf = xml::sub_element(rpr, q.rFonts);
    const std::string_view en = plan.en;
    if (plan.zh) {
      const Attr fonts[] = {{"eastAsia", *plan.zh}, {"ascii", en}, {"hAnsi", en}, {"cs", en}};
      xml::set_attrs(rf, xml::kWordMainNs, fonts);
    } else {
      const Attr fonts[] = {{"ascii", en}, {"hAnsi", en}, {"cs", en}};
      xml::set_attrs(rf, xml::kWordMainNs, fonts);
    }
  }
  if (plan.bold) xml::sub_element(rpr, q.b);
  if (plan.size) {
    const Attr val[] = {{"val", plan.size_text}};
    xml::set_attrs(xml::sub_element(rpr, q.sz), xml::kWordMainNs, val);
    xml::set_attrs(xml::sub_element(rpr, q.szCs), xml::kWordMainNs, val);
  }
  return rpr;
}

xml::Element* RunWriter::prototype(const xml::Element* r, bool east_asia_hint) {
  const int h = east_asia_hint ? 1 : 0;
  xml::Element*& proto = managed_[h];
  if (!proto) {
    proto = build_managed(plan_, scope_[h] ? scope_[h] : r);
    if (east_asia_hint) xml::set_attr(xml::first_element(proto), names().hint, "eastAsia");
  }
  return proto;
}

bool RunWriter::rewritable(const xml::Element* rpr, bool east_asia_hint, std::optional<std::string>& prefix) {
  // Under a registered prefix every w: name is written alike.
  if (*registered_) return !xml::declares_ns(rpr);
  // Else the rebuilt names take the prefix of the declarations met: they
  // match the old ones when only the root declares w:, under one prefix.
  // The way up is looked at as far as an element already known to declare
  // nothing up to the root (the runs of a paragraph share most of theirs).
  const xml::Element* top = rpr;
  for (const xml::Element* a = rpr; a; a = xml::parent(a)) {
    if (a == clean_) {
      top = root_;
      break;
    }
    if (xml::parent(a) && xml::declares_ns(a)) return false;
    top = a;
  }
  if (const xml::Element* r = xml::parent(rpr)) clean_ = xml::parent(r);
  if (top != root_) {
    root_ = top;
    root_prefix_ = xml::sole_prefix(rpr, zudovudud::W);
  }
  if (!root_prefix_ || !xml::has_name_prefix(rpr, *root_prefix_)) return false;
  const int h = east_asia_hint ? 1 : 0;
  // A prototype to be built at this very run takes the root's prefix: its
  // names find the root's one declaration of w:, as the run's own do.
  if (!managed_[h] && scope_[h] == xml::parent(rpr)) scope_prefix_[h] = root_prefix_;
  if (!managed_[h] && scope_prefix_[h] == root_prefix_) {
    prefix = root_prefix_;
    return true;
  }
  const xml::Element* proto = prototype(rpr, east_asia_hint);
  const xml::Element* child = xml::first_element(proto);
  if (!xml::has_name_prefix(proto, *root_prefix_) || (child && !xml::has_name_prefix(child, *root_prefix_))) return false;
  prefix = root_prefix_;
  return true;
}

void RunWriter::write(xml::Element* r) {
  if (plan_.touches) write(r, run_facts(r, plan_.fonts));
}

void RunWriter::write(xml::Element* r, const RunFacts& facts) {
  if (!plan_.touches || facts.image) return;
  const Names& q = names();
  xml::Element* old = xml::first_child(r, zudovudud::W, "rPr");
  if (old && already_written(plan_, r, old, facts.cjk)) return;
  std::optional<std::string> old_hint;
  if (old)
    if (const xml::Element* rf = xml::first_child(old, zudovudud::W, "rFonts")) old_hint = xml::attr(rf, zudovudud::W, "hint");

  // The hint: the old one carried over (an empty one stays away and is not
  // replaced either), else "eastAsia" for CJK text.
  const bool east_asia_hint = plan_.fonts && (old_hint ? *old_hint == "eastAsia" : facts.cjk);
  if (!registered_) {
    const std::optional<std::string> reg = xml::registered_prefix(zudovudud::W);
    registered_ = reg && !reg->empty();
  }
  // Without a registered prefix the prototype's names depend on where it is
  // built: in the first run that needs it, whichever way that run goes. It is
  // built when first used, in that run.
  const int h = east_asia_hint ? 1 : 0;
  if (!*registered_ && !managed_[h] && !scope_[h]) scope_[h] = r;
  std::optional<std::string> prefix;
  if (old && rewritable(old, east_asia_hint, prefix)) {
    rewrite(r, old, old_hint, east_asia_hint, prefix);
    return;
  }

  std::vector<xml::Element*> kept;
  if (old)
    for (xml::Element* c = xml::first_element(old); c; c = xml::next_element(c))
      if (!managed_key(rpr_key(c), plan_.bold)) kept.push_back(c);
  xml::Element* rpr = xml::copy_into(r, prototype(r, east_asia_hint));
  if (plan_.fonts && old_hint && !old_hint->empty() && !east_asia_hint)
    xml::set_attr(xml::first_element(rpr), q.hint, *old_hint);
  for (xml::Element* c : kept) _insert_rpr_child(rpr, c);
  if (old) xml::remove(old);
  xml::insert_at(r, 0, rpr);
}

// The same children, attributes and order as a rebuilt w:rPr: the managed
// children in the plan's order, each in the first old one of its name that
// carries no content or declarations of its own, with exactly the rebuilt
// attributes; the kept children after them in schema order (a stable sort,
// as inserting them one by one gives); no text, no attributes on the w:rPr.
void RunWriter::rewrite(xml::Element* r, xml::Element* rpr, const std::optional<std::string>& old_hint,
                        bool east_asia_hint, const std::optional<std::string>& prefix) {
  const Names& q = names();
  xml::keep_only_elements(rpr);
  // Each child's schema place, read once. The kept children are listed with
  // it after room for the four managed ones (a run has a handful: on the
  // stack), which then go in front of them.
  using Keyed = std::pair<int, xml::Element*>;
  constexpr std::size_t kManaged = 4;
  std::array<Keyed, 24> local_buf;
  std::vector<Keyed> heap_buf;
  std::size_t n_children = 0;
  for (xml::Element* c = xml::first_element(rpr); c; c = xml::next_element(c)) ++n_children;
  if (kManaged + n_children > local_buf.size()) heap_buf.resize(kManaged + n_children);
  Keyed* const buf = heap_buf.empty() ? local_buf.data() : heap_buf.data();
  std::size_t n_kept = 0;
  xml::Element *fonts = nullptr, *bold = nullptr, *sz = nullptr, *sz_cs = nullptr;
  for (xml::Element *c = xml::first_element(rpr), *next = nullptr; c; c = next) {
    next = xml::next_element(c);
    const int key = rpr_key(c);
    if (!managed_key(key, plan_.bold)) {
      buf[kManaged + n_kept++] = {key, c};
      continue;
    }
    xml::Element** slot = key == kFontsKey && plan_.fonts ? &fonts
                          : key == kBoldKey && plan_.bold  ? &bold
                          : key == kSzKey && plan_.size    ? &sz
                          : key == kSzCsKey && plan_.size  ? &sz_cs
                                                           : nullptr;
    if (slot && !*slot && !xml::declares_ns(c) && !xml::has_child_nodes(c) &&
        (!prefix || xml::has_name_prefix(c, *prefix)))
      *slot = c;
    else
      xml::remove(c);
  }
  auto ensure = [&](xml::Element*& slot, const std::string& qn) {
    if (!slot) {
      slot = xml::create(rpr, qn);
      xml::append(rpr, slot);
    }
    return slot;
  };
  // Every attribute written is a w: one, given by its local name.
  using Attr = std::pair<std::string_view, std::string_view>;
  const std::string_view w = zudovudud::W;
  if (plan_.fonts) {
    std::array<Attr, 5> want;
    std::size_t n = 0;
    if (plan_.zh) want[n++] = {"eastAsia", *plan_.zh};
    for (const std::string_view slot : {"ascii", "hAnsi", "cs"}) want[n++] = {slot, plan_.en};
    if (east_asia_hint)
      want[n++] = {"hint", "eastAsia"};
    else if (old_hint && !old_hint->empty())
      want[n++] = {"hint", *old_hint};
    xml::set_attrs(ensure(fonts, q.rFonts), w, std::span<const Attr>(want.data(), n));
  }
  if (plan_.bold) xml::set_attrs(ensure(bold, q.b), {});
  if (plan_.size) {
    const std::array<Attr, 1> want = {Attr{"val", plan_.size_text}};
    xml::set_attrs(ensure(sz, q.sz), w, want);
    xml::set_attrs(ensure(sz_cs, q.szCs), w, want);
  }

  // The managed children first, then the kept ones in their order, each
  // group sorted stably by schema place.
  std::size_t first = kManaged;
  for (const Keyed m : {Keyed{kSzCsKey, sz_cs}, Keyed{kSzKey, sz}, Keyed{kBoldKey, bold}, Keyed{kFontsKey, fonts}})
    if (m.second) buf[--first] = m;
  const std::span<Keyed> order(buf + first, kManaged - first + n_kept);
  // Insertion sort: stable, and no pass at all over children already in order.
  for (std::size_t i = 1; i < order.size(); ++i)
    for (std::size_t j = i; j > 0 && order[j - 1].first > order[j].first; --j) std::swap(order[j - 1], order[j]);
  bool in_order = true;
  const xml::Element* c = xml::first_element(rpr);
  for (const auto& [key, el] : order) {
    in_order = in_order && c == el;
    c = c ? xml::next_element(c) : nullptr;
  }
  if (!in_order)
    for (const auto& [key, el] : order) xml::append(rpr, el);
  // Where a rebuilt w:rPr goes: before the run's first other element.
  xml::insert_at(r, 0, rpr);
}

RunWriter* RunWriters::shared(const RunPlan& plan, const xml::Element* p) {
  if (!registered_) {
    const std::optional<std::string> reg = xml::registered_prefix(zudovudud::W);
    registered_ = reg && !reg->empty();
  }
  if (!*registered_) return nullptr;
  const void* doc = xml::document_identity(p);
  if (!doc_) doc_ = doc;
  if (doc != doc_) return nullptr;  // another part's paragraph
  for (const std::unique_ptr<RunWriter>& w : writers_)
    if (w->plan() == plan) return w.get();
  writers_.push_back(std::make_unique<RunWriter>(plan));
  return writers_.back().get();
}

}  // namespace detail

void _set_run_rpr(const FixContext& ctx, xml::Element* r, const Json& spec) {
  if (ctx.modify) RunWriter(run_plan(spec)).write(r);
}

void _format_runs(const FixContext& ctx, xml::Element* p, const Json& spec) { _format_runs(ctx, p, spec, nullptr); }

void _format_runs(const FixContext& ctx, xml::Element* p, const Json& spec, RunWriters* writers) {
  if (!ctx.modify) return;
  RunPlan plan = run_plan(spec);
  if (!plan.touches) return;
  RunWriter* shared = writers ? writers->shared(plan, p) : nullptr;
  std::optional<RunWriter> own;
  RunWriter& writer = shared ? *shared : own.emplace(std::move(plan));
  // The paragraph's own runs: a text box anchored in it holds paragraphs of
  // its own.
  for (xml::Element* r : own_runs(p)) {
    const RunFacts facts = run_facts(r, writer.plan().fonts);
    // A comment's reference mark keeps its own properties.
    if (facts.comment_ref) continue;
    writer.write(r, facts);
  }
}

}  // namespace headings_fix
