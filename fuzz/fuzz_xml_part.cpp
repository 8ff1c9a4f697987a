// Fuzz target of the XML layer: the bytes as one part, parsed whole
// (xml::Document::parse, for editing and read-only) and in pieces as parts
// are parsed while they are inflated (xml::Document::parse_pieces, the
// pieces of a length that the input's size chooses). They must agree: a
// text that parse() refuses gives no tree in pieces, and a tree made in
// pieces is the tree parse() makes. A disagreement aborts, as does anything other than
// the declared pyc::Error that escapes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "pyc/errors.hpp"
#include "xml/xml.hpp"

namespace {

// A whole parse: the serialised tree, or why parse() refused the text.
struct Whole {
  std::optional<std::string> tree;
  std::string refused;
  bool operator==(const Whole&) const = default;
};

Whole parse_whole(std::string_view text, xml::Document::Use use) {
  try {
    xml::Document doc = xml::Document::parse(text, "fuzz.xml", use);
    return {xml::serialize(doc.root()), {}};
  } catch (const pyc::Error& e) {
    return {std::nullopt, e.message()};
  }
}

// Tells which two readings of the input disagree, and aborts: the fuzzer
// keeps the input.
[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "fuzz_xml_part: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is the part as it stands (a seed is a real part); its size
  // chooses the piece length, 1 to 509 bytes, so cuts fall everywhere.
  const std::size_t piece = size % 509 + 1;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const Whole edit = parse_whole(text, xml::Document::Use::kEdit);
  if (!(parse_whole(text, xml::Document::Use::kReadOnly) == edit))
    disagree("parse() for editing and read-only disagree");

  std::optional<xml::Document> pieces = xml::Document::parse_pieces(
      [&](const xml::Document::PieceSink& sink) {
        for (std::size_t at = 0; at < text.size(); at += piece)
          sink(text.data() + at, std::min(piece, text.size() - at));
      },
      xml::Document::Use::kEdit);
  if (pieces) {
    if (!edit.tree) disagree("parse_pieces() gives a tree of a text that parse() refuses");
    if (xml::serialize(pieces->root()) != *edit.tree) disagree("parse_pieces() and parse() give different trees");
  }
  return 0;
}
