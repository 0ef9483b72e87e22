// One sports section, byte for byte as it stands in the data file: two
// NUL-terminated names, two IEEE 754 singles and a 16-bit count, little-endian
// and without gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace l7 {

static_assert(std::numeric_limits<float>::is_iec559, "records hold IEEE 754 singles");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are stored little-endian");

inline constexpr std::size_t kNameSize = 10;  // bytes of a name field, its NUL included

#pragma pack(push, 1)
struct Record {
  char section[kNameSize];  // section name, NUL-terminated
  char trainer[kNameSize];  // trainer's full name, NUL-terminated
  float duration;           // duration of one training
  float lesson_cost;        // cost of one lesson
  std::int16_t sportsmen;   // number of sportsmen
};
#pragma pack(pop)

inline constexpr std::size_t kRecordSize = 30;  // every record read and write moves this many bytes
static_assert(sizeof(Record) == kRecordSize, "a record is 30 bytes without gaps");

// The length of a name field: up to its NUL, never beyond its 10 bytes.
inline std::size_t name_length(const char* field) {
  std::size_t n = 0;
  while (n < kNameSize && field[n]) ++n;
  return n;
}

// Whether a name field holds exactly the `len` bytes of `name`, up to its NUL.
inline bool field_holds(const char* field, const char* name, std::size_t len) {
  return name_length(field) == len && std::memcmp(field, name, len) == 0;
}
inline bool field_holds(const char* field, const char* name) {
  std::size_t len = std::strlen(name);
  return len <= kNameSize && field_holds(field, name, len);
}

}  // namespace l7
