/*
 * Finds a usable templates folder near the running program and swaps the document library's
 * template readers for caching ones that read from it. package_startup() stores argument zero and
 * then calls apply(), which turns the process origins into base folders, searches them, installs
 * the readers and reads the header template back as a check. The outcome stays in one process-wide
 * State, so a repeated plain apply() is a lookup and report() can copy the record. Arguments must
 * be stored before the first apply(), since a later plain call does not search again. Where both
 * mutexes are needed, State::mu is taken before g_args_mu.
 */
#include "docx_boot.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "assetpath.hpp"
#include "docxlib/docxlib.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"

namespace docx_boot {

namespace fs = std::filesystem;

namespace {

// The record of the last effective run.
struct Last {
  std::string templates_dir;
  std::vector<std::string> patched;
  std::vector<std::string> reasons;
  std::optional<Json> ok;
  // Empty until a run starts; apply() sets it to 0 before searching, so a run that throws midway
  // still leaves a count to return.
  std::optional<int> count;
};

struct State {
  std::mutex mu;  // held for a whole run of apply()
  bool applied = false;
  Last last;
  std::optional<std::string> argv0;  // from set_process_args
};

State& state() {
  static State s;
  return s;
}

// Guards State::argv0 apart from State::mu: apply() holds that mutex while process_origins() reads
// argument zero, and one thread must not lock the same std::mutex twice.
std::mutex g_args_mu;


std::string current_dir() {
  std::error_code ec;
  const fs::path p = fs::current_path(ec);
  if (ec || p.empty() || p.native()[0] != '/') return {};
  return p.native();
}

// `p` made absolute against `cwd` and normalised lexically; "" when that
// cannot be done.
std::string absolute(const std::string& p, const std::string& cwd) {
  if (p.empty()) return {};
  if (p[0] == '/') return pyc::normpath(p);
  if (cwd.empty()) return {};
  // With `cwd` "/opt/app", "../bin/x" becomes "/opt/app/../bin/x" and then "/opt/bin/x".
  return pyc::normpath(cwd + "/" + p);
}

// os.path.join of two components.
std::string join(const std::string& a, std::string_view b) {
  std::string out = a;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

bool is_regular_file(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows symbolic links
}

// Walks `dir` below `base` top-down; true with `found` set when a templates
// folder turns up. Folders that cannot be listed are passed over.
bool walk(const std::string& base, const std::string& dir, std::string& found) {
  // Names are gathered first and the iterator is gone when the block ends, so the recursion below
  // does not keep a directory open per level.
  std::vector<std::string> subdirs;
  {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return false;
      std::error_code e2;
      // is_directory() follows links, so the link test has to come first; a linked folder would
      // otherwise be walked like a real one and could lead out of the base.
      if (it->is_symlink(e2)) continue;  // listed, never entered
      if (it->is_directory(e2)) subdirs.push_back(it->path().filename().native());
    }
    // A failing increment makes the iterator equal to `end`, so the loop stops as if finished and
    // the error is only seen here.
    if (ec) return false;
  }
  if (pyc::basename(dir) == "templates" && _looks_like_templates(dir)) {
    found = dir;
    return true;
  }
  // The slashes after the base give the depth: for base "/opt/app", "/opt/app/a/b/c/d/e" leaves
  // "/a/b/c/d/e", which counts 5. That folder has already been tested above, but its children are
  // not entered.
  if (pyc::count(std::string_view(dir).substr(std::min(base.size(), dir.size())), "/") >= 5) return false;
  // Depth first, in the order the file system listed the names: a match deep inside an earlier
  // sibling wins over a shallow one in a later sibling.
  for (const std::string& name : subdirs)
    if (walk(base, join(dir, name), found)) return true;
  return false;
}

// A reader of one template file that keeps the bytes once read.
struct CachedFile {
  std::string path;
  std::mutex mu;
  std::optional<std::string> bytes;
};

docxlib::TemplateReader caching_reader(std::string path) {
  // std::function needs a copyable callable and a mutex cannot be copied, so the state is shared;
  // copies of one reader use the same cache.
  auto file = std::make_shared<CachedFile>();
  file->path = std::move(path);
  return [file]() -> std::string {
    // Held across the file read, so threads that ask at the same time cause one read and the
    // others wait for its bytes.
    std::lock_guard<std::mutex> lock(file->mu);
    // A failed read leaves the cache empty, so the next call reads again.
    if (!file->bytes) file->bytes = pyc::read_file(file->path);
    return *file->bytes;
  };
}

}  // namespace

void set_process_args(int argc, char** argv) {
  std::lock_guard<std::mutex> lock(g_args_mu);
  // A missing argument zero is stored as an empty string, not as nullopt: it counts as recorded,
  // and process_origins() then does not fall back to assetpath.
  state().argv0 = (argc > 0 && argv && argv[0]) ? std::string(argv[0]) : std::string();
}

Origins process_origins() {
  Origins o;
  {
    std::lock_guard<std::mutex> lock(g_args_mu);
    if (state().argv0) o.argv0 = *state().argv0;
    else o.argv0 = assetpath::process_argv0();
  }
  o.exe = pyc::readlink_text("/proc/self/exe");
  o.cwd = current_dir();
  return o;
}

std::vector<std::string> _program_dirs(const Origins& o) {
  std::vector<std::string> dirs;
  // Keeps the order of first addition, which is the search order, and drops empty and repeated
  // folders.
  auto add = [&dirs](std::string d) {
    if (!d.empty() && std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(std::move(d));
  };
  const std::string exe = absolute(o.exe, o.cwd);
  // Argument zero counts only as a path (a bare name was looked up on PATH)
  // that names the running executable in its own real folder: a link to the
  // program placed elsewhere must not bring that folder's templates in.
  if (!exe.empty() && pyc::contains(o.argv0, "/")) {
    const std::string arg = absolute(o.argv0, o.cwd);
    std::error_code e1, e2, e3;
    if (!arg.empty()) {
      const fs::path real_arg = fs::canonical(arg, e1);
      const fs::path real_exe = fs::canonical(exe, e2);
      const fs::path arg_dir = fs::canonical(pyc::dirname(arg), e3);
      // If /link points to /opt/app, "/link/bin/x" resolves to /opt/app/bin/x and its folder to
      // /opt/app/bin, so "/link/bin" is added. If /usr/bin/x is itself a link to that file, its
      // folder stays /usr/bin and is refused. An error in resolving a path drops only this
      // spelling.
      if (!e1 && !e2 && !e3 && real_arg == real_exe && arg_dir == real_exe.parent_path())
        add(pyc::dirname(arg));
    }
  }
  if (!exe.empty()) add(pyc::dirname(exe));
  return dirs;
}

std::vector<std::string> _program_dirs() { return _program_dirs(process_origins()); }

bool _looks_like_templates(const std::string& folder) {
  try {
    for (std::string_view name : _MUST_HAVE)
      if (!is_regular_file(join(folder, name))) return false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string _find_templates_dir(const std::vector<std::string>& bases) {
  // The direct place is tried under each base before any walk, so docx/templates under the second
  // base wins over a nested folder under the first.
  for (const std::string& base : bases) {
    const std::string candidate = join(join(base, "docx"), "templates");
    if (_looks_like_templates(candidate)) return candidate;
  }
  for (const std::string& base : bases) {
    try {
      std::string found;
      if (walk(base, base, found)) return found;
    } catch (const std::exception&) {
      // This base's walk ends; the next base is searched.
    }
  }
  return {};
}

std::vector<std::string> _patch_readers(const std::string& templates_dir, std::vector<std::string>& reasons,
                                        const std::vector<ReaderRow>& rows) {
  std::vector<std::string> patched;
  for (const ReaderRow& row : rows) {
    const std::string name = std::string(row.part_class) + "." + std::string(row.reader);
    const docxlib::TemplateSlot* slot = docxlib::find_template_slot(row.part_class, row.reader);
    if (!slot) {
      reasons.push_back(name + " 不存在（" + std::string(docxlib::NAME) + " 版本差异）");
      continue;
    }
    try {
      // The reader does not open its file until it is called, so a row counts as patched even if
      // its file is absent; that shows up at the first read.
      docxlib::set_template_reader(slot->kind, caching_reader(join(templates_dir, row.file)));
      patched.push_back(name);
    } catch (const std::exception& e) {
      reasons.push_back("patch " + name + " failed: " + pyc::repr_error(e));
    }
  }
  return patched;
}

std::vector<std::string> _patch_readers(const std::string& templates_dir, std::vector<std::string>& reasons) {
  return _patch_readers(templates_dir, reasons, std::vector<ReaderRow>(_READERS.begin(), _READERS.end()));
}

Json _verify() {
  try {
    const docxlib::TemplateSlot* slot = docxlib::find_template_slot("HeaderPart", "_default_header_xml");
    if (!slot) throw pyc::Error("AttributeError", "HeaderPart has no reader _default_header_xml");
    // Goes through the reader in place, so after a successful patch this also fills the header's
    // cache. A number means success, a text means failure.
    return Json(static_cast<std::int64_t>(docxlib::read_template(slot->kind).size()));
  } catch (const std::exception& e) {
    return Json("error: " + pyc::repr_error(e));
  }
}

void package_startup(int argc, char** argv) noexcept {
  // An exception leaving a noexcept function ends the process, hence the catch for everything. The
  // arguments go first because apply() reads them to find the base folders.
  try {
    set_process_args(argc, argv);
    apply();
  } catch (...) {
    // The library keeps its own readers.
  }
}

int apply(std::optional<std::string> base_dir) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  const bool explicit_call = base_dir.has_value();
  if (s.applied && !explicit_call) return s.last.count.value_or(0);
  // Set before the search, so a run that finds nothing or throws is not repeated by later plain
  // calls.
  s.applied = true;
  s.last = Last{};
  s.last.count = 0;
  const std::vector<std::string> bases =
      (base_dir && !base_dir->empty()) ? std::vector<std::string>{*base_dir} : _program_dirs();
  const std::string found = _find_templates_dir(bases);
  if (found.empty()) {
    const std::string listed = bases.empty() ? std::string("(无)") : pyc::join(bases, ", ");
    s.last.reasons.push_back("未在候选目录下找到 docx/templates（候选：" + listed + "）");
    // Readers put in place by an earlier run are left as they are.
    return 0;
  }
  s.last.templates_dir = found;
  s.last.patched = _patch_readers(found, s.last.reasons);
  s.last.count = static_cast<int>(s.last.patched.size());
  s.last.ok = _verify();
  return *s.last.count;
}

Json report() {
  Json out = Json::object();
  out["program_dirs"] = Json(_program_dirs());
  // Copied under the lock, which waits for a run in progress; the header template is then read
  // with the lock released.
  Last last;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    last = s.last;
  }
  out["templates_dir"] = last.templates_dir;
  out["patched"] = Json(last.patched);
  out["reasons"] = Json(last.reasons);
  out["templates_ok"] = _verify();
  return out;
}

void _reset_for_tests() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.applied = false;
  s.last = Last{};
  {
    // Same lock order as in apply(), which reaches g_args_mu through process_origins() while
    // holding State::mu; the reverse order could deadlock.
    std::lock_guard<std::mutex> args_lock(g_args_mu);
    s.argv0.reset();
  }
  for (const docxlib::TemplateSlot& slot : docxlib::TEMPLATE_SLOTS) docxlib::set_template_reader(slot.kind, {});
}

}  // namespace docx_boot
