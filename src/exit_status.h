// The exit statuses of the run: 0 for a completed run, one for every file
// that cannot be opened, the read and write failures, and the editor's step.
#pragma once

namespace l7 {

enum ExitStatus : int {
  kExitOk = 0,
  kExitSectionSearchData = 1,  // "binary.bin" in the search by section and cost
  kExitReport = 2,             // "l7_out.txt"
  kExitAppendText = 3,         // "add.dat"
  kExitAppendData = 4,         // "binary.bin" for appending
  kExitCorrectionText = 5,     // "doedit.dat"
  kExitCorrectionData = 6,     // "binary.bin" for the correction
  kExitCreateText = 7,         // "crat.dat"
  kExitCreateData = 8,         // "binary.bin" to be created
  kExitListData = 9,           // "binary.bin" for a listing
  kExitTrainerSearchText = 10, // "find01.dat"
  kExitTrainerSearchData = 11, // "binary.bin" in the search by trainer
  kExitSectionSearchText = 12, // "find02.dat"
  kExitDataWrite = 13,         // writing "binary.bin" failed
  kExitReportWrite = 14,       // writing the report failed
  kExitInputNotRead = 15,      // an input file was not read to its end
  kExitAnotherRun = 16,        // another run holds this directory or the data file
  kExitNoMemory = 17,          // memory ran out
  kExitBadSetting = 18,        // an unknown option, or an invalid setting in the environment
  kExitReadError = 19,         // reading a text file or "binary.bin" failed
  kExitEditor = 20,            // the editor could not be run, or its edit not written back
};

}  // namespace l7
