// Work run beside other work: the one way the engines use a second thread.
#pragma once

#include <future>
#include <utility>

namespace pyc {

// Runs `work` on a thread of its own where one can be had, else here, when
// its result is first asked for (std::async with async | deferred). What
// `work` throws comes out of the future's get().
template <class F>
auto beside(F&& work) {
  return std::async(std::launch::async | std::launch::deferred, std::forward<F>(work));
}

}  // namespace pyc
