// The report's float rule: its exact shortcut against the rule carried out
// step by step.
//
// float_text() takes an exact shortcut for most values; this test holds it to
// float_text_stepwise(), the rule in 64-bit-significand arithmetic, over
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

#include "number_text.h"
#include "support/float_bits.h"

using namespace l7;
using l7test::bits_of;
using l7test::from_bits;

namespace {

std::string stepwise(float v) {
  char buf[32];
  return std::string(buf, float_text_stepwise(v, buf));
}

std::string fast(float v) {
  char buf[32];
  return std::string(buf, float_text(v, buf));
}

// Counts the mismatches among finite floats, reporting the first few.
struct Checker {
  long long checked = 0, failures = 0;
  void check(float v) {
    if (!std::isfinite(v)) return;
    ++checked;
    std::string want = stepwise(v), got = fast(v);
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
    float power = static_cast<float>(std::pow(10.0L, k));
    if (power == 0.0f || !std::isfinite(power)) continue;
    std::uint32_t b = bits_of(power);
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
        if (std::isfinite(v) && stepwise(v) != fast(v) && failures[t]++ == 0) first_bad[t] = static_cast<std::uint32_t>(b);
      }
    });
  for (auto& th : pool) th.join();
  for (unsigned t = 0; t < threads; ++t)
    EXPECT_EQ(failures[t], 0) << "first at bits 0x" << std::hex << first_bad[t];
}

}  // namespace
