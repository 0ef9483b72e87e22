// The export: every record of the data file on standard output, as CSV or
// as JSON Lines, for spreadsheets, scripts and databases. It only reads the
// data file, under a shared lock, and streams it: memory does not grow with
// the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record.h"

namespace l7 {


enum class ExportFormat { kCsv, kJson };

// The first line of the CSV; the JSON objects have the same keys.
inline constexpr char kCsvHeader[] = "section,trainer,duration,lesson_cost,sportsmen\r\n";

// How the text of the names is written.
struct ExportText {
  bool utf8 = false;   // CSV only: names converted to UTF-8; else they stay code page 866
  bool caret = false;  // the output is a terminal: control bytes shown as ^X, as on the screen
  // CSV only: the code page 866 bytes the target charset has no character
  // for; they are written as '?' and reported. Null: the target has them all.
  const bool* lacked = nullptr;
};

// Room for the longest line of one record, in either format.
inline constexpr std::size_t kExportLineSize = 320;

// Writes the CSV line of `rec` (CR LF at its end) into `out`, in code page
// 866 or UTF-8 as `text` says: names up to their NUL, quoted when they hold a comma, a quote, CR or
// LF, with quotes doubled. Returns the length; `lacked_names` gets which names
// held a lacked byte: bit 0 the section, bit 1 the trainer.
std::size_t csv_line(const Record& rec, const ExportText& text, char* out, unsigned& lacked_names);
// Writes the JSON object of `rec` (LF at its end) into `out`, in UTF-8:
// every control byte and DEL escaped, null for a NaN or an infinity. Returns
// the length.
std::size_t json_line(const Record& rec, char* out);

// Exports the data file of the current directory to `out_fd`; the CSV goes
// into `csv_charset` (an iconv name). Shows the boxes and warnings itself and
// returns the exit status: 0, or 9 (the file does not open), 14 (the output
// cannot be written), 15 (a trailing piece shorter than a record, or a
// character the charset lacks), 16 (a run holds the file), 19 (a read error).
int export_data_file(ExportFormat format, const char* csv_charset, int out_fd);

// Standard output could not be written (`error`): a reader that went away
// ends the program quietly, any other failure with the box and the reason.
// Returns the status, 14.
int standard_output_failed(int error);

// When `arg` is "--csv" or "--json", exports to standard output and ends the
// process with the export's status; else returns. The CSV is in
// `csv_charset` (an iconv name), the JSON always UTF-8.
void answer_export_option(const char* arg, const char* csv_charset, bool stdout_closed);

}  // namespace l7
