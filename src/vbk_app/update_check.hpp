// Update check: asks the maker's version service once, in the background,
// whether a newer version exists, and when the answer names one together with
// a download page on the maker's own site, hands the version and the address
// to the caller's poster (the window posts its offer from there). Every
// failure, malformed answer or answer for another site means no offer,
// silently. Nothing here reads the environment: the service address and the
// own site are build settings, and with an empty service address no request
// is made at all.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assetpath.hpp"
#include "pyc/json.hpp"

namespace update_check {

using Json = pyc::json::Json;

// The service's base address (https and host, no trailing slash) and the
// own site's domain (lower case, no scheme): build settings, empty unless the
// build names them.
extern const std::string_view API_BASE;
extern const std::string_view _OWN_HOST;
inline constexpr std::string_view VERSION_PATH = "/api/version";
inline constexpr std::string_view DEFAULT_PRODUCT = "vbk-mentor";
// The one request header; it does not follow APP_VERSION.
inline constexpr std::string_view USER_AGENT = "vbk-mentor/1.0";
// Seconds to connect, and seconds without progress that end a read.
inline constexpr long TIMEOUT_S = 4;
// Bounds of one request: its whole run in seconds, its answer in bytes.
inline constexpr long TOTAL_TIMEOUT_S = 20;
inline constexpr std::size_t MAX_BODY = 1024 * 1024;
// Redirects followed, https only.
inline constexpr long MAX_REDIRECTS = 3;
// Asset name of the CA certificate file.
inline constexpr std::string_view CA_FILE = "cacert.pem";

// Where a check goes and what it trusts. The defaults are the build settings
// and the running program's folders; tests give their own service, a resolve
// entry ("host:port:127.0.0.1", as libcurl's CURLOPT_RESOLVE takes it) and
// origins whose executable folder holds their CA file.
struct Settings {
  std::string api_base{API_BASE};
  std::string own_host{_OWN_HOST};
  std::vector<std::string> resolve;
  std::optional<assetpath::Origins> origins;  // absent: the process's own
};

// Receives the newer version and its checked download address. Called at
// most once, on the check's own thread; the window posts its offer to its
// main loop from here.
using OfferPoster = std::function<void(const std::string& latest, const std::string& url)>;

// Initialises libcurl's global state once; call on the main thread before
// any other thread runs. start_update_check calls it itself. There is no
// global clean-up: a check may still run when the process ends.
void global_init();

// Starts the check on a detached thread of its own and returns at once; the
// thread owns copies of what it uses, so the process may end while it runs.
// Never throws past its start (a thread that cannot start means no check).
void start_update_check(OfferPoster post);
void start_update_check(OfferPoster post, Settings settings);

// --- inside the check (exposed for tests) ------------------------------------

// The outcome of one request: the parsed JSON value, or an error text.
struct RequestResult {
  std::optional<Json> value;
  std::optional<std::string> error;
};

// GET of api_base + `path` (beginning with "/", query included). A 2xx answer,
// or any other status whose body parses as JSON, gives the value; anything
// else an error text ("HTTP 404" for a non-JSON error answer). Never throws.
RequestResult _http_get_json(std::string_view path, const Settings& settings);

// The CA file the request trusts alone: "cacert.pem" from the executable's
// real folder, when it holds at least one PEM certificate; absent: the
// system's certificates.
std::optional<std::filesystem::path> _ssl_context(const Settings& settings);

// urllib.parse.quote(text): the text's UTF-8 bytes, ASCII letters and digits,
// "_.-~/" kept, every other byte as %XX (upper-case hexadecimal).
std::string _quote(std::string_view text);

// The version query: the answer when it is a JSON object, else absent.
std::optional<Json> _check_latest_version(const Settings& settings);

// The download address of `info` as it is posted, when `info` is an object
// whose download_url is an https address on `own_host` or a subdomain of it;
// else absent.
std::optional<std::string> _checked_download_url(const Json& info, std::string_view own_host);
// True when `info` belongs to this product: _checked_download_url gives one.
bool _version_is_ours(const Json& info, std::string_view own_host);

// One signed integer per dotted part, as decimal text ("-3", "0", "12"), read
// as int() reads it; a part int() refuses counts 0. Never empty.
std::vector<std::string> _parse_version_tuple(std::string_view v);
// True when tuple `a` is greater than `b`: the first unequal part decides,
// compared by value at any length; a longer tuple with an equal prefix wins.
bool _version_greater(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The version info {latest_version, download_url, min_version,
// update_available} of `answer` (any JSON value) against `current_version`;
// download_url is the checked address. For an answer that is not ours the
// first three are null and update_available is false.
Json _version_info_from(const Json& answer, std::string_view current_version, std::string_view own_host);

// The check's thread body: query, judge, and at most one call of `post`.
void _run_check(const OfferPoster& post, const Settings& settings);

}  // namespace update_check
