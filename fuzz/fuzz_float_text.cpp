// The float rule over every 32-bit pattern: a finite value is never written
// in more than 14 characters; the fixed form is the exact binary value
// rounded half up to six decimals without trailing zeros; the scientific form
// parses back to within one unit of its sixth decimal.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model.h"
#include "number_text.h"
#include "run_state.h"

using namespace l7;

namespace {

// The fixed form by exact arithmetic: v times 10^6 is exact in a double for
// every single below 2^24 and above 10^-5, and so is adding one half.
// An exact tie may go either way: the rule adds its half in binary
// arithmetic, where neither the half nor the scaled value is exact; `down`
// asks for the tie rounded down.
std::string fixed_form(float value, bool down = false) {
  double v = std::fabs(static_cast<double>(value));
  unsigned long long units = static_cast<unsigned long long>(std::floor(v * 1e6 + 0.5));
  if (down && v * 1e6 + 0.5 == std::floor(v * 1e6 + 0.5)) --units;
  std::string digits = std::to_string(units / 1000000);
  char frac[8];
  std::snprintf(frac, sizeof frac, "%06llu", units % 1000000);
  std::string f = frac;
  while (!f.empty() && f.back() == '0') f.pop_back();
  std::string out = std::signbit(value) && units != 0 ? "-" : "";
  if (std::signbit(value) && units == 0) out = "-";
  out += digits;
  if (!f.empty()) out += "." + f;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  float v;
  std::memcpy(&v, data, 4);
  char out[64];
  std::memset(out, 0x7E, sizeof out);
  std::size_t len = float_text(v, out);
  L7_CHECK(len <= 32, "the float rule wrote more than its buffer");
  // The rule may use its 32 bytes as it likes, but nothing behind them.
  for (std::size_t i = 32; i < sizeof out; ++i) L7_CHECK(out[i] == 0x7E, "the float rule wrote behind its buffer");
  std::string text(out, len);
  if (std::isnan(v)) {
    L7_CHECK(text == "nan", "a NaN is not written nan");
    return 0;
  }
  if (std::isinf(v)) {
    L7_CHECK(text == (v < 0 ? "-inf" : "inf"), "an infinity is not written inf");
    return 0;
  }
  L7_CHECK(len >= 1 && len <= 14, "a finite value takes more than 14 characters");
  if (v == 0.0f) {
    L7_CHECK(text == "0", "a zero is not written 0");
    return 0;
  }
  double parsed = std::strtod(text.c_str(), nullptr);
  double a = std::fabs(static_cast<double>(v));
  if (text.find('e') == std::string::npos) {
    L7_CHECK(a >= 1e-5 && a < 16777216.0 * 1.0000001, "the fixed form outside its range");
    L7_CHECK(text == fixed_form(v) || text == fixed_form(v, true),
             "the fixed form is not the value rounded to six decimals");
  } else {
    L7_CHECK(a < 1e-3 || a >= 1e6, "the scientific form inside the fixed range");
    std::size_t e = text.find('e');
    int x = std::atoi(text.c_str() + e + 1);
    L7_CHECK(text[std::signbit(v) ? 1 : 0] != '0', "the scientific form starts with a zero");
    L7_CHECK(std::fabs(parsed - static_cast<double>(v)) <= 1e-6 * std::pow(10.0, x) * 1.000001,
             "the scientific form is more than a unit of its sixth decimal away");
  }
  return 0;
}
