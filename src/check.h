// l7 --check: the five input files read by the run's own reading rules,
// and everything a run would warn about them told on standard output, with
// the numbers read in base 8 or 16 and one summary line per file; then the
// report and the data file checked where they stand. Nothing is written,
// opened for writing, created or asked.
#pragma once

namespace l7 {

// Checks every file, even after one that does not open, and returns the
// status: the open failure's of the first file in the run's order that
// would not open; else 15 when a run would warn, 0 when it would read
// everything as written.
int check_input_files();

}  // namespace l7
