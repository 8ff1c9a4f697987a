/*
 * Checks how a Word package is written, copied and opened, and which member counts as its main
 * document. Most tests build a package in a temporary folder, run a write or a load, then reopen
 * the result and compare it member by member with the source. Three helpers near the top supply
 * the shared material: forged packages with one damaged member, a filter for ZIP64 extra fields,
 * and access to the tab-separated member lines that Python's zipfile reading yields. Failure cases
 * also compare folder listings, so a leftover temporary file fails the test as much as a wrong
 * error does. The later tests cover the Package object, which hands out parsed parts by pointer,
 * and the lookup of the main part through relationships and content types.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "support/node_files.hpp"
#include "zip/zip.hpp"
#include "zip_craft.hpp"
#include "zip_fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

namespace fs = std::filesystem;
using qmtest::dir_names;
using qmtest::expect_error;
using qmtest::split_tabs;
using qmtest::TempDir;
using ziptest::py_members;
using zudovudud::Replacements;

namespace {

// Field positions in a py_members() line.
enum Field { kName = 0, kDate, kMethod, kComment, kExtra, kInternal, kExternal, kHost, kVersion, kUtf8, kSha };

// Keeps the order of the lines, so comparing two results checks member order as well as the names
// themselves.
std::vector<std::string> names_of(const std::vector<std::string>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(split_tabs(m)[kName]);
  return out;
}

// Cuts at the last tab, which works because the content hash is the last field of the line. A
// field added after kSha would make this drop the wrong one.
std::string without_content(const std::string& line) { return line.substr(0, line.rfind('\t')); }

// Walks the extra field record by record: a two-byte id, a two-byte length, then that many bytes.
// With 01 00 08 00 plus 8 bytes followed by 55 54 05 00 plus 5 bytes, the first record (id 1) is
// skipped, i moves to 12, and the 9 bytes of the second are the result. A tail shorter than the
// 4-byte header ends the loop and is dropped.
std::string strip_zip64(const std::string& extra) {
  std::string out;
  std::size_t i = 0;
  while (i + 4 <= extra.size()) {
    // Both numbers are little-endian. The casts to unsigned char come first because a plain char
    // may be signed, and a byte such as 0xFF would then spread its sign over the high bits.
    const unsigned id = static_cast<unsigned char>(extra[i]) | static_cast<unsigned char>(extra[i + 1]) << 8;
    const std::size_t len = static_cast<unsigned char>(extra[i + 2]) | static_cast<unsigned char>(extra[i + 3]) << 8;
    if (id != 0x0001) out += extra.substr(i, 4 + len);
    // The step is taken for kept and dropped records alike and is at least 4, so the loop ends
    // even on records of length zero.
    i += 4 + len;
  }
  return out;
}

// A package with a member of each kind, and the same package with one member
// made unreadable in the way `damage` says.
std::string package_bytes(const std::string& damage) {
  using namespace ziptest;
  // The three members are built whole first; the branches below then alter single fields, so that
  // everything not named by the damage stays consistent. A value matching no branch, such as the
  // empty one, gives the undamaged package.
  RawMember types = stored("[Content_Types].xml", "<Types/>");
  RawMember doc = deflated("word/document.xml", varied_text(40000));
  RawMember media = stored("word/media/image1.png", std::string(5000, '\x89'));
  if (damage == "bad CRC") {
    // Changes one byte in the middle of the compressed data and leaves the recorded CRC alone, so
    // the fault shows only when the member's content is read, not when the directory is.
    doc.data[doc.data.size() / 2] ^= 0x55;
  } else if (damage == "encrypted") {
    // Bit 0 of a ZIP member's flags marks it as encrypted. The data itself stays plain, so only
    // the flag can cause the refusal.
    doc.flag |= 1;
  } else if (damage == "unknown method") {
    media.method = 14;
  } else if (damage == "declared bomb" || damage == "lying size") {
    // The image is replaced by a real deflate stream of 1024 MiB of zeros with its true CRC. The
    // two kinds differ only in the declared size: 1 << 30, which is 1073741824 and correct, or
    // 4096, which the stream exceeds as soon as it is unpacked.
    std::uint32_t crc = 0;
    media.method = 8;
    media.data = deflate_zeros_mib(1024, &crc);
    media.crc = crc;
    media.uncompressed_size = damage == "declared bomb" ? std::uint64_t{1} << 30 : 4096;
  }
  return build_zip({types, doc, media});
}

// One source that must be refused: the label shown in the trace, the file's bytes, and the kind of
// error expected.
struct BadSource {
  const char* what;
  std::string bytes;
  std::string kind;
};

// The truncated entry keeps the first two thirds of a good package. A ZIP keeps its directory at
// the end, so the cut removes it while the leading members stay in place.
std::vector<BadSource> bad_sources() {
  const std::string good = package_bytes("");
  return {
      {"not a ZIP", "PK? no, plain text\n", "BadZipFile"},
      {"truncated", good.substr(0, good.size() * 2 / 3), "BadZipFile"},
      {"bad CRC", package_bytes("bad CRC"), "BadZipFile"},
      {"encrypted member", package_bytes("encrypted"), "BadZipFile"},
      {"unknown method", package_bytes("unknown method"), "BadZipFile"},
      {"1 GiB of zeros", package_bytes("declared bomb"), "BadZipFile"},
      {"header lies about size", package_bytes("lying size"), "BadZipFile"},
  };
}

}  // namespace

// Runs the copy over two fixtures made by different ZIP writers, since each leaves its own dates,
// extra fields and attributes in the records. An empty replacement map means that each member has
// to be copied.
TEST(WriteDocxFiles, EmptyMapCopiesEveryMemberExactly) {
  QM_REQUIRE_PYTHON();
  TempDir tmp;
  ziptest::write_infozip_fixture(tmp.path(), tmp / "iz.docx");
  ziptest::write_python_fixture(tmp / "py.docx");
  for (const char* name : {"iz.docx", "py.docx"}) {
    SCOPED_TRACE(name);
    const fs::path src = tmp / name;
    const fs::path dst = tmp / (std::string("out-") + name);
    zudovudud::write_docx_files(src, dst, {});
    // Names, order, dates, methods, comments, extras, attributes, hosts and
    // content as zipfile reads them; testzip() finds nothing.
    EXPECT_EQ(py_members(dst), py_members(src));
    ziptest::expect_unzip_ok(dst);
    // The local extra fields too.
    zip::Reader a(src), b(dst);
    // The counts are asserted, not just expected, because the loop below indexes both lists with
    // the same i.
    ASSERT_EQ(a.entries().size(), b.entries().size());
    for (std::size_t i = 0; i < a.entries().size(); ++i) {
      // Only the source side is filtered: the copy is expected to carry no ZIP64 record in its
      // local headers, whereas the source may have one. The other records must match byte for
      // byte.
      EXPECT_EQ(b.entries()[i].extra_local, strip_zip64(a.entries()[i].extra_local)) << a.entries()[i].name;
    }
  }
}

// Replaces two members the source has and adds two it lacks, set in mixed order, to show that
// place in the package follows the source for the first kind and the order of setting for the
// second.
TEST(WriteDocxFiles, ReplacedMembersKeepPlaceAndRecordNewOnesAreAppended) {
  QM_REQUIRE_PYTHON();
  TempDir tmp;
  const fs::path src = tmp / "src.docx", dst = tmp / "dst.docx";
  ziptest::write_python_fixture(src);
  const std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  const std::string media(70000, '\x42');
  const std::string comments = "<w:comments/>";
  Replacements repl;
  repl.set("word/comments.xml", comments);
  // The literal is split before 1.bin because a hex escape takes in as many hex digits as follow:
  // unsplit, \x87 and the 1 would be read as one escape.
  repl.set("word/media/\xe5\x9b\xbe\xe7\x89\x87" "1.bin", media);  // stored in the source
  repl.set("[Content_Types].xml", types);
  repl.set("customXml/item1.xml", "<item/>");
  zudovudud::write_docx_files(src, dst, repl);

  const auto before = py_members(src);
  const auto after = py_members(dst);
  ziptest::expect_unzip_ok(dst);
  // The expected list is the source's names followed by the two new ones. comments.xml comes
  // before item1.xml because it was set first, though other replacements were set between them.
  auto want_names = names_of(before);
  want_names.push_back("word/comments.xml");
  want_names.push_back("customXml/item1.xml");
  EXPECT_EQ(names_of(after), want_names);
  ASSERT_EQ(after.size(), before.size() + 2);
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::string name = split_tabs(before[i])[kName];
    SCOPED_TRACE(name);
    if (repl.contains(name)) {
      // The source member's record, with new content.
      EXPECT_EQ(without_content(after[i]), without_content(before[i]));
      // The hash must differ here, or the check above would also pass if the replacement had been
      // ignored and the old content copied.
      EXPECT_NE(split_tabs(after[i])[kSha], split_tabs(before[i])[kSha]);
    } else {
      EXPECT_EQ(after[i], before[i]);
    }
  }
  EXPECT_EQ(split_tabs(after[0])[kName], "[Content_Types].xml");
  // The appended members have no source record to inherit, so their fields are checked against
  // fixed values: deflated, with no comment and no extra field.
  for (std::size_t i = before.size(); i < after.size(); ++i) {
    const auto f = split_tabs(after[i]);
    SCOPED_TRACE(f[kName]);
    EXPECT_EQ(f[kMethod], "8");
    EXPECT_EQ(f[kExternal], "0x1800000");
    EXPECT_EQ(f[kHost], "3");
    EXPECT_EQ(f[kComment], "");
    EXPECT_EQ(f[kExtra], "");
  }
  zip::Reader r(dst);
  EXPECT_EQ(r.read("[Content_Types].xml"), types);
  EXPECT_EQ(r.read("word/media/\xe5\x9b\xbe\xe7\x89\x87" "1.bin"), media);
  // Replacing the content keeps the member's compression method: it was stored in the source and
  // is still stored, although new members are deflated.
  EXPECT_EQ(r.find("word/media/\xe5\x9b\xbe\xe7\x89\x87" "1.bin")->method, 0);
  EXPECT_EQ(r.read("word/comments.xml"), comments);
  EXPECT_EQ(r.read("customXml/item1.xml"), "<item/>");
}

// A part written from its tree while the package is written: the member is
// the one its text would give (record, compressed bytes), a stale replacement
// of its name is not written, and a part the source lacks comes last.
TEST(WriteDocxFiles, ATreePartIsWrittenAsItsTextWouldBe) {
  TempDir tmp;
  const fs::path src = tmp / "in.docx";
  std::string body;
  // The multiplication scatters the numbers over the paragraphs: i = 13 gives 102947 % 100003 =
  // 2944. As 100003 is prime and larger than 4000, no two paragraphs get the same number.
  for (int i = 0; i < 4000; ++i) body += "<w:p><w:r><w:t>paragraph " + std::to_string(i * 7919 % 100003) + "</w:t></w:r></w:p>";
  qmtest::make_docx(src, body, {{"word/styles.xml", "<w:styles/>"}});
  zip::Reader in(src);
  const xml::Document doc = zip::parse_xml_member(in, *in.find("word/document.xml"));
  in.close();
  // The first name exists in the source and is replaced in place; the second does not and must be
  // appended. Both rounds write the same tree, that of the main document.
  for (const std::string part : {"word/document.xml", "word/extra.xml"}) {
    SCOPED_TRACE(part);
    xml::Extent text_extent;
    const std::string text = zudovudud::to_doc_xml(doc.root(), text_extent);
    Replacements as_text;
    as_text.set("word/styles.xml", "<w:styles>new</w:styles>");
    as_text.set("word/new.xml", "<new/>");
    as_text.set(part, text);
    // Starts as a copy of the text map, then overrides the part's entry. If the writer preferred
    // the map to the tree, the content \"stale\" would turn up in the package.
    Replacements beside = as_text;
    beside.set(part, "stale");
    zudovudud::write_docx_files(src, tmp / "text.docx", as_text);
    // The extent and the size start out empty and are filled in by the write, which is why the
    // part is a named variable whose fields can be compared afterwards with those of the text.
    zudovudud::TreePart tree{part, doc.root(), {}, 0};
    zudovudud::write_docx_files(src, tmp / "tree.docx", beside, tree);
    EXPECT_EQ(tree.size, text.size());
    EXPECT_EQ(tree.extent.depth, text_extent.depth);
    EXPECT_EQ(tree.extent.longest_text, text_extent.longest_text);
    EXPECT_EQ(tree.extent.longest_tag, text_extent.longest_tag);
    zip::Reader a(tmp / "text.docx"), b(tmp / "tree.docx");
    std::vector<std::string> names;
    for (const zip::EntryRecord& e : b.entries()) names.push_back(e.name);
    ASSERT_EQ(a.entries().size(), b.entries().size());
    for (std::size_t i = 0; i < a.entries().size(); ++i) {
      const zip::EntryRecord &x = a.entries()[i], &y = b.entries()[i];
      SCOPED_TRACE(x.name);
      EXPECT_EQ(y.name, x.name);
      EXPECT_EQ(y.crc, x.crc);
      EXPECT_EQ(y.uncompressed_size, x.uncompressed_size);
      // Compares the compressed bytes, which is stricter than equal content. Plain equality inside
      // EXPECT_TRUE keeps a failure from printing both blobs.
      if (x.name == part) EXPECT_TRUE(b.read_raw(y) == a.read_raw(x));
    }
    EXPECT_EQ(b.read(part), text);
    // word/new.xml is appended as well, so this shows that the tree part comes after the new
    // members from the map.
    if (part == "word/extra.xml") EXPECT_EQ(names.back(), part);
    // The predicted name list must agree with the file in both forms: with the tree part named
    // separately, and with the part as an ordinary entry of the map, where it was set last.
    EXPECT_EQ(names, zudovudud::written_member_names(zip::Reader(src), beside, part));
    EXPECT_EQ(names, zudovudud::written_member_names(zip::Reader(src), as_text));
  }
}

// Compares unpacked content, so it holds whether or not the writer compresses again. The order of
// the members must be the source's.
TEST(WriteDocx, ReplacesOnlyTheMainDocument) {
  TempDir tmp;
  const fs::path src = tmp / "in.docx", dst = tmp / "out.docx";
  qmtest::make_docx(src, "<w:p/>", {{"word/styles.xml", "<w:styles/>"}});
  const std::string doc = "<?xml version=\"1.0\"?>\n<w:document>new</w:document>";
  zudovudud::write_docx(src, dst, doc);
  zip::Reader a(src), b(dst);
  ASSERT_EQ(a.entries().size(), b.entries().size());
  for (std::size_t i = 0; i < a.entries().size(); ++i) {
    const auto& name = a.entries()[i].name;
    EXPECT_EQ(b.entries()[i].name, name);
    EXPECT_EQ(b.read(b.entries()[i]), name == "word/document.xml" ? doc : a.read(a.entries()[i])) << name;
  }
}

TEST(WriteDocxFiles, BadSourceLeavesNoOutput) {
  TempDir tmp;
  for (const auto& c : bad_sources()) {
    SCOPED_TRACE(c.what);
    const fs::path src = tmp / "src.docx", dst = tmp / "dst.docx";
    qmtest::write_bytes(src, c.bytes);
    Replacements repl;
    // The replacement only adds a member, so the damaged ones still have to be read from the
    // source and cannot be bypassed by new content.
    repl.set("word/comments.xml", "<w:comments/>");
    expect_error([&] { zudovudud::write_docx_files(src, dst, repl); }, c.kind, "");
    EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{"src.docx"});

    // An existing destination stays as it was, byte for byte.
    qmtest::write_bytes(dst, "the previous result");
    expect_error([&] { zudovudud::write_docx_files(src, dst, {}); }, c.kind, "");
    EXPECT_EQ(qmtest::read_bytes(dst), "the previous result");
    EXPECT_EQ(dir_names(tmp.path()), (std::vector<std::string>{"dst.docx", "src.docx"}));
    // Without this the next round would start with a destination present, and its first folder
    // listing would no longer hold src.docx alone.
    fs::remove(dst);
  }
  expect_error([&] { zudovudud::write_docx_files(tmp / "missing.docx", tmp / "dst.docx", {}); },
               "FileNotFoundError", "missing.docx");
  EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{"src.docx"});
}

TEST(WriteDocxFiles, UnwritableDestinationLeavesNothing) {
  TempDir tmp;
  const fs::path src = tmp / "src.docx";
  qmtest::make_docx(src, "<w:p/>");
  qmtest::write_bytes(tmp / "file", "a regular file");
  // The first path goes through a regular file used as a folder, the second through a folder that
  // does not exist. The listing below shows that the missing folder is not created on the way.
  for (const fs::path& dst : {tmp / "file" / "sub.docx", tmp / "no-such-folder" / "out.docx"}) {
    SCOPED_TRACE(dst.string());
    expect_error([&] { zudovudud::write_docx_files(src, dst, {}); }, "OSError", dst.string());
  }
  EXPECT_EQ(dir_names(tmp.path()), (std::vector<std::string>{"file", "src.docx"}));
  EXPECT_EQ(qmtest::read_bytes(tmp / "file"), "a regular file");
}

// A new package onto a node that is not a regular file: a character device
// or a FIFO with a reader receives the finished package, the same bytes as a
// regular file would hold, and stays what it was; a source that fails half way
// sends nothing, since the package is finished in the temporary folder first;
// a full device or a FIFO without a reader fails the write; a folder, a block
// device or a socket is refused. The source never changes and no temporary
// file stays.
TEST(WriteDocxFiles, DestinationsThatAreNotRegularFiles) {
  TempDir tmp;
  fs::create_directory(tmp / "temp");
  // The temporary folder is a process-wide setting, so it is pointed at a private folder whose
  // listing can be checked after each case. It has to be set back before the test ends; an ASSERT
  // failing in between would return early and leave it set for later tests.
  pyc::set_temp_dir_for_tests(tmp / "temp");
  const qmtest::Nodes n = qmtest::make_nodes(tmp.path());
  const fs::path src = tmp / "src.docx", damaged = tmp / "damaged.docx";
  // An image larger than a pipe holds, so that the writer waits for its reader.
  qmtest::make_docx(src, "<w:p/>", {{"word/media/image1.png", ziptest::varied_text(150000)}});
  qmtest::write_bytes(damaged, package_bytes("bad CRC"));
  const std::string src_bytes = qmtest::read_bytes(src), damaged_bytes = qmtest::read_bytes(damaged);
  Replacements repl;  // an existing member only, so that the result is the same at every run
  repl.set("word/document.xml", "<w:document>fixed</w:document>");
  // The reference result goes to a regular file and is read into memory, then removed, because
  // each case below expects the temporary folder to be empty.
  zudovudud::write_docx_files(src, tmp / "temp" / "ref.docx", repl);
  const std::string ref = qmtest::read_bytes(tmp / "temp" / "ref.docx");
  fs::remove(tmp / "temp" / "ref.docx");

  // Adds to a shared output row the source to write from and the kind of error to expect if the
  // row names one.
  struct Case {
    qmtest::OutputCase row;
    fs::path source;
    std::string kind = "OSError";
  };
  std::vector<Case> cases;
  for (const auto& row : qmtest::output_cases(n, qmtest::shown_full)) cases.push_back({row, src});
  // Here the reader is present and the destination would accept data, so the failure can come only
  // from the source, and the reader must end up with nothing.
  cases.push_back({{"a FIFO with a reader, a damaged source", n.fifo, false, true, "word/document.xml", "fifo"},
                   damaged,
                   "BadZipFile"});
  for (const Case& c : cases) {
    const qmtest::OutputCase& row = c.row;
    // Rows that need device nodes are passed over where these could not be made; the remaining
    // rows still run.
    if (row.needs_devices && !n.devices) continue;
    SCOPED_TRACE(row.what);
    // The damaged member is copied, not replaced.
    const Replacements& map = c.source == damaged ? Replacements{} : repl;
    // The reader exists only in the rows that ask for one and is set up before the write starts.
    // Being declared inside the loop, it is gone before the next row, which may need a FIFO
    // without a reader.
    std::optional<qmtest::FifoReader> reader;
    if (row.reader) reader.emplace(n.fifo);
    // The write runs under a guard that reports whether it came back by itself, since opening or
    // filling a FIFO can block and would otherwise hang the whole test run.
    EXPECT_TRUE(qmtest::returns_without_waiting(n.fifo, [&] {
      if (row.error.empty()) zudovudud::write_docx_files(c.source, row.target, map);
      else expect_error([&] { zudovudud::write_docx_files(c.source, row.target, map); }, c.kind, row.error);
    })) << "the writer waited on the FIFO";
    if (reader) {
      // On success the reader must have received exactly the reference bytes; in a failing row,
      // not a single byte, so a partial package counts as a failure.
      const std::string got = reader->finish();
      EXPECT_TRUE(got == (row.error.empty() ? ref : "")) << got.size() << " bytes";
    }
    // The node must still be of its former kind: a writer that renamed a finished file over the
    // target would turn a FIFO or device into a regular file.
    EXPECT_EQ(qmtest::node_kind(row.target), row.node);
    EXPECT_TRUE(qmtest::read_bytes(src) == src_bytes);
    EXPECT_TRUE(qmtest::read_bytes(damaged) == damaged_bytes);
    EXPECT_EQ(dir_names(tmp / "temp"), std::vector<std::string>{});
    EXPECT_EQ(dir_names(tmp.path()), n.names({"damaged.docx", "src.docx", "temp"}));
    EXPECT_EQ(dir_names(n.folder), std::vector<std::string>{});
  }
  pyc::set_temp_dir_for_tests({});
  // GTEST_SKIP returns from the test, so it comes last, after the rows that need no devices were
  // checked and the temporary folder was set back.
  if (!n.devices) GTEST_SKIP() << n.skipped;
}

TEST(WriteDocxFiles, DestinationMayBeTheSource) {
  TempDir tmp;
  const fs::path src = tmp / "thesis.docx", copy = tmp / "copy.docx";
  qmtest::make_docx(src, "<w:p/>", {{"word/media/image1.png", std::string(100000, '\x01')}});
  // The write below overwrites its own source, so a copy is kept to compare the untouched members
  // with.
  fs::copy_file(src, copy);
  Replacements repl;
  repl.set("word/document.xml", "<w:document>fixed</w:document>");
  repl.set("word/comments.xml", "<w:comments/>");
  zudovudud::write_docx_files(src, src, repl);

  zip::Reader orig(copy), result(src);
  std::vector<std::string> names;
  for (const auto& e : result.entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                             "word/media/image1.png", "word/comments.xml"}));
  EXPECT_EQ(result.read("word/document.xml"), "<w:document>fixed</w:document>");
  EXPECT_EQ(result.read("word/media/image1.png"), orig.read("word/media/image1.png"));
  EXPECT_EQ(result.read("_rels/.rels"), orig.read("_rels/.rels"));
  EXPECT_EQ(result.find("word/document.xml")->dos_date, orig.find("word/document.xml")->dos_date);
  EXPECT_EQ(dir_names(tmp.path()), (std::vector<std::string>{"copy.docx", "thesis.docx"}));
  // The returned lines are not used; the call is made for the integrity test it runs. Without
  // Python only this step is left out, not the whole test.
  if (qmtest::py_available()) py_members(src);  // testzip() passes
  ziptest::expect_unzip_ok(src);

  // A source that turns out damaged is not lost when it is also the destination.
  const std::string damaged = package_bytes("bad CRC");
  qmtest::write_bytes(src, damaged);
  // Leaves word/document.xml out of the map, so the damaged member has to be copied; the error is
  // expected to name it.
  Replacements add_only;
  add_only.set("word/comments.xml", "<w:comments/>");
  expect_error([&] { zudovudud::write_docx_files(src, src, add_only); }, "BadZipFile", "word/document.xml");
  EXPECT_TRUE(qmtest::read_bytes(src) == damaged);
  EXPECT_EQ(dir_names(tmp.path()), (std::vector<std::string>{"copy.docx", "thesis.docx"}));
}

TEST(WriteDocxFiles, RealPackagesRoundTrip) {
  QM_REQUIRE_CORPUS();
  QM_REQUIRE_PYTHON();
  TempDir tmp;
  const std::vector<std::string> files = {
      "templates/dlnu-master-2018-cover.docx",
      "templates/dlnu-master-2018-sample.docx",
      "templates/scu-undergrad-software-with-comments.docx",
      "templates/sjtu-undergrad-2026-with-comments.docx",
      "theses/bupt-master-2017.docx",
      "theses/fudan-undergrad-2023.docx",
      "theses/swjtu-undergrad-2023.docx",
      "theses/hust-undergrad-template-demo.docx",
  };
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    const fs::path src = qmtest::corpus_path(name);
    // A missing file is recorded as a failure and the loop goes on, so one run reports on each of
    // the other packages too.
    if (!fs::exists(src)) {
      ADD_FAILURE() << "corpus file missing";
      continue;
    }
    const fs::path same = tmp / "same.docx", fixed = tmp / "fixed.docx";
    zudovudud::write_docx_files(src, same, {});
    EXPECT_EQ(py_members(same), py_members(src));
    ziptest::expect_unzip_ok(same);

    zip::Reader in(src);
    const std::string doc = in.read("word/document.xml");
    // A comment after the root element is still well-formed XML. It changes the member by a few
    // bytes without the test having to understand the document.
    zudovudud::write_docx(src, fixed, doc + "<!-- -->");
    zip::Reader out(fixed);
    ASSERT_EQ(out.entries().size(), in.entries().size());
    for (std::size_t i = 0; i < in.entries().size(); ++i) {
      const auto& a = in.entries()[i];
      const auto& b = out.entries()[i];
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(b.dos_date, a.dos_date);
      EXPECT_EQ(b.method, a.method);
      EXPECT_EQ(b.external_attr, a.external_attr);
      EXPECT_EQ(b.internal_attr, a.internal_attr);
      // The copy is expected to have no ZIP64 record, so the filter is applied to the source's
      // side only, as for the local extra fields above.
      EXPECT_EQ(b.extra_central, strip_zip64(a.extra_central));
    }
    EXPECT_TRUE(out.read("word/document.xml") == doc + "<!-- -->");
  }
}

// A forged package holding the main part twice, once with a case variant of
// its name, shows each reader another text: loading it, reading a style from
// it and rewriting it all fail at opening, naming the member, and no
// destination appears.
TEST(Load, RefusesAPackageThatHoldsOnePartTwice) {
  TempDir tmp;
  const std::string shown = qmtest::w_document(qmtest::w_para("shown here"));
  const std::string hidden = qmtest::w_document(qmtest::w_para("shown in Word"));
  const std::string styles = qmtest::w_part("styles", "");
  // The pairs are an exact duplicate, a variant in the second place, and a variant in the first,
  // so the lookup cannot pass by comparing exact names or by checking just one of the two.
  const std::vector<std::pair<std::string, std::string>> variants = {{"word/document.xml", "word/document.xml"},
                                                                     {"word/document.xml", "Word/Document.xml"},
                                                                     {"WORD/document.xml", "word/document.xml"}};
  for (const auto& [first, second] : variants) {
    SCOPED_TRACE(second);
    const fs::path src = tmp / "forged.docx", dst = tmp / "out.docx";
    qmtest::write_bytes(src, ziptest::build_zip({ziptest::stored("[Content_Types].xml", qmtest::content_types_xml()),
                                                 ziptest::deflated(first, shown),
                                                 ziptest::stored("word/styles.xml", styles),
                                                 ziptest::deflated(second, hidden)}));
    // The message is expected to quote the later of the two members, in Python's repr form, so the
    // third pair names the ordinary spelling and not the variant.
    const std::string named = "member named " + pyc::repr(std::string_view(second));
    expect_error([&] { (void)zudovudud::load(src); }, "BadZipFile", named);
    expect_error([&] { (void)zudovudud::style_xml(src, "Normal"); }, "BadZipFile", named);
    expect_error([&] { zudovudud::write_docx_files(src, dst, {}); }, "BadZipFile", named);
    EXPECT_FALSE(fs::exists(dst));
  }
}

// --- the one owner of an open package ------------------------------------------------

// Every reader of a job gets the same tree of a part: it is parsed once, on
// first use, and a member that is not there is none.
TEST(Package, EachPartIsParsedOnceAndAMissingOneIsNone) {
  TempDir tmp;
  const fs::path src = tmp / "t.docx";
  qmtest::make_docx(src, qmtest::w_para("正文"), {{"word/styles.xml", qmtest::w_part("styles", "")}});
  zudovudud::Package pkg(src);
  // part() and main() give pointers, so equality here means the very same tree, not two trees with
  // equal content.
  EXPECT_EQ(pkg.main(), pkg.main());
  EXPECT_EQ(pkg.part("word/styles.xml"), pkg.part("word/styles.xml"));
  EXPECT_EQ(pkg.part("word/numbering.xml"), nullptr);
  EXPECT_EQ(&pkg.styles(), &pkg.styles());
  EXPECT_EQ(pkg.names(), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                                    "word/styles.xml"}));
  EXPECT_FALSE(pkg.from_written());
  // A package opened from a path fails in its constructor when the file is missing, before a part
  // is asked for.
  expect_error([&] { zudovudud::Package(tmp / "none.docx"); }, "FileNotFoundError", "none.docx");
}

// A copy just written is read from what it was written from (its tree, its
// replaced texts, the members it copied from the source's own trees) while
// its file keeps the state written; once the file is another, every part
// comes from the file, and the trees handed out before stay valid.
TEST(Package, AWrittenCopyStandsForItsFileOnlyWhileTheFileIsUnchanged) {
  TempDir tmp;
  const fs::path src = tmp / "t.docx", dst = tmp / "copy.docx";
  qmtest::make_docx(src, qmtest::w_para("原文"), {{"word/styles.xml", qmtest::w_part("styles", "")},
                                                  {"word/numbering.xml", qmtest::w_part("numbering", "")}});
  // Edits the source's tree, writes it to dst and wraps what was written in a Package. The source
  // is shared because the copy goes on using its trees; the caller gets both, to compare them.
  const auto write_copy = [&] {
    auto source = std::make_shared<zudovudud::Package>(src, zudovudud::Package::Use::kEdit);
    xml::Element* root = source->main();
    xml::set_text(xml::iter(root, zudovudud::WR + "t").at(0), "改过");
    Replacements texts;
    // The added newline makes the styles text differ from the source's, so this part counts as
    // replaced while numbering.xml is left to be copied.
    texts.set("word/styles.xml", zudovudud::to_doc_xml(source->part_root("word/styles.xml")) + "\n");
    zudovudud::TreePart document{"word/document.xml", root, {}, 0};
    zudovudud::write_docx_files(source->archive(), dst, texts, document);
    EXPECT_TRUE(xml::parses_back(document.extent));
    zudovudud::Package::Written w;
    w.path = dst;
    // The state is taken after the write, so it describes the finished file. Taken earlier, it
    // would not match, and the copy would look changed from the start.
    w.state = pyc::file_state(dst);
    // The names are worked out from the map before the next line moves it away. Likewise the main
    // tree is handed over only after the write that reads it.
    w.names = zudovudud::written_member_names(source->archive(), texts, "word/document.xml");
    w.texts = std::move(texts);
    w.trees.emplace("word/document.xml", source->take_main());
    w.tree_part = "word/document.xml";
    w.copied_from = source;
    return std::make_pair(source, zudovudud::Package(std::move(w)));
  };
  const auto text_of = [](const xml::Element* root) { return xml::text(xml::iter(root, zudovudud::WR + "t").at(0)); };

  {  // unchanged: nothing is read from the copy's file
    auto [source, copy] = write_copy();
    EXPECT_TRUE(copy.from_written());
    const xml::Element* root = copy.main();
    EXPECT_EQ(text_of(root), "改过");
    // The member was copied unchanged, so the copy lends out the source's own tree, the same
    // pointer; the replaced styles part below must have a tree of its own.
    EXPECT_EQ(copy.part_root("word/numbering.xml"), source->part_root("word/numbering.xml"));
    EXPECT_NE(copy.part("word/styles.xml"), source->part("word/styles.xml"));
    // The names recorded at writing must equal those a fresh opening of the file finds, in the
    // same order.
    EXPECT_EQ(copy.names(), zudovudud::Package(dst).names());
    copy.refresh();
    EXPECT_TRUE(copy.from_written());
    // A refresh that finds the file unchanged keeps the tree, so pointers held by callers go on
    // naming the current one.
    EXPECT_EQ(copy.main(), root);
  }
  {  // changed after the writing: the file is read as it is now
    auto [source, copy] = write_copy();
    const xml::Element* before = copy.main();
    // Another package takes the copy's place, without a numbering part. The null result below
    // therefore shows that the old source's tree is no longer consulted.
    qmtest::make_docx(dst, qmtest::w_para("别人写的"));
    copy.refresh();
    EXPECT_FALSE(copy.from_written());
    EXPECT_EQ(text_of(copy.main()), "别人写的");
    EXPECT_EQ(text_of(before), "改过");  // handed out before: still whole
    EXPECT_EQ(copy.part("word/numbering.xml"), nullptr);
    EXPECT_EQ(copy.names(), zudovudud::Package(dst).names());
  }
  {  // gone: the package reads its file and fails as a fresh open would
    auto [source, copy] = write_copy();
    fs::remove(dst);
    // The refresh itself does not fail on a missing file; it only stops relying on what was
    // written. The error comes when a part is asked for.
    copy.refresh();
    EXPECT_FALSE(copy.from_written());
    expect_error([&] { copy.main(); }, "FileNotFoundError", "copy.docx");
  }
}

// --- the main document part, as the relationships say -------------------------------

namespace {

const std::string kOfficeDocumentRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

// _rels/.rels holding the raw Relationship elements `rels`.
std::string package_rels(const std::string& rels) {
  // The raw string avoids escaping the quotes. Its namespace matters: one row below changes the
  // namespace and the main document is then not found.
  return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" + rels +
         "</Relationships>";
}

// A Relationship of the main document with the target `target` (and more attributes).
std::string main_rel(const std::string& id, const std::string& target, const std::string& more = "") {
  // The extra attributes are inserted as they are, so the caller has to begin them with a space,
  // as the TargetMode row does.
  return "<Relationship Id=\"" + id + "\" Type=\"" + kOfficeDocumentRel + "\" Target=\"" + target + "\"" + more + "/>";
}

}  // namespace

// Each row is a small package with either the expected main part or a piece of the expected
// message. Accepted rows cover path resolution, external targets and content types from an
// override or a default; refused rows cover missing targets, wrong types and a foreign namespace.
TEST(MainPartName, TheTargetOfTheRootRelationshipWithTheDocumentType) {
  TempDir tmp;
  const std::string doc = qmtest::w_document(qmtest::w_para("正文"));
  const std::string doc_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
  struct Row {
    const char* what;
    qmtest::Parts parts;
    std::string want;   // the main part's name, or "" when refused
    std::string error;  // part of the refusal's message
  };
  const std::string types = qmtest::content_types_xml();
  // Moving the override to document2.xml leaves word/document.xml with only the default type of
  // its extension, so choosing it by its usual name would not pass for a main document.
  const std::string types_of_doc2 = pyc::replace(types, "/word/document.xml", "/word/document2.xml");
  const Row rows[] = {
      {"the usual package", {{"[Content_Types].xml", types}, {"_rels/.rels", qmtest::kPackageRels},
                             {"word/document.xml", doc}}, "word/document.xml", ""},
      {"another name", {{"[Content_Types].xml", types_of_doc2},
                        {"_rels/.rels", package_rels(main_rel("rId1", "word/document2.xml"))},
                        {"word/document.xml", doc}, {"word/document2.xml", doc}}, "word/document2.xml", ""},
      {"an absolute target with dot segments",
       {{"[Content_Types].xml", types_of_doc2},
        {"_rels/.rels", package_rels(main_rel("rId1", "/word/./x/../document2.xml"))},
        {"word/document2.xml", doc}}, "word/document2.xml", ""},
      {"an external relationship before the package's own",
       {{"[Content_Types].xml", types_of_doc2},
        {"_rels/.rels", package_rels(main_rel("rId1", "http://example.com/d.xml", " TargetMode=\"External\"") +
                                     main_rel("rId2", "word/document2.xml"))},
        {"word/document2.xml", doc}}, "word/document2.xml", ""},
      {"the override's part name in other letter case",
       {{"[Content_Types].xml", pyc::replace(types, "/word/document.xml", "/WORD/Document.XML")},
        {"_rels/.rels", qmtest::kPackageRels}, {"word/document.xml", doc}}, "word/document.xml", ""},
      {"the type from the extension's default",
       {{"[Content_Types].xml", pyc::replace(pyc::replace(types, "/word/document.xml", "/word/other.xml"),
                                             "ContentType=\"application/xml\"", "ContentType=\"" + doc_type + "\"")},
        {"_rels/.rels", qmtest::kPackageRels}, {"word/document.xml", doc}}, "word/document.xml", ""},
      {"a main part of the xml extension's type",
       {{"[Content_Types].xml", pyc::replace(types, "/word/document.xml", "/word/other.xml")},
        {"_rels/.rels", qmtest::kPackageRels}, {"word/document.xml", doc}}, "",
       "not a Word document: the main part 'word/document.xml' has the content type 'application/xml'"},
      {"a main part whose member differs in letter case",
       {{"[Content_Types].xml", types}, {"_rels/.rels", package_rels(main_rel("rId1", "word/Document.xml"))},
        {"word/document.xml", doc}}, "", "the main document 'word/Document.xml' named by _rels/.rels is not in"},
      {"a folder as the target",
       {{"[Content_Types].xml", types}, {"_rels/.rels", package_rels(main_rel("rId1", "word/"))},
        {"word/document.xml", doc}}, "", "the main document 'word/' named by _rels/.rels is not in the package"},
      {"an empty target",
       {{"[Content_Types].xml", types}, {"_rels/.rels", package_rels(main_rel("rId1", ""))},
        {"word/document.xml", doc}}, "", "the main document '' named by _rels/.rels is not in the package"},
      {"a macro-enabled template",
       {{"[Content_Types].xml",
         pyc::replace(types, doc_type, "application/vnd.ms-word.template.macroEnabledTemplate.main+xml")},
        {"_rels/.rels", qmtest::kPackageRels}, {"word/document.xml", doc}}, "", "macro-enabled Word document"},
      {"relationships of another namespace",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", pyc::replace(qmtest::kPackageRels, "package/2006/relationships\"", "other\"")},
        {"word/document.xml", doc}}, "", "not a Word document: _rels/.rels names no main document"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path p = tmp / "t.docx";
    // Each row writes its package to the same path, so the reader and the Package are opened anew
    // inside the loop.
    qmtest::make_package(p, row.parts);
    zip::Reader z(p);
    zudovudud::Package pkg(p);
    if (row.want.empty()) {
      // Opening a refused package succeeds; the refusal comes when the main part is looked up,
      // with the same kind and message through the free function and through Package.
      expect_error([&] { zudovudud::main_part_name(z); }, "BadZipFile", row.error);
      expect_error([&] { pkg.main(); }, "BadZipFile", row.error);
      continue;
    }
    EXPECT_EQ(zudovudud::main_part_name(z), row.want);
    EXPECT_EQ(pkg.main_part(), row.want);
    // Pointer equality again: asking for the main part and asking for it by name must lead to one
    // shared tree.
    EXPECT_EQ(pkg.main(), pkg.part_root(row.want));
  }
  // The relationships of a part lie in a _rels folder beside it, under the part's name plus .rels.
  // The second case has no folder, so nothing may be put before _rels.
  EXPECT_EQ(zudovudud::rels_part_of("word/document2.xml"), "word/_rels/document2.xml.rels");
  EXPECT_EQ(zudovudud::rels_part_of("main.xml"), "_rels/main.xml.rels");
}
