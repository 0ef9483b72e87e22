// The rules by which the text files are taken apart: the field read, the
// float read, the int read and the peek, each with the bytes it leaves in the
// input and the flags it sets.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/float_bits.h"
#include "support/test_support.h"
#include "run_files.h"
#include "text_source.h"
#include "text_input.h"

using namespace l7;

using l7test::bits_of;
using l7test::from_bits;
using l7test::TempDir;
using l7test::write_file;

namespace {

// Flag bits, joined with | in the expected values. The tests compare flags() for equality, so a
// bit too many fails just as a missing one does.
constexpr unsigned kEnd = TextSource::End, kFailed = TextSource::Failed;

// input opened in text mode on a scratch file holding `bytes`.
class TextInput : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, dir_ before input, so TearDown closes the file while
  // its directory still exists.
  TextSource input;
  void TearDown() override {
    if (input.is_open()) input.close();
  }
  // May be called repeatedly in one test: the file is truncated and opened anew, and the loops
  // over cases count on no flag surviving from the case before. The assertion leaves this function
  // alone, so after a failed open the test body still runs on.
  void open_text(const std::string& bytes) {
    if (input.is_open()) input.close();
    write_file(dir_.file("in.dat"), bytes);
    ASSERT_EQ(input.open(dir_.file("in.dat").c_str(), nullptr, l7::end_by_read_failure), 0);
  }
  // What is still in the input, whatever the flags say.
  std::string left() {
    // Drains the input, so a test calls it last, after checking the flags. The int keeps the byte
    // 0xFF apart from kEndOfInput; a char would not do so reliably.
    std::string out;
    for (int c; (c = input.get_byte()) != kEndOfInput;) out.push_back(static_cast<char>(c));
    return out;
  }
  TempDir dir_;
};

// --- Field read ---

struct FieldCase {
  // Becomes the last part of the test's name, so it must be unique and hold just letters, digits
  // and underscores.
  std::string name;
  // The size handed to read_field, terminator included: at most cap - 1 bytes of the line are
  // stored. It must stay below the 100 bytes of the test's buffer, since the byte at cap is
  // inspected.
  std::size_t cap;
  std::string input;
  std::string field;
  std::string rest;
  // The exact set of flags after the read, 0 for none.
  unsigned flags;
};

// GoogleTest finds this by argument-dependent lookup and prints the name on a failure instead of
// dumping the bytes of the struct.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FieldRead : public TextInput, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldRead, ConsequenceTable) {
  const FieldCase& c = GetParam();
  open_text(c.input);
  char buf[100];
  // The filler makes a stray write visible: buf[cap] is the first byte outside the size given, and
  // must still be '#'.
  std::memset(buf, '#', sizeof buf);
  read_field(input, buf, c.cap);
  EXPECT_EQ(std::string(buf), c.field);
  EXPECT_EQ(input.flags(), c.flags);
  EXPECT_EQ(buf[c.cap], '#') << "nothing written beyond the capacity";
  EXPECT_EQ(left(), c.rest);
}

std::string a(std::size_t n) { return std::string(n, 'a'); }

// Lines around the capacity, where one byte more or less changes what is consumed. The numbers in
// the comments below are for n = 10.
std::vector<FieldCase> field_cases() {
  std::vector<FieldCase> v;
  for (std::size_t n : {std::size_t{10}, std::size_t{80}}) {
    const std::string tag = "cap" + std::to_string(n) + "_";
    // Eight bytes leave room for one more, so the read gets as far as the line feed, consumes it
    // and does not store it.
    v.push_back({tag + "k_n_minus_2", n, a(n - 2) + "\nnext\n", a(n - 2), "next\n", 0});
    // Nine bytes fill the field, and the read stops without touching the line feed. The next field
    // read would therefore give an empty field.
    v.push_back({tag + "k_n_minus_1", n, a(n - 1) + "\nnext\n", a(n - 1), "\nnext\n", 0});
    v.push_back({tag + "k_n", n, a(n) + "\nnext\n", a(n - 1), "a\nnext\n", 0});
    // Of 15 bytes 9 are stored and 6 stay. The remainder is 6 for either capacity, as (n + 5) - (n
    // - 1) = 6.
    v.push_back({tag + "k_longer", n, a(n + 5) + "\nnext\n", a(n - 1), a(6) + "\nnext\n", 0});
    // An empty line is a valid field: its line feed is consumed, so the read makes progress and
    // does not fail.
    v.push_back({tag + "empty_line", n, "\nnext\n", "", "next\n", 0});
    // Looking for more bytes, the read meets the end of the data and sets End. Having stored
    // something, it does not fail.
    v.push_back({tag + "last_line_k1", n, "b", "b", "", kEnd});
    v.push_back({tag + "last_line_n_minus_2", n, a(n - 2), a(n - 2), "", kEnd});
    // The field is full after the ninth byte, so the read stops before it notices the end, and End
    // stays clear.
    v.push_back({tag + "last_line_n_minus_1", n, a(n - 1), a(n - 1), "", 0});
    v.push_back({tag + "nothing_left", n, "", "", "", kEnd | kFailed});
  }
  return v;
}

// The generator turns a case into a name such as Capacities/FieldRead.ConsequenceTable/cap10_k_n,
// which can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Capacities, FieldRead, ::testing::ValuesIn(field_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(TextInput, FieldReadStoresEveryByteOfTheLine) {
  // The length is given because the text holds a NUL, at which a plain literal would be cut.
  open_text(std::string(" \t\xFF" "x\0y\rz\n", 9));  // the CR vanishes in text mode
  char buf[10];
  read_field(input, buf, 10);
  // Seven stored bytes and the terminator: blank, tab, 0xFF, x, NUL, y, z, NUL. An embedded NUL
  // does not end the field, so a caller cannot find its length by searching for the terminator.
  EXPECT_EQ(std::string(buf, 8), std::string(" \t\xFF" "x\0yz\0", 8));
  EXPECT_EQ(input.flags(), 0u);
  EXPECT_EQ(left(), "");
}

// The line has 15 characters, one byte each in code page 866. The first read takes 9 of them, the
// second the other 6 together with the line feed.
TEST_F(TextInput, FieldReadOfALongLineInTwoPieces) {
  std::string line = l7test::cp("Легкая атлетика");
  open_text(line + "\n" + "x\n");
  char buf[10];
  read_field(input, buf, 10);
  EXPECT_EQ(std::string(buf), l7test::cp("Легкая ат"));
  read_field(input, buf, 10);
  EXPECT_EQ(std::string(buf), l7test::cp("летика"));
  EXPECT_EQ(input.flags(), 0u);
  EXPECT_EQ(left(), "x\n");
}

// The first read reaches the end and sets End. The second stores no data but still clears the
// first byte, so the caller sees an empty field and not the previous one; the rest of the buffer
// keeps its content.
TEST_F(TextInput, FieldReadOnAStreamThatIsNotGoodWritesOnlyTheTerminator) {
  open_text("b");
  char buf[10];
  read_field(input, buf, 10);
  ASSERT_EQ(input.flags(), kEnd);
  std::memcpy(buf, "keepthis", 9);
  read_field(input, buf, 10);
  EXPECT_EQ(input.flags(), kEnd | kFailed);
  EXPECT_EQ(std::string(buf, 9), std::string("\0eepthis\0", 9));
}

TEST_F(TextInput, NineCharactersLeaveTheLineEndForTheNextRead) {
  open_text("123456789\n 42\n");
  char buf[10];
  read_field(input, buf, 10);
  EXPECT_EQ(std::string(buf), "123456789");
  std::int16_t n = 0;
  read_int(input, n);  // a number read skips the left line end as whitespace
  EXPECT_EQ(n, 42);
  EXPECT_EQ(left(), "\n");
}

// --- Float read ---

constexpr std::uint32_t kUnchanged = 0x42280000;  // 42.0, the target before each read

// One text and what read_float must make of it, starting from a target of 42.0, a value none of
// the successful examples gives.
struct FloatReadCase {
  const char* name;
  std::string input;
  // Compared as bits, so that -0.0 and 0.0, which compare equal as floats, are told apart.
  std::uint32_t result;  // the target's bits afterwards
  // A failed read does not put back what it has taken: "1e+x" leaves just "x", while "x1", refused
  // at its first byte, is left whole.
  std::string rest;
  // A number that runs up to the end of the data sets no flag. End appears where the data stops
  // before a number is complete, as in "1e", and then Failed is set with it.
  unsigned flags;
};

void PrintTo(const FloatReadCase& c, std::ostream* os) { *os << c.name; }

class FloatRead : public TextInput, public ::testing::WithParamInterface<FloatReadCase> {};

TEST_P(FloatRead, ValueBytesLeftAndFlags) {
  const FloatReadCase& c = GetParam();
  open_text(c.input);
  float target;
  std::uint32_t init = kUnchanged;
  std::memcpy(&target, &init, 4);
  read_float(input, target);
  EXPECT_EQ(bits_of(target), c.result) << "got " << static_cast<double>(target);
  EXPECT_EQ(input.flags(), c.flags);
  EXPECT_EQ(left(), c.rest);
}

// Values beyond the range are clamped without a flag. 3.4028236e38 lies above the midpoint between
// the largest single and 2^128, about 3.40282357e38, so it would round to infinity and becomes
// 0x7F7FFFFF. At the other end 1e-45 is more than half the least subnormal, about 1.4e-45, and
// rounds up to it. "\xFF" "1" is written in two pieces because the hexadecimal escape would
// otherwise swallow the 1.
INSTANTIATE_TEST_SUITE_P(
    Examples, FloatRead,
    ::testing::Values(
        FloatReadCase{"plain", "1.5\n", bits_of(1.5f), "\n", 0},
        FloatReadCase{"whitespace_first", "\t\n 2x", bits_of(2.0f), "x", 0},
        FloatReadCase{"all_six_blanks", "\t\n\v\f\r 3", bits_of(3.0f), "", 0},
        FloatReadCase{"no_integer_part", "-.5 ", bits_of(-0.5f), " ", 0},
        FloatReadCase{"point_last", "5.;", bits_of(5.0f), ";", 0},
        FloatReadCase{"exponent", "1e3 ", bits_of(1000.0f), " ", 0},
        FloatReadCase{"exponent_sign", "2.5E-1\n", bits_of(0.25f), "\n", 0},
        FloatReadCase{"plus_sign", "+5", bits_of(5.0f), "", 0},
        FloatReadCase{"decimal_comma", "1,5", bits_of(1.0f), ",5", 0},
        FloatReadCase{"lone_point", ". ", kUnchanged, " ", kFailed},
        FloatReadCase{"lone_point_at_end", ".", kUnchanged, "", kFailed | kEnd},
        FloatReadCase{"exponent_only", "e5", kUnchanged, "e5", kFailed},
        FloatReadCase{"e_then_line_feed", "1e\n", kUnchanged, "\n", kFailed},
        FloatReadCase{"e_at_end", "1e", kUnchanged, "", kFailed | kEnd},
        FloatReadCase{"e_sign_no_digit", "1e+x", kUnchanged, "x", kFailed},
        FloatReadCase{"sign_then_space", "- 5", kUnchanged, " 5", kFailed},
        FloatReadCase{"letter", "x1", kUnchanged, "x1", kFailed},
        FloatReadCase{"byte_FF_not_blank", "\xFF" "1", kUnchanged, "\xFF" "1", kFailed},
        FloatReadCase{"only_whitespace", " \n\t", kUnchanged, "", kEnd | kFailed},
        FloatReadCase{"nothing", "", kUnchanged, "", kEnd | kFailed},
        FloatReadCase{"runs_to_the_end", "12.25", bits_of(12.25f), "", 0},
        FloatReadCase{"above_the_largest", "1e40", 0x7F7FFFFF, "", 0},
        FloatReadCase{"below_the_lowest", "-1e40 ", 0xFF7FFFFF, " ", 0},
        FloatReadCase{"rounds_to_infinity", "3.4028236e38", 0x7F7FFFFF, "", 0},
        FloatReadCase{"the_largest", "3.4028234663852886e38", 0x7F7FFFFF, "", 0},
        FloatReadCase{"huge_exponent", "1e999999999999\n", 0x7F7FFFFF, "\n", 0},
        FloatReadCase{"too_small", "1e-50", 0x00000000, "", 0},
        FloatReadCase{"too_small_negative", "-1e-50", 0x80000000, "", 0},
        FloatReadCase{"negative_zero", "-0.0", 0x80000000, "", 0},
        FloatReadCase{"smallest_subnormal", "1.4e-45", 0x00000001, "", 0},
        FloatReadCase{"rounds_up_to_a_subnormal", "1e-45", 0x00000001, "", 0},
        FloatReadCase{"negative_subnormal", "-2.8e-45", 0x80000002, "", 0},
        FloatReadCase{"largest_subnormal", "1.1754942e-38", 0x007FFFFF, "", 0},
        FloatReadCase{"leading_zeros", "007.5", bits_of(7.5f), "", 0},
        FloatReadCase{"as_in_the_report", "99.99\n", 0x42C7FAE1, "\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Digits beyond any fixed buffer must still count towards the magnitude. In the third case 2999
// zeros and a 1 make 10^-3000, which the exponent 2999 brings to 0.1; dropping the far digits
// without keeping their place would lose it.
TEST_F(TextInput, FloatReadOfThousandsOfDigits) {
  struct {
    std::string text;
    float value;
  } cases[] = {
      {"1" + std::string(5000, '0') + ".5", FLT_MAX},                     // clamped
      {"0." + std::string(5000, '0') + "15", 0.0f},                       // below every subnormal
      {"0." + std::string(2999, '0') + "1e2999", 0.1f},                   // the exponent brings it back
      {"1" + std::string(3000, '0') + "e-3000", 1.0f},
      {std::string(4000, '0') + "12.5", 12.5f},                           // leading zeros are plain zeros
      {[] {                                                               // 123.4567890123... to 5000 digits
         // The digits run 4 to 9, then 0 to 9 over and over. The value exceeds 123.456789 by about
         // 0.00000001, far less than the spacing of singles there, 2^-17.
         std::string s = "123.";
         for (int i = 0; i < 5000; ++i) s.push_back(static_cast<char>('0' + (4 + i) % 10));
         return s;
       }(),
       123.456789f},
  };
  for (const auto& c : cases) {
    open_text(c.text + "\n");
    float target = 42.0f;
    read_float(input, target);
    EXPECT_EQ(bits_of(target), bits_of(c.value)) << c.text.substr(0, 20) << "...";
    EXPECT_EQ(input.flags(), 0u);
    // All the digits have been consumed, including those too far out to change the value.
    EXPECT_EQ(left(), "\n");
  }
}

// --- Int read ---

struct IntReadCase {
  const char* name;
  std::string input;
  // The low 16 bits of the number, taken as signed: a value out of range wraps and sets no flag.
  std::int16_t result;
  std::string rest;
  unsigned flags;
};

// The target before the read. No example that succeeds gives it, so finding it afterwards means
// nothing was written.
constexpr std::int16_t kIntUnchanged = 4242;

void PrintTo(const IntReadCase& c, std::ostream* os) { *os << c.name; }

class IntRead : public TextInput, public ::testing::WithParamInterface<IntReadCase> {};

TEST_P(IntRead, ValueBytesLeftAndFlags) {
  const IntReadCase& c = GetParam();
  open_text(c.input);
  std::int16_t target = kIntUnchanged;
  read_int(input, target);
  EXPECT_EQ(target, c.result);
  EXPECT_EQ(input.flags(), c.flags);
  EXPECT_EQ(left(), c.rest);
}

// The prefix picks the base: 012 is 8 + 2 = 10, and 0x1A is 26. A digit the base lacks ends the
// number without failing, so "08" gives 0 and leaves the 8, but "0x" with no hexadecimal digit
// behind it fails, its two bytes already gone. Wrapping goes both ways: 40000 - 65536 = -25536,
// and -40000 + 65536 = 25536.
INSTANTIATE_TEST_SUITE_P(
    Examples, IntRead,
    ::testing::Values(IntReadCase{"decimal", "12\n", 12, "\n", 0},
                      IntReadCase{"whitespace_first", " \t\n12 ", 12, " ", 0},
                      IntReadCase{"plus", "+7", 7, "", 0},
                      IntReadCase{"octal", "012 ", 10, " ", 0},
                      IntReadCase{"hex", "0x1A ", 26, " ", 0},
                      IntReadCase{"hex_upper_x", "0XfF", 255, "", 0},
                      IntReadCase{"octal_stops_at_8", "08", 0, "8", 0},
                      IntReadCase{"zero_then_9", "09", 0, "9", 0},
                      IntReadCase{"octal_then_8", "0128", 10, "8", 0},
                      IntReadCase{"zero_alone", "0 ", 0, " ", 0},
                      IntReadCase{"zero_at_end", "0", 0, "", 0},
                      IntReadCase{"wraps", "40000", -25536, "", 0},
                      IntReadCase{"wraps_to_zero", "65536", 0, "", 0},
                      IntReadCase{"minus_one", "-1", -1, "", 0},
                      IntReadCase{"lowest", "-32768", -32768, "", 0},
                      IntReadCase{"one_above_highest", "32768", -32768, "", 0},
                      IntReadCase{"negative_wraps", "-40000", 25536, "", 0},
                      IntReadCase{"negative_hex", "-0x10", -16, "", 0},
                      IntReadCase{"decimal_point_ends_it", "12.5", 12, ".5", 0},
                      IntReadCase{"letter", "x", kIntUnchanged, "x", kFailed},
                      IntReadCase{"sign_then_space", "- 5", kIntUnchanged, " 5", kFailed},
                      IntReadCase{"sign_at_end", "+", kIntUnchanged, "", kFailed | kEnd},
                      IntReadCase{"hex_without_digit", "0xg", kIntUnchanged, "g", kFailed},
                      IntReadCase{"hex_at_end", "0x", kIntUnchanged, "", kFailed | kEnd},
                      IntReadCase{"only_whitespace", "  \n", kIntUnchanged, "", kEnd | kFailed},
                      IntReadCase{"nothing", "", kIntUnchanged, "", kEnd | kFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextInput, IntReadOfThousandsOfDigitsReducesModulo65536) {
  std::string sevens(5000, '7');
  unsigned expect = 0;
  // Reducing after each digit gives the same remainder as reducing the whole number, and keeps the
  // intermediate value at 655359 or less, well inside an unsigned.
  for (char ch : sevens) expect = (expect * 10 + static_cast<unsigned>(ch - '0')) % 65536;
  // 10^5000 contains the factor 2^5000, so its low 16 bits are zero. A hexadecimal F is four one
  // bits and an octal 7 three, so long runs of them fill the low 16 bits with ones, which is -1.
  struct {
    std::string text;
    std::int16_t value;
  } cases[] = {
      {sevens, static_cast<std::int16_t>(static_cast<std::uint16_t>(expect))},
      {"1" + std::string(5000, '0'), 0},         // 10^5000 is a multiple of 2^16
      {"0x" + std::string(4000, 'F'), -1},       // all ones
      {"0" + std::string(3000, '7'), -1},        // all ones in octal
      {std::string(3000, '0') + "5", 5},         // octal zeros, then 5
  };
  for (const auto& c : cases) {
    // The semicolon is no digit in any base, so finding just it afterwards shows that the read
    // went through the whole number.
    open_text(c.text + ";");
    std::int16_t target = kIntUnchanged;
    read_int(input, target);
    EXPECT_EQ(target, c.value) << c.text.substr(0, 12) << "...";
    EXPECT_EQ(input.flags(), 0u);
    EXPECT_EQ(left(), ";");
  }
}

// What a number read notes besides its value: the text as written, with
// what a reader would take as part of it, and why the value is not what the
// digits say. The bytes left to read are the same as without a note.
TEST_F(TextInput, NumberNotes) {
  struct NoteCase {
    const char* what;
    bool integer;
    std::string input;
    // May reach past what the read consumed: for "12,5 x" it is "12,5", although the value is 12
    // and ",5 x" is still in the input.
    std::string text;
    // What stopped the number, where a reader would expect it to go on. A comma counts if a digit
    // follows: "12,5" gives Comma, "12, x" gives Other.
    NumberNote::Next next;
    // Set when the value does not fit the type, such as -1e39 for a float or 40000 for an int;
    // -32768 still fits.
    bool beyond;
    // Checked for ints alone; the float rows carry 10 as a filler. "0128" is noted as base 8, but
    // "08", with no octal digit behind its zero, as base 10.
    int base;
    std::string rest;
  };
  const NoteCase cases[] = {
      {"plain", false, "12.5\n", "12.5", NumberNote::Other, false, 10, "\n"},
      {"decimal comma", false, "12,5 x\n", "12,5", NumberNote::Comma, false, 10, ",5 x\n"},
      {"comma then no digit", false, "12, x\n", "12", NumberNote::Other, false, 10, ", x\n"},
      {"second point", false, "1.5.3\n", "1.5.3", NumberNote::Point, false, 10, ".3\n"},
      {"point after the exponent", false, "1e5.3\n", "1e5.3", NumberNote::Point, false, 10, ".3\n"},
      {"beyond the single range", false, "-1e39\n", "-1e39", NumberNote::Other, true, 10, "\n"},
      {"sign and failure", false, "-x\n", "-", NumberNote::Other, false, 10, "x\n"},
      {"octal cut short", true, "08\n", "08", NumberNote::Digit, false, 10, "8\n"},
      {"octal then a digit it cannot take", true, "0128\n", "0128", NumberNote::Digit, false, 8, "8\n"},
      {"hexadecimal", true, "0x1F rest\n", "0x1F", NumberNote::Other, false, 16, " rest\n"},
      {"out of range", true, "40000\n", "40000", NumberNote::Other, true, 10, "\n"},
      {"lowest in range", true, "-32768\n", "-32768", NumberNote::Other, false, 10, "\n"},
      {"point in an int", true, "12.5 человек\n", "12.5", NumberNote::Point, false, 10, ".5 человек\n"},
      {"a remark", true, "12 человек\n", "12", NumberNote::Other, false, 10, " человек\n"},
  };
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.what);
    open_text(c.input);
    // A new note for each case, so that nothing noted for the one before can pass for a result.
    NumberNote note;
    if (c.integer) {
      std::int16_t target = 0;
      read_int(input, target, &note);
    } else {
      float target = 0;
      read_float(input, target, &note);
    }
    EXPECT_EQ(std::string(note.text), c.text);
    EXPECT_EQ(note.next, c.next);
    EXPECT_EQ(note.beyond, c.beyond);
    if (c.integer) {
      EXPECT_EQ(note.base, c.base);
    }
    EXPECT_EQ(left(), c.rest);
  }
}

// Number reads differ here from the field read, which adds Failed when called on a stream already
// at its end.
TEST_F(TextInput, ANumberReadOnAStreamAtItsEndChangesNothing) {
  open_text("abc");  // the last line without a line feed
  char buf[10];
  read_field(input, buf, 10);
  ASSERT_EQ(input.flags(), kEnd);
  float f = 1.25f;
  std::int16_t n = 9;
  read_float(input, f);
  read_int(input, n);
  EXPECT_EQ(f, 1.25f);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(input.flags(), kEnd) << "not even failed is added";
}

// The x is refused and stays in the input. Later reads do not try again from there or skip ahead
// to the 5, so one bad item cannot shift the items after it into the wrong variables.
TEST_F(TextInput, AFailedReadStopsEveryLaterRead) {
  open_text("x 5\n7\n");
  std::int16_t n = 1;
  read_int(input, n);
  ASSERT_EQ(input.flags(), kFailed);
  float f = 2.0f;
  read_float(input, f);
  read_int(input, n);
  EXPECT_EQ(f, 2.0f);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(input.flags(), kFailed);
  EXPECT_EQ(left(), "x 5\n7\n");
}

// --- Peek ---

TEST_F(TextInput, PeekAtTheEndAfterAFailureAndOnByteFF) {
  // As a signed char, 0xFF would be -1, the usual end marker, so the peek has to deliver bytes as
  // values from 0 to 255.
  open_text("\xFF" "q");
  EXPECT_EQ(next_byte(input), 0xFF) << "a byte, not the end marker";
  EXPECT_NE(next_byte(input), kEndOfInput);
  EXPECT_EQ(input.get_byte(), 0xFF);
  EXPECT_EQ(next_byte(input), 'q');
  input.get_byte();
  EXPECT_EQ(next_byte(input), kEndOfInput);
  EXPECT_EQ(input.flags(), 0u) << "peek sets nothing";

  open_text("x 5\n");
  float f = 0;
  read_float(input, f);
  ASSERT_EQ(input.flags(), kFailed);
  // The peek looks at the flags first, whereas get_byte, which left() uses, goes on delivering
  // bytes after a failure.
  EXPECT_EQ(next_byte(input), kEndOfInput) << "bytes remain, but the stream is not good";
  EXPECT_EQ(left(), "x 5\n");
}

// --- A whole text as one float ---

struct WholeFloatCase {
  // Passed with its length, so a NUL inside counts as a character and makes the text no number.
  std::string text;
  WholeFloat outcome;
  std::uint32_t bits;  // the value read, for Read and TooLarge
};

// Stricter than read_float, which would take 1 from "1,5" and skip a leading blank. It also
// reports what that read passes over in silence: a value clamped to the largest single, and a
// nonzero number that becomes zero.
TEST(WholeFloatRead, OnlyATextThatIsOneNumberThroughout) {
  // The pairs close to a limit show where the outcome changes. Half the least subnormal is about
  // 7.006e-46, so 8e-46 rounds up to it while 7e-46 is ReadAsZero. "0e99" is Read and not
  // ReadAsZero, because its digits are zero to begin with.
  const WholeFloatCase cases[] = {
      {"1.5", WholeFloat::Read, 0x3FC00000u},
      {"+.5", WholeFloat::Read, 0x3F000000u},
      {"5.", WholeFloat::Read, 0x40A00000u},
      {"-0", WholeFloat::Read, 0x80000000u},
      {"0e99", WholeFloat::Read, 0x00000000u},      // zero digits are zero, whatever the exponent
      {"0.000", WholeFloat::Read, 0x00000000u},
      {"010.5", WholeFloat::Read, 0x41280000u},     // a leading 0 is no octal in a float
      {"99.99", WholeFloat::Read, 0x42C7FAE1u},
      {"1E+3", WholeFloat::Read, 0x447A0000u},
      {"8e-46", WholeFloat::Read, 0x00000001u},     // rounds up to the least subnormal
      {"3.40282356e38", WholeFloat::Read, 0x7F7FFFFFu},  // below the overflow bound: the largest single
      {"3.4028236e38", WholeFloat::TooLarge, 0x7F7FFFFFu},
      {"-1e39", WholeFloat::TooLarge, 0xFF7FFFFFu},
      {"1e100000000000", WholeFloat::TooLarge, 0x7F7FFFFFu},
      {"7e-46", WholeFloat::ReadAsZero, 0},         // below half the least subnormal
      {"-0.00001e-41", WholeFloat::ReadAsZero, 0},
      {"", WholeFloat::NotNumber, 0},
      {" 1", WholeFloat::NotNumber, 0},  // the rule would skip the blank; a field has none
      {"\n1", WholeFloat::NotNumber, 0},
      {"1 ", WholeFloat::NotNumber, 0},
      {"1,5", WholeFloat::NotNumber, 0},
      {"1.5.3", WholeFloat::NotNumber, 0},
      {"nan", WholeFloat::NotNumber, 0},
      {"inf", WholeFloat::NotNumber, 0},
      {"-inf", WholeFloat::NotNumber, 0},
      {"0x10", WholeFloat::NotNumber, 0},
      {"1e", WholeFloat::NotNumber, 0},
      {"e5", WholeFloat::NotNumber, 0},
      {".", WholeFloat::NotNumber, 0},
      {"-", WholeFloat::NotNumber, 0},
      {std::string("1\0", 2), WholeFloat::NotNumber, 0},
  };
  for (const WholeFloatCase& c : cases) {
    float value = from_bits(0x7FC01234u);  // a NaN no read gives
    EXPECT_EQ(read_whole_float(c.text.data(), c.text.size(), value), c.outcome) << c.text;
    // For the other two outcomes the test makes no demand on the value.
    if (c.outcome == WholeFloat::Read || c.outcome == WholeFloat::TooLarge)
      EXPECT_EQ(bits_of(value), c.bits) << c.text;
  }
}

}  // namespace
