// The reads over a ByteCursor against the same reads over the stream. For
// every text and every cut of it (the bytes the cursor holds, whose end is
// not the end of the data): a read the cursor takes as plain gives what the
// stream's read of the whole text gives, with no flag set and nothing a
// warning would tell; and a plain text that goes on behind the item is
// taken as plain once the cursor holds all of it.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "run_files.h"
#include "text_source.h"
#include "support/float_bits.h"
#include "support/test_support.h"
#include "text_input.h"

using namespace l7;

using l7test::bits_of;

namespace {

enum class Kind { Field10, Field80, Float, Int };

// What one read gave: the value as bytes (a field's, or the number's bits),
// the bytes consumed and the line feeds among them.
struct Outcome {
  std::string value;
  std::size_t consumed = 0;
  std::uint64_t line_feeds = 0;
  bool operator==(const Outcome& o) const {
    return value == o.value && consumed == o.consumed && line_feeds == o.line_feeds;
  }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "{value";
  for (unsigned char b : o.value) os << ' ' << std::hex << static_cast<unsigned>(b) << std::dec;
  return os << ", consumed " << o.consumed << ", line feeds " << o.line_feeds << "}";
}

// The target starts from a value no read gives, so that a read that writes
// nothing shows.
constexpr std::uint32_t kFloatBefore = 0x7FC01234u;
constexpr std::int16_t kIntBefore = 4242;

template <class Input>
std::string read_value(Input& in, Kind kind, NumberNote* note) {
  switch (kind) {
    case Kind::Field10:
    case Kind::Field80: {
      char buf[80];
      std::memset(buf, '#', sizeof buf);
      std::size_t size = kind == Kind::Field10 ? 10 : 80;
      std::size_t stored = read_field(in, buf, size);
      return std::string(buf, stored + 1);
    }
    case Kind::Float: {
      float f = l7test::from_bits(kFloatBefore);
      if constexpr (std::is_same_v<Input, TextSource>)
        read_float(in, f, note);
      else
        read_float(in, f);
      std::uint32_t b = bits_of(f);
      return std::string(reinterpret_cast<const char*>(&b), 4);
    }
    case Kind::Int:
      break;
  }
  std::int16_t n = kIntBefore;
  if constexpr (std::is_same_v<Input, TextSource>)
    read_int(in, n, note);
  else
    read_int(in, n);
  return std::string(reinterpret_cast<const char*>(&n), 2);
}

struct Serial {
  Outcome outcome;
  bool plain;  // no flag set, and nothing a warning of the record loop tells
};

Serial read_serially(const std::string& text, Kind kind) {
  l7test::TempDir dir;
  l7test::write_file(dir.file("in.dat"), text);
  TextSource s;
  s.open(dir.file("in.dat").c_str(), nullptr, end_by_read_failure);
  EXPECT_TRUE(s.good());
  NumberNote note;
  Serial r;
  r.outcome.value = read_value(s, kind, &note);
  r.outcome.consumed = static_cast<std::size_t>(s.position());
  r.outcome.line_feeds = s.line() - 1;
  r.plain = s.good() && !note.beyond && note.next == NumberNote::Other;
  s.close();
  return r;
}

struct Case {
  Kind kind;
  std::string text;  // as a text-mode stream delivers it: no CR, no 0x1A
  bool plain;        // taken as plain when the cursor holds the whole text
};

std::vector<Case> cases() {
  using K = Kind;
  return {
      // Fields: up to the line feed, or up to the size.
      {K::Field10, "abc\nrest", true},
      {K::Field10, "\nrest", true},
      {K::Field10, "123456789\nx", true},       // the line feed is left for the next read
      {K::Field10, "1234567890123\n", true},
      {K::Field10, std::string("a\0\xFF\t\n", 5), true},
      {K::Field80, std::string(79, 'r') + "\n", true},
      {K::Field80, "a remark\n", true},
      {K::Field10, "abc", false},               // the last line: End
      {K::Field10, "", false},
      // Floats.
      {K::Float, "1.5\n", true},
      {K::Float, " \t\n\v\f\n-2.25 x", true},
      {K::Float, "+.5;", true},
      {K::Float, "5.;", true},
      {K::Float, "007.5\n", true},
      {K::Float, "-0\n", true},
      {K::Float, "0.0\n", true},
      {K::Float, "1e3 ", true},
      {K::Float, "1.5E-2\n", true},
      {K::Float, "2E+2\n", true},
      {K::Float, "1234567\n", true},            // seven digits: exact
      {K::Float, "0.000000001\n", true},        // a shift of 10^-9
      {K::Float, "99.99\n", true},
      {K::Float, "12, x", true},                // a comma with no digit behind it
      {K::Float, "12.5. x", true},
      {K::Float, "1.5x", true},
      {K::Float, "12345678\n", false},          // eight digits: the full conversion
      {K::Float, "1e-11\n", false},
      {K::Float, "1e39\n", false},              // beyond the single range
      {K::Float, "12,5\n", false},              // a decimal comma
      {K::Float, "1.5.3\n", false},             // a second point
      {K::Float, "1e5.3\n", false},
      {K::Float, "x1\n", false},                // fails
      {K::Float, "- 5\n", false},
      {K::Float, "1e\n", false},
      {K::Float, "1e+x", false},
      {K::Float, " \n\t", false},
      // Ints, in every base.
      {K::Int, "12\n", true},
      {K::Int, "\n\n 12 remark", true},
      {K::Int, "+7\n", true},
      {K::Int, "-32768\n", true},
      {K::Int, "32767 ", true},
      {K::Int, "0\n", true},
      {K::Int, "-0\n", true},
      {K::Int, "017\n", true},                  // octal
      {K::Int, "000000017\n", true},
      {K::Int, "0x1F\n", true},                 // hexadecimal
      {K::Int, "-0X7fff\n", true},
      {K::Int, "0x0000001f;", true},
      {K::Int, "12.x", true},                   // a point with no digit behind it
      {K::Int, "12,\n", true},
      {K::Int, "32768\n", false},               // out of range
      {K::Int, "-32769\n", false},
      {K::Int, "0x0000FFFF\n", false},
      {K::Int, "0777777\n", false},
      {K::Int, "40000\n", false},
      {K::Int, "08\n", false},                  // a digit octal cannot take
      {K::Int, "0128\n", false},
      {K::Int, "12.5\n", false},                // a point in an int
      {K::Int, "12,5\n", false},
      {K::Int, "0x\n", false},                  // fails
      {K::Int, "0xg", false},
      {K::Int, "x\n", false},
      {K::Int, "+\n", false},
      {K::Int, "", false},
  };
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Field10:
      return "field of 10";
    case Kind::Field80:
      return "field of 80";
    case Kind::Float:
      return "float";
    case Kind::Int:
      break;
  }
  return "int";
}

TEST(ByteCursor, ReadsAsTheStreamDoesWhereverItsBytesEnd) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + " of \"" + c.text + "\"");
    Serial serial = read_serially(c.text, c.kind);
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.text.data());
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      SCOPED_TRACE("the cursor holds " + std::to_string(cut) + " bytes");
      ByteCursor in(bytes, cut, 0);
      Outcome got;
      got.value = read_value(in, c.kind, nullptr);
      got.consumed = in.at();
      got.line_feeds = in.line_feeds();
      if (in.good()) {
        EXPECT_TRUE(serial.plain) << "taken as plain where the stream's read is not";
        EXPECT_EQ(got, serial.outcome);
      }
      if (cut == c.text.size()) {
        EXPECT_EQ(in.good(), c.plain);
      }
    }
  }
}

TEST(ByteCursor, ReadsNothingOnceItIsNotGood) {
  const std::string text = "12,5 7\nabc\n";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  ByteCursor in(bytes, text.size(), 0);
  float f = 1.0f;
  read_float(in, f);
  ASSERT_FALSE(in.good());
  std::size_t at = in.at();
  std::int16_t n = 3;
  char field[10] = "keep";
  read_int(in, n);
  EXPECT_EQ(read_field(in, field, sizeof field), 0u);
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(field, "");
  EXPECT_EQ(in.at(), at);
}

// Items one after the other from a start inside the bytes, as a pass is
// read: each begins where the one before ended, and the line feeds add up.
TEST(ByteCursor, ItemsInARowFromAStartInside) {
  const std::string text = "skipped\n Box \n1.5\n\n 2.5\n7 remark\nnext";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  ByteCursor in(bytes, text.size(), 8);
  char name[10], rest[80];
  float duration = 0, cost = 0;
  std::int16_t sportsmen = 0;
  EXPECT_EQ(read_field(in, name, sizeof name), 5u);
  read_float(in, duration);
  read_float(in, cost);
  read_int(in, sportsmen);
  EXPECT_EQ(read_field(in, rest, sizeof rest), 7u);
  ASSERT_TRUE(in.good());
  EXPECT_STREQ(name, " Box ");
  EXPECT_EQ(duration, 1.5f);
  EXPECT_EQ(cost, 2.5f);
  EXPECT_EQ(sportsmen, 7);
  EXPECT_STREQ(rest, " remark");
  EXPECT_EQ(in.at(), text.size() - 4);
  EXPECT_EQ(in.line_feeds(), 5u);
}

}  // namespace
