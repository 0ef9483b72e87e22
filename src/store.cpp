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

// Appends one item in a field of `width` characters, filled with blanks,
// under the report's justification; returns the new end.
char* put_padded(char* at, const char* text, std::size_t len, std::size_t width) {
  std::size_t fill = len < width ? width - len : 0;
  if (!fout_left) {
    std::memset(at, ' ', fill);
    at += fill;
  }
  std::memcpy(at, text, len);
  at += len;
  if (fout_left) {
    std::memset(at, ' ', fill);
    at += fill;
  }
  return at;
}

char* put_bytes(char* at, const char* text, std::size_t len) {
  std::memcpy(at, text, len);
  return at + len;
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
  // The row is put together whole and handed to the report in one write.
  // Left justification holds from its first border on, and every item
  // normally fits its column, so the row is a fixed pattern of borders and
  // blanks with the items laid over the start of their columns.
  static const struct RowPattern {
    char bytes[80];
    std::size_t size = 0;
    std::size_t column[5];
    RowPattern() {
      char* at = put_bytes(bytes, kBar.c_str(), kBar.size);
      const std::size_t widths[5] = {10, 10, 14, 14, 12};
      for (int i = 0; i < 5; ++i) {
        column[i] = static_cast<std::size_t>(at - bytes);
        std::memset(at, ' ', widths[i]);
        at += widths[i];
        if (i < 2) at = put_bytes(at, kBar.c_str(), kBar.size);
        if (i == 2 || i == 3) at = put_bytes(at, kBarBlank.c_str(), kBarBlank.size);
      }
      at = put_bytes(at, kBarEnd.c_str(), kBarEnd.size);
      size = static_cast<std::size_t>(at - bytes);
    }
  } pattern;
  char row[160];
  char delay[32], cost[32], count[32];
  std::size_t name_size = field_len(st.s_name, sizeof st.s_name);
  std::size_t trainer_size = field_len(st.FN_trainer, sizeof st.FN_trainer);
  std::size_t delay_size = float_text(st.delay_tr, delay);
  std::size_t cost_size = float_text(st.cost_ts, cost);
  std::size_t count_size = int_text(st.sprtmen_q, count);
  fout_left = true;
  if (delay_size <= 14 && cost_size <= 14 && count_size <= 12) {
    std::memcpy(row, pattern.bytes, sizeof pattern.bytes);
    std::memcpy(row + pattern.column[0], st.s_name, name_size);
    std::memcpy(row + pattern.column[1], st.FN_trainer, trainer_size);
    std::memcpy(row + pattern.column[2], delay, delay_size);
    std::memcpy(row + pattern.column[3], cost, cost_size);
    std::memcpy(row + pattern.column[4], count, count_size);
    put(fout, row, pattern.size);
    return;
  }
  // An item wider than its column (never from the program's own data).
  char* at = put_bytes(row, kBar.c_str(), kBar.size);
  at = put_padded(at, st.s_name, name_size, 10);
  at = put_bytes(at, kBar.c_str(), kBar.size);
  at = put_padded(at, st.FN_trainer, trainer_size, 10);
  at = put_bytes(at, kBar.c_str(), kBar.size);
  at = put_padded(at, delay, delay_size, 14);
  at = put_bytes(at, kBarBlank.c_str(), kBarBlank.size);
  at = put_padded(at, cost, cost_size, 14);
  at = put_bytes(at, kBarBlank.c_str(), kBarBlank.size);
  at = put_padded(at, count, count_size, 12);
  at = put_bytes(at, kBarEnd.c_str(), kBarEnd.size);
  put(fout, row, static_cast<std::size_t>(at - row));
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

namespace {

// The float rule step by step, in its own arithmetic. float_text() takes it
// for the values its exact shortcut does not settle.
std::size_t float_text_stepwise(float value, char* out) {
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

constexpr std::uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

// The fixed form, for magnitudes from 2^-16 to below 2^24, is the value
// rounded half up to six decimals of its exact binary value: the integer
// floor(v * 10^6 + 1/2), computed here exactly from the float's bits. The
// stepwise arithmetic can land on the other side of the rounding only when
// v * 10^6 lies within a tiny distance of a half (its error is below 1e-4 of
// the last digit); those values, the scientific form, zeros and non-finite
// values take the stepwise rule itself, so no digit differs.
std::size_t float_text(float value, char* out) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  int biased = static_cast<int>((bits >> 23) & 0xFF);
  int e = biased - 127;  // 2^e <= v < 2^(e+1)
  if (biased == 0 || e < -16 || e > 23) return float_text_stepwise(value, out);
  std::uint64_t mant = (bits & 0x7FFFFFu) | 0x800000u;
  int shift = 23 - e;  // v = mant / 2^shift, 0 <= shift <= 39
  // The decimal exponent as the rule estimates it, one lower when v < 10^x.
  int x = e * 2466 / 8192;
  bool below = x >= 0 ? mant < (kPow10[x] << shift) : mant * kPow10[-x] < (std::uint64_t{1} << shift);
  if (below) --x;
  if (x < -4) return float_text_stepwise(value, out);
  std::uint64_t scaled = mant * 1000000u;  // v * 10^6 = scaled / 2^shift, below 2^44
  std::uint64_t n = scaled >> shift;
  if (shift > 0) {
    std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    std::uint64_t half = std::uint64_t{1} << (shift - 1);
    std::uint64_t gap = rest > half ? rest - half : half - rest;
    if ((gap << 10) < (std::uint64_t{1} << shift)) return float_text_stepwise(value, out);
    if (rest > half) ++n;
  }
  std::size_t len = 0;
  if (bits >> 31) out[len++] = '-';
  std::uint32_t whole = static_cast<std::uint32_t>(n / 1000000u);  // at most 16777216
  std::uint32_t frac = static_cast<std::uint32_t>(n % 1000000u);
  char digits[8];
  char* w = digits + sizeof digits;
  while (whole >= 100) {
    w -= 2;
    std::memcpy(w, kDigitPairs + 2 * (whole % 100), 2);
    whole /= 100;
  }
  if (whole >= 10) {
    w -= 2;
    std::memcpy(w, kDigitPairs + 2 * whole, 2);
  } else {
    *--w = static_cast<char>('0' + whole);
  }
  std::size_t wl = static_cast<std::size_t>(digits + sizeof digits - w);
  std::memcpy(out + len, w, wl);
  len += wl;
  if (frac != 0) {
    out[len] = '.';
    std::memcpy(out + len + 1, kDigitPairs + 2 * (frac / 10000), 2);
    std::memcpy(out + len + 3, kDigitPairs + 2 * (frac / 100 % 100), 2);
    std::memcpy(out + len + 5, kDigitPairs + 2 * (frac % 100), 2);
    len += 7;
    while (out[len - 1] == '0') --len;  // frac is not 0, so a digit stays
  }
  return len;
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
#if FLT_EVAL_METHOD == 0
    // Up to 7 digits and a power of ten up to 10^10 are exact singles, so one
    // single-precision multiplication or division rounds the value exactly as
    // the full conversion below would.
    long shift = scale - static_cast<long>(kept);
    if (!sticky && kept <= 7 && shift >= -10 && shift <= 10) {
      static constexpr float kTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
      std::uint32_t digits = 0;
      for (std::size_t i = 0; i < kept; ++i) digits = digits * 10 + static_cast<std::uint32_t>(text[2 + i] - '0');
      value = shift < 0 ? static_cast<float>(digits) / kTens[-shift] : static_cast<float>(digits) * kTens[shift];
      target = negative ? -value : value;
      return;
    }
#endif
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

bool field_equals(const char* field, std::size_t cap, const char* name) {
  std::size_t n = field_len(field, cap);
  return std::strlen(name) == n && std::memcmp(field, name, n) == 0;
}
