// The rules by which the report writes numbers: the float rule (fixed or
// scientific, six decimals, no trailing zeros) and the integer rule.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "number_text.h"

using namespace l7;

namespace {

float from_bits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

std::string float_str(float v) {
  char out[40];
  std::memset(out, '#', sizeof out);
  std::size_t n = float_text(v, out);
  EXPECT_LE(n, 14u) << "a float never needs more than 14 characters";
  return std::string(out, n);
}

struct FloatCase {
  float value;
  const char* text;
  const char* why;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.text; }

class FloatRule : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatRule, WritesTheValueAsTheRuleSays) {
  const FloatCase& c = GetParam();
  EXPECT_EQ(float_str(c.value), c.text) << c.why << " (value " << static_cast<double>(c.value) << ")";
}

// The worked examples of the report's number rules, each as read into a single.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, FloatRule,
    ::testing::Values(FloatCase{0.0f, "0", "zero"}, FloatCase{1.5f, "1.5", ""},
                      FloatCase{100.0f, "100", "no point when no decimals remain"},
                      FloatCase{12.25f, "12.25", ""}, FloatCase{0.1f, "0.1", "0.100000001490... rounds to 0.100000"},
                      FloatCase{99.99f, "99.989998", "the single is 99.98999786..."},
                      FloatCase{1234.5678f, "1234.567749", "the single is 1234.567749023..."},
                      FloatCase{1234567.0f, "1234567", ""},
                      FloatCase{16777215.0f, "16777215", "the estimate gives X = 6: still fixed"},
                      FloatCase{16777216.0f, "1.677722e+07", "2^24: the estimate gives X = 7"},
                      FloatCase{123456789.0f, "1.234567e+08", "the estimate is one too low, rounding falls further right"},
                      FloatCase{0.0001f, "1e-04", "the single is just below 0.0001, so X = -5"},
                      FloatCase{0.00012345f, "0.000123", ""}, FloatCase{-2.5f, "-2.5", ""},
                      FloatCase{150.0f, "150", "a total of sportsmen"}));

INSTANTIATE_TEST_SUITE_P(
    Stress, FloatRule,
    ::testing::Values(
        // 9.9999995 reads as the single 9.99999905: half a unit of the sixth
        // decimal does not reach 10.
        FloatCase{9.9999995f, "9.999999", "the single below 10"},
        FloatCase{from_bits(0x41200001), "10.000001", "the single above 10"},
        // The carry: m plus half a unit reaches 10, so m is divided by 10 and X grows.
        FloatCase{from_bits(0x3F7FFFFF), "1", "0.99999994: carry into a new integer digit"},
        FloatCase{from_bits(0x3A83126E), "0.001", "0.00099999993: carry in the fixed form below 1"},
        FloatCase{from_bits(0x3727C5AC), "1e-05", "9.9999997e-06: carry in the scientific form"},
        FloatCase{from_bits(0x7E967699), "1e+38", "9.9999997e+37: carry in the scientific form"},
        FloatCase{9999999.0f, "9999999", ""}, FloatCase{10000000.0f, "10000000", "X = 6 after the carry"},
        FloatCase{999999.5f, "999999.5", ""},
        // Around 0.0001: the singles just below it are scientific, from it on fixed.
        FloatCase{from_bits(0x38D1B716), "9.999999e-05", "two singles below 0.0001"},
        FloatCase{from_bits(0x38D1B718), "0.0001", "the first single above 0.0001"},
        FloatCase{from_bits(0x38D1B719), "0.0001", ""},
        FloatCase{0.00025f, "0.00025", ""},
        FloatCase{std::ldexp(1.0f, -14), "6.103516e-05", "2^-14: scientific, six decimals rounded"},
        // Around 2^24.
        FloatCase{16777214.0f, "16777214", ""}, FloatCase{16777218.0f, "1.677722e+07", ""},
        FloatCase{1e10f, "1e+10", ""},
        // Subnormals and the extremes.
        FloatCase{from_bits(0x00000001), "1.401298e-45", "the smallest subnormal"},
        FloatCase{from_bits(0x007FFFFF), "1.175494e-38", "the largest subnormal"},
        FloatCase{FLT_MIN, "1.175494e-38", "the smallest normal"},
        FloatCase{from_bits(0x80000001), "-1.401298e-45", "a negative subnormal"},
        FloatCase{-0.0f, "0", "negative zero"}, FloatCase{FLT_MAX, "3.402823e+38", "the largest single"},
        FloatCase{-FLT_MAX, "-3.402823e+38", ""},
        FloatCase{-262143.984375f, "-262143.984375", "14 characters, the widest fixed text"},
        // A single of seven decimals exactly half way: the rule's own 64-bit
        // arithmetic decides the last digit. For 0.0078125 the sum lands on or
        // above the half; for 95964.5234375 the quotient v / 10^4 is held just
        // below 9.59645234375, so the seventh decimal is lost downwards.
        FloatCase{0.0078125f, "0.007813", "2^-7"},
        FloatCase{95964.5234375f, "95964.523437", "v / 10^4 rounds below the half"},
        // Not finite: only from a data file the program did not write.
        FloatCase{std::numeric_limits<float>::infinity(), "inf", ""},
        FloatCase{-std::numeric_limits<float>::infinity(), "-inf", ""},
        FloatCase{std::numeric_limits<float>::quiet_NaN(), "nan", ""},
        FloatCase{from_bits(0xFFC00000), "nan", "a NaN with the sign bit"},
        FloatCase{from_bits(0x7F800001), "nan", "a signalling NaN pattern"}));

// In the fixed range the rule amounts to rounding the exact binary value half
// up to six decimals and dropping trailing zeros. The exact value is worked
// out here in integers; singles lying exactly on a half are left to the table
// above, where the rule's arithmetic settles them.
bool exact_fixed_text(float v, std::string* text) {
  int e;
  float frac = std::frexp(std::fabs(v), &e);  // |v| = frac * 2^e, 0.5 <= frac < 1
  std::uint64_t mant = static_cast<std::uint64_t>(std::ldexp(frac, 24));
  int shift = 24 - e;  // |v| = mant / 2^shift
  unsigned __int128 scaled = static_cast<unsigned __int128>(mant) * 1000000u;
  unsigned __int128 q;
  if (shift <= 0) {
    q = scaled << -shift;
  } else {
    unsigned __int128 one = static_cast<unsigned __int128>(1) << shift;
    unsigned __int128 rem = scaled & (one - 1);
    q = scaled >> shift;
    if (rem == one / 2) return false;  // exactly half way
    if (rem > one / 2) ++q;
  }
  std::uint64_t units = static_cast<std::uint64_t>(q);
  std::string digits = std::to_string(units / 1000000);
  std::string fraction = std::to_string(units % 1000000);
  fraction.insert(0, 6 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  *text = (v < 0 ? "-" : "") + digits + (fraction.empty() ? "" : "." + fraction);
  return true;
}

TEST(FloatRuleFixedRange, MatchesTheExactValueRoundedHalfUp) {
  std::mt19937 rng(20240521);
  std::uniform_int_distribution<std::uint32_t> bits(0x38D1B718u, 0x4B7FFFFFu);  // 0.0001 up to 2^24 - 1
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    float v = from_bits(bits(rng));
    if (i % 2) v = -v;
    std::string expect;
    if (!exact_fixed_text(v, &expect)) continue;
    ASSERT_EQ(float_str(v), expect) << "bits " << std::hex << std::uppercase << [&] {
      std::uint32_t b;
      std::memcpy(&b, &v, 4);
      return b;
    }();
    ++checked;
  }
  EXPECT_GT(checked, 100000);
}

TEST(IntRule, SixteenBitValues) {
  struct {
    long long value;
    const char* text;
  } cases[] = {{0, "0"}, {-32768, "-32768"}, {32767, "32767"}, {-1, "-1"}, {150, "150"}};
  for (const auto& c : cases) {
    char out[32];
    std::size_t n = int_text(c.value, out);
    EXPECT_EQ(std::string(out, n), c.text);
  }
}

}  // namespace
