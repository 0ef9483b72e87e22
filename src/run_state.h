// What the whole run shares, declared once: the record buffer, the three
// streams, the work pool and the row chunks, the settings, the locks and the
// "input not read" flag; the names of the run's files; how a file of the run
// is opened and checked; and the one way the process ends.
#pragma once

#include "platform/filestream.h"
#include "record.h"
#include "row_queue.h"
#include "search.h"
#include "settings.h"
#include "work_pool.h"

namespace l7 {

// The streams are created in the order input, report, data file and
// destroyed in the reverse order.
struct RunState {
  Record record{};                    // the record buffer: every record read lands here, every row written comes from here
  FileStream input;                   // the text file a stage reads, or the data file in a listing
  FileStream report;                  // the report, open from the first stage to the last
  FileStream data_file{kRecordSize};  // the data file while a stage writes or searches it; its output is whole records
  WorkPool pool;                      // the threads every stage works on, as many as the settings say
  RowChunks row_chunks;               // the chunks the tables' rows are formatted in, kept from table to table
  RecordSearch search{pool};          // the data file's records and indexes, kept while the file holds them
  Settings settings;                  // what the environment set, read once at the start
  const char* input_name = nullptr;   // the file `input` is open on, by its name in the run
  int report_lock = -1;               // the descriptor that holds the lock on the report, or -1
  int data_file_lock = -1;            // the descriptor that holds the run's lock on the data file, or -1
  FileIdentity data_file_identity;    // the data file as its first open found it
  bool data_file_opened = false;      // ... once that open went through
  bool input_not_read = false;        // a text loop ended before its input did, and the user was warned
};

extern RunState& run;  // the one run of the process, never destroyed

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

// Why a file of the run did not open or cannot serve in its role; nothing
// set: it serves.
struct OpenRefusal {
  int error = 0;                  // the system's reason
  const char* same_as = nullptr;  // the other file of the run it is
  bool not_regular = false;       // a type its role cannot use
  bool refused() const { return error != 0 || same_as || not_regular; }
};

// Why the open of the run's file `name` failed with `error`: the system's
// reason, or a type its role cannot use where that made the open fail.
OpenRefusal open_failed(const char* name, int error);

// Whether the file open on `fd` can serve as the run's file `name`, told
// from the descriptor, whose identity lands in `id`: refused when it cannot
// be told, is a directory (EISDIR) or is of a type the role cannot use (the
// data file must be a regular file, the report a regular file or a
// character device, an input anything that can be read).
OpenRefusal check_role(int fd, const char* name, FileIdentity& id);

// Checks `stream`, just opened on the run's file `name`, by its descriptor:
// the failure of the open itself; its role (check_role); and whether it is
// the same regular file as another file of the run that is open or has
// been written (the report, the data file, the input open). An output (`writes`) must also be
// none of the run's other files that exist. An output is emptied only after
// this check.
OpenRefusal check_opened(const FileStream& stream, const char* name, bool writes);

// The program's own reason why a file did not open, in code page 866, into
// `reason`: that it is not a regular file, or the same as another of the
// run's; false when the reason is the system's (`why.error`).
constexpr std::size_t kOwnReasonSize = 64;
bool own_refusal_reason(const OpenRefusal& why, char (&reason)[kOwnReasonSize]);

// The error box for a file that did not open, and below it the reason: the
// system's, that the file is the same as another of the run's, or that it
// is not a regular file.
void show_open_failure(const char* box_message, const char* name, const OpenRefusal& why);

// The box for a file that another run holds locked (the report: the run in
// this directory; the data file: a run using it, from any directory), and
// the reason line below it naming `name`.
void show_another_run(const char* name);

// The run's exclusive lock on the file open in `stream` as `name`: its
// descriptor, or -1 on a file system without locks. When another run holds
// it, the stream is closed untouched and the run ends with that box and 16.
int lock_or_end(FileStream& stream, const char* name);

// The box of a read that failed and the reason line naming `name`.
void show_read_failure(const char* name, int error);

// The run's own lock on the data file, through a descriptor of its own:
// exclusive before the file is emptied, shared after the last write to it,
// so that an export can read while the run waits at its question and a
// second run still cannot start. lock_data_file() takes it, before the
// report is emptied, when the data file is there, is a regular file and the
// lock is not held yet; the data file's first open (open_or_end) takes it
// on the file it opened when that is another. When another holds it, the
// box and status 16. A file system without locks runs unlocked.
void lock_data_file();
void share_data_file_lock();

// For a deadly signal: the report's and the data file's pending output up to
// the last whole line and record go to the files. Async-signal-safe.
void write_out_at_signal();

// Ends the process with `status`: the work pool is joined, the standard
// output stream is written out, then the data file, the report and the
// input are closed in that order, then formatted standard output is written
// out and the terminal restored.
[[noreturn]] void end_run(int status);

// Opens `stream` on `name`, checks it (check_opened) and, for the binary
// write mode, only then empties it; when any of that fails, shows the error
// box with `box_message` and ends the run with `status`, the file left as it
// was. The data file's first open also locks it, through a descriptor held
// to the end of the run, before it is emptied: when another run holds that
// lock, the box says so and the run ends with kExitAnotherRun.
void open_or_end(FileStream& stream, const char* name, FileStream::Mode mode, const char* box_message,
                 int status);

// The ends of a run that an exception brought up to the run's top: a read
// that failed (the box, the file and the system's reason, kExitReadError)
// and memory that ran out (the box, kExitNoMemory).
[[noreturn]] void end_by_read_failure(const ReadFailed& failure);
[[noreturn]] void end_by_lack_of_memory();

// Closes the data file after a stage wrote it; when any of its bytes could
// not be written, shows the write error box and ends the run.
void close_written_data_file();
// The same check while the data file stays open.
void end_if_data_write_failed();

}  // namespace l7
