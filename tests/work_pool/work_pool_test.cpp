// The pool's jobs and parts of work: every job run once, by a worker or by
// the thread that waits for it, and every part once before the call
// returns, call after call, on one thread and on several, with work that
// takes long beside work that takes nothing. Each case makes a pool of its
// own and drops it.
#include "work_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace l7;

namespace {

// Counts its runs and notes the thread of the last one; now and then slow,
// so that waits meet jobs still running.
struct CountedJob final : Job {
  std::atomic<unsigned> runs{0};
  std::atomic<bool> slow{false};
  std::thread::id ran_on;
  void work() noexcept override {
    if (slow.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ran_on = std::this_thread::get_id();
    runs.fetch_add(1);
  }
};

// Holds a worker until it is let go, or until a deadline, so that a test
// whose pool fails to run a job elsewhere ends instead of hanging.
struct HeldJob final : Job {
  std::atomic<bool> started{false}, let_go{false};
  void work() noexcept override {
    started.store(true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!let_go.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
};

TEST(WorkPoolThreads, AsSetBeforeTheFirstJobAndNoMoreThanTheMost) {
  struct Case {
    unsigned set;
    unsigned want;  // 0: the usable cores, at most kMostPoolThreads
  };
  const Case cases[] = {{1, 1}, {3, 3}, {kMostPoolThreads, kMostPoolThreads}, {kMostPoolThreads + 1, kMostPoolThreads},
                        {1000, kMostPoolThreads}, {0, 0}};
  const unsigned cores = usable_cores() < kMostPoolThreads ? usable_cores() : kMostPoolThreads;
  for (const Case& c : cases) {
    SCOPED_TRACE("set to " + std::to_string(c.set));
    const unsigned want = c.want ? c.want : cores;
    WorkPool made_with(c.set);
    EXPECT_EQ(made_with.threads(), want);
    WorkPool set_later(5);
    set_later.set_threads(c.set);
    EXPECT_EQ(set_later.threads(), want);
    CountedJob job;
    set_later.submit(job);
    set_later.wait_for(job);
    EXPECT_EQ(set_later.threads(), want) << "every worker started";
    set_later.join();
    EXPECT_EQ(set_later.threads(), 1u) << "after the join only the calling thread is left";
  }
}

TEST(WorkPoolJobs, WithOneThreadAJobRunsAtItsSubmit) {
  WorkPool pool(1);
  CountedJob job;
  for (unsigned round = 1; round <= 3; ++round) {
    pool.submit(job);
    EXPECT_TRUE(pool.is_done(job));
    EXPECT_EQ(job.runs.load(), round);
    EXPECT_EQ(job.ran_on, std::this_thread::get_id());
    pool.wait_for(job);
    EXPECT_EQ(job.runs.load(), round) << "a wait runs nothing again";
  }
}

TEST(WorkPoolJobs, AWaiterRunsTheJobsNoWorkerTookItself) {
  WorkPool pool(2);  // one worker, held by the first job
  HeldJob held;
  pool.submit(held);
  while (!held.started.load()) std::this_thread::yield();
  CountedJob queued[3];
  for (CountedJob& job : queued) pool.submit(job);
  EXPECT_FALSE(pool.is_done(queued[0]));
  pool.wait_for(queued[2]);
  EXPECT_FALSE(pool.is_done(held)) << "the worker is still held";
  for (CountedJob& job : queued) {
    EXPECT_TRUE(pool.is_done(job));
    EXPECT_EQ(job.runs.load(), 1u);
    EXPECT_EQ(job.ran_on, std::this_thread::get_id()) << "run by the waiting thread";
  }
  held.let_go.store(true);
  pool.wait_for(held);
  EXPECT_TRUE(pool.is_done(held));
}

class WorkPoolManyJobs : public ::testing::TestWithParam<unsigned> {};

// Jobs handed over in bursts and waited for in any order, each run once
// per submit, and those never waited for run by the join.
TEST_P(WorkPoolManyJobs, EveryJobRunsOncePerSubmit) {
  const unsigned threads = GetParam();
  std::mt19937 rng(threads);
  const unsigned kJobs = 500;
  std::vector<CountedJob> jobs(kJobs);
  for (unsigned k = 0; k < kJobs; k += 37) jobs[k].slow = true;
  {
    WorkPool pool(threads);
    std::vector<unsigned> order(kJobs);
    for (unsigned k = 0; k < kJobs; ++k) order[k] = k;
    for (unsigned round = 1; round <= 4; ++round) {
      for (CountedJob& job : jobs) pool.submit(job);
      if (round % 2) std::shuffle(order.begin(), order.end(), rng);
      for (unsigned k : order) {
        pool.wait_for(jobs[k]);
        ASSERT_TRUE(pool.is_done(jobs[k]));
        ASSERT_EQ(jobs[k].runs.load(), round) << "job " << k;
      }
    }
    for (CountedJob& job : jobs) pool.submit(job);
  }  // the join runs what is still handed over
  for (unsigned k = 0; k < kJobs; ++k) ASSERT_EQ(jobs[k].runs.load(), 5u) << "job " << k;
}

// A job that hands over the next ones when it is the last of its step, as
// work that follows work does: the thread that waits for the last step's
// jobs, once the step before is done, finds every one run once.
struct StepJob final : Job {
  WorkPool* pool = nullptr;
  std::atomic<unsigned>* left = nullptr;  // of this step
  std::vector<CountedJob>* next = nullptr;
  void work() noexcept override {
    if (left->fetch_sub(1) == 1)
      for (CountedJob& j : *next) pool->submit(j);
  }
};

TEST_P(WorkPoolManyJobs, AJobHandsOverTheNextJobs) {
  const unsigned kFirst = 64, kNext = 300;
  for (int round = 0; round < 20; ++round) {
    std::vector<StepJob> first(kFirst);
    std::vector<CountedJob> next(kNext);
    for (unsigned k = 0; k < kNext; k += 29) next[k].slow = true;
    std::atomic<unsigned> left{kFirst};
    WorkPool pool(GetParam());
    for (StepJob& j : first) {
      j.pool = &pool;
      j.left = &left;
      j.next = &next;
      pool.submit(j);
    }
    for (StepJob& j : first) pool.wait_for(j);
    for (CountedJob& j : next) {
      pool.wait_for(j);
      ASSERT_EQ(j.runs.load(), 1u);
    }
  }
}

// After its join, a pool runs every job on the thread that hands it over.
TEST_P(WorkPoolManyJobs, AfterTheJoinJobsRunAtTheirSubmit) {
  WorkPool pool(GetParam());
  CountedJob before, after;
  pool.submit(before);
  pool.join();
  EXPECT_EQ(before.runs.load(), 1u);
  pool.submit(after);
  EXPECT_TRUE(pool.is_done(after));
  EXPECT_EQ(after.ran_on, std::this_thread::get_id());
}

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

// A call's parts while jobs handed over are still waiting or running, as
// the record loop takes a window apart while its rows are formatted.
TEST_P(WorkPoolParts, PartsBetweenJobsStillRunning) {
  WorkPool pool(GetParam());
  CountedJob jobs[16];
  for (unsigned round = 1; round <= 20; ++round) {
    for (CountedJob& job : jobs) pool.submit(job);
    std::atomic<unsigned> parts_run{0};
    pool.for_each_part(100, [&](unsigned) { parts_run.fetch_add(1); });
    ASSERT_EQ(parts_run.load(), 100u);
    for (CountedJob& job : jobs) {
      pool.wait_for(job);
      ASSERT_EQ(job.runs.load(), round);
    }
  }
}

auto thread_name = [](const auto& info) { return std::to_string(info.param) + "_threads"; };
INSTANTIATE_TEST_SUITE_P(Threads, WorkPoolManyJobs, ::testing::Values(1u, 2u, 4u, 8u), thread_name);
INSTANTIATE_TEST_SUITE_P(Threads, WorkPoolParts, ::testing::Values(1u, 2u, 8u), thread_name);

}  // namespace
