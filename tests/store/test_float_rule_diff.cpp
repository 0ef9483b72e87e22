// The report's float rule against a straightforward rendering of it.
//
// float_text() takes an exact shortcut for most values; this test holds it to
// the rule carried out step by step in 64-bit-significand arithmetic, over
// millions of random bit patterns (every exponent), every float near a power
// of ten, the rounding halves of the fixed form and decimal values as costs
// are typed. L7_FLOAT_DIFF_COUNT=N raises the number of random patterns;
// L7_FLOAT_DIFF_ALL=1 checks every finite float (takes minutes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store.h"

namespace {

long double ten_to(int n) {  // by repeated squaring of 10
  long double r = 1.0L, b = 10.0L;
  for (; n > 0; n >>= 1) {
    if (n & 1) r *= b;
    b *= b;
  }
  return r;
}

char digit_of(long double& m) {
  int d = static_cast<int>(m);
  if (d > 9) d = 9;
  m = (m - d) * 10.0L;
  return static_cast<char>('0' + d);
}

void drop_zeros(std::string& s) {
  std::size_t point = s.find('.');
  while (s.back() == '0') s.pop_back();
  if (s.size() == point + 1) s.pop_back();
}

// The rule, one step after the other.
std::string reference(float value) {
  if (value == 0.0f) return "0";
  std::string out = value < 0 ? "-" : "";
  long double v = std::fabs(static_cast<long double>(value));
  int e2 = std::ilogb(v);  // 2^e2 <= v < 2^(e2 + 1)
  int x = e2 * 2466 / 8192;
  long double m = v;
  if (x > 0) m = v / ten_to(x);
  if (x < 0) m = v * ten_to(-x);
  if (m < 1.0L) {
    m *= 10.0L;
    --x;
  }
  bool scientific = x < -4 || x > 6;
  m += scientific ? 0.5L / 1000000.0L : 0.5L / ten_to(x + 6);
  if (m >= 10.0L) {
    m /= 10.0L;
    ++x;
  }
  std::string num;
  if (scientific) {
    num += digit_of(m);
    num += '.';
    for (int i = 0; i < 6; ++i) num += digit_of(m);
    drop_zeros(num);
    int ax = std::abs(x);
    num += x < 0 ? "e-" : "e+";
    if (ax >= 100) num += static_cast<char>('0' + ax / 100);
    num += static_cast<char>('0' + ax / 10 % 10);
    num += static_cast<char>('0' + ax % 10);
  } else {
    if (x >= 0) {
      for (int i = 0; i <= x; ++i) num += digit_of(m);
    } else {
      num += '0';
    }
    num += '.';
    int taken = 0;
    for (int i = 0; i < -x - 1; ++i, ++taken) num += '0';
    for (; taken < 6; ++taken) num += digit_of(m);
    drop_zeros(num);
  }
  return out + num;
}

std::string fast(float v) {
  char buf[32];
  return std::string(buf, float_text(v, buf));
}

float from_bits(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Counts the mismatches among finite floats, reporting the first few.
struct Checker {
  long long checked = 0, failures = 0;
  void check(float v) {
    if (!std::isfinite(v)) return;
    ++checked;
    std::string want = reference(v), got = fast(v);
    if (want != got && ++failures <= 10)
      ADD_FAILURE() << "bits 0x" << std::hex << bits_of(v) << std::dec << " (" << static_cast<double>(v)
                    << "): rule gives " << want << ", float_text gives " << got;
  }
};

long long env_count(const char* name, long long fallback) {
  const char* s = std::getenv(name);
  return s && *s ? std::atoll(s) : fallback;
}

TEST(FloatRuleDiff, RandomBitPatternsOfEveryExponent) {
  std::mt19937 rng(20240611);
  Checker c;
  long long n = env_count("L7_FLOAT_DIFF_COUNT", 2000000);
  for (long long i = 0; i < n; ++i) c.check(from_bits(static_cast<std::uint32_t>(rng())));
  // The same number again with exponents drawn evenly from the fixed form's
  // neighbourhood, where the report's values live.
  std::uniform_int_distribution<int> exponent(127 - 20, 127 + 30);
  for (long long i = 0; i < n; ++i) {
    std::uint32_t b = (static_cast<std::uint32_t>(rng()) & 0x807FFFFFu) | (static_cast<std::uint32_t>(exponent(rng)) << 23);
    c.check(from_bits(b));
  }
  EXPECT_EQ(c.failures, 0);
}

TEST(FloatRuleDiff, EveryFloatNearPowersOfTenAndOfTwo) {
  Checker c;
  for (int k = -46; k <= 39; ++k) {
    float p = static_cast<float>(std::pow(10.0L, k));
    if (p == 0.0f || !std::isfinite(p)) continue;
    std::uint32_t b = bits_of(p);
    for (int d = -300; d <= 300; ++d) {
      c.check(from_bits(b + d));
      c.check(-from_bits(b + d));
    }
  }
  for (int e = -149; e <= 127; ++e) {
    std::uint32_t b = bits_of(std::ldexp(1.0f, e));
    for (int d = -8; d <= 8; ++d) c.check(from_bits(b + d));
  }
  EXPECT_EQ(c.failures, 0);
}

TEST(FloatRuleDiff, HalvesOfTheSixthDecimalAndTypedDecimals) {
  Checker c;
  // Values with exactly seven binary fraction digits: v * 10^6 ends in .5.
  for (std::uint32_t k = 1; k < 2000000; k += 2) c.check(static_cast<float>(k) / 128.0f);
  // And around such values with more fraction digits, where the halves are
  // exact but the stepwise arithmetic is not.
  for (int shift = 8; shift <= 20; ++shift)
    for (std::uint32_t k = 1; k < 200000; k += 2) c.check(std::ldexp(static_cast<float>(k * 64 + 32), -shift));
  // Costs as typed: every cent up to 20000 and every tenth of a thousandth
  // below 1.
  for (int cents = 0; cents <= 2000000; ++cents) c.check(static_cast<float>(cents / 100.0L));
  for (int t = 0; t <= 100000; ++t) c.check(static_cast<float>(t / 100000.0L));
  EXPECT_EQ(c.failures, 0);
}

TEST(FloatRuleDiff, EveryFiniteFloatWhenAsked) {
  if (env_count("L7_FLOAT_DIFF_ALL", 0) == 0) GTEST_SKIP() << "set L7_FLOAT_DIFF_ALL=1 to check every float";
  unsigned threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 4;
  std::vector<long long> failures(threads, 0);
  std::vector<std::uint32_t> first_bad(threads, 0);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (std::uint64_t b = t; b <= 0xFFFFFFFFull; b += threads) {
        float v = from_bits(static_cast<std::uint32_t>(b));
        if (std::isfinite(v) && reference(v) != fast(v) && failures[t]++ == 0) first_bad[t] = static_cast<std::uint32_t>(b);
      }
    });
  for (auto& th : pool) th.join();
  for (unsigned t = 0; t < threads; ++t)
    EXPECT_EQ(failures[t], 0) << "first at bits 0x" << std::hex << first_bad[t];
}

}  // namespace
