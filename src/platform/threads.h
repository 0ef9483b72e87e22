// Threads for the work pool: started with a small stack and every signal
// blocked, so that signals go to the thread that runs the stages.
#pragma once

namespace l7 {

// A started thread, to be joined.
struct Thread {
  unsigned long handle = 0;
};

// The cores the process may run on, at least 1.
unsigned usable_cores();

// Starts body(arg) on a new thread with a stack of `stack_bytes`; false when
// no thread can be started.
bool start_thread(Thread& thread, void (*body)(void*), void* arg, unsigned long stack_bytes);

// Waits for the thread to end.
void join_thread(Thread& thread);

}  // namespace l7
