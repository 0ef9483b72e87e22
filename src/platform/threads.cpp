/*
 * Starts and joins pthreads behind an integer handle, and counts the cores available to the
 * caller. The body and its argument travel in a heap block, which the new thread frees, or
 * start_thread itself when no thread was created.
 */
#include "platform/threads.h"

#include <csignal>
#include <new>

#include <pthread.h>
#include <sched.h>

namespace l7 {
namespace {

static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "a thread handle fits its holder");

struct Start {
  void (*body)(void*);
  void* arg;
};

void* run_body(void* start) {
  Start s = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  s.body(s.arg);
  return nullptr;
}

}  // namespace

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts, not the machine's total: pinned to 2 of 8 cores, this gives 2. On
  // failure one core is assumed.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n < 1 ? 1u : static_cast<unsigned>(n);
}

bool start_thread(Thread& thread, void (*body)(void*), void* arg, unsigned long stack_bytes) {
  Start* start = new (std::nothrow) Start{body, arg};
  if (!start) return false;
  // The new thread inherits the mask: it takes no signals.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  bool attr_ok = pthread_attr_init(&attr) == 0;
  if (attr_ok) pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t t;
  bool started = pthread_create(&t, attr_ok ? &attr : nullptr, run_body, start) == 0;
  if (attr_ok) pthread_attr_destroy(&attr);
  // The caller's own mask comes back on both outcomes, before the failure return below.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) {
    delete start;
    return false;
  }
  thread.handle = static_cast<unsigned long>(t);
  return true;
}

void join_thread(Thread& thread) { pthread_join(static_cast<pthread_t>(thread.handle), nullptr); }

}  // namespace l7
