#include "row_pool.h"

#include <condition_variable>
#include <csignal>
#include <memory>
#include <new>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "report.h"

namespace l7 {

// A chunk of rows: the records copied in, then their rows as they stand in
// the report file.
struct RowChunk {
  Record records[RowQueue::kChunkRows];
  std::size_t count = 0;
  std::size_t size = 0;  // bytes of `bytes` in use
  bool done = false;     // the rows are formatted; guarded by the pool's lock
  char bytes[RowQueue::kChunkRows * kMostStoredRowSize];
};

namespace {

// A formatting thread needs little stack: a row and the number rules.
constexpr std::size_t kWorkerStack = 256 * 1024;
// Chunks handed over but not yet written, per thread: one being formatted,
// one waiting, so that no thread waits for the stage.
constexpr std::size_t kChunksPerThread = 2;

void format_chunk(RowChunk& c) {
  char* at = c.bytes;
  for (std::size_t i = 0; i < c.count; ++i) at += format_stored_row(c.records[i], at);
  c.size = static_cast<std::size_t>(at - c.bytes);
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n < 1 ? 1u : static_cast<unsigned>(n);
}

// The pool: worker threads taking chunks from one queue. It lives to the end
// of the process; its threads wait idle between tables and end with it.
class Pool {
 public:
  void set_threads(unsigned n) { threads_ = n < 1 ? 1 : n > kMostRowThreads ? kMostRowThreads : n; }
  unsigned threads() {
    if (threads_ == 0) set_threads(usable_cores());
    return threads_;
  }
  unsigned started() const { return started_; }
  std::size_t most_in_flight() { return kChunksPerThread * threads(); }

  Pool() {
    // Room for every chunk there can be, so that keeping one never allocates.
    chunks_.reserve(kMaxChunks);
    free_.reserve(kMaxChunks + 1);
  }

  // A free chunk, from those written before or a new one; nullptr when no
  // memory is left for a new one.
  RowChunk* take_free() {
    if (free_.empty()) {
      if (chunks_.size() == kMaxChunks) return nullptr;
      // Not cleared: the records and rows are written before they are read.
      RowChunk* c = new (std::nothrow) RowChunk;
      if (c) chunks_.emplace_back(c);
      return c;
    }
    RowChunk* c = free_.back();
    free_.pop_back();
    return c;
  }

  // The chunk kept for a run whose memory ran short before it had one.
  static RowChunk* spare() {
    static RowChunk chunk;
    return &chunk;
  }
  void give_back(RowChunk* c) { free_.push_back(c); }

  // Hands `c` to the threads; with none, formats it here.
  void submit(RowChunk* c) {
    c->done = false;
    start_threads();
    if (started_ == 0) {
      format_chunk(*c);
      c->done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_.push_back(c);
    }
    work_.notify_one();
  }

  bool is_done(RowChunk* c) {
    if (started_ == 0) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return c->done;
  }

  // Waits until `c` is formatted; meanwhile the calling thread formats the
  // chunks no thread has taken yet, oldest first.
  void wait(RowChunk* c) {
    if (started_ == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!c->done) {
      if (!queued_.empty()) {
        RowChunk* mine = queued_.front();
        queued_.pop_front();
        lock.unlock();
        format_chunk(*mine);
        lock.lock();
        mine->done = true;
        continue;
      }
      done_.wait(lock);
    }
  }

 private:
  void start_threads() {
    if (tried_) return;
    tried_ = true;
    unsigned want = threads() - 1;
    if (want == 0) return;
    // The workers take no signals: they go to the thread that runs the stages.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    bool attr_ok = pthread_attr_init(&attr) == 0;
    if (attr_ok) pthread_attr_setstacksize(&attr, kWorkerStack);
    for (unsigned i = 0; i < want; ++i) {
      pthread_t t;
      // A thread that cannot be started is done without: the work runs on those there are.
      if (pthread_create(&t, attr_ok ? &attr : nullptr, &Pool::work, this) != 0) break;
      pthread_detach(t);
      ++started_;
    }
    if (attr_ok) pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  static void* work(void* self) {
    Pool& the_pool = *static_cast<Pool*>(self);
    std::unique_lock<std::mutex> lock(the_pool.mutex_);
    for (;;) {
      the_pool.work_.wait(lock, [&] { return !the_pool.queued_.empty(); });
      RowChunk* c = the_pool.queued_.front();
      the_pool.queued_.pop_front();
      lock.unlock();
      format_chunk(*c);
      lock.lock();
      c->done = true;
      the_pool.done_.notify_all();
    }
    return nullptr;
  }

  // Every chunk the most threads can keep in flight, and the one being filled.
  static constexpr std::size_t kMaxChunks = kChunksPerThread * kMostRowThreads + 1;

  unsigned threads_ = 0;  // 0: not yet decided
  unsigned started_ = 0;
  bool tried_ = false;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<RowChunk*> queued_;  // handed over, not yet taken by a thread
  std::vector<std::unique_ptr<RowChunk>> chunks_;
  std::vector<RowChunk*> free_;
};

// Never destroyed: its threads may still wait on it while the process ends.
Pool& pool() {
  static Pool* the_pool = new Pool;
  return *the_pool;
}

void write_chunk(const RowChunk& c) { write_stored_rows(c.bytes, c.size); }

}  // namespace

void set_row_threads(unsigned count) { pool().set_threads(count); }
unsigned row_threads() { return pool().threads(); }
unsigned row_threads_started() { return pool().started(); }

void RowQueue::next_chunk() {
  if (fill_) submit_filled();
  Pool& the_pool = pool();
  while (order_.size() >= the_pool.most_in_flight()) write_oldest();
  // When memory runs short, the chunks already there are used again, and
  // with none the spare one: the rows come out the same, only fewer at once.
  while (!(fill_ = the_pool.take_free())) {
    if (order_.empty()) {
      fill_ = Pool::spare();
      break;
    }
    write_oldest();
  }
  fill_records_ = fill_->records;
  fill_count_ = 0;
}

void RowQueue::submit_filled() {
  fill_->count = fill_count_;
  pool().submit(fill_);
  order_.push_back(fill_);
  fill_ = nullptr;
  fill_records_ = nullptr;
  fill_count_ = kChunkRows;
  write_done();
}

void RowQueue::write_oldest() {
  RowChunk* c = order_.front();
  pool().wait(c);
  write_chunk(*c);
  order_.pop_front();
  pool().give_back(c);
}

void RowQueue::write_done() {
  while (!order_.empty() && pool().is_done(order_.front())) write_oldest();
}

void RowQueue::finish() {
  if (fill_) {
    if (fill_count_ > 0 && order_.empty()) {
      // A short answer is formatted here rather than handed to a thread.
      fill_->count = fill_count_;
      format_chunk(*fill_);
      write_chunk(*fill_);
      pool().give_back(fill_);
      fill_ = nullptr;
      fill_records_ = nullptr;
      fill_count_ = kChunkRows;
    } else if (fill_count_ > 0) {
      submit_filled();
    } else {
      pool().give_back(fill_);
      fill_ = nullptr;
      fill_records_ = nullptr;
      fill_count_ = kChunkRows;
    }
  }
  while (!order_.empty()) write_oldest();
}

}  // namespace l7
