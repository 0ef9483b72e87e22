// Work on every core: jobs handed to a few worker threads and done in any
// order, each once, by a worker or by the thread that waits for it; and
// work cut into many small parts that every free thread takes one by one,
// the calling thread too. The pool knows nothing of what its jobs do. Its
// workers start at the first job and are joined by join() or the pool's
// destructor (the run's pool by finish_run() before the process ends); with
// one thread every job runs on the thread that hands it over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/threads.h"

namespace l7 {

// The most threads the pool runs on, the calling thread counted.
inline constexpr unsigned kMostPoolThreads = 32;

// A piece of work handed to the pool. It must not throw: on a worker there
// is nobody to hand an exception to.
struct Job {
  virtual void work() noexcept = 0;
  std::atomic<bool> done{false};  // work() has returned
  Job* next = nullptr;            // the job handed over after it; guarded by the pool
 protected:
  ~Job() = default;
};

// The most parts one for_each_part() call takes.
inline constexpr unsigned kMostParts = (1u << 20) - 1;

// Jobs and parts are handed over and waited for by one thread only, which
// is one of the pool's threads: for the run's pool, the one that runs the
// stages. A job may hand over jobs too (work that follows work, so that no
// job waits for another); that thread waits for them once the job that
// hands them over is done.
class WorkPool {
 public:
  explicit WorkPool(unsigned threads = 0) { set_threads(threads); }
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  ~WorkPool() { join(); }

  // The threads jobs run on, the calling thread counted; set before the
  // first job. 0, as without it: the cores the process may run on, at most
  // kMostPoolThreads. Once the workers are started: those that did start,
  // and the calling thread.
  void set_threads(unsigned count) { threads_ = count > kMostPoolThreads ? kMostPoolThreads : count; }
  unsigned threads() {
    if (tried_) return started_ + 1;  // the threads there are, once started
    if (threads_ == 0) set_threads(usable_cores());
    return threads_;
  }

  // Hands `job` to the workers; with none, runs it here. Allocates nothing,
  // nor does anything else here, so that memory running out never reaches
  // the pool.
  void submit(Job& job);
  // Whether `job` has been run.
  bool is_done(Job& job) { return job.done.load(std::memory_order_acquire); }
  // Waits until `job` has been run; meanwhile this thread runs the jobs no
  // worker has taken yet, oldest first.
  void wait_for(Job& job);

  // Calls part(context, k) once for every k below `parts`, on any threads,
  // and returns when every call has returned. The calling thread takes parts
  // as the workers do, so that a worker without a core holds up no more than
  // the one part it has begun. One such call at a time; at most kMostParts
  // parts.
  void for_each_part(unsigned parts, void (*part)(void* context, unsigned k), void* context);

  // The same for a callable: part(k).
  template <class Part>
  void for_each_part(unsigned parts, Part part) {
    for_each_part(parts, [](void* p, unsigned k) { (*static_cast<Part*>(p))(k); }, &part);
  }

  // Runs what is still handed over, then ends and joins the workers; jobs
  // handed over afterwards run on the calling thread.
  void join();

 private:
  void run_one(std::unique_lock<std::mutex>& lock, bool wake_next);
  bool work_waiting() const { return any_queued_.load(std::memory_order_acquire) || parts_left(); }
  void start_workers();
  static void worker_loop(void* self);  // a worker thread's body

  // The parts of one for_each_part() call: a word of its generation, its
  // count and the next part to take, so that a part is taken by one compare
  // and exchange, and a thread that was late takes nothing of a later call.
  static constexpr unsigned kPartsShift = 20, kGenerationShift = 40;
  static constexpr std::uint64_t kField = kMostParts;
  static_assert(kMostParts < (1u << kPartsShift), "a count of parts fits its field");

  bool parts_left() const {
    std::uint64_t c = claim_.load(std::memory_order_acquire);
    return (c & kField) < ((c >> kPartsShift) & kField);
  }
  bool take_part();

  unsigned threads_ = 0;  // 0: not yet decided
  unsigned started_ = 0;
  bool tried_ = false;
  bool stopping_ = false;
  Thread workers_[kMostPoolThreads];
  std::mutex mutex_;
  std::condition_variable work_, done_;
  Job* first_ = nullptr;  // handed over, not yet taken, oldest first
  Job* last_ = nullptr;
  unsigned queued_ = 0;  // jobs from first_ on
  std::atomic<bool> any_queued_{false};  // first_ is set, for a thread looking without the lock
  std::atomic<unsigned> awake_{0};       // workers not asleep: running a job or looking for one
  std::atomic<unsigned> done_waiters_{0};  // threads asleep or about to sleep on done_
  std::atomic<std::uint64_t> claim_{0};  // the parts of the present for_each_part() call
  std::atomic<void (*)(void*, unsigned)> part_fn_{nullptr};
  std::atomic<void*> part_context_{nullptr};
  std::atomic<unsigned> parts_done_{0};
};

}  // namespace l7
