// The document objects: runs, paragraphs and their styles, sections with
// their headers and footers.
#include "docxlib/internal.hpp"
#include "pyc/errors.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace docxlib {

using detail::W;
using detail::WR;

namespace {

// A null parent gives null, so lookups can be chained, as in child(child(el, "rPr"), "sz"),
// without testing each level.
xml::Element* child(const xml::Element* el, std::string_view local) {
  return el ? xml::first_child(el, W, local) : nullptr;
}

// Ends such a chain: a missing element and a missing attribute both come out as nullopt.
std::optional<std::string> wattr(const xml::Element* el, std::string_view local) {
  if (!el) return std::nullopt;
  return xml::attr(el, W, local);
}

// ST_OnOff as a flag attribute: on only when written as on.
bool on_value(const std::optional<std::string>& v) { return v && (*v == "1" || *v == "true" || *v == "on"); }

// The enum has no value for an unknown type, so one is reported as Paragraph here. To decide
// whether a style may serve as a paragraph style, use is_paragraph_style(), which rejects it.
StyleType style_type(const xml::Element* style) {
  const std::optional<std::string> t = wattr(style, "type");
  if (!t || *t == "paragraph") return StyleType::Paragraph;
  if (*t == "character") return StyleType::Character;
  if (*t == "table") return StyleType::Table;
  if (*t == "numbering") return StyleType::Numbering;
  return StyleType::Paragraph;
}

// Styles of no known type are no paragraph styles either.
bool is_paragraph_style(const xml::Element* style) {
  const std::optional<std::string> t = wattr(style, "type");
  return !t || *t == "paragraph";
}

// Word shows these built-in styles under capitalised names.
std::string ui_name(std::string name) {
  static constexpr std::string_view kLower[] = {"caption",   "footer",    "header",    "heading 1", "heading 2",
                                                "heading 3", "heading 4", "heading 5", "heading 6", "heading 7",
                                                "heading 8", "heading 9"};
  // Whole names are compared, case included: "heading 1" becomes "Heading 1", while "heading 10"
  // and "Heading 1" pass through unchanged.
  for (std::string_view n : kLower) {
    if (name == n) {
      name[0] = static_cast<char>(name[0] - 'a' + 'A');
      return name;
    }
  }
  return name;
}

Style make_style(xml::Element* el) {
  Style s;
  s.element = el;
  s.style_id = wattr(el, "styleId");
  // Without w:name the name stays nullopt; a w:name that lacks w:val gives an empty name instead.
  if (xml::Element* name = child(el, "name")) s.name = ui_name(wattr(name, "val").value_or(""));
  s.type = style_type(el);
  return s;
}

}  // namespace

// --- styles part ---------------------------------------------------------------

namespace detail {

const StyleIndex& Package::style_index() {
  // Built on the first call and kept in the package. The index holds bare pointers into the styles
  // tree, so that tree must outlive it and its style elements must not be removed.
  if (styles) return *styles;
  xml::Element* root = nullptr;
  if (std::optional<std::string> related = target_by_type(main, RT_STYLES)) {
    root = part(*related).root();
  } else {
    // Read (and parse) the template before changing the package, so that a
    // failure leaves it as it was and the next call tries again.
    xml::Document doc = xml::Document::parse(read_template(PartKind::Styles), "default-styles.xml");
    // The new part goes beside the main part: "word/document.xml" gives folder "word" and name
    // "word/styles.xml", and a main part without a slash gives "styles.xml".
    const std::string folder = main.rfind('/') == std::string::npos ? std::string() : main.substr(0, main.rfind('/'));
    std::string name = (folder.empty() ? std::string() : folder + "/") + "styles.xml";
    // The name can be taken although no styles relationship leads to it; the existing part is then
    // left alone and a free name is used.
    if (has_part(name)) name = next_part_name(folder, "styles", ".xml");
    // The document is moved into the package, so the root has to be taken from the added part and
    // not from `doc`.
    root = add_part(name, std::move(doc)).root();
    relate(main, RT_STYLES, name);
    add_override(name, CT_STYLES);
  }
  StyleIndex index;
  for (xml::Element* s : xml::children(root, WR + "style")) {
    if (std::optional<std::string> id = wattr(s, "styleId")) index.by_id.emplace(*id, s);
    // When several paragraph styles are flagged as default, the last one in the part wins.
    if (is_paragraph_style(s) && on_value(wattr(s, "default"))) index.default_paragraph = s;
  }
  // Stored only when complete, so an exception while indexing leaves no half-filled index for the
  // next call.
  styles = std::move(index);
  return *styles;
}

}  // namespace detail

// --- runs ------------------------------------------------------------------------

namespace {

// Appends the text of the run `r` as Run::text gives it.
void append_run_text(std::string& out, const xml::Element* r, std::string& scratch) {
  // Looks at direct children in the w namespace only: w:t "a", w:tab, w:t "b" give "a\tb", and
  // other elements, such as drawings or deleted text, add nothing.
  for (const xml::Element* c = xml::first_element(r); c; c = xml::next_element(c)) {
    if (xml::ns_uri(c) != detail::W) continue;
    const std::string_view local = xml::local_name(c);
    // The view may point into `scratch`, so it is appended at once, before the buffer is used
    // again.
    if (local == "t") out += xml::text_view(c, scratch);
    else if (local == "tab") out += '\t';
    else if (local == "br" || local == "cr") out += '\n';
  }
}

}  // namespace

std::string Run::text() const {
  std::string out, scratch;
  append_run_text(out, el_, scratch);
  return out;
}

std::optional<std::string> Run::font_name() const { return wattr(child(child(el_, "rPr"), "rFonts"), "ascii"); }

std::optional<Length> Run::font_size() const {
  // A plain number counts half-points, hence half of EMU_PER_PT as the unit: w:val "24" is 24 *
  // 6350 = 152400 EMU, which is 12 pt.
  return detail::read_length(wattr(child(child(el_, "rPr"), "sz"), "val"), EMU_PER_PT / 2);
}

std::optional<bool> Run::bold() const {
  xml::Element* b = child(child(el_, "rPr"), "b");
  // A missing w:b means inherited, which differs from a w:b that switches bold off; callers have
  // to keep the three results apart.
  if (!b) return std::nullopt;
  return zudovudud::on_off_value(wattr(b, "val"));
}

// --- paragraphs ------------------------------------------------------------------

std::string Paragraph::text() const {
  std::string out, scratch;
  // One pass over the children keeps runs and hyperlinks in reading order. Runs inside other
  // wrappers, such as tracked insertions, are not collected.
  for (const xml::Element* c = xml::first_element(el_); c; c = xml::next_element(c)) {
    if (xml::is_named(c, W, "r")) {
      append_run_text(out, c, scratch);
    } else if (xml::is_named(c, W, "hyperlink")) {
      for (const xml::Element* r = xml::first_element(c); r; r = xml::next_element(r))
        if (xml::is_named(r, W, "r")) append_run_text(out, r, scratch);
    }
  }
  return out;
}

std::vector<Run> Paragraph::runs() const {
  std::vector<Run> out;
  // Since hyperlink runs are left out, joining the texts of these runs can give less than text().
  for (xml::Element* r : xml::children(el_, WR + "r")) out.emplace_back(pkg_, r);
  return out;
}

std::optional<Style> Paragraph::style() const {
  // Fetched before the paragraph's own style is looked up, so even a paragraph that names no style
  // can cause the styles part to be created, or throw.
  const detail::StyleIndex& index = pkg_->style_index();
  const std::optional<std::string> sid = wattr(child(child(el_, "pPr"), "pStyle"), "val");
  if (sid) {
    auto it = index.by_id.find(*sid);
    // An id that belongs to, say, a character style fails this test and falls through to the
    // default paragraph style.
    if (it != index.by_id.end() && is_paragraph_style(it->second)) return make_style(it->second);
  }
  if (!index.default_paragraph) return std::nullopt;
  return make_style(index.default_paragraph);
}

std::optional<Length> Paragraph::first_line_indent() const {
  xml::Element* ind = child(child(el_, "pPr"), "ind");
  if (!ind) return std::nullopt;
  // The presence of w:hanging decides, not its value: "420" gives -(420 * 635) = -266700 EMU, "0"
  // gives 0 even beside a w:firstLine, and an unreadable value gives nullopt without trying
  // w:firstLine.
  if (std::optional<std::string> hanging = wattr(ind, "hanging")) {
    std::optional<Length> v = detail::read_length(hanging, EMU_PER_TWIP);
    if (!v) return std::nullopt;
    return -*v;
  }
  return detail::read_length(wattr(ind, "firstLine"), EMU_PER_TWIP);
}

// --- sections --------------------------------------------------------------------

namespace {

std::optional<Length> sect_value(const xml::Element* sect_pr, std::string_view elem, std::string_view att) {
  // Page measures are in twips, twentieths of a point: a margin of "1440" is 1440 * 635 = 914400
  // EMU, one inch. A missing element or attribute gives nullopt.
  return detail::read_length(wattr(child(sect_pr, elem), att), EMU_PER_TWIP);
}

}  // namespace

std::optional<Length> Section::top_margin() const { return sect_value(el_, "pgMar", "top"); }
std::optional<Length> Section::bottom_margin() const { return sect_value(el_, "pgMar", "bottom"); }
std::optional<Length> Section::left_margin() const { return sect_value(el_, "pgMar", "left"); }
std::optional<Length> Section::right_margin() const { return sect_value(el_, "pgMar", "right"); }
std::optional<Length> Section::page_width() const { return sect_value(el_, "pgSz", "w"); }
std::optional<Length> Section::page_height() const { return sect_value(el_, "pgSz", "h"); }

// --- headers and footers ---------------------------------------------------------

namespace {

// Gathers what differs between headers and footers, so that the lookup and creation code below
// serves both.
struct Kind {
  std::string_view reference;  // w:headerReference / w:footerReference
  std::string_view relationship;
  std::string_view content_type;
  std::string_view stem;  // part name stem
  PartKind part;
};

Kind kind_of(bool footer) {
  if (footer) return {"footerReference", detail::RT_FOOTER, detail::CT_FOOTER, "footer", PartKind::Footer};
  return {"headerReference", detail::RT_HEADER, detail::CT_HEADER, "header", PartKind::Header};
}

// The section's own default reference, or null.
xml::Element* own_reference(const xml::Element* sect_pr, const Kind& k) {
  // References of type "first" and "even" are passed over, and so is one without w:type, because
  // nullopt does not equal "default".
  for (xml::Element* ref : xml::children(sect_pr, WR + std::string(k.reference)))
    if (wattr(ref, "type") == std::optional<std::string>("default")) return ref;
  return nullptr;
}

// The root of the part that `ref` names.
xml::Element* referenced_root(detail::Package& pkg, const xml::Element* ref) {
  const std::optional<std::string> rid = xml::attr(ref, "{" + detail::R + "}id");
  std::optional<std::string> name;
  // Relationship ids are local to the part that holds the reference, so the id is looked up among
  // those of the main part. A missing r:id and an id without a relationship both end in the
  // KeyError below.
  if (rid) name = pkg.target_by_id(pkg.main, *rid);
  if (!name)
    throw pyc::Error("KeyError", "no relationship " + pyc::repr(rid.value_or("")) + " in " + pyc::repr(pkg.main));
  return pkg.part(*name).root();
}

// A new part from the template, related to the main part and referenced by
// `sect_pr` after its other header and footer references.
xml::Element* add_definition(detail::Package& pkg, xml::Element* sect_pr, const Kind& k) {
  const TemplateSlot& slot = template_slot(k.part);
  // Reading and parsing come before any change to the package, so a missing or malformed template
  // leaves the document as it was.
  xml::Document doc = xml::Document::parse(read_template(k.part), slot.file);
  const std::string folder = pkg.main.rfind('/') == std::string::npos ? std::string()
                                                                       : pkg.main.substr(0, pkg.main.rfind('/'));
  const std::string name = pkg.next_part_name(folder, k.stem, ".xml");
  xml::Element* root = pkg.add_part(name, std::move(doc)).root();
  // The id given out here is what the reference must carry, so the relationship has to exist
  // before the snippet is built.
  const std::string rid = pkg.relate(pkg.main, k.relationship, name);
  pkg.add_override(name, k.content_type);

  // The snippet declares both namespaces itself, so that it parses on its own.
  const xml::Document snippet = xml::Document::parse("<w:" + std::string(k.reference) + " xmlns:w=\"" + detail::W +
                                                     "\" xmlns:r=\"" + detail::R + "\" w:type=\"default\" r:id=\"" +
                                                     rid + "\"/>");
  // The snippet's tree ends with this function, so the section gets a copy of the element.
  xml::Element* ref = xml::copy_into(sect_pr, snippet.root());
  // The position just after the last header or footer reference, or 0 without one. For the
  // children headerReference, footerReference, pgSz it becomes 2, which puts the new reference
  // before pgSz; the schema wants the references ahead of the other section properties.
  std::size_t at = 0;
  const std::vector<xml::Element*> kids = xml::elements(sect_pr);
  for (std::size_t i = 0; i < kids.size(); ++i)
    if (xml::is(kids[i], WR + "headerReference") || xml::is(kids[i], WR + "footerReference")) at = i + 1;
  xml::insert_at(sect_pr, at, ref);
  // The reference was added to the main part's tree, so that part is marked as changed for save()
  // to write its new text.
  pkg.part(pkg.main).dirty = true;
  return root;
}

}  // namespace

bool HeaderFooter::is_linked_to_previous() const {
  const std::vector<xml::Element*> sects = detail::section_elements(*pkg_);
  // Tests only for an own reference, so the first section also reports true when it has none,
  // although no section precedes it.
  return !own_reference(sects.at(index_), kind_of(footer_));
}

std::vector<Paragraph> HeaderFooter::paragraphs() const {
  PYC_FRAME("docxlib.HeaderFooter.paragraphs");
  const Kind k = kind_of(footer_);
  const std::vector<xml::Element*> sects = detail::section_elements(*pkg_);
  xml::Element* root = nullptr;
  // Counts down from index_ to 0 without the unsigned counter wrapping inside the loop: the test
  // comes before the decrement, so index_ 2 visits 2, 1, 0.
  for (std::size_t i = index_ + 1; i-- > 0;) {
    if (xml::Element* ref = own_reference(sects.at(i), k)) {
      // The nearest section with a reference decides; if that reference leads nowhere, the error
      // is thrown and earlier sections are not tried.
      root = referenced_root(*pkg_, ref);
      break;
    }
  }
  // Linked sections show the first one's: a new part goes there.
  if (!root) root = add_definition(*pkg_, sects.at(0), k);
  std::vector<Paragraph> out;
  // Direct children only: paragraphs inside a table of the header or footer are not returned.
  for (xml::Element* p : xml::children(root, WR + "p")) out.emplace_back(pkg_, p);
  return out;
}

}  // namespace docxlib
