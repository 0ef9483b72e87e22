#include "check.h"

#include <string>

#include "exit_status.h"
#include "input_formats.h"
#include "number_text.h"
#include "pass_watch.h"
#include "platform/cp866.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "run_files.h"
#include "run_state.h"

namespace l7 {
namespace {

enum class Format { Records, TrainerQueries, SectionQueries, Corrections };

struct InputFile {
  const char* name;
  Format format;
  int open_status;  // the run's status when it does not open
  int rank;         // where the run opens it: the report first, then crat.dat, binary.bin, add.dat, ...
};

// In the order the run opens them.
constexpr InputFile kInputFiles[] = {
    {kCreateInputName, Format::Records, kExitCreateText, 1},
    {kAppendInputName, Format::Records, kExitAppendText, 3},
    {kTrainerQueriesName, Format::TrainerQueries, kExitTrainerSearchText, 4},
    {kSectionQueriesName, Format::SectionQueries, kExitSectionSearchText, 5},
    {kCorrectionsName, Format::Corrections, kExitCorrectionText, 6},
};

// The outputs, checked where they stand after the inputs are read: the
// report, opened before anything else, and the data file, created after
// crat.dat is opened.
struct OutputFile {
  const char* name;
  int open_status;
  int rank;
};
constexpr OutputFile kOutputFiles[] = {{kReportName, kExitReport, 0}, {kDataFileName, kExitCreateData, 2}};

void out(const std::string& text) { out_write(text.data(), text.size()); }

// Reads the open input to its end as the run would; returns the records
// read whole and stored, or the queries the run answers.
std::uint64_t read_all(PassWatch& watch, Format format) {
  Record record{};
  char name[kNameSize];
  float cost = 0.0f;
  std::uint64_t read = 0;
  while (next_byte(run.input) != kEndOfInput) {
    switch (format) {
      case Format::Records:
        read += read_record(watch, record, false);
        break;
      case Format::TrainerQueries:
        read_trainer_query(watch, name, false);
        ++read;
        break;
      case Format::SectionQueries:
        read_section_query(watch, name, cost, false);  // the query runs whether its cost was read or not
        ++read;
        break;
      case Format::Corrections:
        read += read_correction(watch, name, cost, false);
        break;
    }
  }
  return read;
}

// Why a file did not open, in code page 866, as the line below the run's box says it.
std::string refusal_text(const OpenRefusal& why) {
  char reason[kOwnReasonSize];
  // This text is returned as it stands; only the system's error text goes through the conversion
  // from the terminal's charset.
  if (own_refusal_reason(why, reason)) return reason;
  return from_terminal_charset(error_text(why.error));
}

}  // namespace

int check_input_files() {
  static constexpr auto kNotOpened = cp866(": не открыт: ");
  static constexpr auto kRecordsRead = cp866(": записей прочитано: ");
  static constexpr auto kQueriesRead = cp866(": запросов прочитано: ");
  static constexpr auto kWarned = cp866(", строк с предупреждениями: ");
  int status = kExitOk;
  int status_rank = 99;  // the first failure in the run's order gives the status
  auto refused = [&](const char* name, const OpenRefusal& why, int open_status, int rank, const std::string& more) {
    out(name + std::string(kNotOpened.c_str()) + refusal_text(why) + more + "\n");
    if (rank < status_rank) {
      status = open_status;
      status_rank = rank;
    }
  };
  bool warned = false;
  for (const InputFile& f : kInputFiles) {
    int error = run.input.open(f.name, text_charset_name(run.settings), end_by_read_failure);
    OpenRefusal why = check_opened(run.input.file(), error, f.name, false);
    if (why.refused()) {
      if (run.input.is_open()) run.input.close();
      refused(f.name, why, f.open_status, f.rank, other_case_hint(f.name, why));
      continue;
    }
    PassWatch watch(run.input, f.name, run.settings, PassWatch::AllOnStandardOutput);
    std::uint64_t read = read_all(watch, f.format);
    std::uint64_t warning_lines = watch.loop_ended();
    run.input.close();
    warned = warned || warning_lines > 0;
    out(f.name + std::string(f.format == Format::Records ? kRecordsRead.c_str() : kQueriesRead.c_str()) +
        int_string(static_cast<long long>(read)) + kWarned.c_str() +
        int_string(static_cast<long long>(warning_lines)) + "\n");
  }
  for (const OutputFile& f : kOutputFiles) {
    OpenRefusal why = check_output_in_place(f.name);
    if (why.refused()) refused(f.name, why, f.open_status, f.rank, "");
  }
  out_flush();
  if (status != kExitOk) return status;
  return warned ? kExitInputNotRead : kExitOk;
}

}  // namespace l7
