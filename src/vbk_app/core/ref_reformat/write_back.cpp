// The write-back: new entry texts in the paragraphs they came from, one
// comment on each replaced entry, and the copy of the package.
#include <algorithm>
#include <string_view>

#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "ref_reformat/internal.hpp"
#include "ref_reformat/ref_reformat.hpp"

namespace ref_reformat {

namespace detail {

const pyc::re::Pattern& number_prefix_re() {
  static const pyc::re::Pattern p(R"(^\s*\[\d+\]\s*)");
  return p;
}

}  // namespace detail

using namespace detail;
using xml::Element;

namespace {

const std::string& W = zudovudud::W;

bool is_w(const Element* el, std::string_view local) { return xml::is_named(el, W, local); }

// The children of a run that show text; everything else a run holds (field
// characters and instructions, drawings, pictures, objects, note and comment
// references) stays where it is.
constexpr std::string_view kTextContent[] = {"t", "tab", "br", "cr", "sym", "noBreakHyphen", "softHyphen"};

bool is_text_content(const Element* el) {
  return std::any_of(std::begin(kTextContent), std::end(kTextContent),
                     [el](std::string_view local) { return is_w(el, local); });
}

// A paragraph's runs in document order: its own and those inside its inline
// containers (hyperlinks, insertions, content controls, smart tags, simple
// fields) at any depth. Tracked deletions are left as they are: they show no
// text, and removing them would accept a revision unseen.
void collect_runs(Element* el, std::vector<Element*>& runs) {
  for (Element* child : xml::elements(el)) {
    if (is_w(child, "r")) {
      runs.push_back(child);
    } else if (!is_w(child, "pPr") && !is_w(child, "del") && !is_w(child, "moveFrom")) {
      collect_runs(child, runs);
    }
  }
}

// The run that receives a paragraph's new text: the first of its own runs
// that holds a text or a tab outside a field's instruction (between the
// field's begin and separate characters) and no field character; null when
// there is none.
Element* text_carrier(const Element* p, const std::vector<Element*>& runs) {
  std::vector<bool> in_instruction;  // per open field: before its separate character
  for (Element* run : runs) {
    const std::vector<Element*> chars = xml::children(run, zudovudud::WR + "fldChar");
    if (chars.empty()) {
      const bool instruction = std::find(in_instruction.begin(), in_instruction.end(), true) != in_instruction.end();
      if (!instruction && xml::parent(run) == p &&
          (xml::first_child(run, zudovudud::WR + "t") || xml::first_child(run, zudovudud::WR + "tab")))
        return run;
      continue;
    }
    for (const Element* c : chars) {
      const std::string type = xml::attr(c, zudovudud::WR + "fldCharType").value_or("");
      if (type == "begin") {
        in_instruction.push_back(true);
      } else if (type == "separate" && !in_instruction.empty()) {
        in_instruction.back() = false;
      } else if (type == "end" && !in_instruction.empty()) {
        in_instruction.pop_back();
      }
    }
  }
  return nullptr;
}

// Removes the text content of `run`, and the run itself when nothing but its
// properties is left.
void clear_run(Element* run) {
  bool kept = false;
  for (Element* child : xml::elements(run)) {
    if (is_text_content(child)) {
      xml::remove(child);
    } else if (!is_w(child, "rPr")) {
      kept = true;
    }
  }
  if (!kept) xml::remove(run);
}

// The carrier's first text element receives `text` (a new one after its
// last child when it has none); its other text elements go, its tabs and
// breaks stay.
void fill_carrier(Element* run, std::string_view text) {
  const std::vector<Element*> texts = xml::children(run, zudovudud::WR + "t");
  if (texts.empty()) {
    xml::set_text(xml::sub_element(run, zudovudud::WR + "t"), text);
    return;
  }
  xml::set_text(texts.front(), text);
  for (std::size_t i = 1; i < texts.size(); ++i) xml::remove(texts[i]);
}

// True when the paragraph holds nothing but properties without a section's.
bool only_properties(const Element* p) {
  for (const Element* child : xml::elements(p))
    if (!is_w(child, "pPr") || xml::first_child(child, zudovudud::WR + "sectPr")) return false;
  return true;
}

}  // namespace

void _set_para_text(Element* p, std::string_view text) {
  zudovudud::reg_ns();
  std::vector<Element*> runs;
  collect_runs(p, runs);
  Element* carrier = text_carrier(p, runs);
  for (Element* run : runs)
    if (run != carrier) clear_run(run);
  if (carrier) {
    fill_carrier(carrier, text);
  } else {
    // A paragraph that is all hyperlink: the text goes into a plain run at
    // its end, beside the emptied container.
    Element* run = xml::sub_element(p, zudovudud::WR + "r");
    xml::set_text(xml::sub_element(run, zudovudud::WR + "t"), text);
  }
}

bool _empty_paragraph(Element* p) {
  std::vector<Element*> runs;
  collect_runs(p, runs);
  for (Element* run : runs) clear_run(run);
  if (!only_properties(p) || !xml::parent(p)) return false;
  xml::remove(p);
  return true;
}

std::shared_ptr<zudovudud::Package> _replace_in_docx(std::shared_ptr<zudovudud::Package> doc,
                                                     const std::vector<Element*>& elements, const RefList& list,
                                                     const std::vector<RewrittenEntry>& results,
                                                     const std::filesystem::path& dst, const zudovudud::Clock& clock) {
  PYC_FRAME("ref_reformat._replace_in_docx");
  auto body = [](std::string_view text) { return pyc::strip(number_prefix_re().sub("", text, 1)); };
  std::vector<std::pair<Element*, std::string>> pending;
  const std::size_t n = std::min(list.entries.size(), results.size());
  for (std::size_t k = 0; k < n; ++k) {
    const RewrittenEntry& r = results[k];
    Element* p = elements.at(list.paras[k].numbered);
    const bool warned = r.warn && !r.warn->empty();
    const bool changed = body(zudovudud::own_text(p)) != body(r.new_text);
    if (!warned && !changed) continue;
    _set_para_text(p, r.new_text);
    // The new text holds the continuations' text: shown once, in the entry.
    for (std::size_t c : list.paras[k].continuations) _empty_paragraph(elements.at(c));
    pending.emplace_back(p, warned ? *r.warn : std::string(_CLEAN_NOTE));
  }

  zudovudud::Archive& archive = doc->archive();
  zudovudud::Replacements parts;
  if (!pending.empty()) {
    zudovudud::CommentsPart comments = zudovudud::ensure_comments_part(archive, parts);
    std::int64_t id = zudovudud::max_comment_id(archive) + 1;
    for (const auto& [p, text] : pending)
      zudovudud::add_comment_marker(p, id++, text, comments.root(), COMMENT_AUTHOR, COMMENT_INITIALS, clock);
    parts.set(comments.part_name, zudovudud::to_doc_xml(comments.root()));
  }
  constexpr std::string_view kDocument = "word/document.xml";
  zudovudud::TreePart document{std::string(kDocument), doc->main(), {}, 0};
  zudovudud::write_docx_files(archive, dst, parts, document);

  // The copy is known by what it was written from: the tree stands for its
  // main part when the text parses back as it.
  zudovudud::Package::Written written;
  written.path = dst;
  written.state = pyc::file_state(dst);
  written.names = zudovudud::written_member_names(archive, parts, kDocument);
  if (xml::parses_back(document.extent) && document.size <= zip::kMaxXmlPartBytes)
    written.trees.emplace(std::string(kDocument), doc->take_main());
  written.texts = std::move(parts);
  written.tree_part = kDocument;
  written.copied_from = std::move(doc);
  return std::make_shared<zudovudud::Package>(std::move(written), zudovudud::Package::Use::kEdit);
}

}  // namespace ref_reformat
