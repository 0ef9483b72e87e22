// Text mode as its two filters: on reading, bytes in and bytes out, whether
// 0x1A ended the data, and the marks moved with their bytes; on writing,
// each LF stored as CR LF and nothing else changed.
#include "platform/text_mode.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace l7;

namespace {

struct ReadCase {
  const char* what;
  std::string in;
  std::vector<std::size_t> marks_in;  // offsets into `in`
  std::string out;
  bool ended;
  std::vector<std::size_t> marks_out;  // offsets into `out`, those behind 0x1A gone
};

const std::string kEnd(1, '\x1A');

const ReadCase kReadCases[] = {
    {"nothing", "", {}, "", false, {}},
    {"neither byte", "ab\ncd", {}, "ab\ncd", false, {}},
    {"a lone CR", "a\rb", {}, "ab", false, {}},
    {"CR LF", "a\r\nb\r\n", {}, "a\nb\n", false, {}},
    {"CRs only", "\r\r\r", {}, "", false, {}},
    {"CR CR LF", "a\r\r\n", {}, "a\n", false, {}},
    {"0x1A at the start", kEnd + "abc", {}, "", true, {}},
    {"0x1A in the middle", "ab" + kEnd + "c\r\n", {}, "ab", true, {}},
    {"0x1A at the end", "ab\r" + kEnd, {}, "ab", true, {}},
    {"two 0x1A", "a" + kEnd + "b" + kEnd, {}, "a", true, {}},
    {"a LF behind a 0x1A", kEnd + "\n", {}, "", true, {}},
    {"marks without CR", "a?b?", {1, 3}, "a?b?", false, {1, 3}},
    {"marks before CRs", "?\r?\r\n", {0, 2}, "??\n", false, {0, 1}},
    {"marks after CRs", "\r\r?x\r?", {2, 5}, "?x?", false, {0, 2}},
    {"a mark where a dropped CR stood", "a\r?", {2}, "a?", false, {1}},
    {"marks around CR LF", "?\r\n?", {0, 3}, "?\n?", false, {0, 2}},
    {"marks behind 0x1A", "?a\r" + kEnd + "?", {0, 4}, "?a", true, {0}},
    {"a mark on the 0x1A", "ab" + kEnd, {2}, "ab", true, {}},
    {"every mark behind 0x1A", "\r" + kEnd + "??", {2, 3}, "", true, {}},
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class TextModeRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TextModeRead, FiltersInPlaceAndMovesTheMarks) {
  const ReadCase& c = GetParam();
  std::string bytes = c.in + "#";  // a byte past the piece, which must stay
  std::vector<std::size_t> marks = c.marks_in;
  std::size_t count = marks.size();
  bool ended = false;
  std::size_t kept = text_mode_read(reinterpret_cast<unsigned char*>(bytes.data()), c.in.size(), ended,
                                    marks.data(), &count);
  EXPECT_EQ(bytes.substr(0, kept), c.out);
  EXPECT_EQ(bytes.back(), '#');
  EXPECT_EQ(ended, c.ended);
  marks.resize(count);
  EXPECT_EQ(marks, c.marks_out);

  if (!c.marks_in.empty()) return;
  // Without marks, the same bytes the same way.
  std::string again = c.in;
  bool ended_again = false;
  kept = text_mode_read(reinterpret_cast<unsigned char*>(again.data()), again.size(), ended_again);
  EXPECT_EQ(again.substr(0, kept), c.out);
  EXPECT_EQ(ended_again, c.ended);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextModeRead, ::testing::ValuesIn(kReadCases), [](const auto& info) {
  std::string name = info.param.what;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// A piece with neither byte is handed back unchanged, whatever its other
// bytes; `ended` is never cleared.
TEST(TextModeRead, EveryOtherByteValuePassesAndEndedStays) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    if (b != 0x0D && b != 0x1A) all.push_back(static_cast<char>(b));
  std::string bytes = all;
  bool ended = true;
  EXPECT_EQ(text_mode_read(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), ended), all.size());
  EXPECT_EQ(bytes, all);
  EXPECT_TRUE(ended);
}

struct WriteCase {
  const char* what;
  std::string text;
  std::string stored;
};

const WriteCase kWriteCases[] = {
    {"nothing", "", ""},
    {"a LF alone", "\n", "\r\n"},
    {"LFs side by side", "\n\n", "\r\n\r\n"},
    {"a line", "a row\n", "a row\r\n"},
    {"a lone CR stays", "a\rb", "a\rb"},
    {"CR LF gets a second CR", "c\r\n", "c\r\r\n"},
    {"0x1A is no concern of writing", "a" + kEnd + "\n", "a" + kEnd + "\r\n"},
    {"no line end at all", "half", "half"},
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

class TextModeWrite : public ::testing::TestWithParam<WriteCase> {};

// The output has room for twice the text, and not one byte more is touched.
TEST_P(TextModeWrite, StoresEachLineFeedAsCrLf) {
  const WriteCase& c = GetParam();
  std::string stored(2 * c.text.size() + 1, '#');
  std::size_t len = text_mode_write(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(),
                                    reinterpret_cast<unsigned char*>(stored.data()));
  EXPECT_EQ(stored.substr(0, len), c.stored);
  EXPECT_EQ(stored.find_first_not_of('#', len), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextModeWrite, ::testing::ValuesIn(kWriteCases), [](const auto& info) {
  std::string name = info.param.what;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

TEST(TextModeWrite, NothingButLineFeedsFillsTheRoom) {
  const std::string text(1000, '\n');
  std::string stored(2000, '#');
  EXPECT_EQ(text_mode_write(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                            reinterpret_cast<unsigned char*>(stored.data())),
            2000u);
  std::string want;
  for (int i = 0; i < 1000; ++i) want += "\r\n";
  EXPECT_EQ(stored, want);
}

}  // namespace
