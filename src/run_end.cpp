#include "run_end.h"

#include "error_box.h"
#include "exit_status.h"
#include "platform/cp866.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "run_files.h"
#include "run_state.h"
#include "work_pool.h"

namespace l7 {

[[noreturn]] void end_run(int status) { throw RunEnded{status}; }

int finish_run(int status) noexcept {
  join_pool();
  out_flush();
  if (run.data_file.is_open()) run.data_file.close();
  if (run.report.is_open()) run.report.close();
  if (run.input.is_open()) run.input.close();
  fmt_flush();
  console_finish();
  return status;
}

[[noreturn]] void end_by_read_failure(const char* name, int error) {
  show_read_failure(name, error);
  end_run(kExitReadError);
}

int end_by_lack_of_memory() noexcept {
  static constexpr auto kNoMemory = cp866("Недостаточно памяти");
  show_error_box(kNoMemory.c_str());
  return kExitNoMemory;
}

void end_if_data_write_failed() {
  static constexpr auto kWriteError = cp866("Ошибка записи в бинарный файл");
  if (!run.data_file.write_failed()) return;
  show_error_box(kWriteError.c_str());
  show_reason_line(kDataFileName, error_text(run.data_file.error()));
  end_run(kExitDataWrite);
}

void close_written_data_file() {
  run.data_file.close();
  end_if_data_write_failed();
}

void write_out_at_signal() {
  run.report.write_out_at_signal();
  run.data_file.write_out_at_signal();
}

}  // namespace l7
