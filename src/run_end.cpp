#include "run_end.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

#include "error_box.h"
#include "exit_status.h"
#include "platform/cp866.h"
#include "platform/terminal.h"
#include "run_state.h"

namespace l7 {
namespace {

std::atomic<bool> allocation_failed{false};  // an allocation found no memory
std::atomic<bool> ending_at_terminate{false};
std::thread::id stage_thread;
std::terminate_handler runtime_terminate = nullptr;  // the runtime's own: its message, then abort

void on_allocation_failure() {
  allocation_failed.store(true);
  throw std::bad_alloc();
}

// Reached when a throw finds no memory for its exception, among the other
// reasons the runtime has to end the process; after a failed allocation on
// the stages' thread, that one.
[[noreturn]] void on_terminate() {
  if (allocation_failed.load() && std::this_thread::get_id() == stage_thread) {
    // A terminate within this end: the box is shown already.
    if (ending_at_terminate.exchange(true)) std::_Exit(kExitNoMemory);
    std::_Exit(finish_run(end_by_lack_of_memory()));
  }
  if (runtime_terminate) runtime_terminate();
  std::abort();
}

}  // namespace

[[noreturn]] void end_run(int status) { throw RunEnded{status}; }

int finish_run(int status) noexcept {
  run.pool.join();
  out_flush();
  if (run.data_file.is_open()) run.data_file.close();
  if (run.report.is_open()) run.report.close();
  if (run.input.is_open()) run.input.close();
  fmt_flush();
  console_finish();
  return status;
}

int end_by_lack_of_memory() noexcept {
  static constexpr auto kNoMemory = cp866("Недостаточно памяти");
  show_error_box(kNoMemory.c_str());
  return kExitNoMemory;
}

void handle_lack_of_memory() {
  stage_thread = std::this_thread::get_id();
  std::set_new_handler(on_allocation_failure);
  runtime_terminate = std::set_terminate(on_terminate);
}

void write_out_at_signal() {
  run.report.write_out_at_signal();
  run.data_file.write_out_at_signal();
}

}  // namespace l7
