#include "platform/charset.h"

#include "platform/cp866.h"

namespace l7 {
namespace {

// Decodes one UTF-8 character at s; returns its length (1 for a broken byte).
std::size_t utf8_decode(const unsigned char* s, char32_t* cp) {
  unsigned char b = s[0];
  int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (more < 0) {
    *cp = 0xFFFD;
    return 1;
  }
  char32_t c = more == 0 ? b : b & (0x3Fu >> more);
  for (int k = 1; k <= more; ++k) {
    if ((s[k] & 0xC0) != 0x80) {
      *cp = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (s[k] & 0x3Fu);
  }
  *cp = c;
  return static_cast<std::size_t>(more) + 1;
}

}  // namespace

char* put_utf8(unsigned char cp866_byte, char* out) {
  if (cp866_byte < 0x80) {
    *out++ = static_cast<char>(cp866_byte);
    return out;
  }
  unsigned c = kCp866High[cp866_byte - 0x80];
  if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
  } else {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  *out++ = static_cast<char>(0x80 | (c & 0x3F));
  return out;
}

std::string utf8_to_cp866(const char* text) {
  std::string out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    char32_t cp;
    s += utf8_decode(s, &cp);
    int b = cp866_byte(cp);
    out.push_back(b <= 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

}  // namespace l7
