// The settings a run takes from the environment, checked once at the start,
// before the screen is cleared or any file is opened.
#pragma once

namespace l7 {

// Reads and checks every setting; an invalid one is named on standard error
// and ends the process with the status for an invalid setting.
//   L7_THREADS   the threads the rows are formatted on: a positive integer
void read_settings();

// The charset of the input files and the report as iconv names it: "CP866"
// unless L7_TEXT_CHARSET names another.
const char* text_charset();

// The value of L7_THREADS: decimal digits only, not zero. Counts above the
// most threads the row pool starts are taken as that many.
bool parse_thread_count(const char* text, unsigned& count);

}  // namespace l7
