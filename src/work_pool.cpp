#include "work_pool.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/threads.h"

namespace l7 {
namespace {

// A worker runs small jobs: a stack of this many bytes is plenty.
constexpr unsigned long kWorkerStack = 256 * 1024;

// How long a thread that runs out of work looks for more before it sleeps,
// in pauses of the processor (some tens of microseconds): waking a sleeping
// thread costs the thread that wakes it a system call.
constexpr int kSpins = 2000;

inline void pause_processor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Takes the pool's lock, trying for a while before sleeping on it: it is
// held for a few instructions at a time, and a lock slept on costs a system
// call to take and another to give back.
constexpr int kLockSpins = 200;
void take_lock(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < kLockSpins; ++i) {
    if (lock.try_lock()) return;
    pause_processor();
  }
  lock.lock();
}

}  // namespace

void WorkPool::submit(Job& job) {
  job.done.store(false, std::memory_order_relaxed);
  start_workers();
  if (started_ == 0) {
    job.work();
    job.done.store(true, std::memory_order_relaxed);
    return;
  }
  bool wake;
  {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    take_lock(lock);
    job.next = nullptr;
    if (last_)
      last_->next = &job;
    else
      first_ = &job;
    last_ = &job;
    any_queued_.store(true, std::memory_order_release);
    // The awake workers take the jobs waiting, and wake sleeping ones
    // when they take one with more behind it: waking costs the waker a
    // system call, which here would hold up the stage.
    wake = ++queued_ > awake_.load();
  }
  if (wake) work_.notify_one();
}

void WorkPool::wait_for(Job& job) {
  if (started_ == 0) return;
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  take_lock(lock);
  while (!job.done.load(std::memory_order_acquire)) {
    if (first_) {
      run_one(lock, false);
      continue;
    }
    lock.unlock();
    for (int i = 0; i < kSpins && !job.done.load(std::memory_order_acquire) && !work_waiting(); ++i)
      pause_processor();
    take_lock(lock);
    if (first_) continue;
    // Counted before the last look at the job; its worker marks the job
    // done before it reads the count: either this look sees the job
    // done, or the worker sees this thread waiting and wakes it.
    done_waiters_.fetch_add(1);
    if (!job.done.load()) done_.wait(lock);
    done_waiters_.fetch_sub(1);
  }
}

void WorkPool::for_each_part(unsigned parts, void (*part)(void*, unsigned), void* context) {
  if (parts == 0) return;
  start_workers();
  if (started_ == 0 || parts == 1) {
    for (unsigned k = 0; k < parts; ++k) part(context, k);
    return;
  }
  part_fn_.store(part, std::memory_order_relaxed);
  part_context_.store(context, std::memory_order_relaxed);
  parts_done_.store(0, std::memory_order_relaxed);
  std::uint64_t generation = (claim_.load(std::memory_order_relaxed) >> kGenerationShift) + 1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    claim_.store(generation << kGenerationShift | std::uint64_t{parts} << kPartsShift, std::memory_order_release);
  }
  work_.notify_all();
  while (take_part()) {
  }
  // Only the parts begun elsewhere are waited for; they are small.
  for (unsigned spins = 0; parts_done_.load(std::memory_order_acquire) != parts; ++spins)
    if (spins > 64) std::this_thread::yield();
}

void WorkPool::join() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (unsigned i = 0; i < started_; ++i) join_thread(workers_[i]);
  started_ = 0;
}

// Takes the oldest job off the queue and runs it with the lock released;
// a worker wakes another for the jobs still waiting.
void WorkPool::run_one(std::unique_lock<std::mutex>& lock, bool wake_next) {
  Job* job = first_;
  first_ = job->next;
  if (!first_) last_ = nullptr;
  --queued_;
  any_queued_.store(first_ != nullptr, std::memory_order_relaxed);
  bool wake = wake_next && first_ && awake_.load(std::memory_order_relaxed) < started_;
  lock.unlock();
  // Woken with the lock given back, so that the woken thread does not
  // sleep again on it.
  if (wake) work_.notify_one();
  job->work();
  job->done.store(true);
  if (done_waiters_.load() > 0) {
    take_lock(lock);  // a waiter that has looked at the job is asleep once this is had
    lock.unlock();
    done_.notify_all();
  }
  take_lock(lock);
}

void WorkPool::start_workers() {
  if (tried_) return;
  const unsigned want = threads() - 1;
  tried_ = true;
  // A thread that cannot be started is done without: its work runs on the others.
  for (; started_ < want; ++started_) {
    awake_.fetch_add(1);  // a new worker looks for work before it sleeps
    if (!start_thread(workers_[started_], &WorkPool::worker_loop, this, kWorkerStack)) {
      awake_.fetch_sub(1);
      break;
    }
  }
}

void WorkPool::worker_loop(void* self) {
  WorkPool& pool = *static_cast<WorkPool*>(self);
  std::unique_lock<std::mutex> lock(pool.mutex_, std::defer_lock);
  take_lock(lock);
  for (;;) {
    if (!pool.work_waiting() && !pool.stopping_) {
      lock.unlock();
      for (int i = 0; i < kSpins && !pool.work_waiting(); ++i) pause_processor();
      take_lock(lock);
    }
    // Not counted as awake while it sleeps, and counted again before it
    // looks at the queue, both under the lock that guards the queue.
    pool.awake_.fetch_sub(1);
    pool.work_.wait(lock, [&] { return pool.parts_left() || pool.first_ || pool.stopping_; });
    pool.awake_.fetch_add(1);
    if (pool.parts_left()) {
      lock.unlock();
      while (pool.take_part()) {
      }
      take_lock(lock);
      continue;
    }
    if (pool.first_)
      pool.run_one(lock, true);
    else if (pool.stopping_)
      return;  // nothing left to run
  }
}

// Takes and runs the next part, if one is left.
bool WorkPool::take_part() {
  std::uint64_t c = claim_.load(std::memory_order_acquire);
  for (;;) {
    std::uint64_t next = c & kField, parts = (c >> kPartsShift) & kField;
    if (next >= parts) return false;
    if (claim_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      // The call is still waiting for this part: what it set stands.
      part_fn_.load(std::memory_order_relaxed)(part_context_.load(std::memory_order_relaxed),
                                               static_cast<unsigned>(next));
      parts_done_.fetch_add(1, std::memory_order_release);
      return true;
    }
  }
}

}  // namespace l7
