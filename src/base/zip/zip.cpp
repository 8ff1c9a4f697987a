#include "zip/zip.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

namespace zip {

namespace {

constexpr std::size_t kInChunk = 64 * 1024;
constexpr std::size_t kOutChunk = 256 * 1024;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kMaxField = 0xFFFF;

std::string q(std::string_view name) { return pyc::repr(name); }

[[noreturn]] void bad(std::string message) { throw pyc::Error("BadZipFile", std::move(message)); }

std::string mib(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::uint32_t crc_update(std::uint32_t crc, const char* p, std::size_t n) {
  uLong c = crc;
  while (n > 0) {
    const uInt part = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    c = crc32(c, reinterpret_cast<const Bytef*>(p), part);
    p += part;
    n -= part;
  }
  return static_cast<std::uint32_t>(c);
}

// --- ioapi over our own descriptors --------------------------------------------

// Reading: pread on a descriptor we opened; the stream handle is the state.
// minizip asks for exact sizes; a short read means the archive is cut off
// and is reported as an error (minizip would otherwise take missing header
// bytes for zeros). minizip reads the headers a field, even a byte, at a
// time: reads smaller than kReadAhead come from a buffer that one pread
// fills with the bytes from the position on: kReadAhead of them when the
// reading goes on where the buffer ended, else (a jump to a local header,
// most often) only kJumpAhead, or what the read asks for.
constexpr std::size_t kReadAhead = 16 * 1024;
constexpr std::size_t kJumpAhead = 1024;

struct ReadIo {
  int fd = -1;
  std::uint64_t pos = 0;
  std::uint64_t size = 0;
  int err = 0;
  bool short_read = false;
  std::unique_ptr<char[]> ahead;  // made on first use
  std::uint64_t ahead_at = 0;     // the file offset of ahead[0]
  std::size_t ahead_len = 0;
};

voidpf rd_open(voidpf opaque, const void*, int) { return opaque; }

// Up to `size` bytes at `at` into `out` with one pread (retried on EINTR);
// 0 at the end of the file, -1 on an error (kept in io->err).
ssize_t pread_at(ReadIo* io, char* out, std::size_t size, std::uint64_t at) {
  for (;;) {
    ssize_t n = ::pread(io->fd, out, size, static_cast<off_t>(at));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    io->err = errno;
    return -1;
  }
}

uLong rd_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* io = static_cast<ReadIo*>(stream);
  uLong done = 0;
  char* out = static_cast<char*>(buf);
  while (done < size) {
    const std::size_t want = size - done;
    if (io->pos >= io->ahead_at && io->pos - io->ahead_at < io->ahead_len) {
      const std::size_t off = static_cast<std::size_t>(io->pos - io->ahead_at);
      const std::size_t n = std::min(io->ahead_len - off, want);
      std::memcpy(out + done, io->ahead.get() + off, n);
      done += static_cast<uLong>(n);
      io->pos += n;
      continue;
    }
    if (want >= kReadAhead) {
      const ssize_t n = pread_at(io, out + done, want, io->pos);
      if (n <= 0) break;
      done += static_cast<uLong>(n);
      io->pos += static_cast<std::uint64_t>(n);
      continue;
    }
    if (!io->ahead) io->ahead = std::make_unique<char[]>(kReadAhead);
    // Reading on fills the whole buffer; a read that ends where the buffer
    // begins (minizip looks for the end records backwards) fills the
    // buffer's worth before it; a jump fills only a little.
    const bool goes_on = io->ahead_len > 0 && io->pos == io->ahead_at + io->ahead_len;
    const bool goes_back = io->ahead_len > 0 && io->pos < io->ahead_at && io->pos + want >= io->ahead_at;
    std::uint64_t at = io->pos;
    std::size_t fill = std::min(kReadAhead, std::max(want, kJumpAhead));
    if (goes_on) {
      fill = kReadAhead;
    } else if (goes_back) {
      const std::uint64_t end = io->pos + want;
      at = end > kReadAhead ? end - kReadAhead : 0;
      fill = static_cast<std::size_t>(end - at);
    }
    io->ahead_len = 0;
    const ssize_t n = pread_at(io, io->ahead.get(), fill, at);
    if (n <= 0) break;
    io->ahead_at = at;
    io->ahead_len = static_cast<std::size_t>(n);
    if (io->pos - at >= io->ahead_len) break;  // the file ends before the position
  }
  if (done < size) io->short_read = true;
  return done;
}

uLong rd_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T rd_tell(voidpf, voidpf stream) { return static_cast<ReadIo*>(stream)->pos; }

long rd_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* io = static_cast<ReadIo*>(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: io->pos = offset; return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: io->pos += offset; return 0;
    case ZLIB_FILEFUNC_SEEK_END: io->pos = io->size + offset; return 0;
    default: return -1;
  }
}

int rd_close(voidpf, voidpf) { return 0; }
int rd_error(voidpf, voidpf stream) {
  auto* io = static_cast<ReadIo*>(stream);
  return io->err != 0 || io->short_read ? 1 : 0;
}

// Writing: a FILE* made by fdopen() on the exclusively created temporary file.
// With `discard` set (an abandoned archive) writes go nowhere and the close
// does not flush.
struct WriteIo {
  FILE* fp = nullptr;
  int err = 0;
  bool discard = false;
};

voidpf wr_open(voidpf opaque, const void*, int) { return opaque; }

uLong wr_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* io = static_cast<WriteIo*>(stream);
  size_t n = fread(buf, 1, size, io->fp);
  if (n < size && ferror(io->fp)) io->err = errno ? errno : EIO;
  return static_cast<uLong>(n);
}

uLong wr_write(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* io = static_cast<WriteIo*>(stream);
  if (io->discard) return size;
  size_t n = fwrite(buf, 1, size, io->fp);
  if (n < size) io->err = errno ? errno : EIO;
  return static_cast<uLong>(n);
}

ZPOS64_T wr_tell(voidpf, voidpf stream) {
  auto* io = static_cast<WriteIo*>(stream);
  off_t pos = ftello(io->fp);
  if (pos < 0) {
    io->err = errno;
    return static_cast<ZPOS64_T>(-1);
  }
  return static_cast<ZPOS64_T>(pos);
}

long wr_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* io = static_cast<WriteIo*>(stream);
  int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? SEEK_SET
               : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR
               : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                  : -1;
  if (whence < 0) return -1;
  if (fseeko(io->fp, static_cast<off_t>(offset), whence) != 0) {
    io->err = errno;
    return -1;
  }
  return 0;
}

int wr_close(voidpf, voidpf stream) {
  auto* io = static_cast<WriteIo*>(stream);
  if (!io->fp) return 0;
  int rc = 0;
  if (!io->discard) {
    if (fflush(io->fp) != 0 || ::fsync(fileno(io->fp)) != 0) {
      io->err = errno ? errno : EIO;
      rc = -1;
    }
  }
  if (fclose(io->fp) != 0 && rc == 0 && !io->discard) {
    io->err = errno ? errno : EIO;
    rc = -1;
  }
  io->fp = nullptr;
  return rc;
}

int wr_error(voidpf, voidpf stream) {
  auto* io = static_cast<WriteIo*>(stream);
  return io->err != 0 || (io->fp && ferror(io->fp)) ? 1 : 0;
}

// Extra fields without ZIP64 blocks (0x0001), which describe the source's
// sizes and offsets and are rebuilt by the writer when needed. A trailing
// malformed block is kept as it is.
std::string strip_zip64(const std::string& extra) {
  std::string out;
  bool modified = false;
  std::size_t start = 0, i = 0;
  while (i + 4 <= extra.size()) {
    const unsigned id = static_cast<unsigned char>(extra[i]) | (static_cast<unsigned char>(extra[i + 1]) << 8);
    const std::size_t len = static_cast<unsigned char>(extra[i + 2]) | (static_cast<unsigned char>(extra[i + 3]) << 8);
    const std::size_t next = i + 4 + len;
    if (id == 0x0001) {
      if (i != start) out.append(extra, start, i - start);
      start = next;
      modified = true;
    }
    i = next;
  }
  if (!modified) return extra;
  if (start < extra.size()) out.append(extra, start, std::string::npos);
  return out;
}

// The current local time as DOS fields (date high, time low), clamped to the
// range a DOS date can hold.
std::uint32_t dos_now() {
  std::time_t t = std::time(nullptr);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return (0u << 25 | 1u << 21 | 1u << 16);
  int year = tm.tm_year + 1900;
  int mon = tm.tm_mon + 1, day = tm.tm_mday, hour = tm.tm_hour, min = tm.tm_min, sec = std::min(tm.tm_sec, 59);
  if (year < 1980) {
    year = 1980, mon = 1, day = 1, hour = 0, min = 0, sec = 0;
  } else if (year > 2107) {
    year = 2107, mon = 12, day = 31, hour = 23, min = 59, sec = 58;
  }
  const std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | (mon << 5) | day);
  const std::uint32_t time = static_cast<std::uint32_t>((hour << 11) | (min << 5) | (sec / 2));
  return date << 16 | time;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

using ChunkFn = std::function<void(const char*, std::size_t)>;

}  // namespace

// --- Reader ------------------------------------------------------------------------

struct Reader::Impl {
  std::filesystem::path path;
  ReadIo io;
  zlib_filefunc64_def funcs{};
  unzFile uf = nullptr;
  std::vector<EntryRecord> entries;
  std::vector<unz64_file_pos> positions;
  std::vector<bool> local_ok;
  std::unordered_map<std::string, std::size_t> by_name;  // each name's entry (names are unique)
  std::uint64_t total = 0;
  std::optional<pyc::FileState> identity;  // the opened file's state, see Reader::identity()
  // A second reader of an open file reads through a duplicate of its
  // descriptor, never opening the path again.
  int duplicate_of = -1;
  std::uint64_t duplicate_size = 0;

  ~Impl() { close(); }

  void close() {
    if (uf) {
      unzClose(uf);
      uf = nullptr;
    }
    if (io.fd >= 0) {
      ::close(io.fd);
      io.fd = -1;
    }
  }

  void open();
  std::size_t index_of(const EntryRecord& r) const;
  void check(std::size_t idx, std::uint64_t limit) const;
  void stream(std::size_t idx, std::uint64_t limit, const ChunkFn* on_raw, const ChunkFn* on_data);
  [[noreturn]] void read_failed(const EntryRecord& e) const;
};

namespace {

// The stages of Reader::Impl::open.

// Opens the archive at `path` into `io` (descriptor and size), as a regular
// file only (pyc::open_regular_file: a FIFO or a device is never read).
// Throws FileNotFoundError or OSError.
void open_archive_file(const std::filesystem::path& path, ReadIo& io) {
  const pyc::OpenedFile file = pyc::open_regular_file(path);
  io.fd = file.fd;
  io.size = file.size;
}

// minizip over the descriptor of `io` through the read functions above, which
// are set in `funcs` (both must outlive the handle). Throws OSError when a
// read fails, BadZipFile when no archive is found.
unzFile open_unzip(const std::filesystem::path& path, ReadIo& io, zlib_filefunc64_def& funcs) {
  funcs.zopen64_file = rd_open;
  funcs.zread_file = rd_read;
  funcs.zwrite_file = rd_write;
  funcs.ztell64_file = rd_tell;
  funcs.zseek64_file = rd_seek;
  funcs.zclose_file = rd_close;
  funcs.zerror_file = rd_error;
  funcs.opaque = &io;
  unzFile uf = unzOpen2_64(path.c_str(), &funcs);
  if (!uf) {
    if (io.err) throw pyc::Error("OSError", pyc::os_error_text(io.err, path));
    bad("File is not a zip file");
  }
  return uf;
}

// The number of entries the archive declares. Throws BadZipFile when it cannot
// be read or is over kMaxEntries.
std::uint64_t declared_entries(unzFile uf) {
  unz_global_info64 gi{};
  if (unzGetGlobalInfo64(uf, &gi) != UNZ_OK) bad("File is not a zip file");
  if (gi.number_entry > kMaxEntries) {
    bad("archive has " + std::to_string(gi.number_entry) + " entries, over the limit of " +
        std::to_string(kMaxEntries) + " entries");
  }
  return gi.number_entry;
}

std::uint64_t get_le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Where the central directory ends, as the offset its end records state (the
// one unz64_file_pos counts in), found as minizip finds those records: the
// last end-of-central-directory signature in the file's last 64 KiB, and a
// ZIP64 end record when the last ZIP64 locator there names a valid one.
// Nullopt when the records cannot be read.
std::optional<std::uint64_t> central_directory_end(ReadIo& io) {
  constexpr std::size_t kEnd = 22, kLocator = 20, kEnd64 = 56;
  const std::uint64_t back = std::min<std::uint64_t>(io.size, 0xFFFF + kEnd + kLocator);
  std::vector<unsigned char> tail(static_cast<std::size_t>(back));
  if (pread_at(&io, reinterpret_cast<char*>(tail.data()), tail.size(), io.size - back) !=
      static_cast<ssize_t>(tail.size())) {
    io.err = 0;
    return std::nullopt;
  }
  auto last_signature = [&tail](std::uint32_t sig, std::size_t room) -> std::optional<std::size_t> {
    for (std::size_t i = tail.size() >= room ? tail.size() - room + 1 : 0; i-- > 0;) {
      if (get_le(&tail[i], 4) == sig) return i;
    }
    return std::nullopt;
  };
  const std::optional<std::size_t> end = last_signature(0x06054b50, kEnd);
  if (!end) return std::nullopt;
  std::uint64_t cd_size = get_le(&tail[*end + 12], 4);
  std::uint64_t cd_offset = get_le(&tail[*end + 16], 4);
  if (const std::optional<std::size_t> loc = last_signature(0x07064b50, kLocator);
      loc && get_le(&tail[*loc + 4], 4) == 0 && get_le(&tail[*loc + 16], 4) == 1) {
    unsigned char rec[kEnd64];
    if (pread_at(&io, reinterpret_cast<char*>(rec), sizeof rec, get_le(&tail[*loc + 8], 8)) ==
            static_cast<ssize_t>(sizeof rec) &&
        get_le(rec, 4) == 0x06064b50) {
      cd_size = get_le(rec + 40, 8);
      cd_offset = get_le(rec + 48, 8);
    }
    io.err = 0;
  }
  return cd_offset + cd_size;
}

// Buffers for the variable fields of one entry, reused from entry to entry.
struct FieldBuffers {
  std::string name, extra, comment, local;
};

// The record of the current entry as its central directory header states it
// (all but the local extra field). Throws BadZipFile when the header cannot
// be read.
EntryRecord central_record(unzFile uf, FieldBuffers& buf) {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    bad("bad central directory");
  }
  buf.name.assign(info.size_filename + 1, '\0');
  buf.extra.assign(info.size_file_extra + 1, '\0');
  buf.comment.assign(info.size_file_comment + 1, '\0');
  if (unzGetCurrentFileInfo64(uf, &info, buf.name.data(), buf.name.size(), buf.extra.data(), info.size_file_extra,
                              buf.comment.data(), buf.comment.size()) != UNZ_OK) {
    bad("bad central directory");
  }
  EntryRecord e;
  e.name.assign(buf.name.data(), info.size_filename);
  e.version_made_by = static_cast<std::uint16_t>(info.version);
  e.version_needed = static_cast<std::uint16_t>(info.version_needed);
  e.flag = static_cast<std::uint16_t>(info.flag);
  e.method = static_cast<std::uint16_t>(info.compression_method);
  e.dos_date = static_cast<std::uint32_t>(info.dosDate);
  e.crc = static_cast<std::uint32_t>(info.crc);
  e.compressed_size = info.compressed_size;
  e.uncompressed_size = info.uncompressed_size;
  e.internal_attr = static_cast<std::uint16_t>(info.internal_fa);
  e.external_attr = static_cast<std::uint32_t>(info.external_fa);
  e.extra_central.assign(buf.extra.data(), info.size_file_extra);
  e.comment.assign(buf.comment.data(), info.size_file_comment);
  return e;
}

// Reads the local header of the current entry now so that the record is
// complete: its extra field goes to e.extra_local. False when the header is
// bad, which is reported when the member's data is wanted; read errors on
// the way are forgotten.
bool read_local_header(unzFile uf, ReadIo& io, EntryRecord& e, std::string& local) {
  bool ok = false;
  if (unzOpenCurrentFile2(uf, nullptr, nullptr, 1) == UNZ_OK) {
    int n = unzGetLocalExtrafield(uf, nullptr, 0);
    if (n >= 0) {
      local.assign(static_cast<std::size_t>(n), '\0');
      ok = n == 0 || unzGetLocalExtrafield(uf, local.data(), static_cast<unsigned>(n)) == n;
      if (ok) e.extra_local = local;
    }
    unzCloseCurrentFile(uf);
  }
  io.err = 0;
  io.short_read = false;
  return ok;
}

}  // namespace

void Reader::Impl::open() {
  if (duplicate_of >= 0) {
    io.fd = ::fcntl(duplicate_of, F_DUPFD_CLOEXEC, 0);
    if (io.fd < 0) throw pyc::Error("OSError", pyc::os_error_text(errno, path));
    io.size = duplicate_size;
  } else {
    open_archive_file(path, io);
  }
  identity = pyc::file_state(io.fd);
  uf = open_unzip(path, io, funcs);
  const std::uint64_t count = declared_entries(uf);
  if (count == 0) return;
  entries.reserve(count);
  // A count of 0xFFFF is where minizip stops counting entries (its end
  // record cannot say 65,535 from more): the directory's end says when the
  // entries are over.
  std::optional<std::uint64_t> end_of_directory;
  if (count == 0xFFFF) end_of_directory = central_directory_end(io);

  int rc = unzGoToFirstFile(uf);
  FieldBuffers buf;
  // Each name with its ASCII letters in lower case, to the entry that first
  // had it: part names are equal without regard to ASCII case, and two
  // entries of one part would let two readers see different content.
  std::unordered_map<std::string, std::size_t> folded;
  folded.reserve(count);
  while (rc == UNZ_OK) {
    if (entries.size() >= kMaxEntries) {
      bad("archive has more than " + std::to_string(kMaxEntries) + " entries, over the limit");
    }
    EntryRecord e = central_record(uf, buf);
    if (auto [it, fresh] = folded.try_emplace(pyc::ascii_lower(e.name), entries.size()); !fresh) {
      const std::string& first = entries[it->second].name;
      if (first == e.name) bad("archive has more than one member named " + q(e.name));
      bad("archive has more than one member named " + q(e.name) + ": " + q(first) +
          " is the same part name without regard to case");
    }
    unz64_file_pos pos{};
    if (unzGetFilePos64(uf, &pos) != UNZ_OK) bad("bad central directory");
    const bool ok = read_local_header(uf, io, e, buf.local);

    by_name[e.name] = entries.size();
    entries.push_back(std::move(e));
    positions.push_back(pos);
    local_ok.push_back(ok);
    if (end_of_directory) {
      const EntryRecord& last = entries.back();
      const std::uint64_t next = pos.pos_in_zip_directory + 46 + last.name.size() + last.extra_central.size() +
                                 last.comment.size();
      if (next >= *end_of_directory) {
        rc = UNZ_END_OF_LIST_OF_FILE;
        break;
      }
    }
    rc = unzGoToNextFile(uf);
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) {
    if (io.err) throw pyc::Error("OSError", pyc::os_error_text(io.err, path));
    bad("bad central directory");
  }
}

std::size_t Reader::Impl::index_of(const EntryRecord& r) const {
  if (!entries.empty() && &r >= entries.data() && &r < entries.data() + entries.size()) {
    return static_cast<std::size_t>(&r - entries.data());
  }
  auto it = by_name.find(r.name);
  if (it == by_name.end()) {
    throw pyc::Error("KeyError", "There is no item named " + q(r.name) + " in the archive");
  }
  return it->second;
}

// Everything that can be refused before any data is read.
void Reader::Impl::check(std::size_t idx, std::uint64_t limit) const {
  if (!uf) throw pyc::Error("ValueError", "Attempt to read ZIP archive that was already closed");
  const EntryRecord& e = entries[idx];
  if (e.flag & 0x1) bad("file " + q(e.name) + " is encrypted; encrypted members are not supported");
  if (e.method != 0 && e.method != 8) {
    bad("unsupported compression method " + std::to_string(e.method) + " for file " + q(e.name));
  }
  if (e.uncompressed_size > limit) {
    bad("file " + q(e.name) + " declares " + std::to_string(e.uncompressed_size) +
        " bytes, over the per-member limit of " + mib(limit));
  }
  if (e.uncompressed_size > kMaxTotalBytes - std::min(total, kMaxTotalBytes)) {
    bad("file " + q(e.name) + " declares " + std::to_string(e.uncompressed_size) +
        " bytes, which would take this archive's reads over their total limit of " + mib(kMaxTotalBytes));
  }
  if (e.method == 0 && e.compressed_size != e.uncompressed_size) {
    bad("stored file " + q(e.name) + " declares different compressed and uncompressed sizes");
  }
  if (!local_ok[idx]) bad("bad local file header for file " + q(e.name));
}

void Reader::Impl::read_failed(const EntryRecord& e) const {
  if (io.err) throw pyc::Error("OSError", pyc::os_error_text(io.err, path));
  bad("file " + q(e.name) + " is truncated");
}

namespace {

struct CurrentFile {
  unzFile uf;
  ~CurrentFile() { unzCloseCurrentFile(uf); }
};

struct Inflater {
  z_stream s{};
  bool live = false;
  Inflater() {
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    live = true;
  }
  ~Inflater() {
    if (live) inflateEnd(&s);
  }
};

}  // namespace

// Reads member `idx` once: compressed chunks go to `on_raw`, inflated chunks
// to `on_data`. Sizes and limits are checked on the declared values first and
// on the actual bytes as they come, the CRC at the end.
void Reader::Impl::stream(std::size_t idx, std::uint64_t limit, const ChunkFn* on_raw, const ChunkFn* on_data) {
  check(idx, limit);
  const EntryRecord& e = entries[idx];
  io.err = 0;
  io.short_read = false;
  if (unzGoToFilePos64(uf, &positions[idx]) != UNZ_OK ||
      unzOpenCurrentFile2(uf, nullptr, nullptr, 1) != UNZ_OK) {
    bad("bad local file header for file " + q(e.name));
  }
  CurrentFile current{uf};

  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  auto emit = [&](const char* p, std::size_t n) {
    if (n == 0) return;
    produced += n;
    total += n;
    if (produced > e.uncompressed_size) {
      bad("file " + q(e.name) + " inflates beyond its declared size of " + std::to_string(e.uncompressed_size) +
          " bytes");
    }
    if (produced > limit) bad("file " + q(e.name) + " inflates beyond the per-member limit of " + mib(limit));
    if (total > kMaxTotalBytes) {
      bad("reading file " + q(e.name) + " takes this archive's reads over their total limit of " +
          mib(kMaxTotalBytes));
    }
    crc = crc_update(crc, p, n);
    if (on_data) (*on_data)(p, n);
  };

  std::vector<char> in(kInChunk);
  std::vector<char> out;
  std::optional<Inflater> inf;
  if (e.method == 8) {
    inf.emplace();
    out.resize(kOutChunk);
  }
  bool ended = false;
  for (;;) {
    int n = unzReadCurrentFile(uf, in.data(), static_cast<unsigned>(in.size()));
    if (n < 0) read_failed(e);
    if (n == 0) break;
    if (on_raw) (*on_raw)(in.data(), static_cast<std::size_t>(n));
    if (e.method == 0) {
      emit(in.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (ended) continue;  // bytes after the end of the deflate stream are ignored
    z_stream& s = inf->s;
    s.next_in = reinterpret_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(n);
    do {
      s.next_out = reinterpret_cast<Bytef*>(out.data());
      s.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&s, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        bad("invalid compressed data in file " + q(e.name) + (s.msg ? std::string(": ") + s.msg : std::string()));
      }
      const std::size_t got = out.size() - s.avail_out;
      emit(out.data(), got);
      if (rc == Z_BUF_ERROR && got == 0) break;
    } while (!ended && (s.avail_in > 0 || s.avail_out == 0));
  }
  // As zipfile does, the end of the compressed bytes ends a deflate stream
  // that lacks its end marker; the size and the CRC still have to match.
  if (produced != e.uncompressed_size) {
    if (e.method == 8 && !ended) bad("compressed data of file " + q(e.name) + " ends early");
    bad("file " + q(e.name) + " holds " + std::to_string(produced) + " bytes, not its declared " +
        std::to_string(e.uncompressed_size));
  }
  if (crc != e.crc) bad("Bad CRC-32 for file " + q(e.name));
}

Reader::Reader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->open();
}

Reader::Reader(const Reader& other, Duplicate) : impl_(std::make_unique<Impl>()) {
  impl_->path = other.impl_->path;
  impl_->duplicate_of = other.impl_->io.fd;
  impl_->duplicate_size = other.impl_->io.size;
  impl_->open();
}

Reader::~Reader() = default;

const std::filesystem::path& Reader::path() const { return impl_->path; }
const std::vector<EntryRecord>& Reader::entries() const { return impl_->entries; }

const EntryRecord* Reader::find(std::string_view name) const {
  auto it = impl_->by_name.find(std::string(name));
  return it == impl_->by_name.end() ? nullptr : &impl_->entries[it->second];
}

std::string Reader::read(const EntryRecord& entry, std::uint64_t limit) {
  const std::size_t idx = impl_->index_of(entry);
  impl_->check(idx, limit);
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(impl_->entries[idx].uncompressed_size, 64u << 20)));
  ChunkFn sink = [&out](const char* p, std::size_t n) { out.append(p, n); };
  impl_->stream(idx, limit, nullptr, &sink);
  return out;
}

void Reader::read_pieces(const EntryRecord& entry, std::uint64_t limit,
                         const std::function<void(const char*, std::size_t)>& sink) {
  const std::size_t idx = impl_->index_of(entry);
  impl_->check(idx, limit);
  impl_->stream(idx, limit, nullptr, &sink);
}

std::string Reader::read(std::string_view name, std::uint64_t limit) {
  const EntryRecord* e = find(name);
  if (!e) throw pyc::Error("KeyError", "There is no item named " + q(name) + " in the archive");
  return read(*e, limit);
}

void Reader::verify(const EntryRecord& entry) { impl_->stream(impl_->index_of(entry), kMaxMemberBytes, nullptr, nullptr); }

std::string Reader::read_raw(const EntryRecord& entry) {
  const std::size_t idx = impl_->index_of(entry);
  impl_->check(idx, kMaxMemberBytes);
  const EntryRecord& e = impl_->entries[idx];
  if (e.compressed_size > kMaxMemberBytes) {
    bad("file " + q(e.name) + " declares " + std::to_string(e.compressed_size) +
        " compressed bytes, over the per-member limit of " + mib(kMaxMemberBytes));
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(e.compressed_size));
  ChunkFn sink = [&out](const char* p, std::size_t n) { out.append(p, n); };
  impl_->stream(idx, kMaxMemberBytes, &sink, nullptr);
  return out;
}

void Reader::close() { impl_->close(); }

const std::optional<pyc::FileState>& Reader::identity() const { return impl_->identity; }

// --- Writer ------------------------------------------------------------------------

struct Writer::Impl {
  std::filesystem::path dst;
  std::optional<pyc::AtomicFile> file;
  WriteIo io;
  zlib_filefunc64_def funcs{};
  zipFile zf = nullptr;
  std::uint64_t members = 0;  // closed so far
  bool failed = false;
  bool committed = false;

  ~Impl() {
    if (zf) {
      io.discard = true;
      zipClose(zf, nullptr);
      zf = nullptr;
    }
    if (io.fp) {
      fclose(io.fp);
      io.fp = nullptr;
    }
  }

  void usable() const {
    if (committed) throw pyc::Error("ValueError", "the archive " + q(dst.native()) + " was already written");
    if (failed) throw pyc::Error("ValueError", "writing " + q(dst.native()) + " failed earlier");
  }

  [[noreturn]] void io_failed(const std::string& name) {
    failed = true;
    if (io.err) throw pyc::Error("OSError", pyc::os_error_text(io.err, dst));
    throw pyc::Error("OSError", "cannot write file " + q(name) + " into " + q(dst.native()));
  }

  // Opens a raw member under `r`'s entry data; the caller writes compressed
  // bytes and closes it with the sizes and CRC.
  void open_entry(const EntryRecord& r, int level, bool zip64);
  // Checks member `idx` of `src` and opens its raw copy; returns its record.
  const EntryRecord& open_raw_copy(Reader::Impl& src, std::size_t idx);
  // A member under `r`'s entry data with `content`, deflated at zlib's `level` when `r` says so
  // (`compressed`, when given, being what that gives at the default level).
  void add(const EntryRecord& r, std::string_view content, int level, const Compressed* compressed = nullptr);
  void write(const EntryRecord& r, const char* p, std::size_t n) {
    while (n > 0) {
      const unsigned part = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
      if (zipWriteInFileInZip(zf, p, part) != ZIP_OK) io_failed(r.name);
      p += part;
      n -= part;
    }
  }
  void close_entry(const EntryRecord& r, std::uint64_t size, std::uint32_t crc) {
    if (zipCloseFileInZipRaw64(zf, size, crc) != ZIP_OK) io_failed(r.name);
    ++members;
  }
};

namespace {

void check_field(const EntryRecord& r, const std::string& value, std::size_t max, const char* what, bool nul_free) {
  if (value.size() > max) {
    throw pyc::Error("ValueError", std::string(what) + " of file " + q(r.name) + " is longer than " +
                                       std::to_string(max) + " bytes");
  }
  if (nul_free && value.find('\0') != std::string::npos) {
    throw pyc::Error("ValueError", std::string(what) + " of file " + q(r.name) + " contains a NUL byte");
  }
}

}  // namespace

void Writer::Impl::open_entry(const EntryRecord& r, int level, bool zip64) {
  usable();
  if (r.method != 0 && r.method != 8) {
    throw pyc::Error("BadZipFile", "unsupported compression method " + std::to_string(r.method) + " for file " +
                                       q(r.name));
  }
  // What the Reader would refuse is never written.
  if (members >= kMaxEntries) {
    throw pyc::Error("ValueError", "file " + q(r.name) + " would take " + q(dst.native()) + " over the limit of " +
                                       std::to_string(kMaxEntries) + " entries");
  }
  const std::string local = strip_zip64(r.extra_local);
  const std::string central = strip_zip64(r.extra_central);
  check_field(r, r.name, kMaxField, "the name", true);
  check_field(r, r.comment, kMaxField, "the comment", true);
  // A ZIP64 block of 20 bytes is added to the local extra field when needed.
  check_field(r, local, zip64 ? kMaxField - 20 : kMaxField, "the local extra field", false);
  check_field(r, central, kMaxField - 32, "the extra field", false);

  zip_fileinfo zi{};
  zi.dosDate = r.dos_date;
  if (r.dos_date == 0) {
    // minizip takes a zero dosDate to mean "use tmz_date"; these fields encode to 0.
    zi.tmz_date.tm_year = 1980;
    zi.tmz_date.tm_mon = static_cast<uInt>(-1);
    zi.tmz_date.tm_mday = 0;
  }
  zi.internal_fa = r.internal_attr;
  zi.external_fa = r.external_attr;
  int rc = zipOpenNewFileInZip4_64(zf, r.name.c_str(), &zi, local.empty() ? nullptr : local.data(),
                                   static_cast<uInt>(local.size()), central.empty() ? nullptr : central.data(),
                                   static_cast<uInt>(central.size()), r.comment.empty() ? nullptr : r.comment.c_str(),
                                   r.method, level, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                   r.version_made_by, r.flag & 0x0800u, zip64 ? 1 : 0);
  if (rc == ZIP_PARAMERROR) {
    throw pyc::Error("ValueError", "the entry data of file " + q(r.name) + " cannot be written");
  }
  if (rc != ZIP_OK) io_failed(r.name);
}

Writer::Writer(const std::filesystem::path& dst) : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  w.dst = dst;
  w.file.emplace(dst);
  int fd = w.file->release_fd();
  w.io.fp = fdopen(fd, "w+b");
  if (!w.io.fp) {
    int err = errno;
    ::close(fd);
    throw pyc::Error("OSError", pyc::os_error_text(err, dst));
  }
  setvbuf(w.io.fp, nullptr, _IOFBF, 1 << 18);
  w.funcs.zopen64_file = wr_open;
  w.funcs.zread_file = wr_read;
  w.funcs.zwrite_file = wr_write;
  w.funcs.ztell64_file = wr_tell;
  w.funcs.zseek64_file = wr_seek;
  w.funcs.zclose_file = wr_close;
  w.funcs.zerror_file = wr_error;
  w.funcs.opaque = &w.io;
  w.zf = zipOpen2_64(w.dst.c_str(), APPEND_STATUS_CREATE, nullptr, &w.funcs);
  if (!w.zf) {
    w.failed = true;
    throw pyc::Error("OSError", pyc::os_error_text(w.io.err ? w.io.err : EIO, dst));
  }
}

Writer::~Writer() = default;

void Writer::add(const EntryRecord& record, std::string_view content) { impl_->add(record, content, Z_DEFAULT_COMPRESSION); }

namespace {

// One member's deflate stream, fed in pieces; the compressed bytes go to
// `sink` as they come. The pieces' boundaries do not change the output: the
// stream is flushed only at its end.
class MemberDeflater {
 public:
  explicit MemberDeflater(int level) : out_(kOutChunk) {
    if (deflateInit2(&s_, level, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~MemberDeflater() { deflateEnd(&s_); }
  MemberDeflater(const MemberDeflater&) = delete;
  MemberDeflater& operator=(const MemberDeflater&) = delete;

  // Compresses `content`; `last` ends the stream with it.
  template <class Sink>
  void feed(std::string_view content, bool last, const Sink& sink) {
    const char* p = content.data();
    std::size_t left = content.size();
    int rc = Z_OK;
    do {
      const uInt part = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
      s_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
      s_.avail_in = part;
      p += part;
      left -= part;
      const int flush = last && left == 0 ? Z_FINISH : Z_NO_FLUSH;
      do {
        s_.next_out = reinterpret_cast<Bytef*>(out_.data());
        s_.avail_out = static_cast<uInt>(out_.size());
        rc = deflate(&s_, flush);
        if (rc == Z_STREAM_ERROR) throw pyc::Error("RuntimeError", "deflate failed");
        sink(out_.data(), out_.size() - s_.avail_out);
      } while (s_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    } while (left > 0);
  }

 private:
  z_stream s_{};
  std::vector<char> out_;
};

// A queue from one producing thread to one consuming thread. The producer
// waits while what is queued weighs `limit` or more (an item weighs
// `weight(item)`), the consumer while nothing is queued and the producer has
// not ended. Once the consumer abandons the queue, what is queued is dropped
// and whatever the producer hands over is refused.
template <class T>
class BoundedQueue {
 public:
  using Weight = std::size_t (*)(const T&);
  BoundedQueue(std::size_t limit, Weight weight) : limit_(limit), weight_(weight) {}

  // The producer's side: queues `item`, moved from, waiting for room; false,
  // `item` untouched, once the consumer has abandoned the queue.
  bool push(T& item) {
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [this] { return abandoned_ || load_ < limit_; });
    if (abandoned_) return false;
    load_ += weight_(item);
    items_.push_back(std::move(item));
    ready_.notify_one();
    return true;
  }
  // The producer has ended, with `error` when it failed.
  void end(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    error_ = std::move(error);
    ready_.notify_one();
  }
  // The consumer's side: the next item into `item`, waiting for one; false
  // once the producer has ended and nothing is left.
  bool pop(T& item) {
    std::unique_lock<std::mutex> lock(mu_);
    ready_.wait(lock, [this] { return ended_ || !items_.empty(); });
    if (items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    load_ -= weight_(item);
    room_.notify_one();
    return true;
  }
  void abandon() {
    std::lock_guard<std::mutex> lock(mu_);
    abandoned_ = true;
    items_.clear();
    load_ = 0;
    room_.notify_all();
  }
  // The error that end() was given.
  std::exception_ptr error() {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
  }

 private:
  const std::size_t limit_;
  const Weight weight_;
  std::mutex mu_;
  std::condition_variable ready_, room_;
  std::deque<T> items_;
  std::size_t load_ = 0;
  bool ended_ = false, abandoned_ = false;
  std::exception_ptr error_;
};

// Pieces handed from a producing thread to the writing one: at most kDepth
// wait at a time, and their buffers go back to the producer to be filled again.
class PieceQueue {
 public:
  static constexpr std::size_t kDepth = 4;

  // The producer's side: takes `piece`'s bytes and leaves it empty (with a
  // buffer of room), waiting while the queue is full. Once the writer has
  // given up, pieces are dropped.
  void hand_over(std::string& piece) {
    if (piece.empty()) return;
    if (!queue_.push(piece)) {
      piece.clear();
      return;
    }
    piece.clear();
    std::lock_guard<std::mutex> lock(spare_mu_);
    if (!spare_.empty()) {
      piece = std::move(spare_.back());
      spare_.pop_back();
      piece.clear();
    }
  }
  // The producer has ended, with `error` when it failed.
  void end(std::exception_ptr error) { queue_.end(std::move(error)); }
  // The writer's side: the next piece into `piece` (its old buffer goes back
  // as a spare), false once the producer has ended and nothing is left.
  bool next(std::string& piece) {
    if (piece.capacity() > 0) {
      piece.clear();
      std::lock_guard<std::mutex> lock(spare_mu_);
      spare_.push_back(std::move(piece));
    }
    return queue_.pop(piece);
  }
  void abandon() { queue_.abandon(); }
  std::exception_ptr error() { return queue_.error(); }

 private:
  BoundedQueue<std::string> queue_{kDepth, [](const std::string&) -> std::size_t { return 1; }};
  std::mutex spare_mu_;
  std::vector<std::string> spare_;
};

}  // namespace

Writer::Compressed Writer::compress(std::string_view content) {
  Compressed out;
  out.crc = crc_update(0, content.data(), content.size());
  MemberDeflater d(Z_DEFAULT_COMPRESSION);
  d.feed(content, true, [&out](const char* p, std::size_t n) { out.bytes.append(p, n); });
  return out;
}

void Writer::add(const EntryRecord& record, std::string_view content, const Compressed& compressed) {
  impl_->add(record, content, Z_DEFAULT_COMPRESSION, &compressed);
}

void Writer::Impl::add(const EntryRecord& record, std::string_view content, int level,
                       const Compressed* compressed) {
  Impl& w = *this;
  const std::uint64_t size = content.size();
  // Deflate never grows data by more than a few bytes per 16 KiB block.
  const bool zip64 = size + size / 2048 + 1024 >= kMax32;
  w.open_entry(record, level, zip64);
  const bool ahead = compressed && record.method != 0 && level == Z_DEFAULT_COMPRESSION;
  const std::uint32_t crc = ahead ? compressed->crc : crc_update(0, content.data(), content.size());
  try {
    if (record.method == 0) {
      w.write(record, content.data(), content.size());
    } else if (ahead) {
      w.write(record, compressed->bytes.data(), compressed->bytes.size());
    } else {
      MemberDeflater d(level);
      d.feed(content, true, [&w, &record](const char* p, std::size_t n) { w.write(record, p, n); });
    }
    w.close_entry(record, size, crc);
  } catch (...) {
    w.failed = true;
    throw;
  }
}

std::uint64_t Writer::add_produced(const EntryRecord& record, const Producer& produce) {
  Impl& w = *impl_;
  w.usable();
  // The content's size is not known when the member is opened: no ZIP64
  // entry, and content that would need one is refused.
  constexpr std::uint64_t kLimit = kMax32 - kMax32 / 2048 - 1024;
  w.open_entry(record, Z_DEFAULT_COMPRESSION, false);
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  try {
    std::optional<MemberDeflater> d;
    if (record.method != 0) d.emplace(Z_DEFAULT_COMPRESSION);
    auto sink = [&w, &record](const char* p, std::size_t n) { w.write(record, p, n); };
    auto consume = [&](const std::string& piece) {
      size += piece.size();
      if (size > kLimit) {
        throw pyc::Error("ValueError", "the content of file " + q(record.name) + " is larger than 4 GiB");
      }
      crc = crc_update(crc, piece.data(), piece.size());
      if (d) {
        d->feed(piece, false, sink);
      } else {
        w.write(record, piece.data(), piece.size());
      }
    };
    PieceQueue queue;
    std::thread producer;
    try {
      producer = std::thread([&queue, &produce] {
        std::exception_ptr error;
        try {
          produce([&queue](std::string& piece) { queue.hand_over(piece); });
        } catch (...) {
          error = std::current_exception();
        }
        queue.end(std::move(error));
      });
    } catch (const std::system_error&) {
      // No second thread to be had: each piece is compressed as it is handed over.
      produce([&consume](std::string& piece) {
        consume(piece);
        piece.clear();
      });
    }
    if (producer.joinable()) {
      struct Join {
        PieceQueue& queue;
        std::thread& t;
        ~Join() {
          queue.abandon();
          t.join();
        }
      } join{queue, producer};
      std::string piece;
      while (queue.next(piece)) consume(piece);
      if (const std::exception_ptr error = queue.error()) std::rethrow_exception(error);
    }
    if (d) d->feed({}, true, sink);
    w.close_entry(record, size, crc);
  } catch (...) {
    w.failed = true;
    throw;
  }
  return size;
}

// Checks member `idx` of `r` and opens its raw copy: the compression level
// bits of the flag survive a raw copy.
const EntryRecord& Writer::Impl::open_raw_copy(Reader::Impl& r, std::size_t idx) {
  r.check(idx, kMaxMemberBytes);
  const EntryRecord& e = r.entries[idx];
  int level = Z_DEFAULT_COMPRESSION;
  if (e.method == 8) {
    switch (e.flag & 0x06) {
      case 6: level = 1; break;
      case 4: level = 2; break;
      case 2: level = 9; break;
      default: break;
    }
  }
  const bool zip64 = e.compressed_size >= kMax32 || e.uncompressed_size >= kMax32;
  open_entry(e, level, zip64);
  return e;
}

void Writer::copy_raw(Reader& src, const EntryRecord& record) {
  Impl& w = *impl_;
  w.usable();
  Reader::Impl& r = *src.impl_;
  const std::size_t idx = r.index_of(record);
  const EntryRecord& e = w.open_raw_copy(r, idx);
  try {
    ChunkFn sink = [&w, &e](const char* p, std::size_t n) { w.write(e, p, n); };
    r.stream(idx, kMaxMemberBytes, &sink, nullptr);
    w.close_entry(e, e.uncompressed_size, e.crc);
  } catch (...) {
    w.failed = true;
    throw;
  }
}

// --- RawAhead ----------------------------------------------------------------------

struct RawAhead::Impl {
  // What the reading thread hands over: a member's compressed bytes in
  // chunks, then its end (with the error that ended it, if any).
  struct Chunk {
    std::size_t member = 0;  // the position in `order`
    std::string bytes;
    bool end = false;
    std::exception_ptr error;
  };
  static constexpr std::size_t kAheadBytes = std::size_t{8} << 20;

  std::unique_ptr<Reader> reader;  // the thread's own
  std::vector<std::size_t> order;  // entry indexes, in copying order
  std::size_t next = 0;            // the writer's next position in `order`
  bool usable = false;             // false once the writer went its own way

  // At most kAheadBytes of compressed bytes wait; the writer abandons the
  // queue to stop the reading.
  BoundedQueue<Chunk> chunks{kAheadBytes, [](const Chunk& c) { return c.bytes.size(); }};
  std::thread thread;

  // False once the writer has stopped the reading.
  bool push(Chunk c) { return chunks.push(c); }
  // The next chunk, waiting for one (the queue is never ended: each member
  // ends with its own end chunk).
  Chunk pop() {
    Chunk c;
    chunks.pop(c);
    return c;
  }
  void run() {
    struct Stopped {};  // ends a member's reading early; never reaches the writer
    Reader::Impl& r = *reader->impl_;
    for (std::size_t i = 0; i < order.size(); ++i) {
      Chunk end;
      end.member = i;
      end.end = true;
      try {
        const ChunkFn sink = [this, i](const char* p, std::size_t n) {
          Chunk c;
          c.member = i;
          c.bytes.assign(p, n);
          if (!push(std::move(c))) throw Stopped{};
        };
        r.stream(order[i], kMaxMemberBytes, &sink, nullptr);
      } catch (const Stopped&) {
        return;
      } catch (...) {
        end.error = std::current_exception();
      }
      const bool failed = end.error != nullptr;
      // After a failed member nothing more is copied.
      if (!push(std::move(end)) || failed) return;
    }
  }
};

RawAhead::RawAhead(const Reader& src, const std::vector<const EntryRecord*>& members)
    : impl_(std::make_unique<Impl>()) {
  Impl& a = *impl_;
  if (members.empty() || !src.identity()) return;
  try {
    a.reader = std::unique_ptr<Reader>(new Reader(src, Reader::Duplicate{}));
  } catch (const std::exception&) {
    return;  // the writer reads for itself
  }
  if (a.reader->identity() != src.identity() || a.reader->entries().size() != src.entries().size()) return;
  for (const EntryRecord* m : members) a.order.push_back(src.impl_->index_of(*m));
  try {
    a.thread = std::thread([&a] { a.run(); });
    a.usable = true;
  } catch (const std::system_error&) {
    // No second thread to be had: the writer reads for itself.
  }
}

RawAhead::~RawAhead() {
  Impl& a = *impl_;
  if (!a.thread.joinable()) return;
  a.chunks.abandon();
  a.thread.join();
}

void Writer::copy_raw(Reader& src, const EntryRecord& record, RawAhead& ahead) {
  RawAhead::Impl& a = *ahead.impl_;
  Reader::Impl& r = *src.impl_;
  const std::size_t idx = r.index_of(record);
  if (!a.usable || a.next >= a.order.size() || a.order[a.next] != idx) {
    a.usable = false;  // out of the order given: every member is read here from now on
    copy_raw(src, record);
    return;
  }
  const std::size_t member = a.next++;
  Impl& w = *impl_;
  w.usable();
  const EntryRecord& e = w.open_raw_copy(r, idx);
  try {
    for (;;) {
      RawAhead::Impl::Chunk c = a.pop();
      if (c.member != member) throw std::logic_error("raw member read out of order");
      if (c.end) {
        if (c.error) std::rethrow_exception(c.error);
        break;
      }
      w.write(e, c.bytes.data(), c.bytes.size());
    }
    w.close_entry(e, e.uncompressed_size, e.crc);
  } catch (...) {
    w.failed = true;
    throw;
  }
}

namespace {

// The entry data of a new member.
EntryRecord new_record(std::string_view name) {
  EntryRecord r;
  r.name = std::string(name);
  r.version_made_by = (3 << 8) | 20;
  r.version_needed = 20;
  // Non-ASCII names are marked as UTF-8, as zipfile marks them.
  r.flag = (!is_ascii(name) && pyc::valid_utf8(name)) ? 0x0800 : 0;
  r.method = 8;
  r.dos_date = dos_now();
  r.external_attr = 0600u << 16;
  return r;
}

}  // namespace

void Writer::add_new(std::string_view name, std::string_view content, Deflate deflate) {
  impl_->add(new_record(name), content, deflate == Deflate::kFast ? Z_BEST_SPEED : Z_DEFAULT_COMPRESSION);
}

void Writer::add_new(std::string_view name, std::string_view content, const Compressed& compressed) {
  impl_->add(new_record(name), content, Z_DEFAULT_COMPRESSION, &compressed);
}

namespace {

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Puts a ZIP64 end record and its locator before the end record that minizip
// wrote last into the archive open as `fd` (it writes them only for an
// archive past 4 GiB, and leaves the count fields of its end record at 0xFFFF
// from 65,535 entries on): the count of `members` entries then reads back.
// Leaves an archive that has them as it is. Throws OSError naming `dst`.
void add_zip64_end_records(int fd, std::uint64_t members, const std::filesystem::path& dst) {
  constexpr std::size_t kEnd = 22, kLocator = 20;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) throw pyc::Error("OSError", pyc::os_error_text(errno, dst));
  const std::uint64_t usize = static_cast<std::uint64_t>(size);
  unsigned char tail[kLocator + kEnd] = {};
  const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(usize, sizeof tail));
  if (::pread(fd, tail + sizeof tail - have, have, static_cast<off_t>(usize - have)) != static_cast<ssize_t>(have)) {
    throw pyc::Error("OSError", pyc::os_error_text(errno ? errno : EIO, dst));
  }
  const unsigned char* end = tail + kLocator;
  if (have < kEnd || get_le(end, 4) != 0x06054b50 || get_le(end + 20, 2) != 0) {
    throw pyc::Error("OSError", "the end record of " + q(dst.native()) + " is not where it was written");
  }
  if (have == sizeof tail && get_le(tail, 4) == 0x07064b50) return;
  const std::uint64_t end_at = usize - kEnd;
  std::string records;
  put_le(records, 0x06064b50, 4);
  put_le(records, 44, 8);  // the size of the rest of the record
  put_le(records, 45, 2);  // made by, and needed: ZIP64
  put_le(records, 45, 2);
  put_le(records, 0, 4);  // this disk, and the central directory's
  put_le(records, 0, 4);
  put_le(records, members, 8);  // entries on this disk, and in all
  put_le(records, members, 8);
  put_le(records, get_le(end + 12, 4), 8);  // the central directory's size
  put_le(records, get_le(end + 16, 4), 8);  // and offset
  put_le(records, 0x07064b50, 4);
  put_le(records, 0, 4);       // the disk of the ZIP64 end record
  put_le(records, end_at, 8);  // its offset
  put_le(records, 1, 4);       // disks in all
  records.append(reinterpret_cast<const char*>(end), kEnd);
  const char* p = records.data();
  std::size_t left = records.size();
  off_t at = static_cast<off_t>(end_at);
  while (left > 0) {
    const ssize_t n = ::pwrite(fd, p, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw pyc::Error("OSError", pyc::os_error_text(n < 0 ? errno : EIO, dst));
    p += n;
    left -= static_cast<std::size_t>(n);
    at += n;
  }
  if (::fsync(fd) != 0 && errno != EINVAL) throw pyc::Error("OSError", pyc::os_error_text(errno, dst));
}

}  // namespace

void Writer::commit() {
  Impl& w = *impl_;
  w.usable();
  // The archive stays open past minizip's close for its ZIP64 end records.
  struct Fd {
    int fd = -1;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } tail;
  if (w.members >= 0xFFFF) {
    tail.fd = ::fcntl(fileno(w.io.fp), F_DUPFD_CLOEXEC, 0);
    if (tail.fd < 0) {
      w.failed = true;
      throw pyc::Error("OSError", pyc::os_error_text(errno, w.dst));
    }
  }
  zipFile zf = w.zf;
  w.zf = nullptr;
  if (zipClose(zf, nullptr) != ZIP_OK) {
    w.failed = true;
    throw pyc::Error("OSError", pyc::os_error_text(w.io.err ? w.io.err : EIO, w.dst));
  }
  try {
    if (tail.fd >= 0) add_zip64_end_records(tail.fd, w.members, w.dst);
    w.file->commit();
  } catch (...) {
    w.failed = true;
    throw;
  }
  w.committed = true;
}

}  // namespace zip
