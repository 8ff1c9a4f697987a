// The Word comments writer: the comments part with its content-type override
// and relationship, the largest id in use, and one comment anchored on one
// paragraph. Every changed part goes into the caller's replacement map.
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "zudovudud/zudovudud.hpp"

namespace zudovudud {

namespace {

const std::string kXmlSpace = "{http://www.w3.org/XML/1998/namespace}space";
constexpr std::string_view kMainFolder = "word/";  // folder of word/document.xml
constexpr std::string_view kCommentsTarget = "comments.xml";

const std::string& relationship_qn() {
  static const std::string qn = xml::qname(REL_NS, "Relationship");
  return qn;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && pyc::ascii_lower(a) == pyc::ascii_lower(b);
}

// The part name that a relationship target of the main document names, or
// nullopt when it names none (empty, a URI with a scheme, a folder, or a path
// that climbs above the package root).
std::optional<std::string> resolve_target(std::string_view target) {
  if (target.empty() || target.back() == '/') return std::nullopt;
  const std::size_t colon = target.find(':');
  if (colon != std::string_view::npos && target.substr(0, colon).find('/') == std::string_view::npos)
    return std::nullopt;
  std::vector<std::string> segments;
  std::string_view rest = target;
  if (rest.front() == '/') {
    rest.remove_prefix(1);
  } else {
    segments.emplace_back(kMainFolder.substr(0, kMainFolder.size() - 1));
  }
  for (const std::string& seg : pyc::split(rest, "/")) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  if (segments.empty()) return std::nullopt;
  return pyc::join(segments, "/");
}

// The main document part of `z` as main_part_name finds it, or
// "word/document.xml" when the package names none: refusing such a package
// is its reader's part.
std::string main_part_of(Archive& z) {
  try {
    return main_part_name(z);
  } catch (const pyc::Error&) {
    return "word/document.xml";
  }
}

// Parts that the writer and its callers store themselves (`main` is the main
// document part): comments written under one of these names would overwrite
// (or be overwritten by) that part.
bool is_reserved_part(std::string_view part, std::string_view main) {
  const std::string low = pyc::ascii_lower(part);
  return low == pyc::ascii_lower(CONTENT_TYPES_PART) || low == "word/document.xml" || low == pyc::ascii_lower(main) ||
         pyc::endswith(low, ".rels");
}

// The comments part named by the comments relationship of `rels_root` (may be
// null), the relationships of the main document part `main`: the first with a
// non-empty id, else the first at all.
std::string part_from_rels(Archive& z, const xml::Element* rels_root, std::string_view main) {
  if (!rels_root) return std::string(COMMENTS_PART);
  const xml::Element* chosen = nullptr;
  for (const xml::Element* rel : xml::children(rels_root, relationship_qn())) {
    if (xml::attr_plain(rel, "Type") != COMMENTS_REL) continue;
    const std::optional<std::string> id = xml::attr_plain(rel, "Id");
    if (id && !id->empty()) {
      chosen = rel;
      break;
    }
    if (!chosen) chosen = rel;
  }
  if (!chosen) return std::string(COMMENTS_PART);
  const std::optional<std::string> mode = xml::attr_plain(chosen, "TargetMode");
  if (mode && *mode == "External") return std::string(COMMENTS_PART);
  const std::optional<std::string> part = resolve_target(xml::attr_plain(chosen, "Target").value_or(""));
  if (!part || is_reserved_part(*part, main)) return std::string(COMMENTS_PART);
  if (z.has(*part)) return *part;
  // Part names are compared without ASCII case in a package; find the member as stored.
  for (const zip::EntryRecord& entry : z.entries())
    if (equals_ascii_nocase(entry.name, *part)) return entry.name;
  return *part;
}

std::string local_date(const Clock& clock) {
  const std::time_t now = clock ? clock() : std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&now, &tm)) throw pyc::Error("OverflowError", "timestamp out of range for platform time_t");
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

}  // namespace

std::string comments_part_name(Archive& z) {
  const std::string main = main_part_of(z);
  std::optional<xml::Document> rels = _read_zip_xml(z, rels_part_of(main));
  return part_from_rels(z, rels ? rels->root() : nullptr, main);
}

std::int64_t max_comment_id(Archive& z) {
  PYC_FRAME("zudovudud.max_comment_id");
  std::string part;
  try {
    part = comments_part_name(z);
  } catch (const std::exception&) {
    // An unreadable relationships part is ensure_comments_part's error to report.
    part = std::string(COMMENTS_PART);
  }
  std::optional<xml::Document> comments = _read_zip_xml(z, part);
  if (!comments) return -1;
  std::int64_t best = -1;
  for (const xml::Element* c : xml::children(comments->root(), WR + "comment")) {
    const std::optional<std::string> raw = xml::attr(c, WR + "id");
    if (!raw) continue;
    const std::optional<std::int64_t> id = pyc::parse_int(*raw);
    if (id && *id > best) best = *id;
  }
  return best;
}

xml::Document _ensure_comments_xml(Archive& z, std::string_view part_name) {
  reg_ns();
  if (std::optional<xml::Document> doc = _read_zip_xml(z, part_name)) return std::move(*doc);
  return xml::Document::with_root(WR + "comments");
}

void _ensure_content_types_comments(xml::Element* ct_root, std::string_view part_name) {
  xml::register_prefix(CT_NS, "");
  for (const xml::Element* o : xml::children(ct_root, xml::qname(CT_NS, "Override"))) {
    const std::optional<std::string> name = xml::attr_plain(o, "PartName");
    if (name && equals_ascii_nocase(*name, part_name)) return;
  }
  xml::Element* o = xml::sub_element(ct_root, xml::qname(CT_NS, "Override"));
  xml::set_attr(o, "PartName", part_name);
  xml::set_attr(o, "ContentType", COMMENTS_CT);
}

std::optional<std::string> _ensure_doc_rels_comments(xml::Element* rels_root) {
  xml::register_prefix(REL_NS, "");
  std::unordered_set<std::string> used;
  bool exists = false;
  for (const xml::Element* rel : xml::children(rels_root, relationship_qn())) {
    const std::optional<std::string> id = xml::attr_plain(rel, "Id");
    const bool has_id = id && !id->empty();
    if (has_id) used.insert(*id);
    if (xml::attr_plain(rel, "Type") == COMMENTS_REL) {
      exists = true;
      if (has_id) return *id;
    }
  }
  if (exists) return std::nullopt;
  std::string id;
  for (std::int64_t n = 1;; ++n) {
    id = "rId" + pyc::str(n);
    if (!used.count(id)) break;
  }
  xml::Element* rel = xml::sub_element(rels_root, relationship_qn());
  xml::set_attr(rel, "Id", id);
  xml::set_attr(rel, "Type", COMMENTS_REL);
  xml::set_attr(rel, "Target", kCommentsTarget);
  return id;
}

CommentsPart ensure_comments_part(Archive& z, Replacements& replacements) {
  PYC_FRAME("zudovudud.ensure_comments_part");
  reg_ns();
  // The relationships part names the comments part, so it is read first; an
  // error reading it is raised where the relationships are handled, after the
  // content types have been stored.
  const std::string main = main_part_of(z);
  const std::string rels_part = rels_part_of(main);
  std::optional<xml::Document> rels;
  std::exception_ptr rels_error;
  try {
    rels = _read_zip_xml(z, rels_part);
  } catch (...) {
    rels_error = std::current_exception();
  }

  CommentsPart out;
  out.part_name = part_from_rels(z, rels ? rels->root() : nullptr, main);
  bool from_map = false;
  if (const std::string* stored = replacements.get(out.part_name)) {
    try {
      out.doc = xml::Document::parse(*stored, out.part_name);
      from_map = true;
    } catch (const std::exception&) {
      // An unreadable stored entry falls back to the source package's part.
    }
  }
  if (!from_map) out.doc = _ensure_comments_xml(z, out.part_name);

  std::optional<xml::Document> ct = _read_zip_xml(z, CONTENT_TYPES_PART);
  xml::register_prefix(CT_NS, "");
  xml::Document ct_doc = ct ? std::move(*ct) : xml::Document::with_root(xml::qname(CT_NS, "Types"));
  _ensure_content_types_comments(ct_doc.root(), "/" + out.part_name);
  replacements.set(std::string(CONTENT_TYPES_PART), to_doc_xml(ct_doc.root()));

  if (rels_error) std::rethrow_exception(rels_error);
  xml::register_prefix(REL_NS, "");
  xml::Document rels_doc = rels ? std::move(*rels) : xml::Document::with_root(relationship_qn() + "s");
  _ensure_doc_rels_comments(rels_doc.root());
  replacements.set(rels_part, to_doc_xml(rels_doc.root()));
  return out;
}

namespace {

// The Clark names that one comment writes, made once.
struct MarkerNames {
  std::string id, p, pPr, r, rPr, t, rStyle, val, range_start, range_end, reference, comment, author, date, initials;
};

const MarkerNames& marker_names() {
  static const MarkerNames n{WR + "id",     WR + "p",        WR + "pPr",       WR + "r",
                             WR + "rPr",    WR + "t",        WR + "rStyle",    WR + "val",
                             WR + "commentRangeStart",       WR + "commentRangeEnd",
                             WR + "commentReference",        WR + "comment",   WR + "author",
                             WR + "date",   WR + "initials"};
  return n;
}

}  // namespace

namespace {

// The paragraph's half of a comment: a range start after its first w:pPr
// (or first), a range end and a reference run as its last children.
void mark_paragraph(xml::Element* para_elem, const std::string& id) {
  const MarkerNames& q = marker_names();
  xml::Element* start = xml::create(para_elem, q.range_start);
  xml::set_attr(start, q.id, id);
  const xml::Element* ppr = xml::first_child(para_elem, q.pPr);
  xml::insert_at(para_elem, ppr ? static_cast<std::size_t>(xml::index_in_parent(ppr)) + 1 : 0, start);

  xml::set_attr(xml::sub_element(para_elem, q.range_end), q.id, id);

  xml::Element* run = xml::sub_element(para_elem, q.r);
  xml::Element* rpr = xml::sub_element(run, q.rPr);
  xml::set_attr(xml::sub_element(rpr, q.rStyle), q.val, "CommentReference");
  xml::set_attr(xml::sub_element(run, q.reference), q.id, id);
}

// The bare root as to_doc_xml writes it, the one form CommentsText builds on.
const std::string& bare_comments_part() {
  static const std::string text = std::string(xml::kDeclaration) + "\n<w:comments xmlns:w=\"" +
                                  xml::escape(xml::kWordMainNs, xml::kAttrEntities) + "\"/>";
  return text;
}

void append_attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  xml::append_escaped(out, xml::xml_safe(value), xml::kAttrEntities);
  out += '"';
}

}  // namespace

void add_comment_marker(xml::Element* para_elem, std::int64_t comment_id, std::string_view comment_text,
                        xml::Element* comments_root, std::string_view author, std::string_view initials,
                        const Clock& clock) {
  reg_ns();
  const MarkerNames& q = marker_names();
  const std::string id = pyc::str(comment_id);
  // Taken first, so that a clock out of range leaves the paragraph unchanged.
  const std::string date = local_date(clock);
  mark_paragraph(para_elem, id);

  xml::Element* comment = xml::sub_element(comments_root, q.comment);
  xml::set_attr(comment, q.id, id);
  xml::set_attr(comment, q.author, author);
  xml::set_attr(comment, q.date, date);
  xml::set_attr(comment, q.initials, initials);
  xml::Element* t = xml::sub_element(xml::sub_element(xml::sub_element(comment, q.p), q.r), q.t);
  xml::set_text(t, comment_text);
  xml::set_attr(t, kXmlSpace, "preserve");
}

void add_comment_marker(xml::Element* para_elem, std::int64_t comment_id, std::string_view comment_text,
                        CommentsText& comments, std::string_view author, std::string_view initials,
                        const Clock& clock) {
  reg_ns();
  const std::string id = pyc::str(comment_id);
  const std::string date = local_date(clock);
  mark_paragraph(para_elem, id);
  comments.add(id, author, date, initials, comment_text);
}

std::optional<CommentsText> CommentsText::for_root(const xml::Element* comments_root) {
  reg_ns();
  if (!comments_root || to_doc_xml(comments_root) != bare_comments_part()) return std::nullopt;
  return CommentsText();
}

void CommentsText::add(std::string_view id, std::string_view author, std::string_view date,
                       std::string_view initials, std::string_view comment_text) {
  std::string& out = comments_;
  out += "<w:comment";
  append_attr(out, "w:id", id);
  append_attr(out, "w:author", author);
  append_attr(out, "w:date", date);
  append_attr(out, "w:initials", initials);
  out += "><w:p><w:r><w:t xml:space=\"preserve\"";
  const std::string text = xml::xml_safe(comment_text);
  if (text.empty()) {
    out += "/>";
  } else {
    out += '>';
    xml::append_escaped(out, text, xml::kTextEntities);
    out += "</w:t>";
  }
  out += "</w:r></w:p></w:comment>";
}

std::string CommentsText::part() const {
  const std::string& bare = bare_comments_part();
  if (comments_.empty()) return bare;
  std::string out;
  out.reserve(bare.size() + comments_.size() + 16);
  out.append(bare, 0, bare.size() - 2);  // without "/>"
  out += '>';
  out += comments_;
  out += "</w:comments>";
  return out;
}

}  // namespace zudovudud
