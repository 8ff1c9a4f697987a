// XML element trees over libxml2 with ElementTree's semantics. Names are
// Clark-notation qualified names ("{namespace}local"); prefixes never decide a
// match. Parsing is strict (UTF-8 whatever the declaration says, well-formed and
// namespace-well-formed, no DTD, no network, markup within bounds);
// serialising keeps every namespace declaration of the source and uses the
// process-wide prefix registry. Parts written as text take the declaration
// and the one escaper from here, each format passing its own entity set.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

namespace xml {

using Element = ::_xmlNode;

// Size cap for one parsed part (bytes).
inline constexpr std::size_t kMaxPartBytes = std::size_t{256} << 20;

// Bounds on a parsed part's markup, where the parser's work grows faster
// than the text: past one, the part is refused before any tree is built.
// Attributes (namespace declarations among them) on one start tag.
inline constexpr std::size_t kMaxAttributes = 10'000;
// Namespace declarations in scope at once (on an element and its ancestors).
inline constexpr std::size_t kMaxNamespacesInScope = 1'000;
// Attributes in all on the start tags that carry more than kManyAttributes each.
inline constexpr std::size_t kManyAttributes = 1'000;
inline constexpr std::size_t kMaxAttributesOnLargeTags = 20'000;

// Owns one parsed or newly built tree. Move-only. Elements created for or
// copied into a document and never inserted, and removed elements, are freed
// with it.
class Document {
 public:
  Document();  // empty, no root
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // How a parsed tree will be used. A tree that is only read keeps short
  // texts (most attribute values) inside their nodes, which makes it
  // quicker to build and to free; such a tree must never be changed.
  enum class Use { kEdit, kReadOnly };

  // Parses `bytes` as one part. Throws pyc::Error("ParseError", "<part>: ...")
  // when it is not UTF-8, not well-formed, not namespace-well-formed, carries
  // a DOCTYPE, exceeds kMaxPartBytes or a bound on its markup above, or holds
  // a text longer than the parser takes; `part_name` names the part in
  // messages. Throws std::bad_alloc when memory runs out.
  static Document parse(std::string_view bytes, std::string_view part_name = "part", Use use = Use::kEdit);
  // Parses a part that arrives in pieces, without ever holding its whole
  // text: `produce` is called once and hands the pieces, in order, to the
  // sink it is given, on the calling thread. Gives the tree that parse()
  // makes of the pieces joined, or nullopt whenever parse() would refuse
  // them (or might: a caller that needs the reason parses the whole text
  // with parse()). What `produce` throws goes through; std::bad_alloc when
  // memory runs out.
  using PieceSink = std::function<void(const char*, std::size_t)>;
  static std::optional<Document> parse_pieces(const std::function<void(const PieceSink&)>& produce,
                                              Use use = Use::kEdit);
  // A new document whose root is a new element named `qn`.
  static Document with_root(std::string_view qn);
  // A new, editable document whose root is a deep copy of `root` (of any document).
  static Document copy_of(const Element* root);

  Element* root() const;
  explicit operator bool() const { return root() != nullptr; }
  ::_xmlDoc* raw() const { return doc_; }

 private:
  friend struct DocAccess;
  ::_xmlDoc* doc_ = nullptr;
  struct Extra;
  std::unique_ptr<Extra> extra_;
};

// For a process that ends after its one job (the command line): from this
// call on, a Document that is destroyed keeps its tree instead of freeing it,
// while the trees kept hold at most `budget` bytes of parsed text in all
// (then they are freed as before). The kept trees stay reachable until the
// process ends, which returns their memory at once. A process that runs job
// after job (the window, the web front end) never calls this. Thread-safe.
inline constexpr std::size_t kKeptTreesBudget = std::size_t{16} << 20;
void keep_trees_until_exit(std::size_t budget = kKeptTreesBudget);

// --- names ---------------------------------------------------------------
// "{ns}local" (or "local" for no namespace).
std::string qname(std::string_view ns, std::string_view local);
std::string tag(const Element* el);           // Clark name of an element
std::string_view local_name(const Element* el);
std::string_view ns_uri(const Element* el);   // "" for no namespace
bool is(const Element* el, std::string_view qn);  // element named qn
// The element's namespace is `ns` and its local name `local`; cheaper than
// is() for walks that test every element against a few names.
bool is_named(const Element* el, std::string_view ns, std::string_view local) noexcept;
// The element's namespace is `ns` ("" for none), whatever its local name;
// cheaper than comparing ns_uri(el), which measures the name.
bool in_namespace(const Element* el, std::string_view ns) noexcept;

// --- navigation (element children only; text, comments and PIs skipped) ----
Element* parent(const Element* el);  // null for the root
Element* first_child(const Element* el, std::string_view qn);  // first direct child named qn
// The same with the name given as its namespace ("" for none) and local
// name, for loops that would split the same qualified name each time.
Element* first_child(const Element* el, std::string_view ns, std::string_view local);
Element* first_element(const Element* el);                      // first direct element child
std::vector<Element*> children(const Element* el, std::string_view qn);
std::vector<Element*> elements(const Element* el);  // list(el)
Element* next_element(const Element* el);           // next element sibling
Element* prev_element(const Element* el);
// Pre-order, including `el` itself (el.iter(qn)); an empty qn matches every element.
std::vector<Element*> iter(const Element* el, std::string_view qn = {});
// Pre-order, excluding `el` (el.findall('.//' + qn)).
std::vector<Element*> descendants(const Element* el, std::string_view qn = {});
// The element that follows `el` in pre-order inside the subtree of `top`
// (`el` itself or one of its descendants), or null after the last one:
// walking from top with it visits every element strictly below top.
Element* next_in_subtree(const Element* el, const Element* top);
// The first element strictly below `el`, in pre-order, for which pred(element)
// holds, or null. Walks without building a list.
template <class Pred>
Element* find_descendant(const Element* el, Pred&& pred);
// Index of `child` among the element children of its parent, or -1.
int index_in_parent(const Element* child);
bool is_ancestor(const Element* ancestor, const Element* el);  // strictly above

// --- attributes ----------------------------------------------------------
// el.get(qn): qn is a Clark name; "{W}val" does not find an unprefixed "val".
std::optional<std::string> attr(const Element* el, std::string_view qn);
// The same with the name given as its namespace and local name.
std::optional<std::string> attr(const Element* el, std::string_view ns, std::string_view local);
// The same without a copy where the value is one text node: a view of that
// node, or else of `scratch` holding the value. Valid until the attribute
// changes (or `scratch` does).
std::optional<std::string_view> attr_view(const Element* el, std::string_view ns, std::string_view local,
                                          std::string& scratch);
std::optional<std::string> attr_plain(const Element* el, std::string_view name);
// Replaces in place, or appends after the existing attributes.
void set_attr(Element* el, std::string_view qn, std::string_view value);
// Gives `el` exactly the attributes `want` ((Clark name, value), names
// distinct) in that order: an attribute it has keeps its node with the new
// value, one it lacks is added, every other one goes. ValueError as set_attr.
void set_attrs(Element* el, std::span<const std::pair<std::string_view, std::string_view>> want);
// The same with every name in the one namespace `ns` ("" for none), given
// by its local name: the names are not split, the namespace looked up once.
void set_attrs(Element* el, std::string_view ns, std::span<const std::pair<std::string_view, std::string_view>> want);
bool remove_attr(Element* el, std::string_view qn);
// (Clark name, value) in document order.
std::vector<std::pair<std::string, std::string>> attrs(const Element* el);

// --- text ----------------------------------------------------------------
// el.text: text and CDATA before the first element child, comments skipped;
// "" when there is none.
std::string text(const Element* el);
// el.text without a copy where it is one text node: a view of that node, or
// else of `scratch` holding the concatenation. Valid until the element's
// text changes (or `scratch` does).
std::string_view text_view(const Element* el, std::string& scratch);
// el.tail: text after el up to its next element sibling.
std::string tail(const Element* el);
void set_text(Element* el, std::string_view text);
void set_tail(Element* el, std::string_view text);
// All text below el in document order (el.itertext()).
std::string itertext(const Element* el);
// Paragraph text: the texts of every w:t below el, in document order.
std::string wt_text(const Element* el);

// --- building and changing -----------------------------------------------
// Equal for elements of one document, unequal for two documents alive at
// once: tells documents apart without reaching them.
const void* document_identity(const Element* el);
// A new unlinked element named qn owned by `owner_doc_of`'s document. Its
// namespace must be declared in that document or have a registered prefix.
Element* create(const Element* owner_doc_of, std::string_view qn);
Element* create(Document& doc, std::string_view qn);
// ET.SubElement: create and append.
Element* sub_element(Element* parent, std::string_view qn);
// Appends / inserts `child` (unlinking it first when it stands elsewhere, which
// keeps its identity). `k` counts element children; past the end appends.
// ValueError when `child` belongs to another document (copy_into it instead),
// would end up inside itself, or `ref` has no parent element. The text after a
// moved element stays where it was (ElementTree would move it as el.tail).
void append(Element* parent, Element* child);
void insert_at(Element* parent, std::size_t k, Element* child);
void insert_before(Element* ref, Element* child);
void insert_after(Element* ref, Element* child);
// Unlinks el from its parent; its document frees it later.
void remove(Element* el);
// True when `el` itself declares a namespace (an xmlns attribute of the source).
bool declares_ns(const Element* el);
// True when `el` has any child node: an element, text, a comment or a
// processing instruction.
bool has_child_nodes(const Element* el);
// The prefix of el's name as it stands in the tree ("" for a default
// namespace or none).
std::string name_prefix(const Element* el);
// name_prefix(el) == prefix, without the copy.
bool has_name_prefix(const Element* el, std::string_view prefix);
// The one prefix that names `ns` on the way from `el` up: el's document root
// declares `ns` once, under a prefix, and nothing from `el` up to the root
// declares any namespace; nullopt otherwise. A new element or attribute of
// `ns` made on that way, or in an unlinked element, takes that prefix.
std::optional<std::string> sole_prefix(const Element* el, std::string_view ns);
// Removes every attribute of `el` and every child that is no element (text,
// comments, processing instructions), which are freed at once; the element
// children stay, in their order.
void keep_only_elements(Element* el);
// Deep copy of `src` (from any document) as an unlinked element of `dst`'s document.
Element* copy_into(const Element* dst_doc_of, const Element* src);
Element* copy_into(Document& dst, const Element* src);

// --- serialising ---------------------------------------------------------
// Preferred prefix for a namespace ("" for the default namespace). Written
// namespaces registered here always use that prefix. Process-wide, thread-safe.
void register_prefix(std::string_view ns, std::string_view prefix);
// register_prefix for each (namespace, prefix) in turn; when the last ones
// registered are these, in this order, nothing changes and nothing is done.
void register_prefixes(std::span<const std::pair<std::string_view, std::string_view>> pairs);
std::optional<std::string> registered_prefix(std::string_view ns);
// The element and its subtree, without declaration. Declares whatever it uses
// that is not declared on it or inside it (the namespaces in scope from its
// ancestors included).
std::string serialize(const Element* el);
// The same, appended to `out` (a large part after its declaration, uncopied).
void serialize_to(std::string& out, const Element* el);

// What a parse of written text depends on beyond the text itself: the
// deepest nesting of its elements (the written element counts one), its
// longest text node (unescaped) and its longest start tag as written, in
// bytes (with its "<" and ">", declarations and attributes); the most
// attributes written on one start tag and the most namespace declarations
// in scope at once, declarations counted as written; the attributes in all
// of the start tags that carry more than kManyAttributes.
struct Extent {
  std::size_t depth = 0, longest_text = 0, longest_tag = 0;
  std::size_t most_attributes = 0, most_in_scope = 0, on_large_tags = 0;
};
// serialize_to that also notes the written subtree's extent.
void serialize_to(std::string& out, const Element* el, Extent& extent);
// serialize_to(out, el, extent) handing the text over as it is written:
// `hand_over` gets `out` each time it holds at least `piece` bytes after a
// node, and once more at the end, and takes what it holds (leaving it empty).
// The pieces joined are serialize_to's text.
void serialize_pieces(std::string& out, const Element* el, Extent& extent, std::size_t piece,
                      const std::function<void(std::string&)>& hand_over);
// Whether Document::parse of a root written with `extent` stays well inside
// the parser's limits (nesting, the length of one text or tag) and within
// the bounds on markup above; only then does it give back, for every reader,
// the tree that was written. The limits are not near any thesis's; this
// answers false well before them.
bool parses_back(const Extent& extent);

// Replaces characters that XML 1.0 forbids (C0 controls but tab, LF, CR;
// U+FFFE, U+FFFF) by nothing; the setters apply it.
std::string xml_safe(std::string_view text);

// --- writing part text by hand --------------------------------------------
// The declaration that the parts we write begin with.
inline constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// WordprocessingML's main namespace, for writers that build parts as text
// (a constant, so a namespace-scope text built from it is safe at start-up).
inline constexpr std::string_view kWordMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The characters that escaping writes as references, one flag each; an entity
// set is their union.
enum Entity : unsigned {
  kAmp = 1u << 0,   // & as &amp;
  kLt = 1u << 1,    // < as &lt;
  kGt = 1u << 2,    // > as &gt;
  kQuot = 1u << 3,  // " as &quot;
  kApos = 1u << 4,  // ' as &apos;
  kTab = 1u << 5,   // tab as &#9;
  kLf = 1u << 6,    // line feed as &#10;
  kCr = 1u << 7,    // carriage return as &#13;
};
using Entities = unsigned;

// The sets that formats prescribe, and serialize()'s own, which keep every
// character through a reparse.
inline constexpr Entities kMarkupEntities = kAmp | kLt | kGt;                    // quotes stay
inline constexpr Entities kNamedEntities = kMarkupEntities | kQuot | kApos;      // all five
inline constexpr Entities kTextEntities = kMarkupEntities | kCr;                 // serialize(): text
inline constexpr Entities kAttrEntities = kAmp | kLt | kQuot | kTab | kLf | kCr;  // serialize(): attributes

// Appends `text` to `out` with every character of `set` written as its
// reference and all other bytes unchanged. Checks nothing else: characters
// that XML forbids pass (xml_safe drops them).
void append_escaped(std::string& out, std::string_view text, Entities set);
// The same as a new string.
std::string escape(std::string_view text, Entities set);

template <class Pred>
Element* find_descendant(const Element* root, Pred&& pred) {
  for (Element* el = next_in_subtree(root, root); el; el = next_in_subtree(el, root))
    if (pred(static_cast<const Element*>(el))) return el;
  return nullptr;
}

}  // namespace xml
