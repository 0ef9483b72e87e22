#include "run_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "error_box.h"
#include "platform/process.h"
#include "platform/syscalls.h"
#include "platform/terminal.h"
#include "exit_status.h"
#include "platform/cp866.h"
#include "work_pool.h"

namespace l7 {

RunState run;

const char* same_file_as_another(const char* name) {
  // Only regular files: writing a device twice destroys nothing.
  struct stat mine;
  if (stat(name, &mine) != 0 || !S_ISREG(mine.st_mode)) return nullptr;
  for (const char* other : kRunFiles) {
    if (std::strcmp(other, name) == 0) continue;
    struct stat theirs;
    if (stat(other, &theirs) == 0 && theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino) return other;
  }
  return nullptr;
}

void show_open_failure(const char* box_message, const char* name, const char* other, int error) {
  static constexpr auto kSameFile = cp866("это тот же файл, что и ");
  show_error_box(box_message);
  if (!other) {
    show_reason_line(name, error_text(error).c_str());
    return;
  }
  char reason[sizeof kSameFile.data + kNameSize + 8];
  std::memcpy(reason, kSameFile.c_str(), kSameFile.size);
  std::size_t len = std::strlen(other);
  std::memcpy(reason + kSameFile.size, other, len + 1);
  show_own_reason_line(name, reason);
}

void show_another_run(const char* name) {
  static constexpr auto kAnotherRun = cp866("Другой запуск программы уже работает в этом каталоге");
  show_open_failure(kAnotherRun.c_str(), name, nullptr, EWOULDBLOCK);
}

void lock_data_file() {
  if (run.data_file_lock >= 0) return;
  // Without waiting: a FIFO's other end may never come.
  int fd = sys::open(kDataFileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;  // no file yet: the creation takes the lock once it exists
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    sys::close(fd);
    return;
  }
  if (sys::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    run.data_file_lock = fd;
    return;
  }
  bool held = errno == EWOULDBLOCK;
  sys::close(fd);
  if (!held) return;
  show_another_run(kDataFileName);
  end_run(kExitAnotherRun);
}

void share_data_file_lock() {
  if (run.data_file_lock >= 0) sys::flock(run.data_file_lock, LOCK_SH | LOCK_NB);
}

void unlock_data_file() {
  if (run.data_file_lock >= 0) sys::close(run.data_file_lock);
  run.data_file_lock = -1;
}

void write_out_at_signal() {
  run.report.write_out_whole_units();
  run.data_file.write_out_whole_units();
}

[[noreturn]] void end_run(int status) {
  join_pool();
  out_flush();
  if (run.data_file.is_open()) run.data_file.close();
  if (run.report.is_open()) run.report.close();
  if (run.input.is_open()) run.input.close();
  fmt_flush();
  console_finish();
  std::exit(status);
}

void open_or_end(FileStream& stream, const char* name, FileStream::Mode mode, const char* box_message,
                 int status) {
  bool writes = mode != FileStream::TextRead && mode != FileStream::BinaryRead;
  const char* other = writes ? same_file_as_another(name) : nullptr;
  if (!other) {
    stream.open(name, mode, text_charset_name(run.settings));
    if (!stream.unusable()) return;
  }
  show_open_failure(box_message, name, other, stream.error());
  end_run(status);
}

void end_if_data_write_failed() {
  static constexpr auto kWriteError = cp866("Ошибка записи в бинарный файл");
  if (!run.data_file.write_failed()) return;
  show_error_box(kWriteError.c_str());
  show_reason_line(kDataFileName, error_text(run.data_file.error()).c_str());
  end_run(kExitDataWrite);
}

void close_written_data_file() {
  run.data_file.close();
  end_if_data_write_failed();
}

}  // namespace l7
