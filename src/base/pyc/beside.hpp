// Work run beside other work: the one way the engines use a second thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <utility>
#include <vector>

namespace pyc {

// Runs `work` on a thread of its own where one can be had, else here, when
// its result is first asked for (std::async with async | deferred). What
// `work` throws comes out of the future's get().
template <class F>
auto beside(F&& work) {
  return std::async(std::launch::async | std::launch::deferred, std::forward<F>(work));
}

// As beside() when `worth_a_thread`, else a future that runs `work` here
// when its result is first asked for: small inputs do not pay for a thread.
template <class F>
auto beside_if(bool worth_a_thread, F&& work) {
  return worth_a_thread ? beside(std::forward<F>(work)) : std::async(std::launch::deferred, std::forward<F>(work));
}

// How many stretches `n` items are cut into: one until there are two
// stretches' worth of `per_stretch` items, then one per `per_stretch`, at
// most `most`.
inline std::size_t stretch_count(std::size_t n, std::size_t per_stretch, std::size_t most) {
  return n >= per_stretch * 2 ? std::min(most, n / per_stretch) : 1;
}

// Runs work(first, last) over the items [0, n) cut into `stretches` stretches
// of equal length: the first here, after `here_first()` (other work the
// caller does meanwhile), the others beside. Every stretch ends before a
// failure is passed on, the first in that order.
template <class Work, class HereFirst>
void in_stretches(std::size_t n, std::size_t stretches, const Work& work, const HereFirst& here_first) {
  stretches = std::max<std::size_t>(stretches, 1);
  const std::size_t per = (n + stretches - 1) / stretches;
  std::vector<std::future<void>> others;
  for (std::size_t k = 1; k < stretches; ++k)
    others.push_back(beside([&work, k, per, n] { work(std::min(n, k * per), std::min(n, (k + 1) * per)); }));
  std::exception_ptr failed;
  try {
    here_first();
    work(std::size_t{0}, std::min(n, per));
  } catch (...) {
    failed = std::current_exception();
  }
  for (std::future<void>& f : others) {
    try {
      f.get();
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
}

template <class Work>
void in_stretches(std::size_t n, std::size_t stretches, const Work& work) {
  in_stretches(n, stretches, work, [] {});
}

}  // namespace pyc
