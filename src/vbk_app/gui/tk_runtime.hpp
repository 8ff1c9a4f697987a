// The Tcl/Tk runtime of the desktop window, on the main thread: start-up,
// command words and their results, callbacks behind -command options,
// bindings and timers, the one queue into the main loop, the loop itself, the
// standard dialogs and Tcl variables. It knows nothing of the window built on
// it (gui.hpp).
//
// Threads: every function here runs on the main thread (the one that called
// `start`) unless it says otherwise; `post` and `post_unless_closed` may be
// called from any thread. Text is valid UTF-8 on our side of every call; the
// runtime converts it where it crosses into Tcl and back.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Obj;
struct Tcl_Interp;

namespace gui {

// A failed Tcl command: what() is Tcl's message, `info` its error info (the
// Tcl-side trace), both UTF-8.
class TclError : public std::runtime_error {
 public:
  TclError(std::string message, std::string info);
  const std::string& info() const noexcept { return info_; }

 private:
  std::string info_;
};

// One word of a Tcl command (text, integer, real or list), holding a
// reference to its Tcl value. Main thread only.
class Value {
 public:
  Value(std::string_view text);
  Value(const char* text);
  Value(const std::string& text);
  Value(int n);
  Value(long n);
  Value(long long n);
  Value(double x);
  // A Tcl list of the given words (paddings, font descriptions, maps).
  static Value list(std::vector<Value> items);
  // Takes a new reference to an existing Tcl value.
  static Value wrap(Tcl_Obj* obj);
  Value(const Value& other);
  Value& operator=(const Value& other);
  ~Value();

  Tcl_Obj* obj() const noexcept { return obj_; }
  // The value as UTF-8 text (characters beyond U+FFFF as 4-byte sequences).
  std::string text() const;
  // The value as a Tcl list, one UTF-8 text per element; throws TclError
  // when it is not a list.
  std::vector<std::string> elements() const;
  // The value as an integer or a real; throws TclError when it is none.
  long long integer() const;
  double real() const;

 private:
  Value() = default;
  Tcl_Obj* obj_ = nullptr;
};

// Tcl's or Tk's script library could not be loaded (what() says which file).
class ToolkitMissing : public TclError {
 public:
  using TclError::TclError;
};

// Start-up, once per process, on the thread that becomes the main thread:
// TCL_LIBRARY / TK_LIBRARY from `program_dir`'s tcl/ and tk/ when they exist,
// an interpreter with Tcl and Tk loaded, UTF-8 as Tcl's system encoding, no
// `send`, our background-error report. A second call does nothing. Throws
// ToolkitMissing when a script library cannot be loaded, TclError for any
// other failure of Tcl or Tk (no display: Tk's reason).
void start(const std::optional<std::filesystem::path>& program_dir);
// As above, from the running executable's folder.
void start();
bool started() noexcept;
Tcl_Interp* interp();
// True on the thread that called `start`. Any thread.
bool on_main_thread() noexcept;

// Runs one command, one Tcl value per word, at global level; gives its
// result. Throws TclError with Tcl's message and error info.
Value call(std::initializer_list<Value> words);
Value call(const std::vector<Value>& words);
// The same, giving the result as text.
std::string eval(std::initializer_list<Value> words);

// Text crossing into and out of Tcl: Tcl 8.6 keeps a character beyond
// U+FFFF as two 3-byte halves; ours are 4-byte UTF-8.
Tcl_Obj* to_tcl(std::string_view utf8);
std::string from_tcl(const char* bytes, int length);

// The fields Tk substitutes into a binding script, in the order given to `bind`.
using Fields = std::vector<std::string>;
// A C++ function behind a Tcl callback: -command options and timers.
using Action = std::function<void()>;
// Behind an event binding: returns true where the event must end there ("break").
using Handler = std::function<bool(const Fields&)>;

// The command words that run `fn` (for -command options). The callback
// belongs to widget `owner`: once `owner` is destroyed it does nothing.
Value command(const std::string& owner, Action fn);
// Binds `sequence` on `tag` (a widget path or a binding tag) to `fn`,
// handing it the Tk fields `fields` (such as "%w", "%D"); `add` keeps the
// bindings already there. Callbacks belong to `tag` as for `command`.
void bind(const std::string& tag, const std::string& sequence, const std::vector<std::string>& fields,
          Handler fn, bool add = false);
// Runs `fn` once after `ms` milliseconds; nothing once `owner` is destroyed.
void after(const std::string& owner, int ms, Action fn);
// A fresh child path of `parent` ("." gives ".name7").
std::string child(const std::string& parent, std::string_view name);

// Hands `fn` to the main thread's event loop: one event per call, in the
// order of the calls from each thread; runs at the loop's next turn, also
// inside a nested loop (a modal dialog, a message box). Any thread. Throws
// QueueClosed once the main loop has ended.
class QueueClosed : public std::runtime_error {
 public:
  QueueClosed();
};
void post(Action fn);
// `post`, dropping `fn` once the main loop has ended. Any thread.
void post_unless_closed(Action fn);

// Runs events until `done` gives true or `timeout_ms` has passed; true when
// `done` was met. For tests and start-up; main thread.
bool pump(const std::function<bool()>& done, int timeout_ms);

// The main loop until the last window is gone; then the queue is closed
// (`post` throws from then on). Gives the status of an exit request raised
// in a callback, else 0.
int main_loop();
// `main_loop`, then the streams flushed and the process ended with its
// status without running static destructors under detached threads.
[[noreturn]] void run_and_exit();

// The standard dialogs, behind one interface that tests replace. `parent`
// is the owning window; a cancel is an empty result.
struct FileType {
  std::string label;
  std::vector<std::string> patterns;  // ".docx", "*"
};
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // tk_getOpenFile -multiple 1: the chosen files, none on cancel.
  virtual std::vector<std::string> open_files(const std::string& parent, const std::string& title,
                                              const std::vector<FileType>& types,
                                              const std::string& initial_dir);
  // tk_getOpenFile for one file: the file, none on cancel.
  virtual std::optional<std::string> open_file(const std::string& parent, const std::string& title,
                                               const std::vector<FileType>& types, const std::string& initial_dir);
  // tk_getSaveFile with an offered name, a starting folder ("" for Tk's own)
  // and a default extension (".docx"): the chosen path, none on cancel.
  virtual std::optional<std::string> save_file(const std::string& parent, const std::string& title,
                                               const std::string& initial_file, const std::string& initial_dir,
                                               const std::string& default_ext, const std::vector<FileType>& types);
  // tk_chooseDirectory: the folder, none on cancel.
  virtual std::optional<std::string> choose_directory(const std::string& parent, const std::string& title,
                                                      const std::string& initial_dir);
  virtual void info(const std::string& parent, const std::string& title, const std::string& message);
  virtual void error(const std::string& parent, const std::string& title, const std::string& message);
  // A yes/no question: true for yes.
  virtual bool yes_no(const std::string& parent, const std::string& title, const std::string& message);
};
Dialogs& dialogs();
// Replaces the dialogs (tests); null restores Tk's own.
void set_dialogs(std::unique_ptr<Dialogs> d);

// A Tcl variable at global level that widgets show and edit: text, or a
// boolean read with Tcl's rules. Main thread only.
class TkVar {
 public:
  TkVar() = default;
  // Creates the variable `name` ("::qm_..."), set to `initial`.
  void create(std::string name, const Value& initial);
  const std::string& name() const noexcept { return name_; }
  std::string get() const;
  // Tcl's truth of the value ("1", "true", "yes" ...); false for anything else.
  bool get_bool() const;
  void set(const Value& v);

 private:
  std::string name_;
};

}  // namespace gui
