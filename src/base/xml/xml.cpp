#include "xml/xml.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/text.hpp"

namespace xml {

// Nodes whose lifetime the document cares for: elements created for it or
// copied into it, and elements removed from its tree. At destruction those
// that are the roots of detached subtrees are freed (before the document,
// whose dictionary holds their names).
struct Document::Extra {
  std::vector<xmlNode*> tracked;
  std::size_t parsed_bytes = 0;  // the length of the text the tree was parsed from
};

struct DocAccess {
  using Extra = Document::Extra;
  // The document's xmlDoc, made on first use for an empty Document.
  static xmlDoc* ensure(Document& d);
};

namespace {

const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// libxml2's allocator, wrapped so that a parse learns whether a request
// made on its thread failed: libxml2 reports some failures as malformed
// input (a name it could not keep is a missing name) and some not at all.
namespace allocations {

thread_local bool failed = false;
xmlFreeFunc free_fn = nullptr;
xmlMallocFunc malloc_fn = nullptr, atomic_fn = nullptr;
xmlReallocFunc realloc_fn = nullptr;
xmlStrdupFunc strdup_fn = nullptr;

void* noted(void* p) {
  if (!p) failed = true;
  return p;
}
void* watched_malloc(std::size_t n) { return noted(malloc_fn(n)); }
void* watched_atomic(std::size_t n) { return noted(atomic_fn(n)); }
void* watched_realloc(void* p, std::size_t n) { return noted(realloc_fn(p, n)); }
char* watched_strdup(const char* s) { return static_cast<char*>(noted(strdup_fn(s))); }

// Clears the note of this thread's failed requests, first wrapping the
// allocator libxml2 uses now when it is not wrapped (at the first parse, or
// when it was replaced since; like libxml2's own set-up, a replacement must
// not race with parses on other threads).
void watch() {
  static std::mutex mu;
  {
    std::lock_guard lock(mu);
    if (xmlMalloc != watched_malloc) {
      xmlGcMemGet(&free_fn, &malloc_fn, &atomic_fn, &realloc_fn, &strdup_fn);
      xmlGcMemSetup(free_fn, watched_malloc, watched_atomic, watched_realloc, watched_strdup);
    }
  }
  failed = false;
}

}  // namespace allocations

[[noreturn]] void value_error(std::string msg) { throw pyc::Error("ValueError", std::move(msg)); }

// --- names ----------------------------------------------------------------

struct Split {
  std::string_view ns, local;
};

Split split_qn(std::string_view qn) {
  if (!qn.empty() && qn.front() == '{') {
    std::size_t end = qn.find('}');
    if (end == std::string_view::npos) value_error("malformed qualified name '" + std::string(qn) + "'");
    return {qn.substr(1, end - 1), qn.substr(end + 1)};
  }
  return {{}, qn};
}

bool name_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool name_char(unsigned char c) {
  return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An XML name without a colon; bytes from U+0080 up are taken as name
// characters (the tree holds UTF-8 only).
bool is_ncname(std::string_view s) {
  if (s.empty() || !name_start(static_cast<unsigned char>(s[0]))) return false;
  bool ascii = true;
  for (char c : s) {
    if (!name_char(static_cast<unsigned char>(c))) return false;
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  return ascii || pyc::valid_utf8(s);
}

std::string checked_local(std::string_view local, std::string_view qn) {
  if (!is_ncname(local)) value_error("invalid XML name '" + std::string(qn) + "'");
  return std::string(local);
}

// `s` (NUL-terminated) equals `want`; a first byte that differs ends it, so
// a walk that compares every node's name never measures it. Long names (the
// namespace names) are compared a word at a time, reading no further into
// `s` than its terminator.
[[gnu::noinline]] bool long_c_equals(const char* s, std::string_view want) noexcept {
  return strnlen(s, want.size() + 1) == want.size() && std::memcmp(s, want.data(), want.size()) == 0;
}

[[gnu::always_inline]] inline bool c_equals(const char* s, std::string_view want) noexcept {
  if (want.empty()) return *s == '\0';
  if (*s != want.front()) return false;
  if (want.size() >= 16) return long_c_equals(s, want);
  // A NUL in `want` ends `s` there: no text of the tree holds one.
  for (const char c : want)
    if (*s++ != c || c == '\0') return false;
  return *s == '\0';
}

// The length of the namespace name of `ns`, noted on the namespace the
// first time it is asked (in its _private, which libxml2 leaves to the
// application and no code here sets otherwise; a namespace's name never
// changes), so that a long name is compared in one pass. Several threads
// reading one tree note the same value: the access is atomic.
std::size_t href_length(const xmlNs* ns) noexcept {
  std::atomic_ref<void*> noted(const_cast<xmlNs*>(ns)->_private);
  if (const auto n = reinterpret_cast<std::uintptr_t>(noted.load(std::memory_order_relaxed))) return n - 1;
  const std::size_t n = std::strlen(C(ns->href));
  noted.store(reinterpret_cast<void*>(static_cast<std::uintptr_t>(n) + 1), std::memory_order_relaxed);
  return n;
}

// The namespace name of `ns` equals `href` ("" for none).
bool href_is(const xmlNs* ns, std::string_view href) noexcept {
  if (!ns || !ns->href) return href.empty();
  const char* s = C(ns->href);
  if (href.size() < 16 || *s != href.front()) return c_equals(s, href);
  return href_length(ns) == href.size() && std::memcmp(s, href.data(), href.size()) == 0;
}

// `ns` names a namespace (not none, not the empty name).
bool has_href(const xmlNs* ns) noexcept { return ns && ns->href && *ns->href; }

std::string_view href_of(const xmlNs* ns) {
  if (!ns || !ns->href) return {};
  return C(ns->href);
}

// Matches element names against one Clark name; an empty name matches all.
struct Matcher {
  bool any = false;
  std::string_view ns, local;
  explicit Matcher(std::string_view qn) {
    if (qn.empty()) {
      any = true;
      return;
    }
    Split s = split_qn(qn);
    ns = s.ns;
    local = s.local;
  }
  // The namespace last found to match: the names of one walk mostly share it.
  mutable const xmlNs* matched = nullptr;
  bool operator()(const xmlNode* n) const {
    if (n->type != XML_ELEMENT_NODE) return false;
    if (any) return true;
    if (!c_equals(C(n->name), local)) return false;
    if (n->ns && n->ns == matched) return true;
    if (!href_is(n->ns, ns)) return false;
    matched = n->ns;
    return true;
  }
};

// --- tree helpers -----------------------------------------------------------

bool is_text(const xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }
bool is_elem(const xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }

void append_content(std::string& out, const xmlNode* n) {
  if (n->content) out += C(n->content);
}

// A parsed tree's nodes mostly lie in memory in document order: a walk that
// asks for what lies a little ahead of each node overlaps its waits for
// memory on a large tree. Two lines a node: a node with its attributes
// spans several, and the writers that follow a walk read those too.
inline void prefetch_ahead(const xmlNode* n) {
  __builtin_prefetch(reinterpret_cast<const char*>(n) + 1536);
  __builtin_prefetch(reinterpret_cast<const char*>(n) + 1600);
}

// Pre-order successor of `cur` inside the subtree of `top` (elements only are descended into).
const xmlNode* next_in(const xmlNode* cur, const xmlNode* top) {
  if (cur->type == XML_ELEMENT_NODE && cur->children) return cur->children;
  while (cur != top && !cur->next) cur = cur->parent;
  if (cur == top) return nullptr;
  return cur->next;
}

void link_before(xmlNode* ref, xmlNode* n) {
  n->parent = ref->parent;
  n->next = ref;
  n->prev = ref->prev;
  if (ref->prev)
    ref->prev->next = n;
  else if (ref->parent)
    ref->parent->children = n;
  ref->prev = n;
}

void link_after(xmlNode* ref, xmlNode* n) {
  n->parent = ref->parent;
  n->prev = ref;
  n->next = ref->next;
  if (ref->next)
    ref->next->prev = n;
  else if (ref->parent)
    ref->parent->last = n;
  ref->next = n;
}

void link_last(xmlNode* parent, xmlNode* n) {
  n->parent = parent;
  n->next = nullptr;
  n->prev = parent->last;
  if (parent->last)
    parent->last->next = n;
  else
    parent->children = n;
  parent->last = n;
}

DocAccess::Extra* extra_of(const xmlDoc* doc) {
  if (!doc || !doc->_private) throw pyc::Error("RuntimeError", "element does not belong to an xml::Document");
  return static_cast<DocAccess::Extra*>(doc->_private);
}

void track(xmlNode* n) { extra_of(n->doc)->tracked.push_back(n); }

// Checks that `child` may be linked next to or under `anchor`.
void check_movable(const xmlNode* anchor, const xmlNode* child) {
  if (!is_elem(anchor) || !is_elem(child)) value_error("only elements can be linked");
  if (anchor->doc != child->doc)
    value_error("element '" + tag(child) + "' belongs to another document; copy it with copy_into");
  if (anchor == child || is_ancestor(child, anchor))
    value_error("element '" + tag(child) + "' cannot be placed inside itself");
}

// --- namespaces for new nodes ---------------------------------------------

xmlNs* ensure_xml_ns(xmlDoc* doc) {
  if (!doc->oldNs) {
    auto* ns = static_cast<xmlNs*>(xmlMalloc(sizeof(xmlNs)));
    if (!ns) throw std::bad_alloc();
    std::memset(ns, 0, sizeof(xmlNs));
    ns->type = XML_LOCAL_NAMESPACE;
    ns->href = xmlStrdup(X(kXmlNs.data()));
    ns->prefix = xmlStrdup(X("xml"));
    if (!ns->href || !ns->prefix) {
      xmlFreeNs(ns);
      throw std::bad_alloc();
    }
    doc->oldNs = ns;
  }
  return doc->oldNs;
}

// A namespace kept by the document (on its list of unattached namespaces,
// which xmlFreeDoc frees) for nodes that no declaration in the tree covers.
xmlNs* pool_ns(xmlDoc* doc, std::string_view href, const std::optional<std::string>& prefix) {
  xmlNs* head = ensure_xml_ns(doc);
  xmlNs* last = head;
  for (xmlNs* ns = head->next; ns; ns = ns->next) {
    last = ns;
    bool same_prefix = prefix ? (ns->prefix && *prefix == C(ns->prefix)) : ns->prefix == nullptr;
    if (same_prefix && href_of(ns) == href) return ns;
  }
  const std::string href_z(href);
  xmlNs* ns = xmlNewNs(nullptr, X(href_z.c_str()), prefix && !prefix->empty() ? X(prefix->c_str()) : nullptr);
  if (!ns) throw std::bad_alloc();
  last->next = ns;
  return ns;
}

bool usable(const xmlNs* ns, std::string_view href, bool for_attr) {
  return href_is(ns, href) && (!for_attr || (ns->prefix && *ns->prefix));
}

xmlNs* find_in_list(xmlNs* list, std::string_view href, bool for_attr) {
  for (xmlNs* ns = list; ns; ns = ns->next)
    if (usable(ns, href, for_attr)) return ns;
  return nullptr;
}

// The namespace a new element (or attribute) of `href` points to: a
// declaration in scope of `scope`, one on the root, one the document already
// keeps, a new kept one under the registered prefix, or any declaration in the
// document, in that order.
xmlNs* ns_for(xmlDoc* doc, const xmlNode* scope, std::string_view href, bool for_attr) {
  if (href == kXmlNs) return ensure_xml_ns(doc);
  for (const xmlNode* n = scope; is_elem(n); n = n->parent)
    if (xmlNs* ns = find_in_list(n->nsDef, href, for_attr)) return ns;
  const xmlNode* root = xmlDocGetRootElement(doc);
  if (root)
    if (xmlNs* ns = find_in_list(root->nsDef, href, for_attr)) return ns;
  if (doc->oldNs)
    if (xmlNs* ns = find_in_list(doc->oldNs->next, href, for_attr)) return ns;
  std::optional<std::string> reg = registered_prefix(href);
  if (reg && !(for_attr && reg->empty())) return pool_ns(doc, href, reg);
  // Declared only deeper in the tree: keep a copy of that declaration, so the next lookup is quick.
  for (const xmlNode* n = root; n; n = next_in(n, root))
    if (n->type == XML_ELEMENT_NODE)
      if (xmlNs* ns = find_in_list(n->nsDef, href, for_attr)) {
        std::optional<std::string> prefix;
        if (ns->prefix) prefix = C(ns->prefix);
        return pool_ns(doc, href, prefix);
      }
  value_error("namespace '" + std::string(href) + "' has no registered prefix and is not declared in the document" +
              (for_attr ? " under a prefix" : ""));
}

xmlNs* find_exact(xmlNs* list, const xmlNs* want) {
  for (xmlNs* ns = list; ns; ns = ns->next) {
    bool same_prefix = want->prefix ? (ns->prefix && xmlStrEqual(ns->prefix, want->prefix)) : !ns->prefix;
    if (same_prefix && xmlStrEqual(ns->href, want->href)) return ns;
  }
  return nullptr;
}

// For copies: a namespace of `doc` with the same prefix and name as `src`.
xmlNs* ns_for_copy(xmlDoc* doc, const xmlNode* scope, const xmlNs* src) {
  if (!src || href_of(src).empty()) return nullptr;
  if (href_of(src) == kXmlNs) return ensure_xml_ns(doc);
  for (const xmlNode* n = scope; is_elem(n); n = n->parent)
    if (xmlNs* ns = find_exact(n->nsDef, src)) return ns;
  if (const xmlNode* root = xmlDocGetRootElement(doc))
    if (xmlNs* ns = find_exact(root->nsDef, src)) return ns;
  std::optional<std::string> prefix;
  if (src->prefix) prefix = C(src->prefix);
  return pool_ns(doc, href_of(src), prefix);
}

// --- attribute values -------------------------------------------------------

// True when xml_safe leaves `text` as it is: UTF-8 without the characters
// that XML forbids. ASCII text is judged in one pass.
bool already_safe(std::string_view text) {
  bool ascii = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    ascii = ascii && c < 0x80;
  }
  if (ascii) return true;
  if (!pyc::valid_utf8(text)) return false;
  // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
  for (std::size_t i = text.find('\xEF'); i != std::string_view::npos; i = text.find('\xEF', i + 1))
    if (i + 2 < text.size() && text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) return false;
  return true;
}

std::string attr_value(const xmlAttr* a) {
  const xmlNode* c = a->children;
  if (c && !c->next && c->content) return C(c->content);
  std::string out;
  for (; c; c = c->next) append_content(out, c);
  return out;
}

const xmlAttr* find_attr(const xmlNode* el, std::string_view ns, std::string_view local, bool plain) {
  if (!is_elem(el)) return nullptr;
  for (const xmlAttr* a = el->properties; a; a = a->next) {
    if (!c_equals(C(a->name), local)) continue;
    if (plain ? (a->ns == nullptr || !has_href(a->ns)) : href_is(a->ns, ns)) return a;
  }
  return nullptr;
}

// --- parsing ---------------------------------------------------------------

struct ParseState {
  bool doctype = false;
};

void on_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  if (ctxt->_private) static_cast<ParseState*>(ctxt->_private)->doctype = true;
  xmlStopParser(ctxt);
}

std::string error_text(const xmlError& e) {
  std::string msg = e.message ? e.message : "not well-formed";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  msg = pyc::replace(msg, "Input is not proper UTF-8, indicate encoding !\nBytes:", "not valid UTF-8, bytes");
  msg = pyc::replace(msg, "xmlSAX2Characters: huge text node", "a text is longer than the parser's limit");
  msg = pyc::replace(msg, "\n", " ");
  return msg + ": line " + std::to_string(e.line);
}

// Counts, as the text of a part goes by in pieces of any size, what the
// parser's work grows with faster than the text: the attributes of each
// start tag, the namespace declarations in scope, the attributes of large
// tags in all. It follows markup only as far as that needs (comments, CDATA
// sections, processing instructions and quoted values are skipped whole) and
// never refuses a well-formed part within the bounds; on a malformed one it
// may refuse what the parser would refuse anyway.
class MarkupBounds {
 public:
  // Scans the next `n` bytes; false once the text so far exceeds a bound,
  // and for every later piece.
  bool feed(const char* p, std::size_t n) {
    if (refused_) return false;
    const char* const end = p + n;
    while (p != end) {
      const char c = *p;
      switch (state_) {
        case S::kText:
          if (!skip_to(p, end, '<')) return true;
          tag_at_ = offset_;
          state_ = S::kMarkup;
          break;
        case S::kMarkup:  // after '<'
          if (c == '!') {
            state_ = S::kBang;
          } else if (c == '?') {
            state_ = S::kPi;
            marks_ = 0;
          } else if (c == '/') {
            state_ = S::kEndTag;
          } else {
            state_ = S::kTagName;
            attrs_ = names_ = 0;
          }
          break;
        case S::kBang:  // after "<!"
          state_ = c == '-' ? S::kBangDash : c == '[' ? S::kCdataOpen : S::kDecl;
          break;
        case S::kBangDash:  // after "<!-"
          state_ = c == '-' ? S::kComment : S::kDecl;
          marks_ = 0;
          break;
        case S::kCdataOpen:  // "<![CDATA[": the section starts after the second '['
          if (c == '[') {
            state_ = S::kCdata;
            marks_ = 0;
          }
          break;
        case S::kComment:  // ends at "-->"
        case S::kCdata:    // ends at "]]>"
          if (c == '>' && marks_ >= 2) state_ = S::kText;
          marks_ = c == (state_ == S::kComment ? '-' : ']') ? marks_ + 1 : 0;
          break;
        case S::kPi:  // ends at "?>"
          if (c == '>' && marks_ == 1) state_ = S::kText;
          marks_ = c == '?' ? 1 : 0;
          break;
        case S::kDecl:  // another declaration: a DOCTYPE, which the parser refuses
          if (c == '>') state_ = S::kText;
          break;
        case S::kEndTag:
          if (c == '>') {
            if (!scopes_.empty() && scopes_.back().first == depth_) {
              in_scope_ -= scopes_.back().second;
              scopes_.pop_back();
            }
            if (depth_ > 0) --depth_;
            state_ = S::kText;
          }
          break;
        case S::kTagName:
        case S::kAttrName: {
          // The rest of the name in one go.
          const bool attr = state_ == S::kAttrName;
          while (!ends_name(*p)) {
            if (attr) note_name_byte(*p);
            ++offset_;
            if (++p == end) return true;
          }
          if (attr) end_name();
          continue_in_tag(*p);
          break;
        }
        case S::kInTag:
          continue_in_tag(c);
          break;
        case S::kValue:
          if (!skip_to(p, end, quote_)) return true;
          state_ = S::kInTag;
          break;
        case S::kSlash:  // '/' inside a start tag
          if (c == '>') {
            close_tag(true);
          } else {
            state_ = S::kInTag;
            continue_in_tag(c);
          }
          break;
      }
      if (refused_) return false;
      ++p;
      ++offset_;
    }
    return true;
  }

  // Which bound the text exceeds, or null.
  const char* refused() const { return refused_ ? refused_->c_str() : nullptr; }
  // The offset of the '<' that opens the markup where the text exceeded it.
  std::size_t refused_at() const { return tag_at_; }

 private:
  enum class S : std::uint8_t {
    kText,
    kMarkup,
    kBang,
    kBangDash,
    kComment,
    kCdataOpen,
    kCdata,
    kPi,
    kDecl,
    kEndTag,
    kTagName,
    kInTag,
    kAttrName,
    kValue,
    kSlash,
  };

  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

  // Moves `p` on to the next `c` before `end`, or to `end` (false) when
  // there is none, counting the bytes passed.
  bool skip_to(const char*& p, const char* end, char c) {
    const void* at = std::memchr(p, c, static_cast<std::size_t>(end - p));
    const char* to = at ? static_cast<const char*>(at) : end;
    offset_ += static_cast<std::size_t>(to - p);
    p = to;
    return at != nullptr;
  }

  // The bytes that end an element's or an attribute's name.
  static constexpr std::array<bool, 256> kNameEnds = [] {
    std::array<bool, 256> t{};
    for (const unsigned char c : {' ', '\n', '\t', '\r', '=', '>', '/', '"', '\''}) t[c] = true;
    return t;
  }();
  static bool ends_name(char c) { return kNameEnds[static_cast<unsigned char>(c)]; }

  // Byte `c` between a start tag's attributes (or right after its name).
  void continue_in_tag(char c) {
    if (is_space(c) || c == '=') {
      state_ = S::kInTag;
    } else if (c == '"' || c == '\'') {
      quote_ = c;
      state_ = S::kValue;
    } else if (c == '/') {
      state_ = S::kSlash;
    } else if (c == '>') {
      close_tag(false);
    } else {
      if (++attrs_ > kMaxAttributes)
        refuse("a start tag has more than " + std::to_string(kMaxAttributes) + " attributes");
      name_len_ = 0;
      xmlns_ = true;
      state_ = S::kAttrName;
      note_name_byte(c);
    }
  }

  // One more byte of an attribute's name: whether the name is "xmlns" or
  // begins "xmlns:" is known by its sixth byte.
  void note_name_byte(char c) {
    if (name_len_ < 5)
      xmlns_ = xmlns_ && c == "xmlns"[name_len_];
    else if (name_len_ == 5)
      xmlns_ = xmlns_ && c == ':';
    name_len_ += name_len_ < 6;
  }

  void end_name() {
    if (!xmlns_ || name_len_ < 5) return;
    if (in_scope_ + ++names_ > kMaxNamespacesInScope)
      refuse("more than " + std::to_string(kMaxNamespacesInScope) + " namespace declarations are in scope at once");
  }

  void close_tag(bool empty) {
    state_ = S::kText;
    if (attrs_ > kManyAttributes && (on_large_tags_ += attrs_) > kMaxAttributesOnLargeTags) {
      refuse("the start tags of over " + std::to_string(kManyAttributes) + " attributes hold more than " +
             std::to_string(kMaxAttributesOnLargeTags) + " attributes in all");
      return;
    }
    if (empty) return;
    ++depth_;
    if (names_ == 0) return;
    scopes_.emplace_back(depth_, names_);
    in_scope_ += names_;
  }

  void refuse(std::string why) { refused_ = std::move(why); }

  S state_ = S::kText;
  std::uint32_t marks_ = 0;  // the closing characters just met ('-', ']', '?')
  char quote_ = '"';
  std::size_t attrs_ = 0, names_ = 0;  // of the current start tag; names_: its declarations
  std::size_t name_len_ = 0;
  bool xmlns_ = false;
  // (depth, declarations) of each open element that declares namespaces:
  // no more entries than declarations in scope.
  std::vector<std::pair<std::size_t, std::size_t>> scopes_;
  std::size_t depth_ = 0, in_scope_ = 0, on_large_tags_ = 0;
  std::size_t offset_ = 0, tag_at_ = 0;
  std::optional<std::string> refused_;
};

// --- escaping ----------------------------------------------------------------

// The reference of each byte that an entity set can name, with its flag; every
// other byte (all above '>') has flag 0.
struct Reference {
  Entities flag = 0;
  std::string_view text;
};
constexpr std::array<Reference, '>' + 1> kReferences = [] {
  std::array<Reference, '>' + 1> t{};
  t['&'] = {kAmp, "&amp;"};
  t['<'] = {kLt, "&lt;"};
  t['>'] = {kGt, "&gt;"};
  t['"'] = {kQuot, "&quot;"};
  t['\''] = {kApos, "&apos;"};
  t['\t'] = {kTab, "&#9;"};
  t['\n'] = {kLf, "&#10;"};
  t['\r'] = {kCr, "&#13;"};
  return t;
}();

// --- prefix registry -----------------------------------------------------------

struct Registry {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> entries;  // (namespace, prefix)
};

Registry& registry() {
  static Registry r;
  return r;
}

std::vector<std::pair<std::string, std::string>> registry_snapshot() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.entries;
}

// --- serialiser -------------------------------------------------------------------

// Writes elements with the prefix rules of the toolkit: registered namespaces
// under their registered prefix, others under their source prefix; every
// source declaration written (mapped), and whatever a name needs that is not in
// scope declared on that element.
class Writer {
 public:
  explicit Writer(std::string& out, Extent* extent = nullptr)
      : out_(out), extent_(extent), reg_(registry_snapshot()) {
    prefix_ids_.emplace("", 0);
    prefixes_.push_back("");
    href_ids_.emplace("", 0);
    hrefs_.push_back("");
    bound_.push_back(0);
    slot_.push_back(0);
  }

  // From now on `out` goes to `hand_over` whenever it holds `piece` bytes
  // after a node.
  void hand_over_at(std::size_t piece, const std::function<void(std::string&)>& hand_over) {
    piece_ = piece;
    hand_over_ = &hand_over;
  }

  void write(const xmlNode* top) {
    struct Frame {
      std::size_t undo_mark;
      int pid;
    };
    std::vector<Frame> stack;
    const xmlNode* cur = top;
    while (cur) {
      bool descend = false;
      switch (cur->type) {
        case XML_ELEMENT_NODE: {
          const std::size_t tag_at = out_.size();
          Frame f{undo_.size(), open(cur)};
          if (extent_) {
            extent_->depth = std::max(extent_->depth, stack.size() + 1);
            extent_->most_attributes = std::max(extent_->most_attributes, attributes_);
            extent_->most_in_scope = std::max(extent_->most_in_scope, undo_.size());
            if (attributes_ > kManyAttributes) extent_->on_large_tags += attributes_;
          }
          if (cur->children) {
            out_ += '>';
            stack.push_back(f);
            descend = true;
          } else {
            out_ += "/>";
            restore(f.undo_mark);
          }
          if (extent_) extent_->longest_tag = std::max(extent_->longest_tag, out_.size() - tag_at);
          break;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
          if (cur->content) {
            const std::string_view content = C(cur->content);
            if (extent_) extent_->longest_text = std::max(extent_->longest_text, content.size());
            append_escaped(out_, content, kTextEntities);
          }
          break;
        case XML_COMMENT_NODE:
          out_ += "<!--";
          append_content(out_, cur);
          out_ += "-->";
          break;
        case XML_PI_NODE:
          out_ += "<?";
          out_ += C(cur->name);
          if (cur->content && *cur->content) {
            out_ += ' ';
            out_ += C(cur->content);
          }
          out_ += "?>";
          break;
        default:
          break;
      }
      if (hand_over_ && out_.size() >= piece_) (*hand_over_)(out_);
      if (cur == top && !descend) return;
      if (descend) {
        cur = cur->children;
        continue;
      }
      while (!cur->next) {
        cur = cur->parent;
        Frame f = stack.back();
        stack.pop_back();
        out_ += "</";
        write_qname(f.pid, cur->name);
        out_ += '>';
        restore(f.undo_mark);
        if (cur == top) return;
      }
      cur = cur->next;
    }
  }

 private:
  struct Decl {
    int pid, hid;
    bool from_source;
  };
  struct Use {
    int pid, hid;
  };

  int prefix_id(std::string_view p) {
    auto it = prefix_ids_.find(std::string(p));
    if (it != prefix_ids_.end()) return it->second;
    int id = static_cast<int>(prefixes_.size());
    prefixes_.emplace_back(p);
    prefix_ids_.emplace(std::string(p), id);
    bound_.push_back(0);
    slot_.push_back(0);
    return id;
  }
  int href_id(std::string_view h) {
    auto it = href_ids_.find(std::string(h));
    if (it != href_ids_.end()) return it->second;
    int id = static_cast<int>(hrefs_.size());
    hrefs_.emplace_back(h);
    href_ids_.emplace(std::string(h), id);
    return id;
  }
  const std::string* reg_prefix(std::string_view href) const {
    for (const auto& [ns, p] : reg_)
      if (ns == href) return &p;
    return nullptr;
  }

  // Prefix for a source declaration or an element name of `ns`.
  Use element_use(const xmlNs* ns) {
    // Most names of a part share one namespace: the last one is kept at hand.
    if (ns == last_elem_ns_ && last_elem_ns_) return last_elem_use_;
    auto it = elem_cache_.find(ns);
    if (it != elem_cache_.end()) {
      last_elem_ns_ = ns;
      last_elem_use_ = it->second;
      return it->second;
    }
    std::string_view h = href_of(ns);
    Use u{0, 0};
    if (!h.empty()) {
      const std::string* reg = reg_prefix(h);
      u.pid = prefix_id(reg ? std::string_view(*reg) : ns->prefix ? std::string_view(C(ns->prefix)) : "");
      u.hid = href_id(h);
    }
    elem_cache_.emplace(ns, u);
    return u;
  }

  // Prefix for an attribute of `ns`; pid -1 for the xml prefix.
  Use attr_use(const xmlNs* ns) {
    if (ns == last_attr_ns_ && last_attr_ns_) return last_attr_use_;
    auto it = attr_cache_.find(ns);
    if (it != attr_cache_.end()) {
      last_attr_ns_ = ns;
      last_attr_use_ = it->second;
      return it->second;
    }
    std::string_view h = href_of(ns);
    Use u{0, 0};
    if (h == kXmlNs) {
      u.pid = -1;
    } else if (!h.empty()) {
      u.hid = href_id(h);
      const std::string* reg = reg_prefix(h);
      if (reg && !reg->empty()) {
        u.pid = prefix_id(*reg);
      } else if (ns->prefix && *ns->prefix && std::string_view(C(ns->prefix)) != "xml") {
        u.pid = prefix_id(C(ns->prefix));
      } else {
        // An attribute cannot use the default namespace: take a prefix bound to it in scope.
        u.pid = 0;
        for (std::size_t p = 1; p < bound_.size(); ++p)
          if (bound_[p] == u.hid) u.pid = static_cast<int>(p);
        if (u.pid == 0)
          throw pyc::Error("ValueError", "attribute namespace '" + std::string(h) + "' has no prefix");
        return u;  // depends on the scope: not cached
      }
    }
    attr_cache_.emplace(ns, u);
    return u;
  }

  void need(std::vector<Decl>& decls, Use u) {
    if (const std::size_t s = slot_[u.pid]) {
      Decl& d = decls[s - 1];
      if (d.from_source) {
        // A name claims the prefix; its binding wins over a colliding source declaration.
        d.hid = u.hid;
        d.from_source = false;
        return;
      }
      if (d.hid == u.hid) return;
      throw pyc::Error("ValueError", "prefix '" + prefixes_[u.pid] + "' is needed for two namespaces on one element");
    }
    if (bound_[u.pid] != u.hid) declare(decls, {u.pid, u.hid, false});
  }

  void declare(std::vector<Decl>& decls, Decl d) {
    decls.push_back(d);
    slot_[d.pid] = decls.size();
  }

  void write_qname(int pid, const xmlChar* local) {
    if (pid > 0) {
      out_ += prefixes_[pid];
      out_ += ':';
    }
    out_ += C(local);
  }

  // Writes the start tag without its closing '>' and returns the element's prefix id.
  int open(const xmlNode* el) {
    std::vector<Decl>& decls = decls_;
    for (const Decl& d : decls) slot_[d.pid] = 0;
    decls.clear();
    for (const xmlNs* ns = el->nsDef; ns; ns = ns->next) {
      if (href_of(ns) == kXmlNs || (ns->prefix && std::string_view(C(ns->prefix)) == "xml")) continue;
      Use u = element_use(ns);
      if (href_of(ns).empty()) u = {ns->prefix ? prefix_id(C(ns->prefix)) : 0, 0};
      if (u.pid != 0 && u.hid == 0) continue;  // an undeclared prefix cannot be written
      if (!slot_[u.pid]) declare(decls, {u.pid, u.hid, true});
    }
    Use eu = !has_href(el->ns) ? Use{0, 0} : element_use(el->ns);
    need(decls, eu);
    for (const xmlAttr* a = el->properties; a; a = a->next) {
      if (!has_href(a->ns)) continue;
      Use au = attr_use(a->ns);
      if (au.pid > 0) need(decls, au);
    }
    out_ += '<';
    write_qname(eu.pid, el->name);
    for (const Decl& d : decls) {
      out_ += " xmlns";
      if (d.pid > 0) {
        out_ += ':';
        out_ += prefixes_[d.pid];
      }
      out_ += "=\"";
      append_escaped(out_, hrefs_[d.hid], kAttrEntities);
      out_ += '"';
      undo_.push_back({d.pid, bound_[d.pid]});
      bound_[d.pid] = d.hid;
    }
    attributes_ = decls.size();
    for (const xmlAttr* a = el->properties; a; a = a->next) {
      ++attributes_;
      out_ += ' ';
      if (has_href(a->ns)) {
        Use au = attr_use(a->ns);
        if (au.pid < 0) {
          out_ += "xml:";
        } else {
          out_ += prefixes_[au.pid];
          out_ += ':';
        }
      }
      out_ += C(a->name);
      out_ += "=\"";
      for (const xmlNode* c = a->children; c; c = c->next)
        if (c->content) append_escaped(out_, C(c->content), kAttrEntities);
      out_ += '"';
    }
    return eu.pid;
  }

  void restore(std::size_t mark) {
    while (undo_.size() > mark) {
      bound_[undo_.back().pid] = undo_.back().hid;
      undo_.pop_back();
    }
  }

  std::string& out_;
  Extent* extent_;
  const std::function<void(std::string&)>* hand_over_ = nullptr;
  std::size_t piece_ = 0;
  std::vector<std::pair<std::string, std::string>> reg_;
  std::unordered_map<std::string, int> prefix_ids_, href_ids_;
  std::vector<std::string> prefixes_, hrefs_;
  std::vector<int> bound_;  // prefix id -> bound namespace id (0: unbound / no namespace)
  std::vector<Use> undo_;   // (prefix id, previous namespace id)
  std::vector<Decl> decls_;
  std::vector<std::size_t> slot_;  // prefix id -> 1 + its index in decls_ (0: not declared on this element)
  std::size_t attributes_ = 0;  // written on the last start tag, declarations among them
  std::unordered_map<const xmlNs*, Use> elem_cache_, attr_cache_;
  const xmlNs* last_elem_ns_ = nullptr;
  const xmlNs* last_attr_ns_ = nullptr;
  Use last_elem_use_{0, 0}, last_attr_use_{0, 0};
};

}  // namespace

// --- Document ------------------------------------------------------------------

namespace {

// The trees that destroyed Documents left to the end of the process.
struct KeptTrees {
  std::mutex mu;
  bool on = false;
  std::size_t budget = 0, bytes = 0;
  std::vector<xmlDoc*> trees;  // each reaches its Document's extra through _private
};

KeptTrees& kept_trees() {
  // Never destroyed: what it holds lives until the process ends.
  static KeptTrees* k = new KeptTrees;
  return *k;
}

}  // namespace

void keep_trees_until_exit(std::size_t budget) {
  KeptTrees& k = kept_trees();
  std::lock_guard lock(k.mu);
  k.on = true;
  k.budget = budget;
}

Document::Document() : extra_(std::make_unique<Extra>()) {}

Document::~Document() {
  if (!doc_) return;
  {
    KeptTrees& k = kept_trees();
    std::lock_guard lock(k.mu);
    if (k.on && extra_->parsed_bytes <= k.budget - k.bytes) {
      k.bytes += extra_->parsed_bytes;
      k.trees.push_back(doc_);
      static_cast<void>(extra_.release());
      return;
    }
  }
  // Roots first, all of them, before any is freed: a tracked node may lie inside another's subtree.
  std::vector<xmlNode*>& t = extra_->tracked;
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  std::vector<xmlNode*> roots;
  for (xmlNode* n : t)
    if (n->parent == nullptr) roots.push_back(n);
  for (xmlNode* n : roots) xmlFreeNode(n);
  doc_->_private = nullptr;
  xmlFreeDoc(doc_);
}

Document::Document(Document&& o) noexcept : doc_(o.doc_), extra_(std::move(o.extra_)) {
  o.doc_ = nullptr;
  o.extra_ = std::make_unique<Extra>();
}

Document& Document::operator=(Document&& o) noexcept {
  if (this != &o) {
    Document old(std::move(*this));
    doc_ = o.doc_;
    extra_ = std::move(o.extra_);
    o.doc_ = nullptr;
    o.extra_ = std::make_unique<Extra>();
  }
  return *this;
}

namespace {

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

int parse_options(Document::Use use) {
  return use == Document::Use::kReadOnly ? kParseOptions | XML_PARSE_COMPACT : kParseOptions;
}

// Why a finished parse gave no tree to keep, or empty when it gave one.
std::string refusal(xmlParserCtxtPtr ctxt, const ParseState& state, xmlDocPtr doc) {
  if (state.doctype || ctxt->errNo == XML_ERR_USER_STOP || (doc && doc->intSubset)) return "a DOCTYPE is not accepted";
  // With no request failed, libxml2's "no memory" is a text over its limit,
  // after which the tree stops short.
  if (ctxt->errNo == XML_ERR_NO_MEMORY) return error_text(ctxt->lastError);
  if (!doc || !ctxt->wellFormed || !ctxt->nsWellFormed)
    return ctxt->lastError.code != XML_ERR_OK ? error_text(ctxt->lastError) : std::string("not well-formed");
  if (!xmlDocGetRootElement(doc)) return "no element found";
  return {};
}

}  // namespace

Document Document::parse(std::string_view bytes, std::string_view part_name, Use use) {
  init_once();
  const std::string part(part_name);
  Document d;  // made first: nothing can fail between parsing and handing the tree over
  if (bytes.size() > kMaxPartBytes)
    throw pyc::Error("ParseError", part + ": the part is larger than the limit of " +
                                       std::to_string(kMaxPartBytes >> 20) + " MiB");
  MarkupBounds bounds;
  if (!bounds.feed(bytes.data(), bytes.size())) {
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(bounds.refused_at());
    const auto line = std::count(bytes.begin(), at, '\n') + 1;
    throw pyc::Error("ParseError", part + ": " + bounds.refused() + ": line " + std::to_string(line));
  }
  allocations::watch();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::bad_alloc();
  ParseState state;
  ctxt->_private = &state;
  // A DOCTYPE is refused; stopping at it keeps its entity declarations unread.
  ctxt->sax->internalSubset = on_doctype;
  static const char kEmpty[] = "";
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.empty() ? kEmpty : bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, "UTF-8", parse_options(use) | XML_PARSE_IGNORE_ENC);
  if (allocations::failed) {
    if (doc) xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    throw std::bad_alloc();
  }
  const std::string reason = refusal(ctxt, state, doc);
  xmlFreeParserCtxt(ctxt);
  if (!reason.empty()) {
    if (doc) xmlFreeDoc(doc);
    throw pyc::Error("ParseError", part + ": " + reason);
  }
  d.doc_ = doc;
  doc->_private = d.extra_.get();
  d.extra_->parsed_bytes = bytes.size();
  return d;
}

std::optional<Document> Document::parse_pieces(const std::function<void(const PieceSink&)>& produce, Use use) {
  init_once();
  Document d;
  // The push parser takes the same options and the same forced UTF-8 input
  // as parse(); its tree is built by the same handlers.
  allocations::watch();
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
  if (!ctxt) throw std::bad_alloc();
  struct Release {
    xmlParserCtxtPtr ctxt;
    ~Release() {
      if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
      ctxt->myDoc = nullptr;
      xmlFreeParserCtxt(ctxt);
    }
  } release{ctxt};
  if (xmlCtxtResetPush(ctxt, nullptr, 0, nullptr, "UTF-8") != 0) {
    if (allocations::failed) throw std::bad_alloc();
    return std::nullopt;
  }
  ParseState state;
  ctxt->_private = &state;
  ctxt->sax->internalSubset = on_doctype;
  // parse() forces UTF-8 whatever the text declares; here the declaration
  // would switch the decoder, so it is ignored.
  xmlCtxtUseOptions(ctxt, parse_options(use) | XML_PARSE_IGNORE_ENC);

  std::size_t total = 0;
  bool stopped = false;
  MarkupBounds bounds;
  const PieceSink sink = [&](const char* p, std::size_t n) {
    if (stopped || n == 0) return;
    total += n;
    // Past a limit, or once the parse has failed, the rest is not parsed
    // (the producer still runs to its end and raises what it finds there).
    if (total > kMaxPartBytes || !bounds.feed(p, n)) {
      stopped = true;
      return;
    }
    while (n > 0 && !stopped) {
      const int piece = static_cast<int>(std::min<std::size_t>(n, std::size_t{1} << 30));
      if (xmlParseChunk(ctxt, p, piece, 0) != 0 || !ctxt->wellFormed || ctxt->disableSAX) stopped = true;
      p += piece;
      n -= static_cast<std::size_t>(piece);
    }
  };
  produce(sink);
  const bool ended = !stopped && xmlParseChunk(ctxt, nullptr, 0, 1) == 0;
  if (allocations::failed) throw std::bad_alloc();
  if (!ended) return std::nullopt;
  xmlDocPtr doc = ctxt->myDoc;
  if (!refusal(ctxt, state, doc).empty()) return std::nullopt;
  ctxt->myDoc = nullptr;
  d.doc_ = doc;
  doc->_private = d.extra_.get();
  d.extra_->parsed_bytes = total;
  return d;
}

Document Document::with_root(std::string_view qn) {
  Document d;
  Element* root = create(d, qn);
  xmlDocSetRootElement(d.doc_, root);
  return d;
}

Document Document::copy_of(const Element* root) {
  Document d;
  Element* copy = copy_into(d, root);
  xmlDocSetRootElement(d.doc_, copy);
  return d;
}

Element* Document::root() const { return doc_ ? xmlDocGetRootElement(doc_) : nullptr; }

// --- names -----------------------------------------------------------------

std::string qname(std::string_view ns, std::string_view local) {
  if (ns.empty()) return std::string(local);
  std::string s;
  s.reserve(ns.size() + local.size() + 2);
  s += '{';
  s += ns;
  s += '}';
  s += local;
  return s;
}

std::string tag(const Element* el) { return qname(ns_uri(el), local_name(el)); }

std::string_view local_name(const Element* el) { return el && el->name ? C(el->name) : ""; }

std::string_view ns_uri(const Element* el) { return el ? href_of(el->ns) : ""; }

bool is(const Element* el, std::string_view qn) { return el && Matcher(qn)(el); }

bool is_named(const Element* el, std::string_view ns, std::string_view local) noexcept {
  if (!el || !el->name || el->type != XML_ELEMENT_NODE) return false;
  if (!c_equals(reinterpret_cast<const char*>(el->name), local)) return false;
  return href_is(el->ns, ns);
}

bool in_namespace(const Element* el, std::string_view ns) noexcept {
  return el && el->type == XML_ELEMENT_NODE && href_is(el->ns, ns);
}

// --- navigation --------------------------------------------------------------

Element* parent(const Element* el) {
  if (!el || !is_elem(el->parent)) return nullptr;
  return el->parent;
}

Element* first_child(const Element* el, std::string_view qn) {
  if (!el) return nullptr;
  Matcher m(qn);
  for (xmlNode* c = el->children; c; c = c->next)
    if (m(c)) return c;
  return nullptr;
}

Element* first_child(const Element* el, std::string_view ns, std::string_view local) {
  if (!el) return nullptr;
  for (xmlNode* c = el->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && c_equals(C(c->name), local) && href_is(c->ns, ns)) return c;
  return nullptr;
}

Element* first_element(const Element* el) {
  if (!el) return nullptr;
  for (xmlNode* c = el->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

std::vector<Element*> children(const Element* el, std::string_view qn) {
  std::vector<Element*> out;
  if (!el) return out;
  Matcher m(qn);
  for (xmlNode* c = el->children; c; c = c->next)
    if (m(c)) out.push_back(c);
  return out;
}

std::vector<Element*> elements(const Element* el) { return children(el, {}); }

Element* next_element(const Element* el) {
  if (!el) return nullptr;
  for (xmlNode* c = el->next; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

Element* prev_element(const Element* el) {
  if (!el) return nullptr;
  for (xmlNode* c = el->prev; c; c = c->prev)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

std::vector<Element*> iter(const Element* el, std::string_view qn) {
  std::vector<Element*> out;
  if (!is_elem(el)) return out;
  Matcher m(qn);
  for (const xmlNode* n = el; n; n = next_in(n, el)) {
    prefetch_ahead(n);
    if (m(n)) out.push_back(const_cast<xmlNode*>(n));
  }
  return out;
}

std::vector<Element*> descendants(const Element* el, std::string_view qn) {
  std::vector<Element*> out;
  if (!is_elem(el)) return out;
  Matcher m(qn);
  for (const xmlNode* n = next_in(el, el); n; n = next_in(n, el)) {
    prefetch_ahead(n);
    if (m(n)) out.push_back(const_cast<xmlNode*>(n));
  }
  return out;
}

Element* next_in_subtree(const Element* el, const Element* top) {
  if (!is_elem(el)) return nullptr;
  prefetch_ahead(el);
  for (xmlNode* c = el->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  for (const xmlNode* n = el; n != top;) {
    for (xmlNode* s = n->next; s; s = s->next)
      if (s->type == XML_ELEMENT_NODE) return s;
    n = n->parent;
    if (!is_elem(n)) return nullptr;
  }
  return nullptr;
}

int index_in_parent(const Element* child) {
  if (!is_elem(child) || !is_elem(child->parent)) return -1;
  int i = 0;
  for (const xmlNode* c = child->parent->children; c; c = c->next) {
    if (c == child) return i;
    if (c->type == XML_ELEMENT_NODE) ++i;
  }
  return -1;
}

bool is_ancestor(const Element* ancestor, const Element* el) {
  if (!ancestor || !el) return false;
  for (const xmlNode* n = el->parent; is_elem(n); n = n->parent)
    if (n == ancestor) return true;
  return false;
}

// --- attributes ----------------------------------------------------------------

std::optional<std::string> attr(const Element* el, std::string_view qn) {
  Split s = split_qn(qn);
  const xmlAttr* a = find_attr(el, s.ns, s.local, false);
  if (!a) return std::nullopt;
  return attr_value(a);
}

std::optional<std::string> attr(const Element* el, std::string_view ns, std::string_view local) {
  const xmlAttr* a = find_attr(el, ns, local, false);
  if (!a) return std::nullopt;
  return attr_value(a);
}

std::optional<std::string_view> attr_view(const Element* el, std::string_view ns, std::string_view local,
                                          std::string& scratch) {
  const xmlAttr* a = find_attr(el, ns, local, false);
  if (!a) return std::nullopt;
  const xmlNode* c = a->children;
  if (c && !c->next && c->content) return std::string_view(C(c->content));
  scratch = attr_value(a);
  return std::string_view(scratch);
}

std::optional<std::string> attr_plain(const Element* el, std::string_view name) {
  const xmlAttr* a = find_attr(el, {}, name, true);
  if (!a) return std::nullopt;
  return attr_value(a);
}

namespace {

// The attribute of `el` from `from` on named `local` in the namespace `ns`
// (null: none), as libxml2's own look-up matches it.
xmlAttr* find_prop(xmlAttr* from, std::string_view local, const xmlNs* ns) {
  for (xmlAttr* a = from; a; a = a->next) {
    if (!c_equals(C(a->name), local)) continue;
    if (ns ? a->ns && a->ns->href && xmlStrEqual(a->ns->href, ns->href) : a->ns == nullptr) return a;
  }
  return nullptr;
}

// The bytes of a value for libxml2's copies of a given length: never null,
// which would leave a node without text.
const xmlChar* value_bytes(std::string_view v) { return v.empty() ? X("") : X(v.data()); }

// An attribute whose value is its one text node, which assign() sets.
bool simple_value(const xmlAttr* a) {
  const xmlNode* c = a->children;
  return a->atype != XML_ATTRIBUTE_ID && c && !c->next && c->type == XML_TEXT_NODE && c->content;
}

// When the existing attribute `a` already reads `v` in its one text node,
// gives it the namespace `ns`, as assign() would, and says so.
bool unchanged(xmlAttr* a, xmlNs* ns, std::string_view v) {
  if (!simple_value(a) || !c_equals(C(a->children->content), v)) return false;
  a->ns = ns;
  return true;
}

// Gives the existing attribute `a` of `el` the namespace `ns` and the value
// `v` (already safe). Its one text node takes the new text where it differs.
void assign(xmlNode* el, xmlAttr* a, xmlNs* ns, std::string_view v) {
  xmlNode* c = a->children;
  if (simple_value(a)) {
    a->ns = ns;
    if (c_equals(C(c->content), v)) return;
    // The value has its length at hand: no copy made to end it.
    xmlNodeSetContentLen(c, value_bytes(v), static_cast<int>(v.size()));
    if (!c->content) throw std::bad_alloc();
    return;
  }
  if (!xmlSetNsProp(el, ns, a->name, X(std::string(v).c_str()))) throw std::bad_alloc();
}

// A new attribute `local` of `ns` valued `v` (already safe) after the
// attributes of `el`, as xmlNewNsProp makes it, without copies made to end
// the name and the value. An "id" is made by xmlNewNsProp itself, which
// registers an xml:id.
xmlAttr* new_attr(xmlNode* el, xmlNs* ns, std::string_view local, std::string_view v) {
  xmlDoc* doc = el->doc;
  const xmlChar* name = local == "id" || !doc || !doc->dict
                            ? nullptr
                            : xmlDictLookup(doc->dict, X(local.data()), static_cast<int>(local.size()));
  if (!name) {
    const std::string name_z(local), value_z(v);
    xmlAttr* a = xmlNewNsProp(el, ns, X(name_z.c_str()), X(value_z.c_str()));
    if (!a) throw std::bad_alloc();
    return a;
  }
  xmlNode* t = xmlNewDocTextLen(doc, value_bytes(v), static_cast<int>(v.size()));
  if (!t) throw std::bad_alloc();
  // Given no value, xmlNewNsProp makes and appends the bare node, named by
  // the dictionary's name.
  xmlAttr* a = xmlNewNsPropEatName(el, ns, const_cast<xmlChar*>(name), nullptr);
  if (!a) {
    xmlFreeNode(t);
    throw std::bad_alloc();
  }
  t->parent = reinterpret_cast<xmlNode*>(a);
  a->children = a->last = t;
  return a;
}

// The namespace last looked up by a set_attrs call, kept while it sets
// the attributes of one element.
struct NsCache {
  std::string_view href;
  xmlNs* ns = nullptr;
  bool valid = false;
};

// One attribute of set_attr and set_attrs, named `s` (`qn` in messages,
// or when empty its Clark name): found among the attributes of `el` from
// `from` on and changed, or added after all of them.
xmlAttr* put_attr(xmlNode* el, xmlAttr* from, Split s, std::string_view qn, std::string_view value,
                  NsCache* cache = nullptr) {
  if (!is_ncname(s.local))
    value_error("invalid XML name '" + (qn.empty() ? qname(s.ns, s.local) : std::string(qn)) + "'");
  xmlNs* ns = nullptr;
  if (!s.ns.empty()) {
    // The names of one call mostly share the very text of their namespace.
    if (cache && cache->valid &&
        ((cache->href.data() == s.ns.data() && cache->href.size() == s.ns.size()) || cache->href == s.ns)) {
      ns = cache->ns;
    } else {
      ns = ns_for(el->doc, el, s.ns, true);
      if (cache) *cache = {s.ns, ns, true};
    }
  }
  xmlAttr* a = find_prop(from, s.local, ns);
  // A value that the attribute already has is safe as it stands.
  if (a && unchanged(a, ns, value)) return a;
  std::string made_safe;
  const std::string_view v = already_safe(value) ? value : std::string_view(made_safe = xml_safe(value));
  if (a) {
    assign(el, a, ns, v);
    return a;
  }
  return new_attr(el, ns, s.local, v);
}

// Moves the attribute `a` of `el` to stand right after `after` (first when null).
void place_attr(xmlNode* el, xmlAttr* a, xmlAttr* after) {
  xmlAttr* at = after ? after->next : el->properties;
  if (at == a) return;
  // `a` stands later in the list, so it has a predecessor.
  a->prev->next = a->next;
  if (a->next) a->next->prev = a->prev;
  a->prev = after;
  a->next = at;
  at->prev = a;
  if (after)
    after->next = a;
  else
    el->properties = a;
}

}  // namespace

void set_attr(Element* el, std::string_view qn, std::string_view value) {
  if (!is_elem(el)) value_error("set_attr needs an element");
  put_attr(el, el->properties, split_qn(qn), qn, value);
}

namespace {
// set_attrs with each wanted name split by `split`: (Split, name for messages).
template <class SplitName>
void set_attrs_split(Element* el, std::span<const std::pair<std::string_view, std::string_view>> want,
                     SplitName&& split) {
  if (!is_elem(el)) value_error("set_attrs needs an element");
  xmlAttr* placed = nullptr;  // the last attribute in its final place
  NsCache cache;
  for (const auto& [name, value] : want) {
    const auto [s, qn] = split(name);
    xmlAttr* a = put_attr(el, placed ? placed->next : el->properties, s, qn, value, &cache);
    place_attr(el, a, placed);
    placed = a;
  }
  for (xmlAttr* a = placed ? placed->next : el->properties; a;) {
    xmlAttr* next = a->next;
    xmlRemoveProp(a);
    a = next;
  }
}
}  // namespace

void set_attrs(Element* el, std::span<const std::pair<std::string_view, std::string_view>> want) {
  set_attrs_split(el, want, [](std::string_view qn) { return std::pair<Split, std::string_view>{split_qn(qn), qn}; });
}

void set_attrs(Element* el, std::string_view ns, std::span<const std::pair<std::string_view, std::string_view>> want) {
  set_attrs_split(el, want, [ns](std::string_view local) {
    return std::pair<Split, std::string_view>{Split{ns, local}, {}};
  });
}

bool remove_attr(Element* el, std::string_view qn) {
  Split s = split_qn(qn);
  xmlAttr* a = const_cast<xmlAttr*>(find_attr(el, s.ns, s.local, false));
  if (!a) return false;
  xmlRemoveProp(a);
  return true;
}

std::vector<std::pair<std::string, std::string>> attrs(const Element* el) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!is_elem(el)) return out;
  for (const xmlAttr* a = el->properties; a; a = a->next)
    out.emplace_back(qname(href_of(a->ns), C(a->name)), attr_value(a));
  return out;
}

// --- text ---------------------------------------------------------------------

std::string text(const Element* el) {
  std::string out;
  if (!el) return out;
  for (const xmlNode* c = el->children; c && c->type != XML_ELEMENT_NODE; c = c->next)
    if (is_text(c)) append_content(out, c);
  return out;
}

std::string_view text_view(const Element* el, std::string& scratch) {
  if (!el) return {};
  const xmlNode* c = el->children;
  if (!c || c->type == XML_ELEMENT_NODE) return {};
  const xmlNode* next = c->next;
  if (is_text(c) && (!next || next->type == XML_ELEMENT_NODE)) return c->content ? C(c->content) : "";
  scratch = text(el);
  return scratch;
}

std::string tail(const Element* el) {
  std::string out;
  if (!el) return out;
  for (const xmlNode* c = el->next; c && c->type != XML_ELEMENT_NODE; c = c->next)
    if (is_text(c)) append_content(out, c);
  return out;
}

namespace {
bool already_safe(std::string_view text);

xmlNode* new_text(xmlDoc* doc, std::string_view s) {
  xmlNode* t = xmlNewDocTextLen(doc, X(s.data()), static_cast<int>(s.size()));
  if (!t) throw std::bad_alloc();
  return t;
}

void free_texts(xmlNode* from) {
  for (xmlNode* c = from; c && c->type != XML_ELEMENT_NODE;) {
    xmlNode* next = c->next;
    if (is_text(c)) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    c = next;
  }
}
}  // namespace

void set_text(Element* el, std::string_view value) {
  if (!is_elem(el)) value_error("set_text needs an element");
  std::string safe;
  const std::string_view s = already_safe(value) ? value : std::string_view(safe = xml_safe(value));
  xmlNode* c = el->children;
  if (!s.empty() && c && c->type == XML_TEXT_NODE && (!c->next || c->next->type == XML_ELEMENT_NODE) &&
      c->content != reinterpret_cast<xmlChar*>(&c->properties)) {
    // The one text node takes the new text in place: the same tree as
    // freeing it and linking a new one first.
    xmlChar* content = xmlStrndup(X(s.data()), static_cast<int>(s.size()));
    if (!content) throw std::bad_alloc();
    if (c->content && !(el->doc && el->doc->dict && xmlDictOwns(el->doc->dict, c->content))) xmlFree(c->content);
    c->content = content;
    return;
  }
  free_texts(c);
  if (s.empty()) return;
  xmlNode* t = new_text(el->doc, s);
  if (el->children)
    link_before(el->children, t);
  else
    link_last(el, t);
}

void set_tail(Element* el, std::string_view value) {
  if (!is_elem(el)) value_error("set_tail needs an element");
  std::string s = xml_safe(value);
  free_texts(el->next);
  if (s.empty()) return;
  if (!is_elem(el->parent)) value_error("an element without a parent element has no tail");
  link_after(el, new_text(el->doc, s));
}

std::string itertext(const Element* el) {
  std::string out;
  if (!is_elem(el)) return out;
  for (const xmlNode* n = el; n; n = next_in(n, el))
    if (is_text(n)) append_content(out, n);
  return out;
}

std::string wt_text(const Element* el) {
  static const std::string kT = qname(kWordMainNs, "t");
  std::string out;
  if (!is_elem(el)) return out;
  const Matcher m(kT);
  // One walk, each w:t's leading text appended as it is met (text() of it).
  for (const xmlNode* n = el; n; n = next_in(n, el)) {
    if (!m(n)) continue;
    for (const xmlNode* c = n->children; c && c->type != XML_ELEMENT_NODE; c = c->next)
      if (is_text(c)) append_content(out, c);
  }
  return out;
}

// --- building and changing ------------------------------------------------------

namespace {
Element* create_in(xmlDoc* doc, const xmlNode* scope, std::string_view qn) {
  Split s = split_qn(qn);
  std::string local = checked_local(s.local, qn);
  xmlNs* ns = s.ns.empty() ? nullptr : ns_for(doc, scope, s.ns, false);
  xmlNode* n = xmlNewDocNode(doc, ns, X(local.c_str()), nullptr);
  if (!n) throw std::bad_alloc();
  try {
    track(n);
  } catch (...) {
    xmlFreeNode(n);
    throw;
  }
  return n;
}
}  // namespace

Element* create(const Element* owner_doc_of, std::string_view qn) {
  if (!owner_doc_of || !owner_doc_of->doc) value_error("create needs an element of a document");
  return create_in(owner_doc_of->doc, is_elem(owner_doc_of) ? owner_doc_of : nullptr, qn);
}

xmlDoc* DocAccess::ensure(Document& d) {
  init_once();
  if (!d.doc_) {
    d.doc_ = xmlNewDoc(X("1.0"));
    if (!d.doc_) throw std::bad_alloc();
    d.doc_->_private = d.extra_.get();
    // Names kept once, as in a parsed tree, rather than copied for each node.
    d.doc_->dict = xmlDictCreate();
    if (!d.doc_->dict) throw std::bad_alloc();
  }
  return d.doc_;
}

Element* create(Document& doc, std::string_view qn) {
  xmlDoc* d = DocAccess::ensure(doc);
  return create_in(d, doc.root(), qn);
}

Element* sub_element(Element* parent_el, std::string_view qn) {
  Element* c = create(parent_el, qn);
  append(parent_el, c);
  return c;
}

void append(Element* parent_el, Element* child) {
  check_movable(parent_el, child);
  xmlUnlinkNode(child);
  link_last(parent_el, child);
}

void insert_at(Element* parent_el, std::size_t k, Element* child) {
  check_movable(parent_el, child);
  xmlUnlinkNode(child);
  std::size_t i = 0;
  for (xmlNode* c = parent_el->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (i++ == k) {
      link_before(c, child);
      return;
    }
  }
  link_last(parent_el, child);
}

void insert_before(Element* ref, Element* child) {
  check_movable(ref, child);
  if (!is_elem(ref->parent)) value_error("insert_before needs an element with a parent element");
  xmlUnlinkNode(child);
  link_before(ref, child);
}

void insert_after(Element* ref, Element* child) {
  check_movable(ref, child);
  if (!is_elem(ref->parent)) value_error("insert_after needs an element with a parent element");
  xmlUnlinkNode(child);
  link_after(ref, child);
}

void remove(Element* el) {
  if (!is_elem(el)) return;
  xmlUnlinkNode(el);
  track(el);
}

bool declares_ns(const Element* el) { return is_elem(el) && el->nsDef != nullptr; }

bool has_child_nodes(const Element* el) { return el && el->children != nullptr; }

std::string name_prefix(const Element* el) {
  return el && el->ns && el->ns->prefix ? std::string(C(el->ns->prefix)) : std::string();
}

bool has_name_prefix(const Element* el, std::string_view prefix) {
  return el && el->ns && el->ns->prefix ? c_equals(C(el->ns->prefix), prefix) : prefix.empty();
}

std::optional<std::string> sole_prefix(const Element* el, std::string_view ns) {
  if (!is_elem(el)) return std::nullopt;
  const xmlNode* top = el;
  for (; is_elem(top->parent); top = top->parent)
    if (top->nsDef) return std::nullopt;
  if (top != xmlDocGetRootElement(el->doc)) return std::nullopt;
  const xmlNs* found = nullptr;
  for (const xmlNs* d = top->nsDef; d; d = d->next) {
    if (!href_is(d, ns)) continue;
    if (found) return std::nullopt;
    found = d;
  }
  if (!found || !found->prefix || !*found->prefix) return std::nullopt;
  return std::string(C(found->prefix));
}

void keep_only_elements(Element* el) {
  if (!is_elem(el)) return;
  while (el->properties) xmlRemoveProp(el->properties);
  for (xmlNode* c = el->children; c;) {
    xmlNode* next = c->next;
    if (c->type != XML_ELEMENT_NODE) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    c = next;
  }
}

namespace {
// Deep copy of `src` under the new element `into` (or as a new unlinked element when `into` is null).
// std::bad_alloc when memory runs out, the copy made so far freed.
xmlNode* copy_tree(xmlDoc* dst, const xmlNode* src, xmlNode* into) {
  xmlNode* top = nullptr;
  const xmlNode* s = src;
  xmlNode* parent_new = into;
  // Until the copy declares a namespace of its own, a source namespace finds
  // the same one of `dst` wherever it is met: remembered, not looked up again.
  std::vector<std::pair<const xmlNs*, xmlNs*>> seen;
  bool remember = true;
  auto ns_of = [&](const xmlNode* scope, const xmlNs* ns) -> xmlNs* {
    if (!ns) return nullptr;
    if (remember)
      for (const auto& [from, to] : seen)
        if (from == ns) return to;
    xmlNs* found = ns_for_copy(dst, scope, ns);
    if (remember) seen.emplace_back(ns, found);
    return found;
  };
  try {
    while (s) {
      xmlNode* made = nullptr;
      switch (s->type) {
        case XML_ELEMENT_NODE: {
          made = xmlNewDocNode(dst, nullptr, s->name, nullptr);
          if (!made) throw std::bad_alloc();
          if (parent_new) link_last(parent_new, made);
          if (s->nsDef) remember = false;
          for (const xmlNs* ns = s->nsDef; ns; ns = ns->next)
            if (!xmlNewNs(made, ns->href, ns->prefix) && !xmlStrEqual(ns->prefix, X("xml"))) throw std::bad_alloc();
          made->ns = ns_of(made, s->ns);
          for (const xmlAttr* a = s->properties; a; a = a->next) {
            const xmlNode* c = a->children;
            const bool single = c && !c->next && c->type == XML_TEXT_NODE && c->content;
            const std::string v = single ? std::string() : attr_value(a);
            if (!xmlNewNsProp(made, ns_of(made, a->ns), a->name, single ? c->content : X(v.c_str())))
              throw std::bad_alloc();
          }
          break;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
          made = xmlNewDocText(dst, s->content ? s->content : X(""));
          break;
        case XML_COMMENT_NODE:
          made = xmlNewDocComment(dst, s->content ? s->content : X(""));
          break;
        case XML_PI_NODE:
          made = xmlNewDocPI(dst, s->name, s->content);
          break;
        default:
          break;
      }
      if (!made && (is_text(s) || s->type == XML_COMMENT_NODE || s->type == XML_PI_NODE)) throw std::bad_alloc();
      if (made && made->type != XML_ELEMENT_NODE) link_last(parent_new, made);  // never the top: src is an element
      if (!top) top = made;
      // Next source node in pre-order, keeping parent_new in step.
      if (s->type == XML_ELEMENT_NODE && s->children) {
        parent_new = made;
        s = s->children;
        continue;
      }
      if (s == src) break;
      while (!s->next) {
        s = s->parent;
        if (s == src) return top;
        parent_new = parent_new->parent;
      }
      s = s->next;
    }
  } catch (...) {
    if (top && top != into && !top->parent) xmlFreeNode(top);
    throw;
  }
  return top;
}
}  // namespace

const void* document_identity(const Element* el) { return el ? el->doc : nullptr; }

Element* copy_into(const Element* dst_doc_of, const Element* src) {
  if (!dst_doc_of || !dst_doc_of->doc) value_error("copy_into needs an element of a document");
  if (!is_elem(src)) value_error("copy_into copies elements only");
  xmlNode* n = copy_tree(dst_doc_of->doc, src, nullptr);
  track(n);
  return n;
}

Element* copy_into(Document& dst, const Element* src) {
  if (!is_elem(src)) value_error("copy_into copies elements only");
  xmlNode* n = copy_tree(DocAccess::ensure(dst), src, nullptr);
  track(n);
  return n;
}

// --- serialising -------------------------------------------------------------------

void register_prefix(std::string_view ns, std::string_view prefix) {
  if (ns.empty()) value_error("cannot register a prefix for no namespace");
  if (!prefix.empty()) {
    if (!is_ncname(prefix)) value_error("invalid prefix '" + std::string(prefix) + "'");
    std::string low = pyc::ascii_lower(prefix);
    if (low.rfind("xml", 0) == 0) value_error("prefix '" + std::string(prefix) + "' is reserved");
    if (prefix.size() > 2 && prefix.substr(0, 2) == "ns" &&
        std::all_of(prefix.begin() + 2, prefix.end(), [](char c) { return c >= '0' && c <= '9'; }))
      value_error("prefix format reserved for internal use");
  }
  if (ns == kXmlNs) value_error("the xml namespace cannot be registered");
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto& e = r.entries;
  e.erase(std::remove_if(e.begin(), e.end(), [&](const auto& kv) { return kv.first == ns || kv.second == prefix; }),
          e.end());
  e.emplace_back(std::string(ns), std::string(prefix));
}

void register_prefixes(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    const auto& e = r.entries;
    if (e.size() >= pairs.size() &&
        std::equal(pairs.begin(), pairs.end(), e.end() - static_cast<std::ptrdiff_t>(pairs.size()),
                   [](const auto& want, const auto& have) { return want.first == have.first && want.second == have.second; }))
      return;  // registering them again would give the same list
  }
  for (const auto& [ns, prefix] : pairs) register_prefix(ns, prefix);
}

std::optional<std::string> registered_prefix(std::string_view ns) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const auto& [k, v] : r.entries)
    if (k == ns) return v;
  return std::nullopt;
}

std::string serialize(const Element* el) {
  std::string out;
  out.reserve(4096);
  serialize_to(out, el);
  return out;
}

void serialize_to(std::string& out, const Element* el) {
  if (!is_elem(el)) value_error("serialize needs an element");
  Writer(out).write(el);
}

void serialize_to(std::string& out, const Element* el, Extent& extent) {
  if (!is_elem(el)) value_error("serialize needs an element");
  extent = Extent{};
  Writer(out, &extent).write(el);
}

void serialize_pieces(std::string& out, const Element* el, Extent& extent, std::size_t piece,
                      const std::function<void(std::string&)>& hand_over) {
  if (!is_elem(el)) value_error("serialize needs an element");
  extent = Extent{};
  Writer w(out, &extent);
  w.hand_over_at(piece, hand_over);
  w.write(el);
  hand_over(out);
}

bool parses_back(const Extent& extent) {
  // The parser refuses elements nested more than 256 deep, and a text node
  // or a start tag of over 10,000,000 bytes (no XML_PARSE_HUGE).
  constexpr std::size_t kDepth = 200, kLength = 1'000'000;
  return extent.depth <= kDepth && extent.longest_text <= kLength && extent.longest_tag <= kLength &&
         extent.most_attributes <= kMaxAttributes && extent.most_in_scope <= kMaxNamespacesInScope &&
         extent.on_large_tags <= kMaxAttributesOnLargeTags;
}

std::string xml_safe(std::string_view text) {
  if (already_safe(text)) return std::string(text);
  std::string in = pyc::valid_utf8(text) ? std::string(text) : pyc::sanitize_utf8(text);
  auto forbidden_at = [&](std::size_t i) -> std::size_t {  // length of a forbidden character at i, or 0
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return 1;
    if (c == 0xEF && i + 2 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(in[i + 2]) == 0xBE || static_cast<unsigned char>(in[i + 2]) == 0xBF))
      return 3;
    return 0;
  };
  std::size_t i = 0;
  while (i < in.size() && forbidden_at(i) == 0) ++i;
  if (i == in.size()) return in;
  std::string out(in, 0, i);
  while (i < in.size()) {
    std::size_t n = forbidden_at(i);
    if (n) {
      i += n;
    } else {
      out += in[i];
      ++i;
    }
  }
  return out;
}

void append_escaped(std::string& out, std::string_view text, Entities set) {
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= kReferences.size() || !(kReferences[c].flag & set)) continue;
    out.append(run, p);
    out += kReferences[c].text;
    run = p + 1;
  }
  out.append(run, end);
}

std::string escape(std::string_view text, Entities set) {
  std::string out;
  out.reserve(text.size() + 16);
  append_escaped(out, text, set);
  return out;
}

}  // namespace xml
