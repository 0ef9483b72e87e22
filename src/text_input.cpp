#include "text_input.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <locale.h>

#include "number_text.h"

namespace l7 {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int digit_value(int c, int base) {
  int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
  return d < base ? d : -1;
}

// Skips whitespace before a number; false (End and Failed set) when the data ends first.
bool skip_space(FileStream& s) {
  while (is_space(s.peek_byte())) s.get_byte();
  if (s.peek_byte() == kEndOfInput) {
    s.set(FileStream::End | FileStream::Failed);
    return false;
  }
  return true;
}

// A required part of a number is missing at the next byte.
void number_missing(FileStream& s) {
  s.set(FileStream::Failed);
  if (s.peek_byte() == kEndOfInput) s.set(FileStream::End);
}

// Significant digits kept for the conversion; any further non-zero digit
// becomes one sticky digit, which is enough for correct rounding to a single.
constexpr int kKeptDigits = 800;
// Decimal exponents beyond this are saturated: the value is clamped or zero anyway.
constexpr long kExponentLimit = 100000;

locale_t c_numeric() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// The text stays terminated: the note starts out all NUL.
void keep(NumberNote& note, int c) {
  if (note.length + 1 < NumberNote::kTextSize)
    note.text[note.length] = static_cast<char>(c);
  else
    note.cut_off = true;
  ++note.length;
}

// The bytes of one number, consumed one by one and kept in the note when
// there is one.
class NumberBytes {
 public:
  NumberBytes(FileStream& s, NumberNote* note) : s_(s), note_(note) {}
  int peek() { return s_.peek_byte(); }
  int take() {
    int c = s_.get_byte();
    if (note_) keep(*note_, c);
    return c;
  }
  // Consumes a '+' or '-' at the front; true for '-'.
  bool sign() {
    int c = peek();
    if (c != '+' && c != '-') return false;
    take();
    return c == '-';
  }

 private:
  FileStream& s_;
  NumberNote* note_;
};

// After a number that was read: whether a reader would take the text right
// behind it as part of it, and then that text into the note. A digit there
// is one the number's base could not take; a point followed by a digit is
// one the number could not take (a second one, one after the exponent, or
// any in an int); a comma followed by a digit is a decimal comma.
void take_what_follows(FileStream& s, NumberNote& note, int c) {
  std::size_t got;
  const unsigned char* ahead = s.look_ahead(NumberNote::kTextSize, &got);
  if (c != ahead[0]) return;  // cannot happen: the same byte
  if (!is_digit(c) && (got < 2 || !is_digit(ahead[1]))) return;
  note.next = is_digit(c) ? NumberNote::Digit : c == ',' ? NumberNote::Comma : NumberNote::Point;
  // What a reader takes with it: digits, and a comma or point between digits.
  for (std::size_t i = 0; i < got; ++i) {
    bool digit = is_digit(ahead[i]);
    bool between = (ahead[i] == ',' || ahead[i] == '.') && i + 1 < got && is_digit(ahead[i + 1]);
    if (!digit && !between) break;
    keep(note, ahead[i]);
  }
}

// The common case, a number followed by anything else, at the cost of a peek.
inline void look_behind_number(FileStream& s, NumberNote& note) {
  int c = s.peek_byte();
  if (is_digit(c) || c == ',' || c == '.') take_what_follows(s, note, c);
}

// Up to 7 significant digits times a power of ten up to 10^10: all three
// are exact singles, so one single-precision multiplication or division
// rounds the value exactly as the full conversion would. False when the
// full conversion is needed.
bool exact_single(std::uint32_t digits, long shift, float& value) {
#if FLT_EVAL_METHOD == 0
  if (shift < -10 || shift > 10) return false;
  static constexpr float kTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  value = shift < 0 ? static_cast<float>(digits) / kTens[-shift] : static_cast<float>(digits) * kTens[shift];
  return true;
#else
  (void)digits, (void)shift, (void)value;
  return false;
#endif
}

// Skips whitespace in [p, end) from `at`, counting line feeds; false when
// the bytes end first.
bool plain_skip_space(const unsigned char* p, std::size_t end, std::size_t& at, std::uint32_t& line_feeds) {
  while (at < end && is_space(p[at])) line_feeds += p[at++] == '\n';
  return at < end;
}

// Whether the byte behind a plain number lets it stand as read: not the
// end of the bytes, and nothing a reader would take as part of the number.
bool plain_number_ends(const unsigned char* p, std::size_t end, std::size_t at) {
  return at < end && !is_digit(p[at]) && p[at] != ',' && p[at] != '.';
}

}  // namespace

PlainRead plain_field(const unsigned char* p, std::size_t end, std::size_t& at, char* buf, std::size_t size,
                      std::size_t& stored, std::uint32_t& line_feeds) {
  std::size_t k = 0;
  while (k + 1 < size) {
    if (at >= end) return PlainRead::Unusual;
    unsigned char c = p[at++];
    if (c == '\n') {
      ++line_feeds;
      break;
    }
    buf[k++] = static_cast<char>(c);
  }
  buf[k] = '\0';
  stored = k;
  return PlainRead::Read;
}

PlainRead plain_float(const unsigned char* p, std::size_t end, std::size_t& at, float& target,
                      std::uint32_t& line_feeds) {
  if (!plain_skip_space(p, end, at, line_feeds)) return PlainRead::Unusual;
  bool negative = p[at] == '-';
  if (p[at] == '-' || p[at] == '+') ++at;
  std::uint32_t digits = 0;
  std::size_t kept = 0;
  long point = 0;
  bool any_digit = false;
  auto take = [&](unsigned char d, bool integer_part) {
    any_digit = true;
    if (kept == 0 && d == '0') {
      if (!integer_part) --point;
      return;
    }
    if (integer_part) ++point;
    digits = digits * 10 + static_cast<std::uint32_t>(d - '0');
    ++kept;
  };
  // More than 7 significant digits go to the full conversion of read_float.
  while (at < end && is_digit(p[at]) && kept <= 7 && point < 64) take(p[at++], true);
  if (at < end && p[at] == '.') {
    ++at;
    while (at < end && is_digit(p[at]) && kept <= 7 && point > -64) take(p[at++], false);
  }
  if (!any_digit || kept > 7 || !plain_number_ends(p, end, at) || p[at] == 'e' || p[at] == 'E')
    return PlainRead::Unusual;
  float value = 0.0f;
  if (kept > 0 && !exact_single(digits, point - static_cast<long>(kept), value)) return PlainRead::Unusual;
  target = negative ? -value : value;
  return PlainRead::Read;
}

PlainRead plain_int(const unsigned char* p, std::size_t end, std::size_t& at, std::int16_t& target,
                    std::uint32_t& line_feeds) {
  if (!plain_skip_space(p, end, at, line_feeds)) return PlainRead::Unusual;
  bool negative = p[at] == '-';
  if (p[at] == '-' || p[at] == '+') ++at;
  // A leading 0 is a number of its own when no digit or x follows; an
  // octal digit makes the number octal; anything else is for the loop.
  unsigned base = 10;
  if (at < end && p[at] == '0') {
    ++at;
    if (at < end && (p[at] == 'x' || p[at] == 'X')) return PlainRead::Unusual;
    if (at < end && p[at] >= '0' && p[at] <= '7') {
      base = 8;
    } else {
      if (!plain_number_ends(p, end, at)) return PlainRead::Unusual;
      target = 0;
      return PlainRead::Read;
    }
  }
  const unsigned char last_digit = base == 8 ? '7' : '9';
  unsigned value = 0;
  std::size_t first = at;
  while (at < end && p[at] >= '0' && p[at] <= last_digit && at - first < 6)
    value = value * base + static_cast<unsigned>(p[at++] - '0');
  if (at == first || !plain_number_ends(p, end, at) || value > (negative ? 0x8000u : 0x7FFFu))
    return PlainRead::Unusual;
  if (negative) value = (0x10000u - value) & 0xFFFFu;
  target = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  return PlainRead::Read;
}

std::size_t read_field(FileStream& s, char* buf, std::size_t size) {
  if (!s.good()) {
    s.set(FileStream::Failed);
    buf[0] = '\0';
    return 0;
  }
  std::size_t k = 0;
  while (k + 1 < size) {
    int c = s.get_byte();
    if (c == kEndOfInput) {
      s.set(k == 0 ? FileStream::End | FileStream::Failed : FileStream::End);
      break;
    }
    if (c == '\n') break;
    buf[k++] = static_cast<char>(c);
  }
  buf[k] = '\0';
  return k;
}

void read_float(FileStream& s, float& target, NumberNote* note) {
  if (!s.good() || !skip_space(s)) return;
  NumberBytes b(s, note);
  bool negative = b.sign();
  int c;
  // The digits are kept as 0.DDDD x 10^point.
  char text[kKeptDigits + 32];
  std::size_t kept = 0;
  long point = 0;
  bool any_digit = false, sticky = false;
  auto take = [&](int d, bool integer_part) {
    any_digit = true;
    if (kept == 0 && d == '0') {
      if (!integer_part) --point;
      return;
    }
    if (integer_part && point < kExponentLimit) ++point;
    if (kept < kKeptDigits) {
      text[2 + kept++] = static_cast<char>(d);
    } else if (d != '0') {
      sticky = true;
    }
  };
  while (is_digit(c = b.peek())) take(b.take(), true);
  if (c == '.') {
    b.take();
    while (is_digit(c = b.peek())) take(b.take(), false);
  }
  if (!any_digit) {
    number_missing(s);
    return;
  }
  long exponent = 0;
  if (c == 'e' || c == 'E') {
    b.take();
    bool exp_negative = b.sign();
    if (!is_digit(b.peek())) {
      number_missing(s);
      return;
    }
    while (is_digit(c = b.peek())) {
      b.take();
      if (exponent < kExponentLimit) exponent = exponent * 10 + (c - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  float value = 0.0f;
  if (kept > 0) {
    if (point < -kExponentLimit) point = -kExponentLimit;
    long scale = point + exponent;
    if (scale > kExponentLimit) scale = kExponentLimit;
    if (scale < -kExponentLimit) scale = -kExponentLimit;
    if (!sticky && kept <= 7) {
      std::uint32_t digits = 0;
      for (std::size_t i = 0; i < kept; ++i) digits = digits * 10 + static_cast<std::uint32_t>(text[2 + i] - '0');
      if (exact_single(digits, scale - static_cast<long>(kept), value)) {
        target = negative ? -value : value;
        if (note) look_behind_number(s, *note);
        return;
      }
    }
    text[0] = '0';
    text[1] = '.';
    std::size_t len = 2 + kept;
    if (sticky) text[len++] = '1';
    text[len++] = 'e';
    char num[32];
    std::size_t nl = int_text(scale, num);
    std::memcpy(text + len, num, nl);
    len += nl;
    text[len] = '\0';
    value = strtof_l(text, nullptr, c_numeric());
    if (std::isinf(value)) {
      value = FLT_MAX;  // clamped, never infinite
      if (note) note->beyond = true;
    }
  }
  target = negative ? -value : value;
  if (note) look_behind_number(s, *note);
}

void read_int(FileStream& s, std::int16_t& target, NumberNote* note) {
  if (!s.good() || !skip_space(s)) return;
  NumberBytes b(s, note);
  bool negative = b.sign();
  int c = b.peek();
  int base = 10;
  unsigned value = 0;             // kept modulo 65536
  unsigned long long whole = 0;   // the value itself, up to past the range
  if (c == '0') {
    b.take();
    c = b.peek();
    if (c == 'x' || c == 'X') {
      b.take();
      base = 16;
    } else if (digit_value(c, 8) >= 0) {
      base = 8;
    } else {
      target = 0;
      if (note) look_behind_number(s, *note);
      return;
    }
  }
  if (digit_value(b.peek(), base) < 0) {
    number_missing(s);
    return;
  }
  int d;
  while ((d = digit_value(b.peek(), base)) >= 0) {
    b.take();
    value = (value * static_cast<unsigned>(base) + static_cast<unsigned>(d)) & 0xFFFFu;
    if (whole <= 0x10000u) whole = whole * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  if (negative) value = (0x10000u - value) & 0xFFFFu;
  target = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  if (note) {
    note->base = base;
    note->beyond = whole > (negative ? 0x8000u : 0x7FFFu);
    look_behind_number(s, *note);
  }
}

int next_byte(FileStream& s) {
  if (!s.good()) return kEndOfInput;
  return s.peek_byte();
}

void trim_name(char* name) {
  std::size_t len = std::strlen(name);
  std::size_t i = 0;
  while (i < len && (name[i] == ' ' || name[i] == '\t')) ++i;
  std::size_t j = len;
  while (j > i && (name[j - 1] == ' ' || name[j - 1] == '\t' || name[j - 1] == '\n')) --j;
  // Now name[i..j) is the text; moving it forward in increasing order reads
  // every byte before it can be overwritten.
  if (i > 0)
    for (std::size_t k = i; k < j; ++k) name[k - i] = name[k];
  name[j - i] = '\0';
}

}  // namespace l7
