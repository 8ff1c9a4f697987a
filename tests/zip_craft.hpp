// Hand-built ZIP archives for hostile-input tests: every header field is set
// by the test, so an archive can lie about sizes, methods or flags.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ziptest {

struct RawMember {
  std::string name;
  std::string data;  // the bytes as stored (compressed for method 8)
  std::uint16_t method = 0;
  std::uint16_t flag = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = UINT64_MAX;    // UINT64_MAX: data.size()
  std::uint64_t uncompressed_size = UINT64_MAX;  // UINT64_MAX: data.size()
  std::uint32_t dos_date = 0x00210000;           // 1980-01-01 00:00:00
  std::uint16_t version_made_by = 0x0314;
  std::uint16_t internal_attr = 0;
  std::uint32_t external_attr = 0x01800000;
  std::string extra_local, extra_central, comment;
  int same_data_as = -1;  // >= 0: no local header of its own; points at that member's
};

inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
inline std::uint32_t size32(std::uint64_t v) { return v >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

inline std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Raw deflate (no zlib header) at the default level.
inline std::string deflate_raw(std::string_view data, int flush_mode = Z_FINISH) {
  z_stream s{};
  if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&s, data.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&s, flush_mode);
  if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate");
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

// A deflate stream of `mib` MiB of zeros, built from one flushed 1 MiB block
// repeated (every back reference sees zeros), and its CRC.
inline std::string deflate_zeros_mib(std::uint64_t mib, std::uint32_t* crc) {
  const std::string zeros(1 << 20, '\0');
  const std::string block = deflate_raw(zeros, Z_SYNC_FLUSH);
  const uLong one = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  std::string out;
  out.reserve(block.size() * mib + 16);
  uLong c = 0;
  for (std::uint64_t i = 0; i < mib; ++i) {
    out += block;
    c = i == 0 ? one : crc32_combine(c, one, 1 << 20);
  }
  out += std::string("\x03\x00", 2);  // final empty fixed-Huffman block
  *crc = static_cast<std::uint32_t>(c);
  return out;
}

// A stored member holding `content`.
inline RawMember stored(std::string name, std::string content) {
  RawMember m;
  m.name = std::move(name);
  m.crc = crc_of(content);
  m.data = std::move(content);
  return m;
}

// A deflated member holding `content`.
inline RawMember deflated(std::string name, std::string_view content) {
  RawMember m;
  m.name = std::move(name);
  m.method = 8;
  m.crc = crc_of(content);
  m.uncompressed_size = content.size();
  m.data = deflate_raw(content);
  return m;
}

// A deflated member holding `mib` MiB of zeros (see deflate_zeros_mib), which
// declares that size.
inline RawMember deflated_zeros(std::string name, std::uint64_t mib) {
  RawMember m;
  m.name = std::move(name);
  m.method = 8;
  m.data = deflate_zeros_mib(mib, &m.crc);
  m.uncompressed_size = mib << 20;
  return m;
}

// The fields that local and central headers share, in their order: flag,
// method, time, date, CRC, sizes (0xFFFFFFFF where 32 bits do not hold them),
// name length.
inline void put_shared_fields(std::string& out, const RawMember& m, std::uint64_t csize, std::uint64_t usize) {
  put16(out, m.flag);
  put16(out, m.method);
  put16(out, m.dos_date & 0xFFFF);
  put16(out, m.dos_date >> 16);
  put32(out, m.crc);
  put32(out, size32(csize));
  put32(out, size32(usize));
  put16(out, static_cast<std::uint32_t>(m.name.size()));
}

inline std::string build_zip(const std::vector<RawMember>& members) {
  std::string out;
  std::vector<std::uint64_t> offsets;
  for (const auto& m : members) {
    if (m.same_data_as >= 0) {
      offsets.push_back(offsets.at(static_cast<std::size_t>(m.same_data_as)));
      continue;
    }
    const std::uint64_t csize = m.compressed_size == UINT64_MAX ? m.data.size() : m.compressed_size;
    const std::uint64_t usize = m.uncompressed_size == UINT64_MAX ? m.data.size() : m.uncompressed_size;
    offsets.push_back(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put_shared_fields(out, m, csize, usize);
    put16(out, static_cast<std::uint32_t>(m.extra_local.size()));
    out += m.name;
    out += m.extra_local;
    out += m.data;
  }
  const std::uint64_t cd_start = out.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const RawMember& m = members[i];
    const RawMember& d = m.same_data_as >= 0 ? members[static_cast<std::size_t>(m.same_data_as)] : m;
    const std::uint64_t csize = m.compressed_size == UINT64_MAX ? d.data.size() : m.compressed_size;
    const std::uint64_t usize = m.uncompressed_size == UINT64_MAX ? d.data.size() : m.uncompressed_size;
    put32(out, 0x02014b50);
    put16(out, m.version_made_by);
    put16(out, 20);
    put_shared_fields(out, m, csize, usize);
    put16(out, static_cast<std::uint32_t>(m.extra_central.size()));
    put16(out, static_cast<std::uint32_t>(m.comment.size()));
    put16(out, 0);
    put16(out, m.internal_attr);
    put32(out, m.external_attr);
    put32(out, static_cast<std::uint32_t>(offsets[i]));
    out += m.name;
    out += m.extra_central;
    out += m.comment;
  }
  const std::uint64_t cd_size = out.size() - cd_start;
  if (members.size() >= 0xFFFF) {
    auto put64 = [&out](std::uint64_t v) {
      put32(out, static_cast<std::uint32_t>(v));
      put32(out, static_cast<std::uint32_t>(v >> 32));
    };
    const std::uint64_t eocd64 = out.size();
    put32(out, 0x06064b50);
    put64(44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(members.size());
    put64(members.size());
    put64(cd_size);
    put64(cd_start);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(eocd64);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  const std::uint32_t n = members.size() >= 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(members.size());
  put16(out, n);
  put16(out, n);
  put32(out, static_cast<std::uint32_t>(cd_size));
  put32(out, static_cast<std::uint32_t>(cd_start));
  put16(out, 0);
  return out;
}

// build_zip() without ZIP64 end records: from 65,535 members on, the end
// record's counts say only 0xFFFF (as minizip writes archives under 4 GiB).
inline std::string build_zip_without_zip64_end(const std::vector<RawMember>& members) {
  std::string out = build_zip(members);
  if (members.size() >= 0xFFFF) out.erase(out.size() - 22 - 76, 76);
  return out;
}

// An extra-field block: id, length, data.
inline std::string extra_block(std::uint16_t id, std::string_view data) {
  std::string s;
  put16(s, id);
  put16(s, static_cast<std::uint32_t>(data.size()));
  s += data;
  return s;
}

}  // namespace ziptest
