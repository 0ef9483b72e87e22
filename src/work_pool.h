// Work on every core: jobs handed to a few worker threads and done in any
// order, each once, by a worker or by the thread that waits for it; and
// work cut into many small parts that every free thread takes one by one,
// the calling thread too. The pool knows nothing of what its jobs do. Its workers start at the first job and
// are joined by join_pool() before the process ends; with one thread every
// job runs on the thread that hands it over.
#pragma once

#include <atomic>

namespace l7 {

// The most threads the pool runs on, the calling thread counted.
inline constexpr unsigned kMostPoolThreads = 32;

// The threads jobs run on, the calling thread counted; set before the first
// job. Without it: the cores the process may run on, at most kMostPoolThreads.
// Once the workers are started: those that did start, and the calling thread.
void set_pool_threads(unsigned count);
unsigned pool_threads();

// A piece of work handed to the pool. It must not throw: on a worker there
// is nobody to hand an exception to.
struct Job {
  virtual void run() noexcept = 0;
  std::atomic<bool> done{false};  // run() has returned
  Job* next = nullptr;            // the job handed over after it; guarded by the pool
 protected:
  ~Job() = default;
};

// Hands `job` to the workers; with none, runs it here. Allocates nothing,
// nor does anything else here, so that memory running out never reaches the
// pool.
void submit(Job& job);
// Whether `job` has been run.
bool is_done(Job& job);
// Waits until `job` has been run; meanwhile this thread runs the jobs no
// worker has taken yet, oldest first.
void wait_for(Job& job);

// Calls part(context, k) once for every k below `parts`, on any threads,
// and returns when every call has returned. The calling thread takes parts
// as the workers do, so that a worker without a core holds up no more than
// the one part it has begun. One such call at a time, from the thread that
// runs the stages; at most kMostParts parts.
inline constexpr unsigned kMostParts = (1u << 20) - 1;
void run_parts(unsigned parts, void (*part)(void* context, unsigned k), void* context);

// The same for a callable: part(k).
template <class Part>
void run_parts(unsigned parts, Part part) {
  run_parts(parts, [](void* p, unsigned k) { (*static_cast<Part*>(p))(k); }, &part);
}

// Runs what is still handed over, then ends and joins the workers; jobs
// handed over afterwards run on the calling thread.
void join_pool();

}  // namespace l7
