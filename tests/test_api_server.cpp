// The loopback web front end: the handler's path, Host and method rules on a
// web folder built here, the health payload and the version files, the
// server over a loopback socket (redirects, body lengths, deadlines, many
// connections at once), the built front end run from a scratch copy of the
// program folder and asked with curl, the browser road with a recording
// stand-in, and the pages as headless Chromium shows them.
#include "api_server/api_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"

extern char** environ;

namespace fs = std::filesystem;
using api_server::Json;

namespace {

const std::string kIndex = "<!DOCTYPE html><title>index</title>";
const std::string kSecret = "SECRET-CONTENT";

// The health body for `version`, as the route must send it.
std::string expected_health(const std::string& version) {
  return R"({"ok": true, "data": {"app": "KVQ-Advisor", "version": )" + pyc::json::dumps(Json(version)) +
         R"(, "edition": "mentor", "edition_label": "导师版", "lang_default": "zh-CN", "engine_ready": true, )"
         R"("capabilities": {"modes": ["check", "fix", "profile", "annotate"], "template_sources": ["docx"], )"
         R"("specs": [], "refs_reformat": false, "add_comments": true, "batch": true, "max_file_mb": 200}}})";
}

// program/ with web/ (index.html, a.txt, sub/ with its index.htm, empty/,
// a link out/ to /etc, a link sneaky.txt to ../secret.txt) and
// program/secret.txt beside web/.
struct Site {
  qmtest::TempDir dir;
  fs::path program = dir / "program";
  fs::path web = program / "web";
  Site() {
    fs::create_directories(web / "sub");
    fs::create_directories(web / "empty");
    qmtest::write_bytes(web / "index.html", kIndex);
    qmtest::write_bytes(web / "a.txt", "alpha");
    qmtest::write_bytes(web / "sub" / "index.htm", "sub index");
    qmtest::write_bytes(program / "secret.txt", kSecret);
    fs::create_directory_symlink("/etc", web / "out");
    fs::create_symlink("../secret.txt", web / "sneaky.txt");
  }
};

TEST(Handler, PathsHostsAndMethods) {
  Site site;
  const int port = 43210;
  const api_server::Handler h(site.web, site.program, port);
  const std::string own = "127.0.0.1:43210";
  struct Case {
    Case(std::string m, std::string t, std::vector<std::string> h, int s, std::string b = "", std::string l = "")
        : method(std::move(m)), target(std::move(t)), hosts(std::move(h)), status(s), body(std::move(b)),
          location(std::move(l)) {}
    std::string method, target;
    std::vector<std::string> hosts;
    int status;
    std::string body;  // "": not checked
    std::string location;
  };
  const std::vector<Case> cases = {
      {"GET", "/", {own}, 200, kIndex},
      {"GET", "", {own}, 200, kIndex},
      {"GET", "/?edition=student", {own}, 200, kIndex},
      {"GET", "/index.html#top", {own}, 200, kIndex},
      {"GET", "/a.txt?x=1", {own}, 200, "alpha"},
      {"GET", "/%61.txt", {own}, 200, "alpha"},
      {"GET", "/sub/", {own}, 200, "sub index"},
      {"GET", "/sub", {own}, 301, "", "/sub/"},
      {"GET", "/sub?q=1", {own}, 301, "", "/sub/?q=1"},
      {"GET", "//sub", {own}, 301, "", "/sub/"},
      {"GET", "/empty/", {own}, 404},
      {"GET", "/a.txt/", {own}, 404},
      {"GET", "/missing.html", {own}, 404},
      {"GET", "/../secret.txt", {own}, 404},
      {"GET", "/%2e%2e/secret.txt", {own}, 404},
      {"GET", "/..%2fsecret.txt", {own}, 404},
      {"GET", "/%2e%2e%2f%2e%2e%2fetc%2fpasswd", {own}, 404},
      {"GET", "/a%00.html", {own}, 404},
      {"GET", "/a.txt%00", {own}, 404},
      {"GET", "/out/passwd", {own}, 404},
      {"GET", "/out", {own}, 404},
      {"GET", "/sneaky.txt", {own}, 404},
      {"GET", "/sub/../a.txt", {own}, 200, "alpha"},
      {"GET", "/api/health/", {own}, 404},
      {"GET", "/api/%68ealth", {own}, 404},
      {"HEAD", "/api/health", {own}, 404},
      {"HEAD", "/", {own}, 200, kIndex},
      {"GET", "/", {"localhost:43210"}, 200, kIndex},
      {"GET", "/", {"LOCALHOST:43210"}, 200, kIndex},
      {"GET", "/", {"evil.test"}, 403},
      {"GET", "/", {"evil.test:43210"}, 403},
      {"GET", "/", {"127.0.0.1"}, 403},
      {"GET", "/", {"127.0.0.1:43211"}, 403},
      {"GET", "/", {}, 403},
      {"GET", "/", {own, own}, 403},
      {"POST", "/", {own}, 501},
      {"PUT", "/a.txt", {own}, 501},
      {"DELETE", "/a.txt", {own}, 501},
      {"OPTIONS", "*", {own}, 501},
      {"POST", "/", {"evil.test"}, 403},
  };
  for (const auto& c : cases) {
    const api_server::Response r = h.handle({c.method, c.target, c.hosts, false});
    const std::string what = c.method + " " + c.target + " Host " + (c.hosts.empty() ? "-" : c.hosts[0]);
    EXPECT_EQ(r.status, c.status) << what;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << what;
    }
    if (c.status != 200) {
      EXPECT_EQ(r.body.find(kSecret), std::string::npos) << what;
    }
    std::string location;
    for (const auto& [k, v] : r.headers) {
      if (k == "Location") location = v;
    }
    EXPECT_EQ(location, c.location) << what;
  }
  // A request that brings a body is refused, whatever it asks for; one
  // whose length cannot be told first of all.
  EXPECT_EQ(h.handle({"GET", "/", {own}, true}).status, 413);
  EXPECT_EQ(h.handle({"GET", "/", {"evil.test"}, true, true}).status, 400);
}

TEST(Handler, ContentTypesAndHeaders) {
  Site site;
  qmtest::write_bytes(site.web / "app.js", "1");
  qmtest::write_bytes(site.web / "style.CSS", "b{}");
  qmtest::write_bytes(site.web / "blob", "x");
  const api_server::Handler h(site.web, site.program, 1);
  const std::vector<std::pair<std::string, std::string>> types = {
      {"/", "text/html; charset=utf-8"},         {"/a.txt", "text/plain; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"}, {"/style.CSS", "text/css; charset=utf-8"},
      {"/blob", "application/octet-stream"},     {"/api/health", "application/json; charset=utf-8"},
  };
  for (const auto& [target, type] : types) {
    EXPECT_EQ(h.handle({"GET", target, {"127.0.0.1:1"}, false}).content_type, type) << target;
  }
  const auto health = h.handle({"GET", "/api/health?x=1", {"127.0.0.1:1"}, false});
  EXPECT_EQ(health.headers, (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));
  EXPECT_EQ(health.body, expected_health("unknown"));
  const auto file = h.handle({"GET", "/a.txt", {"127.0.0.1:1"}, false});
  ASSERT_EQ(file.headers.size(), 1u);
  EXPECT_EQ(file.headers[0].first, "Last-Modified");
  EXPECT_TRUE(pyc::endswith(file.headers[0].second, " GMT")) << file.headers[0].second;
}

TEST(HealthPayload, OneLineAsPythonWritesIt) {
  EXPECT_EQ(api_server::health_body(api_server::health_payload("1.1.66")), expected_health("1.1.66"));
  QM_REQUIRE_PYTHON();
  const std::string body = api_server::health_body(api_server::health_payload("v é"));
  EXPECT_EQ(qmtest::py_run("import json,sys\nsys.stdout.write(json.dumps(json.loads(sys.stdin.read()), "
                           "ensure_ascii=False))",
                           body),
            body);
}

TEST(ReadVersion, FilesAboveAndInTheProgramFolder) {
  struct Case {
    std::optional<std::string> parent, program;  // VERSION texts; absent: no file
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "v1.1.66\n", "1.1.66"},
      {std::nullopt, "vv2", "2"},
      {std::nullopt, "V2", "V2"},
      {std::nullopt, "", ""},
      {std::nullopt, " \t\n", ""},
      {"3.0", "1.0", "3.0"},
      {std::nullopt, "\xFF\xFE", "unknown"},
      {"\xFF", "4.0", "4.0"},
      {std::nullopt, std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    qmtest::TempDir dir;
    const fs::path program = dir / "program";
    fs::create_directories(program);
    if (c.parent) qmtest::write_bytes(dir / "VERSION", *c.parent);
    if (c.program) qmtest::write_bytes(program / "VERSION", *c.program);
    EXPECT_EQ(api_server::read_version(program), c.want) << c.parent.value_or("-") << " / " << c.program.value_or("-");
  }
  // A folder named VERSION is passed over.
  qmtest::TempDir dir;
  fs::create_directories(dir / "VERSION");
  fs::create_directories(dir / "program");
  qmtest::write_bytes(dir / "program" / "VERSION", "5");
  EXPECT_EQ(api_server::read_version(dir / "program"), "5");
}

TEST(FindBrowser, FirstRegularFile) {
  qmtest::TempDir dir;
  fs::create_directories(dir / "folder");
  qmtest::write_bytes(dir / "b", "");
  qmtest::write_bytes(dir / "c", "");
  EXPECT_EQ(api_server::find_browser({(dir / "none").string(), (dir / "folder").string(), (dir / "b").string(),
                                      (dir / "c").string()}),
            (dir / "b").string());
  EXPECT_EQ(api_server::find_browser({(dir / "none").string()}), std::nullopt);
  EXPECT_EQ(api_server::find_browser(), std::nullopt);  // Windows paths only
  const int port = api_server::pick_port();
  EXPECT_GT(port, 0);
  EXPECT_LT(port, 65536);
}

// --- the server over a loopback socket ---------------------------------------------------

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A new connection to 127.0.0.1:`port`; -1 when none can be made.
int connect_to(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  if (s >= 0) ::close(s);
  return -1;
}

bool send_all(int fd, std::string_view bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// What the server sent on a connection before it closed it, and when it did;
// `closed` false when it had not by the time asked for.
struct Ending {
  std::string got;
  bool closed = false;
  Clock::time_point at;
};

// Reads `fd` into `e` until the server closes it or `until` comes; gives `e`.
Ending& read_to_close(int fd, Clock::time_point until, Ending& e) {
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return e;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      e.closed = true;
      e.at = Clock::now();
      return e;
    }
    e.got.append(chunk, static_cast<std::size_t>(n));
  }
}

// The status of the answer `raw`; 0 when it is none.
int status_of(const std::string& raw) {
  if (raw.rfind("HTTP/1.", 0) != 0 || raw.size() < 12) return 0;
  return std::stoi(raw.substr(9, 3));
}

// The value of header `name` (spelt as the server spells it) in `raw`, absent
// when it has none.
std::optional<std::string> header_of(const std::string& raw, const std::string& name) {
  const auto head = raw.substr(0, raw.find("\r\n\r\n"));
  for (const auto& line : pyc::split(head, "\r\n")) {
    if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
  }
  return std::nullopt;
}

// `request` sent whole on a new connection, and the answer read to the
// server's close (at most 10 s).
std::string ask(int port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return "";
  send_all(fd, request);
  Ending e;
  read_to_close(fd, Clock::now() + std::chrono::seconds(10), e);
  ::close(fd);
  return e.got;
}

// A Site served in this process within `limits`.
struct Served {
  Site site;
  api_server::Server server;
  explicit Served(api_server::ServerLimits limits = {}) : server(site.web, site.program, limits) {}
  int port() const { return server.port(); }
  // A GET of `target` with this server's Host, `headers` (each ending in
  // CRLF) after it.
  std::string get(const std::string& target, const std::string& headers = "") const {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n" + headers + "\r\n";
  }
};

TEST(ServerOverSocket, RedirectsNameThisServerOnly) {
  const Served s;
  struct Case {
    std::string target, location;
  };
  // A browser takes a Location starting with two of "/" and "\" (tabs and
  // line breaks dropped), or with a scheme, as another host's address.
  const std::vector<Case> cases = {
      {"/sub", "/sub/"},
      {"///sub?q=1", "/sub/?q=1"},
      {"/\\evil.example/..", "/evil.example/../"},
      {"//evil.example/..", "/evil.example/../"},
      {"/\\/x/..", "/x/../"},
      {"/\\\\evil.example/..", "/evil.example/../"},
      {"\\\\evil.example/..", "/evil.example/../"},
      {"\\/evil.example/..", "/evil.example/../"},
      {"/\t/evil.example/..", "/evil.example/../"},
      {"https:/evil.example/../..", "/https:/evil.example/../../"},
      {"evil.example/..", "/evil.example/../"},
      {"/%5Cevil.example/..", "/%5Cevil.example/../"},
      {"/%2F%2Fevil.example/..", "/%2F%2Fevil.example/../"},
      {"/./\\evil.example/..", "/./\\evil.example/../"},
  };
  for (const auto& c : cases) {
    const std::string raw = ask(s.port(), s.get(c.target));
    EXPECT_EQ(status_of(raw), 301) << c.target << "\n" << raw;
    const std::string location = header_of(raw, "Location").value_or("");
    EXPECT_EQ(location, c.location) << c.target;
    ASSERT_FALSE(location.empty()) << c.target;
    EXPECT_EQ(location[0], '/') << c.target;
    EXPECT_TRUE(location.size() == 1 || std::string_view("/\\\t\r\n").find(location[1]) == std::string::npos)
        << c.target;
  }
}

TEST(ServerOverSocket, ContentLengthsMustAgree) {
  const Served s;
  // No body is sent: the server must answer from the headers alone.
  const std::vector<std::pair<std::string, int>> cases = {
      {"Content-Length: 0\r\nContent-Length: 5\r\n", 400},
      {"Content-Length: 5\r\nContent-Length: 0\r\n", 400},
      {"Content-Length: 0, 5\r\n", 400},
      {"Content-Length: 0\r\nContent-Length: 0\r\n", 200},
      {"Content-Length: 0, 00\r\n", 200},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", 413},
      {"Content-Length: abc\r\n", 400},
      {"Content-Length: -1\r\n", 400},
      {"Content-Length: +0\r\n", 400},
      {"Content-Length: 0\r\n", 200},
      {"", 200},
  };
  for (const auto& [headers, status] : cases) {
    EXPECT_EQ(status_of(ask(s.port(), s.get("/a.txt", headers))), status) << headers;
  }
  // Length first: a forged length is refused whatever else the request says.
  EXPECT_EQ(status_of(ask(s.port(), "POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n")), 400);
}

TEST(ServerOverSocket, RequestsArriveWholeWithinTheDeadline) {
  const api_server::ServerLimits limits{milliseconds(1500), milliseconds(1000)};
  const Served s(limits);
  const std::string get = s.get("/a.txt");
  struct Case {
    std::string what;
    std::vector<std::string> pieces;  // sent 300 ms apart, the first at once
    int status;                       // 0: closed without an answer
    milliseconds within;              // of the first byte
  };
  const std::vector<Case> cases = {
      {"request line cut", {"GET /a.tx"}, 408, limits.request},
      {"headers cut", {get.substr(0, get.size() - 2)}, 408, limits.request},
      {"a byte now and then", {"G", "E", "T", " ", "/", "a", ".", "t", "x", "t"}, 408, limits.request},
      {"whole in three pieces", {get.substr(0, 5), get.substr(5, 10), get.substr(15)}, 200, milliseconds(600)},
      {"nothing sent", {}, 0, limits.idle},
  };
  std::vector<Ending> endings(cases.size());
  std::vector<Clock::time_point> starts(cases.size());
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    clients.emplace_back([&, i] {
      const int fd = connect_to(s.port());
      starts[i] = Clock::now();
      Ending& e = endings[i];
      for (std::size_t k = 0; k < cases[i].pieces.size() && !e.closed; ++k) {
        if (k > 0) read_to_close(fd, Clock::now() + milliseconds(300), e);
        if (!e.closed) send_all(fd, cases[i].pieces[k]);
      }
      if (!e.closed) read_to_close(fd, starts[i] + std::chrono::seconds(5), e);
      ::close(fd);
    });
  }
  for (auto& t : clients) t.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(endings[i].closed) << c.what;
    EXPECT_EQ(status_of(endings[i].got), c.status) << c.what << "\n" << endings[i].got;
    const auto took = endings[i].at - starts[i];
    EXPECT_LT(took, c.within + milliseconds(500)) << c.what;
    if (c.status != 200) {
      EXPECT_GE(took, c.within - milliseconds(100)) << c.what;
    }
  }
}

TEST(ServerOverSocket, ManyHeldConnectionsLeaveRoomAndStopEndsThem) {
  auto s = std::make_unique<Served>();
  // Measured so: 32 connections are opened and held (half silent, half with
  // a request line and no end of headers); a 33rd request must then be
  // answered at once, well before the idle time would free any of them, and
  // all 32 must still be open afterwards.
  std::vector<int> held;
  const auto begin = Clock::now();
  for (int i = 0; i < 32; ++i) {
    const int fd = connect_to(s->port());
    ASSERT_GE(fd, 0);
    if (i % 2 == 1) send_all(fd, "GET /a.txt HTTP/1.1\r\n");
    held.push_back(fd);
  }
  EXPECT_LT(Clock::now() - begin, milliseconds(500)) << "connections waited to be accepted";
  std::this_thread::sleep_for(milliseconds(300));  // every one taken by the server
  const auto start = Clock::now();
  const std::string raw = ask(s->port(), s->get("/a.txt"));
  EXPECT_LT(Clock::now() - start, milliseconds(1500));
  EXPECT_EQ(status_of(raw), 200) << raw;
  for (const int fd : held) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a held connection was closed";
  }
  // Stopping does not wait for the held connections' time to run out.
  const auto stop = Clock::now();
  s.reset();
  EXPECT_LT(Clock::now() - stop, milliseconds(1500));
  for (const int fd : held) {
    Ending e;
    EXPECT_TRUE(read_to_close(fd, Clock::now() + std::chrono::seconds(1), e).closed);
    ::close(fd);
  }
}

// --- the built front end ----------------------------------------------------------------

// A copy of the program folder (the front end and its web pages), with a
// temporary folder of its own for the process.
struct Install {
  qmtest::TempDir dir;
  fs::path program = dir / "program";
  fs::path tmp = dir / "tmp";
  Install() {
    const fs::path exe = QM_WEB_EXE;
    fs::create_directories(program);
    fs::create_directories(tmp);
    fs::copy_file(exe, program / "quillmarr-web");
    fs::copy(exe.parent_path() / "web", program / "web", fs::copy_options::recursive);
    qmtest::write_bytes(program / "secret.txt", kSecret);
  }
};

// The front end as a process in a process group of its own, its standard
// output read line by line.
class FrontEnd {
 public:
  FrontEnd(const Install& inst, std::vector<std::string> args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string exe = (inst.program / "quillmarr-web").string();
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TMPDIR=" + inst.tmp.string(),
                                    "ASAN_OPTIONS=detect_leaks=1"};
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    err_path_ = inst.dir / ("stderr-" + std::to_string(++count_));
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    const int rc = posix_spawn(&pid_, exe.c_str(), &fa, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    out_ = out[0];
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~FrontEnd() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // The next line of standard output, within `limit`; absent at its end.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Sends SIGINT and returns the exit status (-N for a signal).
  int interrupt() {
    ::kill(pid_, SIGINT);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -999;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  // Everything written to standard output after the lines read so far.
  std::string rest() {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(out_, chunk, sizeof chunk)) > 0) buf_.append(chunk, static_cast<std::size_t>(n));
    return buf_;
  }
  std::string err() const { return qmtest::read_bytes(err_path_); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
  fs::path err_path_;
  static inline int count_ = 0;
};

// The port of "http://127.0.0.1:PORT/?edition=advisor".
int port_of(const std::string& address) {
  const std::string head = "http://127.0.0.1:";
  if (address.rfind(head, 0) != 0) return -1;
  const auto end = address.find('/', head.size());
  return std::stoi(address.substr(head.size(), end - head.size()));
}

struct Http {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// curl, direct to 127.0.0.1 whatever the environment says, path as given.
Http curl(int port, const std::string& target, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"curl", "-s", "-i", "--path-as-is", "--noproxy", "*", "--max-time", "10"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + target);
  const pyc::ProcResult r = pyc::run_process(argv, std::chrono::seconds(20));
  Http h;
  const auto split = r.out.find("\r\n\r\n");
  if (split == std::string::npos) return h;
  h.body = r.out.substr(split + 4);
  const auto lines = pyc::split(r.out.substr(0, split), "\r\n");
  if (lines.empty() || lines[0].size() < 12) return h;
  h.status = std::stoi(lines[0].substr(9, 3));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    h.headers[pyc::ascii_lower(lines[i].substr(0, colon))] = pyc::strip(lines[i].substr(colon + 1));
  }
  return h;
}

// Every node below `root` with its size and modification time (folders'
// times left out: the test itself adds and removes files in them).
std::map<std::string, std::pair<std::uintmax_t, long long>> tree(const fs::path& root) {
  std::map<std::string, std::pair<std::uintmax_t, long long>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    const bool folder = S_ISDIR(st.st_mode);
    out[it->path().string()] = {folder ? 0 : static_cast<std::uintmax_t>(st.st_size),
                                folder ? 0 : static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

// The local addresses of the listening TCP sockets of process `pid`.
std::vector<std::string> listening(pid_t pid) {
  const pyc::ProcResult r = pyc::run_process({"ss", "-ltnpH"}, std::chrono::seconds(10));
  std::vector<std::string> out;
  for (const auto& line : pyc::splitlines(r.out)) {
    if (!pyc::contains(line, "pid=" + std::to_string(pid) + ",")) continue;
    const auto cols = pyc::split(line);
    if (cols.size() > 3) out.push_back(cols[3]);
  }
  return out;
}

TEST(FrontEnd, ServesTheProgramFolderOnLoopbackOnly) {
  Install inst;
  FrontEnd fe(inst, {"--no-browser"});
  const auto first = fe.line();
  const auto second = fe.line();
  ASSERT_TRUE(first && second) << fe.err();
  const int port = port_of(*second);
  ASSERT_GT(port, 0) << *second;
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/?edition=advisor";
  EXPECT_EQ(*second, address);
  EXPECT_EQ(*first, "serving " + (inst.program / "web").string() + " on " + address);
  EXPECT_EQ(listening(fe.pid()), (std::vector<std::string>{"127.0.0.1:" + std::to_string(port)}));

  const auto before = tree(inst.dir.path());
  // The health route, byte for byte, with the version of the VERSION files.
  const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>> versions = {
      {{}, "unknown"},
      {{{"program/VERSION", "v1.1.66\n"}}, "1.1.66"},
      {{{"program/VERSION", "vv2"}}, "2"},
      {{{"program/VERSION", "V2"}}, "V2"},
      {{{"program/VERSION", ""}}, ""},
      {{{"program/VERSION", "1.0"}, {"VERSION", "9.9"}}, "9.9"},
  };
  for (const auto& [files, want] : versions) {
    std::error_code ec;
    fs::remove(inst.program / "VERSION", ec);
    fs::remove_all(inst.dir / "VERSION", ec);
    for (const auto& [name, text] : files) qmtest::write_bytes(inst.dir / name, text);
    const Http h = curl(port, "/api/health");
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body, expected_health(want)) << want;
    EXPECT_EQ(h.headers.at("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(h.headers.at("content-length"), std::to_string(h.body.size()));
    EXPECT_EQ(h.headers.at("cache-control"), "no-store");
  }
  std::error_code ec;
  fs::remove(inst.program / "VERSION", ec);
  fs::remove(inst.dir / "VERSION", ec);
  fs::create_directories(inst.dir / "VERSION");  // a folder is passed over
  qmtest::write_bytes(inst.program / "VERSION", "7");
  EXPECT_EQ(curl(port, "/api/health?x=1").body, expected_health("7"));
  fs::remove_all(inst.dir / "VERSION");
  fs::remove(inst.program / "VERSION");

  const std::string index = qmtest::read_bytes(inst.program / "web" / "index.html");
  for (const char* target : {"/", "/?edition=student"}) {
    const Http h = curl(port, target);
    EXPECT_EQ(h.status, 200) << target;
    EXPECT_EQ(h.body, index) << target;
  }
  fs::create_directory_symlink("/etc", inst.program / "web" / "out");
  fs::create_directories(inst.program / "web" / "noindex");
  for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",
                             "/%2e%2e%2f%2e%2e%2fetc%2fpasswd", "/a%00.html", "/out", "/out/passwd", "/noindex/",
                             "/api/health/"}) {
    const Http h = curl(port, target);
    EXPECT_EQ(h.status, 404) << target;
    EXPECT_EQ(h.body.find(kSecret), std::string::npos) << target;
    EXPECT_EQ(h.body.find("root:"), std::string::npos) << target;
  }
  fs::remove(inst.program / "web" / "out");
  fs::remove(inst.program / "web" / "noindex");
  EXPECT_EQ(curl(port, "/", {"-H", "Host: evil.test"}).status, 403);
  EXPECT_EQ(curl(port, "/", {"-H", "Host: localhost:" + std::to_string(port)}).status, 200);
  EXPECT_EQ(curl(port, "/", {"-X", "POST"}).status, 501);
  EXPECT_EQ(curl(port, "/", {"-X", "DELETE"}).status, 501);
  // No request body is taken: a method with one is still 501, asked to
  // continue or not; a GET with one is refused.
  qmtest::TempDir elsewhere;
  qmtest::write_bytes(elsewhere / "body", std::string(64 * 1024, 'b'));
  EXPECT_EQ(curl(port, "/", {"-d", "x"}).status, 501);
  EXPECT_EQ(curl(port, "/", {"-H", "Expect: 100-continue", "--data-binary", "@" + (elsewhere / "body").string()}).status,
            501);
  EXPECT_EQ(curl(port, "/", {"-X", "GET", "-d", "x"}).status, 413);
  EXPECT_EQ(curl(port, "/", {"-H", "X-Big: " + std::string(16 * 1024, 'x')}).status, 400);
  // HEAD: the index's headers and no body; the health route only answers GET.
  const Http head = curl(port, "/", {"-I"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.at("content-length"), std::to_string(index.size()));
  EXPECT_EQ(head.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(curl(port, "/api/health", {"-I"}).status, 404);
  EXPECT_EQ(curl(port, "/api/health/").status, 404);

  // No request wrote anything, and nothing was logged.
  EXPECT_EQ(tree(inst.dir.path()), before);
  EXPECT_EQ(fe.interrupt(), 0);
  EXPECT_EQ(fe.rest(), "");
  EXPECT_EQ(fe.err(), "");
}

TEST(FrontEnd, IdleConnectionClosedAfterTheBound) {
  Install inst;
  FrontEnd fe(inst, {"--no-browser"});
  fe.line();
  const int port = port_of(fe.line().value_or(""));
  ASSERT_GT(port, 0);
  const int s = connect_to(port);
  ASSERT_GE(s, 0);
  const auto start = std::chrono::steady_clock::now();
  pollfd p{s, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);  // the server's close
  char c;
  EXPECT_EQ(::read(s, &c, 1), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(s);
  EXPECT_GE(took, std::chrono::seconds(api_server::IDLE_TIMEOUT_S) - std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(api_server::IDLE_TIMEOUT_S + 3));
  EXPECT_EQ(fe.interrupt(), 0);
}

TEST(FrontEnd, SlowHeadersNeitherHoldUpOthersNorOutlastTheDeadline) {
  Install inst;
  FrontEnd fe(inst, {"--no-browser"});
  fe.line();
  const int port = port_of(fe.line().value_or(""));
  ASSERT_GT(port, 0);
  // Twenty connections send a request line, then one header byte every 2 s
  // (the first after 1 s, so that none falls on the deadline itself).
  constexpr int kSlow = 20;
  const auto deadline = std::chrono::seconds(api_server::REQUEST_DEADLINE_S);
  std::vector<int> slow;
  std::vector<Clock::time_point> starts;
  std::vector<Ending> endings(kSlow);
  const auto begin = Clock::now();
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(connect_to(port));
    ASSERT_GE(slow.back(), 0);
    starts.push_back(Clock::now());
    send_all(slow.back(), "GET / HTTP/1.1\r\n");
  }
  // None was made to wait for room in the queue of connections to accept.
  EXPECT_LT(starts.back() - begin, milliseconds(500));
  std::thread trickle([&] {
    auto next = starts.front() + std::chrono::seconds(1);
    const auto give_up = starts.back() + deadline + std::chrono::seconds(4);
    for (;;) {
      std::vector<pollfd> open;
      std::vector<int> which;
      for (int i = 0; i < kSlow; ++i) {
        if (endings[i].closed) continue;
        open.push_back({slow[i], POLLIN, 0});
        which.push_back(i);
      }
      if (open.empty() || Clock::now() >= give_up) return;
      if (Clock::now() >= next) {
        for (const int i : which) send_all(slow[i], "a");
        next += std::chrono::seconds(2);
        continue;
      }
      const auto wait = std::chrono::duration_cast<milliseconds>(std::min(next, give_up) - Clock::now()).count();
      if (::poll(open.data(), open.size(), static_cast<int>(std::max<long long>(wait, 1))) <= 0) continue;
      for (std::size_t k = 0; k < open.size(); ++k) {
        if (open[k].revents) read_to_close(slow[which[k]], Clock::now() + milliseconds(20), endings[which[k]]);
      }
    }
  });
  // Meanwhile an ordinary request every second is answered at once.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(milliseconds(1000));
    const auto start = Clock::now();
    const std::string raw = ask(port, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                               "\r\n\r\n");
    EXPECT_EQ(status_of(raw), 200) << "request " << i;
    EXPECT_LT(Clock::now() - start, milliseconds(1500)) << "request " << i;
  }
  trickle.join();
  for (int i = 0; i < kSlow; ++i) {
    ASSERT_TRUE(endings[i].closed) << "connection " << i << " still open";
    EXPECT_EQ(status_of(endings[i].got), 408) << endings[i].got;
    EXPECT_GE(endings[i].at - starts[i], deadline - milliseconds(100)) << i;
    EXPECT_LT(endings[i].at - starts[i], deadline + milliseconds(1500)) << i;
    ::close(slow[i]);
  }
  EXPECT_EQ(fe.interrupt(), 0);
}

TEST(FrontEnd, WithoutBrowserItNamesTheAddress) {
  Install inst;
  FrontEnd one(inst, {});
  FrontEnd two(inst, {"--other", "ignored"});
  std::vector<int> ports;
  for (FrontEnd* fe : {&one, &two}) {
    const auto first = fe->line();
    const auto second = fe->line();
    ASSERT_TRUE(first && second) << fe->err();
    const std::string prefix = "未找到 Edge/Chrome，请手动打开：";
    ASSERT_EQ(second->rfind(prefix, 0), 0u) << *second;
    const std::string address = second->substr(prefix.size());
    EXPECT_EQ(*first, "serving " + (inst.program / "web").string() + " on " + address);
    ports.push_back(port_of(address));
  }
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_EQ(curl(ports[1], "/api/health").status, 200);
  EXPECT_EQ(one.interrupt(), 1);
  EXPECT_EQ(two.interrupt(), 1);
}

TEST(FrontEnd, StartsTheBrowserWithItsOwnProfile) {
  qmtest::TempDir dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  pyc::set_temp_dir_for_tests(tmp);
  const fs::path script = dir / "browser";
  const fs::path record = dir / "args.txt";
  const fs::path pid_file = dir / "pid";
  qmtest::write_bytes(script, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nprintf '%s\\n' \"$@\" > '" +
                                  record.string() + ".part'\nmv '" + record.string() + ".part' '" + record.string() +
                                  "'\nexec sleep 20\n");
  fs::permissions(script, fs::perms::owner_all);
  // Blocked here first, so that the helper below cannot take SIGINT either.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  std::thread interrupter([&] {
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(::getpid(), SIGINT);
  });
  std::ostringstream out;
  api_server::Options options;
  options.out = &out;
  options.browsers = {(dir / "none").string(), script.string()};
  options.program_dir = dir / "program";
  const int status = api_server::main({}, options);
  interrupter.join();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pyc::set_temp_dir_for_tests({});
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(fs::exists(record));
  const auto args = pyc::splitlines(qmtest::read_bytes(record));
  ASSERT_EQ(args.size(), 6u);
  const int port = port_of(args[0].substr(6));
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/?edition=advisor";
  EXPECT_EQ(args[0], "--app=" + address);
  EXPECT_EQ(out.str(), "serving " + (dir / "program" / "web").string() + " on " + address + "\n");
  const std::string profile_opt = "--user-data-dir=";
  ASSERT_EQ(args[1].rfind(profile_opt, 0), 0u);
  const fs::path profile = args[1].substr(profile_opt.size());
  EXPECT_EQ(profile.parent_path(), tmp);
  EXPECT_EQ(profile.filename().string().rfind("vbk-web-", 0), 0u) << profile;
  EXPECT_TRUE(fs::is_directory(profile));
  EXPECT_EQ(fs::status(profile).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end()),
            (std::vector<std::string>{"--window-size=1040,700", "--disable-features=Translate", "--no-first-run",
                                      "--no-default-browser-check"}));
  // The stand-in was started with SIGINT deliverable again: it ends on it.
  const pid_t browser = static_cast<pid_t>(std::stol(pyc::strip(qmtest::read_bytes(pid_file))));
  ASSERT_EQ(::kill(browser, SIGINT), 0);
  int browser_status = 0;
  ASSERT_EQ(::waitpid(browser, &browser_status, 0), browser);
  EXPECT_TRUE(WIFSIGNALED(browser_status) && WTERMSIG(browser_status) == SIGINT);
}

// --- the pages in headless Chromium -----------------------------------------------------

std::optional<std::string> chromium() {
  if (fs::exists("/usr/lib/chromium/chromium")) return "/usr/lib/chromium/chromium";
  if (auto p = pyc::which("chromium")) return p->string();
  return std::nullopt;
}

// Runs headless Chromium on `url` with `mode` (--dump-dom, --screenshot=...)
// and a few seconds of virtual time; its standard output.
std::string run_chromium(const std::string& exe, const std::string& mode, const std::string& url,
                         const fs::path& scratch) {
  std::vector<std::string> argv = {exe,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-background-networking",
                                   "--disable-extensions",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--user-data-dir=" + pyc::make_temp_dir("qm-chromium-").string(),
                                   "--window-size=1040,700",
                                   "--virtual-time-budget=3000",
                                   "--timeout=8000",
                                   mode,
                                   url};
  if (::geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
  const std::vector<std::string> env = {"HOME=" + scratch.string(), "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8",
                                        "TMPDIR=" + scratch.string()};
  const pyc::ProcResult r = pyc::run_process(argv, std::chrono::seconds(30), scratch, &env);
  EXPECT_FALSE(r.timed_out) << mode;
  EXPECT_EQ(r.status, 0) << mode << "\n" << r.err;
  return r.out;
}

TEST(Pages, HeadlessChromiumShowsTheFetchedHealth) {
  const auto exe = chromium();
  if (!exe) {
    if (qmtest::in_ci()) FAIL() << "chromium is required in CI (scripts/setup.sh installs it)";
    GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
  }
  Install inst;
  qmtest::write_bytes(inst.program / "VERSION", "v1.1.66\n");
  FrontEnd fe(inst, {"--no-browser"});
  fe.line();
  const std::string address = fe.line().value_or("");
  ASSERT_GT(port_of(address), 0);
  const fs::path scratch = inst.dir / "chromium";
  fs::create_directories(scratch);
  pyc::set_temp_dir_for_tests(scratch);

  const fs::path shot = scratch / "page.png";
  run_chromium(*exe, "--screenshot=" + shot.string(), address, scratch);
  const std::string png = qmtest::read_bytes(shot);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 1040u);
  EXPECT_EQ(be32(20), 700u);
  EXPECT_GT(png.size(), 10000u);  // a drawn page, not a blank one
  if (const char* keep = std::getenv("QM_KEEP_SCREENSHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

  const std::string dom = run_chromium(*exe, "--dump-dom", address, scratch);
  EXPECT_TRUE(pyc::contains(dom, R"(<span id="edition-label" class="seal">导师版</span>)")) << dom;
  EXPECT_TRUE(pyc::contains(dom, R"(<dd id="version">1.1.66</dd>)")) << dom;
  EXPECT_TRUE(pyc::contains(dom, R"(<li data-mode="annotate">)")) << dom;

  const std::string health_url = address.substr(0, address.find("/?")) + "/api/health";
  const std::string payload = run_chromium(*exe, "--dump-dom", health_url, scratch);
  EXPECT_TRUE(pyc::contains(payload, expected_health("1.1.66"))) << payload;
  pyc::set_temp_dir_for_tests({});
  EXPECT_EQ(fe.interrupt(), 0);
}

}  // namespace
