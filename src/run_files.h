// The run's files: their names, the role each plays and what refuses a file
// in it (another file of the run, a type the role cannot use), their opens
// with the box that tells a failure, and the run's locks on the report and
// the data file.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "platform/file.h"
#include "platform/record_file.h"
#include "text_source.h"

namespace l7 {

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

// The run's five inputs, in the order of their stages.
inline constexpr const char* kInputNames[] = {kCreateInputName, kAppendInputName, kTrainerQueriesName,
                                              kSectionQueriesName, kCorrectionsName};
inline constexpr int kInputCount = 5;

// Why a file of the run did not open or cannot serve in its role; nothing
// set: it serves.
struct OpenRefusal {
  int error = 0;                  // the system's reason
  const char* same_as = nullptr;  // the other file of the run it is
  bool not_regular = false;       // a type its role cannot use
  bool held = false;              // another run holds it locked
  bool replaced = false;          // the data file's name leads to another file than the run's
  bool changed = false;           // the data file's size is not the one the run left it at
  unsigned stream = 0;            // the standard streams it is: 1 standard output, 2 standard error, 3 both
  const char* missing_input = nullptr;  // an output with another name while this input was not found at the start
  bool refused() const {
    return error != 0 || same_as || not_regular || held || replaced || changed || stream || missing_input;
  }
};

// Why the open of the run's file `name` failed with `error`: the system's
// reason, or a type its role cannot use where that made the open fail.
OpenRefusal open_failed(const char* name, int error);

// Whether the file open on `fd` can serve as the run's file `name`, told
// from the descriptor, whose identity lands in `id`: refused when it cannot
// be told, is a directory (EISDIR) or is of a type the role cannot use (the
// data file must be a regular file, the report a regular file or a
// character device, an input a regular file, a FIFO, a terminal or the null
// device: something whose reads come to an end).
OpenRefusal check_role(int fd, const char* name, FileIdentity& id);

// Checks `file`, whose open as the run's file `name` gave `open_error`: the
// failure of the open itself; its role (check_role); and whether it is the
// same regular file as another file of the run that is open or has been
// written (the report, the data file, the input open). An output (`writes`)
// must also be none of the run's other files that exist, nor the standard
// output or error; and, when an input was not found at the run's start, it
// must have no other name (a hard link, or its name a symbolic link): that
// input, renamed meanwhile, may be the file. An output is
// emptied only after this check.
OpenRefusal check_opened(const File& file, int open_error, const char* name, bool writes);

// The standard streams that the regular file `file` is: bit 1 standard
// output, bit 2 standard error, 0 neither.
unsigned standard_streams_of(const FileIdentity& file);

// A file of the program and the status that ends it when a standard stream
// is that file.
struct StreamGuard {
  const char* name;
  int status;
};
// Before anything is written: when standard output or error is one of the
// regular files the names of `files` lead to, the line that says so where it
// can be seen (never into that file), and the program ends with that file's
// status.
void refuse_streams_into(std::initializer_list<StreamGuard> files);

// Whether the run's output `name` (the report or the data file) could be
// opened and emptied where it stands, told without opening or creating
// anything: what is there must serve in its role, be writable and be none
// of the run's other files; where nothing is, the directory must take a new
// file.
OpenRefusal check_output_in_place(const char* name);

// The program's own reason why a file did not open, in code page 866, into
// `reason`: that it is not a regular file, the same as another of the run's,
// used by another run, replaced or changed by another program, or an output
// with another name while an input was missing; false when the reason is the
// system's (`why.error`).
constexpr std::size_t kOwnReasonSize = 96;
bool own_refusal_reason(const OpenRefusal& why, char (&reason)[kOwnReasonSize]);

// For an input that is not there: where the directory holds its name in
// another case, the text that says so after the system's reason (code page
// 866), else empty.
std::string other_case_hint(const char* name, const OpenRefusal& why);

// The error box for a file that did not open, and below it the reason: the
// system's, that the file is the same as another of the run's or a standard
// stream, or that it is not a regular file.
void show_open_failure(const char* box_message, const char* name, const OpenRefusal& why);

// The box for a file that another run holds locked (the report: the run in
// this directory; the data file: a run using it, from any directory), and
// the reason line below it naming `name`.
void show_another_run(const char* name);

// The box of a read that failed and the reason line naming `name`.
void show_read_failure(const char* name, int error);
// A read of the run's file `name` failed: that box, and the run ends with
// kExitReadError. What the run's files call when a read fails.
[[noreturn]] void end_by_read_failure(const char* name, int error);

// Closes the data file after a stage wrote it; when any of its bytes could
// not be written, shows the write error box and ends the run (the data
// file's close has cut it back to whole records). The creation's and the
// append's records end where the run now expects the file to end.
void close_written_data_file();
// The same check while the data file stays open.
void end_if_data_write_failed();

// Opens the run's input `name` into run.input and checks it (check_opened);
// when that fails, shows the box with `box_message` and ends the run with
// `status`. Once the run has found its inputs (open_report), the file found
// then is the one read, or its open's failure the one told.
void open_input_or_end(const char* name, const char* box_message, int status);

// The same for the data file in `mode`, which Create empties only once the
// check went through. Its first open also locks it, through a descriptor
// held to the end of the run, before it is emptied: when another run holds
// that lock, the box says so and the run ends with kExitAnotherRun. A later
// open must find the file the first one did (the one locked), or one it
// made where that was missing, which then becomes the run's data file. From
// the first open on the run knows the size it left the file at (0 for a file
// made anew); Append writes its records from there, so that a program that
// ignores the lock cannot misalign them, and refuses a file of another size
// as changed by another program, untouched.
void open_data_file_or_end(RecordFile::Mode mode, const char* box_message, int status);

// Opens the five inputs as they are now, for their stages (see
// open_input_or_end); then opens the report for the run without emptying
// it, checks it against them and the rest of the run's files and locks it,
// and the data file with it, so that a second run in the same directory or
// an export reading the data file leaves both files alone; only then is it
// emptied. The locks last to the end of the process, the editor included.
// The file opened is kept in run.report_identity, for the editor step. The
// refusal when it cannot be had (then nothing was written); a report locked
// by another run ends the run with that box and kExitAnotherRun.
OpenRefusal open_report();

// The run's own lock on the data file after the last write to it: shared,
// so that an export can read while the run waits at its question and a
// second run still cannot start.
void share_data_file_lock();

}  // namespace l7
