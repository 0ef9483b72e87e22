#include "store.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <locale.h>

#include "platform/console.h"
#include "platform/cp866.h"

// The float rule counts on binary floating point with a 64-bit significand;
// elsewhere the report would get other digits.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the float rule needs long double with a 64-bit significand");

stud st;  // all zero bytes at start

// Created in this order; end_process() closes them in the reverse order.
FileStream fin;
FileStream fout;
FileStream io;

[[noreturn]] void end_process(int status) {
  out_flush();
  if (io.is_open()) io.close();
  if (fout.is_open()) fout.close();
  if (fin.is_open()) fin.close();
  fmt_flush();
  console_finish();
  std::exit(status);
}

// --- The report table ---

namespace {

constexpr auto kTitle = cp866("                        Спортивные секции                            ");
constexpr auto kTop = cp866("╔══════════╦══════════╦══════════════╦═══════════════╦═════════════╗");
constexpr auto kHead1 = cp866("║ Название ║   ФИО    ║ Длительность ║    Стоимость  ║ Количество  ║");
constexpr auto kHead2 = cp866("║  секции  ║  Тренера ║  Тренировки  ║ одного занятия║ Спортсменов ║");
constexpr auto kSeparator = cp866("╠══════════╬══════════╬══════════════╬═══════════════╬═════════════╣");
constexpr auto kBottom = cp866("╚══════════╩══════════╩══════════════╩═══════════════╩═════════════╝");
constexpr auto kBar = cp866("║");
constexpr auto kBarBlank = cp866("║ ");
constexpr auto kBarEnd = cp866("║\n");

// The report's justification: right until the first row switches it to left
// for the rest of the run.
bool fout_left = false;

// Writes one item in a field of `width` characters, filled with blanks.
void put_padded(FileStream& s, const char* text, std::size_t len, std::size_t width) {
  static const char kBlanks[] = "                                ";
  std::size_t fill = len < width ? width - len : 0;
  if (!fout_left) s.write(kBlanks, fill);
  s.write(text, len);
  if (fout_left) s.write(kBlanks, fill);
}

}  // namespace

const char* const header[6] = {kTitle.c_str(), kTop.c_str(), kHead1.c_str(),
                               kHead2.c_str(), kSeparator.c_str(), kBottom.c_str()};

void put(FileStream& s, const char* text, std::size_t n) { s.write(text, n); }
void put(FileStream& s, const char* text) { s.write(text, std::strlen(text)); }

void endl_flush(FileStream& s) {
  s.write("\n", 1);
  s.flush();
}

void p_header() {
  for (int i = 0; i < 5; ++i) {
    put(fout, header[i]);
    put(fout, "\n");
  }
}

void p() {
  char num[32];
  put(fout, kBar.c_str(), kBar.size);
  fout_left = true;
  put_padded(fout, st.s_name, field_len(st.s_name, sizeof st.s_name), 10);
  put(fout, kBar.c_str(), kBar.size);
  put_padded(fout, st.FN_trainer, field_len(st.FN_trainer, sizeof st.FN_trainer), 10);
  put(fout, kBar.c_str(), kBar.size);
  put_padded(fout, num, float_text(st.delay_tr, num), 14);
  put(fout, kBarBlank.c_str(), kBarBlank.size);
  put_padded(fout, num, float_text(st.cost_ts, num), 14);
  put(fout, kBarBlank.c_str(), kBarBlank.size);
  put_padded(fout, num, int_text(st.sprtmen_q, num), 12);
  put(fout, kBarEnd.c_str(), kBarEnd.size);
}

std::size_t int_text(long long value, char* out) {
  char rev[24];
  std::size_t n = 0;
  unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
  do {
    rev[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  std::size_t len = 0;
  if (value < 0) out[len++] = '-';
  while (n) out[len++] = rev[--n];
  return len;
}

namespace {

// 10^n by repeated squaring of 10, in the float rule's arithmetic.
long double power_of_ten(int n) {
  long double result = 1.0L, base = 10.0L;
  while (n > 0) {
    if (n & 1) result *= base;
    base *= base;
    n >>= 1;
  }
  return result;
}

// Takes the next decimal digit of m: its integer part, then m = (m - d) * 10.
char take_digit(long double& m) {
  int d = static_cast<int>(m);
  if (d > 9) d = 9;
  m = (m - d) * 10.0L;
  return static_cast<char>('0' + d);
}

// Removes trailing zeros of the fraction, and the point when nothing is left.
std::size_t strip_fraction(char* out, std::size_t len, std::size_t point) {
  while (len > point + 1 && out[len - 1] == '0') --len;
  if (len == point + 1) --len;
  return len;
}

}  // namespace

std::size_t float_text(float value, char* out) {
  if (std::isnan(value)) {
    std::memcpy(out, "nan", 3);
    return 3;
  }
  std::size_t len = 0;
  if (std::signbit(value) && value != 0.0f) out[len++] = '-';
  if (std::isinf(value)) {
    std::memcpy(out + len, "inf", 3);
    return len + 3;
  }
  if (value == 0.0f) {
    out[0] = '0';
    return 1;
  }
  long double v = std::fabs(static_cast<long double>(value));
  int e;
  std::frexp(v, &e);
  int x = (e - 1) * 2466 / 8192;  // truncated toward zero
  long double m = x > 0 ? v / power_of_ten(x) : x < 0 ? v * power_of_ten(-x) : v;
  if (m < 1.0L) {
    m *= 10.0L;
    --x;
  }
  if (x < -4 || x > 6) {
    m += 0.5L / 1000000.0L;
    if (m >= 10.0L) {
      m /= 10.0L;
      ++x;
    }
    out[len++] = take_digit(m);
    std::size_t point = len;
    out[len++] = '.';
    for (int i = 0; i < 6; ++i) out[len++] = take_digit(m);
    len = strip_fraction(out, len, point);
    out[len++] = 'e';
    out[len++] = x < 0 ? '-' : '+';
    int ax = x < 0 ? -x : x;
    if (ax >= 100) out[len++] = static_cast<char>('0' + ax / 100);
    out[len++] = static_cast<char>('0' + ax / 10 % 10);
    out[len++] = static_cast<char>('0' + ax % 10);
    return len;
  }
  m += 0.5L / power_of_ten(x + 6);
  if (m >= 10.0L) {
    m /= 10.0L;
    ++x;
  }
  if (x >= 0) {
    for (int i = 0; i <= x; ++i) out[len++] = take_digit(m);
  } else {
    out[len++] = '0';
  }
  std::size_t point = len;
  out[len++] = '.';
  int from_m = 6;
  for (int i = 0; x < -1 && i < -x - 1; ++i, --from_m) out[len++] = '0';
  for (int i = 0; i < from_m; ++i) out[len++] = take_digit(m);
  return strip_fraction(out, len, point);
}

// --- The text input rules ---

namespace {

bool is_space(int c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int digit_value(int c, int base) {
  int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
  return d < base ? d : -1;
}

// Skips whitespace before a number; false (End and Failed set) when the data ends first.
bool skip_space(FileStream& s) {
  while (is_space(s.peek_byte())) s.get_byte();
  if (s.peek_byte() == FileStream::kNoByte) {
    s.set(FileStream::End | FileStream::Failed);
    return false;
  }
  return true;
}

// A required part of a number is missing at the next byte.
void number_missing(FileStream& s) {
  s.set(FileStream::Failed);
  if (s.peek_byte() == FileStream::kNoByte) s.set(FileStream::End);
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

}  // namespace

void read_field(FileStream& s, char* buf, std::size_t n) {
  if (!s.good()) {
    s.set(FileStream::Failed);
    buf[0] = '\0';
    return;
  }
  std::size_t k = 0;
  while (k + 1 < n) {
    int c = s.get_byte();
    if (c == FileStream::kNoByte) {
      s.set(k == 0 ? FileStream::End | FileStream::Failed : FileStream::End);
      break;
    }
    if (c == '\n') break;
    buf[k++] = static_cast<char>(c);
  }
  buf[k] = '\0';
}

void read_float(FileStream& s, float& target) {
  if (!s.good() || !skip_space(s)) return;
  bool negative = false;
  int c = s.peek_byte();
  if (c == '+' || c == '-') {
    negative = c == '-';
    s.get_byte();
  }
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
  while (is_digit(c = s.peek_byte())) take(s.get_byte(), true);
  if (c == '.') {
    s.get_byte();
    while (is_digit(c = s.peek_byte())) take(s.get_byte(), false);
  }
  if (!any_digit) {
    number_missing(s);
    return;
  }
  long exponent = 0;
  if (c == 'e' || c == 'E') {
    s.get_byte();
    bool exp_negative = false;
    c = s.peek_byte();
    if (c == '+' || c == '-') {
      exp_negative = c == '-';
      s.get_byte();
    }
    if (!is_digit(s.peek_byte())) {
      number_missing(s);
      return;
    }
    while (is_digit(c = s.peek_byte())) {
      s.get_byte();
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
    if (std::isinf(value)) value = FLT_MAX;  // clamped, never infinite
  }
  target = negative ? -value : value;
}

void read_int(FileStream& s, std::int16_t& target) {
  if (!s.good() || !skip_space(s)) return;
  bool negative = false;
  int c = s.peek_byte();
  if (c == '+' || c == '-') {
    negative = c == '-';
    s.get_byte();
    c = s.peek_byte();
  }
  int base = 10;
  unsigned value = 0;  // kept modulo 65536
  if (c == '0') {
    s.get_byte();
    c = s.peek_byte();
    if (c == 'x' || c == 'X') {
      s.get_byte();
      base = 16;
    } else if (digit_value(c, 8) >= 0) {
      base = 8;
    } else {
      target = 0;
      return;
    }
  }
  if (digit_value(s.peek_byte(), base) < 0) {
    number_missing(s);
    return;
  }
  int d;
  while ((d = digit_value(s.peek_byte(), base)) >= 0) {
    s.get_byte();
    value = (value * static_cast<unsigned>(base) + static_cast<unsigned>(d)) & 0xFFFFu;
  }
  if (negative) value = (0x10000u - value) & 0xFFFFu;
  target = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

int peek(FileStream& s) {
  if (!s.good()) return kEndOfInput;
  return s.peek_byte();
}

std::size_t field_len(const char* field, std::size_t cap) {
  const void* nul = std::memchr(field, '\0', cap);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : cap;
}

bool field_equals(const char* field, std::size_t cap, const char* name) {
  std::size_t n = field_len(field, cap);
  return std::strlen(name) == n && std::memcmp(field, name, n) == 0;
}
