// The feedback window and its sender against a loopback HTTPS endpoint made
// here, the mail fallback against fake openers, and the update offer against
// the version service's stand-in, all on the real Tk under the test's Xvfb.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>

#include <atomic>
#include <set>

#include "gui_harness.hpp"
#include "pyc/text.hpp"
#include "support/version_service.hpp"
#include "support/x_client.hpp"

using namespace gui_harness;
using gui::call;
using Target = gui::App::FeedbackTarget;

namespace {

using Clock = std::chrono::steady_clock;

// One request as the endpoint saw it.
struct Request {
  // The list keeps headers as pairs, so a repeated name and its original spelling survive until a
  // test lowers or maps them.
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
};
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// An HTTPS endpoint on 127.0.0.1 with the version service's certificates.
class Endpoint {
 public:
  // The prefix picks the certificate pair: "" loads srv.pem and srv.key, "other-" loads
  // other-srv.pem and other-srv.key. On return the server is already accepting, so a test can post
  // at once.
  explicit Endpoint(Handler h, const std::string& cert_prefix = "")
      : handler_(std::move(h)),
        http_((version_service::certs() / (cert_prefix + "srv.pem")).c_str(),
              (version_service::certs() / (cert_prefix + "srv.key")).c_str()) {
    // A route, not the pre-routing hook, so that the body has been read.
    const auto route = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Requests are handled on the server's threads while the test thread reads through seen(),
        // so both sides take mu_.
        std::lock_guard<std::mutex> lock(mu_);
        Request r{req.method, req.path, req.body, {}};
        for (const auto& [k, v] : req.headers) {
          const std::string name = pyc::ascii_lower(k);
          // cpp-httplib's own entries, not sent by the client
          if (name != "remote_addr" && name != "remote_port" && name != "local_addr" && name != "local_port")
            r.headers.emplace_back(k, v);
        }
        seen_.push_back(std::move(r));
      }
      // The request is recorded first and the lock is already released here, so a slow handler
      // such as the trickling one neither hides its request nor blocks seen().
      handler_(req, res);
    };
    // Both methods share one route over every path, so a followed redirect would be recorded
    // whether it arrived as a POST or as a GET.
    http_.Post(".*", route);
    http_.Get(".*", route);
    // Binding happens before the thread starts, so port_ is fixed before url() or target() can
    // read it.
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Endpoint() {
    // The flag goes up before stop() and join(), so a handler still waiting in a content provider
    // can leave its loop; otherwise the join would last as long as that wait.
    stopping = true;
    http_.stop();
    thread_.join();
  }
  std::string url(const std::string& path = "/api/feedback") const {
    return std::string("https://") + version_service::kServiceHost + ":" + std::to_string(port_) + path;
  }
  // The address uses the service's host name, which the certificate has to match, and the resolve
  // entry in libcurl's host:port:address form sends that name to loopback without DNS. The result
  // holds only strings, so it may outlive the endpoint.
  Target target() const {
    Target t;
    t.endpoint = url();
    t.ca_file = (version_service::certs() / "ca.pem").string();
    t.resolve = {std::string(version_service::kServiceHost) + ":" + std::to_string(port_) + ":127.0.0.1"};
    return t;
  }
  int port() const { return port_; }
  std::vector<Request> seen() {
    // A copy is returned under the lock, so callers can index it while further requests arrive.
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  std::atomic<bool> stopping{false};

 private:
  Handler handler_;
  httplib::SSLServer http_;
  // Declared ahead of mu_ and seen_, yet started only in the constructor's body, when every member
  // already exists.
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Request> seen_;
};

Handler answer(int status, std::string body, std::string location = "") {
  // Captured by copy, since the handler lives in the endpoint long after the arguments of answer()
  // are gone.
  return [=](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/api/feedback") {  // the redirect's target
      res.status = 200;
      return;
    }
    res.status = status;
    if (!location.empty()) res.set_header("Location", location);
    res.set_content(body, "application/json");
  };
}

// What Python makes of the three inputs: [json.dumps of the request, the mail link].
std::vector<std::string> python_oracle(const std::string& email, const std::string& message,
                                       const std::string& version) {
  // The expected texts come from Python itself: strip() also removes full-width blanks, json.dumps
  // escapes everything outside ASCII, and quote leaves "/" as it is but encodes a space as %20. A
  // From line is put in front only if the stripped address is not empty.
  const std::string script =
      "import json, sys\n"
      "from urllib.parse import quote\n"
      "mail, e, m, v = json.loads(sys.stdin.buffer.read())\n"
      "e, m = e.strip(), m.strip()\n"
      "body = json.dumps({'email': e, 'message': m, 'app': 'vbk-mentor', 'version': v})\n"
      "text = ('From: ' + e + '\\n\\n' + m) if e else m\n"
      "link = 'mailto:%s?subject=%s&body=%s' % (mail, quote('Quillmarr·导师版 用户反馈'), quote(text))\n"
      "sys.stdout.buffer.write(json.dumps([body, link]).encode())\n";
  // The inputs travel as JSON on stdin, so quotes, line breaks and Chinese text need no shell or
  // argument quoting.
  const std::string input =
      pyc::json::dumps(pyc::json::Json::array({std::string(gui::ABOUT_MAIL), email, message, version}));
  // With -I, Python ignores PYTHON* variables and the user's site directory, so the caller's
  // environment does not alter the result.
  const pyc::ProcResult r =
      pyc::run_process({"/usr/bin/python3", "-I", "-c", script}, std::chrono::seconds(30), {}, nullptr, &input);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto v = pyc::json::loads(r.out);
  // Two empty strings keep the callers' [0] and [1] in range when Python fails; the comparison
  // then fails instead of the process.
  if (!v || !v->is_array() || v->size() != 2) return {"", ""};
  return {(*v)[0].get<std::string>(), (*v)[1].get<std::string>()};
}

// A fake xdg-open first on PATH that runs `script` (after recording its
// arguments, one per line, in the file it gives back).
fs::path fake_opener(const std::string& script) {
  const fs::path log = record_xdg_open();
  // An old log is dropped so that the file's existence means the opener ran, and its line count
  // covers only calls made after this one.
  fs::remove(log);
  const fs::path bin = scratch() / "bin" / "xdg-open";
  // The temporary stream closes at the end of this statement. That matters because Linux refuses
  // to execute a file still open for writing.
  std::ofstream(bin) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string() << "'; done\n"
                     << script << "\n";
  fs::permissions(bin, fs::perms::owner_all);
  return log;
}

// PATH without any xdg-open.
void no_opener() {
  // PATH becomes this one empty directory, replacing the old value, so any program looked up by
  // name is missing until PATH is set again.
  fs::create_directories(scratch() / "empty-bin");
  ::setenv("PATH", (scratch() / "empty-bin").c_str(), 1);
}

// Polls every 10 ms, so the default 5000 gives 500 tries, and asks once more after the last sleep.
// It does not run Tk's event loop; tests that wait for a window to change use pump_until instead.
bool wait_for(const std::function<bool()>& done, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

const std::string kFailure = "网络没通，也无法打开邮件客户端；请将反馈发送至 " + std::string(gui::ABOUT_MAIL) + "。";

}  // namespace

// --- the request ---------------------------------------------------------------------------

TEST(FeedbackPost, TheEndpointSeesOnePostOfTheFourMembersAsPythonWritesThem) {
  Endpoint ep(answer(200, ""));
  // Chinese text, a character beyond the BMP, quotes, a backslash, a line
  // break and full-width blanks around both fields.
  const std::string email = "\u3000 学生@大学.中国 \n";
  // Only the outer blanks should go: the full-width one in front and the space and tab at the end,
  // while the inner line break stays as \n.
  const std::string message = "\u3000 标题的\"字号\"不对 \\ 😀\n第二行 \t";
  EXPECT_EQ(gui::App::_feedback_deliver(email, message, "1.1.66", ep.target()).first, "sent");
  // Blanks only in the address: no address, not validated; a body long
  // enough for libcurl's Expect header.
  std::string long_message;
  for (int i = 0; i < 1500; ++i) long_message += "好";
  EXPECT_EQ(gui::App::_feedback_deliver("  \u3000 ", long_message, "", ep.target()).first, "sent");

  const std::vector<Request> seen = ep.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/feedback");
  const std::string expected = python_oracle(email, message, "1.1.66")[0];
  EXPECT_EQ(seen[0].body, expected);
  EXPECT_EQ(seen[0].body,
            "{\"email\": \"\\u5b66\\u751f@\\u5927\\u5b66.\\u4e2d\\u56fd\", \"message\": \"\\u6807\\u9898\\u7684"
            "\\\"\\u5b57\\u53f7\\\"\\u4e0d\\u5bf9 \\\\ \\ud83d\\ude00\\n\\u7b2c\\u4e8c\\u884c\", \"app\": "
            "\"vbk-mentor\", \"version\": \"1.1.66\"}");
  EXPECT_EQ(seen[1].body, python_oracle("  \u3000 ", long_message, "")[0]);
  // Host and Content-Length besides the two named headers, nothing else.
  std::map<std::string, std::string> headers;
  // Names are lowered because header names are case-insensitive. Comparing the whole map makes an
  // additional header fail the test as surely as a missing one.
  for (const auto& [k, v] : seen[0].headers) headers[pyc::ascii_lower(k)] = v;
  EXPECT_EQ(headers, (std::map<std::string, std::string>{
                         {"host", std::string(version_service::kServiceHost) + ":" + std::to_string(ep.port())},
                         {"content-length", std::to_string(expected.size())},
                         {"content-type", "application/json"},
                         {"user-agent", "vbk-mentor/1.1.66"}}));
  // Only the names are compared for the long body; an Expect header would appear here as a fifth
  // one.
  std::set<std::string> names;
  for (const auto& [k, v] : seen[1].headers) names.insert(pyc::ascii_lower(k));
  EXPECT_EQ(names, (std::set<std::string>{"host", "content-length", "content-type", "user-agent"}));
  for (const auto& [k, v] : seen[1].headers) {
    if (pyc::ascii_lower(k) == "user-agent") {
      // An empty version leaves the slash in place, with nothing after it.
      EXPECT_EQ(v, "vbk-mentor/");
    }
  }
}

TEST(FeedbackPost, EachAnswerJudged) {
  // The answer is valid JSON with a true "ok", so its size of over 2 MiB is the sole reason for it
  // to be refused.
  const std::string big = "{\"ok\": true, \"pad\": \"" + std::string(2 * 1024 * 1024, 'x') + "\"}";
  struct Case {
    int status;
    std::string body;
    bool delivered;
  };
  // Expected rules: a status outside the 2xx range fails whatever the body says. With 200, an
  // empty or unparsable body counts as delivered, an object counts unless its "ok" is present and
  // falsy in Python's sense (0.0, "", [] and {} are), and JSON that is not an object fails.
  const std::vector<Case> cases = {
      {200, "", true},
      {204, "", true},
      {200, "{}", true},
      {200, "{\"ok\": true}", true},
      {200, "{\"ok\": \"yes\"}", true},
      {200, "{\"ok\": 2}", true},
      {200, "not json", true},
      {200, "\xff{}", true},
      {200, "{\"ok\": false}", false},
      {200, "{\"ok\": null}", false},
      {200, "{\"ok\": 0}", false},
      {200, "{\"ok\": 0.0}", false},
      {200, "{\"ok\": \"\"}", false},
      {200, "{\"ok\": []}", false},
      {200, "{\"ok\": {}}", false},
      {200, "[]", false},
      {200, "\"ok\"", false},
      {200, "1", false},
      {200, "null", false},
      {500, "{\"ok\": true}", false},
      {404, "", false},
      {200, big, false},  // an answer over 1 MiB
  };
  for (const Case& c : cases) {
    // The text is cut to 40 bytes so that the oversized answer does not flood a failure message.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 40));
    Endpoint ep(answer(c.status, c.body));
    EXPECT_EQ(gui::App::_feedback_post("", "内容", "1.1.66", ep.target()), c.delivered);
    // Exactly one request, also for the refused answers: a failure is not retried.
    EXPECT_EQ(ep.seen().size(), 1u);
  }
}

TEST(FeedbackPost, ARedirectIsNotFollowedAndNotADelivery) {
  // Declared before it is filled because the handler needs the endpoint's own port for the
  // Location header. The handler runs only on a request, by which time ep is set.
  std::unique_ptr<Endpoint> ep;
  ep = std::make_unique<Endpoint>([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/feedback") {
      res.status = 302;
      res.set_header("Location", ep->url("/elsewhere"));
    } else {
      res.status = 200;  // an empty 200: a delivery, were it asked
    }
  });
  EXPECT_FALSE(gui::App::_feedback_post("", "内容", "1.1.66", ep->target()));
  const std::vector<Request> seen = ep->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/feedback");
}

TEST(FeedbackPost, NoEndpointNoConnectionOrAnUntrustedServerAreNotDelivered) {
  // A default target has no endpoint, so there is nothing to post to.
  Target none;
  EXPECT_FALSE(gui::App::_feedback_post("", "内容", "1.1.66", none));
  // A certificate from another CA for the same name.
  Endpoint other(answer(200, ""), "other-");
  EXPECT_FALSE(gui::App::_feedback_post("", "内容", "1.1.66", other.target()));
  // The client gives up during the TLS handshake, before any HTTP request leaves it, so the
  // feedback text never reaches this server.
  EXPECT_TRUE(other.seen().empty());
  // The port of a server that has gone.
  Target gone;
  {
    // The inner scope destroys the server while its port number lives on in the copied target, so
    // the connection attempt finds no listener.
    Endpoint ep(answer(200, ""));
    gone = ep.target();
  }
  EXPECT_FALSE(gui::App::_feedback_post("", "内容", "1.1.66", gone));
  // Without a build setting the window names no endpoint.
  EXPECT_EQ(gui::App::FEEDBACK_ENDPOINT(),
            update_check::API_BASE.empty() ? "" : std::string(update_check::API_BASE) + "/api/feedback");
}

TEST(FeedbackPost, AnAnswerTricklingInEndsAtTheWholeRequestsBound) {
  // A byte every 5 s (never 8 s without progress), the whole answer after 25 s.
  Endpoint* self = nullptr;
  Endpoint ep([&self](const httplib::Request&, httplib::Response& res) {
    // The trailing blanks are harmless to a JSON parser, so read to its end this answer would
    // count as a delivery; only the time limit makes the result false.
    const std::string body = "{\"ok\": true}      ";
    res.status = 200;
    res.set_content_provider(body.size(), "application/json",
                             [&self, body](size_t offset, size_t, httplib::DataSink& sink) {
                               const auto t0 = Clock::now();
                               // Offset 0 goes out at once and offsets 1 to 5 wait 5 s each, which
                               // makes 25 s. The call at offset 5 sends all that is left.
                               if (offset > 0 && offset < 6) {
                                 // Waiting in slices of 20 ms lets the endpoint's destructor
                                 // interrupt the pause.
                                 while (!self->stopping && Clock::now() - t0 < std::chrono::seconds(5))
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               }
                               // Returning false makes the server drop the response, so the thread
                               // can be joined.
                               if (self->stopping) return false;
                               const size_t n = offset < 5 ? 1 : body.size() - offset;
                               return sink.write(body.data() + offset, n);
                             });
  });
  // The handler holds a reference to this pointer, so it must be set before the first post.
  self = &ep;
  Target t = ep.target();
  // Bytes arrive at about 0, 5 and 10 s, so the limit of 11 s falls between two bytes while
  // progress is still being made. The elapsed time is then checked to lie from 10.5 to 14 s.
  t.total_timeout_ms = 11000;
  const auto t0 = Clock::now();
  EXPECT_FALSE(gui::App::_feedback_post("", "内容", "1.1.66", t));
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(10500));
  EXPECT_LT(took, std::chrono::milliseconds(14000));
}

// --- input -----------------------------------------------------------------------------------

TEST(FeedbackInput, AddressesAndTheOrderOfTheChecks) {
  struct Case {
    std::string email;
    bool valid;
  };
  // One @ with something before it, no blanks of any kind, and after it a dot with at least one
  // character on both sides. "a@b..cn" passes by this rule and "a@b." does not. The leading blank
  // in the last case is refused because trimming is the job of _feedback_deliver.
  for (const Case& c : std::vector<Case>{{"a@b.cn", true},
                                         {"张三@例子.中国", true},
                                         {"first.last+tag@sub.example.org", true},
                                         {"", false},
                                         {"no-at.example.com", false},
                                         {"a@nodot", false},
                                         {"a b@c.cn", false},
                                         {"a@b\u3000c.cn", false},
                                         {"a@@b.cn", false},
                                         {"a@b@c.cn", false},
                                         {"@b.cn", false},
                                         {"a@.cn", false},
                                         {"a@b..cn", true},
                                         {"a@b.", false},
                                         {" a@b.cn", false}}) {
    EXPECT_EQ(gui::App::_is_valid_email(c.email), c.valid) << c.email;
  }
  Target none;
  // Checked before anything is sent: an invalid address wins over an empty message.
  EXPECT_EQ(gui::App::_feedback_deliver("no-at", "", "1.1.66", none).first, "invalid_email");
  // A missing address is treated like an empty one, so it skips validation and the blank message
  // decides.
  EXPECT_EQ(gui::App::_feedback_deliver(std::nullopt, " \u3000\n\t ", "1.1.66", none).first, "empty");
  // The padded address passes here because it is trimmed before it is checked; the missing message
  // then gives "empty".
  EXPECT_EQ(gui::App::_feedback_deliver("  a@b.cn  ", std::nullopt, "1.1.66", none).first, "empty");
  EXPECT_EQ(gui::App::_feedback_deliver("a@b", "内容", "1.1.66", none).first, "invalid_email");
}

// --- the mail fallback -----------------------------------------------------------------------

TEST(FeedbackMail, TheOpenerGetsTheLinkAsOneArgument) {
  const fs::path log = fake_opener("exit 0");
  Target none;  // no endpoint: the fallback at once
  struct Case {
    std::string email, message;
  };
  // Atomic because the failure callback may come from a thread other than the caller's.
  std::atomic<int> failures{0};
  std::vector<std::string> expected;
  for (const Case& c :
       std::vector<Case>{{"", "第一行\n第二行 a-b.c_d~e/f&g=h?i#%+"}, {" 学生@大学.中国 ", "\u3000 标题 😀 \n"}}) {
    EXPECT_EQ(gui::App::_feedback_deliver(c.email, c.message, "1.1.66", none, [&] { ++failures; }).first, "mailto");
    expected.push_back(python_oracle(c.email, c.message, "")[1]);
    // Delivery returns without waiting for the opener, so each link must be in the log before the
    // next starts, or the order of lines would be left to chance.
    ASSERT_TRUE(wait_for([&] { return read_lines(log).size() == expected.size(); }));
  }
  // The fake opener writes one line per argument, so two lines for two deliveries prove that
  // neither link was split.
  EXPECT_EQ(read_lines(log), expected);
  EXPECT_EQ(expected[0],
            "mailto:" + std::string(gui::ABOUT_MAIL) +
                "?subject=Quillmarr%C2%B7%E5%AF%BC%E5%B8%88%E7%89%88%20%E7%94%A8%E6%88%B7%E5%8F%8D%E9%A6%88"
                "&body=%E7%AC%AC%E4%B8%80%E8%A1%8C%0A%E7%AC%AC%E4%BA%8C%E8%A1%8C%20a-b.c_d~e/"
                "f%26g%3Dh%3Fi%23%25%2B");
  EXPECT_NE(expected[1].find("&body=From%3A%20%E5%AD%A6%E7%94%9F%40%E5%A4%A7%E5%AD%A6.%E4%B8%AD%E5%9B%BD%0A%0A"
                             "%E6%A0%87%E9%A2%98%20%F0%9F%98%80"),
            std::string::npos)
      << expected[1];
  // A wrongly reported failure could arrive late, so there is a short pause before checking that
  // none did.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(failures, 0);
}

TEST(FeedbackMail, AMissingOrFailingOpenerIsReported) {
  Target none;
  std::atomic<int> failures{0};
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  auto count = [&] {
    // Stored before the counter goes up, so whoever sees the new count also sees which thread made
    // that call.
    on_caller = std::this_thread::get_id() == caller;
    ++failures;
  };
  no_opener();
  EXPECT_EQ(gui::App::_feedback_deliver("", "内容", "1.1.66", none, count).first, "mailto");
  EXPECT_EQ(failures, 1);  // at once
  EXPECT_TRUE(on_caller);
  // The 0.3 s sleep keeps the opener alive past the return of _feedback_deliver, so the count
  // checked next is still 1.
  const fs::path log = fake_opener("sleep 0.3; exit 3");
  EXPECT_EQ(gui::App::_feedback_deliver("", "内容", "1.1.66", none, count).first, "mailto");
  EXPECT_EQ(failures, 1);  // the caller does not wait for the opener
  ASSERT_TRUE(wait_for([&] { return failures == 2; }));
  EXPECT_FALSE(on_caller);
  // A failing opener is run once, not tried again.
  EXPECT_EQ(read_lines(log).size(), 1u);
}

// --- the window ------------------------------------------------------------------------------

namespace {

// The feedback window's parts, found by their places.
struct FeedbackWindow {
  // These are Tk widget path names, not handles, so they can be kept after the window closes but
  // then name nothing.
  std::string top, email, message, status, send, cancel;
  std::vector<std::string> labels;
};

// Looks through the root's direct children for a toplevel with the exact title. An empty result is
// how the tests tell that the window has closed.
std::optional<FeedbackWindow> find_feedback() {
  for (const std::string& c : gui::call({"winfo", "children", "."}).elements()) {
    if (tk({"winfo", "class", c}) != "Toplevel" || tk({"wm", "title", c}) != "意见反馈 · Quillmarr·导师版") continue;
    FeedbackWindow w;
    w.top = c;
    for (const std::string& d : descendants(c)) {
      const std::string cls = tk({"winfo", "class", d});
      if (cls == "Label") w.labels.push_back(d);
      if (cls == "Entry") w.email = d;
      if (cls == "Text") w.message = d;
      // The first button met becomes send and a later one cancel, so this relies on the order in
      // which descendants() lists them.
      if (cls == "Button") (w.send.empty() ? w.send : w.cancel) = d;
    }
    // The status line is the fifth label. With any other number of labels its path stays empty,
    // which the test of the elements catches by the count.
    if (w.labels.size() == 5) w.status = w.labels[4];
    return w;
  }
  return std::nullopt;
}

FeedbackWindow open_feedback(gui::App& a) {
  a._feedback_dialog();
  auto w = find_feedback();
  EXPECT_TRUE(w);
  if (!w) return {};
  show(w->top);
  return *w;
}

void type(const FeedbackWindow& w, const std::string& email, const std::string& message) {
  call({w.email, "delete", 0, "end"});
  call({w.email, "insert", 0, email});
  call({w.message, "delete", "1.0", "end"});
  call({w.message, "insert", "1.0", message});
}

std::string status_of(const FeedbackWindow& w) { return cget(w.status, "-text"); }
std::string colour_of(const FeedbackWindow& w) { return cget(w.status, "-foreground"); }

}  // namespace

TEST(FeedbackWindow, ElementsAndTheInputChecksOnTheStatusLine) {
  RecordedWindow rw;
  gui::App& a = *rw;
  const FeedbackWindow w = open_feedback(a);
  ASSERT_EQ(w.labels.size(), 5u);
  EXPECT_EQ(tk({"wm", "transient", w.top}), ".");
  // The dialog holds the grab, so input to the main window is blocked while it is open.
  EXPECT_EQ(tk({"grab", "current"}), w.top);
  const std::vector<std::string> texts = {"遇到什么问题，或有什么想让我们改的？写下来，我们看得到。",
                                          "邮箱（选填，方便我们回复您）", "反馈内容（必填）",
                                          "我们只收反馈内容，不读取也不上传您的论文。", ""};
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(cget(w.labels[i], "-text"), texts[i]);
  EXPECT_EQ(cget(w.labels[0], "-foreground"), gui::MUTED);
  EXPECT_EQ(cget(w.labels[1], "-foreground"), gui::INK);
  EXPECT_EQ(cget(w.labels[3], "-font"), gui::font(gui::F_FOOT));
  EXPECT_EQ(colour_of(w), gui::ERRC);
  EXPECT_EQ(cget(w.message, "-wrap"), "word");
  EXPECT_EQ(cget(w.message, "-height"), "7");
  EXPECT_EQ(cget(w.email, "-width"), "46");
  EXPECT_EQ(cget(w.send, "-text"), "提交反馈");
  EXPECT_EQ(cget(w.send, "-background"), gui::ACCENT);
  EXPECT_EQ(cget(w.cancel, "-text"), "取消");

  // Nothing is sent for these: no endpoint would be asked anyway, and no opener runs.
  const fs::path log = fake_opener("exit 0");
  type(w, "abc", "内容");
  // invoke runs the button's command before it returns, so the status can be read without pumping
  // events.
  call({w.send, "invoke"});
  EXPECT_EQ(status_of(w), "邮箱格式不对，请检查一下（也可留空）。");
  EXPECT_EQ(colour_of(w), gui::ERRC);
  // A refused address stays in the field for the user to correct.
  EXPECT_EQ(call({w.email, "get"}).text(), "abc");
  const fs::path png = shoot_png(w.top, "feedback_invalid_email");
  EXPECT_TRUE(fs::exists(png));
  type(w, "", " \u3000\n");
  call({w.send, "invoke"});
  EXPECT_EQ(status_of(w), "请先写点什么再提交吧。");
  // fake_opener removed the log, so its absence shows that neither refused input reached the mail
  // fallback.
  EXPECT_FALSE(fs::exists(log));
  call({w.cancel, "invoke"});
  EXPECT_FALSE(find_feedback());
  // Closing must also give up the grab, or the main window would stay unresponsive.
  EXPECT_EQ(tk({"grab", "current"}), "");
}

TEST(FeedbackWindow, SentThankYouThenTheWindowClosesAfterASecond) {
  Endpoint ep(answer(200, ""));
  RecordedWindow rw;
  gui::App& a = *rw;
  // Set before the send button is pressed; this redirects the window from its built-in endpoint to
  // the local one.
  a._feedback_target = ep.target();
  const FeedbackWindow w = open_feedback(a);
  type(w, "a@b.cn", "标题字号不对");
  call({w.send, "invoke"});
  EXPECT_EQ(status_of(w), "已收到，谢谢你。");
  EXPECT_EQ(colour_of(w), gui::OKC);
  ASSERT_EQ(ep.seen().size(), 1u);
  EXPECT_EQ(ep.seen()[0].body, python_oracle("a@b.cn", "标题字号不对", std::string(gui::APP_VERSION))[0]);
  // Still open after 0.7 s and gone within another 1.5 s, which brackets the one-second delay
  // without depending on exact timing.
  pump_ms(700);
  EXPECT_TRUE(find_feedback());
  EXPECT_TRUE(pump_until([] { return !find_feedback(); }, 1500));

  // Closed by hand before its second is up: the timer finds nothing to close,
  // and a window opened meanwhile stays.
  const FeedbackWindow first = open_feedback(a);
  type(first, "", "再来一次");
  call({first.send, "invoke"});
  call({first.cancel, "invoke"});
  const FeedbackWindow second = open_feedback(a);
  // Longer than the first window's second, so its timer has fired by now if it was going to.
  pump_ms(1300);
  ASSERT_TRUE(find_feedback());
  // Comparing paths shows that it is the second window that survived, not merely some window with
  // the same title.
  EXPECT_EQ(find_feedback()->top, second.top);
  EXPECT_EQ(ep.seen().size(), 2u);
}

TEST(FeedbackWindow, TheMailFallbackTellsTheTruth) {
  // The server can be reached but answers with a false "ok", which is not a delivery, so each
  // submission goes on to the mail fallback.
  Endpoint ep(answer(200, "{\"ok\": false}"));
  RecordedWindow rw;
  gui::App& a = *rw;
  a._feedback_target = ep.target();
  const std::string fallback = "网络没通，已帮你打开邮件客户端，直接发送即可。";

  // An opener that works: the fallback's own text, and it stays.
  fs::path log = fake_opener("exit 0");
  FeedbackWindow w = open_feedback(a);
  type(w, "", "内容");
  call({w.send, "invoke"});
  EXPECT_EQ(status_of(w), fallback);
  EXPECT_EQ(colour_of(w), gui::MUTED);
  EXPECT_TRUE(pump_until([&] { return read_lines(log).size() == 1; }));
  // Leaves time for a late failure report, which would replace the text; an opener that ends with
  // 0 must not cause one.
  pump_ms(400);
  EXPECT_EQ(status_of(w), fallback);

  // An opener that ends with status 3, and none at all.
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "exit 3");
    if (missing)
      no_opener();
    else
      log = fake_opener("exit 3");
    type(w, " a@b.cn ", "第二次\n提交");
    call({w.send, "invoke"});
    // Pumping is needed because the failing opener is noticed only after the button's command has
    // returned, and the status changes through the event loop.
    EXPECT_TRUE(pump_until([&] { return status_of(w) == kFailure; })) << status_of(w);
    EXPECT_EQ(colour_of(w), gui::ERRC);
    // Trimming applies to what is sent, not to the field: the blanks around the address are still
    // there for another try.
    EXPECT_EQ(call({w.email, "get"}).text(), " a@b.cn ");
    // "end-1c" leaves out the line break that a Text widget keeps after its contents.
    EXPECT_EQ(call({w.message, "get", "1.0", "end-1c"}).text(), "第二次\n提交");
    if (!missing) shoot_png(w.top, "feedback_mail_failed");
  }
  // One submission with the working opener and two in the loop: the endpoint is asked again each
  // time, even after an earlier fallback.
  EXPECT_EQ(ep.seen().size(), 3u);

  // The opener fails once its window is gone: the next window is not told.
  fake_opener("sleep 0.5; exit 3");
  type(w, "", "内容");
  call({w.send, "invoke"});
  call({w.cancel, "invoke"});
  EXPECT_FALSE(find_feedback());
  const FeedbackWindow again = open_feedback(a);
  // Well past the opener's 0.5 s, so its failure has come in while the new window is open.
  pump_ms(1200);
  EXPECT_EQ(status_of(again), "");
}

// --- the update offer ------------------------------------------------------------------------

TEST(UpdateOffer, TheWindowsOwnPosterAsksOnceAndOpensTheAddressOnYes) {
  using namespace version_service;
  const std::string question = "检测到新版本 v1.1.67（当前 v1.1.66）。\n\n是否前往下载页更新？";
  const std::string url = "https://quillmarr.test/download?from=app&v=1.1.67";
  Layout layout;
  // Both services live through both rounds of the loop, so their request counts and the opener's
  // log add up across the rounds.
  Service newer(answering({200, "application/json", offer_body("1.1.67", url)}));
  Service equal(answering({200, "application/json", offer_body("1.1.66")}));
  const fs::path log = record_xdg_open();
  // "Yes" goes first and logs the address once; the "no" round then has to leave that single line
  // unchanged.
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    RecordedWindow rw;
    gui::App& a = *rw;
    rw.answers = {yes};
    update_check::start_update_check(gui::_update_poster(a), settings_for(newer, layout));
    update_check::start_update_check(gui::_update_poster(a), settings_for(equal, layout));
    ASSERT_TRUE(pump_until([&] { return !rw.shown.empty(); }, 10000));
    // Waits until the service offering the current version has been asked too: once in total in
    // the first round, twice after the second. Without this, its silence could just mean that it
    // had not been reached.
    ASSERT_TRUE(pump_until([&] { return equal.seen().size() == (yes ? 1u : 2u); }, 10000));
    pump_ms(500);
    ASSERT_EQ(rw.shown.size(), 1u);
    EXPECT_EQ(rw.shown[0].first, "发现新版本");
    EXPECT_EQ(rw.shown[0].second, question);
    if (yes) {
      ASSERT_TRUE(pump_until([&] { return read_lines(log).size() == 1; }));
    }
    pump_ms(300);
    EXPECT_EQ(read_lines(log), std::vector<std::string>{url});
  }
}

TEST(UpdateOffer, NoVersionShowsNothingNoAddressOpensNothingAFailureIsIgnored) {
  const fs::path log = record_xdg_open();
  RecordedWindow rw;
  gui::App& a = *rw;
  // One answer for each question expected below; the call with an empty version asks nothing.
  rw.answers = {true, true};
  a._offer_update("", "https://quillmarr.test/download");
  EXPECT_TRUE(rw.shown.empty());
  // A version without an address still asks, but "yes" then has nothing to open.
  a._offer_update("2.0", "");
  ASSERT_EQ(rw.shown.size(), 1u);
  EXPECT_EQ(rw.shown[0].second, "检测到新版本 v2.0（当前 v1.1.66）。\n\n是否前往下载页更新？");
  no_opener();
  // The answer is "yes" and there is no opener to start, so the failed launch happens inside this
  // call and must not escape from it.
  EXPECT_NO_THROW(a._offer_update("2.0", "https://quillmarr.test/download"));
  EXPECT_EQ(rw.shown.size(), 2u);
  pump_ms(300);
  EXPECT_FALSE(fs::exists(log));
}

// The program itself, closed while the version service stays silent: run as
// a child of this test (the disabled case below), closed as a window manager
// would close it.
TEST(UpdateOffer, DISABLED_ProgramWithASilentService) {
  // A service that takes the connection and never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing leaves the port at 0, so the kernel picks a free one, which getsockname reads back
  // below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections for a listening socket even without accept(), so the client
  // connects and then waits for a TLS reply that does not come.
  ASSERT_EQ(::listen(fd, 4), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  RecordedWindow rw;
  gui::App& a = *rw;
  // The parent test looks for the window by this exact title.
  call({"wm", "title", ".", "Quillmarr · 导师版"});
  update_check::Settings st;
  st.api_base = std::string("https://") + version_service::kServiceHost + ":" + std::to_string(port);
  st.own_host = version_service::kOwnHost;
  st.resolve = {std::string(version_service::kServiceHost) + ":" + std::to_string(port) + ":127.0.0.1"};
  update_check::start_update_check(gui::_update_poster(a), st);
  // Written only after the check has started. Its two lines, display and scratch directory, are
  // the signal that the parent waits for.
  std::ofstream(std::getenv("QM_CHILD_DISPLAY_FILE")) << std::getenv("DISPLAY") << "\n" << scratch().string() << "\n";
  gui::run_and_exit();
}

TEST(UpdateOffer, ClosingTheWindowWhileTheServiceIsSilentEndsWithStatusZero) {
  const fs::path info = scratch() / "child-display";
  // The test binary starts itself again, so the child runs the same build.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> words = {exe, "--gtest_filter=UpdateOffer.DISABLED_ProgramWithASilentService",
                                    "--gtest_also_run_disabled_tests"};
  // posix_spawn takes a null-terminated array of mutable pointers. They point into words, which
  // must stay alive and unchanged until the call.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string env_line = "QM_CHILD_DISPLAY_FILE=" + info.string();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // Added before any pointer is taken, since growing the vector afterwards could move the strings
  // that envp refers to.
  env.push_back(env_line);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  // Two lines mean that the file is complete; 30 s allow for the child's start of its display and
  // Tk.
  ASSERT_TRUE(wait_for([&] { return read_lines(info).size() == 2; }, 30000));
  const std::string display = read_lines(info)[0];
  // The child's scratch directory is removed by the parent, also when an assertion returns early.
  // The error_code form keeps the destructor from throwing.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } child_scratch{read_lines(info)[1]};
  std::chrono::steady_clock::time_point t0;
  {
    // Gone before the child: Xlib ends a process whose display goes away.
    qmtest::XClient client(display);
    ASSERT_TRUE(client.connected());
    unsigned long win = 0;
    // The assignment inside the condition keeps the window's id from the try that found it; 0
    // means not there yet.
    ASSERT_TRUE(wait_for([&] { return (win = client.find("Quillmarr · 导师版")) != 0; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the check is under way
    // The clock starts just before the close request, so the child's startup does not count.
    t0 = Clock::now();
    client.close(win);
  }
  int st = 0;
  bool ended = false;
  // WNOHANG returns 0 while the child runs, so this polls for about 10 s at most instead of
  // hanging the test on a stuck child.
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = ::waitpid(pid, &st, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child that did not end is killed and reaped first, so that the failing assertion leaves no
  // process behind.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(ended);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));  // not held by the silent service
  // The exit status has a meaning only after a normal exit, so a child ended by a signal is told
  // apart here.
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}
