#include "run_end.h"

#include "error_box.h"
#include "exit_status.h"
#include "platform/cp866.h"
#include "platform/terminal.h"
#include "run_state.h"

namespace l7 {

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

void write_out_at_signal() {
  run.report.write_out_at_signal();
  run.data_file.write_out_at_signal();
}

}  // namespace l7
