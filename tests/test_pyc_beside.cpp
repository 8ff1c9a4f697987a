// Work beside other work: stretches that cover their items once each, the
// first failure in order passed on after every stretch ended, and the small
// input that stays on the calling thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pyc/beside.hpp"

namespace {

TEST(InStretches, EveryItemOnceWhateverTheCut) {
  for (const std::size_t n : {0u, 1u, 7u, 8000u, 8001u}) {
    for (const std::size_t stretches : {0u, 1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(std::to_string(n) + " items in " + std::to_string(stretches));
      std::vector<std::atomic<int>> seen(n);
      std::atomic<int> calls{0};
      bool first_ran = false;
      pyc::in_stretches(
          n, stretches,
          [&](std::size_t first, std::size_t last) {
            ++calls;
            ASSERT_LE(first, last);
            for (std::size_t i = first; i < last; ++i) ++seen[i];
          },
          [&] { first_ran = true; });
      EXPECT_TRUE(first_ran);
      EXPECT_EQ(calls.load(), static_cast<int>(std::max<std::size_t>(stretches, 1)));
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
    }
  }
}

TEST(InStretches, TheFirstFailureInOrderAfterEveryStretchEnded) {
  struct Case {
    std::vector<std::size_t> failing;  // stretches that throw, by index
    bool here_first_fails;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{2, 3}, false, "stretch 2"},
      {{0, 1}, false, "stretch 0"},
      {{3}, true, "here first"},
      {{}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::atomic<int> ended{0};
    std::string got;
    try {
      pyc::in_stretches(
          4000, 4,
          [&](std::size_t first, std::size_t) {
            const std::size_t k = first / 1000;
            // A later stretch that fails fast must not overtake an earlier one.
            if (k < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++ended;
            for (std::size_t f : c.failing)
              if (f == k) throw std::runtime_error("stretch " + std::to_string(k));
          },
          [&] {
            if (c.here_first_fails) throw std::runtime_error("here first");
          });
    } catch (const std::runtime_error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected);
    // The first stretch is not run once the work before it failed.
    EXPECT_EQ(ended.load(), c.here_first_fails ? 3 : 4);
  }
}

TEST(BesideIf, SmallWorkStaysOnTheCallingThread) {
  const std::thread::id here = std::this_thread::get_id();
  std::thread::id ran_on;
  auto later = pyc::beside_if(false, [&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::thread::id());  // not run before it is asked for
  later.get();
  EXPECT_EQ(ran_on, here);
  std::thread::id ran_beside;
  pyc::beside_if(true, [&] { ran_beside = std::this_thread::get_id(); }).get();
  EXPECT_NE(ran_beside, std::thread::id());
}

}  // namespace
