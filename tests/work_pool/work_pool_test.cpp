// The pool's parts of work: every part run exactly once before the call
// returns, call after call, on one thread and on several, with parts that
// take long beside parts that take nothing. Each case makes a pool of its
// own.
#include "work_pool.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

using namespace l7;

namespace {

class WorkPoolParts : public ::testing::TestWithParam<unsigned> {};

TEST_P(WorkPoolParts, EveryPartOnceBeforeTheCallReturns) {
  WorkPool pool(GetParam());
  constexpr unsigned kCounts[] = {0, 1, 2, 3, 7, 64, 1000, 20000};
  for (int round = 0; round < 50; ++round) {
    for (unsigned parts : kCounts) {
      auto runs = std::make_unique<std::atomic<unsigned>[]>(parts + 1);
      for (unsigned k = 0; k <= parts; ++k) runs[k] = 0;
      pool.for_each_part(parts, [&](unsigned k) {
        // A few slow parts, so that a call ends while others still run.
        if (k % 997 == 5 && round % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        runs[k].fetch_add(1);
      });
      for (unsigned k = 0; k < parts; ++k) ASSERT_EQ(runs[k].load(), 1u) << parts << " parts, part " << k;
      ASSERT_EQ(runs[parts].load(), 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, WorkPoolParts, ::testing::Values(1u, 2u, 8u),
                         [](const auto& info) { return std::to_string(info.param) + "_threads"; });

}  // namespace
