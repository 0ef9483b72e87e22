#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace l7 {

// The float rule counts on binary floating point with a 64-bit significand;
// elsewhere the report would get other digits.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the float rule needs long double with a 64-bit significand");

std::size_t int_text(long long value, char* out) {
  char rev[24];
  std::size_t n = 0;
  unsigned long long v = static_cast<unsigned long long>(value);
  if (value < 0) v = 0ULL - v;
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

namespace {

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

std::string int_string(long long value) {
  char digits[32];
  return std::string(digits, int_text(value, digits));
}

namespace {

char* put(char* out, const char* text, std::size_t n) {
  std::memcpy(out, text, n);
  return out + n;
}
template <std::size_t N>
char* put(char* out, const char (&text)[N]) {
  return put(out, text, N - 1);
}

// The shortcut for the floats people type, a few decimals below 10^7: the
// fewest decimals k (up to 7) whose nearest decimal n / 10^k reads back to
// the value, that is lies within half the gap to either neighbouring
// single. All of it is exact in double: the value times 10^k needs at most
// 41 bits. Returns the length of the text, or 0 where std::to_chars decides:
// zero, subnormals, integers from 10^4 up and small values whose scientific
// form may be shorter, a decimal exactly halfway between two singles, and
// whatever needs more decimals.
std::size_t short_decimal_text(float value, char* out) {
  static constexpr double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
  static constexpr double kRound = 4503599627370496.0;  // 2^52
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::uint32_t exponent_bits = (bits >> 23) & 0xFF, mantissa = bits & 0x7FFFFF;
  if (exponent_bits == 0 || exponent_bits == 0xFF) return 0;
  double v = std::fabs(static_cast<double>(value));
  if (v >= 1e7) return 0;
  // 2^(e - 24), half the gap above a single of exponent e, made from its bits.
  std::uint64_t half_bits = static_cast<std::uint64_t>(exponent_bits - 127 - 24 + 1023) << 52;
  double half_up;
  std::memcpy(&half_up, &half_bits, sizeof half_up);
  double half_down = mantissa == 0 && exponent_bits > 1 ? half_up / 2 : half_up;  // narrower below a power of two
  for (std::size_t k = 0; k < sizeof kScale / sizeof kScale[0]; ++k) {
    double d = v * kScale[k];
    // The nearest integer, halfway between two the even one (as the library
    // picks): adding 2^52 leaves no bits below the point.
    double n = (d + kRound) - kRound;
    double limit = (n >= d ? half_up : half_down) * kScale[k];
    double distance = std::fabs(n - d);
    if (distance == limit) return 0;
    if (distance > limit) continue;
    char digits[24];
    std::size_t len = static_cast<std::size_t>(
        std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(n)).ptr - digits);
    char* at = out;
    if (bits >> 31) *at++ = '-';
    if (k == 0) {
      if (len > 4) return 0;  // "100000" is "1e+05"
      at = put(put(at, digits, len), ".0");
    } else if (v >= 1) {
      at = put(at, digits, len - k);
      *at++ = '.';
      at = put(at, digits + len - k, k);
    } else {
      std::size_t scientific = len + (len > 1 ? 1 : 0) + 4;  // "1.5e-05"
      if (2 + k > scientific) return 0;
      at = put(at, "0.");
      std::memset(at, '0', k - len);
      at = put(at + (k - len), digits, len);
    }
    return static_cast<std::size_t>(at - out);
  }
  return 0;
}

}  // namespace

std::size_t shortest_float_text(float value, char* out) {
  if (std::isnan(value)) return static_cast<std::size_t>(put(out, "nan") - out);
  if (std::isinf(value)) return static_cast<std::size_t>((value < 0 ? put(out, "-inf") : put(out, "inf")) - out);
  if (std::size_t n = short_decimal_text(value, out)) return n;
  char* end = std::to_chars(out, out + kExportNumberSize, value).ptr;
  for (const char* c = out; c < end; ++c)
    if (*c == '.' || *c == 'e') return static_cast<std::size_t>(end - out);
  return static_cast<std::size_t>(put(end, ".0") - out);
}

}  // namespace l7
