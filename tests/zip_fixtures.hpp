// Packages made by independent writers (Python's zipfile, Info-ZIP zip and
// zipnote) and zipfile's view of an archive, for the ZIP and package tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "pyc/proc.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"

namespace ziptest {

namespace fs = std::filesystem;

inline std::string py_tools() {
  return qmtest::read_bytes(qmtest::oracle_dir() / "zip_tools.py");
}

inline std::string py_quote(const fs::path& p) { return "'" + p.string() + "'"; }

// records() of zip_tools.py: every entry field, one line per entry.
inline std::vector<std::string> py_records(const fs::path& p) {
  return qmtest::split_lines(qmtest::py_run(py_tools() + "\nprint('\\n'.join(records(" + py_quote(p) + ")))\n"));
}

// members() of zip_tools.py: what a package reader sees, after testzip().
inline std::vector<std::string> py_members(const fs::path& p) {
  return qmtest::split_lines(qmtest::py_run(py_tools() + "\nprint('\\n'.join(members(" + py_quote(p) + ")))\n"));
}

inline void write_python_fixture(const fs::path& p) {
  qmtest::py_run(py_tools() + "\nwrite_python_fixture(" + py_quote(p) + ")\n");
}

inline void run_ok(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  auto r = pyc::run_process(argv, std::chrono::seconds(60), cwd);
  ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.out << r.err;
}

inline void expect_unzip_ok(const fs::path& p) {
  auto r = pyc::run_process({"unzip", "-tq", p.string()}, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Text that compresses without long runs, so that a flipped byte shows.
inline std::string varied_text(std::size_t n) {
  std::string out;
  for (int i = 0; out.size() < n; ++i) {
    out += "<w:p><w:t>paragraph " + std::to_string(i * 7919 % 100003) + "</w:t></w:p>";
  }
  out.resize(n);
  return out;
}

// A small package made by Info-ZIP zip in `work`: UT/ux extra fields that
// differ between local and central headers, directory entries, a stored
// member (-n .png), member comments (zipnote -w).
inline void write_infozip_fixture(const fs::path& work, const fs::path& out) {
  const fs::path src = work / "infozip-src";
  fs::create_directories(src / "word" / "media");
  fs::create_directories(src / "_rels");
  qmtest::write_bytes(src / "[Content_Types].xml", "<?xml version=\"1.0\"?>\n<Types/>");
  qmtest::write_bytes(src / "_rels" / ".rels", "<Relationships/>");
  qmtest::write_bytes(src / "word" / "document.xml", "<w:document>" + varied_text(30000) + "</w:document>");
  std::string media(200000, '\0');
  std::uint32_t x = 12345;
  for (char& c : media) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  qmtest::write_bytes(src / "word" / "media" / "image1.png", media);
  run_ok({"zip", "-q", "-r", "-n", ".png", out.string(), "[Content_Types].xml", "_rels", "word"}, src);
  const std::string notes =
      "@ [Content_Types].xml\ntypes comment\n@ (comment above this line)\n"
      "@ word/document.xml\nthe main part\n@ (comment above this line)\n"
      "@ (zip file comment below this line)\n";
  auto r = pyc::run_process({"zipnote", "-w", out.string()}, std::chrono::seconds(60), {}, nullptr, &notes);
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace ziptest
