#include "settings.h"

#include <cstdlib>
#include <string>

#include "exit_status.h"
#include "platform/console.h"
#include "platform/cp866.h"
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
  err_write(text.data(), text.size());
  end_run(kExitBadSetting);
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
  if (const char* threads = std::getenv("L7_THREADS")) {
    unsigned count = 0;
    static constexpr auto kBadThreads = cp866("l7: неверное значение L7_THREADS: ");
    if (!parse_thread_count(threads, count)) bad_setting(kBadThreads, threads);
    set_row_threads(count);
  }
}

}  // namespace l7
