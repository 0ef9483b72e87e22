// The export's lines: numbers as the shortest text that reads back to the
// same single, names quoted as CSV and escaped as JSON, the terminal's caret
// notation and the bytes a charset lacks marked.
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "data_export.h"
#include "support/float_bits.h"
#include "support/test_support.h"

using namespace l7;
using l7test::cp;
using l7test::from_bits;

namespace {

// A name longer than kNameSize is cut without notice, and one that fills the field leaves no NUL
// behind it, which is how the tests get an unterminated name.
Record make_record(const std::string& section, const std::string& trainer, float duration, float cost,
                   std::int16_t sportsmen) {
  Record r;
  // Must come before the copies: the zeros left after a shorter name are what ends it.
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.section, section.data(), std::min(section.size(), kNameSize));
  std::memcpy(r.trainer, trainer.data(), std::min(trainer.size(), kNameSize));
  r.duration = duration;
  r.lesson_cost = cost;
  r.sportsmen = sportsmen;
  return r;
}

// Runs csv_line() on a buffer of exactly kExportLineSize bytes. The text is taken by the returned
// length, so a NUL that slipped into a line would show up in the comparison. `lacked`, when given,
// receives the bits csv_line() left in `names`.
std::string csv(const Record& r, const ExportText& text = {}, unsigned* lacked = nullptr) {
  char out[kExportLineSize];
  unsigned names = 0;
  std::size_t n = csv_line(r, text, out, names);
  EXPECT_LE(n, sizeof out);
  if (lacked) *lacked = names;
  return std::string(out, n);
}

// The JSON counterpart of csv(); json_line() takes no ExportText, so neither caret notation nor
// lacked bytes have a say here.
std::string json(const Record& r) {
  char out[kExportLineSize];
  std::size_t n = json_line(r, out);
  EXPECT_LE(n, sizeof out);
  return std::string(out, n);
}

// Eight letters and two digits make ten bytes in code page 866; the same text in UTF-8 would take
// 18 and be cut by make_record().
const std::string kTenBytes = cp("Плавание12");  // a name that fills its field: no NUL

struct NameCase {
  std::string name;  // the field's bytes (10 at most; the rest NUL)
  std::string csv;   // the CSV field, in code page 866
  std::string json;  // the JSON string, in UTF-8
  const char* why;
};

TEST(ExportLine, NamesInBothFormats) {
  const NameCase cases[] = {
      {"", "", "\"\"", "an empty name"},
      {cp("Бокс"), cp("Бокс"), "\"Бокс\"", "code page 866 letters"},
      {std::string("Box\0junk,\"", 10), "Box", "\"Box\"", "bytes behind the NUL never appear"},
      {kTenBytes, kTenBytes, "\"Плавание12\"", "a name without a NUL: all ten bytes"},
      {"a,b", "\"a,b\"", "\"a,b\"", "a comma is quoted"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \\\"hi\\\"\"", "quotes doubled, escaped"},
      {"cr\rlf\n", "\"cr\rlf\n\"", "\"cr\\rlf\\n\"", "CR and LF are quoted"},
      {"a\rb", "\"a\rb\"", "\"a\\rb\"", "a CR alone is quoted"},
      {"tab\there", "tab\there", "\"tab\\there\"", "a tab needs no quotes"},
      {"\x01\x1b[2J\x7f", "\x01\x1b[2J\x7f", "\"\\u0001\\u001b[2J\\u007f\"", "control bytes and DEL"},
      {"\b\f\\/", "\b\f\\/", "\"\\b\\f\\\\/\"", "the short escapes; a backslash"},
      {"\xb0\xcd\xff", "\xb0\xcd\xff", "\"░═\xc2\xa0\"", "pseudographics and the no-break space"},
  };
  for (const NameCase& c : cases) {
    // The same name goes into both fields, so each rule is checked for the section and the trainer
    // alike, while the numbers stay fixed.
    Record r = make_record(c.name, c.name, 1.5f, 2.0f, 3);
    EXPECT_EQ(csv(r), c.csv + "," + c.csv + ",1.5,2.0,3\r\n") << c.why;
    EXPECT_EQ(json(r), "{\"section\":" + c.json + ",\"trainer\":" + c.json +
                           ",\"duration\":1.5,\"lesson_cost\":2.0,\"sportsmen\":3}\n")
        << c.why;
  }
}

// Each row gives only the part of the line that varies. CSV spells out nan and inf where JSON
// writes null, and a NaN with its sign bit set (0xFFC00001) still reads nan, without a minus.
TEST(ExportLine, NumbersInBothFormats) {
  struct Case {
    float duration, cost;
    std::int16_t sportsmen;
    const char* csv;
    const char* json;
  } cases[] = {
      {99.99f, -0.0f, -32768, "99.99,-0.0,-32768", "\"duration\":99.99,\"lesson_cost\":-0.0,\"sportsmen\":-32768"},
      {FLT_MAX, std::numeric_limits<float>::denorm_min(), 32767, "3.4028235e+38,1e-45,32767",
       "\"duration\":3.4028235e+38,\"lesson_cost\":1e-45,\"sportsmen\":32767"},
      // JSON cannot hold them
      {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0, "nan,inf,0",
       "\"duration\":null,\"lesson_cost\":null,\"sportsmen\":0"},
      {-std::numeric_limits<float>::infinity(), from_bits(0xFFC00001), -1, "-inf,nan,-1",
       "\"duration\":null,\"lesson_cost\":null,\"sportsmen\":-1"},
  };
  for (const Case& c : cases) {
    // S and T need neither quoting nor escaping, so a mismatch can only come from the numbers or
    // the fixed text around them.
    Record r = make_record("S", "T", c.duration, c.cost, c.sportsmen);
    EXPECT_EQ(csv(r), std::string("S,T,") + c.csv + "\r\n");
    EXPECT_EQ(json(r), std::string("{\"section\":\"S\",\"trainer\":\"T\",") + c.json + "}\n");
  }
}

// The longest lines there are fit the room a line is given.
TEST(ExportLine, LongestLinesFit) {
  std::string quotes(10, '"'), controls(10, '\x01');
  for (const std::string& name : {quotes, controls}) {
    // Both floats take 14 characters, -1.1754944e-38 and -3.4028235e+38, and the sportsmen six.
    Record r = make_record(name, name, -FLT_MIN, -FLT_MAX, -32768);
    ExportText text;
    text.caret = true;
    EXPECT_LT(csv(r, text).size(), kExportLineSize);
    EXPECT_LT(json(r).size(), kExportLineSize);
  }
}

TEST(ExportLine, CaretNotationOnATerminal) {
  ExportText terminal;
  terminal.caret = true;
  // Caret notation flips bit 0x40: ESC 0x1B gives 0x5B, '[', DEL 0x7F gives 0x3F, '?', and 0x01
  // gives 'A'. The trainer is quoted for its comma.
  Record r = make_record("\x1b[2J\x7f", "a\tb\x01,", 1.0f, 1.0f, 1);
  // ESC and DEL shown, TAB kept, as on the screen; quoting decided on the bytes.
  EXPECT_EQ(csv(r, terminal), "^[[2J^?,\"a\tb^A,\",1.0,1.0,1\r\n");
  // Without caret the same record keeps its raw bytes, as a file needs them.
  EXPECT_EQ(csv(r), "\x1b[2J\x7f,\"a\tb\x01,\",1.0,1.0,1\r\n");
}

TEST(ExportLine, LackedBytesAreMarkedAndReported) {
  bool lacked[256] = {};
  lacked[0xB0] = true;
  ExportText text;
  text.lacked = lacked;
  // `names` is a set of bits, 1 for the section and 2 for the trainer, so 3 means both. It marks
  // names, not bytes: two lacked bytes in the trainer give two '?' but still 2.
  struct Case {
    std::string section, trainer;
    std::string csv;
    unsigned names;
  } cases[] = {
      {cp("Бокс"), cp("Иванов"), cp("Бокс,Иванов"), 0},
      {"\xb0" "a", cp("Иванов"), cp("?a,Иванов"), 1},
      {"a", "\xb0\xb0", "a,??", 2},
      {"\xb0", "\xb0", "?,?", 3},
      {std::string("a\0\xb0", 3), "b", "a,b", 0},  // behind the NUL: not exported, not reported
  };
  for (const Case& c : cases) {
    // No row expects 99, so the rows expecting 0 pass only if csv() has really stored a result.
    unsigned names = 99;
    EXPECT_EQ(csv(make_record(c.section, c.trainer, 1.0f, 2.0f, 3), text, &names), c.csv + ",1.0,2.0,3\r\n");
    EXPECT_EQ(names, c.names) << c.csv;
  }
}

}  // namespace
