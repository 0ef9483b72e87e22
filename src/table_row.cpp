#include "table_row.h"

#include <cstring>

#include "number_text.h"
#include "platform/cp866.h"

namespace l7 {
namespace {

constexpr auto kBar = cp866("║");
constexpr auto kBarBlank = cp866("║ ");

char* put_bytes(char* at, const char* text, std::size_t len) {
  std::memcpy(at, text, len);
  return at + len;
}

// A row is a fixed pattern of borders and blanks with the items laid,
// left-justified, over the start of their columns, ended as the report file
// ends its lines. No item is wider than its column: a name has at most 10
// bytes, a number by the float rule at most 14 characters, a 16-bit count at
// most 6.
struct RowPattern {
  char bytes[80];
  std::size_t size = 0;
  std::size_t column[5];
  RowPattern() {
    static constexpr char kStoredLineEnd[] = "\r\n";
    char* at = put_bytes(bytes, kBar.c_str(), kBar.size);
    const std::size_t widths[5] = {10, 10, 14, 14, 12};
    for (std::size_t i = 0; i < 5; ++i) {
      column[i] = static_cast<std::size_t>(at - bytes);
      std::memset(at, ' ', widths[i]);
      at += widths[i];
      if (i < 2) at = put_bytes(at, kBar.c_str(), kBar.size);
      if (i == 2 || i == 3) at = put_bytes(at, kBarBlank.c_str(), kBarBlank.size);
    }
    at = put_bytes(at, kBar.c_str(), kBar.size);
    at = put_bytes(at, kStoredLineEnd, 2);
    size = static_cast<std::size_t>(at - bytes);
  }
};

}  // namespace

std::size_t format_stored_row(const Record& r, char* out) {
  static const RowPattern pattern;
  std::memcpy(out, pattern.bytes, pattern.size);
  std::size_t section = name_length(r.section), trainer = name_length(r.trainer);
  std::memcpy(out + pattern.column[0], r.section, section);
  std::memcpy(out + pattern.column[1], r.trainer, trainer);
  // The number rules may use more of their buffer than the text they leave.
  char number[32];
  std::memcpy(out + pattern.column[2], number, float_text(r.duration, number));
  std::memcpy(out + pattern.column[3], number, float_text(r.lesson_cost, number));
  std::memcpy(out + pattern.column[4], number, int_text(r.sportsmen, number));
  if (!std::memchr(r.section, '\n', section) && !std::memchr(r.trainer, '\n', trainer)) return pattern.size;
  // A line feed in a name: every one but the row's own end becomes CR LF.
  char plain[sizeof pattern.bytes];
  std::size_t n = pattern.size - 2;
  std::memcpy(plain, out, n);
  char* at = out;
  for (std::size_t i = 0; i < n; ++i) {
    if (plain[i] == '\n') *at++ = '\r';
    *at++ = plain[i];
  }
  *at++ = '\r';
  *at++ = '\n';
  return static_cast<std::size_t>(at - out);
}

}  // namespace l7
