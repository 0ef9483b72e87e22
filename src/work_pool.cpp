#include "work_pool.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/threads.h"

namespace l7 {
namespace {

// A worker runs small jobs: a stack of this many bytes is plenty.
constexpr unsigned long kWorkerStack = 256 * 1024;

class Pool {
 public:
  void set_threads(unsigned n) { threads_ = n < 1 ? 1 : n > kMostPoolThreads ? kMostPoolThreads : n; }
  unsigned threads() {
    if (threads_ == 0) set_threads(usable_cores());
    return threads_;
  }

  void submit(Job& job) {
    job.done = false;
    start_workers();
    if (started_ == 0) {
      job.run();
      job.done = true;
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
    }
    work_.notify_one();
  }

  bool is_done(Job& job) {
    if (started_ == 0) return job.done;
    std::lock_guard<std::mutex> lock(mutex_);
    return job.done;
  }

  void wait_for(Job& job) {
    if (started_ == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!job.done) {
      if (first_) {
        run_one(lock);
        continue;
      }
      done_.wait(lock);
    }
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
    lock.unlock();
    job->run();
    lock.lock();
    job->done = true;
    done_.notify_all();
  }

  void start_workers() {
    if (tried_) return;
    tried_ = true;
    // A thread that cannot be started is done without: its work runs on the others.
    for (unsigned want = threads() - 1; started_ < want; ++started_)
      if (!start_thread(workers_[started_], &Pool::work, this, kWorkerStack)) break;
  }

  static void work(void* self) {
    Pool& pool = *static_cast<Pool*>(self);
    std::unique_lock<std::mutex> lock(pool.mutex_);
    for (;;) {
      pool.work_.wait(lock, [&] { return pool.first_ || pool.stopping_; });
      if (!pool.first_) return;  // stopping, and nothing left to run
      pool.run_one(lock);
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
void join_pool() { pool().join(); }

}  // namespace l7
