// Small fixtures built in the test from literal parts.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

// A fresh temporary folder, removed with its content at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

using Parts = std::vector<std::pair<std::string, std::string>>;
// Writes a package holding `parts` in the given order (deflated members).
void make_package(const std::filesystem::path& path, const Parts& parts);
// A minimal .docx: content types, package rels, and the given document body
// XML (the children of w:body) wrapped in a w:document; extra parts appended.
void make_docx(const std::filesystem::path& path, const std::string& body_xml, const Parts& extra = {});

// One w:p of one run: an optional paragraph style, inner XML of w:pPr and of
// w:rPr, and the text (kept with xml:space="preserve").
std::string w_para(const std::string& text, const std::string& style = "", const std::string& ppr = "",
                   const std::string& rpr = "");
// A small thesis: a Heading1 chapter title, one body paragraph, a reference
// heading and one entry, with a style sheet whose Normal is stored as "a".
void make_small_thesis(const std::filesystem::path& path);

// Path of a file under tests/fixtures and under ../shared/corpus.
std::filesystem::path fixture_path(const std::string& name);
std::filesystem::path corpus_path(const std::string& name);

// True when ../shared/corpus is there (a developer's clone may lack it).
bool corpus_available();

std::string read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::string& bytes);

}  // namespace qmtest

// Skips a test that reads the real documents of ../shared/corpus when they
// are not there.
#define QM_REQUIRE_CORPUS()                                                 \
  do {                                                                      \
    if (!qmtest::corpus_available()) GTEST_SKIP() << "corpus not present"; \
  } while (0)
