#include "work_pool.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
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

class Pool {
 public:
  void set_threads(unsigned n) { threads_ = n < 1 ? 1 : n > kMostPoolThreads ? kMostPoolThreads : n; }
  unsigned threads() {
    if (tried_) return started_ + 1;  // the threads there are, once started
    if (threads_ == 0) set_threads(usable_cores());
    return threads_;
  }

  void submit(Job& job) {
    job.done.store(false, std::memory_order_relaxed);
    start_workers();
    if (started_ == 0) {
      job.run();
      job.done.store(true, std::memory_order_relaxed);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job.next = nullptr;
      if (last_)
        last_->next = &job;
      else
        first_ = &job;
      last_ = &job;
      any_queued_.store(true, std::memory_order_release);
    }
    work_.notify_one();  // no system call when every worker is awake
  }

  bool is_done(Job& job) { return job.done.load(std::memory_order_acquire); }

  void wait_for(Job& job) {
    if (started_ == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!job.done.load(std::memory_order_acquire)) {
      if (first_) {
        run_one(lock);
        continue;
      }
      lock.unlock();
      for (int i = 0; i < kSpins && !job.done.load(std::memory_order_acquire) && !work_waiting(); ++i)
        pause_processor();
      lock.lock();
      if (job.done.load(std::memory_order_acquire) || first_) continue;
      done_.wait(lock);
    }
  }

  void run_parts(unsigned parts, void (*part)(void*, unsigned), void* context) {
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

  void join() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (unsigned i = 0; i < started_; ++i) join_thread(workers_[i]);
    started_ = 0;
  }

 private:
  // Takes the oldest job off the queue and runs it with the lock released.
  void run_one(std::unique_lock<std::mutex>& lock) {
    Job* job = first_;
    first_ = job->next;
    if (!first_) last_ = nullptr;
    any_queued_.store(first_ != nullptr, std::memory_order_relaxed);
    lock.unlock();
    job->run();
    lock.lock();
    job->done.store(true, std::memory_order_release);
    done_.notify_all();
  }

  bool work_waiting() const { return any_queued_.load(std::memory_order_acquire) || parts_left(); }

  void start_workers() {
    if (tried_) return;
    const unsigned want = threads() - 1;
    tried_ = true;
    // A thread that cannot be started is done without: its work runs on the others.
    for (; started_ < want; ++started_)
      if (!start_thread(workers_[started_], &Pool::work, this, kWorkerStack)) break;
  }

  static void work(void* self) {
    Pool& pool = *static_cast<Pool*>(self);
    std::unique_lock<std::mutex> lock(pool.mutex_);
    for (;;) {
      if (!pool.work_waiting() && !pool.stopping_) {
        lock.unlock();
        for (int i = 0; i < kSpins && !pool.work_waiting(); ++i) pause_processor();
        lock.lock();
      }
      pool.work_.wait(lock, [&] { return pool.parts_left() || pool.first_ || pool.stopping_; });
      if (pool.parts_left()) {
        lock.unlock();
        while (pool.take_part()) {
        }
        lock.lock();
        continue;
      }
      if (pool.first_)
        pool.run_one(lock);
      else if (pool.stopping_)
        return;  // nothing left to run
    }
  }

  // The parts of one run_parts() call: a word of its generation, its count
  // and the next part to take, so that a part is taken by one compare and
  // exchange, and a thread that was late takes nothing of a later call.
  static constexpr unsigned kPartsShift = 20, kGenerationShift = 40;
  static constexpr std::uint64_t kField = kMostParts;
  static_assert(kMostParts < (1u << kPartsShift), "a count of parts fits its field");

  bool parts_left() const {
    std::uint64_t c = claim_.load(std::memory_order_acquire);
    return (c & kField) < ((c >> kPartsShift) & kField);
  }

  // Takes and runs the next part, if one is left.
  bool take_part() {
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

  unsigned threads_ = 0;  // 0: not yet decided
  unsigned started_ = 0;
  bool tried_ = false;
  bool stopping_ = false;
  Thread workers_[kMostPoolThreads];
  std::mutex mutex_;
  std::condition_variable work_, done_;
  Job* first_ = nullptr;  // handed over, not yet taken, oldest first
  Job* last_ = nullptr;
  std::atomic<bool> any_queued_{false};  // first_ is set, for a thread looking without the lock
  std::atomic<std::uint64_t> claim_{0};  // the parts of the present run_parts() call
  std::atomic<void (*)(void*, unsigned)> part_fn_{nullptr};
  std::atomic<void*> part_context_{nullptr};
  std::atomic<unsigned> parts_done_{0};
};

// Built in place in static storage at the first use, so that even a run
// ending for lack of memory can join it; never destroyed: a test that never
// joins leaves its workers waiting on it.
Pool& pool() {
  alignas(Pool) static unsigned char storage[sizeof(Pool)];
  static Pool* the_pool = new (storage) Pool;
  return *the_pool;
}

}  // namespace

void set_pool_threads(unsigned count) { pool().set_threads(count); }
unsigned pool_threads() { return pool().threads(); }
void submit(Job& job) { pool().submit(job); }
bool is_done(Job& job) { return pool().is_done(job); }
void wait_for(Job& job) { pool().wait_for(job); }
void run_parts(unsigned parts, void (*part)(void*, unsigned), void* context) {
  pool().run_parts(parts, part, context);
}
void join_pool() { pool().join(); }

}  // namespace l7
