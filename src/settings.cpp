#include "settings.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "exit_status.h"
#include "platform/charset.h"
#include "platform/cp866.h"
#include "platform/terminal.h"
#include "program.h"
#include "row_pool.h"

namespace l7 {
namespace {

// Names the setting and its value on standard error (`line` is the text
// before the value) and ends the process before anything was shown or opened.
template <class Text>
[[noreturn]] void bad_setting(const Text& line, const char* value) {
  std::string text(line.c_str(), line.size);
  text += from_terminal_charset(value);
  text += "\n";
  stderr_write(text.data(), text.size());
  end_run(kExitBadSetting);
}

std::string text_charset_name = "CP866";

// L7_TEXT_CHARSET: the charset of the five input files and of the report.
void read_text_charset() {
  static constexpr auto kUnknown = cp866("l7: неизвестная кодировка L7_TEXT_CHARSET: ");
  const char* value = std::getenv("L7_TEXT_CHARSET");
  if (!value || !*value) return;
  if (!charset_known(value)) bad_setting(kUnknown, value);
  // Code page 866 by another name needs no conversion.
  if (same_charset(value, "CP866")) return;
  text_charset_name = value;
}

}  // namespace

bool parse_thread_count(const char* text, unsigned& count) {
  if (!*text) return false;
  unsigned long long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    // Beyond the most threads the pool starts every count means the same.
    if (value <= kMostRowThreads) value = value * 10 + static_cast<unsigned>(*c - '0');
  }
  if (value == 0) return false;
  count = value > kMostRowThreads ? kMostRowThreads : static_cast<unsigned>(value);
  return true;
}

void read_settings() {
  read_text_charset();
  if (const char* threads = std::getenv("L7_THREADS")) {
    unsigned count = 0;
    static constexpr auto kBadThreads = cp866("l7: неверное значение L7_THREADS: ");
    if (!parse_thread_count(threads, count)) bad_setting(kBadThreads, threads);
    set_row_threads(count);
  }
}

const char* text_charset() { return text_charset_name.c_str(); }

}  // namespace l7
