/*
 * Holds the state the stages of a run share, and the ways a run opens its files and ends early. A
 * stage opens a stream through open_or_end(), which returns only with a usable stream; otherwise
 * it shows the error box with a reason line and goes to end_run(). Failed writes to the data file
 * end the run the same way.
 */
#include "program.h"

#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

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
RecordSearch search;  // bound to the data file by each query stage in turn

// Compares device and inode, so a link to another run file is found under a different name. A name
// that stat() cannot find gives nullptr, and the open goes ahead.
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
  // Copies len + 1 bytes, so the name's NUL ends the joined text.
  std::memcpy(reason + kSameFile.size, other, len + 1);
  show_own_reason_line(name, reason);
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
  // The check must precede the open, since opening for writing could already destroy the other
  // file's contents. On a match the stream is never opened, and `error` goes unused.
  bool writes = mode != FileStream::TextRead && mode != FileStream::BinaryRead;
  const char* other = writes ? same_file_as_another(name) : nullptr;
  if (!other) {
    stream.open(name, mode);
    if (!stream.unusable()) return;
  }
  show_open_failure(box_message, name, other, stream.error());
  end_run(status);
}

void end_if_data_write_failed() {
  static constexpr auto kWriteError = cp866("Ошибка записи в бинарный файл");
  if (data_file.write_failed()) {
    show_error_box(kWriteError.c_str());
    show_reason_line(kDataFileName, error_text(data_file.error()).c_str());
    end_run(kExitDataWrite);
  }
}

void close_written_data_file() {
  // Closed before the check, so that a failure met while closing counts too.
  data_file.close();
  end_if_data_write_failed();
}

}  // namespace l7
