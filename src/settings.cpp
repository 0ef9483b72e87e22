#include "settings.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "exit_status.h"
#include "platform/console.h"
#include "platform/cp866.h"
#include "row_pool.h"

namespace l7 {
namespace {

// Names the setting and its value on standard error and ends the process
// before anything was shown or opened.
[[noreturn]] void bad_setting(const char* name, const char* value) {
  static constexpr auto kBadValue = cp866("неверное значение ");
  std::string line = "l7: ";
  line.append(kBadValue.c_str(), kBadValue.size);
  line += name;
  line += ": ";
  line += from_terminal_charset(value);
  line += "\n";
  err_write(line.data(), line.size());
  console_finish();
  std::exit(kExitBadSetting);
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
    if (!parse_thread_count(threads, count)) bad_setting("L7_THREADS", threads);
    set_row_threads(count);
  }
}

}  // namespace l7
