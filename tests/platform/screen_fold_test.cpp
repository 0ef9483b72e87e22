// A screen line broken to the screen's width: at spaces only, the rows after
// the first indented, cells counted as the terminal counts them, and a line
// that fits left exactly as it is.
#include "platform/screen_fold.h"

#include <string>

#include <gtest/gtest.h>

using namespace l7;

namespace {

struct FoldCase {
  const char* what;
  std::string line;
  std::size_t width;
  bool utf8;
  std::string rows;
};

const FoldCase kCases[] = {
    {"fits", "one two three", 13, true, "one two three"},
    {"no width known", "one two three", 0, true, "one two three"},
    {"one cell too long", "one two three", 12, true, "one two\r\n  three"},
    {"several rows", "aa bb cc dd ee", 7, true, "aa bb\r\n  cc dd\r\n  ee"},
    {"a row filled to the last cell", "abcd efgh", 4, true, "abcd\r\n  efgh"},
    {"spaces kept but the one broken at", "a  b  c", 4, true, "a  b\r\n   c"},
    {"a word wider than a row stays whole", "ab abcdefgh cd", 5, true, "ab\r\n  abcdefgh\r\n  cd"},
    {"a word wider than the first row", "abcdefgh cd", 5, true, "abcdefgh\r\n  cd"},
    // Cyrillic: two bytes, one cell each.
    {"UTF-8 letters are one cell", "\xD0\x92\xD0\xBD \xD0\xB8\xD0\xBC", 5, true, "\xD0\x92\xD0\xBD \xD0\xB8\xD0\xBC"},
    {"UTF-8 broken at a space", "\xD0\x92\xD0\xBD \xD0\xB8\xD0\xBC", 4, true, "\xD0\x92\xD0\xBD\r\n  \xD0\xB8\xD0\xBC"},
    {"one byte a cell in a single-byte charset", "\x82\xAD \xA8\xAC", 4, false, "\x82\xAD\r\n  \xA8\xAC"},
    // Two wide characters are four cells.
    {"wide characters", "\xE6\xBC\xA2\xE5\xAD\x97 a", 5, true, "\xE6\xBC\xA2\xE5\xAD\x97\r\n  a"},
    {"a combining mark takes no cell", "e\xCC\x81" "e\xCC\x81 ab", 5, true, "e\xCC\x81" "e\xCC\x81 ab"},
    {"caret notation is two cells", "^Iab cd", 5, true, "^Iab\r\n  cd"},
    {"a colour takes no cell", "\x1b[93mabc de\x1b[37m", 6, true, "\x1b[93mabc de\x1b[37m"},
};

TEST(ScreenFold, BreaksAtSpacesToTheWidth) {
  for (const FoldCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fold_screen_line(c.line, c.width, c.utf8), c.rows);
  }
}

}  // namespace
