/*
 * Draws a message in a double frame centred on the console, and writes lines that join a file name
 * to a reason. One indent and one clipped length serve both frame lines and the text row, so the
 * sides meet the corners. Colour stays set between writes, so the box ends by going back to light
 * grey.
 */
#include "error_box.h"

#include <cstring>

#include "platform/cp866.h"
#include "platform/terminal.h"

namespace l7 {
namespace {

constexpr std::size_t kCentre = 37;  // indent of an empty message's box
constexpr std::size_t kWidest = 75;  // the widest message that fits an 80-column line

constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC';
constexpr char kDouble = '\xCD', kSide = '\xBA';

// Writes the indent, a corner, n + 2 double lines, the other corner and "\r\n".
void frame_line(std::size_t k, std::size_t n, char left, char right) {
  // Fullest at n = 75, k = 0: 77 double lines, two corners and CR LF take 81 of the 120 bytes.
  char line[kCentre + kWidest + 8];
  std::size_t len = 0;
  while (len < k) line[len++] = ' ';
  line[len++] = left;
  for (std::size_t i = 0; i < n + 2; ++i) line[len++] = kDouble;
  line[len++] = right;
  line[len++] = '\r';
  line[len++] = '\n';
  console_write(line, len);
}

}  // namespace

void draw_box(const char* message, int frame_colour) {
  std::size_t n = std::strlen(message);
  if (n > kWidest) n = kWidest;  // a longer message would wrap: show what fits
  // Ten bytes give an indent of 32, 75 give 0; without the clipping above, the unsigned
  // subtraction could wrap.
  std::size_t k = kCentre - n / 2;

  set_text_color(frame_colour);
  frame_line(k, n, kTopLeft, kTopRight);

  set_text_color(frame_colour);
  char line[kCentre + 1];
  std::memset(line, ' ', k);
  line[k] = kSide;
  console_write(line, k + 1);
  set_text_color(kLightGrey);
  console_write(" ", 1);
  console_write(message, n);
  console_write(" ", 1);
  set_text_color(frame_colour);
  console_write("\xBA\r\n", 3);

  frame_line(k, n, kBottomLeft, kBottomRight);

  set_text_color(kLightGrey);
  fmt_write("\r", 1);
}

void show_error_box(const char* message) { draw_box(message, kLightRed); }

// Only `reason` goes through console_write_native; `file` and `more` take console_write.
void show_reason_line(const char* file, const char* reason, const char* more) {
  set_text_color(kLightGrey);
  console_line_begin();
  console_write(file);
  console_write(": ", 2);
  console_write_native(reason, std::strlen(reason));
  console_write(more);
  console_line_end();
  console_write("\r\n", 2);
}

void show_own_reason_line(const char* file, const char* reason) {
  set_text_color(kLightGrey);
  console_line_begin();
  console_write(file);
  console_write(": ", 2);
  console_write(reason);
  console_line_end();
  console_write("\r\n", 2);
}

}  // namespace l7
