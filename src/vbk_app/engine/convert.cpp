// Input normalisation: legacy .doc and .wps files (and any file with the OLE2
// signature) become a .docx made by LibreOffice in a conversion folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "engine/engine.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConvertedNote = "已自动将旧格式转换为 .docx 后处理（LibreOffice，原文件未改动）";
constexpr std::string_view kCallFailed = "调用 LibreOffice 失败：";
constexpr std::size_t kErrorExcerpt = 600;  // characters of the converter's output

// Shown when a legacy input meets no converter. Its second line names a
// Word/WPS attempt too: users of every platform read the same text.
constexpr std::string_view kNoConverter =
    "检测到旧格式文件（.doc / .wps），自动转换未成功。\n"
    "已尝试：LibreOffice（未安装）、本机 Word/WPS（转换结果异常，产物不是合法 .docx）。\n"
    "解决办法（任选其一）：\n"
    "① 安装免费的 LibreOffice（推荐，装好后本软件会自动转换）；\n"
    "② 用 Word 或 WPS 打开该文件，手动执行「另存为 → Word 文档(.docx)」后再用本软件处理。";

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}
std::optional<ConvertSettings>& settings_override() {
  static std::optional<ConvertSettings> s;
  return s;
}
ConvertSettings settings() {
  std::lock_guard<std::mutex> lock(settings_mutex());
  return settings_override().value_or(ConvertSettings{});
}

pyc::Error runtime_error(std::string message) { return pyc::Error("RuntimeError", std::move(message)); }

bool regular_file(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path joined to the working folder when relative, and never normalised
// lexically: "link/../x" names what the link's parent holds, not "./x".
std::string absolute_unnormalised(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) throw pyc::os_error(ec.value(), {});
  std::string out = cwd.string();
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out + path;
}

// pathlib's as_uri(): "file://" and the path with every byte but ASCII
// letters, digits, "_.-~" and "/" percent-encoded.
std::string file_url(const std::string& abs_path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : abs_path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '.' || c == '-' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A LibreOffice user profile of this conversion alone: a running instance
// that holds the user's own profile would take the request and convert
// nothing. Removed with its content when the conversion ends.
class PrivateProfile {
 public:
  PrivateProfile() : dir_(pyc::make_temp_dir("vbk_lo_profile_")) {}
  ~PrivateProfile() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  PrivateProfile(const PrivateProfile&) = delete;
  PrivateProfile& operator=(const PrivateProfile&) = delete;
  std::string option() const { return "-env:UserInstallation=" + file_url(dir_.string()); }

 private:
  fs::path dir_;
};

// The first entry of `dir`, in listing order, whose name ends in ".docx" in
// any case.
std::optional<std::string> first_docx_in(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw pyc::os_error(ec.value(), dir);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (pyc::ascii_lower(name).ends_with(".docx")) return (fs::path(dir) / name).string();
  }
  if (ec) throw pyc::os_error(ec.value(), dir);
  return std::nullopt;
}

}  // namespace

// --- conversion folders ------------------------------------------------------------

ConvDirs::~ConvDirs() { cleanup(); }

void ConvDirs::add(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mu_);
  dirs_.push_back(dir);
}

void ConvDirs::cleanup() noexcept {
  for (;;) {
    std::string dir;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (dirs_.empty()) return;
      dir = std::move(dirs_.back());
      dirs_.pop_back();
    }
    try {
      std::error_code ec;
      fs::remove_all(dir, ec);  // removes a link itself, never what it names
    } catch (...) {
      // A folder that cannot be removed stays; the others still go.
    }
  }
}

std::vector<std::string> ConvDirs::listed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dirs_;
}

ConvDirs& _conv_dirs() {
  // Never destroyed: the command line's conversions stay until a cleanup.
  static ConvDirs* dirs = new ConvDirs;
  return *dirs;
}

void _track_conv_dir(const std::string& out_dir, ConvDirs* dirs) { (dirs ? *dirs : _conv_dirs()).add(out_dir); }

void cleanup_conv_dirs(ConvDirs* dirs) noexcept { (dirs ? *dirs : _conv_dirs()).cleanup(); }

// --- finding and running LibreOffice -------------------------------------------------

void set_convert_settings_for_tests(std::optional<ConvertSettings> s) {
  std::lock_guard<std::mutex> lock(settings_mutex());
  settings_override() = std::move(s);
}

std::optional<std::string> find_soffice() {
  for (const char* name : {"soffice", "libreoffice"}) {
    // The working folder is never searched: a file planted in the folder
    // the user works in must not run.
    if (auto hit = pyc::which(name, pyc::PathEntries::kAbsoluteOnly)) return hit->string();
  }
  for (const std::string& p : settings().fixed_locations)
    if (regular_file(p)) return p;
  return std::nullopt;
}

bool _looks_like_ole2(const std::string& path) noexcept {
  try {
    return pyc::read_file(path, _OLE2_MAGIC.size()) == _OLE2_MAGIC;
  } catch (...) {
    return false;
  }
}

bool _is_valid_docx(const std::string& path) noexcept {
  try {
    zip::Reader z(path);
    (void)zudovudud::main_part_name(z);
    return true;
  } catch (...) {
    return false;
  }
}

std::pair<std::optional<std::string>, std::optional<std::string>> _convert_doc_via_ms_app(const std::string&,
                                                                                            const std::string&) {
  return {std::nullopt, std::nullopt};
}

std::string _convert_doc_to_docx(const std::string& path, const std::string& soffice, const std::string&,
                                 ConvDirs* dirs) {
  PYC_FRAME("engine._convert_doc_to_docx");
  const ConvertSettings s = settings();
  const std::string out_dir = pyc::make_temp_dir("vbk_conv_").string();
  _track_conv_dir(out_dir, dirs);
  pyc::ProcResult r;
  {
    const PrivateProfile profile;
    // The input as an absolute path always begins with "/": a file named
    // "-env:..." or "macro:..." is never taken for an option or a URL.
    const std::vector<std::string> argv = {soffice,   profile.option(), "--headless",
                                           "--convert-to", "docx",        "--outdir",
                                           out_dir,   absolute_unnormalised(path)};
    try {
      r = pyc::run_process(argv, s.timeout);
    } catch (const std::exception& e) {
      throw runtime_error(std::string(kCallFailed) + pyc::message_of(e));
    }
  }
  if (r.timed_out) {
    throw runtime_error(std::string(kCallFailed) + "转换超过 " + std::to_string(s.timeout.count()) +
                        " 秒仍未结束，已终止。");
  }
  if (r.status != 0) {
    const std::string err = pyc::sanitize_utf8(r.err);
    const std::string out = pyc::sanitize_utf8(r.out);
    const std::string text = pyc::strip(!err.empty() ? err : out);
    throw runtime_error("LibreOffice 转换失败：" + pyc::cp_prefix(text, kErrorExcerpt));
  }
  if (auto docx = first_docx_in(out_dir)) return *docx;
  throw runtime_error("LibreOffice 未生成 .docx 文件，请确认文件未损坏。");
}

NormalizedInput normalize_input(const std::string& path, ConvDirs* dirs) {
  PYC_FRAME("engine.normalize_input");
  if (!regular_file(path)) throw pyc::Error("FileNotFoundError", "文件不存在：" + path);
  const std::string ext = pyc::ascii_lower(pyc::splitext(pyc::basename(path)).second);
  if (ext == ".docx") return {path, std::nullopt};
  if (ext != ".doc" && ext != ".wps" && !_looks_like_ole2(path)) return {path, std::nullopt};
  const std::string workdir = pyc::dirname(absolute_unnormalised(path));
  if (const auto soffice = find_soffice())
    return {_convert_doc_to_docx(path, *soffice, workdir, dirs), std::string(kConvertedNote)};
  auto [conv, cnote] = _convert_doc_via_ms_app(path, workdir);
  if (conv && !conv->empty()) return {*conv, cnote};
  throw runtime_error(std::string(kNoConverter));
}

}  // namespace engine
