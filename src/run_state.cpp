#include "run_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>

#include "error_box.h"
#include "exit_status.h"
#include "platform/cp866.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/syscalls.h"
#include "platform/terminal.h"
#include "work_pool.h"

namespace l7 {

// Built in static storage before main and never destroyed: end_run() joins
// the pool and closes the streams itself, the process gives the row chunks'
// memory back at its end at once, faster than freeing them one by one, and
// a worker still waiting at the end never outlives its pool.
alignas(RunState) static unsigned char run_storage[sizeof(RunState)];
RunState& run = *new (run_storage) RunState;

namespace {

bool same_name(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The other file of the run, open or written, that `mine`, open on `self`
// as `name`, is; nullptr when none.
const char* open_or_written_as(const FileStream& self, const char* name, const FileIdentity& mine) {
  struct Open {
    const FileStream& stream;
    const char* name;
  };
  const Open open[] = {{run.report, kReportName}, {run.data_file, kDataFileName}, {run.input, run.input_name}};
  for (const Open& other : open) {
    FileIdentity theirs;
    if (&other.stream != &self && other.stream.is_open() && !same_name(other.name, name) &&
        identify(other.stream.descriptor(), theirs) && theirs.same_file(mine))
      return other.name;
  }
  bool written = run.data_file_opened && !same_name(name, kDataFileName);
  return written && run.data_file_identity.same_file(mine) ? kDataFileName : nullptr;
}

// Another existing file of the run, by its name, that `mine` is.
const char* existing_as(const char* name, const FileIdentity& mine) {
  for (const char* other : kRunFiles) {
    FileIdentity theirs;
    if (!same_name(other, name) && identify(other, theirs) && theirs.same_file(mine)) return other;
  }
  return nullptr;
}

bool serves_as(const char* name, FileIdentity::Type type) {
  if (same_name(name, kDataFileName)) return type == FileIdentity::Regular;
  if (same_name(name, kReportName)) return type == FileIdentity::Regular || type == FileIdentity::CharDevice;
  return type != FileIdentity::Directory;
}

}  // namespace

OpenRefusal open_failed(const char* name, int error) {
  // A FIFO without a reader, or a socket, refuses the open at once (ENXIO):
  // say what it is rather than what the system makes of it.
  FileIdentity id;
  if (error == ENXIO && identify(name, id) && !serves_as(name, id.type)) return OpenRefusal{0, nullptr, true};
  return OpenRefusal{error, nullptr, false};
}

OpenRefusal check_role(int fd, const char* name, FileIdentity& id) {
  OpenRefusal why;
  if (!identify(fd, id))
    why.error = errno;
  else if (id.type == FileIdentity::Directory)
    why.error = EISDIR;
  else
    why.not_regular = !serves_as(name, id.type);
  return why;
}

OpenRefusal check_opened(const FileStream& stream, const char* name, bool writes) {
  if (stream.unusable()) return open_failed(name, stream.error());
  FileIdentity mine;
  OpenRefusal why = check_role(stream.descriptor(), name, mine);
  // A device read or written twice destroys nothing.
  if (why.refused() || mine.type != FileIdentity::Regular) return why;
  why.same_as = open_or_written_as(stream, name, mine);
  if (!why.same_as && writes) why.same_as = existing_as(name, mine);
  return why;
}

bool own_refusal_reason(const OpenRefusal& why, char (&reason)[kOwnReasonSize]) {
  static constexpr auto kSameFile = cp866("это тот же файл, что и ");
  static constexpr auto kNotRegular = cp866("не обычный файл");
  static_assert(sizeof kSameFile.data + kNameSize + 8 <= kOwnReasonSize, "room for the longest reason");
  if (why.not_regular) {
    std::memcpy(reason, kNotRegular.c_str(), kNotRegular.size + 1);
    return true;
  }
  if (!why.same_as) return false;
  std::memcpy(reason, kSameFile.c_str(), kSameFile.size);
  std::size_t len = std::strlen(why.same_as);
  std::memcpy(reason + kSameFile.size, why.same_as, len + 1);
  return true;
}

void show_open_failure(const char* box_message, const char* name, const OpenRefusal& why) {
  show_error_box(box_message);
  char reason[kOwnReasonSize];
  if (own_refusal_reason(why, reason))
    show_own_reason_line(name, reason);
  else
    show_reason_line(name, error_text(why.error));
}

void show_another_run(const char* name) {
  static constexpr auto kInDirectory = cp866("Другой запуск программы уже работает в этом каталоге");
  static constexpr auto kUsingDataFile = cp866("Другой запуск программы уже использует бинарный файл");
  const char* box = same_name(name, kDataFileName) ? kUsingDataFile.c_str() : kInDirectory.c_str();
  show_open_failure(box, name, OpenRefusal{EWOULDBLOCK, nullptr, false});
}

int lock_or_end(FileStream& stream, const char* name) {
  // A file system without locks runs unlocked.
  int lock = lock_exclusive(stream.descriptor());
  if (lock >= 0 || errno != EWOULDBLOCK) return lock;
  stream.close();  // nothing was written: the file stays as it was
  show_another_run(name);
  end_run(kExitAnotherRun);
}

void lock_data_file() {
  if (run.data_file_lock >= 0) return;
  // Without waiting: a FIFO's other end may never come.
  int fd = sys::open(kDataFileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;  // no file yet: its first open takes the lock once it exists
  FileIdentity id;
  if (!identify(fd, id) || id.type != FileIdentity::Regular) {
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

void write_out_at_signal() {
  run.report.write_out_whole_units();
  run.data_file.write_out_whole_units();
}

[[noreturn]] void end_run(int status) {
  run.pool.join();
  out_flush();
  if (run.data_file.is_open()) run.data_file.close();
  if (run.report.is_open()) run.report.close();
  if (run.input.is_open()) run.input.close();
  fmt_flush();
  console_finish();
  std::exit(status);
}

namespace {

[[noreturn]] void refuse_open(FileStream& stream, const char* name, const char* box_message, const OpenRefusal& why,
                              int status) {
  if (stream.is_open()) stream.close();  // nothing was written: the file stays as it was
  show_open_failure(box_message, name, why);
  end_run(status);
}

// Lets go of the run's lock on the data file, to take it on another file.
void unlock_data_file() {
  if (run.data_file_lock >= 0) sys::close(run.data_file_lock);
  run.data_file_lock = -1;
}

// The data file's first open: the file as found, and the run's lock held
// on it. The lock taken before the report was emptied serves when it is on
// this very file; when the name led elsewhere meanwhile, the lock moves to
// the file opened.
void lock_opened_data_file(FileStream& stream) {
  identify(stream.descriptor(), run.data_file_identity);
  run.data_file_opened = true;
  FileIdentity locked;
  if (run.data_file_lock >= 0 && identify(run.data_file_lock, locked) && locked.same_file(run.data_file_identity))
    return;
  unlock_data_file();
  run.data_file_lock = lock_or_end(stream, kDataFileName);
}

}  // namespace

void open_or_end(FileStream& stream, const char* name, FileStream::Mode mode, const char* box_message,
                 int status) {
  bool writes = mode != FileStream::TextRead && mode != FileStream::BinaryRead;
  stream.open_keeping_contents(name, mode, text_charset_name(run.settings));
  OpenRefusal why = check_opened(stream, name, writes);
  if (why.refused()) refuse_open(stream, name, box_message, why, status);
  if (&stream == &run.input) run.input_name = name;
  if (same_name(name, kDataFileName) && !run.data_file_opened) lock_opened_data_file(stream);
  if (mode == FileStream::BinaryWrite && !stream.truncate())
    refuse_open(stream, name, box_message, OpenRefusal{errno, nullptr, false}, status);
}

void show_read_failure(const char* name, int error) {
  static constexpr auto kReadError = cp866("Ошибка чтения файла");
  show_error_box(kReadError.c_str());
  show_reason_line(name, error_text(error));
}

[[noreturn]] void end_by_read_failure(const ReadFailed& failure) {
  // Only the input and the data file are ever read.
  const char* name = failure.stream == &run.data_file ? kDataFileName : run.input_name ? run.input_name : "";
  show_read_failure(name, failure.error);
  end_run(kExitReadError);
}

[[noreturn]] void end_by_lack_of_memory() {
  static constexpr auto kNoMemory = cp866("Недостаточно памяти");
  show_error_box(kNoMemory.c_str());
  end_run(kExitNoMemory);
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

}  // namespace l7
