// The feedback window and its sender: the input checked, one HTTPS POST to
// the maker's endpoint, and when that fails a mail link handed to xdg-open.
// Nothing typed is logged or kept beyond the window's life.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "gui.hpp"
#include "ondemand.hpp"
#include "pyc/re.hpp"
#include "pyc/text.hpp"
#include "update_check.hpp"

// Builds the feedback dialog in Tk and carries what was typed from its submit button to a delivery
// result. The button's handler calls _feedback_deliver, which trims and checks the input, tries
// _feedback_post and, if that gives false, calls _feedback_mailto; the returned word picks the
// status line. The target is a value kept by the window object, so the static delivery functions
// touch no window state and report a late opener failure through the OpenFailed callback. That
// callback may run on a detached thread, so it posts to the main loop instead of touching widgets
// itself.
extern char** environ;

namespace gui {

namespace {

using Json = pyc::json::Json;

// A long because easy_setopt is variadic and CURLOPT_CONNECTTIMEOUT reads a long. watch_progress
// uses the same value for stalls.
constexpr long kStepTimeoutS = 8;                // connecting, and a read or send without progress
constexpr std::size_t kMaxAnswer = 1024 * 1024;  // bytes of the answer read at most
constexpr std::string_view kFeedbackPath = "/api/feedback";
constexpr std::string_view kMailSubject = "Quillmarr·导师版 用户反馈";

using Easy = std::unique_ptr<CURL, decltype(ondemand::Curl::easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(ondemand::Curl::slist_free_all)>;
using Url = std::unique_ptr<CURLU, decltype(ondemand::Curl::url_cleanup)>;
using CurlText = std::unique_ptr<char, decltype(ondemand::Curl::free)>;

// Appends `line` to the list `l`; false when there is no memory for it.
bool append(Slist& l, const char* line) {
  // slist_append gives null on failure and leaves the old list as it was, so `l` still owns and
  // later frees it.
  curl_slist* grown = ondemand::curl().slist_append(l.get(), line);
  if (!grown) return false;
  // Appending to a non-empty list gives back the same head pointer. Without the release, reset
  // would free the very list it is about to hold.
  l.release();
  l.reset(grown);
  return true;
}

// What one request has read so far and when it last moved.
struct Transfer {
  std::string body;
  bool too_big = false;
  // -1 is a count libcurl does not report, so the first progress call, even with 0 and 0, counts
  // as movement and restarts the clock.
  curl_off_t last_down = -1, last_up = -1;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
};

// libcurl's write callback, called for successive pieces of the answer's body. Returning any
// number other than `len` makes easy_perform fail.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // The limit itself is still accepted: with 1,048,000 bytes held, a piece of 576 fits exactly
  // (1,048,576), while one of 577 sets too_big and is dropped whole.
  if (t->body.size() + len > kMaxAnswer) {
    t->too_big = true;
    return 0;  // ends the request
  }
  t->body.append(data, len);
  return len;
}

// Ends the request once neither direction has moved for kStepTimeoutS
// (libcurl's low-speed limit would also end a slow but moving answer).
int watch_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  // libcurl also calls this while nothing moves, which is what lets a stall be noticed. A non-zero
  // return aborts the transfer, so easy_perform fails.
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (dlnow != t->last_down || ulnow != t->last_up) {
    t->last_down = dlnow;
    t->last_up = ulnow;
    t->last_progress = now;
    return 0;
  }
  // Example: if the counters last changed at second 3, calls up to second 11 give 0 and the first
  // one after it gives 1. Time spent connecting counts too, as no bytes move then.
  return now - t->last_progress > std::chrono::seconds(kStepTimeoutS) ? 1 : 0;
}

// Python's truth of a JSON value.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  // Only the empty string is false; the texts "false" and "0" are true.
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// Starts `argv` with its streams on /dev/null; the child's pid, or -1 when it
// cannot be started.
pid_t start_opener(const std::vector<std::string>& argv) {
  // The caller must wait for the returned pid, otherwise the ended child stays as a zombie.
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added, so streams 0 to 2 are already open when
  // everything from 3 up is closed. The opener thus inherits none of this process's files or
  // sockets.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A blocked-signal mask and ignored signals survive an exec. Both are reset so the opener starts
  // with nothing blocked and default handling, whatever this process has set.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  // The pointers refer into `argv`'s own strings, which outlive the spawn call; the const_cast
  // only meets the C signature.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Searches PATH for the program. An error comes back as the return value, not through errno, and
  // `pid` is meaningful only when that value is 0.
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

}  // namespace

// Gives an empty string for a missing, unparsable or non-https base, which _feedback_post takes as
// "send nothing". Otherwise it keeps the base's host and port and replaces the rest.
std::string App::FEEDBACK_ENDPOINT() {
  if (update_check::API_BASE.empty()) return {};
  Url u(ondemand::curl().url(), ondemand::curl().url_cleanup);
  if (!u) return {};
  const std::string base(update_check::API_BASE);
  if (ondemand::curl().url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return {};
  char* raw = nullptr;
  if (ondemand::curl().url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK || !raw) return {};
  const CurlText scheme(raw, ondemand::curl().free);
  if (pyc::ascii_lower(scheme.get()) != "https") return {};
  const std::string path(kFeedbackPath);
  // The path is replaced, not extended: a base path of "/v1" ends as "/api/feedback", not
  // "/v1/api/feedback".
  ondemand::curl().url_set(u.get(), CURLUPART_PATH, path.c_str(), 0);
  // A null value removes a part. Query, fragment and login data of the base must not travel with
  // the feedback request.
  ondemand::curl().url_set(u.get(), CURLUPART_QUERY, nullptr, 0);
  ondemand::curl().url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  ondemand::curl().url_set(u.get(), CURLUPART_USER, nullptr, 0);
  ondemand::curl().url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  // `scheme` owns the earlier string, so the pointer is cleared before being used for a second
  // result with its own owner.
  raw = nullptr;
  if (ondemand::curl().url_get(u.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK || !raw) return {};
  const CurlText full(raw, ondemand::curl().free);
  return full.get();
}

App::FeedbackTarget App::_window_feedback_target() {
  FeedbackTarget t;
  t.endpoint = FEEDBACK_ENDPOINT();
  return t;
}

bool App::_is_valid_email(std::string_view email) {
  static const pyc::re::Pattern kEmail(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  if (email.empty() || email.find('@') == std::string_view::npos) return false;
  try {
    return kEmail.match(email).has_value();
  } catch (const std::exception&) {
    return false;  // not UTF-8
  }
}

// Blocks until the request ends, at most target.total_timeout_ms. False covers every failure
// alike, exceptions included, and makes _feedback_deliver turn to the mail link.
bool App::_feedback_post(const std::string& email, const std::string& message, const std::string& version,
                         const FeedbackTarget& target) {
  try {
    if (target.endpoint.empty()) return false;  // no endpoint built in: no request
    Json req = Json::object();
    req["email"] = email;
    req["message"] = message;
    req["app"] = std::string(update_check::DEFAULT_PRODUCT);
    req["version"] = version;
    const std::string body = pyc::json::dumps(req, {.ensure_ascii = true});
    // libcurl's global set-up has to come before the first easy handle.
    update_check::global_init();
    Easy h(ondemand::curl().easy_init(), ondemand::curl().easy_cleanup);
    if (!h) return false;
    Slist headers(nullptr, ondemand::curl().slist_free_all);
    // Host and Content-Length besides these two; libcurl's Accept and Expect go.
    for (const char* line : {"Content-Type: application/json", "Accept:", "Expect:"})
      if (!append(headers, line)) return false;
    // Like `headers`, `body` and `t`, this list is used by libcurl through a bare pointer, so it
    // has to live until easy_perform has returned.
    Slist resolve(nullptr, ondemand::curl().slist_free_all);
    for (const std::string& entry : target.resolve)
      if (!append(resolve, entry.c_str())) return false;
    const std::string agent = "vbk-mentor/" + version;
    Transfer t;
    CURL* c = h.get();
    ondemand::curl().easy_setopt(c, CURLOPT_URL, target.endpoint.c_str());
    // Keeps libcurl from using signals for its time-outs, which would reach the whole
    // multi-threaded process.
    ondemand::curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    ondemand::curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    ondemand::curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // a 3xx is an answer, and not a delivery
    ondemand::curl().easy_setopt(c, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy the data; `body` must stay unchanged until the request is over.
    ondemand::curl().easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    ondemand::curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    ondemand::curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    ondemand::curl().easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    ondemand::curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kStepTimeoutS);
    ondemand::curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, target.total_timeout_ms);
    // The progress callback is off by default; without this 0 watch_progress would not be called
    // and a stalled transfer would last until the total time-out.
    ondemand::curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    ondemand::curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &watch_progress);
    ondemand::curl().easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Refuses an answer whose announced length is over the limit; collect counts the bytes that
    // really arrive, for answers that announce none.
    ondemand::curl().easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswer));
    ondemand::curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    ondemand::curl().easy_setopt(c, CURLOPT_WRITEDATA, &t);
    ondemand::curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    ondemand::curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (target.ca_file) {
      ondemand::curl().easy_setopt(c, CURLOPT_CAINFO, target.ca_file->c_str());
      // Clearing the directory as well leaves ca_file as the one source of trusted certificates.
      ondemand::curl().easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    if (resolve) ondemand::curl().easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    if (ondemand::curl().easy_perform(c) != CURLE_OK || t.too_big) return false;
    long status = 0;
    ondemand::curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // 204 passes; a 302, not followed here, fails.
    if (status < 200 || status > 299) return false;
    // An answer that is no JSON (an empty one included) still means it arrived.
    const std::optional<Json> answer = pyc::valid_utf8(t.body) ? pyc::json::loads(t.body) : std::nullopt;
    if (!answer) return true;
    // A JSON answer that is a list, a text or a number is no confirmation, unlike an answer that
    // is no JSON.
    if (!answer->is_object()) return false;
    const auto ok = answer->find("ok");
    // With a 2xx status, {} and {"ok": 1} mean delivered, {"ok": false} and {"ok": null} do not.
    return ok == answer->end() || truthy(*ok);
  } catch (...) {
    return false;
  }
}

std::string App::_feedback_mail_link(const std::string& email, const std::string& message) {
  const std::string body = email.empty() ? message : "From: " + email + "\n\n" + message;
  // Both values are quoted because a raw "&" typed by the user would begin another field of the
  // link.
  return "mailto:" + std::string(ABOUT_MAIL) + "?subject=" + update_check::_quote(kMailSubject) +
         "&body=" + update_check::_quote(body);
}

void App::_feedback_mailto(const std::string& email, const std::string& message, const OpenFailed& open_failed) {
  // A throwing callback must not escape, since _feedback_mailto promises not to throw.
  auto failed = [&open_failed] {
    try {
      if (open_failed) open_failed();
    } catch (...) {
    }
  };
  try {
    // One argument, no shell; the link begins "mailto:", so it reads as no option.
    const pid_t pid = start_opener({"xdg-open", _feedback_mail_link(email, message)});
    if (pid < 0) {
      failed();
      return;
    }
    // The opener's status is awaited here, never on the window's thread.
    std::thread([pid, open_failed] {
      // This thread outlives the call, so it holds its own copies of the pid and the callback.
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      // An opener killed by a signal counts as a failure too, not just one with a non-zero exit
      // status.
      if (!(WIFEXITED(st) && WEXITSTATUS(st) == 0) && open_failed) {
        try {
          open_failed();
        } catch (...) {
        }
      }
    }).detach();
  } catch (...) {
    failed();
  }
}

// The first word is "invalid_email", "empty", "sent" or "mailto"; the second is always empty.
// "mailto" says that the post did not succeed, not that the mail program opened: that failure
// arrives through `open_failed`.
std::pair<std::string, std::string> App::_feedback_deliver(const std::optional<std::string>& email,
                                                           const std::optional<std::string>& message,
                                                           const std::optional<std::string>& version,
                                                           const FeedbackTarget& target,
                                                           const OpenFailed& open_failed) {
  try {
    const std::string e = pyc::strip(email.value_or(""));
    const std::string m = pyc::strip(message.value_or(""));
    // The address is checked first, so a bad address with an empty message gives "invalid_email".
    // An empty address is allowed.
    if (!e.empty() && !_is_valid_email(e)) return {"invalid_email", ""};
    if (m.empty()) return {"empty", ""};
    if (_feedback_post(e, m, version.value_or(""), target)) return {"sent", ""};
    _feedback_mailto(e, m, open_failed);
  } catch (...) {
    // a text that is no UTF-8 cannot be trimmed or sent: the mail fallback's answer
  }
  return {"mailto", ""};
}

void App::_feedback_dialog() {
  if (hooks_.feedback_dialog) {
    hooks_.feedback_dialog(*this);
    return;
  }
  const std::string top = child(root, "feedback");
  call({"toplevel", top});
  call({"wm", "title", top, "意见反馈 · Quillmarr·导师版"});
  call({top, "configure", "-background", PAPER});
  call({"wm", "transient", top, root});
  try {
    call({"grab", "set", top});
  } catch (const TclError&) {
    // not viewable yet, or another grab holds: the window is simply not modal
  }
  const std::string body = child(top, "body");
  call({"frame", body, "-background", PAPER, "-padx", 22, "-pady", 18});
  call({"pack", body, "-fill", "both", "-expand", 1});
  auto place = [](const std::string& w, int above, int below) {
    call({"pack", w, "-fill", "x", "-pady", Value::list({above, below})});
  };
  auto label = [&](const std::string& text, std::string_view fg, std::string_view role, bool wraps, int above,
                   int below) {
    const std::string l = child(body, "l");
    std::vector<Value> words = {"label",       l,  "-text", text,       "-background", PAPER,
                                "-foreground", fg, "-font", font(role), "-anchor",     "w"};
    if (wraps) {
      for (Value v : {Value("-justify"), Value("left"), Value("-wraplength"), Value(420)}) words.push_back(v);
    }
    call(words);
    place(l, above, below);
    return l;
  };
  label("遇到什么问题，或有什么想让我们改的？写下来，我们看得到。", MUTED, F_SMALL, true, 0, 0);
  label("邮箱（选填，方便我们回复您）", INK, F_SMALL, false, 14, 4);
  const std::string email = child(body, "email");
  call({"entry", email, "-font", font(F_SMALL), "-width", 46, "-relief", "solid", "-borderwidth", 1});
  place(email, 0, 0);
  label("反馈内容（必填）", INK, F_SMALL, false, 14, 4);
  const std::string text = child(body, "message");
  call({"text", text, "-foreground", INK, "-background", PAPER, "-font", font(F_SMALL), "-width", 46, "-height", 7,
        "-relief", "solid", "-borderwidth", 1, "-wrap", "word"});
  place(text, 0, 0);
  label("我们只收反馈内容，不读取也不上传您的论文。", MUTED, F_FOOT, true, 10, 0);
  const std::string status = child(body, "status");
  call({"label", status, "-text", "", "-background", PAPER, "-foreground", ERRC, "-font", font(F_FOOT), "-anchor", "w",
        "-wraplength", 420});
  place(status, 6, 0);
  const std::string row = child(body, "buttons");
  call({"frame", row, "-background", PAPER});
  place(row, 14, 0);

  // The handlers run after this function has returned, so they capture widget paths by value.
  auto show = [status](const std::string& s, std::string_view color) {
    call({status, "configure", "-text", s, "-foreground", color});
  };
  // The opener's failure, from whichever thread saw it, shown while the window is there.
  const OpenFailed open_failed = [top, status] {
    try {
      post([top, status] {
        // The user may close the dialog before the posted call runs, and configuring a destroyed
        // widget would raise a Tcl error.
        if (call({"winfo", "exists", top}).text() != "1") return;
        call({status, "configure", "-text",
              "网络没通，也无法打开邮件客户端；请将反馈发送至 " + std::string(ABOUT_MAIL) + "。", "-foreground", ERRC});
      });
    } catch (const QueueClosed&) {
      // the window is gone
    }
  };
  // Runs as the button's command on the main thread. An opener failure is queued by `open_failed`,
  // so its text comes after the "mailto" line below and replaces it.
  auto submit = [this, top, email, text, show, open_failed] {
    show("", ERRC);
    const std::string e = pyc::strip(call({email, "get"}).text());
    // Tk's "end" includes the newline a text widget always adds, so an untouched box gives "\n";
    // stripping makes that count as empty.
    const std::string m = pyc::strip(call({text, "get", "1.0", "end"}).text());
    const std::string outcome = _feedback_deliver(e, m, std::string(APP_VERSION), _feedback_target, open_failed).first;
    if (outcome == "invalid_email") {
      show("邮箱格式不对，请检查一下（也可留空）。", ERRC);
    } else if (outcome == "empty") {
      show("请先写点什么再提交吧。", ERRC);
    } else if (outcome == "sent") {
      show("已收到，谢谢你。", OKC);
      // The dialog stays for one second so the thanks can be read, then closes itself.
      after(top, 1000, [top] { _drop_dialog(top); });
    } else {
      show("网络没通，已帮你打开邮件客户端，直接发送即可。", MUTED);
    }
  };
  const std::string send = child(row, "send");
  call({"button", send, "-text", "提交反馈", "-background", ACCENT, "-foreground", PAPER, "-font", font(F_SMALL),
        "-relief", "flat", "-padx", 18, "-pady", 6, "-command", command(top, submit)});
  call({"pack", send, "-side", "left"});
  const std::string cancel = child(row, "cancel");
  call({"button", cancel, "-text", "取消", "-background", PAPER, "-foreground", MUTED, "-font", font(F_SMALL),
        "-relief", "flat", "-padx", 14, "-pady", 6, "-command", command(top, [top] { _drop_dialog(top); })});
  call({"pack", cancel, "-side", "left", "-padx", Value::list({10, 0})});
  // Near the main window's corner, kept whole on the screen.
  call({"update", "idletasks"});
  const long long x = call({"winfo", "rootx", root}).integer() + 60;
  const long long y = call({"winfo", "rooty", root}).integer() + 40;
  // The size only helps keep the window on the screen; with `sized` false the result is a bare
  // position. A main window at (200, 100) asks for (260, 140).
  call({"wm", "geometry", top,
        _on_screen_geometry(top, call({"winfo", "reqwidth", top}).integer(), call({"winfo", "reqheight", top}).integer(),
                            x, y, false)});
}

}  // namespace gui
