// The Tcl/Tk runtime: one interpreter on the main thread, commands as word
// vectors, C++ callbacks behind two registered commands, the post queue and
// the main loop.
#include <dlfcn.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

#include "assetpath.hpp"
#include "pyc/errors.hpp"
#include "tk_runtime.hpp"

namespace gui {

namespace fs = std::filesystem;

// The message is the interpreter's result and info is Tcl's own stack trace; report() prints the
// second under the first.
TclError::TclError(std::string message, std::string info)
    : std::runtime_error(std::move(message)), info_(std::move(info)) {}

QueueClosed::QueueClosed() : std::runtime_error("the window's main loop has ended") {}

namespace {

// Tcl scripts carry only the number under which this sits in Runtime::callbacks. An Action takes
// nothing and returns nothing; a Handler gets the event's fields, and its true result stops the
// event's remaining bindings.
struct Callback {
  std::string owner;  // widget path whose destruction silences it; "" for none
  std::variant<Action, Handler> fn;
  bool once = false;  // a timer: forgotten after it ran
};

// Worker threads touch few of these fields: started is atomic, queue_closed is read and written
// under queue_mu, and main_id and main_tid are written before started turns true. The interpreter,
// the callback table, the counters and the dialogs have no lock and belong to the main thread.
struct Runtime {
  std::atomic<bool> started{false};
  Tcl_Interp* interp = nullptr;
  std::thread::id main_id;
  Tcl_ThreadId main_tid{};
  Tcl_Encoding utf8 = nullptr;
  std::mutex queue_mu;
  bool queue_closed = false;
  // Empty until a callback raises an exit request. The first request wins, and main_loop returns 0
  // when there was none.
  std::optional<int> exit_status;
  // Ids count up from 1 and are not reused, so a script that outlives its entry finds nothing
  // instead of running another callback.
  long next_callback = 0;
  long next_child = 0;
  std::unordered_map<long, Callback> callbacks;
  std::unique_ptr<Dialogs> dialogs;
};

// Never destroyed: detached threads may still post while the process ends.
Runtime& rt() {
  static Runtime* r = new Runtime;
  return *r;
}

// Fails before start() has finished too, because on_main_thread() is false until then. That is why
// start() works with raw Tcl objects, not with Value or call(), up to the point where it sets
// started.
void assert_main() { assert(on_main_thread() && "Tcl called off the main thread"); }

// A zero byte counts as not ASCII because Tcl's internal form stores it as two bytes. Text that
// holds one must go through the encoder, not the direct copy in to_tcl and from_tcl.
bool ascii_only(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80 || p[i] == '\0') return false;
  return true;
}

std::string result_text(Tcl_Interp* in) {
  int n = 0;
  const char* b = Tcl_GetStringFromObj(Tcl_GetObjResult(in), &n);
  return from_tcl(b, n);
}

std::string error_info(Tcl_Interp* in) {
  Tcl_Obj* info = Tcl_GetVar2Ex(in, "::errorInfo", nullptr, TCL_GLOBAL_ONLY);
  if (!info) return {};
  int n = 0;
  const char* b = Tcl_GetStringFromObj(info, &n);
  return from_tcl(b, n);
}

[[noreturn]] void throw_tcl_error(Tcl_Interp* in) {
  // Both texts are copied out before the reset, which empties the result; the next command then
  // starts without an old error message.
  std::string message = result_text(in);
  std::string info = error_info(in);
  Tcl_ResetResult(in);
  throw TclError(std::move(message), std::move(info));
}

// One write to standard error, so that reports of several threads never mix.
void write_report(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A short write, say 200 bytes of 300, makes the loop go on at byte 200. An error ends it
    // silently, since standard error is itself the place where failures are reported.
    ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void report(std::string_view where, const std::string& message, const std::string& info) {
  std::string text = "quillmarr: error in ";
  text += where;
  text += ": ";
  text += message;
  text += "\n";
  if (!info.empty()) {
    text += info;
    if (info.back() != '\n') text += "\n";
  }
  write_report(text);
}

// The frame lines of `e`'s traceback, without its closing "Kind: message"
// line; empty when it names no frame.
std::string frames_of(const std::exception& e) {
  std::string tb = pyc::format_traceback(e);
  // "heading\nframe\nKind: message" is cut at its last newline to "heading\nframe". With no frame,
  // "heading\nKind: message" leaves only "heading", which holds no newline and so gives an empty
  // text.
  const auto last = tb.rfind('\n');
  if (last == std::string::npos) return {};
  tb.resize(last);
  if (tb.find('\n') == std::string::npos) return {};  // the heading alone
  return tb;
}

// An exit request raised in a callback ends the main loop with its status.
void request_exit(int status) {
  auto& r = rt();
  if (!r.exit_status) r.exit_status = status;
  // Evaluated directly and not through call(), since this runs inside guarded()'s catch handler,
  // where a thrown TclError would unwind into Tcl. Destroying "." leaves no main window, and that
  // makes Tk_MainLoop return. The words are held by a reference during the evaluation and released
  // after it.
  Tcl_Obj* words[2] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
  for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
  if (Tcl_EvalObjv(r.interp, 2, words, TCL_EVAL_GLOBAL) != TCL_OK) Tcl_ResetResult(r.interp);
  for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
}

// Runs `body` so that nothing unwinds into Tcl: a failure is reported once
// and the callback ends; an exit request ends the main loop.
template <class F>
bool guarded(std::string_view where, F&& body) {
  try {
    return body();
  } catch (const TclError& e) {
    // TclError is caught ahead of std::exception, its base, so that the report shows Tcl's trace
    // and not C++ frames.
    report(where, e.what(), e.info());
  } catch (const std::exception& e) {
    report(where, pyc::describe(e), frames_of(e));
  } catch (const pyc::ExitRequest& x) {
    request_exit(x.status);
  } catch (...) {
    report(where, "unknown exception", {});
  }
  // A failed Handler counts as one that returned false, so the event's other bindings still run.
  return false;
}

// An empty owner always counts as present, so such a callback is never silenced. Once the main
// window is gone, every named owner counts as gone. Tk_NameToWindow leaves an error message when
// it finds nothing, hence the reset.
bool widget_exists(Tcl_Interp* in, const std::string& path) {
  if (path.empty()) return true;
  Tk_Window main = Tk_MainWindow(in);
  if (!main) return false;
  Tk_Window w = Tk_NameToWindow(in, path.c_str(), main);
  if (!w) Tcl_ResetResult(in);
  return w != nullptr;
}

// ::qm::call id ?field ...?
int call_cmd(ClientData, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) {
  auto& r = rt();
  long id = 0;
  if (objc < 2 || Tcl_GetLongFromObj(in, objv[1], &id) != TCL_OK) {
    Tcl_SetObjResult(in, Tcl_NewStringObj("usage: ::qm::call id ?field ...?", -1));
    return TCL_ERROR;
  }
  auto it = r.callbacks.find(id);
  // An id with no entry is not an error: a script may fire again after its callback was forgotten.
  if (it == r.callbacks.end()) return TCL_OK;
  if (!widget_exists(in, it->second.owner)) {
    r.callbacks.erase(it);  // its widget is gone: it can never run again
    return TCL_OK;
  }
  // Copied out: the callback may destroy its own widget or register others.
  Callback cb = it->second;
  // A timer's entry goes before it runs, not after: the callback may register others, which can
  // rehash the table and invalidate the iterator. From here on only the copy is used.
  if (cb.once) r.callbacks.erase(it);
  bool stop = false;
  if (auto* action = std::get_if<Action>(&cb.fn)) {
    guarded(cb.once ? "timer" : "command", [&] {
      (*action)();
      return false;
    });
  } else {
    Fields fields;
    // Words 0 and 1 are the command name and the id. A call "::qm::call 12 40 7" therefore has
    // objc 4 and gives the Handler the two fields "40" and "7".
    for (int i = 2; i < objc; ++i) {
      int n = 0;
      const char* b = Tcl_GetStringFromObj(objv[i], &n);
      fields.push_back(from_tcl(b, n));
    }
    stop = guarded("binding", [&] { return std::get<Handler>(cb.fn)(fields); });
  }
  // Whatever the callback's own Tcl commands left as a result must not become the result of this
  // command. TCL_BREAK then acts like "break" in a binding script.
  Tcl_ResetResult(in);
  return stop ? TCL_BREAK : TCL_OK;
}

// The background-error handler: ::qm::bgerror message options
int bgerror_cmd(ClientData, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) {
  std::string message, info;
  if (objc >= 2) {
    int n = 0;
    const char* b = Tcl_GetStringFromObj(objv[1], &n);
    message = from_tcl(b, n);
  }
  if (objc >= 3) {
    // The key is held across the lookup and released after it. The value found still belongs to
    // the dictionary and is not released here. If the options are no dictionary, info stays empty
    // and the reset below clears the lookup's error.
    Tcl_Obj* key = Tcl_NewStringObj("-errorinfo", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* v = nullptr;
    if (Tcl_DictObjGet(in, objv[2], key, &v) == TCL_OK && v) {
      int n = 0;
      const char* b = Tcl_GetStringFromObj(v, &n);
      info = from_tcl(b, n);
    }
    Tcl_DecrRefCount(key);
  }
  report("Tcl callback", message, info);
  Tcl_ResetResult(in);
  return TCL_OK;
}

// A posted call, allocated by Tcl and freed by Tcl after it ran.
struct PostEvent {
  // Must stay the first member: Tcl knows only the Tcl_Event and post_proc casts its address back
  // to the whole struct. Tcl frees the memory without running destructors, so the action is a
  // plain pointer that post_proc deletes.
  Tcl_Event header;
  Action* fn;
};

// Returning 0 leaves the event in the queue for a later pass; returning 1 tells Tcl that it is
// done and may be freed.
int post_proc(Tcl_Event* ev, int flags) {
  // Runs where a zero-delay timer would: not in an idle-only pass.
  if (!(flags & TCL_TIMER_EVENTS)) return 0;
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  std::unique_ptr<Action> fn(pe->fn);
  pe->fn = nullptr;
  if (fn) guarded("posted call", [&] {
      (*fn)();
      return false;
    });
  return 1;
}

long add_callback(const std::string& owner, std::variant<Action, Handler> fn, bool once) {
  auto& r = rt();
  long id = ++r.next_callback;
  r.callbacks.emplace(id, Callback{owner, std::move(fn), once});
  return id;
}

// A tag such as ".list4" is a widget path and becomes the owner. A class tag such as "Text", or
// "all", has no single widget behind it, so its callback has no owner.
std::string owner_of_tag(const std::string& tag) { return !tag.empty() && tag[0] == '.' ? tag : std::string(); }

void set_var(Tcl_Interp* in, const char* name, Tcl_Obj* value) {
  if (!Tcl_SetVar2Ex(in, name, nullptr, value, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) throw_tcl_error(in);
}

}  // namespace

// --- values ------------------------------------------------------------------

Value::Value(std::string_view text) {
  // Each Value owns one reference to its Tcl object. Those counts are not protected between
  // threads, so a Value must be made, copied and destroyed on the main thread; work posted from
  // other threads should carry plain strings.
  assert_main();
  obj_ = to_tcl(text);
  Tcl_IncrRefCount(obj_);
}
Value::Value(const char* text) : Value(std::string_view(text)) {}
Value::Value(const std::string& text) : Value(std::string_view(text)) {}
Value::Value(int n) : Value(static_cast<long long>(n)) {}
Value::Value(long n) : Value(static_cast<long long>(n)) {}
Value::Value(long long n) {
  assert_main();
  obj_ = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(n));
  Tcl_IncrRefCount(obj_);
}
Value::Value(double x) {
  assert_main();
  obj_ = Tcl_NewDoubleObj(x);
  Tcl_IncrRefCount(obj_);
}
Value Value::list(std::vector<Value> items) {
  assert_main();
  // Borrowed pointers are enough here: the new list takes its own reference to each element before
  // items is destroyed.
  std::vector<Tcl_Obj*> objs;
  objs.reserve(items.size());
  for (const Value& v : items) objs.push_back(v.obj_);
  Value out;
  out.obj_ = Tcl_NewListObj(static_cast<int>(objs.size()), objs.data());
  Tcl_IncrRefCount(out.obj_);
  return out;
}
Value Value::wrap(Tcl_Obj* obj) {
  assert_main();
  Value out;
  out.obj_ = obj;
  Tcl_IncrRefCount(out.obj_);
  return out;
}
Value::Value(const Value& other) : obj_(other.obj_) {
  if (obj_) Tcl_IncrRefCount(obj_);
}
Value& Value::operator=(const Value& other) {
  // The new object is taken before the old one is released. In the other order, assigning a Value
  // to itself could free the object it is about to keep.
  if (other.obj_) Tcl_IncrRefCount(other.obj_);
  if (obj_) Tcl_DecrRefCount(obj_);
  obj_ = other.obj_;
  return *this;
}
Value::~Value() {
  if (obj_) Tcl_DecrRefCount(obj_);
}
std::string Value::text() const {
  int n = 0;
  const char* b = Tcl_GetStringFromObj(obj_, &n);
  return from_tcl(b, n);
}
std::vector<std::string> Value::elements() const {
  int n = 0;
  Tcl_Obj** items = nullptr;
  // Reads the text by Tcl's list rules: "{a b} c" gives "a b" and "c", and an empty text gives no
  // elements. A malformed list throws. The array belongs to the list object, so each element is
  // copied out.
  if (Tcl_ListObjGetElements(interp(), obj_, &n, &items) != TCL_OK) throw_tcl_error(interp());
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    int len = 0;
    const char* b = Tcl_GetStringFromObj(items[i], &len);
    out.push_back(from_tcl(b, len));
  }
  return out;
}
long long Value::integer() const {
  Tcl_WideInt v = 0;
  if (Tcl_GetWideIntFromObj(interp(), obj_, &v) != TCL_OK) throw_tcl_error(interp());
  return static_cast<long long>(v);
}
double Value::real() const {
  double v = 0;
  if (Tcl_GetDoubleFromObj(interp(), obj_, &v) != TCL_OK) throw_tcl_error(interp());
  return v;
}

// --- text crossing ---------------------------------------------------------

Tcl_Obj* to_tcl(std::string_view utf8) {
  // The returned object has no reference yet; the caller must take one or hand it to something
  // that does. Plain ASCII is the same in both forms and skips the encoder.
  if (ascii_only(utf8.data(), utf8.size())) return Tcl_NewStringObj(utf8.data(), static_cast<int>(utf8.size()));
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(rt().utf8, utf8.data(), static_cast<int>(utf8.size()), &ds);
  Tcl_Obj* o = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return o;
}

std::string from_tcl(const char* bytes, int length) {
  if (length < 0) length = static_cast<int>(std::char_traits<char>::length(bytes));
  // Before start() has set the encoding, the pointer used below is null, which Tcl reads as the
  // system encoding. Messages of an early failure can thus still be converted.
  if (ascii_only(bytes, static_cast<std::size_t>(length))) return std::string(bytes, static_cast<std::size_t>(length));
  Tcl_DString ds;
  Tcl_UtfToExternalDString(rt().utf8, bytes, length, &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

// --- start-up ----------------------------------------------------------------

namespace {

constexpr const char* kTclLibrary = "libtcl8.6.so";
constexpr const char* kTkLibrary = "libtk8.6.so";

// A library of the toolkit, by its fixed name through the system's search
// path; global, since Tk resolves Tcl's functions through it. Never unloaded.
void* open_library(const char* soname) {
  // RTLD_NOW makes unresolved functions fail here, where the failure becomes ToolkitMissing, and
  // not at some later call.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw ToolkitMissing(std::string("cannot load ") + soname + ": " + (why ? why : "not found"), "");
  }
  return handle;
}

template <class Fn>
Fn symbol(void* handle, const char* soname, const char* name) {
  void* sym = ::dlsym(handle, name);
  if (!sym) throw ToolkitMissing(std::string("cannot load ") + soname + ": " + name + " not found", "");
  return reinterpret_cast<Fn>(sym);
}

}  // namespace

void start() { start(assetpath::program_dir()); }

void start(const std::optional<fs::path>& program_dir) {
  auto& r = rt();
  // A second start does nothing. The flag is set only after both libraries are up and the two
  // commands are registered.
  if (r.started) return;
  // The program folder's script libraries, read when Tcl and Tk initialise.
  // Where the folder carries one, it is the only one tried: a broken copy is
  // reported, never covered by whatever another installation has.
  std::optional<fs::path> tcl_dir, tk_dir;
  if (program_dir) {
    std::error_code ec;
    // The error_code form does not throw: a folder that cannot be examined counts as absent, and
    // Tcl then searches in its own way.
    if (fs::is_directory(*program_dir / "tcl", ec)) tcl_dir = *program_dir / "tcl";
    if (fs::is_directory(*program_dir / "tk", ec)) tk_dir = *program_dir / "tk";
    if (tcl_dir) ::setenv("TCL_LIBRARY", tcl_dir->c_str(), 1);
    if (tk_dir) ::setenv("TK_LIBRARY", tk_dir->c_str(), 1);
  }
  // Tcl and Tk are loaded here, not when the program starts: the command
  // line never maps them (nor the X libraries they bring). Every call below
  // goes through their stub tables once these are set.
  void* tcl = open_library(kTclLibrary);
  // Looked up by name because the stub table does not exist before Tcl_InitStubs, which itself
  // needs an interpreter. Tcl_FindExecutable comes first, since it initialises the library that
  // Tcl_CreateInterp relies on.
  const auto find_executable = symbol<void (*)(const char*)>(tcl, kTclLibrary, "Tcl_FindExecutable");
  const auto create_interp = symbol<Tcl_Interp* (*)()>(tcl, kTclLibrary, "Tcl_CreateInterp");
  find_executable("/proc/self/exe");
  Tcl_Interp* in = create_interp();
  // On failure the stub table is not usable, so the message is built here and not read from the
  // interpreter.
  if (!Tcl_InitStubs(in, "8.6", 0)) throw ToolkitMissing(std::string(kTclLibrary) + " is not Tcl 8.6", "");
  r.interp = in;
  // Whichever thread calls start() becomes the main thread for the rest of the process.
  r.main_id = std::this_thread::get_id();
  r.main_tid = Tcl_GetCurrentThread();
  if (tcl_dir) set_var(in, "tcl_library", Tcl_NewStringObj(tcl_dir->c_str(), -1));
  if (tk_dir) set_var(in, "tk_library", Tcl_NewStringObj(tk_dir->c_str(), -1));
  if (Tcl_Init(in) != TCL_OK) {
    std::string message = result_text(in);
    throw ToolkitMissing(std::move(message), error_info(in));
  }
  // File names are UTF-8 whatever the locale says.
  Tcl_SetSystemEncoding(in, "utf-8");
  r.utf8 = Tcl_GetEncoding(in, "utf-8");
  // Tk reads ::argv for its own options (-display, -use): it gets none.
  set_var(in, "argv", Tcl_NewListObj(0, nullptr));
  set_var(in, "argc", Tcl_NewIntObj(0));
  set_var(in, "argv0", Tcl_NewStringObj("quillmarr", -1));
  void* tk = open_library(kTkLibrary);
  const auto tk_init = symbol<int (*)(Tcl_Interp*)>(tk, kTkLibrary, "Tk_Init");
  // Needed by name because Tk's stub table is filled only after Tk_Init has succeeded, while the
  // failure branch below must already ask for the main window.
  const auto tk_main_window = symbol<Tk_Window (*)(Tcl_Interp*)>(tk, kTkLibrary, "Tk_MainWindow");
  if (tk_init(in) != TCL_OK) {
    // Tk opens the display before it reads its script library: with a main
    // window in place, the library is what failed.
    std::string message = result_text(in);
    std::string info = error_info(in);
    // Two kinds of failure are kept apart: a broken or absent script library throws
    // ToolkitMissing, while a display that cannot be opened leaves no main window and throws
    // TclError. gui::main() passes the first on and turns the second into a pyc::Error.
    if (tk_main_window(in) != nullptr || message.find("usable tk.tcl") != std::string::npos)
      throw ToolkitMissing(std::move(message), std::move(info));
    throw TclError(std::move(message), std::move(info));
  }
  if (!Tk_InitStubs(in, "8.6", 0)) throw ToolkitMissing(result_text(in), error_info(in));
  Tcl_CreateObjCommand(in, "::qm::call", call_cmd, nullptr, nullptr);
  Tcl_CreateObjCommand(in, "::qm::bgerror", bgerror_cmd, nullptr, nullptr);
  // Must come before the eval() calls below, whose Values assert the main thread and so need this
  // flag. From here on post() accepts calls from other threads as well.
  r.started = true;
  // No other client of the display may run scripts in this process: deleting
  // the command also withdraws the application's name from the display.
  eval({"rename", "send", ""});
  eval({"interp", "bgerror", "", "::qm::bgerror"});
}

bool started() noexcept { return rt().started; }

Tcl_Interp* interp() {
  assert_main();
  return rt().interp;
}

bool on_main_thread() noexcept {
  auto& r = rt();
  return r.started && std::this_thread::get_id() == r.main_id;
}

// --- commands ------------------------------------------------------------------

Value call(const std::vector<Value>& words) {
  assert_main();
  Tcl_Interp* in = rt().interp;
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  // Each word reaches Tcl as one finished argument and is not parsed again, so a file name like "a
  // [b] $c.docx" needs no quoting. The vector of Values keeps the objects alive during the
  // evaluation.
  for (const Value& w : words) objv.push_back(w.obj());
  if (Tcl_EvalObjv(in, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) == TCL_ERROR)
    throw_tcl_error(in);
  // The result is held by a reference before the reset, which would otherwise discard it.
  Value out = Value::wrap(Tcl_GetObjResult(in));
  Tcl_ResetResult(in);
  return out;
}

Value call(std::initializer_list<Value> words) { return call(std::vector<Value>(words)); }

std::string eval(std::initializer_list<Value> words) { return call(words).text(); }

Value command(const std::string& owner, Action fn) {
  long id = add_callback(owner, std::move(fn), false);
  // The list, for example "::qm::call 7", serves as a widget's command option. Its entry stays in
  // the table until the script fires after the owner is gone.
  return Value::list({"::qm::call", id});
}

void bind(const std::string& tag, const std::string& sequence, const std::vector<std::string>& fields,
          Handler fn, bool add) {
  long id = add_callback(owner_of_tag(tag), std::move(fn), false);
  // With id 12 and the fields "%x" and "%y" the script is "::qm::call 12 %x %y", and Tk fills in
  // the values at each event. A leading "+" adds to the tag's existing binding; without it the
  // binding is replaced.
  std::string script = add ? "+::qm::call " : "::qm::call ";
  script += std::to_string(id);
  for (const std::string& f : fields) script += " " + f;
  call({"bind", tag, sequence, script});
}

void after(const std::string& owner, int ms, Action fn) {
  // If the owner is destroyed before the time is up, the timer still fires, but call_cmd drops it
  // without running the action.
  long id = add_callback(owner, std::move(fn), true);
  call({"after", ms, Value::list({"::qm::call", id})});
}

std::string child(const std::string& parent, std::string_view name) {
  // Makes a name only, not a widget. The root "." contributes nothing, so "." and "btn" give
  // ".btn1", and ".frm2" and "btn" might give ".frm2.btn3". One counter serves all parents, so a
  // name does not come back after its widget is destroyed.
  std::string out = parent == "." ? std::string() : parent;
  out += ".";
  out += name;
  out += std::to_string(++rt().next_child);
  return out;
}

// --- the queue and the loop ------------------------------------------------------

void post(Action fn) {
  auto& r = rt();
  // The check and the queueing share the lock under which main_loop closes the queue, so nothing
  // is queued once it is closed. An accepted call may still arrive too late for the loop to run
  // it.
  std::lock_guard<std::mutex> lock(r.queue_mu);
  if (!r.started || r.queue_closed) throw QueueClosed();
  // Allocated with ckalloc because Tcl frees the event with its own allocator.
  auto* ev = reinterpret_cast<PostEvent*>(ckalloc(sizeof(PostEvent)));
  ev->header.proc = post_proc;
  ev->header.nextPtr = nullptr;
  ev->fn = new Action(std::move(fn));
  // Queued at the tail, so calls of one thread run in the order they were posted: a step's
  // completion comes before the _set_running(false) that _guarded_step posts after it. The alert
  // wakes a main loop that is asleep waiting for events.
  Tcl_ThreadQueueEvent(r.main_tid, &ev->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(r.main_tid);
}

void post_unless_closed(Action fn) {
  try {
    post(std::move(fn));
  } catch (const QueueClosed&) {
    // the window is gone
  }
}

bool pump(const std::function<bool()>& done, int timeout_ms) {
  assert_main();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before the clock, so one that already holds gives true even with a
  // timeout of 0. The deadline is looked at only between events, so a long callback can overrun
  // it.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // With no event ready, a pause of one millisecond keeps the wait from using a whole processor.
    if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int main_loop() {
  assert_main();
  auto& r = rt();
  // Returns when the last main window is destroyed, whether by the user or by request_exit.
  Tk_MainLoop();
  {
    std::lock_guard<std::mutex> lock(r.queue_mu);
    r.queue_closed = true;
  }
  return r.exit_status.value_or(0);
}

void run_and_exit() {
  int status = main_loop();
  // Flushed by hand, since _Exit skips the flushing that a normal exit does.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Detached workers may still run: no static destructor may run under them.
  std::_Exit(status);
}

// --- standard dialogs ------------------------------------------------------------

namespace {

// tk_getOpenFile's words for the given title, file types and folder.
std::vector<Value> open_dialog_words(const std::string& parent, const std::string& title,
                                     const std::vector<FileType>& types, const std::string& initial_dir,
                                     const char* command = "tk_getOpenFile") {
  std::vector<Value> type_list;
  for (const FileType& t : types) {
    std::vector<Value> pats(t.patterns.begin(), t.patterns.end());
    type_list.push_back(Value::list({t.label, Value::list(pats)}));
  }
  std::vector<Value> words = {command, "-parent", parent, "-title", title};
  // Empty types or an empty folder leave their options out, so Tk uses its own defaults instead of
  // receiving an empty value.
  if (!type_list.empty()) {
    words.push_back("-filetypes");
    words.push_back(Value::list(type_list));
  }
  if (!initial_dir.empty()) {
    words.push_back("-initialdir");
    words.push_back(initial_dir);
  }
  return words;
}

}  // namespace

std::vector<std::string> Dialogs::open_files(const std::string& parent, const std::string& title,
                                             const std::vector<FileType>& types, const std::string& initial_dir) {
  std::vector<Value> words = open_dialog_words(parent, title, types, initial_dir);
  words.push_back("-multiple");
  words.push_back(1);
  // With -multiple the answer is a Tcl list, so paths that contain spaces stay whole. A cancelled
  // dialog gives an empty vector.
  return call(words).elements();
}

std::optional<std::string> Dialogs::open_file(const std::string& parent, const std::string& title,
                                              const std::vector<FileType>& types, const std::string& initial_dir) {
  // Without -multiple the answer is the bare path, so it is read as text and not split as a list.
  // Tk answers a cancelled dialog with an empty text, which becomes nullopt.
  std::string file = call(open_dialog_words(parent, title, types, initial_dir)).text();
  if (file.empty()) return std::nullopt;
  return file;
}

std::optional<std::string> Dialogs::save_file(const std::string& parent, const std::string& title,
                                              const std::string& initial_file, const std::string& initial_dir,
                                              const std::string& default_ext, const std::vector<FileType>& types) {
  std::vector<Value> words = open_dialog_words(parent, title, types, initial_dir, "tk_getSaveFile");
  for (Value v : {Value("-initialfile"), Value(initial_file), Value("-defaultextension"), Value(default_ext)})
    words.push_back(v);
  std::string file = call(words).text();
  if (file.empty()) return std::nullopt;
  return file;
}

std::optional<std::string> Dialogs::choose_directory(const std::string& parent, const std::string& title,
                                                     const std::string& initial_dir) {
  std::vector<Value> words = {"tk_chooseDirectory", "-parent", parent, "-title", title};
  if (!initial_dir.empty()) {
    words.push_back("-initialdir");
    words.push_back(initial_dir);
  }
  std::string dir = call(words).text();
  if (dir.empty()) return std::nullopt;
  return dir;
}

void Dialogs::info(const std::string& parent, const std::string& title, const std::string& message) {
  call({"tk_messageBox", "-parent", parent, "-title", title, "-message", message, "-icon", "info", "-type", "ok"});
}

void Dialogs::error(const std::string& parent, const std::string& title, const std::string& message) {
  call({"tk_messageBox", "-parent", parent, "-title", title, "-message", message, "-icon", "error", "-type", "ok"});
}

bool Dialogs::yes_no(const std::string& parent, const std::string& title, const std::string& message) {
  return call({"tk_messageBox", "-parent", parent, "-title", title, "-message", message, "-icon", "question",
               "-type", "yesno"})
             .text() == "yes";
}

Dialogs& dialogs() {
  auto& r = rt();
  // Made at first use, so a replacement set earlier is the one used. Setting null brings the
  // standard dialogs back at the next call. A reference obtained here ends when set_dialogs
  // replaces the object.
  if (!r.dialogs) r.dialogs = std::make_unique<Dialogs>();
  return *r.dialogs;
}

void set_dialogs(std::unique_ptr<Dialogs> d) { rt().dialogs = std::move(d); }

// --- Tk variables -------------------------------------------------------------------

void TkVar::create(std::string name, const Value& initial) {
  // The name must be stored before set() uses it. call() evaluates at global level, so this is a
  // global Tcl variable that widgets can share.
  name_ = std::move(name);
  set(initial);
}
std::string TkVar::get() const { return call({"set", name_}).text(); }
// Tcl decides what counts as true: "1", "true", "yes" and "on" do. With -strict an empty text is
// false; without it, it would pass as true.
bool TkVar::get_bool() const { return call({"string", "is", "true", "-strict", get()}).text() == "1"; }
void TkVar::set(const Value& v) { call({"set", name_, v}); }

}  // namespace gui
