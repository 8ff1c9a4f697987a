// Ordered maps, exit requests, error kinds and messages, and traces.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "pyc/errors.hpp"
#include "pyc/json.hpp"
#include "pyc/ordered_map.hpp"
#include "support/fixtures.hpp"
#include "support/oracle_table.hpp"
#include "support/py_oracle.hpp"

namespace {

// Copies the entries in iteration order, so comparing two results checks the order as well as the
// values.
template <class K, class V>
std::vector<std::pair<K, V>> items(const pyc::OrderedMap<K, V>& m) {
  return {m.begin(), m.end()};
}

using Items = std::vector<std::pair<std::string, int>>;

}  // namespace

// ---------------------------------------------------------------------------
// OrderedMap

TEST(OrderedMap, DictOrderRules) {
  pyc::OrderedMap<std::string, int> d;
  d.set("a", 1);
  d.set("b", 2);
  d.set("a", 3);  // d['a'] = 3 keeps the place
  EXPECT_EQ(items(d), (Items{{"a", 3}, {"b", 2}}));
  EXPECT_TRUE(d.erase("a"));
  d.set("a", 1);  // del d['a']; d['a'] = 1 moves it to the end
  EXPECT_EQ(items(d), (Items{{"b", 2}, {"a", 1}}));
  // erase reports whether the key was there; an absent key is no error.
  EXPECT_FALSE(d.erase("zz"));
  EXPECT_EQ(d.setdefault("b", 9), 2);  // setdefault never overwrites
  EXPECT_EQ(d.setdefault("c", 9), 9);
  d["d"] += 5;  // d[k] default-inserts at the end
  EXPECT_EQ(items(d), (Items{{"b", 2}, {"a", 1}, {"c", 9}, {"d", 5}}));
  EXPECT_EQ(d.size(), 4u);
  // get returns a pointer, null for an absent key, so it is checked before it is dereferenced. at
  // throws in the same situation.
  ASSERT_NE(d.get("c"), nullptr);
  EXPECT_EQ(*d.get("c"), 9);
  EXPECT_EQ(d.get("zz"), nullptr);
  EXPECT_EQ(d.at("a"), 1);
  try {
    (void)d.at("zz");
    FAIL() << "at() of a missing key must throw";
  } catch (const pyc::Error& e) {
    EXPECT_EQ(e.kind(), "KeyError");
  }
  // clear has to forget the keys as well as the entries: "a" must be gone for contains, and
  // setting it again must give a single fresh entry.
  d.clear();
  EXPECT_TRUE(d.empty());
  EXPECT_FALSE(d.contains("a"));
  d.set("a", 7);
  EXPECT_EQ(items(d), (Items{{"a", 7}}));
}

TEST(OrderedMap, EraseKeepsTheIndexInStep) {
  // A random run of set/erase/setdefault against a plain list of pairs.
  std::mt19937 rng(7);
  // The fixed seed makes each run draw the same steps, so a failing step number can be reproduced.
  // With 40 keys over 4000 steps, keys are often erased and inserted again, which is where
  // positions shift.
  pyc::OrderedMap<std::string, int> m;
  Items model;
  // Gives the position in the model, or -1 for an absent key; the signed type makes room for that
  // -1.
  auto find = [&](const std::string& k) {
    for (std::size_t i = 0; i < model.size(); ++i)
      if (model[i].first == k) return static_cast<std::ptrdiff_t>(i);
    return std::ptrdiff_t{-1};
  };
  for (int step = 0; step < 4000; ++step) {
    std::string k = "k" + std::to_string(rng() % 40);
    int v = static_cast<int>(rng() % 1000);
    switch (rng() % 3) {
      case 0: {
        m.set(k, v);
        auto i = find(k);
        if (i < 0) model.emplace_back(k, v);
        else model[static_cast<std::size_t>(i)].second = v;
        break;
      }
      case 1: {
        // The position is looked up before the model changes, since it decides both what erase
        // must return and which pair to remove. Removing it moves the later pairs one place
        // forward.
        auto i = find(k);
        EXPECT_EQ(m.erase(k), i >= 0);
        if (i >= 0) model.erase(model.begin() + i);
        break;
      }
      default: {
        // setdefault returns the value now stored: v for a new key, the older value for a key
        // already there. A new key goes to the end in the model too.
        int got = m.setdefault(k, v);
        auto i = find(k);
        if (i < 0) {
          model.emplace_back(k, v);
          EXPECT_EQ(got, v);
        } else {
          EXPECT_EQ(got, model[static_cast<std::size_t>(i)].second);
        }
      }
    }
    // ASSERT stops at the first step where map and model part; later differences would only follow
    // from that one.
    ASSERT_EQ(items(m), model) << "step " << step;
    for (const auto& [key, val] : model) {
      // Iteration alone would not show a lookup that points at the wrong entry after an erase, so
      // each key is also fetched through get.
      const int* p = m.get(key);
      ASSERT_NE(p, nullptr) << key;
      ASSERT_EQ(*p, val) << key;
    }
  }
}

TEST(OrderedMap, NullKeyIsItsOwnKey) {
  // A style without an id: key None, distinct from "" and from an absent key.
  using Key = std::optional<std::string>;
  // Key and value can both be null, so get has two kinds of nothing: a null pointer for an absent
  // key, and a pointer to nullopt for a key that is present with a null value.
  pyc::OrderedMap<Key, std::optional<std::string>> m;
  m.set(std::nullopt, std::string("no id"));
  m.set(std::string(""), std::nullopt);
  m.set(std::string("x"), std::string(""));
  EXPECT_EQ(m.size(), 3u);
  ASSERT_NE(m.get(std::nullopt), nullptr);
  EXPECT_EQ(*m.get(std::nullopt), std::optional<std::string>("no id"));
  ASSERT_NE(m.get(std::string("")), nullptr);  // present with a null value
  EXPECT_EQ(*m.get(std::string("")), std::nullopt);
  EXPECT_EQ(m.get(std::string("y")), nullptr);  // absent
  m.set(std::nullopt, std::string("again"));
  // Setting the null key again overwrites in place, so it is still the first entry, as with an
  // ordinary key.
  EXPECT_EQ(m.items().front().first, std::nullopt);
  EXPECT_TRUE(m.erase(std::nullopt));
  EXPECT_TRUE(m.contains(std::string("")));
  EXPECT_FALSE(m.contains(std::nullopt));
}

TEST(OrderedMap, JsonKeepsThePlaceOnAssignment) {
  // Written text is compared because it shows the key order: assigning to "a" again keeps it
  // first, while erasing and assigning puts it after "b".
  pyc::json::Json d = pyc::json::Json::object();
  d["a"] = 1;
  d["b"] = 2;
  d["a"] = 3;
  EXPECT_EQ(pyc::json::dumps(d), R"({"a": 3, "b": 2})");
  d.erase("a");
  d["a"] = 1;
  EXPECT_EQ(pyc::json::dumps(d), R"({"b": 2, "a": 1})");
}

// ---------------------------------------------------------------------------
// ExitRequest

namespace {
// A guard as the engines write it: ordinary failures become a notice.
std::string guarded(void (*step)()) {
  // Catches by std::exception, so a thrown type outside that hierarchy passes straight through to
  // the caller.
  try {
    step();
    return "done";
  } catch (const std::exception& e) {
    return "notice: " + pyc::describe(e);
  }
}
}  // namespace

TEST(Errors, ExitRequestPassesOrdinaryGuards) {
  // Deriving ExitRequest from std::exception would let such guards turn an exit into a notice;
  // this stops the build if that happens.
  static_assert(!std::is_base_of_v<std::exception, pyc::ExitRequest>);
  EXPECT_EQ(guarded([] { throw pyc::Error("ValueError", "bad"); }), "notice: ValueError: bad");
  try {
    (void)guarded([] { throw pyc::ExitRequest{2}; });
    // Reached only if guarded returned normally, which means its handler caught the request.
    ADD_FAILURE() << "the exit request was swallowed";
  } catch (const pyc::ExitRequest& e) {
    EXPECT_EQ(e.status, 2);
  }
  EXPECT_EQ(pyc::ExitRequest{}.status, 0);
}

// ---------------------------------------------------------------------------
// kinds and messages

namespace {
// Runs f and names the kind of what it threw. The marker returned at the end makes a call that
// throws nothing fail the comparison instead of slipping by.
template <class F>
std::string kind_thrown(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return pyc::kind_of(e);
  }
  return "<nothing thrown>";
}
}  // namespace

TEST(Errors, KindOfMapsLibraryExceptions) {
  qmtest::TempDir tmp;
  qmtest::write_bytes(tmp / "file", "x");
  using Json = pyc::json::Json;
  struct Case {
    const char* what;
    std::string kind;
    std::string expected;
  };
  // The calls run while this table is being built; the loop below only compares. Related types
  // must stay apart: filesystem_error derives from system_error, and that from runtime_error, yet
  // a missing file, another file failure and a plain system_error give three different kinds.
  // Likewise out_of_range and invalid_argument derive from logic_error but keep kinds of their
  // own. The JSON library's out_of_range gives KeyError even for an array index, unlike the
  // standard one.
  const Case cases[] = {
      {"pyc::Error", kind_thrown([] { throw pyc::Error("BadZipFile", "File is not a zip file"); }), "BadZipFile"},
      {"pyc::Error TimeoutExpired", kind_thrown([] { throw pyc::Error("TimeoutExpired", "late"); }), "TimeoutExpired"},
      {"missing file", kind_thrown([&] { (void)std::filesystem::file_size(tmp / "absent"); }), "FileNotFoundError"},
      {"file as folder", kind_thrown([&] { (void)std::filesystem::file_size(tmp / "file" / "x"); }), "OSError"},
      {"folder size", kind_thrown([&] { (void)std::filesystem::file_size(tmp.path()); }), "OSError"},
      {"parse_error", kind_thrown([] { auto j = Json::parse("[1,"); (void)j; }), "JSONDecodeError"},
      {"plain json parse_error", kind_thrown([] { auto j = nlohmann::json::parse("{"); (void)j; }), "JSONDecodeError"},
      {"type_error", kind_thrown([] { (void)Json("text").get<int>(); }), "TypeError"},
      {"json out_of_range", kind_thrown([] { (void)Json::object().at("k"); }), "KeyError"},
      {"json array out_of_range", kind_thrown([] { (void)Json::array().at(3); }), "KeyError"},
      {"std::out_of_range", kind_thrown([] { (void)std::vector<int>{}.at(1); }), "IndexError"},
      {"std::invalid_argument", kind_thrown([] { throw std::invalid_argument("x"); }), "ValueError"},
      {"std::bad_alloc", kind_thrown([] { throw std::bad_alloc(); }), "MemoryError"},
      {"std::runtime_error", kind_thrown([] { throw std::runtime_error("x"); }), "RuntimeError"},
      {"std::logic_error", kind_thrown([] { throw std::logic_error("x"); }), "RuntimeError"},
      {"std::system_error", kind_thrown([] { throw std::system_error(std::make_error_code(std::errc::io_error)); }),
       "RuntimeError"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind, c.expected) << c.what;
}

TEST(Errors, DescribeAndMessage) {
  const pyc::Error e("IndexError", "list index out of range");
  EXPECT_EQ(pyc::describe(e), "IndexError: list index out of range");
  EXPECT_EQ(pyc::message_of(e), "list index out of range");
  EXPECT_STREQ(e.what(), "list index out of range");
  // An empty message falls back to the kind.
  const pyc::Error empty("ValueError", "");
  // message_of and what() fall back to the kind, while message() keeps the empty text as it was
  // given.
  EXPECT_EQ(pyc::message_of(empty), "ValueError");
  EXPECT_STREQ(empty.what(), "ValueError");
  EXPECT_EQ(empty.message(), "");
  // The fallback also covers foreign exceptions, using the kind they map to.
  EXPECT_EQ(pyc::message_of(std::runtime_error("")), "RuntimeError");
  EXPECT_EQ(pyc::describe(std::invalid_argument("bad digit")), "ValueError: bad digit");
  EXPECT_EQ(pyc::describe(std::out_of_range("vector::_M_range_check")), "IndexError: vector::_M_range_check");
}

TEST(Errors, ReprAsPython) {
  struct Case {
    std::string kind, message, repr;
  };
  // Quotes follow Python: single by default, double when the text holds a single quote but no
  // double one, and single with \' when it holds both. Newline and backslash are escaped while 中
  // stays as it is. The empty message gives '' here, without the fallback to the kind.
  const std::vector<Case> cases = {
      {"ValueError", "it's", R"(ValueError("it's"))"},
      {"KeyError", "a", "KeyError('a')"},
      {"ValueError", "say \"hi\"", R"(ValueError('say "hi"'))"},
      {"ValueError", "both ' \"", R"(ValueError('both \' "'))"},
      {"OSError", "中\n\\", R"(OSError('中\n\\'))"},
      {"RuntimeError", "", "RuntimeError('')"},
  };
  for (const auto& c : cases) EXPECT_EQ(pyc::repr_error(pyc::Error(c.kind, c.message)), c.repr) << c.message;
  EXPECT_EQ(pyc::repr_error(std::out_of_range("x")), "IndexError('x')");
}

TEST(Errors, ReprAgreesWithPython) {
  QM_REQUIRE_PYTHON();
  // The last row holds an ideographic space and a zero-width space, which Python's repr escapes,
  // next to an é, which it leaves alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ValueError", "it's"},      {"KeyError", "a"},           {"ValueError", "say \"hi\""},
      {"ValueError", "both ' \""}, {"OSError", "中\n\\\t\x01"}, {"RuntimeError", ""},
      {"IndexError", "\u3000\u200b é"},
  };
  std::string input;
  // Messages travel as hex because some contain tabs and newlines, the separators of this input.
  // An empty message leaves nothing after the tab, which the script still splits into two fields.
  for (const auto& [kind, msg] : cases) input += kind + "\t" + qmtest::to_hex(msg) + "\n";
  const std::string out = qmtest::py_run(R"(
import sys
for line in sys.stdin.read().split('\n')[:-1]:
    kind, msg = line.split('\t')
    print(repr(getattr(__builtins__, kind)(bytes.fromhex(msg).decode('utf-8'))))
)",
                                         input);
  std::string expected;
  // print ends each line with a newline, so each expected entry gets one too.
  for (const auto& [kind, msg] : cases) expected += pyc::repr_error(pyc::Error(kind, msg)) + "\n";
  EXPECT_EQ(out, expected);
}

// ---------------------------------------------------------------------------
// traces

TEST(Errors, TracebackFromTheFrameStack) {
  // Frames last as long as their scope. The error takes its copy of the names when it is
  // constructed, with both scopes still open.
  auto fail = [] {
    PYC_FRAME("cli.main");
    {
      PYC_FRAME("engine.run_check");
      throw pyc::Error("ValueError", "bad size");
    }
  };
  try {
    fail();
    FAIL();
  } catch (const pyc::Error& e) {
    // Both scopes have been left by now, so these names come from the error itself, outermost
    // first.
    EXPECT_EQ(e.frames(), (std::vector<std::string>{"cli.main", "engine.run_check"}));
    EXPECT_EQ(pyc::format_traceback(e),
              "Traceback (most recent call last):\n"
              "  in cli.main\n"
              "  in engine.run_check\n"
              "ValueError: bad size");
  }
  // Unwinding through the throw must have removed both names, or they would leak into later traces
  // on this thread.
  EXPECT_TRUE(pyc::current_frames().empty());

  // A foreign exception takes the frames at the boundary that catches it.
  {
    // The frame is opened outside the try so that it is still live in the handler. A standard
    // exception carries no frames, and format_traceback reads the current ones instead.
    PYC_FRAME("web.handle");
    try {
      throw std::out_of_range("list index out of range");
    } catch (const std::exception& e) {
      EXPECT_EQ(pyc::format_traceback(e),
                "Traceback (most recent call last):\n"
                "  in web.handle\n"
                "IndexError: list index out of range");
    }
  }
  // Without frames: the header and the last line only.
  EXPECT_EQ(pyc::format_traceback(pyc::Error("OSError", "")), "Traceback (most recent call last):\nOSError: OSError");
}

TEST(Errors, TracebackForms) {
  const std::string head = "Traceback (most recent call last):\n";
  auto make = [] {
    PYC_FRAME("a");
    PYC_FRAME("b");
    PYC_FRAME("c");
    return pyc::Error("ValueError", "bad");
  };
  // The three frames inside make are gone once it returns, and "boundary" opens only afterwards.
  // The error's own frames and the live ones therefore share no name, and each trace shows which
  // set it used.
  const pyc::Error own = make();
  PYC_FRAME("boundary");
  const std::out_of_range foreign("list index out of range");
  struct Case {
    // A reference keeps the real type; a copy as std::exception would be sliced and lose its kind
    // and frames. The exceptions must outlive the table, as they do here.
    const std::exception& e;
    pyc::TraceForm form;
    std::string want;
  };
  // max_frames keeps the outermost names: 2 of a, b, c leaves a and b, and 0 leaves just the
  // header and the last line. boundary_frames = false changes nothing for an error with frames of
  // its own, but leaves a foreign exception with none, whatever the limit.
  const std::vector<Case> cases = {
      {own, {}, head + "  in a\n  in b\n  in c\nValueError: bad"},
      {own, {.max_frames = 2}, head + "  in a\n  in b\nValueError: bad"},
      {own, {.max_frames = 3}, head + "  in a\n  in b\n  in c\nValueError: bad"},
      {own, {.max_frames = 0}, head + "ValueError: bad"},
      {own, {.boundary_frames = false}, head + "  in a\n  in b\n  in c\nValueError: bad"},
      {foreign, {}, head + "  in boundary\nIndexError: list index out of range"},
      {foreign, {.max_frames = 0}, head + "IndexError: list index out of range"},
      {foreign, {.max_frames = 6, .boundary_frames = false}, head + "IndexError: list index out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(pyc::format_traceback(c.e, c.form), c.want);
}

TEST(Errors, FrameStacksArePerThread) {
  PYC_FRAME("main.thread");
  std::vector<std::string> seen_inside, error_frames;
  std::thread worker([&] {
    // Taken before the worker opens a frame, so a name seen here could only have come from the
    // main thread, whose frame is open throughout.
    seen_inside = pyc::current_frames();
    PYC_FRAME("worker.job");
    error_frames = pyc::Error("RuntimeError", "x").frames();
  });
  // The vectors are written by the worker, so they may be read only after the join. A thread still
  // joinable when destroyed would also end the program.
  worker.join();
  EXPECT_TRUE(seen_inside.empty());
  EXPECT_EQ(error_frames, std::vector<std::string>{"worker.job"});
  // The worker's frame must not have reached this thread's stack either.
  EXPECT_EQ(pyc::current_frames(), std::vector<std::string>{"main.thread"});
}
