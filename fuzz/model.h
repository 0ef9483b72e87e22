// Independent models, written from the rules, for the fuzz targets and the
// unit tests to hold the program against: the text input (the field read,
// the number reads and the peek, on the bytes a text-mode stream delivers:
// carriage returns dropped, 0x1A ending the data), and the data file as a
// scan from its first record reads it.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <locale.h>

namespace model {

enum : unsigned { End = 1, Failed = 2 };

inline std::string text_mode(const std::string& file) {
  std::string out;
  for (unsigned char b : file) {
    if (b == 0x1A) break;
    if (b != 0x0D) out.push_back(static_cast<char>(b));
  }
  return out;
}

[[noreturn]] inline void fault(const char* what) {
  std::fprintf(stderr, "PROPERTY FAILED: %s\n", what);
  std::abort();
}
#define L7_CHECK(cond, what) \
  do {                       \
    if (!(cond)) ::model::fault(what); \
  } while (0)

struct Input {
  std::string d;
  std::size_t pos = 0;
  unsigned flags = 0;

  explicit Input(std::string data) : d(std::move(data)) {}
  bool good() const { return flags == 0; }
  bool at_end() const { return pos >= d.size(); }
  int next() const { return at_end() ? -1 : static_cast<unsigned char>(d[pos]); }

  static bool space(int c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }
  static int digit(int c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v >= 0 && v < base ? v : -1;
  }

  int next_byte() const { return good() ? next() : -1; }

  void field(char* buf, std::size_t n) {
    if (!good()) {
      flags |= Failed;
      buf[0] = '\0';
      return;
    }
    std::size_t k = 0;
    for (;;) {
      if (k == n - 1) break;
      if (at_end()) {
        flags |= End;
        if (k == 0) flags |= Failed;
        break;
      }
      char c = d[pos++];
      if (c == '\n') break;
      buf[k++] = c;
    }
    buf[k] = '\0';
  }

  // Skips whitespace; false when the data ended first (End and Failed set).
  bool skip() {
    while (space(next())) ++pos;
    if (at_end()) {
      flags |= End | Failed;
      return false;
    }
    return true;
  }
  void missing() {
    flags |= Failed;
    if (at_end()) flags |= End;
  }

  void read_float(float& target) {
    if (!good() || !skip()) return;
    std::string text;
    if (next() == '+' || next() == '-') text.push_back(d[pos++]);
    bool any = false;
    while (digit(next(), 10) >= 0) text.push_back(d[pos++]), any = true;
    if (next() == '.') {
      text.push_back(d[pos++]);
      while (digit(next(), 10) >= 0) text.push_back(d[pos++]), any = true;
    }
    if (!any) return missing();
    if (next() == 'e' || next() == 'E') {
      text.push_back(d[pos++]);
      if (next() == '+' || next() == '-') text.push_back(d[pos++]);
      if (digit(next(), 10) < 0) return missing();
      while (digit(next(), 10) >= 0) text.push_back(d[pos++]);
    }
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    float v = strtof_l(text.c_str(), nullptr, c);
    if (std::isinf(v)) v = std::signbit(v) ? -FLT_MAX : FLT_MAX;
    target = v;
  }

  void read_int(std::int16_t& target) {
    if (!good() || !skip()) return;
    bool neg = false;
    if (next() == '+' || next() == '-') neg = d[pos++] == '-';
    int base = 10;
    if (next() == '0') {
      ++pos;
      if (next() == 'x' || next() == 'X') {
        ++pos;
        base = 16;
      } else if (digit(next(), 8) >= 0) {
        base = 8;
      } else {
        target = 0;
        return;
      }
    }
    if (digit(next(), base) < 0) return missing();
    std::uint32_t v = 0;
    int dv;
    while ((dv = digit(next(), base)) >= 0) {
      ++pos;
      v = (v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(dv)) % 65536u;
    }
    if (neg) v = (65536u - v) % 65536u;
    target = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
  }
};

// The trimming filter: front blanks are space and tab, back blanks also the
// line feed; only the bytes up to the new terminator are written.
inline void trim(char* a) {
  std::size_t len = std::strlen(a);
  auto front = [](char c) { return c == ' ' || c == '\t'; };
  auto back = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  bool all_blank = true;
  for (std::size_t k = 0; k < len; ++k)
    if (!back(a[k])) all_blank = false;
  if (all_blank) {
    a[0] = '\0';
    return;
  }
  std::size_t i = 0, j = len - 1;
  while (front(a[i])) ++i;
  while (back(a[j])) --j;
  for (std::size_t k = i; k <= j; ++k) a[k - i] = a[k];
  a[j - i + 1] = '\0';
}

// A stored text field compared with a name: the field's text ends at its NUL
// or after its 10 bytes.
inline bool same_name(const char* field, const char* name) {
  std::size_t n = 0;
  while (n < 10 && field[n] != '\0') ++n;
  return std::strlen(name) == n && std::memcmp(field, name, n) == 0;
}

// The data file as a scan from its first record reads it, record by record
// into one record buffer: whole records of 30 bytes in file order, then a
// trailing piece shorter than a record, which fills the front of the buffer
// and is no record. The name fields start at bytes 0 and 10, the cost at 24.
struct Records {
  static constexpr std::size_t kSize = 30, kSection = 0, kTrainer = 10, kCost = 24;
  std::string data;
  unsigned char buffer[kSize] = {};

  std::size_t count() const { return data.size() / kSize; }
  const char* at(std::size_t k) const { return data.data() + k * kSize; }
  float cost(std::size_t k) const {
    float c;
    std::memcpy(&c, at(k) + kCost, sizeof c);
    return c;
  }
  void read(std::size_t k) { std::memcpy(buffer, at(k), kSize); }
  // What the buffer holds once the scan has read every record and the piece.
  void read_to_end() {
    if (count() > 0) read(count() - 1);
    std::memcpy(buffer, data.data() + count() * kSize, data.size() % kSize);
  }

  // The first record whose name field at `field` holds `name`, left in the
  // buffer; -1 when there is none, the buffer then read to the end.
  long first(std::size_t field, const char* name) {
    for (std::size_t k = 0; k < count(); ++k) {
      read(k);
      if (same_name(at(k) + field, name)) return static_cast<long>(k);
    }
    read_to_end();
    return -1;
  }
  // visit(k), with record k in the buffer, for every record of `section`
  // (of any when it is empty) whose cost is at least `bound` (any cost when
  // it is 0); then the buffer is read to the end.
  template <class Visit>
  void each_at_least(const char* section, float bound, Visit visit) {
    for (std::size_t k = 0; k < count(); ++k) {
      read(k);
      if ((section[0] == '\0' || same_name(at(k), section)) && (bound == 0.0f || cost(k) >= bound)) visit(k);
    }
    read_to_end();
  }
  // Record k, which the buffer holds, gets the cost `c` in the file and in
  // the buffer.
  void set_cost(std::size_t k, float c) {
    std::memcpy(&data[k * kSize + kCost], &c, sizeof c);
    std::memcpy(buffer + kCost, &c, sizeof c);
  }
};

}  // namespace model
