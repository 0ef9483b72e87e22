#include "run_files.h"

#include <cerrno>
#include <cstring>


#include "error_box.h"
#include "exit_status.h"
#include "platform/charset.h"
#include "platform/cp866.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "run_end.h"
#include "run_state.h"

namespace l7 {
namespace {

bool same_name(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Standard error stays untouched when it is a file of the program.
void keep_off_if_stderr(unsigned streams) {
  if (streams & 2u) keep_off_standard_error();
}

// The line for the standard streams `streams` that are the file `name`,
// where it can be seen.
void show_stream_line(unsigned streams, const char* name) {
  static constexpr auto kStdout = cp866("стандартный вывод");
  static constexpr auto kStderr = cp866("стандартный поток ошибок");
  static constexpr auto kIs = cp866(" это ");
  keep_off_if_stderr(streams);
  set_text_color(kLightGrey);
  console_line_begin();
  console_write(streams & 1u ? kStdout.c_str() : kStderr.c_str());
  // A dash where the screen's charset has one.
  const char* dash = same_charset(terminal_charset(), "UTF-8") ? " \xE2\x80\x94" : " -";
  console_write_native(dash, std::strlen(dash));
  console_write(kIs.c_str());
  console_write(name);
  console_line_end();
  console_write("\r\n", 2);
}

// The other file of the run, open or written, that `mine`, open in `self`
// as `name`, is; nullptr when none. The inputs found at the start count as
// open until their stages take them.
const char* open_or_written_as(const File& self, const char* name, const FileIdentity& mine) {
  struct Open {
    const File& file;
    const char* name;
  };
  auto is_other = [&](const File& file, const char* other) {
    FileIdentity theirs;
    return &file != &self && file.is_open() && !same_name(other, name) && identify(file.descriptor(), theirs) &&
           theirs.same_file(mine);
  };
  const Open open[] = {
      {run.report.file(), kReportName}, {run.data_file.file(), kDataFileName}, {run.input.file(), run.input.name()}};
  for (const Open& other : open)
    if (is_other(other.file, other.name)) return other.name;
  for (int k = 0; k < kInputCount; ++k)
    if (is_other(run.inputs.files[k], kInputNames[k])) return kInputNames[k];
  bool written = run.data_file_opened && !same_name(name, kDataFileName);
  return written && run.data_file_identity.same_file(mine) ? kDataFileName : nullptr;
}

// The place of `name` among the inputs, or -1.
int input_number(const char* name) {
  for (int k = 0; k < kInputCount; ++k)
    if (same_name(kInputNames[k], name)) return k;
  return -1;
}

bool is_input(const char* name) { return input_number(name) >= 0; }

// Whether the regular file open in `file` as `name` may have a name besides
// `name`: it has more than one, was reached through a symbolic link, or
// `name` no longer leads to it.
bool has_another_name(const File& file, const char* name, const FileIdentity& mine) {
  if (mine.names > 1 || file.through_link()) return true;
  FileIdentity by_name, again;
  return !identify(name, by_name) || !by_name.same_file(mine) || !identify(file.descriptor(), again) ||
         again.names > 1;
}

// The first input that the run's start did not find, or nullptr.
const char* input_not_found() {
  if (!run.inputs.found) return nullptr;
  for (int k = 0; k < kInputCount; ++k)
    if (run.inputs.errors[k] != 0) return kInputNames[k];
  return nullptr;
}

// Another existing file of the run, by its name, that `mine` is. Inputs
// found at the run's start are known by their descriptors instead: what
// their names lead to later is no file of the run.
const char* existing_as(const char* name, const FileIdentity& mine) {
  for (const char* other : kRunFiles) {
    if (run.inputs.found && is_input(other)) continue;
    FileIdentity theirs;
    if (!same_name(other, name) && identify(other, theirs) && theirs.same_file(mine)) return other;
  }
  return nullptr;
}

// The data file must be a regular file; the report a regular file or a
// character device; an input something whose reads come to an end.
bool serves_as(const char* name, FileIdentity::Type type) {
  using T = FileIdentity;
  if (same_name(name, kDataFileName)) return type == T::Regular;
  if (same_name(name, kReportName)) return type == T::Regular || type == T::CharDevice || type == T::EndingDevice;
  return type == T::Regular || type == T::Fifo || type == T::EndingDevice;
}

// The run's exclusive lock on the file open in `opened` as `name`, taken
// into `lock`; a file system without locks runs unlocked. When another run
// holds it, the file is closed untouched and the run ends with that box and
// 16.
template <class Opened>
void lock_or_end(FileLock& lock, Opened& opened, const char* name) {
  if (lock.take_exclusive(opened.file().descriptor()) != FileLock::Outcome::HeldByAnother) return;
  opened.close();  // nothing was written: the file stays as it was
  show_another_run(name);
  end_run(kExitAnotherRun);
}

// Takes the run's lock on the data file, before the report is emptied,
// when the data file is there, is a regular file and the lock is not held
// yet; the data file's first open takes it on the file it opened when that
// is another. When another holds it, the box and status 16. A file system
// without locks runs unlocked.
void lock_data_file() {
  if (run.data_file_lock.held()) return;
  File file;
  if (file.open(kDataFileName, File::Read) != 0) return;  // no file yet: its first open takes the lock once it exists
  FileIdentity id;
  if (!identify(file.descriptor(), id) || id.type != FileIdentity::Regular) return;
  if (run.data_file_lock.take_exclusive(file.descriptor()) != FileLock::Outcome::HeldByAnother) return;
  show_another_run(kDataFileName);
  end_run(kExitAnotherRun);
}

// The data file's first open: the file as found, and the run's lock held
// on it. The lock taken before the report was emptied serves when it is on
// this very file; when the name led elsewhere meanwhile, the lock moves to
// the file opened.
void lock_opened_data_file() {
  identify(run.data_file.file().descriptor(), run.data_file_identity);
  run.data_file_opened = true;
  FileIdentity locked;
  if (run.data_file_lock.held() && identify(run.data_file_lock.descriptor(), locked) &&
      locked.same_file(run.data_file_identity))
    return;
  run.data_file_lock.release();
  lock_or_end(run.data_file_lock, run.data_file, kDataFileName);
}

// After a later open of the data file: whether the name now leads to
// another file than the run's. A file this open made where the run's was
// missing is the run's data file from now on, locked and known anew.
bool data_file_replaced() {
  FileIdentity now;
  if (!identify(run.data_file.file().descriptor(), now) || now.same_file(run.data_file_identity)) return false;
  if (!run.data_file.file().created()) return true;
  lock_opened_data_file();
  run.data_file_size = 0;  // made by this open
  return false;
}

// Ends the run at a file that cannot serve: closed untouched, the box.
template <class Opened>
[[noreturn]] void refuse_open(Opened& opened, const char* name, const char* box_message, const OpenRefusal& why,
                              int status) {
  if (opened.is_open()) opened.close();  // nothing was written: the file stays as it was
  show_open_failure(box_message, name, why);
  end_run(status);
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

unsigned standard_streams_of(const FileIdentity& file) {
  if (file.type != FileIdentity::Regular) return 0;  // a device written twice destroys nothing
  unsigned streams = 0;
  for (int fd = 1; fd <= 2; ++fd) {
    FileIdentity id;
    if (identify(fd, id) && id.same_file(file)) streams |= 1u << (fd - 1);
  }
  return streams;
}

void refuse_streams_into(std::initializer_list<StreamGuard> files) {
  unsigned all = 0;
  FileIdentity id;
  for (const StreamGuard& f : files) all |= identify(f.name, id) ? standard_streams_of(id) : 0u;
  keep_off_if_stderr(all);  // whichever file the line names
  for (const StreamGuard& f : files) {
    if (!identify(f.name, id)) continue;
    if (unsigned streams = standard_streams_of(id)) {
      show_stream_line(streams, f.name);
      end_run(f.status);
    }
  }
}

OpenRefusal check_output_in_place(const char* name) {
  FileIdentity mine;
  if (!identify(name, mine)) {
    if (errno != ENOENT) return OpenRefusal{errno, nullptr, false};
    // A new file in the current directory.
    if (int error = write_access(".")) return OpenRefusal{error, nullptr, false};
    return OpenRefusal{};
  }
  if (mine.type == FileIdentity::Directory) return OpenRefusal{EISDIR, nullptr, false};
  if (!serves_as(name, mine.type)) return OpenRefusal{0, nullptr, true};
  if (mine.type == FileIdentity::Regular) {
    if (const char* other = existing_as(name, mine)) return OpenRefusal{0, other, false};
  }
  if (int error = write_access(name)) return OpenRefusal{error, nullptr, false};
  return OpenRefusal{};
}

OpenRefusal check_opened(const File& file, int open_error, const char* name, bool writes) {
  if (open_error != 0) return open_failed(name, open_error);
  FileIdentity mine;
  OpenRefusal why = check_role(file.descriptor(), name, mine);
  // A device read or written twice destroys nothing.
  if (why.refused() || mine.type != FileIdentity::Regular) return why;
  why.same_as = open_or_written_as(file, name, mine);
  if (!why.same_as && writes) why.same_as = existing_as(name, mine);
  if (!why.same_as && writes) why.stream = standard_streams_of(mine);
  if (!why.refused() && writes && has_another_name(file, name, mine)) why.missing_input = input_not_found();
  return why;
}

bool own_refusal_reason(const OpenRefusal& why, char (&reason)[kOwnReasonSize]) {
  static constexpr auto kSameFile = cp866("это тот же файл, что и ");
  static constexpr auto kNotRegular = cp866("не обычный файл");
  static constexpr auto kHeld = cp866("используется другим запуском программы");
  static constexpr auto kReplaced = cp866("заменён другим файлом во время запуска");
  static constexpr auto kChanged = cp866("изменён другой программой");
  static_assert(sizeof kSameFile.data + kNameSize + 8 <= kOwnReasonSize, "room for the longest reason");
  if (why.not_regular) {
    std::memcpy(reason, kNotRegular.c_str(), kNotRegular.size + 1);
    return true;
  }
  if (why.held || why.replaced) {
    static_assert(kHeld.size + 1 <= kOwnReasonSize && kReplaced.size + 1 <= kOwnReasonSize, "room for the reason");
    const char* text = why.held ? kHeld.c_str() : kReplaced.c_str();
    std::memcpy(reason, text, std::strlen(text) + 1);
    return true;
  }
  if (why.missing_input) {
    static constexpr auto kOtherName = cp866("у файла есть другое имя, а ");
    static constexpr auto kNotFound = cp866(" не найден в начале запуска");
    static_assert(kOtherName.size + kNameSize + kNotFound.size + 1 <= kOwnReasonSize, "room for the reason");
    std::size_t len = std::strlen(why.missing_input);
    std::memcpy(reason, kOtherName.c_str(), kOtherName.size);
    std::memcpy(reason + kOtherName.size, why.missing_input, len);
    std::memcpy(reason + kOtherName.size + len, kNotFound.c_str(), kNotFound.size + 1);
    return true;
  }
  if (why.changed) {
    static_assert(kChanged.size + 1 <= kOwnReasonSize, "room for the reason");
    std::memcpy(reason, kChanged.c_str(), kChanged.size + 1);
    return true;
  }
  if (!why.same_as) return false;
  std::memcpy(reason, kSameFile.c_str(), kSameFile.size);
  std::size_t len = std::strlen(why.same_as);
  std::memcpy(reason + kSameFile.size, why.same_as, len + 1);
  return true;
}

std::string other_case_hint(const char* name, const OpenRefusal& why) {
  static constexpr auto kThereIs = cp866("; есть ");
  static constexpr auto kCaseDiffers = cp866(" (имена различаются регистром)");
  if (why.error != ENOENT || same_name(name, kReportName) || same_name(name, kDataFileName)) return "";
  std::string other = name_in_other_case(name);
  if (other.empty()) return "";
  return kThereIs.c_str() + other + kCaseDiffers.c_str();
}

void show_open_failure(const char* box_message, const char* name, const OpenRefusal& why) {
  keep_off_if_stderr(why.stream);
  show_error_box(box_message);
  char reason[kOwnReasonSize];
  if (why.stream)
    show_stream_line(why.stream, name);
  else if (own_refusal_reason(why, reason))
    show_own_reason_line(name, reason);
  else
    show_reason_line(name, error_text(why.error), other_case_hint(name, why).c_str());
}

void show_another_run(const char* name) {
  static constexpr auto kInDirectory = cp866("Другой запуск программы уже работает в этом каталоге");
  static constexpr auto kUsingDataFile = cp866("Другой запуск программы уже использует бинарный файл");
  const char* box = same_name(name, kDataFileName) ? kUsingDataFile.c_str() : kInDirectory.c_str();
  OpenRefusal why;
  why.held = true;
  show_open_failure(box, name, why);
}

void show_read_failure(const char* name, int error) {
  static constexpr auto kReadError = cp866("Ошибка чтения файла");
  show_error_box(kReadError.c_str());
  show_reason_line(name, error_text(error));
}

[[noreturn]] void end_by_read_failure(const char* name, int error) {
  show_read_failure(name, error);
  end_run(kExitReadError);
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
  if (run.data_file.written_end() >= 0) run.data_file_size = run.data_file.written_end();
}


void open_input_or_end(const char* name, const char* box_message, int status) {
  const char* charset = text_charset_name(run.settings);
  int k = input_number(name);
  int error;
  if (run.inputs.found && k >= 0) {
    error = run.inputs.errors[k];
    if (error == 0) error = run.input.open(run.inputs.files[k], name, charset, end_by_read_failure);
  } else {
    error = run.input.open(name, charset, end_by_read_failure);
  }
  OpenRefusal why = check_opened(run.input.file(), error, name, false);
  if (why.refused()) refuse_open(run.input, name, box_message, why, status);
}

void open_data_file_or_end(RecordFile::Mode mode, const char* box_message, int status) {
  bool writes = mode != RecordFile::Read;
  bool writes_only = mode == RecordFile::Create || mode == RecordFile::Append;
  int error = run.data_file.open(kDataFileName, mode, writes_only && run.background_writes, end_by_read_failure);
  OpenRefusal why = check_opened(run.data_file.file(), error, kDataFileName, writes);
  if (!why.refused() && run.data_file_opened) why.replaced = data_file_replaced();
  if (why.refused()) refuse_open(run.data_file, kDataFileName, box_message, why, status);
  bool first = !run.data_file_opened;
  if (first) lock_opened_data_file();
  if (mode == RecordFile::Create && !run.data_file.truncate())
    refuse_open(run.data_file, kDataFileName, box_message, OpenRefusal{errno, nullptr, false}, status);
  // Only the first open may find a file the run did not leave.
  if (first) run.data_file_size = run.data_file.file_size();
  if (mode != RecordFile::Append) return;
  if (run.data_file.file_size() != run.data_file_size) {
    why.changed = true;
    refuse_open(run.data_file, kDataFileName, box_message, why, status);
  }
  if (!run.data_file.append_at(run.data_file_size))
    refuse_open(run.data_file, kDataFileName, box_message, OpenRefusal{errno, nullptr, false}, status);
}

OpenRefusal open_report() {
  for (int k = 0; k < kInputCount; ++k) run.inputs.errors[k] = run.inputs.files[k].open(kInputNames[k], File::Read);
  run.inputs.found = true;
  TextOutput& report = run.report;
  int error = report.open(kReportName, text_charset_name(run.settings), run.background_writes);
  OpenRefusal why = check_opened(report.file(), error, kReportName, true);
  if (why.refused()) return why;
  identify(report.file().descriptor(), run.report_identity);
  lock_or_end(run.report_lock, report, kReportName);
  lock_data_file();
  if (!report.truncate()) return OpenRefusal{errno, nullptr, false};
  return why;
}

void share_data_file_lock() { run.data_file_lock.share(); }

}  // namespace l7
