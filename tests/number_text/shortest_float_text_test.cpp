// The export's float text: the shortest decimal that reads back to the same
// single, written as a float, and the same text as the library's shortest
// for the decimals people type.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "number_text.h"
#include "support/float_bits.h"

using namespace l7;
using l7test::bits_of;
using l7test::from_bits;

namespace {

std::string float_str(float v) {
  char out[kExportNumberSize];
  std::size_t n = shortest_float_text(v, out);
  EXPECT_LE(n, sizeof out);
  return std::string(out, n);
}

// The length of the shortest text that reads back to `v`, found with printf
// alone: of the scientific forms, the one with the fewest digits; of the
// fixed forms, the one with the fewest decimals; the shorter of the two.
std::size_t shortest_length(float v) {
  auto reads_back = [v](const char* text) { return bits_of(std::strtof(text, nullptr)) == bits_of(v); };
  char text[128];
  std::size_t shortest = 999;
  for (int p = 0; p <= 8; ++p) {
    std::snprintf(text, sizeof text, "%.*e", p, static_cast<double>(v));
    if (reads_back(text)) {
      shortest = std::strlen(text);
      break;
    }
  }
  for (int d = 0; d <= 60; ++d) {
    std::snprintf(text, sizeof text, "%.*f", d, static_cast<double>(v));
    if (reads_back(text)) return std::min(shortest, std::strlen(text));
  }
  return shortest;
}

TEST(ShortestFloatText, WorkedExamples) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {99.99f, "99.99"},  // the report shows 99.989998
      {8.0f, "8.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.5f, "1.5"},
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {100.0f, "100.0"},
      {16777216.0f, "16777216.0"},
      {1e10f, "1e+10"},  // an exponent alone already makes it a float
      {1e38f, "1e+38"},
      {FLT_MAX, "3.4028235e+38"},
      {-FLT_MAX, "-3.4028235e+38"},
      {FLT_MIN, "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {from_bits(0x007FFFFF), "1.1754942e-38"},  // the largest subnormal
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {from_bits(0xFFC00000), "nan"},  // a NaN with its sign bit set
      {from_bits(0x7F800001), "nan"},  // a signalling NaN
  };
  for (const Case& c : cases) EXPECT_EQ(float_str(c.value), c.text) << "bits " << std::hex << bits_of(c.value);
}

// Every finite single of a sample of all exponents: its text reads back to
// the same bits, says it is a float, and is no longer than it must be.
TEST(ShortestFloatText, ReadsBackAndIsShortest) {
  std::mt19937 random(21);
  for (int i = 0; i < 200000; ++i) {
    std::uint32_t b = static_cast<std::uint32_t>(random());
    float v = from_bits(b);
    if (!std::isfinite(v)) continue;
    std::string text = float_str(v);
    ASSERT_EQ(bits_of(std::strtof(text.c_str(), nullptr)), b) << text;
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    std::string bare = text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0 ? text.substr(0, text.size() - 2) : text;
    ASSERT_EQ(bare.size(), shortest_length(v)) << text << ", bits " << std::hex << b;
  }
}

// The shortest text as the library gives it, with the point the export adds.
std::string library_text(float v) {
  char out[64];
  char* end = std::to_chars(out, out + sizeof out, v).ptr;
  std::string text(out, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// The floats people type: n / 10^k for up to 7 decimals, every one of them
// near 0, 1, 10^4 and 10^7 and a sample elsewhere, and the singles on either
// side of each (which need more digits); both signs.
TEST(ShortestFloatText, TypedDecimalsAsTheLibraryWritesThem) {
  std::mt19937 random(7);
  for (int k = 0; k <= 8; ++k) {
    double scale = std::pow(10.0, k);
    std::vector<long long> ns;
    for (long long base : {0LL, 1LL, 10000LL, 10000000LL})
      for (long long n = 0; n < 3000; ++n) ns.push_back(static_cast<long long>(base * scale) + n);
    for (int i = 0; i < 20000; ++i) ns.push_back(static_cast<long long>(random() % 100000000) * (k > 4 ? 10 : 1));
    for (long long n : ns) {
      char text[64];
      std::snprintf(text, sizeof text, "%llde-%d", n, k);
      float typed = std::strtof(text, nullptr);
      for (float v : {typed, std::nextafter(typed, 0.0f), std::nextafter(typed, 1e30f), -typed}) {
        ASSERT_EQ(float_str(v), library_text(v)) << text << ", bits " << std::hex << bits_of(v);
      }
    }
  }
}

}  // namespace
