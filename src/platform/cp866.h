// Code page 866, the program's only character set.
//
// Every text the program holds is single-byte code page 866. The sources are
// UTF-8, so the Russian literals are turned into code page 866 bytes at
// compile time by cp866(); the console layer converts the other way when text
// leaves for a UTF-8 terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace l7 {

// Unicode code points of the bytes 0x80..0xFF; the bytes below 0x80 are ASCII.
inline constexpr char16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// The code page 866 byte of a code point, or -1 when the page lacks it.
constexpr int cp866_byte(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  for (int i = 0; i < 128; ++i)
    if (kCp866High[i] == c) return 0x80 + i;
  return -1;
}

// Whether one of the n bytes at `p` lies in 0xB0..0xDF, the box-drawing
// bytes of code page 866; `p` has room for 8 bytes. The first 8 are tested
// at once: a byte is one when its high half is B, C or D.
inline bool has_box_byte(const char* p, std::size_t n) {
  constexpr std::uint64_t kLow = 0x0F0F0F0F0F0F0F0Full, kTop = 0x8080808080808080ull;
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  std::uint64_t high = (word >> 4) & kLow;
  std::uint64_t from_b = (high + 0x7575757575757575ull) & kTop;   // high >= 0xB
  std::uint64_t to_d = ~(high + 0x7272727272727272ull) & kTop;    // high <= 0xD
  std::uint64_t lanes = n >= 8 ? ~0ull : (1ull << (8 * n)) - 1;   // little-endian: byte i in bits 8i..8i+7
  if (from_b & to_d & lanes) return true;
  for (std::size_t i = 8; i < n; ++i)
    if (static_cast<unsigned char>(static_cast<unsigned char>(p[i]) - 0xB0) < 0x30) return true;
  return false;
}

// The ASCII stand-in for a box-drawing byte of code page 866 (0xB3..0xDA),
// one column wide like it, so that a table drawn with them still lines up:
// '|' for the vertical lines, '-' for the horizontal ones, '+' for corners and
// junctions; 0 for any other byte.
constexpr char ascii_frame(unsigned char b) {
  if (b < 0xB3 || b > 0xDA) return 0;
  if (b == 0xB3 || b == 0xBA) return '|';
  if (b == 0xC4 || b == 0xCD) return '-';
  return '+';
}

// A NUL-terminated code page 866 text made from a UTF-8 literal.
template <std::size_t N>
struct Cp866Text {
  char data[N] = {};
  std::size_t size = 0;  // bytes before the terminator
  constexpr const char* c_str() const { return data; }
};

// Converts a UTF-8 literal at compile time; a character outside code page 866
// or a broken sequence stops the compilation.
template <std::size_t N>
constexpr Cp866Text<N> cp866(const char (&utf8)[N]) {
  Cp866Text<N> out;
  std::size_t i = 0;
  while (i + 1 < N) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    char32_t c = 0;
    std::size_t more = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      more = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      more = 2;
    } else {
      throw "literal is not UTF-8 text of code page 866";
    }
    for (std::size_t k = 1; k <= more; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    i += 1 + more;
    int byte = cp866_byte(c);
    if (byte < 0) throw "character outside code page 866";
    out.data[out.size++] = static_cast<char>(byte);
  }
  out.data[out.size] = '\0';
  return out;
}

}  // namespace l7
