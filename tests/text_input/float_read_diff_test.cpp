// The float read against the C library's conversion.
//
// read_float() takes a shortcut for short numbers and otherwise rewrites the
// digits for strtof_l; this test holds both to strtof in the C locale (with
// magnitudes beyond the largest single clamped to it), bit for bit, over
// millions of decimal texts as a text file may hold them: 1 to 12 digits,
// the point anywhere or nowhere, signs, leading zeros, exponents of either
// case and sign. A second case takes the exact halfway points between
// neighbouring singles, where rounding is hardest, with and without a
// trailing digit that tips them, also beyond the digits the read keeps.
// Each text is also read over a ByteCursor, as the parallel scan reads it:
// what it takes as plain must be the same value and end where the stream's
// read ended. L7_FLOAT_READ_COUNT=N changes the number of random texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <locale.h>

#include "run_files.h"
#include "text_source.h"
#include "support/float_bits.h"
#include "support/test_support.h"
#include "text_input.h"

using namespace l7;
using l7test::bits_of;
using l7test::from_bits;

namespace {

// What the read must give: the C library's rounding, clamped at the largest single.
float expected(const std::string& text) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  float v = strtof_l(text.c_str(), &end, c_locale);
  EXPECT_EQ(static_cast<std::size_t>(end - text.c_str()), text.size()) << "not one number: " << text;
  if (std::isinf(v)) v = std::copysign(FLT_MAX, v);
  return v;
}

// Writes the texts to a file, one after the other with a space or a line
// end between them, reads them back with read_float and reports every text
// whose value differs from the expected one in any bit (the first few in
// full). Returns the number of differences.
std::size_t differences(const std::vector<std::string>& texts, std::mt19937_64& rng) {
  l7test::TempDir dir;
  std::string bytes;
  for (const std::string& t : texts) {
    bytes += t;
    bytes += rng() & 1 ? ' ' : '\n';
  }
  l7test::write_file(dir.file("numbers.dat"), bytes);
  TextSource s;
  s.open(dir.file("numbers.dat").c_str(), nullptr, end_by_read_failure);
  EXPECT_TRUE(s.good());
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t wrong = 0, plain = 0;
  for (const std::string& t : texts) {
    std::size_t at = static_cast<std::size_t>(s.position());
    float got = from_bits(0x7FC01234u);  // a NaN no read gives
    read_float(s, got);
    if (!s.good()) {
      ADD_FAILURE() << "the read failed on " << t;
      return wrong + 1;
    }
    float want = expected(t);
    if (bits_of(got) != bits_of(want)) {
      if (++wrong <= 10)
        ADD_FAILURE() << t << ": read gives bits " << std::hex << bits_of(got) << ", strtof " << bits_of(want);
    }
    ByteCursor in(raw, bytes.size(), at);
    float quick = from_bits(0x7FC01234u);
    read_float(in, quick);
    if (!in.good()) continue;
    ++plain;
    if (bits_of(quick) != bits_of(want) || in.at() != s.position()) {
      if (++wrong <= 10)
        ADD_FAILURE() << t << ": the read over bytes gives bits " << std::hex << bits_of(quick) << ", strtof "
                      << bits_of(want) << std::dec << ", and ends at " << in.at() << " for " << s.position();
    }
  }
  EXPECT_GT(plain, 0u) << "no text was read over the bytes";
  return wrong;
}

// A decimal text of the kinds a data file holds, spread so that about half
// take the read's shortcut (up to 7 digits, a small power of ten) and the
// rest the full conversion, with exponents reaching past both ends of the
// single range.
std::string random_text(std::mt19937_64& rng) {
  auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  std::string t;
  unsigned sign = below(20);
  if (sign < 5) t += '-';
  else if (sign < 8) t += '+';
  if (below(4) == 0) t.append(1 + below(3), '0');
  unsigned digits = 1 + below(12);
  std::string d;
  for (unsigned i = 0; i < digits; ++i) d += static_cast<char>('0' + below(10));
  if (below(5) == 0) {  // trailing zeros
    std::size_t k = std::min<std::size_t>(d.size(), 1 + below(4));
    d.replace(d.size() - k, k, k, '0');
  }
  unsigned point = below(3) == 0 ? digits + 1 : below(digits + 1);  // digits + 1: no point
  if (point <= digits) d.insert(point, 1, '.');
  t += d;
  unsigned form = below(10);
  if (form >= 4) {
    int e = form < 8 ? static_cast<int>(below(31)) - 15
                     : form == 8 ? static_cast<int>(below(87)) - 46 : static_cast<int>(below(121)) - 60;
    t += below(2) ? 'e' : 'E';
    if (e < 0) t += '-';
    else if (below(3) == 0) t += '+';
    if (below(6) == 0) t += '0';
    t += std::to_string(std::abs(e));
  }
  return t;
}

TEST(FloatReadDiff, RandomDecimalTextsReadAsTheLibraryRoundsThem) {
  std::size_t count = 3000000;
  if (const char* n = std::getenv("L7_FLOAT_READ_COUNT")) count = std::strtoull(n, nullptr, 10);
  std::mt19937_64 rng(20240611);
  std::size_t wrong = 0;
  for (std::size_t done = 0; done < count && wrong == 0;) {
    std::size_t n = std::min<std::size_t>(count - done, 500000);
    std::vector<std::string> texts;
    texts.reserve(n);
    for (std::size_t i = 0; i < n; ++i) texts.push_back(random_text(rng));
    wrong += differences(texts, rng);
    done += n;
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(FloatReadDiff, HalfwayPointsAndTheDigitsThatTipThem) {
  std::mt19937_64 rng(77);
  std::vector<std::string> texts;
  std::string far_zeros(900, '0');  // beyond the digits the read keeps
  for (int i = 0; i < 60000; ++i) {
    // A positive finite single below the largest, from any exponent, subnormals included.
    std::uint32_t b = static_cast<std::uint32_t>(rng() % 0x7F7FFFFFu);
    double lo = from_bits(b), hi = from_bits(b + 1);
    double mid = lo + (hi - lo) / 2;  // exact: a double holds every such midpoint
    char buf[200];
    std::snprintf(buf, sizeof buf, "%.125e", mid);  // enough digits to be exact
    std::string text = buf;
    std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e), exponent = text.substr(e);
    while (mantissa.back() == '0') mantissa.pop_back();
    texts.push_back(mantissa + exponent);
    texts.push_back("-" + mantissa + exponent);
    texts.push_back(mantissa + "1" + exponent);
    texts.push_back(mantissa + far_zeros + "1" + exponent);
    std::string less = mantissa;  // just below the halfway point
    std::size_t last = less.size() - 1;
    while (less[last] == '0' || less[last] == '.') --last;
    --less[last];
    texts.push_back("000" + less + "9999" + exponent);
  }
  EXPECT_EQ(differences(texts, rng), 0u);
}

}  // namespace
