#include "platform/charset.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <iconv.h>

#include "platform/cp866.h"

namespace l7 {
namespace {

// Decodes one UTF-8 character at s; returns its length (1 for a broken byte).
std::size_t utf8_decode(const unsigned char* s, char32_t* cp) {
  unsigned char b = s[0];
  // The count of continuation bytes the lead byte announces; -1 for a stray continuation byte or
  // one from 0xF8 up.
  int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (more < 0) {
    *cp = 0xFFFD;
    return 1;
  }
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three continuation
  // bytes.
  char32_t c = more == 0 ? b : b & (0x3Fu >> more);
  for (int k = 1; k <= more; ++k) {
    // The terminating NUL fails this test too, so a sequence cut short at the end of the text is
    // never read past.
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
    // A result of zero or below becomes '?', so no NUL byte gets into the text.
    out.push_back(b <= 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

namespace {

iconv_t as_iconv(std::size_t cd) { return reinterpret_cast<iconv_t>(cd); }

// The name with case, '-' and '_' aside; the names of one charset as one.
std::string plain_name(const char* name) {
  // For example "utf-8" and "UTF_8" both become "UTF8".
  std::string s;
  for (const char* at = name; *at; ++at)
    if (*at != '-' && *at != '_') s.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*at))));
  if (s == "IBM866" || s == "866" || s == "CSIBM866") return "CP866";
  return s;
}

}  // namespace

bool charset_known(const char* charset) {
  Converter in(charset, "CP866"), out("CP866", charset);
  return in.ok() && out.ok();
}

bool same_charset(const char* a, const char* b) { return plain_name(a) == plain_name(b); }

bool find_lacked_bytes(const char* charset, bool (&lacked)[256]) {
  Converter::Descriptor cd("CP866", charset);
  if (!cd.ok()) return false;
  for (unsigned b = 0; b < 256; ++b) {
    iconv(as_iconv(cd.get()), nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char* from = &in;
    std::size_t from_left = 1;
    char out[16];
    char* to = out;
    std::size_t to_left = sizeof out;
    // A character converted in a way that is not reversible counts as lacked too.
    lacked[b] = iconv(as_iconv(cd.get()), &from, &from_left, &to, &to_left) != 0 || from_left != 0;
  }
  return true;
}

Converter::Descriptor::Descriptor(const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    error_ = errno;
    cd_ = kNone;
  } else {
    cd_ = reinterpret_cast<std::size_t>(cd);
  }
}

Converter::Descriptor::~Descriptor() {
  if (ok()) iconv_close(as_iconv(cd_));
}

Converter::Converter(const char* from, const char* to)
    : from_cp866_to_utf8_(same_charset(from, "CP866") && same_charset(to, "UTF-8")),
      from_utf8_to_cp866_(same_charset(from, "UTF-8") && same_charset(to, "CP866")),
      cd_(from, to),
      probe_(from, "UTF-32LE") {
  // A conversion that cannot be had for lack of memory is no unknown charset:
  // it fails as an allocation does, the new-handler told first.
  if (cd_.error() == ENOMEM || probe_.error() == ENOMEM) {
    if (std::new_handler told = std::get_new_handler()) told();
    throw std::bad_alloc();
  }
}

std::size_t Converter::first_char(const char* at, std::size_t left, std::uint32_t* code) {
  *code = kNoCode;
  if (!probe_.ok()) return 0;
  for (std::size_t n = 1; n <= left && n <= 8; ++n) {
    iconv(as_iconv(probe_.get()), nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(at);
    std::size_t in_left = n;
    unsigned char out[16];
    char* o = reinterpret_cast<char*>(out);
    std::size_t out_left = sizeof out;
    std::size_t r = iconv(as_iconv(probe_.get()), &in, &in_left, &o, &out_left);
    if (r == static_cast<std::size_t>(-1) && errno == EINVAL) continue;  // not one whole character yet
    iconv(as_iconv(probe_.get()), nullptr, nullptr, nullptr, nullptr);
    if (r == static_cast<std::size_t>(-1) || in_left != 0) return 0;
    if (sizeof out - out_left == 4)
      *code = std::uint32_t{out[0]} | std::uint32_t{out[1]} << 8 | std::uint32_t{out[2]} << 16 |
              std::uint32_t{out[3]} << 24;
    return n;
  }
  return 0;
}

std::size_t Converter::byte_order_mark(const char* at, std::size_t left) {
  std::uint32_t code;
  std::size_t n = first_char(at, left, &code);
  return code == 0xFEFF ? n : 0;
}

namespace {

// Every code page 866 byte's UTF-8 form, made once: at most three bytes,
// padded.
struct Utf8Form {
  char bytes[4];
  std::size_t length;
};
const Utf8Form* utf8_forms() {
  static const auto* forms = [] {
    static Utf8Form f[256];
    for (unsigned b = 0; b < 256; ++b)
      f[b].length = static_cast<std::size_t>(put_utf8(static_cast<unsigned char>(b), f[b].bytes) - f[b].bytes);
    return f;
  }();
  return forms;
}

// The code page 866 byte of every code point the page has above ASCII, made
// once: the letters and signs below U+0460, and the box-drawing block
// U+2500..U+25FF; 0 where the page lacks it. The three others are asked
// for by name.
struct Cp866Bytes {
  unsigned char low[0x460];
  unsigned char box[0x100];
};
const Cp866Bytes& cp866_bytes() {
  static const Cp866Bytes* bytes = [] {
    static Cp866Bytes b {};
    for (unsigned i = 0; i < 128; ++i) {
      char32_t c = kCp866High[i];
      if (c < 0x460) b.low[c] = static_cast<unsigned char>(0x80 + i);
      if (c >= 0x2500 && c < 0x2600) b.box[c - 0x2500] = static_cast<unsigned char>(0x80 + i);
    }
    return &b;
  }();
  return *bytes;
}

// The code page 866 byte of a code point above ASCII; -1 when the page
// lacks it.
int cp866_of(char32_t c) {
  const Cp866Bytes& bytes = cp866_bytes();
  unsigned char b = 0;
  if (c < 0x460)
    b = bytes.low[c];
  else if (c >= 0x2500 && c < 0x2600)
    b = bytes.box[c - 0x2500];
  else if (c == 0x2116 || c == 0x2219 || c == 0x221A)
    b = static_cast<unsigned char>(cp866_byte(c));
  return b ? b : -1;
}

// The tag characters U+E0000..U+E007F, which iconv drops without a word.
bool dropped_by_iconv(char32_t c) { return c >= 0xE0000 && c <= 0xE007F; }

// The length of the UTF-8 sequence that a lead byte begins and the range
// of its second byte; 0 when the byte begins none (a continuation byte, an
// overlong lead, past U+10FFFF).
struct Lead {
  unsigned char length, low, high;
};
Lead utf8_lead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::size_t Converter::cp866_to_utf8(const char** in, std::size_t* in_left, char* out, std::size_t out_size) {
  const Utf8Form* forms = utf8_forms();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(*in);
  std::size_t n = *in_left;
  char* o = out;
  char* end = out + out_size;
  std::size_t i = 0;
  while (i < n && end - o >= 8) {
    std::uint64_t eight;
    if (n - i >= 8 && (std::memcpy(&eight, bytes + i, 8), (eight & 0x8080808080808080u) == 0)) {
      std::memcpy(o, bytes + i, 8);  // eight ASCII bytes stay as they are
      o += 8;
      i += 8;
      continue;
    }
    const Utf8Form& f = forms[bytes[i++]];
    std::memcpy(o, f.bytes, 4);  // whole, for speed; only `length` count
    o += f.length;
  }
  for (; i < n && end - o >= 3; ++i) o = put_utf8(bytes[i], o);
  *in += i;
  *in_left -= i;
  return static_cast<std::size_t>(o - out);
}

namespace {

// Code page 866 from UTF-8 by the page's table, as iconv converts it: a
// valid character the page lacks becomes one '?', each byte of a broken
// sequence one '?' of its own, and a sequence cut short at the end of the
// input waits for the next piece unless `last`. The tag characters, which
// iconv drops, are dropped with `drop_tags`, else they are lacked.
std::size_t page_from_utf8(const char** in, std::size_t* in_left, char* out, std::size_t out_size, bool last,
                           bool drop_tags, std::vector<Converter::Substitute>* substitutes) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(*in);
  std::size_t n = *in_left;
  char* o = out;
  char* end = out + out_size;
  std::size_t i = 0;
  while (i < n && o < end) {
    if (n - i >= 8 && end - o >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, s + i, 8);
      if ((eight & 0x8080808080808080u) == 0) {
        std::memcpy(o, s + i, 8);  // eight ASCII bytes stay as they are
        o += 8;
        i += 8;
        continue;
      }
    }
    unsigned char b = s[i];
    if (b < 0x80) {
      *o++ = static_cast<char>(b);
      ++i;
      continue;
    }
    Lead lead = utf8_lead(b);
    std::size_t length = lead.length;
    bool whole = length > 0;
    bool cut_short = false;
    for (std::size_t k = 1; whole && k < length; ++k) {
      if (i + k >= n) {
        whole = false;
        cut_short = true;
      } else {
        unsigned char c = s[i + k];
        if (c < (k == 1 ? lead.low : 0x80) || c > (k == 1 ? lead.high : 0xBF)) whole = false;
      }
    }
    if (cut_short && !last) break;  // the rest of the character comes with the next piece
    if (!whole) {
      if (substitutes) substitutes->push_back({static_cast<std::size_t>(o - out), false, i, 1});
      *o++ = '?';
      ++i;
      continue;
    }
    char32_t c = b & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (s[i + k] & 0x3Fu);
    int byte = cp866_of(c);
    if (byte >= 0) {
      *o++ = static_cast<char>(byte);
    } else if (!(drop_tags && dropped_by_iconv(c))) {
      if (substitutes) substitutes->push_back({static_cast<std::size_t>(o - out), true, i, length});
      *o++ = '?';
    }
    i += length;
  }
  *in += i;
  *in_left -= i;
  return static_cast<std::size_t>(o - out);
}

}  // namespace

std::size_t Converter::utf8_to_cp866(const char** in, std::size_t* in_left, char* out, std::size_t out_size,
                                     bool last, std::vector<Substitute>* substitutes) {
  return page_from_utf8(in, in_left, out, out_size, last, true, substitutes);
}

Utf8Reading utf8_to_cp866(const char* text, std::size_t n, std::string& out) {
  // Never more bytes out than in; a tag character is lacked, not dropped.
  out.resize(n);
  std::vector<Converter::Substitute> substitutes;
  const char* in = text;
  std::size_t left = n;
  out.resize(page_from_utf8(&in, &left, out.data(), n, true, false, &substitutes));
  Utf8Reading met;
  for (const Converter::Substitute& sub : substitutes) (sub.lacking ? met.lacking : met.broken) = true;
  return met;
}

std::size_t Converter::convert(const char** in, std::size_t* in_left, char* out, std::size_t out_size, bool last,
                               std::vector<Substitute>* substitutes) {
  if (from_cp866_to_utf8_) return cp866_to_utf8(in, in_left, out, out_size);
  if (from_utf8_to_cp866_) return utf8_to_cp866(in, in_left, out, out_size, last, substitutes);
  char* o = out;
  const char* start = *in;
  std::size_t o_left = out_size;
  while (*in_left > 0 && o_left > 0) {
    char* at = const_cast<char*>(*in);
    std::size_t r = iconv(as_iconv(cd_.get()), &at, in_left, &o, &o_left);
    *in = at;
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) break;
    if (errno == EINVAL && !last) break;  // the rest of the character comes with the next piece
    // A character the target lacks, or broken input: one '?' for it, or for a
    // frame its ASCII stand-in when asked.
    bool lacking = errno == EILSEQ;
    std::uint32_t code;
    std::size_t skip = lacking ? first_char(*in, *in_left, &code) : 0;
    bool whole_char = skip > 0;
    if (skip == 0) skip = 1;
    if (skip > *in_left) skip = *in_left;
    if (substitutes)
      substitutes->push_back(
          {static_cast<std::size_t>(o - out), whole_char, static_cast<std::size_t>(*in - start), skip});
    char stand_in = '?';
    if (frames_in_ascii_ && lacking && skip == 1)
      if (char frame = ascii_frame(static_cast<unsigned char>(**in))) stand_in = frame;
    *in += skip;
    *in_left -= skip;
    *o++ = stand_in;
    --o_left;
    iconv(as_iconv(cd_.get()), nullptr, nullptr, nullptr, nullptr);
  }
  return static_cast<std::size_t>(o - out);
}

std::string Converter::all(const std::string& text) {
  std::string result;
  const char* in = text.data();
  std::size_t left = text.size();
  char out[4096];
  while (left > 0) {
    std::size_t before = left;
    std::size_t n = convert(&in, &left, out, sizeof out, true);
    result.append(out, n);
    if (n == 0 && left == before) break;  // cannot happen: every round moves
  }
  return result;
}

std::size_t Utf8Probe::feed(const unsigned char* bytes, std::size_t n) {
  static constexpr unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
  std::size_t first = kNone;
  std::size_t i = 0;
  // Matches the mark even when it is split between pieces. A mismatch sets the counter to 3 as
  // well, which ends the search for good without setting the flag.
  while (seen_ < 3 && i < n) {
    if (bytes[i++] != kMark[seen_]) {
      seen_ = 3;
      break;
    }
    if (++seen_ == 3) mark_ = true;
  }
  // The bytes compared with the mark are scanned again, as they count as text too.
  i = 0;
  while (valid_ && i < n) {
    if (need_ == 0) {
      // Eight bytes of ASCII at a time.
      while (n - i >= 8) {
        std::uint64_t eight;
        std::memcpy(&eight, bytes + i, 8);
        if (eight & 0x8080808080808080u) break;
        i += 8;
      }
      if (i == n) break;
      unsigned char b = bytes[i];
      if (b >= 0x80) {
        low_ = 0x80;
        high_ = 0xBF;
        // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the invalid case.
        if (b >= 0xC2 && b <= 0xDF) {
          need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
          need_ = 2;
          // The narrowed ranges bar overlong forms after E0 and F0, surrogates after ED and code
          // points past U+10FFFF after F4. ED A0 80, for instance, fails because A0 is above 9F.
          if (b == 0xE0) low_ = 0xA0;
          if (b == 0xED) high_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
          need_ = 3;
          if (b == 0xF0) low_ = 0x90;
          if (b == 0xF4) high_ = 0x8F;
        } else {
          valid_ = false;
          break;
        }
        if (!multibyte_) {
          multibyte_ = true;
          first = i;
        }
      }
      ++i;
      continue;
    }
    unsigned char b = bytes[i++];
    if (b < low_ || b > high_) {
      valid_ = false;
      break;
    }
    // Only the byte right after the lead has a narrowed range; later ones may be anything from 80
    // to BF.
    low_ = 0x80;
    high_ = 0xBF;
    --need_;
  }
  // An offset found in this piece is withheld if the same piece later proves invalid.
  return valid_ ? first : kNone;
}

bool make_glyphs(const char* charset, Cp866Glyphs& glyphs) {
  Converter c("CP866", charset);
  if (!c.ok()) return false;
  for (unsigned b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    const char* at = &in;
    std::size_t left = 1;
    char out[16];
    std::size_t n = c.convert(&at, &left, out, sizeof out, true);
    if (n == 0 || n > 4) {
      out[0] = '?';
      n = 1;
    }
    for (std::size_t k = 0; k < n; ++k) glyphs.bytes[b][k] = out[k];
    glyphs.length[b] = static_cast<unsigned char>(n);
  }
  return true;
}

}  // namespace l7
