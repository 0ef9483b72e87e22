// The rules by which the text files are taken apart: a field of one line, a
// float, an int, a peek at the next byte; the trimming of a name; and the
// float rule over a text that is to be one number and nothing else.
//
// Each rule is written once, over a cursor, and read two ways: over the
// stage's text source, as the serial loops read (their cursor is in
// text_input.cpp), and over bytes the source has read already, as the
// parallel scan of the record loop reads them (ByteCursor).
//
// Every read first looks at the source's flags: a source that is not good
// reads nothing. A read that finds no number sets Failed and leaves its target
// as it was, which is how a malformed file ends its record loop.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "text_source.h"
#include "text_space.h"

namespace l7 {

// What a number read met besides its value, for the warnings about it.
struct NumberNote {
  // How the text goes on right after a number that was read: where a
  // reader would take more as part of it, the number was cut short there.
  enum Next { Other, Digit, Comma, Point };
  static constexpr std::size_t kTextSize = 40;
  // The number as written, from its sign on: for a number read, with what
  // a reader would take as part of it (see `next`); for a failed read, what
  // it consumed. At most kTextSize - 1 bytes, then a NUL.
  char text[kTextSize] = {};
  std::size_t length = 0;  // bytes of the text; more than fit when `cut_off`
  bool cut_off = false;
  int base = 10;        // 8 or 16 where a leading 0 or 0x chose it
  bool beyond = false;  // an int outside -32768..32767 (stored reduced), a float beyond the single range (stored clamped)
  Next next = Other;    // a digit, or a comma or point followed by a digit
};

// The serial reads, over the text source.
//
// At most `size` - 1 bytes of one line and a NUL; the line feed is consumed.
// Returns the bytes stored.
std::size_t read_field(TextSource& s, char* buf, std::size_t size);
// Number reads: the target is written only when a number was read. With
// `note`, what the read met is written there.
void read_float(TextSource& s, float& target, NumberNote* note = nullptr);
void read_int(TextSource& s, std::int16_t& target, NumberNote* note = nullptr);
// The next byte (0..255) without consuming it, or kEndOfInput when the
// source is not good or no byte is left.
int next_byte(TextSource& s);

// The bytes [p, end) from `at`, which the input has read already, as the
// parallel scan reads them: the rules over it read exactly what the serial
// reads would (the values, the bytes consumed, the line feeds among them),
// but only as long as that is plain. At the first thing that is not, the
// cursor stops being good, and from then on every read reads nothing:
// bytes that run out before a rule could decide (their end is not the end
// of the data), a read that fails, anything a warning would tell (a number
// cut short or out of range), and a float that needs the full conversion.
// An int's base is no such thing: only a check tells it.
class ByteCursor {
 public:
  ByteCursor(const unsigned char* p, std::size_t end, std::size_t at) : p_(p), end_(end), at_(at) {}

  // Whether everything read so far was plain.
  bool good() const { return plain_; }
  // Where the next read begins, and the line feeds consumed since the start.
  std::size_t at() const { return at_; }
  std::uint32_t line_feeds() const { return line_feeds_; }
  // The reader found something not plain in what was read.
  void unusual() { plain_ = false; }

  // What the rules below read through (see there).
  int peek() {
    if (at_ < end_) return p_[at_];
    ran_out();
    return kEndOfInput;
  }
  int take() {
    if (at_ < end_) return p_[at_++];
    ran_out();
    return kEndOfInput;
  }
  const unsigned char* look_ahead(std::size_t n, std::size_t* got) const {
    *got = end_ - at_ < n ? end_ - at_ : n;
    return p_ + at_;
  }
  void ran_out() { plain_ = false; }
  void set(unsigned) { plain_ = false; }  // End or Failed: the read met the end, or failed
  void count_line_feed(bool taken) { line_feeds_ += taken; }
  // A number's bytes and base are only for the note of a serial read;
  // whatever a warning tells ends plain reading.
  static constexpr bool noting() { return true; }
  void keep(int) {}
  void base(int) {}
  void beyond() { plain_ = false; }
  void cut_short(NumberNote::Next, const unsigned char*, std::size_t) { plain_ = false; }
  bool may_convert_fully() {
    plain_ = false;
    return false;
  }

 private:
  const unsigned char* p_;
  std::size_t end_;
  std::size_t at_;
  std::uint32_t line_feeds_ = 0;
  bool plain_ = true;
};

// The pieces of the rules.
namespace rules {

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The value of the digit `c` in `base` (8, 10 or 16), or -1.
inline int digit_value(int c, int base) {
  unsigned d = static_cast<unsigned>(c - '0');
  if (d > 9) {
    unsigned letter = static_cast<unsigned>((c | 0x20) - 'a');
    d = letter < 6 ? letter + 10 : 99;
  }
  return d < static_cast<unsigned>(base) ? static_cast<int>(d) : -1;
}

// Skips whitespace before a number; false (End and Failed set) when the data ends first.
template <class Cursor>
inline bool skip_space(Cursor& in) {
  for (int c; is_space(c = in.peek());) {
    in.take();
    in.count_line_feed(c == '\n');
  }
  if (in.peek() == kEndOfInput) {
    in.set(TextSource::End | TextSource::Failed);
    return false;
  }
  return true;
}

// A required part of a number is missing at the next byte.
template <class Cursor>
void number_missing(Cursor& in) {
  in.set(TextSource::Failed);
  if (in.peek() == kEndOfInput) in.set(TextSource::End);
}

// A byte of a number, consumed and kept for the note.
template <class Cursor>
inline int take_kept(Cursor& in) {
  int c = in.take();
  in.keep(c);
  return c;
}

// Consumes a '+' or '-' at the front; true for '-'.
template <class Cursor>
inline bool take_sign(Cursor& in) {
  int c = in.peek();
  if (c != '+' && c != '-') return false;
  take_kept(in);
  return c == '-';
}

// After a number that was read, with `c` behind it, a digit, a comma or a
// point: whether a reader would take the text there as part of it. A digit
// is one the number's base could not take; a point followed by a digit is
// one the number could not take (a second one, one after the exponent, or
// any in an int); a comma followed by a digit is a decimal comma.
template <class Cursor>
void take_what_follows(Cursor& in, int c) {
  std::size_t got;
  const unsigned char* ahead = in.look_ahead(NumberNote::kTextSize, &got);
  if (!is_digit(c)) {
    if (got < 2) return in.ran_out();
    if (!is_digit(ahead[1])) return;
  }
  in.cut_short(is_digit(c) ? NumberNote::Digit : c == ',' ? NumberNote::Comma : NumberNote::Point, ahead, got);
}

// The common case, a number followed by anything else, at the cost of a peek.
template <class Cursor>
inline void look_behind_number(Cursor& in) {
  int c = in.peek();
  if (is_digit(c) || c == ',' || c == '.') take_what_follows(in, c);
}

// Significant digits kept for the full conversion; any further non-zero
// digit becomes one sticky digit, which is enough for correct rounding to a
// single.
constexpr std::size_t kKeptDigits = 800;
// Significant digits whose every value a single holds exactly: below 2^24.
constexpr std::size_t kExactDigits = 7;
// Decimal exponents beyond this are saturated: the value is clamped or zero anyway.
constexpr long kExponentLimit = 100000;

// Up to 7 significant digits times a power of ten up to 10^10: all three
// are exact singles, so one single-precision multiplication or division
// rounds the value exactly as the full conversion would. False when the
// full conversion is needed.
inline bool exact_single(std::uint32_t digits, long shift, float& value) {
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

// The full conversion of 0.DDDD x 10^scale, the `kept` digits at text + 2
// with room for 32 bytes behind them, and a sticky digit behind them when
// `sticky`: the C library's rounding, infinite beyond the single range.
float full_conversion(char* text, std::size_t kept, bool sticky, long scale);

}  // namespace rules

// The rules over a cursor: a ByteCursor, or the text source's (text_input.cpp).
// Each reads as the read over the text source of the same name says. What a
// cursor has for them:
//   good()                   false: the read reads nothing
//   peek(), take()           the next byte, or kEndOfInput
//   look_ahead(n, &got)      up to n bytes from the next one on
//   ran_out()                a rule looked for a byte behind the last one
//   set(flags)               End or Failed
//   count_line_feed(taken)   a line feed consumed, for a cursor that counts them
//   keep(c), base(b), beyond()
//                            what a number read meets: a byte of it, an int's
//                            base, a value beyond its type's range
//   noting()                 whether the text behind a number is looked at
//   cut_short(next, ahead, got)
//                            that text is what a reader would take as part of it
//   may_convert_fully()      whether a float may take the full conversion

template <class Cursor>
inline std::size_t read_field(Cursor& in, char* buf, std::size_t size) {
  if (!in.good()) {
    in.set(TextSource::Failed);
    buf[0] = '\0';
    return 0;
  }
  std::size_t k = 0;
  while (k + 1 < size) {
    int c = in.take();
    if (c == kEndOfInput) {
      in.set(k == 0 ? TextSource::End | TextSource::Failed : TextSource::End);
      break;
    }
    if (c == '\n') {
      in.count_line_feed(true);
      break;
    }
    buf[k++] = static_cast<char>(c);
  }
  buf[k] = '\0';
  return k;
}

template <class Cursor>
inline void read_float(Cursor& in, float& target) {
  using namespace rules;
  if (!in.good() || !skip_space(in)) return;
  bool negative = take_sign(in);
  int c;
  // The digits are kept as 0.DDDD x 10^point, the first seven also as a number.
  char text[kKeptDigits + 32];
  std::size_t kept = 0;
  std::uint32_t leading = 0;
  long point = 0;
  bool any_digit = false, sticky = false;
  auto take = [&](int d, bool integer_part) {
    any_digit = true;
    if (kept == 0 && d == '0') {
      if (!integer_part) --point;
      return;
    }
    if (integer_part && point < kExponentLimit) ++point;
    if (kept < kExactDigits) leading = leading * 10 + static_cast<std::uint32_t>(d - '0');
    if (kept < kKeptDigits) {
      text[2 + kept++] = static_cast<char>(d);
    } else if (d != '0') {
      sticky = true;
    }
  };
  while (is_digit(c = in.peek())) take(take_kept(in), true);
  if (c == '.') {
    take_kept(in);
    while (is_digit(c = in.peek())) take(take_kept(in), false);
  }
  if (!any_digit) {
    number_missing(in);
    return;
  }
  long exponent = 0;
  if (c == 'e' || c == 'E') {
    take_kept(in);
    bool exp_negative = take_sign(in);
    if (!is_digit(in.peek())) {
      number_missing(in);
      return;
    }
    while (is_digit(c = in.peek())) {
      take_kept(in);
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
    if (sticky || kept > kExactDigits || !exact_single(leading, scale - static_cast<long>(kept), value)) {
      if (!in.may_convert_fully()) return;
      value = full_conversion(text, kept, sticky, scale);
      if (std::isinf(value)) {
        value = FLT_MAX;  // clamped, never infinite
        in.beyond();
      }
    }
  }
  target = negative ? -value : value;
  if (in.noting()) look_behind_number(in);
}

template <class Cursor>
inline void read_int(Cursor& in, std::int16_t& target) {
  using namespace rules;
  if (!in.good() || !skip_space(in)) return;
  bool negative = take_sign(in);
  int c = in.peek();
  int base = 10;
  unsigned value = 0;  // modulo 2^32, so also modulo 65536
  unsigned whole = 0;  // the value itself, up to past the range
  if (c == '0') {
    take_kept(in);
    c = in.peek();
    if (c == 'x' || c == 'X') {
      take_kept(in);
      base = 16;
    } else if (digit_value(c, 8) >= 0) {
      base = 8;
    } else {
      target = 0;
      if (in.noting()) look_behind_number(in);
      return;
    }
  }
  int d = digit_value(in.peek(), base);
  if (d < 0) {
    number_missing(in);
    return;
  }
  do {
    take_kept(in);
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (whole <= 0x10000u) whole = whole * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  } while ((d = digit_value(in.peek(), base)) >= 0);
  if (negative) value = 0x10000u - value;
  target = static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
  if (in.noting()) {
    in.base(base);
    if (whole > (negative ? 0x8000u : 0x7FFFu)) in.beyond();
    look_behind_number(in);
  }
}

// Trims blanks at both ends of `name` in place (front: space and tab; back:
// space, tab and line feed).
void trim_name(char* name);

// The float rule over the whole of the n bytes at `text`, a text that is to
// be nothing but one number (a field of the import): Read when the rule
// reads all of them, with no whitespace before, into `value`; TooLarge when
// it does but the value lies beyond the single range (the run stores
// FLT_MAX); ReadAsZero when it does and a digit that is not 0 gives 0;
// NotNumber otherwise (`1,5`, `nan`, ` 2`).
enum class WholeFloat { Read, TooLarge, ReadAsZero, NotNumber };
WholeFloat read_whole_float(const char* text, std::size_t n, float& value);

}  // namespace l7
