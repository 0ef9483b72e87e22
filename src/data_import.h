// The import: CSV with the export's header read from standard input and
// written back as the text record format of "crat.dat" and "add.dat" on
// standard output, five lines a record. Every field is checked against what
// that format gives back as written; the records are held until the whole
// input is checked and go out only when none was refused. No file of the
// directory is opened.
#pragma once

namespace l7 {

// The charsets of an import, as iconv names them.
struct ImportCharsets {
  const char* csv;   // the CSV's: the screen's; a UTF-8 byte-order mark at its start makes it UTF-8
  const char* text;  // the records': L7_TEXT_CHARSET's, "CP866" when it is unset
};

// Reads the CSV from `in_fd` and writes the records to `out_fd` as bytes.
// Each refusal is a line on standard error naming the CSV line, the column
// and why. Returns the exit status: 0; 14 (the output cannot be written);
// 15 (a value refused, or a CSV that cannot be parsed: nothing is written);
// 19 (reading the input failed).
int import_records(const ImportCharsets& charsets, int in_fd, int out_fd);

// When `arg` is "--import", imports from standard input to standard output
// and ends the process with the import's status; else returns.
void answer_import_option(const char* arg, const ImportCharsets& charsets, bool stdout_closed);

}  // namespace l7
