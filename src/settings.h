// The settings a run takes from the environment, read once at the start,
// before the screen is cleared or any file is opened, into values that the
// run hands to what needs them.
#pragma once

#include <string>

namespace l7 {

struct Settings {
  // L7_TEXT_CHARSET: the charset of the five input files and of the report
  // as iconv names it; empty for code page 866, which needs no conversion.
  std::string text_charset;
  // L7_TEXT_CHARSET unset or empty: the files' charset is assumed, not
  // named, so the reading hints at another one where the text shows it.
  bool charset_assumed = true;
  // L7_THREADS: the threads of the run's work pool, its own counted (the
  // rows, the record loop's plain passes, the search's reading, and whether
  // the report and the data file get writing threads); 0: the cores the
  // process may use.
  unsigned threads = 0;
  // The line for standard error that names an invalid setting and its
  // value (code page 866); empty when every setting is valid.
  std::string invalid;
};

// Reads and checks every setting, stopping at the first invalid one.
Settings read_settings();

// The charset of the input files and the report as iconv names it: "CP866"
// when `settings` names none.
const char* text_charset_name(const Settings& settings);

// The value of L7_THREADS: decimal digits only, not zero. Counts above the
// most threads the work pool runs on are taken as that many.
bool parse_thread_count(const char* text, unsigned& count);

}  // namespace l7
