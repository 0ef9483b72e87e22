#include "settings.h"

#include <cstdlib>

#include "platform/charset.h"
#include "platform/terminal.h"
#include "platform/cp866.h"
#include "work_pool.h"

namespace l7 {
namespace {

// The line naming a setting (`line` is the text before the value) and its value.
template <class Text>
std::string invalid_line(const Text& line, const char* value) {
  std::string text(line.c_str(), line.size);
  text += from_terminal_charset(value);
  text += "\n";
  return text;
}

// Whether the part of a charset's name before any "//" (iconv's suffixes,
// as in CP1251//TRANSLIT) names one: iconv takes an empty name, or one of
// no ASCII letter or digit, for the locale's charset.
bool names_a_charset(const char* name) {
  for (const char* at = name; *at && !(at[0] == '/' && at[1] == '/'); ++at)
    if ((*at >= '0' && *at <= '9') || (*at >= 'A' && *at <= 'Z') || (*at >= 'a' && *at <= 'z')) return true;
  return false;
}

// The value of the environment's setting `name`; null when it is unset or
// empty, which means the same to the user.
const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

bool parse_thread_count(const char* text, unsigned& count) {
  if (!*text) return false;
  unsigned long long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    // Beyond the most threads the pool runs on every count means the same.
    if (value <= kMostPoolThreads) value = value * 10 + static_cast<unsigned>(*c - '0');
  }
  if (value == 0) return false;
  count = value > kMostPoolThreads ? kMostPoolThreads : static_cast<unsigned>(value);
  return true;
}

Settings read_settings() {
  static constexpr auto kUnknown = cp866("l7: неизвестная кодировка L7_TEXT_CHARSET: ");
  static constexpr auto kBadThreads = cp866("l7: неверное значение L7_THREADS: ");
  Settings settings;
  if (const char* charset = setting("L7_TEXT_CHARSET")) {
    settings.charset_assumed = false;
    if (!names_a_charset(charset) || !charset_known(charset)) {
      settings.invalid = invalid_line(kUnknown, charset);
      return settings;
    }
    // Code page 866 by another name needs no conversion.
    if (!same_charset(charset, "CP866")) settings.text_charset = charset;
  }
  if (const char* threads = setting("L7_THREADS")) {
    if (!parse_thread_count(threads, settings.threads)) settings.invalid = invalid_line(kBadThreads, threads);
  }
  return settings;
}

const char* text_charset_name(const Settings& settings) {
  return settings.text_charset.empty() ? "CP866" : settings.text_charset.c_str();
}

}  // namespace l7
