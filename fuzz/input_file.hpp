// The fuzz input as a file: the readers under test take a path. The bytes
// live in an unnamed in-memory file (memfd) reached as /proc/self/fd/N, so
// that nothing is written to any folder and nothing is left behind.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qm_fuzz {

// Takes the input bytes; gives the path of a regular file holding exactly
// them, valid until the next call. Aborts when the file cannot be made.
inline std::filesystem::path as_file(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("qm-fuzz-input", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace qm_fuzz
