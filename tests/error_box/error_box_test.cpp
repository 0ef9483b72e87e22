// The error box: its geometry for every message length that matters, its
// colours, the index sequence that keeps the column, and the plain form
// written when there is no terminal.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/terminal.h"
#include "platform/terminal_test_hook.h"
#include "support/test_support.h"
#include "error_box.h"

using namespace l7;

using l7test::cp;
using l7test::read_file;
using l7test::TempDir;

namespace {

// The index string is written in two pieces because "D" is a hexadecimal digit: in one literal it
// would be read as part of the \x escape.
const std::string kFrame = "\x1b[91m", kGrey = "\x1b[37m", kIndex = "\x1b" "D";

// The first n characters of a UTF-8 text.
std::string utf8_prefix(const std::string& s, std::size_t n) {
  // `i` counts bytes and `count` characters. Each turn takes a lead byte and then its continuation
  // bytes (10xxxxxx), so the cut never splits a character; a text shorter than n comes back whole.
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < s.size(); ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

// Repeats a string rather than a char, since "═" takes three bytes in UTF-8.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// 80 characters of message text, a "%" among them.
const std::string kLongText =
    "Ошибка при открытии файла результатов: 100% данных, проверьте каталог и права доступа";

struct Drawn {
  std::string console;  // direct console output
  std::string stdout_text;  // formatted standard output
};

// Draws the box with direct console output on a file, as a terminal or as
// plain text, and formatted standard output on another file.
Drawn draw(const std::string& message_cp866, short colour, bool terminal, bool colours) {
  TempDir dir;
  int con = ::open(dir.file("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int out = ::open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  console_attach_for_test(con, terminal, colours);
  // Text still buffered from before must leave first, or it would land in the file that takes over
  // descriptor 1.
  std::fflush(stdout);
  int saved = dup(1);
  dup2(out, 1);
  draw_box(message_cp866.c_str(), colour);
  // Must come before descriptor 1 is restored; otherwise text still held in the formatter would
  // miss the file and reach the real standard output.
  fmt_flush();
  dup2(saved, 1);
  ::close(saved);
  ::close(out);
  ::close(con);
  // The console must not stay on the descriptor just closed, so it is moved to standard error, in
  // plain form, for whatever runs next.
  console_attach_for_test(2, false, false);
  return {read_file(dir.file("console")), read_file(dir.file("stdout"))};
}

// One message length and the place of its box: n characters, k blanks of indent, and the 1-based
// columns of the left and right edges. The frame and its inner blanks add four columns, so
// first_column = k + 1 and last_column = k + n + 4; for n = 36, k = 19 that is 20 and 59.
struct BoxCase {
  std::size_t n, k, first_column, last_column;
};

// GoogleTest finds this by its name and uses it to describe the parameter in its output.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << "message of " << c.n << " characters"; }

class ErrorBox : public ::testing::TestWithParam<BoxCase> {};

// The bottom line sets no colour of its own: the right edge of the message line has already
// switched back to the frame colour. Only a carriage return goes to formatted output.
TEST_P(ErrorBox, ExactBytesOnAColourTerminal) {
  const BoxCase& c = GetParam();
  const std::string msg = utf8_prefix(kLongText, c.n);
  Drawn d = draw(cp(msg), 12, true, true);
  const std::string indent(c.k, ' '), rule = repeat("═", c.n);
  const std::string expect = kFrame + indent + "╔═" + rule + "═╗\r" + kIndex +                              //
                             kFrame + indent + "║" + kGrey + " " + msg + " " + kFrame + "║\r" + kIndex +  //
                             indent + "╚═" + rule + "═╝\r" + kIndex +                                      //
                             kGrey;
  EXPECT_EQ(d.console, expect);
  EXPECT_EQ(d.stdout_text, "\r");
}

// Here each line ends in CR LF instead of CR and index, and no escape sequence appears.
TEST_P(ErrorBox, PlainTextWithoutATerminal) {
  const BoxCase& c = GetParam();
  const std::string msg = utf8_prefix(kLongText, c.n);
  Drawn d = draw(cp(msg), 12, false, false);
  const std::string indent(c.k, ' '), rule = repeat("═", c.n);
  EXPECT_EQ(d.console, indent + "╔═" + rule + "═╗\r\n" + indent + "║ " + msg + " ║\r\n" + indent + "╚═" + rule +
                           "═╝\r\n");
  EXPECT_EQ(d.stdout_text, "\r");
}

// A small screen: plays the direct console output from a given cursor column
// and records each cell's character and colour.
struct Cell {
  // 0 means never written, which tells an untouched cell from a printed blank.
  char32_t ch = 0;
  int colour = 0;
};

struct Screen {
  // Column 0 is a spare so that columns can be indexed from 1 as terminals count them; the checks
  // also read it when the box starts in column 1.
  std::vector<std::vector<Cell>> rows = std::vector<std::vector<Cell>>(6, std::vector<Cell>(81));
  int row = 0, col = 1, colour = 0;

  void play(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b == 0x1B && s[i + 1] == 'D') {
        ++row;  // down one row, same column
        i += 2;
      } else if (b == 0x1B && s[i + 1] == '[') {
        std::size_t m = s.find('m', i);
        // The colour is the single number between "[" and "m": "\x1b[91m" gives 91.
        colour = std::stoi(s.substr(i + 2, m - i - 2));
        i = m + 1;
      } else if (b == '\r') {
        col = 1;
        ++i;
      } else {
        char32_t c = b;
        std::size_t len = 1;
        // Decodes UTF-8 of up to three bytes, enough for Cyrillic and the frame. "╔" is E2 95 94:
        // 2, then 0x95, then 0x2554.
        if (b >= 0xE0) c = b & 0x0F, len = 3;
        else if (b >= 0xC0) c = b & 0x1F, len = 2;
        for (std::size_t j = 1; j < len; ++j) c = (c << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
        i += len;
        // Checked before the store, which also keeps the index inside the row. A failure leaves
        // only play(), not the test that called it.
        ASSERT_LE(col, 80) << "a line must not wrap";
        rows[row][col] = {c, colour};
        ++col;
      }
    }
  }
};

TEST_P(ErrorBox, GeometryAndColoursOnTheScreen) {
  const BoxCase& c = GetParam();
  const std::string msg = utf8_prefix(kLongText, c.n);
  Drawn d = draw(cp(msg), 12, true, true);

  for (int start : {1, 2}) {  // the top line starts in the cursor's column
    SCOPED_TRACE("cursor in column " + std::to_string(start));
    Screen s;
    s.col = start;
    s.play(d.console);
    // Only the top line is shifted: the carriage return that ends it brings the later lines back
    // to column 1. With n = 75 and start 2 the top right corner lands in column 80, the last one
    // allowed.
    const int shift = start - 1;
    const int first = static_cast<int>(c.first_column), last = static_cast<int>(c.last_column);
    EXPECT_EQ(s.rows[0][first + shift].ch, U'╔');
    EXPECT_EQ(s.rows[0][last + shift].ch, U'╗');
    EXPECT_EQ(s.rows[0][first - 1 + shift].ch, c.k ? U' ' : 0);
    EXPECT_EQ(s.rows[1][first].ch, U'║');
    EXPECT_EQ(s.rows[1][last].ch, U'║');
    EXPECT_EQ(s.rows[2][first].ch, U'╚');
    EXPECT_EQ(s.rows[2][last].ch, U'╝');
    EXPECT_EQ(s.rows[2][last + 1].ch, 0u) << "nothing behind the box";
    for (int col = first; col <= last; ++col) {
      EXPECT_EQ(s.rows[0][col + shift].colour, 91) << col;
      EXPECT_EQ(s.rows[2][col].colour, 91) << col;
      bool message = col > first && col < last;  // the message with its blank on either side
      EXPECT_EQ(s.rows[1][col].colour, message ? 37 : 91) << col;
    }
    for (int col = 1; col < first; ++col) EXPECT_EQ(s.rows[1][col].colour, 91) << "the indent is in the frame colour";
    EXPECT_EQ(s.row, 3);
    EXPECT_EQ(s.col, 1) << "the cursor ends in column 1 below the box";
    EXPECT_EQ(s.colour, 37) << "the text colour is left light grey";
  }
}

// The indents follow (75 - n) / 2 rounded down: 0 and 1 both give 37, 36 and 37 both give 19, and
// 74 and 75 leave none. From 53 on, the message includes the "%".
INSTANTIATE_TEST_SUITE_P(Lengths, ErrorBox,
                         ::testing::Values(BoxCase{0, 37, 38, 41}, BoxCase{1, 37, 38, 42},
                                           BoxCase{36, 19, 20, 59}, BoxCase{37, 19, 20, 60},
                                           BoxCase{53, 11, 12, 68}, BoxCase{74, 0, 1, 78},
                                           BoxCase{75, 0, 1, 79}),
                         [](const auto& info) { return "n" + std::to_string(info.param.n); });

// "%d" must come out as typed, so the message may not serve as a format string. Four characters
// give an indent of (75 - 4) / 2 = 35. Colour 2 becomes sequence 32, and 10 its bright form 92.
TEST(ErrorBoxColours, TheFrameTakesTheCallersColourAndGreyIsLeftBehind) {
  const std::string msg = "A%dB";
  Drawn green = draw(cp(msg), 2, true, true);
  const std::string g = "\x1b[32m", indent(35, ' ');
  EXPECT_EQ(green.console, g + indent + "╔══════╗\r" + kIndex + g + indent + "║" + kGrey + " A%dB " + g + "║\r" +
                               kIndex + indent + "╚══════╝\r" + kIndex + kGrey);
  Drawn bright = draw(cp(msg), 10, true, true);
  EXPECT_EQ(bright.console.substr(0, 5), "\x1b[92m");
}

// A terminal without colours differs from plain text: the colour sequences go, but lines still end
// in CR and index. The letter is two bytes in UTF-8, yet the frame is sized for one character.
TEST(ErrorBoxColours, WithoutColoursTheTerminalFormKeepsTheIndex) {
  Drawn d = draw(cp("Я"), 12, true, false);
  const std::string indent(37, ' ');
  EXPECT_EQ(d.console, indent + "╔═══╗\r" + kIndex + indent + "║ Я ║\r" + kIndex + indent + "╚═══╝\r" + kIndex);
}

}  // namespace
