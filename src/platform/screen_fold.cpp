#include "platform/screen_fold.h"

#include <cstdint>

namespace l7 {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kCsiIntroducer = '[';

struct Range {
  std::uint32_t first, last;
};

// Characters that take two cells: the East Asian wide and full-width blocks
// and the pictographs.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},  {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},  {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};
// Characters that take none: combining marks and the zero-width format
// characters.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

template <std::size_t N>
bool within(const Range (&ranges)[N], std::uint32_t c) {
  for (const Range& r : ranges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

// The cells of the character or escape sequence at `at`, and its length.
std::size_t cells_at(const std::string& s, std::size_t at, bool utf8, std::size_t* length) {
  unsigned char b = static_cast<unsigned char>(s[at]);
  if (b == static_cast<unsigned char>(kEscape) && at + 1 < s.size() && s[at + 1] == kCsiIntroducer) {
    std::size_t end = at + 2;
    while (end < s.size() && !(s[end] >= 0x40 && s[end] <= 0x7E)) ++end;
    *length = (end < s.size() ? end + 1 : end) - at;
    return 0;
  }
  if (!utf8 || b < 0x80) {
    *length = 1;
    return 1;
  }
  int more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
  std::uint32_t c = more == 1 ? b & 0x1F : more == 2 ? b & 0x0F : b & 0x07;
  std::size_t n = 1;
  for (int k = 0; k < more && at + n < s.size() && (static_cast<unsigned char>(s[at + n]) & 0xC0) == 0x80; ++k, ++n)
    c = (c << 6) | (static_cast<unsigned char>(s[at + n]) & 0x3F);
  *length = n;
  if (more == 0 || n != static_cast<std::size_t>(more) + 1) return 1;  // a broken sequence: one cell, as shown
  if (within(kZero, c)) return 0;
  return within(kWide, c) ? 2 : 1;
}

std::size_t cells_of(const std::string& s, std::size_t from, std::size_t to, bool utf8) {
  std::size_t cells = 0, length = 0;
  for (std::size_t i = from; i < to; i += length) cells += cells_at(s, i, utf8, &length);
  return cells;
}

}  // namespace

std::string fold_screen_line(const std::string& line, std::size_t width, bool utf8) {
  if (width == 0 || cells_of(line, 0, line.size(), utf8) <= width) return line;
  std::string rows;
  std::size_t column = 0;  // cells on the current row
  bool row_has_word = false;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t space = line.find(' ', start);
    if (space == std::string::npos) space = line.size();
    std::size_t word = cells_of(line, start, space, utf8);
    std::size_t gap = row_has_word ? 1 : 0;
    if (row_has_word && column + gap + word > width) {
      rows += "\r\n";
      rows.append(kFoldIndent, ' ');
      column = kFoldIndent;
      gap = 0;
    } else if (gap) {
      rows += ' ';
    }
    rows.append(line, start, space - start);
    column += gap + word;
    row_has_word = true;
    start = space + 1;
  }
  return rows;
}

}  // namespace l7
