// The loopback web front end: serves the program's web folder and the status
// route "/api/health" on 127.0.0.1 at a port the system picks, and opens the
// pages in a browser window of their own when a browser is found. It runs no
// document job. Requests are answered only for a Host naming the server
// itself, only with GET and HEAD, and only from files that lie inside the
// web folder once their links are resolved.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pyc/json.hpp"

namespace api_server {

using Json = pyc::json::Json;

inline constexpr std::string_view EDITION = "mentor";
inline constexpr std::string_view EDITION_LABEL = "导师版";
inline constexpr bool SUPPORTS_ANNOTATE = true;
inline constexpr bool SUPPORTS_BATCH = true;
// Seconds a connection may stay idle, before and within its one request.
inline constexpr int IDLE_TIMEOUT_S = 5;
// Seconds a request may take to arrive whole (request line and headers),
// counted from its first byte, however steadily its bytes come.
inline constexpr int REQUEST_DEADLINE_S = 10;
// Connections the server serves at once; further ones wait for a free one.
inline constexpr int CONNECTIONS_AT_ONCE = 64;

// The browsers find_browser tries, in order: Edge and Chrome as installed on
// Windows, so that on Linux the front end prints its address instead.
inline constexpr std::array<std::string_view, 4> BROWSER_CANDIDATES = {
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
    "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
    "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
    "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
};

// "advisor" for the mentor edition, else "student": the edition the pages
// are opened with.
std::string page_edition();

// A free TCP port of 127.0.0.1, as the system picks it. Throws
// pyc::Error("OSError") when no socket can be bound.
int pick_port();

// The first of `candidates` that names an existing regular file; absent
// when none does.
std::optional<std::string> find_browser();
std::optional<std::string> find_browser(const std::vector<std::string>& candidates);

// The installation's version: the text of the file "VERSION" in the folder
// above the program folder, else in the program folder, stripped of white
// space and of leading letters v; a file that cannot be read or decoded is
// passed over; "unknown" when none gives a text.
std::string read_version();
std::string read_version(const std::filesystem::path& program_dir);

// The health payload {ok, data: {app, version, edition, ...}}, new on every
// call; without an argument the version is read_version() now.
Json health_payload();
Json health_payload(const std::string& version);
// The payload as the route sends it: one line, ", " and ": ", UTF-8 raw.
std::string health_body(const Json& payload);

// One request as the handler sees it: its method, its raw target (path and
// query as the request line gives them), every Host header it carries, and
// whether it announces a body.
struct Request {
  std::string method;
  std::string target;
  std::vector<std::string> hosts;
  bool has_body = false;
  // Content-Length headers whose values differ or are not decimal numbers:
  // where the request ends cannot be told.
  bool bad_length = false;
};

// One answer: status, content type, the headers after those the server adds
// (Content-Length is the server's), and the body (sent for GET only; a HEAD
// answer announces its length).
struct Response {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The request handler over one web folder, for a server on `port`. Shared by
// every request thread; keeps no state.
class Handler {
 public:
  Handler(std::filesystem::path web_dir, std::filesystem::path program_dir, int port);
  // The whole road: 400 for a request whose length cannot be told, 403 for
  // a Host other than "127.0.0.1:PORT" or "localhost:PORT" (or none, or
  // several), 501 for a method other than GET and HEAD, 413 for a request
  // with a body, then do_GET or, for HEAD, the static files.
  Response handle(const Request& request) const;
  // GET: "/api/health" (the query cut) answers the payload; "/" and the
  // empty target answer the index page; everything else is static.
  Response do_GET(const Request& request) const;
  // Static files: query and fragment cut, percent-decoded, lexically
  // normalised below the web folder; 404 for a decoded NUL, a path whose
  // resolved form leaves the folder, a folder without index.html or
  // index.htm, a file named with a trailing "/", or nothing there; 301 for a
  // folder named without "/", to the path with "/" added and its leading
  // run of slashes, backslashes, tabs and line breaks made one "/" (one
  // added where there is none), so that no browser reads it as another host.
  Response static_file(std::string_view target) const;

 private:
  std::filesystem::path web_dir_, program_dir_;
  int port_;
};

// The time bounds of a server's connections.
struct ServerLimits {
  // Idleness before the first byte, or in a read or a write, ends a
  // connection.
  std::chrono::milliseconds idle{std::chrono::seconds(IDLE_TIMEOUT_S)};
  // A request not whole this long after its first byte is answered 408 (or,
  // when that cannot be sent, the connection is just closed).
  std::chrono::milliseconds request{std::chrono::seconds(REQUEST_DEADLINE_S)};
};

// A running server on 127.0.0.1 at a port the system picks (read back from
// the bound socket): one request per connection, CONNECTIONS_AT_ONCE
// connections served at once, each within `limits`, request line and each
// header at most 8 KiB. Serves on a thread of its own until stop() or
// destruction, which end the connections still being read and wait for the
// rest. Throws pyc::Error("OSError") when it cannot bind.
class Server {
 public:
  Server(std::filesystem::path web_dir, std::filesystem::path program_dir, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  int port() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What main takes from its caller: where it writes its lines, the browsers
// it tries, and the program folder (absent: the running executable's folder,
// symbolic links resolved), whose "web" folder is the root served (WEB_DIR).
struct Options {
  std::ostream* out = nullptr;  // null: standard output
  std::vector<std::string> browsers{BROWSER_CANDIDATES.begin(), BROWSER_CANDIDATES.end()};
  std::optional<std::filesystem::path> program_dir;
};

// The front end's entry, with the arguments after the program name; the one
// option is "--no-browser". Writes "serving WEB_DIR on ADDRESS", then the
// address (--no-browser) or the line naming it when no browser is found, each
// flushed, and serves until SIGINT (0; 1 without a browser) or until the
// browser it started ends (0). SIGINT is blocked in every thread and taken
// on the calling thread. Throws when the server cannot bind or the browser
// cannot be started.
int main(const std::vector<std::string>& argv);
int main(const std::vector<std::string>& argv, const Options& options);

}  // namespace api_server
