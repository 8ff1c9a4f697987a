#include "zip/zip.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/num.hpp"
#include "pyc/proc.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"
#include "support/node_files.hpp"
#include "zip_craft.hpp"
#include "zip_fixtures.hpp"

namespace fs = std::filesystem;
using qmtest::dir_names;
using qmtest::expect_error;
using qmtest::TempDir;
using qmtest::to_hex;
using ziptest::py_quote;
using ziptest::py_records;
using ziptest::py_tools;
using ziptest::RawMember;
using ziptest::varied_text;
using ziptest::write_python_fixture;

namespace {

// The same fields, in the same layout, as records() in tests/oracle/zip_tools.py.
std::string record_line(const zip::EntryRecord& e) {
  return to_hex(e.name) + "\t" + std::to_string(e.version_made_by) + "\t" + std::to_string(e.version_needed) + "\t" +
         std::to_string(e.flag) + "\t" + std::to_string(e.method) + "\t" + std::to_string(e.dos_date) + "\t" +
         std::to_string(e.crc) + "\t" + std::to_string(e.compressed_size) + "\t" +
         std::to_string(e.uncompressed_size) + "\t" + std::to_string(e.internal_attr) + "\t" +
         std::to_string(e.external_attr) + "\t" + to_hex(e.extra_central) + "\t" + to_hex(e.comment) + "\t" +
         to_hex(e.extra_local);
}

std::vector<std::string> our_records(const fs::path& p) {
  zip::Reader r(p);
  std::vector<std::string> out;
  for (const auto& e : r.entries()) out.push_back(record_line(e));
  return out;
}

}  // namespace

// --- reading -------------------------------------------------------------------

TEST(ZipReader, RecordsMatchZipfileForPythonAndInfoZipArchives) {
  QM_REQUIRE_PYTHON();
  TempDir tmp;
  write_python_fixture(tmp / "py.zip");
  ziptest::write_infozip_fixture(tmp.path(), tmp / "iz.zip");
  for (const char* name : {"py.zip", "iz.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(our_records(tmp / name), py_records(tmp / name));
  }
  // Info-ZIP's local UT field carries more than the central one; both are kept.
  zip::Reader r(tmp / "iz.zip");
  const zip::EntryRecord* doc = r.find("word/document.xml");
  ASSERT_NE(doc, nullptr);
  EXPECT_NE(doc->extra_local, doc->extra_central);
  EXPECT_EQ(doc->comment, "the main part");
}

TEST(ZipReader, ContentOrderAndLookup) {
  TempDir tmp;
  const std::string big(100000, 'x');
  qmtest::write_bytes(tmp / "a.zip", ziptest::build_zip({ziptest::deflated("z.xml", big),
                                                          ziptest::stored("b.xml", "first"),
                                                          ziptest::stored("A.xml", "upper"),
                                                          ziptest::deflated("c.xml", "second"),
                                                          ziptest::stored("word/", "")}));
  zip::Reader r(tmp / "a.zip");
  std::vector<std::string> names;
  for (const auto& e : r.entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z.xml", "b.xml", "A.xml", "c.xml", "word/"}));
  EXPECT_EQ(r.read("z.xml"), big);
  EXPECT_EQ(r.read("c.xml"), "second");
  EXPECT_EQ(r.read(r.entries()[1]), "first");
  EXPECT_EQ(r.find("a.xml"), nullptr);
  EXPECT_TRUE(r.has("A.xml"));
  EXPECT_TRUE(r.entries()[4].is_dir());
  EXPECT_EQ(r.read("word/"), "");
  expect_error([&] { r.read("missing.xml"); }, "KeyError", "There is no item named 'missing.xml' in the archive");
  r.close();
  expect_error([&] { r.read("z.xml"); }, "ValueError", "closed");
  EXPECT_EQ(r.entries().size(), 5u);
}

TEST(ZipReader, RefusesDamagedAndHostileArchives) {
  TempDir tmp;
  const std::string doc = varied_text(50000);
  const std::string good = ziptest::build_zip({ziptest::deflated("word/document.xml", doc)});

  std::string bad_crc = good;
  const std::size_t data_len = ziptest::deflate_raw(doc).size();
  bad_crc[30 + 17 + data_len / 2] ^= 0x55;  // inside the deflated data

  RawMember enc = ziptest::deflated("secret.xml", "secret");
  enc.flag |= 1;
  RawMember lzma = ziptest::stored("lzma.xml", "not really lzma");
  lzma.method = 14;

  RawMember bomb = ziptest::deflated_zeros("bomb.xml", 1024);  // 1 GiB

  RawMember liar = bomb;  // says 1000 bytes, inflates to 1 GiB
  liar.name = "liar.xml";
  liar.uncompressed_size = 1000;

  RawMember short_claim = ziptest::deflated_zeros("short.xml", 8);  // says 100 MiB, holds 8 MiB
  short_claim.uncompressed_size = std::uint64_t{100} << 20;

  RawMember stored_mismatch = ziptest::stored("s.bin", "0123456789");
  stored_mismatch.uncompressed_size = 4;

  RawMember no_data = ziptest::deflated("empty.xml", "");  // zipfile reads it as empty
  no_data.data.clear();
  no_data.compressed_size = 0;

  RawMember cut = ziptest::deflated("cut.xml", doc);
  cut.data.resize(cut.data.size() / 2);
  cut.compressed_size = cut.data.size();

  struct Case {
    const char* what;
    std::string bytes;
    const char* member;  // null: the archive itself is refused
    std::string kind, needle;
  };
  const std::vector<Case> cases = {
      {"text file", "this is not a zip file at all\n", nullptr, "BadZipFile", "not a zip file"},
      {"empty file", "", nullptr, "BadZipFile", "not a zip file"},
      {"end record cut", good.substr(0, good.size() - 10), nullptr, "BadZipFile", "not a zip file"},
      {"directory cut", good.substr(0, good.size() - 30), nullptr, "BadZipFile", "not a zip file"},
      {"cut in half", good.substr(0, good.size() / 2), nullptr, "BadZipFile", "not a zip file"},
      {"bad CRC", bad_crc, "word/document.xml", "BadZipFile", "word/document.xml"},
      {"encrypted", ziptest::build_zip({enc}), "secret.xml", "BadZipFile", "encrypted"},
      {"unknown method", ziptest::build_zip({lzma}), "lzma.xml", "BadZipFile", "unsupported compression method 14"},
      {"declared bomb", ziptest::build_zip({bomb}), "bomb.xml", "BadZipFile", "per-member limit"},
      {"lying size", ziptest::build_zip({liar}), "liar.xml", "BadZipFile", "beyond its declared size of 1000"},
      {"short member", ziptest::build_zip({short_claim}), "short.xml", "BadZipFile", "not its declared"},
      {"stored sizes differ", ziptest::build_zip({stored_mismatch}), "s.bin", "BadZipFile", "stored file"},
      {"deflate cut short", ziptest::build_zip({cut}), "cut.xml", "BadZipFile", "ends early"},
  };
  {
    qmtest::write_bytes(tmp / "empty.zip", ziptest::build_zip({no_data}));
    zip::Reader r(tmp / "empty.zip");
    EXPECT_EQ(r.read("empty.xml"), "");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = tmp / "case.zip";
    qmtest::write_bytes(p, c.bytes);
    if (!c.member) {
      expect_error([&] { zip::Reader r(p); }, c.kind, c.needle);
      continue;
    }
    zip::Reader r(p);
    const zip::EntryRecord* e = r.find(c.member);
    ASSERT_NE(e, nullptr);
    expect_error([&] { r.read(*e); }, c.kind, c.needle);
    expect_error([&] { r.verify(*e); }, c.kind, c.needle);
    expect_error([&] { r.read_raw(*e); }, c.kind, c.needle);
  }
}

TEST(ZipReader, BadCrcMessageNamesTheFile) {
  TempDir tmp;
  RawMember m = ziptest::stored("b.xml", "<b>content</b>");
  m.crc ^= 1;
  qmtest::write_bytes(tmp / "a.zip", ziptest::build_zip({m}));
  zip::Reader r(tmp / "a.zip");
  expect_error([&] { r.read("b.xml"); }, "BadZipFile", "Bad CRC-32 for file 'b.xml'");
}

TEST(ZipReader, FileErrors) {
  TempDir tmp;
  expect_error([&] { zip::Reader r(tmp / "missing.docx"); }, "FileNotFoundError", "missing.docx");
  expect_error([&] { zip::Reader r(tmp.path()); }, "OSError", "Is a directory");
}

// The archive is opened as a regular file only: a FIFO (with or without a
// writer), a device, a socket or a folder is an OSError naming it, at once.
TEST(ZipReader, ArchivesThatAreNotRegularFiles) {
  TempDir tmp;
  const qmtest::Nodes n = qmtest::make_nodes(tmp.path());
  for (const auto& c : qmtest::input_cases(n, qmtest::shown_full)) {
    if (c.needs_devices && !n.devices) continue;
    SCOPED_TRACE(c.what);
    qmtest::FifoHolder holder(n.fifo, c.writer);
    EXPECT_TRUE(qmtest::returns_without_waiting(
        n.fifo, [&] { expect_error([&] { zip::Reader r(c.path); }, "OSError", c.error); },
        [&] { holder.release(); }))
        << "the reader waited";
  }
  EXPECT_EQ(dir_names(tmp.path()), n.names());
  if (!n.devices) GTEST_SKIP() << n.skipped;
}

TEST(ZipReader, Limits) {
  TempDir tmp;
  // The per-call limit is checked on the declared size before any data is read.
  const std::string part(4 << 20, 'p');
  qmtest::write_bytes(tmp / "a.zip", ziptest::build_zip({ziptest::deflated("p.xml", part)}));
  {
    zip::Reader r(tmp / "a.zip");
    expect_error([&] { r.read("p.xml", 1 << 20); }, "BadZipFile", "per-member limit of 1 MiB");
    EXPECT_EQ(r.read("p.xml", 4 << 20), part);
  }

  // Too many entries: refused from the directory's count.
  {
    std::vector<RawMember> many;
    many.reserve(zip::kMaxEntries + 1);
    for (std::size_t i = 0; i <= zip::kMaxEntries; ++i) many.push_back(ziptest::stored(std::to_string(i), ""));
    qmtest::write_bytes(tmp / "many.zip", ziptest::build_zip(many));
    expect_error([&] { zip::Reader r(tmp / "many.zip"); }, "BadZipFile", "100000 entries");
  }

  // Overlapping entries that all point at one 500 MiB member: the reader's
  // total is checked against each declared size before inflating.
  {
    const RawMember big = ziptest::deflated_zeros("m0", 500);
    std::vector<RawMember> members = {big};
    for (int i = 1; i < 5; ++i) {
      RawMember alias = big;
      alias.name = "m" + std::to_string(i);
      alias.data.clear();
      alias.same_data_as = 0;
      alias.compressed_size = big.data.size();
      members.push_back(alias);
    }
    qmtest::write_bytes(tmp / "overlap.zip", ziptest::build_zip(members));
    zip::Reader r(tmp / "overlap.zip");
    for (int i = 0; i < 4; ++i) r.verify(r.entries()[i]);
    expect_error([&] { r.verify(r.entries()[4]); }, "BadZipFile", "total limit of 2 GiB");
  }
}

namespace {

// `n` small stored members, "m/0.xml" holding "<m0/>" and so on.
std::vector<RawMember> many_members(std::size_t n) {
  std::vector<RawMember> members;
  members.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    members.push_back(ziptest::stored("m/" + std::to_string(i) + ".xml", "<m" + std::to_string(i) + "/>"));
  }
  return members;
}

// Every member of the archive at `p` is there, in order, and the last reads back.
void expect_many_members(const fs::path& p, std::size_t n) {
  zip::Reader r(p);
  ASSERT_EQ(r.entries().size(), n);
  EXPECT_EQ(r.entries().front().name, "m/0.xml");
  const std::string last = std::to_string(n - 1);
  EXPECT_EQ(r.entries().back().name, "m/" + last + ".xml");
  EXPECT_EQ(r.read(r.entries().back()), "<m" + last + "/>");
}

}  // namespace

// From 0xFFFF entries on, an end record's count no longer tells when the
// entries are over; the directory's end does. Exactly 65,535 members, with or
// without ZIP64 end records, and more behind an end record that says only
// 0xFFFF (as minizip writes an archive under 4 GiB) are read whole.
TEST(ZipReader, EntriesPastWhatTheEndRecordCounts) {
  TempDir tmp;
  struct Case {
    const char* what;
    std::size_t n;
    bool zip64_end;
  };
  const std::vector<Case> cases = {
      {"65,534 members", 65534, false},
      {"65,535 members, ZIP64 end records", 65535, true},
      {"65,535 members, the end record only", 65535, false},
      {"65,536 members, the end record only", 65536, false},
      {"70,000 members, ZIP64 end records", 70000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<RawMember> members = many_members(c.n);
    qmtest::write_bytes(tmp / "many.zip", c.zip64_end ? ziptest::build_zip(members)
                                                      : ziptest::build_zip_without_zip64_end(members));
    expect_many_members(tmp / "many.zip", c.n);
  }
}

// --- writing -------------------------------------------------------------------

namespace {

const std::string kUx("\x01\x04\0\0\0\0\x04\0\0\0\0", 11);

zip::EntryRecord record(std::string name, std::uint16_t method) {
  zip::EntryRecord r;
  r.name = std::move(name);
  r.method = method;
  r.version_made_by = 0x0314;
  r.dos_date = 0x5A6B3C4D;
  r.external_attr = 0x81A40000;
  return r;
}

}  // namespace

TEST(ZipWriter, AddKeepsTheRecord) {
  TempDir tmp;
  struct Case {
    const char* what;
    zip::EntryRecord rec;
    std::string content;
  };
  std::vector<Case> cases;
  cases.push_back({"deflated", record("word/document.xml", 8), std::string(20000, 'a') + "<w:t>text</w:t>"});
  cases.push_back({"stored", record("media/image.bin", 0), std::string("\x00\x01\x02 binary", 10)});
  {
    auto r = record("zero-date.xml", 8);
    r.dos_date = 0;
    cases.push_back({"DOS date 0", r, "<a/>"});
  }
  {
    auto r = record("first.xml", 8);
    r.dos_date = 0x00210000;  // 1980-01-01 00:00:00
    cases.push_back({"1980-01-01", r, "<a/>"});
  }
  {
    auto r = record("last.xml", 0);
    r.dos_date = 0xFF9FBF7D;  // 2107-12-31 23:59:58
    cases.push_back({"2107-12-31", r, "<a/>"});
  }
  {
    auto r = record("attrs.xml", 8);
    r.external_attr = 0;
    r.internal_attr = 0;
    r.version_made_by = 0x0B14;  // NTFS host
    cases.push_back({"external 0, text content stays internal 0", r, std::string(5000, 't')});
  }
  {
    auto r = record("attrs1.xml", 0);
    r.internal_attr = 1;
    r.external_attr = 0x41FD0010;
    cases.push_back({"internal 1", r, "text"});
  }
  {
    auto r = record("\xe4\xb8\xad\xe6\x96\x87.xml", 8);
    r.flag = 0x0800 | 0x0008 | 0x0002;  // UTF-8 kept; data descriptor and level bits are not copied
    r.comment = "\xe6\xb3\xa8 comment";
    cases.push_back({"UTF-8 name and comment", r, "<c/>"});
  }
  {
    auto r = record("extras.xml", 8);
    r.extra_local = ziptest::extra_block(0x5455, std::string("\x03\x01\x02\x03\x04\x05\x06\x07\x08", 9)) +
                    ziptest::extra_block(0x0001, std::string(16, '\0'));
    r.extra_central = ziptest::extra_block(0x0001, std::string(8, '\x11')) +
                      ziptest::extra_block(0xCAFE, "") + ziptest::extra_block(0x7875, kUx);
    cases.push_back({"extras without ZIP64 blocks", r, "<e/>"});
  }
  {
    auto r = record("empty.xml", 8);
    cases.push_back({"empty deflated", r, ""});
  }

  {
    zip::Writer w(tmp / "out.zip");
    for (const auto& c : cases) w.add(c.rec, c.content);
    w.commit();
  }
  zip::Reader r(tmp / "out.zip");
  ASSERT_EQ(r.entries().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& e = r.entries()[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(e.name, c.rec.name);
    EXPECT_EQ(e.method, c.rec.method);
    EXPECT_EQ(e.dos_date, c.rec.dos_date);
    EXPECT_EQ(e.version_made_by, c.rec.version_made_by);
    EXPECT_EQ(e.flag, c.rec.flag & 0x0800);
    EXPECT_EQ(e.internal_attr, c.rec.internal_attr);
    EXPECT_EQ(e.external_attr, c.rec.external_attr);
    EXPECT_EQ(e.comment, c.rec.comment);
    EXPECT_EQ(e.uncompressed_size, c.content.size());
    EXPECT_EQ(r.read(e), c.content);
  }
  const auto& ex = r.entries()[8];
  EXPECT_EQ(ex.extra_local, ziptest::extra_block(0x5455, std::string("\x03\x01\x02\x03\x04\x05\x06\x07\x08", 9)));
  EXPECT_EQ(ex.extra_central,
            ziptest::extra_block(0xCAFE, "") + ziptest::extra_block(0x7875, kUx));

  if (qmtest::py_available()) {
    // zipfile sees the same records, and the archive tests clean.
    EXPECT_EQ(our_records(tmp / "out.zip"), py_records(tmp / "out.zip"));
    qmtest::py_run(py_tools() + "\nmembers(" + py_quote(tmp / "out.zip") + ")\n");
  }
  ziptest::expect_unzip_ok(tmp / "out.zip");
}

TEST(ZipWriter, CopyRawKeepsBytesAndRecords) {
  QM_REQUIRE_PYTHON();
  TempDir tmp;
  write_python_fixture(tmp / "py.zip");
  ziptest::write_infozip_fixture(tmp.path(), tmp / "iz.zip");
  // Level bits 1-2 of the flag (here "maximum") describe the copied data and stay.
  RawMember max = ziptest::deflated("max.xml", std::string(3000, 'm'));
  max.flag = 0x0002;
  qmtest::write_bytes(tmp / "max.zip", ziptest::build_zip({max}));

  for (const char* name : {"py.zip", "iz.zip", "max.zip"}) {
    SCOPED_TRACE(name);
    const fs::path out = tmp / (std::string("copy-") + name);
    zip::Reader src(tmp / name);
    {
      zip::Writer w(out);
      for (const auto& e : src.entries()) w.copy_raw(src, e);
      w.commit();
    }
    zip::Reader dst(out);
    ASSERT_EQ(dst.entries().size(), src.entries().size());
    for (std::size_t i = 0; i < src.entries().size(); ++i) {
      const auto& a = src.entries()[i];
      const auto& b = dst.entries()[i];
      SCOPED_TRACE(a.name);
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(b.version_made_by, a.version_made_by);
      EXPECT_EQ(b.flag, a.flag & 0x0806);
      EXPECT_EQ(b.method, a.method);
      EXPECT_EQ(b.dos_date, a.dos_date);
      EXPECT_EQ(b.crc, a.crc);
      EXPECT_EQ(b.compressed_size, a.compressed_size);
      EXPECT_EQ(b.uncompressed_size, a.uncompressed_size);
      EXPECT_EQ(b.internal_attr, a.internal_attr);
      EXPECT_EQ(b.external_attr, a.external_attr);
      EXPECT_EQ(b.comment, a.comment);
      EXPECT_EQ(b.extra_central, a.extra_central);
      // The ZIP64 block of the source's local header is not copied.
      if (a.name == "word/big64.xml") {
        EXPECT_NE(a.extra_local, "");
        EXPECT_EQ(b.extra_local, "");
      } else {
        EXPECT_EQ(b.extra_local, a.extra_local);
      }
      EXPECT_EQ(dst.read_raw(b), src.read_raw(a));
    }
    ziptest::expect_unzip_ok(out);
  }
}

TEST(ZipWriter, AddNewIsDeflatedPrivateAndDatedNow) {
  TempDir tmp;
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  const std::time_t before = std::time(nullptr);
  {
    zip::Writer w(tmp / "new.zip");
    w.add_new("word/comments.xml", "<w:comments/>");
    w.add_new("word/media/\xe5\x9b\xbe.png", std::string(1000, '\x7f'));
    w.commit();
  }
  const std::time_t after = std::time(nullptr);
  zip::Reader r(tmp / "new.zip");
  ASSERT_EQ(r.entries().size(), 2u);
  auto dos_of = [](std::time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    return static_cast<std::uint32_t>(((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday) << 16 |
                                      (tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2));
  };
  for (const auto& e : r.entries()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.external_attr, 0600u << 16);
    EXPECT_EQ(e.version_made_by, (3 << 8) | 20);
    EXPECT_EQ(e.internal_attr, 0);
    EXPECT_GE(e.dos_date, dos_of(before));
    EXPECT_LE(e.dos_date, dos_of(after));
  }
  EXPECT_EQ(r.entries()[0].flag, 0);
  EXPECT_EQ(r.entries()[1].flag, 0x0800);  // non-ASCII names are marked UTF-8
  EXPECT_EQ(r.read("word/comments.xml"), "<w:comments/>");
  if (old_tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// An archive of 65,535 members or more gets ZIP64 end records (minizip
// writes them only past 4 GiB), whether its members are new or copied: our
// reader, zipfile and unzip read it whole. A smaller one has none.
TEST(ZipWriter, ManyMembersGetZip64EndRecords) {
  QM_REQUIRE_PYTHON();
  TempDir tmp;
  struct Case {
    const char* what;
    std::size_t n;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"65,534 new members", 65534, false},
      {"65,535 new members", 65535, false},
      {"65,536 new members", 65536, false},
      {"70,000 new members", 70000, false},
      {"70,000 copied members", 70000, true},
  };
  qmtest::write_bytes(tmp / "src.zip", ziptest::build_zip(many_members(70000)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = tmp / "out.zip";
    {
      zip::Writer w(out);
      if (c.copied) {
        zip::Reader src(tmp / "src.zip");
        for (const zip::EntryRecord& e : src.entries()) w.copy_raw(src, e);
      } else {
        for (std::size_t i = 0; i < c.n; ++i) {
          w.add(record("m/" + std::to_string(i) + ".xml", 0), "<m" + std::to_string(i) + "/>");
        }
      }
      w.commit();
    }
    expect_many_members(out, c.n);
    const std::string bytes = qmtest::read_bytes(out);
    const bool zip64_end = bytes.size() > 42 && bytes.compare(bytes.size() - 42, 4, "PK\x06\x07") == 0;
    EXPECT_EQ(zip64_end, c.n >= 0xFFFF);
    const std::string seen = qmtest::py_run(
        "import zipfile\n"
        "z = zipfile.ZipFile(" + py_quote(out) + ")\n"
        "names = z.namelist()\n"
        "print(len(names), names[-1], z.testzip(), z.read(names[-1]).decode())\n");
    const std::string last = std::to_string(c.n - 1);
    EXPECT_EQ(seen, std::to_string(c.n) + " m/" + last + ".xml None <m" + last + "/>\n");
    ziptest::expect_unzip_ok(out);
  }

  // No more members than the reader takes.
  {
    zip::Writer w(tmp / "most.zip");
    for (std::size_t i = 0; i < zip::kMaxEntries; ++i) {
      w.add(record("m/" + std::to_string(i) + ".xml", 0), "<m" + std::to_string(i) + "/>");
    }
    expect_error([&] { w.add_new("word/comments.xml", "<c/>"); }, "ValueError", "limit of 100000 entries");
    w.commit();
  }
  expect_many_members(tmp / "most.zip", zip::kMaxEntries);
}

TEST(ZipWriter, NothingAppearsWithoutCommit) {
  TempDir tmp;
  const fs::path dst = tmp / "out.docx";
  {
    zip::Writer w(dst);
    w.add_new("a.xml", "<a/>");
  }
  EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{});

  qmtest::write_bytes(dst, "old content");
  {
    zip::Writer w(dst);
    w.add_new("a.xml", "<a/>");
  }
  EXPECT_EQ(qmtest::read_bytes(dst), "old content");
  EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{"out.docx"});

  {
    zip::Writer w(dst);
    w.add_new("a.xml", "<a/>");
    w.commit();
    expect_error([&] { w.add_new("b.xml", "<b/>"); }, "ValueError", "already written");
  }
  EXPECT_EQ(zip::Reader(dst).entries().size(), 1u);
  EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{"out.docx"});
}

TEST(ZipWriter, UnwritableDestination) {
  TempDir tmp;
  qmtest::write_bytes(tmp / "file", "x");
  for (const fs::path& dst : {tmp / "file" / "sub.docx", tmp / "missing" / "out.docx"}) {
    SCOPED_TRACE(dst.string());
    expect_error([&] { zip::Writer w(dst); }, "OSError", dst.string());
  }
  EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{"file"});
}

// The package writers look at the destination first. A character device or
// a FIFO with a reader receives the finished archive once, built in the
// temporary folder, and stays what it was; a full device and a FIFO without a
// reader fail the write; a folder, a block device and a socket are refused
// before anything is written. No temporary file stays anywhere.
TEST(ZipWriter, DestinationsThatAreNotRegularFiles) {
  TempDir tmp;
  fs::create_directory(tmp / "temp");
  pyc::set_temp_dir_for_tests(tmp / "temp");
  const qmtest::Nodes n = qmtest::make_nodes(tmp.path());
  // More than a pipe holds: the writer waits for its reader.
  const std::vector<zip::Part> parts = {{"[Content_Types].xml", "<Types/>"},
                                        {"word/document.xml", "<w:document>" + varied_text(200000) + "</w:document>"}};
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> writers = {
      {"Writer",
       [&](const fs::path& dst) {
         zip::Writer w(dst);
         zip::EntryRecord stored;
         stored.name = parts[0].first;
         w.add(stored, parts[0].second);
         w.add_new(parts[1].first, parts[1].second);
         w.commit();
       }},
      {"write_new_package", [&](const fs::path& dst) { zip::write_new_package(dst, parts, zip::Folders::kCreate); }},
  };
  for (const auto& [writer, write] : writers) {
    for (const auto& c : qmtest::output_cases(n, qmtest::shown_full)) {
      if (c.needs_devices && !n.devices) continue;
      SCOPED_TRACE(std::string(writer) + ": " + c.what);
      std::optional<qmtest::FifoReader> reader;
      if (c.reader) reader.emplace(n.fifo);
      EXPECT_TRUE(qmtest::returns_without_waiting(n.fifo, [&] {
        if (c.error.empty()) write(c.target);
        else expect_error([&] { write(c.target); }, "OSError", c.error);
      })) << "the writer waited on the FIFO";
      if (reader) {
        // The reader received a whole archive.
        qmtest::write_bytes(tmp / "temp" / "got.zip", reader->finish());
        {
          zip::Reader got(tmp / "temp" / "got.zip");
          ASSERT_EQ(got.entries().size(), 2u);
          for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(got.entries()[i].name, parts[i].first);
            EXPECT_EQ(got.read(got.entries()[i]), parts[i].second);
          }
        }
        fs::remove(tmp / "temp" / "got.zip");
      }
      EXPECT_EQ(qmtest::node_kind(c.target), c.node);
      EXPECT_EQ(dir_names(tmp / "temp"), std::vector<std::string>{});
      EXPECT_EQ(dir_names(tmp.path()), n.names({"temp"}));
      EXPECT_EQ(dir_names(n.folder), std::vector<std::string>{});
    }
  }
  pyc::set_temp_dir_for_tests({});
  if (!n.devices) GTEST_SKIP() << n.skipped;
}

TEST(ZipWriter, CopyOfADamagedMemberFailsTheArchive) {
  TempDir tmp;
  const std::string doc = varied_text(50000);
  std::string bytes =
      ziptest::build_zip({ziptest::stored("a.xml", "<a/>"), ziptest::deflated("word/document.xml", doc)});
  const std::size_t at = bytes.find("word/document.xml") + 17 + ziptest::deflate_raw(doc).size() / 2;
  bytes[at] ^= 0x5A;
  qmtest::write_bytes(tmp / "src.zip", bytes);
  qmtest::write_bytes(tmp / "out.zip", "previous");
  zip::Reader src(tmp / "src.zip");
  {
    zip::Writer w(tmp / "out.zip");
    w.copy_raw(src, src.entries()[0]);
    try {
      w.copy_raw(src, src.entries()[1]);
      ADD_FAILURE() << "damaged member copied";
    } catch (const pyc::Error& e) {
      EXPECT_EQ(e.kind(), "BadZipFile") << e.what();
    }
    // A half-written member cannot be finished into a valid archive.
    expect_error([&] { w.commit(); }, "ValueError", "failed earlier");
  }
  EXPECT_EQ(qmtest::read_bytes(tmp / "out.zip"), "previous");
  EXPECT_EQ(dir_names(tmp.path()), (std::vector<std::string>{"out.zip", "src.zip"}));
}

// A member handed over in pieces by another thread comes out byte for byte as
// the whole content added at once: the pieces' boundaries never show.
TEST(ZipWriter, ProducedMembersAreWrittenAsAddWritesThem) {
  TempDir tmp;
  const std::string big = varied_text(3'000'000);
  struct Case {
    const char* what;
    std::uint16_t method;
    std::string content;
    std::vector<std::size_t> pieces;  // the sizes handed over, in turn
  };
  const std::vector<Case> cases = {
      {"deflated, many odd pieces", 8, big, {1, 7, 65536, 1, 300001}},
      {"deflated, one piece", 8, big, {big.size()}},
      {"deflated, byte by byte", 8, varied_text(5000), {1}},
      {"stored", 0, varied_text(200000), {4096, 1}},
      {"empty", 8, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zip::EntryRecord rec = record("word/document.xml", c.method);
    {
      zip::Writer w(tmp / "whole.zip");
      w.add(rec, c.content);
      w.commit();
    }
    std::uint64_t size = 0;
    {
      zip::Writer w(tmp / "pieces.zip");
      size = w.add_produced(rec, [&c](const zip::Writer::PieceTaker& hand_over) {
        std::size_t at = 0;
        for (std::size_t i = 0; at < c.content.size(); ++i) {
          const std::size_t n = std::min(c.pieces[std::min(i, c.pieces.size() - 1)], c.content.size() - at);
          std::string piece = c.content.substr(at, n);
          hand_over(piece);
          EXPECT_EQ(piece, "");
          at += n;
        }
        std::string nothing;
        hand_over(nothing);  // an empty piece is no piece
      });
      w.add_new("after.xml", "<a/>");
      w.commit();
    }
    EXPECT_EQ(size, c.content.size());
    zip::Reader a(tmp / "whole.zip");
    zip::Reader b(tmp / "pieces.zip");
    ASSERT_EQ(b.entries().size(), 2u);
    EXPECT_EQ(record_line(b.entries()[0]), record_line(a.entries()[0]));
    EXPECT_EQ(b.read_raw(b.entries()[0]), a.read_raw(a.entries()[0]));
    EXPECT_EQ(b.read(b.entries()[0]), c.content);
    ziptest::expect_unzip_ok(tmp / "pieces.zip");
  }
}

// Content compressed beforehand is written as add() and add_new() write it
// themselves; a stored member takes its content as it is.
TEST(ZipWriter, ContentCompressedAheadIsWrittenAsItsOwnCompressing) {
  TempDir tmp;
  for (const std::string& content : {varied_text(700000), std::string(), std::string("<a/>")}) {
    SCOPED_TRACE(content.size());
    const zip::Writer::Compressed ahead = zip::Writer::compress(content);
    {
      zip::Writer w(tmp / "own.zip");
      w.add(record("word/comments.xml", 8), content);
      w.add(record("stored.bin", 0), content);
      w.add_new("new.xml", content);
      w.commit();
    }
    {
      zip::Writer w(tmp / "ahead.zip");
      w.add(record("word/comments.xml", 8), content, ahead);
      w.add(record("stored.bin", 0), content, ahead);
      w.add_new("new.xml", content, ahead);
      w.commit();
    }
    zip::Reader a(tmp / "own.zip"), b(tmp / "ahead.zip");
    ASSERT_EQ(b.entries().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      zip::EntryRecord x = a.entries()[i], y = b.entries()[i];
      x.dos_date = y.dos_date = 0;  // a new member is dated now
      EXPECT_EQ(record_line(y), record_line(x));
      EXPECT_TRUE(b.read_raw(b.entries()[i]) == a.read_raw(a.entries()[i])) << x.name;
      EXPECT_EQ(b.read(b.entries()[i]), content);
    }
  }
}

// What the producer raises is raised by the writer once the producer has
// ended; the half-written member fails the archive and nothing is put in place.
TEST(ZipWriter, AFailedProducerFailsTheArchive) {
  TempDir tmp;
  qmtest::write_bytes(tmp / "out.zip", "previous");
  {
    zip::Writer w(tmp / "out.zip");
    w.add_new("first.xml", "<a/>");
    expect_error(
        [&] {
          w.add_produced(record("word/document.xml", 8), [](const zip::Writer::PieceTaker& hand_over) {
            for (int i = 0; i < 20; ++i) {
              std::string piece = varied_text(100000);
              hand_over(piece);
            }
            throw pyc::Error("MemoryError", "out of room while writing");
          });
        },
        "MemoryError", "out of room while writing");
    expect_error([&] { w.add_new("b.xml", "<b/>"); }, "ValueError", "failed earlier");
    expect_error([&] { w.commit(); }, "ValueError", "failed earlier");
  }
  EXPECT_EQ(qmtest::read_bytes(tmp / "out.zip"), "previous");
  EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{"out.zip"});
}

namespace {

// How many of this process's descriptors are open on the file at `path`.
int open_descriptors_of(const fs::path& path) {
  const fs::path want = fs::canonical(path);
  int n = 0;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(fd.path(), ec) == want) ++n;
  }
  return n;
}

}  // namespace

// Members read ahead on another thread are copied as copy_raw copies them,
// whatever is written between them; used out of the order given, or when the
// file at the reader's path is no longer the one it opened, the writer reads
// for itself, and the copy is the same.
TEST(ZipWriter, MembersReadAheadAreCopiedAsCopyRawCopiesThem) {
  QM_REQUIRE_PYTHON();
  TempDir tmp;
  write_python_fixture(tmp / "src.zip");
  auto copy = [&](const fs::path& out, const std::string& how) {
    zip::Reader src(tmp / "src.zip");
    if (how == "replaced") {  // another file now at the path: the reader keeps the one it opened
      fs::copy_file(tmp / "other.zip", tmp / "swap.zip", fs::copy_options::overwrite_existing);
      fs::rename(tmp / "swap.zip", tmp / "src.zip");
    }
    std::vector<const zip::EntryRecord*> raw;
    for (std::size_t i = 0; i < src.entries().size(); ++i)
      if (i % 3 != 1) raw.push_back(&src.entries()[i]);
    if (how == "out of order" && raw.size() > 2) std::swap(raw[1], raw[2]);
    zip::Writer w(out);
    if (how == "plain") {
      for (std::size_t i = 0; i < src.entries().size(); ++i)
        i % 3 != 1 ? w.copy_raw(src, src.entries()[i]) : w.add(src.entries()[i], "new " + std::to_string(i));
    } else {
      zip::RawAhead ahead(src, raw);
      // Reading ahead takes a reader of its own on the same file.
      if (how == "ahead") EXPECT_EQ(open_descriptors_of(tmp / "src.zip"), 2);
      for (std::size_t i = 0; i < src.entries().size(); ++i)
        i % 3 != 1 ? w.copy_raw(src, src.entries()[i], ahead) : w.add(src.entries()[i], "new " + std::to_string(i));
    }
    w.commit();
  };
  copy(tmp / "plain.zip", "plain");
  qmtest::write_bytes(tmp / "other.zip", ziptest::build_zip({ziptest::stored("a.xml", "<a/>")}));
  for (const std::string how : {"ahead", "out of order", "replaced"}) {
    SCOPED_TRACE(how);
    write_python_fixture(tmp / "src.zip");
    copy(tmp / "ahead.zip", how);
    zip::Reader a(tmp / "plain.zip"), b(tmp / "ahead.zip");
    ASSERT_EQ(b.entries().size(), a.entries().size());
    for (std::size_t i = 0; i < a.entries().size(); ++i) {
      SCOPED_TRACE(a.entries()[i].name);
      EXPECT_EQ(record_line(b.entries()[i]), record_line(a.entries()[i]));
      EXPECT_TRUE(b.read_raw(b.entries()[i]) == a.read_raw(a.entries()[i]));
    }
  }
}

// A damaged member read ahead fails the copy at that member with copy_raw's
// error; nothing is put in place.
TEST(ZipWriter, ADamagedMemberReadAheadFailsTheArchive) {
  TempDir tmp;
  const std::string doc = varied_text(50000);
  std::string bytes = ziptest::build_zip({ziptest::stored("a.xml", "<a/>"), ziptest::deflated("word/document.xml", doc),
                                          ziptest::stored("b.xml", "<b/>")});
  const std::size_t at = bytes.find("word/document.xml") + 17 + ziptest::deflate_raw(doc).size() / 2;
  bytes[at] ^= 0x5A;
  qmtest::write_bytes(tmp / "src.zip", bytes);
  std::string plain_error;
  {
    zip::Reader src(tmp / "src.zip");
    zip::Writer w(tmp / "plain.zip");
    w.copy_raw(src, src.entries()[0]);
    try {
      w.copy_raw(src, src.entries()[1]);
    } catch (const pyc::Error& e) {
      plain_error = std::string(e.kind()) + ": " + e.what();
    }
  }
  ASSERT_NE(plain_error, "");
  qmtest::write_bytes(tmp / "out.zip", "previous");
  {
    zip::Reader src(tmp / "src.zip");
    zip::RawAhead ahead(src, {&src.entries()[0], &src.entries()[1], &src.entries()[2]});
    zip::Writer w(tmp / "out.zip");
    w.copy_raw(src, src.entries()[0], ahead);
    try {
      w.copy_raw(src, src.entries()[1], ahead);
      ADD_FAILURE() << "damaged member copied";
    } catch (const pyc::Error& e) {
      EXPECT_EQ(std::string(e.kind()) + ": " + e.what(), plain_error);
    }
    expect_error([&] { w.copy_raw(src, src.entries()[2], ahead); }, "ValueError", "failed earlier");
    expect_error([&] { w.commit(); }, "ValueError", "failed earlier");
  }
  EXPECT_EQ(qmtest::read_bytes(tmp / "out.zip"), "previous");
}

TEST(ZipWriter, RefusesFieldsThatDoNotFit) {
  TempDir tmp;
  zip::Writer w(tmp / "out.zip");
  auto r = record("x.xml", 8);
  struct Case {
    const char* what;
    std::function<void(zip::EntryRecord&)> edit;
    std::string kind, needle;
  };
  const std::vector<Case> cases = {
      {"long name", [](zip::EntryRecord& e) { e.name = std::string(0x10000, 'n'); }, "ValueError", "name"},
      {"NUL in name", [](zip::EntryRecord& e) { e.name = std::string("a\0b", 3); }, "ValueError", "NUL"},
      {"long comment", [](zip::EntryRecord& e) { e.comment = std::string(0x10000, 'c'); }, "ValueError", "comment"},
      {"NUL in comment", [](zip::EntryRecord& e) { e.comment = std::string("c\0", 2); }, "ValueError", "NUL"},
      {"long extra", [](zip::EntryRecord& e) { e.extra_central = std::string(0x10000, 'e'); }, "ValueError", "extra"},
      {"bzip2", [](zip::EntryRecord& e) { e.method = 12; }, "BadZipFile", "unsupported compression method 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = r;
    c.edit(bad);
    expect_error([&] { w.add(bad, "<x/>"); }, c.kind, c.needle);
  }
  // Refused fields write nothing: the archive can still be finished.
  w.add(r, "<x/>");
  w.commit();
  zip::Reader back(tmp / "out.zip");
  ASSERT_EQ(back.entries().size(), 1u);
  EXPECT_EQ(back.read("x.xml"), "<x/>");
}

TEST(NewPackageParts, ContentTypesAndRelationshipsReadBackAsWritten) {
  const std::string ct = zip::content_types_xml(
      {{"/word/document.xml", zip::kTypeWordDocument}, {"/word/styles.xml", zip::kTypeWordStyles}});
  const std::string rels = zip::relationships_xml(
      {{zip::kRelOfficeDocument, "word/document.xml"}, {zip::kRelCoreProperties, "docProps/a&b.xml"}});
  // Python's ElementTree reads what we wrote: the two defaults, the overrides
  // in order, and numbered relationship ids with the target unescaped.
  const std::string got = qmtest::py_run(
      "import sys, xml.etree.ElementTree as ET\n"
      "ct = ET.fromstring(" + pyc::repr(std::string_view(ct)) + ")\n"
      "rels = ET.fromstring(" + pyc::repr(std::string_view(rels)) + ")\n"
      "for e in ct: print(e.tag.split('}')[1], e.get('Extension') or e.get('PartName'), e.get('ContentType').split('.')[-1])\n"
      "for e in rels: print(e.tag, e.get('Id'), e.get('Type').split('/')[-1], e.get('Target'))\n");
  EXPECT_EQ(got,
            "Default rels relationships+xml\n"
            "Default xml application/xml\n"
            "Override /word/document.xml main+xml\n"
            "Override /word/styles.xml styles+xml\n"
            "{http://schemas.openxmlformats.org/package/2006/relationships}Relationship rId1 officeDocument "
            "word/document.xml\n"
            "{http://schemas.openxmlformats.org/package/2006/relationships}Relationship rId2 core-properties "
            "docProps/a&b.xml\n");
}

// Two entries of one part name would let two readers of the archive see two
// different parts: the listing refuses them, comparing names without ASCII
// case as part names compare, and names the member.
TEST(ZipReader, RefusesTwoMembersOfOnePartName) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> needles;  // empty: the archive opens
  };
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back("word/media/image" + std::to_string(i) + ".png");
  std::vector<std::string> many_then_first = many;
  many_then_first.push_back("Word/Media/IMAGE0.PNG");
  const std::vector<Case> cases = {
      {"the main part twice", {"word/document.xml", "word/styles.xml", "word/document.xml"},
       {"more than one member named 'word/document.xml'"}},
      {"a case variant", {"word/document.xml", "Word/Document.xml"},
       {"more than one member named 'Word/Document.xml'", "'word/document.xml' is the same part name"}},
      {"upper case first", {"[CONTENT_TYPES].XML", "word/document.xml", "[Content_Types].xml"},
       {"'[Content_Types].xml'", "'[CONTENT_TYPES].XML'"}},
      {"a folder twice", {"word/", "Word/"}, {"'Word/'"}},
      {"the last of many repeats the first", many_then_first, {"'Word/Media/IMAGE0.PNG'", "'word/media/image0.png'"}},
      {"names that only share a prefix", {"word/document.xml", "word/document.xml.rels", "word/document.xm"}, {}},
      {"letters beyond ASCII keep their case", {"word/\xc3\x89.xml", "word/\xc3\xa9.xml"}, {}},
      {"many distinct names", many, {}},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RawMember> members;
    for (std::size_t i = 0; i < c.names.size(); ++i)
      members.push_back(ziptest::stored(c.names[i], "<part n=\"" + std::to_string(i) + "\"/>"));
    const fs::path p = tmp / "dup.docx";
    qmtest::write_bytes(p, ziptest::build_zip(members));
    if (c.needles.empty()) {
      zip::Reader r(p);
      EXPECT_EQ(r.entries().size(), c.names.size());
      EXPECT_EQ(r.read(c.names.back()), "<part n=\"" + std::to_string(c.names.size() - 1) + "\"/>");
      continue;
    }
    for (const std::string& needle : c.needles) expect_error([&] { zip::Reader r(p); }, "BadZipFile", needle);
  }
}

// --- XML members ------------------------------------------------------------------

// A member is parsed as it is inflated, with the errors of reading it whole and
// then parsing it: the archive's first, then the part's, named by the member.
TEST(XmlMembers, ParsedWithTheErrorsOfReadingThenParsing) {
  TempDir tmp;
  const std::string good = "<a><b>内容</b></a>";
  RawMember bad_crc = ziptest::deflated("bad-crc.xml", good);
  bad_crc.crc ^= 1;
  RawMember bad_crc_malformed = ziptest::deflated("bad-crc-malformed.xml", "<a><b></a>");
  bad_crc_malformed.crc ^= 1;
  qmtest::write_bytes(tmp / "a.zip",
                      ziptest::build_zip({ziptest::deflated("good.xml", good), ziptest::stored("stored.xml", good),
                                          ziptest::deflated("malformed.xml", "<a>\n<b></a>"), bad_crc,
                                          bad_crc_malformed}));
  zip::Reader z(tmp / "a.zip");
  for (const char* name : {"good.xml", "stored.xml"}) {
    for (const auto use : {xml::Document::Use::kEdit, xml::Document::Use::kReadOnly}) {
      const xml::Document d = zip::parse_xml_member(z, *z.find(name), use);
      EXPECT_EQ(xml::serialize(d.root()), xml::serialize(xml::Document::parse(good).root())) << name;
    }
  }
  std::string whole_message;
  qmtest::error_kind([&] { xml::Document::parse("<a>\n<b></a>", "malformed.xml"); }, &whole_message);
  expect_error([&] { zip::parse_xml_member(z, *z.find("malformed.xml")); }, "ParseError", whole_message);
  for (const char* name : {"bad-crc.xml", "bad-crc-malformed.xml"})
    expect_error([&] { zip::parse_xml_member(z, *z.find(name)); }, "BadZipFile",
                 std::string("Bad CRC-32 for file '") + name + "'");
}

