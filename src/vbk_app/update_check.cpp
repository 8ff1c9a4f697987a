/*
 * Asks the version service for the newest release on a detached thread and hands an offer to the
 * poster when it is newer than the running program. start_update_check sets up libcurl and starts
 * the thread; there _run_check fetches the JSON answer, and _version_info_from checks the download
 * address and compares the versions. A failure inside the thread ends in no offer. The poster is
 * called on that worker thread, so it has to be fit for that.
 */
#include "update_check.hpp"


#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "buildinfo.hpp"
#include "ondemand.hpp"
#include "pyc/fs.hpp"
#include "pyc/num.hpp"
#include "pyc/text.hpp"

#ifndef QM_API_BASE
#define QM_API_BASE ""
#endif
#ifndef QM_OWN_HOST
#define QM_OWN_HOST ""
#endif

namespace update_check {

const std::string_view API_BASE = QM_API_BASE;
const std::string_view _OWN_HOST = QM_OWN_HOST;

namespace {

// A handle exists only after the library has loaded, so the curl() call in these deleters cannot
// throw from a destructor.
struct EasyDeleter {
  void operator()(CURL* h) const { ondemand::curl().easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { ondemand::curl().slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { ondemand::curl().url_cleanup(u); }
};
// Owns one text allocated by curl_url_get, which has to go back through curl_free; a null p is
// fine there. Not to be copied, as both copies would free the same text.
struct CurlText {
  char* p = nullptr;
  ~CurlText() { ondemand::curl().free(p); }
};

// Appends the answer, refusing it whole once it passes MAX_BODY.
std::size_t collect_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t len = size * n;
  // A count other than len makes libcurl stop the transfer with a write error, so a cut-off body
  // does not reach the JSON parser.
  if (body->size() + len > MAX_BODY) return 0;
  body->append(data, len);
  return len;
}

// bytes.decode('utf-8', 'ignore'): invalid sequences are dropped.
std::string decode_ignoring(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    const char32_t cp = pyc::next_cp(bytes, i);
    const std::string_view seq = bytes.substr(start, i - start);
    // U+FFFD can stand for broken bytes or be a real character of the text; comparing the source
    // bytes keeps the real one and drops the rest.
    if (cp == 0xFFFD && seq != kReplacement) continue;
    out.append(seq);
  }
  return out;
}

// True when the file holds at least one PEM certificate that OpenSSL reads.
bool holds_pem_certificate(const std::filesystem::path& path) {
  std::string text;
  try {
    text = pyc::read_file(path, 16 * 1024 * 1024);
  } catch (const std::exception&) {
    return false;
  }
  try {
    const ondemand::Crypto& c = ondemand::crypto();
    // The BIO reads text in place without a copy. It is declared after text and so is freed first.
    std::unique_ptr<BIO, decltype(ondemand::Crypto::bio_free)> bio(
        c.bio_new_mem_buf(text.data(), static_cast<int>(text.size())), c.bio_free);
    if (!bio) return false;
    X509* cert = c.pem_read_bio_x509(bio.get(), nullptr, nullptr, nullptr);
    if (!cert) return false;
    c.x509_free(cert);
    return true;
  } catch (const std::exception&) {
    return false;  // without the library no certificate can be read
  }
}

// Compares two decimal texts of int() values ("-12", "0", "7").
int compare_decimal(const std::string& a, const std::string& b) {
  const bool na = !a.empty() && a[0] == '-';
  const bool nb = !b.empty() && b[0] == '-';
  if (na != nb) return na ? -1 : 1;
  const std::string ma = na ? a.substr(1) : a;
  const std::string mb = nb ? b.substr(1) : b;
  int magnitude = pyc::decimal_text_less(ma, mb) ? -1 : (pyc::decimal_text_less(mb, ma) ? 1 : 0);
  return na ? -magnitude : magnitude;
}

}  // namespace

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { ondemand::curl().global_init(CURL_GLOBAL_DEFAULT); });
}

// Percent-encodes byte by byte, so a UTF-8 character becomes one group per byte: C3 A9 gives
// %C3%A9. The slash is kept as it is.
std::string _quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == '-' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Gives the CA file to use in place of libcurl's own set, or nothing when it is not found, holds
// no readable certificate or the search throws. Nothing means libcurl's defaults; the request
// still verifies the peer.
std::optional<std::filesystem::path> _ssl_context(const Settings& settings) {
  try {
    const auto found = settings.origins ? assetpath::find_trusted_asset(CA_FILE, *settings.origins)
                                        : assetpath::find_trusted_asset(CA_FILE);
    if (found && holds_pem_certificate(*found)) return found;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

RequestResult _http_get_json(std::string_view path, const Settings& settings) {
  RequestResult result;
  std::unique_ptr<CURL, EasyDeleter> h(ondemand::curl().easy_init());
  if (!h) {
    result.error = "curl_easy_init failed";
    return result;
  }
  const std::string url = settings.api_base + std::string(path);
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  for (const auto& entry : settings.resolve) {
    // On failure slist_append gives null and leaves the old list to its owner, so ownership moves
    // only after the check. The grown list keeps the same head, so reset() without release()
    // before it would free the list just extended.
    curl_slist* grown = ondemand::curl().slist_append(resolve.get(), entry.c_str());
    if (!grown) {
      result.error = "out of memory";
      return result;
    }
    resolve.release();
    resolve.reset(grown);
  }
  // The User-Agent is the one header besides Host: libcurl's own Accept goes.
  std::unique_ptr<curl_slist, SlistDeleter> headers(ondemand::curl().slist_append(nullptr, "Accept:"));
  if (!headers) {
    result.error = "out of memory";
    return result;
  }
  const std::string agent(USER_AGENT);
  const auto ca = _ssl_context(settings);
  CURL* c = h.get();
  ondemand::curl().easy_setopt(c, CURLOPT_URL, url.c_str());
  ondemand::curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which would reach beyond this worker
  // thread.
  ondemand::curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  ondemand::curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  ondemand::curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  ondemand::curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  ondemand::curl().easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  // No proxy, whatever the environment names.
  ondemand::curl().easy_setopt(c, CURLOPT_PROXY, "");
  ondemand::curl().easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  ondemand::curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  ondemand::curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, TIMEOUT_S);
  // A read that brings no byte for TIMEOUT_S seconds ends the request.
  ondemand::curl().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  ondemand::curl().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, TIMEOUT_S);
  // Ends an answer that trickles in just fast enough to pass the low-speed rule.
  ondemand::curl().easy_setopt(c, CURLOPT_TIMEOUT, TOTAL_TIMEOUT_S);
  // Refuses a too large announced length early; collect_body also catches an answer that announces
  // none.
  ondemand::curl().easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_BODY));
  ondemand::curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  ondemand::curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca) {
    // That file alone: Debian's libcurl would add /etc/ssl/certs otherwise.
    ondemand::curl().easy_setopt(c, CURLOPT_CAINFO, ca->c_str());
    ondemand::curl().easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (resolve) ondemand::curl().easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  ondemand::curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect_body);
  ondemand::curl().easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = ondemand::curl().easy_perform(c);
  if (rc != CURLE_OK) {
    result.error = errbuf[0] ? std::string(errbuf) : std::string(ondemand::curl().easy_strerror(rc));
    return result;
  }
  long status = 0;
  ondemand::curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The body is parsed whatever the status, so a JSON answer sent with status 404 still gives a
  // value. The status only chooses the message when the body is not JSON.
  auto value = pyc::json::loads(decode_ignoring(body));
  if (value) {
    result.value = std::move(*value);
  } else if (status >= 200 && status <= 299) {
    result.error = "the answer is not JSON";
  } else {
    result.error = "HTTP " + std::to_string(status);
  }
  return result;
}

std::optional<Json> _check_latest_version(const Settings& settings) {
  if (settings.api_base.empty()) return std::nullopt;  // no service named: no request
  const std::string path = std::string(VERSION_PATH) + "?product=" + _quote(DEFAULT_PRODUCT);
  RequestResult r = _http_get_json(path, settings);
  if (r.error || !r.value || !r.value->is_object()) return std::nullopt;
  return std::move(*r.value);
}

std::optional<std::string> _checked_download_url(const Json& info, std::string_view own_host) {
  // Without an own host nothing passes; the suffix compared below would otherwise be a lone dot.
  if (!info.is_object() || own_host.empty()) return std::nullopt;
  const Json& raw = pyc::json::member(info, "download_url");
  if (!raw.is_string() || raw.get_ref<const std::string&>().empty()) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(ondemand::curl().url());
  if (!u) return std::nullopt;
  const std::string& text = raw.get_ref<const std::string&>();
  if (ondemand::curl().url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  CurlText scheme, host;
  if (ondemand::curl().url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK || !scheme.p) return std::nullopt;
  if (pyc::ascii_lower(scheme.p) != "https") return std::nullopt;
  if (ondemand::curl().url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK || !host.p) return std::nullopt;
  const std::string h = pyc::ascii_lower(host.p);
  const std::string own = pyc::ascii_lower(own_host);
  // The dot makes the match stop at a label: with own "b.c", the host "a.b.c" passes and "ab.c"
  // does not.
  if (h != own && !pyc::endswith(h, "." + own)) return std::nullopt;
  // The address posted is the one checked: user information dropped, the
  // rest as libcurl reads it, so no other parser can see another host in it.
  ondemand::curl().url_set(u.get(), CURLUPART_USER, nullptr, 0);
  ondemand::curl().url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  ondemand::curl().url_set(u.get(), CURLUPART_OPTIONS, nullptr, 0);
  // Read only after the three parts are cleared, so the returned text no longer has them.
  CurlText full;
  if (ondemand::curl().url_get(u.get(), CURLUPART_URL, &full.p, 0) != CURLUE_OK || !full.p) return std::nullopt;
  return std::string(full.p);
}

bool _version_is_ours(const Json& info, std::string_view own_host) {
  return _checked_download_url(info, own_host).has_value();
}

// A part that is no integer counts as 0, so "2.x.1" gives 2, 0, 1. The result has at least one
// part.
std::vector<std::string> _parse_version_tuple(std::string_view v) {
  std::vector<std::string> parts;
  for (const auto& part : pyc::split(v, ".")) parts.push_back(pyc::parse_int_digits(part).value_or("0"));
  if (parts.empty()) parts.emplace_back("0");
  return parts;
}

bool _version_greater(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int c = compare_decimal(a[i], b[i]);
    if (c != 0) return c > 0;
  }
  // The shared parts are equal here, so the longer version is the greater: "1.2.0" beats "1.2".
  return a.size() > b.size();
}

Json _version_info_from(const Json& answer, std::string_view current_version, std::string_view own_host) {
  const auto url = _checked_download_url(answer, own_host);
  static const Json kEmpty = Json::object();
  // A refused address discards the whole answer: the fields are then read from the empty object,
  // and no update counts as available.
  const Json& source = url ? answer : kEmpty;
  Json latest = pyc::json::member(source, "latest_version");
  if (!pyc::json::truthy(latest)) latest = pyc::json::member(source, "version");
  bool available = false;
  // A version that is not text is passed on in info but not compared, so it does not count as an
  // update.
  if (pyc::json::truthy(latest) && latest.is_string()) {
    available = _version_greater(_parse_version_tuple(latest.get_ref<const std::string&>()),
                                 _parse_version_tuple(current_version));
  }
  Json info = Json::object();
  info["latest_version"] = latest;
  info["download_url"] = url ? Json(*url) : Json(nullptr);
  info["min_version"] = pyc::json::member(source, "min_version");
  info["update_available"] = available;
  return info;
}

void _run_check(const OfferPoster& post, const Settings& settings) {
  const auto answer = _check_latest_version(settings);
  if (!answer) return;
  const Json info = _version_info_from(*answer, buildinfo::APP_VERSION, settings.own_host);
  const std::string url = pyc::json::text_of(info.at("download_url"));
  if (info.at("update_available").get<bool>() && !url.empty()) post(pyc::json::text_of(info.at("latest_version")), url);
}

void start_update_check(OfferPoster post, Settings settings) {
  // Done before the thread starts, as libcurl's global setup would otherwise happen inside
  // easy_init on the worker.
  global_init();
  try {
    // Both arguments are moved into the thread, which is detached and may outlive the caller; what
    // the poster refers to must stay valid as long.
    std::thread([post = std::move(post), settings = std::move(settings)] {
      try {
        _run_check(post, settings);
      } catch (...) {
        // Any failure means no offer, silently.
      }
    }).detach();
  } catch (const std::exception&) {
  }
}

void start_update_check(OfferPoster post) { start_update_check(std::move(post), Settings{}); }

}  // namespace update_check
