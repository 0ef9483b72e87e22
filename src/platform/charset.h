// Conversions between the program's code page 866 text and UTF-8, and
// between any two charsets the C library's iconv knows; which code page 866
// characters a charset lacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace l7 {

// Writes the UTF-8 form of one code page 866 byte at `out` (one to three
// bytes) and returns the end.
char* put_utf8(unsigned char cp866_byte, char* out);
// The code page 866 form of a UTF-8 text; characters the page lacks, broken
// sequences and NUL become '?'.
std::string utf8_to_cp866(const char* text);

// What a strict reading of UTF-8 met besides the characters it converted.
struct Utf8Reading {
  bool lacking = false;  // a character code page 866 lacks
  bool broken = false;   // bytes that are no UTF-8: a cut or overlong sequence, a surrogate, past U+10FFFF
};
// The code page 866 form of the n bytes of UTF-8 at `text`, by the page's
// own table (the inverse of put_utf8), into `out`: every character the page
// lacks, and every byte that begins no valid sequence, becomes '?'.
Utf8Reading utf8_to_cp866(const char* text, std::size_t n, std::string& out);

// Whether iconv converts between `charset` and code page 866 both ways.
// Throws std::bad_alloc when iconv has no memory to tell, as the
// converters below do.
bool charset_known(const char* charset);
// Whether two charset names name the same charset (case, '-' and '_' aside;
// the names of code page 866 and of UTF-8 taken as one).
bool same_charset(const char* a, const char* b);
// Which code page 866 bytes `charset` lacks: lacked[b] for byte b, also when
// iconv converts it in a way that is not reversible. False when iconv does
// not know the charset.
bool find_lacked_bytes(const char* charset, bool (&lacked)[256]);

// A running conversion from one charset to another; characters the target
// lacks, and broken input, become '?'.
class Converter {
 public:
  // A '?' that convert() wrote for input it could not convert.
  struct Substitute {
    std::size_t at;      // its offset in that call's output
    bool lacking;        // a valid character the target lacks; else bytes not valid in the source charset
    std::size_t from;    // the offset in that call's input of what it stands for
    std::size_t length;  // ... and its bytes there
  };

  // Throws std::bad_alloc when iconv has no memory for the conversion; any
  // other failure leaves it not ok().
  Converter(const char* from, const char* to);
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_.ok(); }
  // From code page 866: a box-drawing character the target lacks becomes its
  // ASCII stand-in (ascii_frame) instead of '?'.
  void frames_in_ascii() { frames_in_ascii_ = true; }
  // Whether the conversion is done by a table alone, with no iconv call: safe
  // in a signal handler once it has run.
  bool by_table() const { return from_cp866_to_utf8_ || from_utf8_to_cp866_; }
  // Converts from `*in` (`*in_left` bytes) into `out` (`out_size` bytes) as far
  // as both allow; advances `*in`, lowers `*in_left`, returns the bytes
  // written. An incomplete character at the end of the input stays unread
  // unless `last` says no more input follows. With `substitutes`, one entry
  // per '?' made is appended to it.
  std::size_t convert(const char** in, std::size_t* in_left, char* out, std::size_t out_size, bool last,
                      std::vector<Substitute>* substitutes = nullptr);
  // The length of a U+FEFF that begins `at` (`left` bytes), or 0: none, or
  // one that iconv drops by itself (the plain UTF-16 and UTF-32 names).
  std::size_t byte_order_mark(const char* at, std::size_t left);
  // A whole text at once.
  std::string all(const std::string& text);

 private:
  // An iconv descriptor, closed once, by its owner; not ok() when the
  // conversion cannot be had, error() saying why.
  class Descriptor {
   public:
    Descriptor(const char* from, const char* to);
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    bool ok() const { return cd_ != kNone; }
    int error() const { return error_; }
    std::size_t get() const { return cd_; }

   private:
    static constexpr std::size_t kNone = ~static_cast<std::size_t>(0);
    std::size_t cd_;
    int error_ = 0;  // the errno of a failed open
  };
  friend bool find_lacked_bytes(const char* charset, bool (&lacked)[256]);  // holds a Descriptor of its own

  static constexpr std::uint32_t kNoCode = ~std::uint32_t{0};
  // The length of the whole character that begins `at` (`left` bytes), 0 when
  // none does; its code point in `*code`, or kNoCode when iconv drops it.
  std::size_t first_char(const char* at, std::size_t left, std::uint32_t* code);
  // The two directions between code page 866 and UTF-8 by table, as iconv
  // does them: iconv is slow at them.
  std::size_t cp866_to_utf8(const char** in, std::size_t* in_left, char* out, std::size_t out_size);
  std::size_t utf8_to_cp866(const char** in, std::size_t* in_left, char* out, std::size_t out_size, bool last,
                            std::vector<Substitute>* substitutes);

  bool from_cp866_to_utf8_;    // the report's common case, done by table
  bool from_utf8_to_cp866_;    // an input in UTF-8, and an edit of the report in UTF-8
  bool frames_in_ascii_ = false;
  Descriptor cd_;     // the conversion
  Descriptor probe_;  // from -> UTF-32, to tell how long a character is
};

// Whether a text is UTF-8, told from its bytes fed piece by piece: valid
// sequences only (no overlong forms, surrogates or code points past
// U+10FFFF), and whether one of them is a multi-byte sequence or the text
// begins with the byte-order mark EF BB BF.
class Utf8Probe {
 public:
  static constexpr std::size_t kNone = ~static_cast<std::size_t>(0);
  // Takes the next n bytes; returns the offset in them of the text's first
  // multi-byte sequence when they hold it, else kNone. Once the text is
  // known not to be UTF-8 the bytes are not looked at.
  std::size_t feed(const unsigned char* bytes, std::size_t n);
  // The text has ended: a sequence it cut short makes it not UTF-8.
  void end() {
    if (need_ > 0) valid_ = false;
  }
  // Every byte fed so far fits UTF-8.
  bool valid() const { return valid_; }
  bool multibyte() const { return multibyte_; }
  bool begins_with_mark() const { return mark_; }

 private:
  bool valid_ = true;
  bool multibyte_ = false;
  bool mark_ = false;
  unsigned char need_ = 0;             // continuation bytes still to come
  unsigned char low_ = 0x80, high_ = 0xBF;  // the range of the next one
  unsigned char seen_ = 0;             // bytes fed so far, up to the mark's three
};

// The form of every code page 866 byte in `charset`, at most four bytes each.
struct Cp866Glyphs {
  char bytes[256][4];
  unsigned char length[256];
};
// False when iconv does not know `charset`.
bool make_glyphs(const char* charset, Cp866Glyphs& glyphs);

}  // namespace l7
