// The fixer's own comments of an earlier run, taken out before a run adds
// its new ones: recognised by their author, removed from the comments part
// with their range marks and references, so that repeated runs leave nothing
// behind.
#include <cstddef>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "headings_fix/headings_fix.hpp"
#include "pyc/errors.hpp"
#include "pyc/text.hpp"

namespace headings_fix {

using zudovudud::WR;

namespace {

// The comments of `author` and of every name it heads with "·" (its hints,
// "Quillmarr·提示", and the names built on it, "Quillmarr·导师版").
bool ours(std::string_view comment_author, std::string_view base) {
  if (comment_author == base) return true;
  return pyc::startswith(comment_author, std::string(base) + "·");
}

bool listed(const xml::Element* el, const std::set<std::string>& ids) {
  const std::optional<std::string> id = xml::attr(el, WR + "id");
  return id && ids.count(*id);
}

}  // namespace

std::size_t _strip_our_comments(zudovudud::Archive& z, xml::Element* root, zudovudud::Replacements& replacements,
                                std::optional<std::string_view> author) {
  PYC_FRAME("headings_fix._strip_our_comments");
  const std::string base =
      author && !author->empty() ? std::string(*author) : std::string(zudovudud::DEFAULT_COMMENT_AUTHOR);
  std::string part;
  std::optional<xml::Document> doc;
  try {
    part = zudovudud::comments_part_name(z);
    doc = zudovudud::_read_zip_xml(z, part);
  } catch (const std::exception&) {
    // An unreadable comments part (or relationships part) holds nothing of ours.
    return 0;
  }
  if (!doc || !doc->root()) return 0;

  std::set<std::string> ids;
  for (const xml::Element* c : xml::children(doc->root(), WR + "comment")) {
    if (!ours(xml::attr(c, WR + "author").value_or(""), base)) continue;
    if (std::optional<std::string> id = xml::attr(c, WR + "id")) ids.insert(std::move(*id));
  }
  if (ids.empty()) return 0;

  for (xml::Element* c : xml::children(doc->root(), WR + "comment"))
    if (listed(c, ids)) xml::remove(c);
  replacements.set(part, zudovudud::to_doc_xml(doc->root()));

  if (root) {
    // Range marks wherever they stand: in the paragraph, in a hyperlink or
    // between paragraphs.
    for (const std::string_view mark : {"commentRangeStart", "commentRangeEnd"})
      for (xml::Element* m : xml::iter(root, WR + std::string(mark)))
        if (listed(m, ids)) xml::remove(m);
    // References, and the reference runs that hold nothing else afterwards
    // (the run our comment writer added); a run with text or a picture stays.
    for (xml::Element* r : xml::iter(root, WR + "r")) {
      bool removed = false;
      for (xml::Element* ref : xml::children(r, WR + "commentReference"))
        if (listed(ref, ids)) {
          xml::remove(ref);
          removed = true;
        }
      if (!removed) continue;
      bool empty = true;
      for (const xml::Element* c : xml::elements(r))
        if (!xml::is(c, WR + "rPr")) empty = false;
      if (empty) xml::remove(r);
    }
  }
  return ids.size();
}

}  // namespace headings_fix
