// The settings a run takes from the environment, checked once at the start,
// before the screen is cleared or any file is opened.
#pragma once

namespace l7 {

// Reads and checks every setting; an invalid one is named on standard error
// and ends the process with the status for an invalid setting.
void read_settings();

// The charset of the input files and the report as iconv names it: "CP866"
// unless L7_TEXT_CHARSET names another.
const char* text_charset();

}  // namespace l7
