// What the whole run shares, declared once: the record buffer, the three
// streams, the settings, the lock and the "input not read" flag; the names
// of the run's files; and the one way the process ends.
#pragma once

#include "platform/filestream.h"
#include "record.h"
#include "search.h"
#include "settings.h"

namespace l7 {

// The streams are created in the order input, report, data file and
// destroyed in the reverse order.
struct RunState {
  Record record{};                    // the record buffer: every record read lands here, every row written comes from here
  FileStream input;                   // the text file a stage reads, or the data file in a listing
  FileStream report;                  // the report, open from the first stage to the last
  FileStream data_file{kRecordSize};  // the data file while a stage writes or searches it; its output is whole records
  RecordSearch search;                // the data file's records and indexes, kept while the file holds them
  Settings settings;                  // what the environment set, read once at the start
  int report_lock = -1;               // the descriptor that holds the lock on the report, or -1
  int data_file_lock = -1;            // the descriptor that holds the run's lock on the data file, or -1
  bool input_not_read = false;        // a text loop ended before its input did, and the user was warned
};

extern RunState run;  // the one run of the process

// The files of the run, by their bare names in the current directory.
inline constexpr char kReportName[] = "l7_out.txt";
inline constexpr char kDataFileName[] = "binary.bin";
inline constexpr char kCreateInputName[] = "crat.dat";
inline constexpr char kAppendInputName[] = "add.dat";
inline constexpr char kTrainerQueriesName[] = "find01.dat";
inline constexpr char kSectionQueriesName[] = "find02.dat";
inline constexpr char kCorrectionsName[] = "doedit.dat";

// The run's files, the report first.
inline constexpr const char* kRunFiles[] = {kReportName,         kDataFileName,       kCreateInputName,
                                            kAppendInputName,    kTrainerQueriesName, kSectionQueriesName,
                                            kCorrectionsName};

// Another existing file of the run that is the same regular file (device and
// inode) as the existing `name`, or nullptr. A file about to be written is checked
// with this first, so that a link between two of them never destroys one.
const char* same_file_as_another(const char* name);

// The error box for a file that did not open, and below it the reason: that
// it is the same file as `other` when that is given, else the system's
// reason for `error`.
void show_open_failure(const char* box_message, const char* name, const char* other, int error);

// The box for a file that another run holds locked, and the reason line
// below it naming `name`.
void show_another_run(const char* name);

// The run's own lock on the data file, through a descriptor of its own:
// exclusive before the file is emptied, shared after the last write to it,
// so that an export can read while the run waits at its question and a
// second run still cannot start. lock_data_file() takes it when the data
// file is a regular file and the lock is not held yet; when another holds
// it (an export reading), the box and status 16. A file system without
// locks runs unlocked.
void lock_data_file();
void share_data_file_lock();
void unlock_data_file();

// The box for a file that another run holds locked, and the reason line
// below it naming `name`.
void show_another_run(const char* name);

// The run's own lock on the data file, through a descriptor of its own:
// exclusive before the file is emptied, shared after the last write to it,
// so that an export can read while the run waits at its question and a
// second run still cannot start. lock_data_file() takes it when the data
// file is a regular file and the lock is not held yet; when another holds
// it (an export reading), the box and status 16. A file system without
// locks runs unlocked.
void lock_data_file();
void share_data_file_lock();
void unlock_data_file();

// For a deadly signal: the report's and the data file's pending output up to
// the last whole line and record go to the files. Async-signal-safe.
void write_out_at_signal();

// Ends the process with `status`: the work pool is joined, the standard
// output stream is written out, then the data file, the report and the
// input are closed in that order, then formatted standard output is written
// out and the terminal restored.
[[noreturn]] void end_run(int status);

// Opens `stream` on `name`; when that fails, shows the error box with
// `box_message` and ends the run with `status`. A write mode is refused, and
// the file left as it is, when the file is the same as another of the run's.
void open_or_end(FileStream& stream, const char* name, FileStream::Mode mode, const char* box_message,
                 int status);

// Closes the data file after a stage wrote it; when any of its bytes could
// not be written, shows the write error box and ends the run.
void close_written_data_file();
// The same check while the data file stays open.
void end_if_data_write_failed();

}  // namespace l7
