// Where the library lives and how it reads its default-part templates.
#include <unistd.h>

#include <mutex>

#include "docxlib/docxlib.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"

namespace docxlib {

namespace {

// Finds the library folder beside the running executable and supplies the text of default parts,
// either from files in that folder or from a reader set for the part kind. The mutex guards the
// folder override and the reader table, which are shared by the whole process.
std::mutex g_mu;
std::filesystem::path g_library_dir_override;
std::array<TemplateReader, TEMPLATE_SLOTS.size()> g_readers;

std::size_t slot_index(PartKind kind) { return static_cast<std::size_t>(kind); }

std::string executable_path() { return pyc::readlink_text("/proc/self/exe"); }

}  // namespace

std::filesystem::path library_dir() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_library_dir_override.empty()) return g_library_dir_override;
  }
  const std::string exe = executable_path();
  // An unreadable or relative link gives an empty path, which default_docx_path() passes on. For
  // "/opt/app/vbk" the result is "/opt/app/docx".
  if (exe.empty() || exe[0] != '/') return {};
  return std::filesystem::path(pyc::dirname(pyc::normpath(exe))) / "docx";
}

void set_library_dir_for_tests(const std::filesystem::path& dir) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_library_dir_override = dir;
}

std::filesystem::path default_docx_path() {
  const std::filesystem::path dir = library_dir();
  if (dir.empty()) return {};
  return dir / "templates" / "default.docx";
}

const TemplateSlot* find_template_slot(std::string_view part_class, std::string_view reader) {
  for (const TemplateSlot& slot : TEMPLATE_SLOTS)
    if (slot.part_class == part_class && slot.reader == reader) return &slot;
  return nullptr;
}

// The enum value is the index, so TEMPLATE_SLOTS must keep the order of PartKind.
const TemplateSlot& template_slot(PartKind kind) { return TEMPLATE_SLOTS[slot_index(kind)]; }

std::string library_template(PartKind kind) {
  PYC_FRAME("docxlib.library_template");
  // The parts' code folder, one step up, then "templates": the path is handed
  // to the kernel as it stands, never folded, so "parts" must exist.
  const std::string dir = library_dir().string();
  const std::string path = dir + "/parts/../templates/" + std::string(template_slot(kind).file);
  return pyc::read_file(path);
}

void set_template_reader(PartKind kind, TemplateReader reader) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_readers[slot_index(kind)] = std::move(reader);
}

std::string read_template(PartKind kind) {
  TemplateReader reader;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The reader is copied under the lock and called after its release: one that itself calls
    // set_template_reader() or library_dir() would otherwise deadlock on this non-recursive mutex.
    reader = g_readers[slot_index(kind)];
  }
  if (!reader) return library_template(kind);
  return reader();
}

}  // namespace docxlib
