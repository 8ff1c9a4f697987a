#include "api_server/api_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <iostream>
#include <thread>

#include "assetpath.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/text.hpp"

extern char** environ;

namespace api_server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHealthPath = "/api/health";

Response plain(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::string(text) + "\n";
  return r;
}

Response not_found() { return plain(404, "404 Not Found"); }

// The content type of a file, by its name's extension.
std::string content_type_of(const fs::path& p) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},    {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},  {".png", "image/png"},
      {".jpg", "image/jpeg"},                 {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                  {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},               {".webp", "image/webp"},
      {".woff", "font/woff"},                 {".woff2", "font/woff2"},
  };
  const std::string ext = pyc::ascii_lower(pyc::splitext(p.filename().native()).second);
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

// An HTTP date (RFC 9110 IMF-fixdate), written without the locale.
std::string http_date(std::time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// urllib.parse.unquote as bytes: "%XX" with two hex digits becomes the byte,
// any other "%" stays.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// True when `p` is `root` or lies below it (both resolved).
bool inside(const fs::path& p, const fs::path& root) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *q != *r) return false;
  }
  return true;
}

// The resolved form of `p` when it exists and lies inside `root`.
std::optional<fs::path> resolved_inside(const fs::path& p, const fs::path& root) {
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (ec || !inside(real, root)) return std::nullopt;
  return real;
}

Response file_answer(const fs::path& real) {
  Response r;
  try {
    r.body = pyc::read_file(real);
  } catch (const std::exception&) {
    return not_found();
  }
  r.content_type = content_type_of(real);
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0) r.headers.emplace_back("Last-Modified", http_date(st.st_mtime));
  return r;
}

std::string address_of(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?edition=" + page_edition();
}

}  // namespace

std::string page_edition() { return EDITION == "mentor" ? "advisor" : "student"; }

int pick_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw pyc::os_error(errno, {});
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    const int e = errno;
    ::close(s);
    throw pyc::os_error(e, {});
  }
  ::close(s);
  return ntohs(a.sin_port);
}

std::optional<std::string> find_browser(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c;
  }
  return std::nullopt;
}

std::optional<std::string> find_browser() {
  return find_browser(std::vector<std::string>(BROWSER_CANDIDATES.begin(), BROWSER_CANDIDATES.end()));
}

std::string read_version(const fs::path& program_dir) {
  for (const fs::path& candidate : {program_dir / ".." / "VERSION", program_dir / "VERSION"}) {
    const fs::path p = candidate.lexically_normal();
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    std::string text;
    try {
      text = pyc::read_text_universal(p);
    } catch (const std::exception&) {
      continue;
    }
    if (!pyc::valid_utf8(text)) continue;
    return pyc::lstrip_chars(pyc::strip(text), "v");
  }
  return "unknown";
}

std::string read_version() {
  const auto dir = assetpath::program_dir();
  return dir ? read_version(*dir) : std::string("unknown");
}

Json health_payload(const std::string& version) {
  Json modes = Json::array({"check", "fix", "profile"});
  if (SUPPORTS_ANNOTATE) modes.push_back("annotate");
  Json caps = Json::object();
  caps["modes"] = std::move(modes);
  caps["template_sources"] = Json::array({"docx"});
  caps["specs"] = Json::array();
  caps["refs_reformat"] = false;
  caps["add_comments"] = true;
  caps["batch"] = SUPPORTS_BATCH;
  caps["max_file_mb"] = 200;
  Json data = Json::object();
  data["app"] = "KVQ-Advisor";
  data["version"] = version;
  data["edition"] = EDITION;
  data["edition_label"] = EDITION_LABEL;
  data["lang_default"] = "zh-CN";
  data["engine_ready"] = true;
  data["capabilities"] = std::move(caps);
  Json payload = Json::object();
  payload["ok"] = true;
  payload["data"] = std::move(data);
  return payload;
}

Json health_payload() { return health_payload(read_version()); }

std::string health_body(const Json& payload) { return pyc::json::dumps(payload); }

Handler::Handler(fs::path web_dir, fs::path program_dir, int port)
    : web_dir_(std::move(web_dir)), program_dir_(std::move(program_dir)), port_(port) {}

Response Handler::handle(const Request& request) const {
  if (request.bad_length) return plain(400, "400 Bad Request");
  // A page of another site that rebinds its name to 127.0.0.1 sends its own
  // name as Host: only the server's own names are answered.
  const std::string port = ":" + std::to_string(port_);
  const bool host_ok = request.hosts.size() == 1 && (pyc::ascii_lower(request.hosts[0]) == "127.0.0.1" + port ||
                                                     pyc::ascii_lower(request.hosts[0]) == "localhost" + port);
  if (!host_ok) return plain(403, "403 Forbidden");
  if (request.method != "GET" && request.method != "HEAD") return plain(501, "501 Not Implemented");
  if (request.has_body) return plain(413, "413 Payload Too Large");
  if (request.method == "HEAD") return static_file(request.target);
  return do_GET(request);
}

Response Handler::do_GET(const Request& request) const {
  const std::string_view target = request.target;
  if (target.substr(0, target.find('?')) == kHealthPath) {
    Response r;
    r.content_type = "application/json; charset=utf-8";
    r.headers.emplace_back("Cache-Control", "no-store");
    r.body = health_body(health_payload(read_version(program_dir_)));
    return r;
  }
  if (target.empty() || target == "/") return static_file("/index.html?edition=" + page_edition());
  return static_file(target);
}

Response Handler::static_file(std::string_view target) const {
  // A browser reads a Location that starts with two of "/" and backslash
  // (tabs and line breaks dropped) as another host's address, and one that
  // starts with a scheme ("https:/host/..") as an address of its own: the
  // leading run is made one "/", so that a redirect below names this server
  // only.
  const std::size_t start = std::min(target.find_first_not_of("/\\\t\r\n"), target.size());
  const std::string raw = "/" + std::string(target.substr(start));
  std::string path = raw.substr(0, raw.find('?'));
  path = path.substr(0, path.find('#'));
  const std::string query = raw.size() > path.size() ? raw.substr(path.size()) : std::string();
  const bool trailing_slash = pyc::endswith(pyc::rstrip(path), "/");
  const std::string decoded = percent_decode(path);
  if (decoded.find('\0') != std::string::npos) return not_found();
  std::vector<std::string> segments;
  for (const auto& seg : pyc::split(decoded, "/")) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::error_code ec;
  const fs::path root = fs::canonical(web_dir_, ec);
  if (ec) return not_found();
  fs::path joined = web_dir_;
  for (const auto& seg : segments) joined /= seg;
  const auto real = resolved_inside(joined, root);
  if (!real) return not_found();
  if (fs::is_directory(*real, ec)) {
    if (!pyc::endswith(path, "/")) {
      Response r = plain(301, "301 Moved Permanently");
      r.headers.emplace_back("Location", path + "/" + query);
      return r;
    }
    for (const char* index : {"index.html", "index.htm"}) {
      const auto page = resolved_inside(*real / index, root);
      if (page && fs::is_regular_file(*page, ec)) return file_answer(*page);
    }
    return not_found();  // never a listing
  }
  if (!fs::is_regular_file(*real, ec) || trailing_slash) return not_found();
  return file_answer(*real);
}

// --- the server --------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `sock` is ready for `events` or `until` comes, looking every
// tenth of a second whether `listener` has been closed (the server stops).
// Gives 1 when ready, 0 when `until` came, -1 on an error or a stop.
int wait_ready(int sock, short events, Clock::time_point until, const std::atomic<int>& listener) {
  for (;;) {
    if (listener == INVALID_SOCKET) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{sock, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (n > 0) return 1;
    if (n < 0 && errno != EINTR) return -1;
  }
}

// One connection's socket as the library reads and writes it: each read
// waits at most the idle time and never past the request's deadline; when
// the deadline passes, a 408 is sent if the socket takes it at once, and
// nothing is written after it.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int sock, const ServerLimits& limits, const std::atomic<int>& listener)
      : sock_(sock), idle_(limits.idle), deadline_(Clock::now() + limits.request), listener_(listener) {}

  bool is_readable() const override {
    return offset_ < size_ || wait_ready(sock_, POLLIN, std::min(Clock::now() + idle_, deadline_), listener_) > 0;
  }
  bool is_writable() const override {
    return !ended_ && wait_ready(sock_, POLLOUT, Clock::now() + idle_, listener_) > 0;
  }

  ssize_t read(char* ptr, std::size_t size) override {
    if (offset_ == size_) {
      if (ended_) return -1;
      const int ready = wait_ready(sock_, POLLIN, std::min(Clock::now() + idle_, deadline_), listener_);
      if (ready <= 0) {
        if (ready == 0 && Clock::now() >= deadline_) send_timeout();
        ended_ = true;
        return -1;
      }
      const ssize_t n = ::recv(sock_, buf_.data(), buf_.size(), 0);
      if (n <= 0) return n;
      offset_ = 0;
      size_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, size_ - offset_);
    std::copy_n(buf_.data() + offset_, n, ptr);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

  // Writes what the socket takes now, after waiting at most the idle time
  // for it to take anything: 0 when it took nothing after all.
  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  // The 408, sent only when the socket takes it whole without waiting.
  void send_timeout() {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 20\r\n"
        "Connection: close\r\n\r\n408 Request Timeout\n";
    (void)::send(sock_, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // The numeric address and port that `name_of` (getpeername, getsockname)
  // gives; left as they are when it fails.
  void address(int (*name_of)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (name_of(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in&>(a);
      ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
      port = ntohs(in.sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
      ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
      port = ntohs(in6.sin6_port);
    }
    ip = text;
  }

  int sock_;
  Clock::duration idle_;
  Clock::time_point deadline_;
  const std::atomic<int>& listener_;
  std::array<char, 4096> buf_{};
  std::size_t offset_ = 0, size_ = 0;
  bool ended_ = false;
};

// The library's server with each connection read within `limits`: the
// library bounds each read only, so that a request that sends a byte now
// and then would hold its connection, and a worker, for as long as it
// likes. One request per connection.
class BoundedServer final : public httplib::Server {
 public:
  explicit BoundedServer(ServerLimits limits) : limits_(limits) {
    new_task_queue = [] { return new httplib::ThreadPool(CONNECTIONS_AT_ONCE); };
  }

  // Once bound: lets a burst of connections wait to be accepted. Under the
  // library's backlog of 5 the system drops the rest of a burst, whose
  // clients try again a second or more later. False when it cannot.
  bool widen_backlog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }

 private:
  bool process_and_close_socket(socket_t sock) override {
    bool ok = false;
    if (wait_ready(sock, POLLIN, Clock::now() + limits_.idle, svr_sock_) > 0) {
      DeadlineStream stream(sock, limits_, svr_sock_);
      bool closed = false;
      ok = process_request(stream, true, closed, nullptr);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  ServerLimits limits_;
};

}  // namespace

struct Server::Impl {
  explicit Impl(ServerLimits limits) : http(limits) {}
  BoundedServer http;
  std::unique_ptr<Handler> handler;
  std::thread thread;
  int port = 0;
  bool stopped = false;
};

namespace {

// The body length that the Content-Length headers of `req` state, each
// header a comma-separated list: absent when there is none; "" when the
// values are not all decimal numbers or state more than one length;
// otherwise the length's digits without leading zeros.
std::optional<std::string> content_length(const httplib::Request& req) {
  std::optional<std::string> length;
  for (std::size_t i = 0, n = req.get_header_value_count("Content-Length"); i < n; ++i) {
    for (const auto& item : pyc::split(req.get_header_value("Content-Length", i), ",")) {
      const std::string digits = pyc::strip_chars(item, " \t");
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return "";
      const std::string value = digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
      if (length && *length != value) return "";
      length = value;
    }
  }
  return length;
}

Request request_of(const httplib::Request& req) {
  Request r;
  r.method = req.method;
  r.target = req.target;
  for (std::size_t i = 0, n = req.get_header_value_count("Host"); i < n; ++i)
    r.hosts.push_back(req.get_header_value("Host", i));
  const std::optional<std::string> length = content_length(req);
  r.bad_length = length && length->empty();
  r.has_body = req.has_header("Transfer-Encoding") || (length && *length != "0");
  return r;
}

void answer(const Response& r, httplib::Response& res) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  res.set_content(r.body, r.content_type.c_str());
}

}  // namespace

Server::Server(fs::path web_dir, fs::path program_dir, ServerLimits limits)
    : impl_(std::make_unique<Impl>(limits)) {
  Impl& s = *impl_;
  s.http.set_payload_max_length(0);
  // Port 0: the system picks the port and the bound socket says which, so no
  // other process can take it in between.
  s.port = s.http.bind_to_any_port("127.0.0.1");
  if (s.port <= 0 || !s.http.widen_backlog()) throw pyc::Error("OSError", "cannot bind 127.0.0.1");
  s.handler = std::make_unique<Handler>(std::move(web_dir), std::move(program_dir), s.port);
  const Handler* handler = s.handler.get();
  // Every request is answered here, before the library's own routing reads a
  // body or looks for a route.
  s.http.set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
    try {
      answer(handler->handle(request_of(req)), res);
    } catch (...) {
      answer(plain(500, "500 Internal Server Error"), res);
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  // "Expect: 100-continue" is answered with the final status at once; no
  // body is ever asked for.
  s.http.set_expect_100_continue_handler([handler](const httplib::Request& req, httplib::Response& res) {
    Request r = request_of(req);
    r.has_body = true;
    Response out = handler->handle(r);
    answer(out, res);
    return out.status;
  });
  s.thread = std::thread([&s] { s.http.listen_after_bind(); });
  // stop() only ends a loop that runs: wait until it does.
  for (int i = 0; i < 5000 && !s.http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Server::~Server() { stop(); }

int Server::port() const { return impl_->port; }

void Server::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// --- the entry -----------------------------------------------------------------

namespace {

// Starts `program` with `args` directly (no shell), with the signal mask and
// the dispositions this process changed put back to their defaults.
pid_t start_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGCHLD, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw pyc::os_error(rc, program);
  return pid;
}

// Restores the calling thread's signal mask on the way out.
struct MaskGuard {
  sigset_t old;
  ~MaskGuard() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// Waits in steps of a second until SIGINT comes (true) or, when `child` is
// given, until that process has ended (false).
bool wait_for_interrupt_or(pid_t child) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGCHLD);
  const timespec step{1, 0};
  for (;;) {
    const int sig = sigtimedwait(&set, nullptr, &step);
    if (sig == SIGINT) return true;
    if (child > 0) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) return false;
    }
  }
}

}  // namespace

int main(const std::vector<std::string>& argv, const Options& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  const bool no_browser = std::find(argv.begin(), argv.end(), "--no-browser") != argv.end();
  // Blocked before any thread starts, so every thread inherits the mask and
  // SIGINT reaches only the sigtimedwait below.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGCHLD);
  MaskGuard guard;
  pthread_sigmask(SIG_BLOCK, &blocked, &guard.old);

  std::optional<fs::path> program_dir = options.program_dir ? options.program_dir : assetpath::program_dir();
  if (!program_dir) throw pyc::Error("OSError", "the program folder cannot be found");
  const fs::path web = *program_dir / "web";
  Server server(web, *program_dir);
  const std::string address = address_of(server.port());
  out << "serving " << web.string() << " on " << address << std::endl;
  if (no_browser) {
    out << address << std::endl;
    wait_for_interrupt_or(-1);
    server.stop();
    return 0;
  }
  const auto browser = find_browser(options.browsers);
  if (!browser) {
    out << "未找到 Edge/Chrome，请手动打开：" << address << std::endl;
    wait_for_interrupt_or(-1);
    server.stop();
    return 1;
  }
  // A profile folder of its own makes the browser a process of its own, so
  // that its end is the end of its window.
  const fs::path profile = pyc::make_temp_dir("vbk-web-");
  const pid_t child = start_program(*browser, {"--app=" + address, "--user-data-dir=" + profile.string(),
                                               "--window-size=1040,700", "--disable-features=Translate",
                                               "--no-first-run", "--no-default-browser-check"});
  wait_for_interrupt_or(child);
  server.stop();
  return 0;
}

int main(const std::vector<std::string>& argv) { return main(argv, Options{}); }

}  // namespace api_server
