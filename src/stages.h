// The stages of the run, each to its end: they read the text files and the
// data file through the program-wide streams and write their sections of the
// report. A stage that cannot open a file shows the error box and ends the
// process with its own status.
#pragma once

// Trims blanks at both ends of `a` in place (front: space and tab; back:
// space, tab and line feed); with `debug` non-zero echoes the field before and
// after on the standard output stream.
void filter_(char* a, int debug);

// The record loop: reads records from fin until its end, trims their names,
// appends each to io and shows it as a row; closes the table.
void wR_f(short dbg);

void crat(short dbg);     // creates "binary.bin" from "crat.dat"
void read_fs();           // lists "binary.bin" with its totals
void add_();              // appends the records of "add.dat"
void find01(short dbg);   // looks up the trainers of "find01.dat"
void find02(short dbg);   // looks up sections by name and lowest cost, "find02.dat"
void editor_(short dbg);  // replaces costs in place as "doedit.dat" asks

// Exit statuses of the failures.
enum ExitStatus {
  kExitOk = 0,
  kExitSearch2Data = 1,
  kExitReport = 2,
  kExitAddText = 3,
  kExitAddData = 4,
  kExitEditText = 5,
  kExitEditData = 6,
  kExitCreateText = 7,
  kExitCreateData = 8,
  kExitListData = 9,
  kExitSearch1Text = 10,
  kExitSearch1Data = 11,
  kExitSearch2Text = 12,
  kExitDataWrite = 13,
  kExitReportWrite = 14,
};
