#include "assetpath.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "pyc/fs.hpp"

namespace assetpath {

namespace {

// Assets that only the executable's own folder may supply.
constexpr std::array<std::string_view, 1> TRUSTED_ASSETS = {"cacert.pem"};

bool is_trusted(std::string_view name) {
  return std::find(TRUSTED_ASSETS.begin(), TRUSTED_ASSETS.end(), name) != TRUSTED_ASSETS.end();
}

// `p` made absolute against `cwd` and normalised lexically; empty when `p` is
// relative and the working directory is not known.
std::string absolute(std::string_view p, const std::string& cwd) {
  if (!p.empty() && p[0] == '/') return pyc::normpath(p);
  if (cwd.empty()) return {};
  std::string joined = cwd;
  if (joined.back() != '/') joined.push_back('/');
  joined.append(p);
  return pyc::normpath(joined);
}

// os.path.join: a component that begins with "/" discards what came before.
std::string join(std::string_view a, std::string_view b) {
  if (!b.empty() && b[0] == '/') return std::string(b);
  std::string out(a);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}


std::string current_dir() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      // Linux marks a working directory it cannot reach from the root this way.
      if (buf.empty() || buf[0] != '/') return {};
      return buf;
    }
    if (errno != ERANGE || buf.size() >= (std::size_t{1} << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

// The executable's folder: `exe` made absolute, its last component removed.
std::string exe_folder(const Origins& o) {
  if (o.exe.empty()) return {};
  const std::string abs = absolute(o.exe, o.cwd);
  return abs.empty() ? std::string() : pyc::dirname(abs);
}

bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);  // follows symbolic links
}

}  // namespace

std::string process_argv0() {
  // Argument zero is the first NUL-terminated entry of the command line.
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view chunk(buf, static_cast<std::size_t>(n));
    const std::size_t nul = chunk.find('\0');
    out.append(chunk.substr(0, nul));
    if (nul != std::string_view::npos || out.size() > PATH_MAX * 4) break;
  }
  ::close(fd);
  return out;
}

std::optional<std::filesystem::path> program_dir() {
  const std::string exe = pyc::readlink_text("/proc/self/exe");
  if (exe.empty() || exe[0] != '/') return std::nullopt;
  return std::filesystem::path(pyc::dirname(pyc::normpath(exe)));
}

Origins process_origins() {
  Origins o;
  o.argv0 = process_argv0();
  o.exe = pyc::readlink_text("/proc/self/exe");
  o.cwd = current_dir();
  if (!o.exe.empty() && o.exe[0] == '/') o.package_dir = join(pyc::dirname(pyc::normpath(o.exe)), "vbk_app");
  return o;
}

std::vector<std::string> _runtime_bases(const Origins& o) {
  std::vector<std::string> bases;
  auto add = [&bases](std::string b) {
    if (!b.empty() && std::find(bases.begin(), bases.end(), b) == bases.end()) bases.push_back(std::move(b));
  };
  if (!o.argv0.empty()) {
    const std::string abs = absolute(o.argv0, o.cwd);
    if (!abs.empty()) add(pyc::dirname(abs));
  }
  add(exe_folder(o));
  if (!o.cwd.empty()) add(pyc::normpath(o.cwd));
  return bases;
}

std::vector<std::string> _runtime_bases() { return _runtime_bases(process_origins()); }

std::vector<std::filesystem::path> candidates(std::string_view name, const Origins& o) {
  std::vector<std::string> raw;
  if (!o.package_dir.empty()) {
    raw.push_back(join(join(o.package_dir, "assets"), name));
    raw.push_back(join(join(join(o.package_dir, ".."), "assets"), name));
  }
  for (const std::string& b : _runtime_bases(o)) {
    raw.push_back(join(join(b, "assets"), name));
    raw.push_back(join(join(join(b, "vbk_app"), "assets"), name));
    raw.push_back(join(b, name));
  }
  std::vector<std::string> seen;
  std::vector<std::filesystem::path> out;
  for (const std::string& r : raw) {
    std::string p = absolute(r, o.cwd);
    if (p.empty() || std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
    seen.push_back(p);
    out.emplace_back(std::move(p));
  }
  return out;
}

std::vector<std::filesystem::path> candidates(std::string_view name) {
  return candidates(name, process_origins());
}

std::optional<std::filesystem::path> find_asset(std::string_view name, const Origins& o) {
  for (const auto& c : candidates(name, o)) {
    if (regular_file(c)) return c;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_asset(std::string_view name) {
  return find_asset(name, process_origins());
}

std::optional<std::filesystem::path> find_trusted_asset(std::string_view name, const Origins& o) {
  const std::string folder = exe_folder(o);
  if (folder.empty()) return std::nullopt;
  // Only the package folder and the executable's folder; argument zero and
  // the working directory are left out altogether.
  Origins own;
  own.package_dir = o.package_dir;
  own.exe = absolute(o.exe, o.cwd);
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  for (const auto& c : candidates(name, own)) {
    if (c.native().compare(0, prefix.size(), prefix) != 0) continue;  // outside the folder
    if (regular_file(c)) return c;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_trusted_asset(std::string_view name) {
  return find_trusted_asset(name, process_origins());
}

std::vector<std::string> missing_assets(const Origins& o) {
  std::vector<std::string> missing;
  for (std::string_view name : REQUIRED_ASSETS) {
    const bool found = is_trusted(name) ? find_trusted_asset(name, o).has_value() : find_asset(name, o).has_value();
    if (!found) missing.emplace_back(name);
  }
  return missing;
}

std::vector<std::string> missing_assets() { return missing_assets(process_origins()); }

}  // namespace assetpath
