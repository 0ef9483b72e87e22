#include "program.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error_box.h"
#include "exit_status.h"
#include "platform/console.h"
#include "platform/cp866.h"

namespace l7 {

Record record;  // all zero bytes at start

// Created in this order; end_run() closes them in the reverse order.
FileStream input;
FileStream report;
FileStream data_file(kRecordSize);  // its output is whole records, also at a signal
bool input_not_read = false;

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

namespace {

int data_file_lock = -1;  // the descriptor that holds the lock on the data file, or -1

// flock(2) across interruptions; 0 or -1 with errno set.
int flock_retried(int fd, int operation) {
  int r;
  do {
    r = flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

void lock_data_file() {
  if (data_file_lock >= 0) return;
  // Without waiting: a FIFO's other end may never come.
  int fd = ::open(kDataFileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;  // no file yet: the creation takes the lock once it exists
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    return;
  }
  if (flock_retried(fd, LOCK_EX | LOCK_NB) == 0) {
    data_file_lock = fd;
    return;
  }
  bool held = errno == EWOULDBLOCK;
  ::close(fd);
  if (!held) return;
  show_another_run(kDataFileName);
  end_run(kExitAnotherRun);
}

void share_data_file_lock() {
  if (data_file_lock >= 0) flock_retried(data_file_lock, LOCK_SH | LOCK_NB);
}

void unlock_data_file() {
  if (data_file_lock >= 0) ::close(data_file_lock);
  data_file_lock = -1;
}

void write_out_at_signal() {
  report.write_out_whole_units();
  data_file.write_out_whole_units();
}

[[noreturn]] void end_run(int status) {
  out_flush();
  if (data_file.is_open()) data_file.close();
  if (report.is_open()) report.close();
  if (input.is_open()) input.close();
  fmt_flush();
  console_finish();
  std::exit(status);
}

void open_or_end(FileStream& stream, const char* name, FileStream::Mode mode, const char* box_message,
                 int status) {
  bool writes = mode != FileStream::TextRead && mode != FileStream::BinaryRead;
  const char* other = writes ? same_file_as_another(name) : nullptr;
  if (!other) {
    stream.open(name, mode);
    if (!stream.unusable()) return;
  }
  show_open_failure(box_message, name, other, stream.error());
  end_run(status);
}

}  // namespace l7
