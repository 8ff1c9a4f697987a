// ZIP packages over minizip: members in central-directory order with their
// full entry records, verified reads with limits against hostile input, and a
// writer that keeps entry records and copies unchanged data raw. Member names
// are only keys; nothing is ever extracted to a path. Over the archive, what
// every new OOXML package needs: the [Content_Types].xml and .rels texts, and
// the one way to write given parts as a new package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyc/fs.hpp"
#include "xml/xml.hpp"

namespace zip {

inline constexpr std::size_t kMaxEntries = 100'000;
inline constexpr std::uint64_t kMaxMemberBytes = std::uint64_t{512} << 20;  // one member
inline constexpr std::uint64_t kMaxXmlPartBytes = std::uint64_t{256} << 20; // one XML part
inline constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{2} << 30;     // one reader's reads

// Everything a member's entry says besides its data.
struct EntryRecord {
  std::string name;  // raw bytes as stored
  std::uint16_t version_made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flag = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t dos_date = 0;  // DOS date in the high 16 bits, time in the low
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint16_t internal_attr = 0;
  std::uint32_t external_attr = 0;
  std::string extra_central;
  std::string extra_local;
  std::string comment;
  bool is_dir() const { return !name.empty() && name.back() == '/'; }
};

// An open archive. Errors are pyc::Error("BadZipFile", ...), or
// "FileNotFoundError"/"OSError" for the file itself, which must be a regular
// file (pyc::read_file's errors for a folder, a FIFO or a device).
class Reader {
 public:
  // Lists the archive's entries. An archive that has two members of one name,
  // names compared without regard to ASCII case as part names are, is
  // refused with BadZipFile naming the member.
  explicit Reader(const std::filesystem::path& path);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const std::filesystem::path& path() const;
  const std::vector<EntryRecord>& entries() const;  // central-directory order
  // Exact, case-sensitive.
  const EntryRecord* find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }

  // The member's uncompressed content, CRC-checked. Refuses (BadZipFile naming
  // the limit) a member whose declared or actual size exceeds `limit`, and any
  // read that takes this reader's total past kMaxTotalBytes. Every byte that
  // read(), verify(), read_raw() or a Writer's copy_raw() inflates counts
  // toward that total. Encrypted members and methods other than 0 and 8 are
  // refused.
  std::string read(const EntryRecord& entry, std::uint64_t limit = kMaxMemberBytes);
  std::string read(std::string_view name, std::uint64_t limit = kMaxMemberBytes);  // KeyError when missing
  // As read(), but hands the content to `sink` piece by piece as it is
  // inflated; the CRC is checked (and raised) after the last piece.
  void read_pieces(const EntryRecord& entry, std::uint64_t limit,
                   const std::function<void(const char*, std::size_t)>& sink);
  // Inflates the member once to check its CRC without keeping the data.
  void verify(const EntryRecord& entry);
  // The member's compressed bytes as stored (after verify()).
  std::string read_raw(const EntryRecord& entry);

  void close();

  // The state of the file as it was opened (device, inode, size,
  // modification and change times): two readers with one identity read the
  // same bytes. Nullopt when it could not be read.
  const std::optional<pyc::FileState>& identity() const;

 private:
  friend class Writer;
  friend class RawAhead;
  // A second reader of the archive `other` has open, through a duplicate of
  // its descriptor (the same open file, read with a state of its own).
  struct Duplicate {};
  Reader(const Reader& other, Duplicate);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// How hard a new member is deflated: at zlib's default level, or at its
// fastest, for large generated parts that are written often (about a third of
// the time, a somewhat larger archive).
enum class Deflate { kDefault, kFast };

// Writes a new archive through a pyc::AtomicFile: built in a temporary file,
// then renamed over the destination, or written into it once when it is a
// character device or a FIFO; a folder, a block device or a socket is refused
// at construction. Without commit() the temporary file is removed and an
// existing destination stays untouched. Fields that do not fit (over 0xFFFF
// bytes, a NUL in a name or comment) raise ValueError and write nothing; any
// other failure while writing a member leaves the writer refusing further calls.
// An archive of 65,535 members or more gets ZIP64 end records (which minizip
// writes only past 4 GiB), so that every reader finds all its members; a
// member past kMaxEntries, which the Reader would refuse, is ValueError.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& dst);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // A member under `record`'s entry data (name, date, method, attributes,
  // comment, extras) with new content; sizes and CRC are computed.
  void add(const EntryRecord& record, std::string_view content);
  // Content compressed beforehand, on any thread, as add() and add_new()
  // compress it at zlib's default level; given to them with that very
  // content, it spares them the compressing.
  struct Compressed {
    std::string bytes;
    std::uint32_t crc = 0;
  };
  static Compressed compress(std::string_view content);
  void add(const EntryRecord& record, std::string_view content, const Compressed& compressed);
  void add_new(std::string_view name, std::string_view content, const Compressed& compressed);
  // A member under `record`'s entry data whose content a producer hands over
  // piece by piece as it makes it, never held whole: `produce` runs on a
  // thread of its own while this one compresses and writes, and the member
  // comes out byte for byte as add() of the whole content writes it.
  // `produce` calls its argument with each piece, which takes the bytes and
  // leaves the string empty to be filled again; it must not use this writer.
  // What it raises is raised here once it has ended. Content past 4 GiB (it
  // would need a ZIP64 entry) is refused. Returns the content's size.
  using PieceTaker = std::function<void(std::string& piece)>;
  using Producer = std::function<void(const PieceTaker& hand_over)>;
  std::uint64_t add_produced(const EntryRecord& record, const Producer& produce);
  // Copies a member of `src` raw (compressed bytes unchanged) after checking its CRC.
  void copy_raw(Reader& src, const EntryRecord& record);
  // The same, taking the member's bytes from `ahead` when it has read them.
  void copy_raw(Reader& src, const EntryRecord& record, class RawAhead& ahead);
  // A new member: deflated, the current local time, permissions 0600.
  void add_new(std::string_view name, std::string_view content, Deflate deflate = Deflate::kDefault);
  // Writes the central directory and puts the archive in place; a failure
  // there (a full device, a FIFO's reader gone) is raised.
  void commit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Members of a Reader's archive read raw and checked (sizes, limits, CRC, as
// copy_raw() reads them) on a thread of their own, a few MiB ahead of a
// Writer that copies them with copy_raw(src, record, ahead) in the order
// given: their reading and inflating then costs the writer nothing. The
// thread reads through a second reader of the same file (same identity);
// when none can be opened, copy_raw reads each member itself. A member that
// fails its check fails the copy as copy_raw() does, with the same error.
class RawAhead {
 public:
  RawAhead(const Reader& src, const std::vector<const EntryRecord*>& members);
  ~RawAhead();  // stops the reading and waits for the thread
  RawAhead(const RawAhead&) = delete;
  RawAhead& operator=(const RawAhead&) = delete;

 private:
  friend class Writer;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The XML member `entry` parsed as xml::Document::parse parses its content
// read with read(entry, kMaxXmlPartBytes), with the same errors in the same
// order (the archive's before the part's), named by the member's name. The
// content is parsed as it is inflated and never held whole; only a part that
// does not parse is read again to report why (its bytes count twice toward
// the reader's total).
xml::Document parse_xml_member(Reader& z, const EntryRecord& entry,
                               xml::Document::Use use = xml::Document::Use::kEdit);

// --- new OOXML packages ----------------------------------------------------
// These live in the package layer, not in the toolkit (zudovudud): the .docx
// and .xlsx change reports of core and the engine's Markdown writer all write
// new packages, and only the foundation lies below all three; the toolkit is
// Word's document view, knows no workbook, and rewrites existing packages
// (write_docx_files) rather than making new ones.

// The namespaces of [Content_Types].xml and of .rels parts.
inline constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// Content types of the parts our writers make.
inline constexpr std::string_view kTypeWordDocument =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
inline constexpr std::string_view kTypeWordStyles =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";
inline constexpr std::string_view kTypeWorkbook =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline constexpr std::string_view kTypeWorksheet =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr std::string_view kTypeSheetStyles =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr std::string_view kTypeCoreProperties = "application/vnd.openxmlformats-package.core-properties+xml";
inline constexpr std::string_view kTypeExtendedProperties =
    "application/vnd.openxmlformats-officedocument.extended-properties+xml";

// Relationship types of the parts our writers make.
inline constexpr std::string_view kRelOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kRelStyles = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kRelWorksheet =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view kRelCoreProperties =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline constexpr std::string_view kRelExtendedProperties =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";

// One Override of [Content_Types].xml.
struct ContentType {
  std::string_view part_name;  // absolute: "/word/document.xml"
  std::string_view content_type;
};
// The root element of [Content_Types].xml (the caller writes the declaration):
// the defaults for "rels" and "xml", then one Override per entry, in order.
std::string content_types_xml(std::initializer_list<ContentType> overrides);

// One relationship of a .rels part.
struct Relationship {
  std::string_view type;    // a kRel... URI
  std::string_view target;  // relative to the source part's folder
};
// The root element of a .rels part (the caller writes the declaration): the
// relationships in order, under the Ids rId1, rId2, ...
std::string relationships_xml(std::initializer_list<Relationship> relationships);

// One member of a new package: (name, content).
using Part = std::pair<std::string, std::string>;

// Whether write_new_package makes the missing folders of its destination.
enum class Folders { kMustExist, kCreate };

// Writes `parts` as a new package at `path`: each a new member (add_new,
// deflated as `deflate` says), in order, through a Writer (a temporary file
// renamed over any old file once complete; a device or a FIFO written in
// place). With Folders::kCreate, first makes the folders that `path` lacks.
// Throws pyc::Error (OSError, FileNotFoundError); a failure leaves no partial
// file and any old file untouched.
void write_new_package(const std::filesystem::path& path, std::span<const Part> parts,
                       Folders folders = Folders::kMustExist, Deflate deflate = Deflate::kDefault);

}  // namespace zip
