// A float's bit pattern and back, for tests that name floats exactly.
#pragma once

#include <cstdint>
#include <cstring>

namespace l7test {

inline std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

inline float from_bits(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

}  // namespace l7test
