// The text inputs as the reading rules take them: the flags through opens
// and closes, text mode over the read buffer's refills (CR dropped, 0x1A
// ending the data), the look ahead, what the reading consumed (lines and
// non-blank bytes), the bytes taken out of the buffer, the charset layer
// and the '?' it leaves with their lines, the UTF-8 look of the text, and a
// failed read handed to the handler.
#include "text_source.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

using namespace l7;

using l7test::TempDir;
using l7test::write_file;

namespace {

constexpr unsigned kEnd = TextSource::End, kFailed = TextSource::Failed, kBad = TextSource::Bad;

// The read buffer, 4 MiB.
constexpr std::size_t kBuffer = 4 * 1024 * 1024;

// What the handler was called with; it throws, as the program's ends the run.
struct ReadFailed {
  std::string name;
  int error;
};
[[noreturn]] void throw_read_failure(const char* name, int error) { throw ReadFailed{name, error}; }

// The source holds a 64 KiB buffer of its own: keep it off the test's stack.
std::unique_ptr<TextSource> source() { return std::make_unique<TextSource>(); }

// Reads everything the source still delivers, byte by byte.
std::string drain(TextSource& s) {
  std::string out;
  for (int c; (c = s.get_byte()) != kEndOfInput;) out.push_back(static_cast<char>(c));
  return out;
}

// What text mode delivers of `bytes`, the slow way.
std::string delivered(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\x1A') break;
    if (c != '\r') out.push_back(c);
  }
  return out;
}

// The line of the last byte of `text` that is not whitespace, the slow way; 0: none.
std::uint64_t last_text_line_of(const std::string& text) {
  std::uint64_t line = 1, last = 0;
  for (char c : text) {
    if (c == '\n') ++line;
    else if (c != ' ' && (c < '\t' || c > '\r')) last = line;
  }
  return last;
}

// The last line holding text, as the warnings name it at the end of a file:
// blank lines and blanks behind the text do not count, whether the bytes
// were read one by one or taken in one piece.
TEST(TextSourceLines, TheLastLineHoldingText) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t taken;  // bytes consumed in one piece first (0: none), the rest read one by one
    std::uint64_t line_feeds;  // the line feeds among those taken
  };
  const Case cases[] = {
      {"blank lines at the end", "A\nB\n\n", 0, 0},
      {"no line feed at the end", "A\nB", 0, 0},
      {"only blank lines", "\n \n\t\n", 0, 0},
      {"blanks behind the text", "A\n \t \n", 0, 0},
      {"a CR LF file", "A\r\nB\r\n\r\n\r\n", 0, 0},
      {"taken in one piece", "ab\ncd\n\n", 6, 2},
      {"a piece ending in blanks", "ab\n  \ncd", 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("t"), c.bytes);
    auto s = source();
    ASSERT_EQ(s->open(dir.file("t").c_str(), nullptr, throw_read_failure), 0);
    ASSERT_NE(s->peek_byte(), kEndOfInput);
    if (c.taken) s->consume(c.taken, c.line_feeds);
    const std::string rest = drain(*s);
    EXPECT_EQ(s->last_text_line(), last_text_line_of(delivered(c.bytes)));
  }
}

// A good open clears the flags, a failed one leaves only Bad; an open
// source refuses a second open and keeps its file.
TEST(TextSourceState, FlagsThroughOpensAndCloses) {
  TempDir dir;
  const std::string first = dir.file("crat.dat");
  write_file(first, "abc");
  auto s = source();
  s->set(kEnd | kFailed);
  EXPECT_EQ(s->open(first.c_str(), nullptr, throw_read_failure), 0);
  EXPECT_EQ(s->flags(), 0u);
  EXPECT_STREQ(s->name(), first.c_str());
  EXPECT_EQ(s->get_byte(), 'a');
  const std::string second = dir.file("add.dat");
  write_file(second, "xyz");
  EXPECT_EQ(s->open(second.c_str(), nullptr, throw_read_failure), EBUSY);
  EXPECT_EQ(s->flags(), kFailed);
  EXPECT_EQ(drain(*s), "bc") << "still the first file";
  s->close();
  EXPECT_EQ(s->flags(), 0u);
  EXPECT_FALSE(s->is_open());
  EXPECT_EQ(s->get_byte(), kEndOfInput);
  s->set(kEnd);
  s->close();
  EXPECT_EQ(s->flags(), kEnd | kFailed) << "a close when not open adds Failed";

  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0777), 0);
  struct Case {
    std::string name;
    int error;
  };
  const Case refused[] = {{dir.file("missing"), ENOENT}, {dir.file("d"), EISDIR}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    s->set(kEnd | kFailed);
    EXPECT_EQ(s->open(c.name.c_str(), nullptr, throw_read_failure), c.error);
    EXPECT_EQ(s->flags(), kBad);
    EXPECT_FALSE(s->is_open());
    EXPECT_EQ(s->peek_byte(), kEndOfInput) << "nothing is read, nothing fails";
  }
}

// Text mode over the refills of the buffer: a run of CRs longer than a
// buffer, a CR LF cut by a refill, 0x1A on either side of one and far in.
TEST(TextSourceTextMode, CarriageReturnsAndTheEndAcrossRefills) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string crs(kBuffer + 4464, '\r');
  const Case cases[] = {
      {"a short text", std::string("a\r\nb\rc\r\r\n\rd\x1A" "efg\n", 15)},
      {"CRs past a buffer, 0x1A far in", crs + "x\r\ny" + std::string(70000, 'z') + "\x1A" "tail"},
      {"CR LF cut by a refill", std::string(kBuffer - 1, 'a') + "\r\nb\r\n"},
      {"0x1A ending the first read", std::string(kBuffer - 1, 'a') + "\x1A" "b\n"},
      {"0x1A beginning the second read", std::string(kBuffer, 'a') + "\x1A" "b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("t"), c.bytes);
    auto s = source();
    ASSERT_EQ(s->open(dir.file("t").c_str(), nullptr, throw_read_failure), 0);
    const std::string want = delivered(c.bytes);
    const std::string got = drain(*s);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the text differs";
    EXPECT_EQ(s->peek_byte(), kEndOfInput);
    EXPECT_EQ(s->get_byte(), kEndOfInput) << "the end stays";
    EXPECT_EQ(s->position(), want.size());
    EXPECT_EQ(s->last_text_line(), last_text_line_of(want));
  }
}

// The look ahead reads behind the unread bytes without consuming them, CR
// dropped across the refill; what was consumed before it is still counted.
TEST(TextSourceTextMode, TheLookAheadAcrossARefill) {
  TempDir dir;
  std::string bytes = std::string(kBuffer - 3, '\n') + "a\r\nbc\r\nd";
  write_file(dir.file("t"), bytes);
  auto s = source();
  ASSERT_EQ(s->open(dir.file("t").c_str(), nullptr, throw_read_failure), 0);
  for (std::size_t i = 0; i < kBuffer - 3; ++i) ASSERT_EQ(s->get_byte(), '\n');
  EXPECT_EQ(s->last_text_line(), 0u) << "only line feeds so far";
  std::size_t got = 0;
  const unsigned char* at = s->look_ahead(4, &got);
  ASSERT_EQ(got, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(at), got), "a\nbc");
  EXPECT_EQ(s->last_text_line(), 0u) << "what is looked at is not consumed";
  EXPECT_EQ(s->position(), kBuffer - 3) << "nothing consumed";
  EXPECT_EQ(s->line(), kBuffer - 2);
  EXPECT_EQ(s->get_byte(), 'a');
  at = s->look_ahead(10, &got);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(at), got), "\nbc\nd") << "fewer at the end";
  EXPECT_EQ(drain(*s), "\nbc\nd");
  EXPECT_EQ(s->take_consumed().line_feeds, kBuffer - 3 + 2);
  s->look_ahead(3, &got);
  EXPECT_EQ(got, 0u);
}

// Every byte value beside the line feed, and pieces of every length and
// alignment taken between the counts, against a count of its own. Without
// CR and 0x1A the source hands the bytes over as they are in the file.
TEST(TextSourceConsumed, CountsAsByteByByteForAnyBytesAndPieces) {
  TempDir dir;
  std::string text;
  std::uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    unsigned char b = static_cast<unsigned char>(x >> 16);
    if (x % 5 == 0) b = 0x0A;  // many line feeds, side by side too
    if (b == 0x0D || b == 0x1A) b = 0x8A;  // the line feed with its top bit set
    text.push_back(static_cast<char>(b));
  }
  write_file(dir.file("t"), text);
  auto s = source();
  ASSERT_EQ(s->open(dir.file("t").c_str(), nullptr, throw_read_failure), 0);
  std::uint64_t lines = 0;
  std::size_t at = 0;
  for (std::size_t piece = 0; at < text.size(); piece = (piece * 7 + 3) % 41) {
    bool non_blank = false;
    for (std::size_t k = 0; k < piece && at < text.size(); ++k, ++at) {
      unsigned char b = static_cast<unsigned char>(text[at]);
      lines += b == 0x0A;
      non_blank |= b != 0x20 && (b < 0x09 || b > 0x0D);
      ASSERT_EQ(s->get_byte(), b);
    }
    TextSource::Consumed c = s->take_consumed();
    ASSERT_EQ(c.line_feeds, lines) << "at byte " << at;
    ASSERT_EQ(c.non_blank, non_blank) << "at byte " << at;
  }
}

TEST(TextSourceConsumed, LineFeedsAndNonBlankBytesOfWhatWasConsumedAcrossRefills) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "ab\r\n";
  text += std::string(kBuffer, 'c') + "\r\n";  // more than two buffers
  text += " \t\r\n\n x";
  write_file(dir.file("t"), text);
  auto s = source();
  ASSERT_EQ(s->open(dir.file("t").c_str(), nullptr, throw_read_failure), 0);
  EXPECT_EQ(s->take_consumed().line_feeds, 0u);
  EXPECT_EQ(s->line(), 1u);
  for (int i = 0; i < 3 * 25000; ++i) s->get_byte();  // "ab\n" 25000 times
  TextSource::Consumed c = s->take_consumed();
  EXPECT_EQ(c.line_feeds, 25000u);
  EXPECT_TRUE(c.non_blank);
  s->peek_byte();  // a peek consumes nothing
  c = s->take_consumed();
  EXPECT_EQ(c.line_feeds, 25000u);
  EXPECT_FALSE(c.non_blank) << "nothing consumed since the last call";
  for (std::size_t i = 0; i < 3 * 15000 + kBuffer + 1; ++i) s->get_byte();
  EXPECT_EQ(s->line(), 40002u);
  for (int i = 0; i < 4; ++i) s->get_byte();  // " \t\n\n": whitespace only
  s->take_consumed();
  s->get_byte();
  c = s->take_consumed();
  EXPECT_EQ(c.line_feeds, 40003u);
  EXPECT_FALSE(c.non_blank);
  EXPECT_EQ(s->line(), 40004u);
  s->get_byte();
  EXPECT_TRUE(s->take_consumed().non_blank);
}

// A reader that takes bytes out of the buffer: they are the bytes the
// reads would deliver, told exactly as in the file only while no CR was
// dropped and no layer stands between; taking them counts their lines.
TEST(TextSourceBuffered, BytesTakenOutOfTheBuffer) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* charset;
    bool as_read;
  };
  const Case cases[] = {
      {"plain text", "ab\ncd\nef", nullptr, true},
      {"a CR dropped", "ab\r\ncd\nef", nullptr, false},
      {"a 0x1A", "ab\ncd\nef\x1A", nullptr, false},
      {"through a charset layer", "ab\ncd\nef", "UTF-8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("t"), c.bytes);
    auto s = source();
    ASSERT_EQ(s->open(dir.file("t").c_str(), c.charset, throw_read_failure), 0);
    EXPECT_EQ(s->last_text_line(), 0u);
    ASSERT_EQ(s->peek_byte(), 'a');
    std::size_t n = 0;
    const unsigned char* at = s->buffered(&n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(at), n), "ab\ncd\nef");
    EXPECT_EQ(s->buffered_as_read(), c.as_read);
    s->take_consumed();
    s->consume(3, 1);
    EXPECT_EQ(s->position(), 3u);
    EXPECT_EQ(s->line(), 2u);
    EXPECT_EQ(s->last_text_line(), 1u);
    TextSource::Consumed consumed = s->take_consumed();
    EXPECT_EQ(consumed.line_feeds, 1u);
    EXPECT_TRUE(consumed.non_blank);
    EXPECT_EQ(drain(*s), "cd\nef");
    EXPECT_EQ(s->line(), 3u);
  }
}

// Text in another charset is read as code page 866: a letter cut by the
// layer's read, a sign code page 866 lacks, CR LF and 0x1A after the
// conversion, a byte-order mark dropped; code page 866 by any name is read
// as it is.
TEST(TextSourceCharset, TextIsReadAsCodePage866) {
  struct Case {
    const char* what;
    const char* charset;
    std::string bytes;
    std::string text;
  };
  const std::string before(64 * 1024 - 1, 'a');
  const std::string cp866("\x81\xCD\xFF" "a\n", 5);
  const Case cases[] = {
      {"UTF-8", "UTF-8", before + "\xD0\x91\xE2\x82\xAC\r\n\x1A" "after", before + "\x81?\n"},
      {"UTF-8 with its mark", "UTF-8", "\xEF\xBB\xBF" "abc\r\n", "abc\n"},
      {"KOI8-R", "KOI8-R", "\xE2\r\n", "\x81\n"},
      {"no charset", nullptr, cp866, cp866},
      {"CP866", "CP866", cp866, cp866},
      {"ibm866", "ibm866", cp866, cp866},
      {"866", "866", cp866, cp866},
      {"cp_866", "cp_866", cp866, cp866},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("t"), c.bytes);
    auto s = source();
    ASSERT_EQ(s->open(dir.file("t").c_str(), c.charset, throw_read_failure), 0);
    EXPECT_EQ(drain(*s), c.text);
  }
}

// Each '?' the layer leaves for input it could not convert is found at its
// offset in the text, with its line and its kind: CRs before it dropped,
// one far into the file behind a refill, none behind 0x1A.
TEST(TextSourceCharset, SubstitutesWithTheirLines) {
  struct Want {
    std::uint64_t line;
    bool lacking;
  };
  std::string bytes = "ok\r\n\xFF\r\r\nx\xE2\x82\xAC?\n";  // invalid on line 2, lacking on line 3, a real '?'
  std::vector<Want> want = {{2, false}, {3, true}};
  const std::string filler = std::string(49, 'a') + "\r\n";
  for (int i = 0; i < 100000; ++i) bytes += filler;  // past the buffer
  bytes += "\xD0\x91 \x80\n\xE2\x82\xAC\n";          // a stray continuation byte, then a lacking sign
  want.push_back({100004, false});
  want.push_back({100005, true});
  bytes += "\x1A\xFF\n";
  TempDir dir;
  write_file(dir.file("t"), bytes);
  auto s = source();
  ASSERT_EQ(s->open(dir.file("t").c_str(), "UTF-8", throw_read_failure), 0);
  std::size_t found = 0;
  for (;;) {
    const TextSource::Substitute* sub = s->next_substitute();
    if (sub && sub->at == s->position()) {
      ASSERT_LT(found, want.size());
      EXPECT_EQ(s->peek_byte(), '?');
      EXPECT_EQ(sub->line, want[found].line) << "substitute " << found;
      EXPECT_EQ(s->line(), want[found].line);
      EXPECT_EQ(sub->lacking, want[found].lacking) << "substitute " << found;
      s->take_substitute();
      ++found;
      continue;
    }
    if (sub) {
      ASSERT_GT(sub->at, s->position()) << "a substitute passed by";
    }
    if (s->get_byte() == kEndOfInput) break;
  }
  EXPECT_EQ(found, want.size());
  EXPECT_EQ(s->next_substitute(), nullptr);
}

// The text's look, without a charset layer: whether it is UTF-8 as text
// mode delivers it, its mark, and the line of its first multi-byte sequence
// (which only UTF-8 text has).
TEST(TextSourceUtf8, TheLookOfTheWholeText) {
  struct Case {
    const char* what;
    std::string bytes;
    bool valid, mark;
    std::uint64_t line;  // for UTF-8 text
  };
  const Case cases[] = {
      {"ASCII", "abc\r\ndef\r\n", true, false, 0},
      {"the mark", "\xEF\xBB\xBF" "abc\n", true, true, 1},
      {"a letter on line 3", "a\r\nb\n\xD0\x91\n", true, false, 3},
      {"not UTF-8", "a\n\xD0\x91\n\xFF", false, false, 0},
      {"cut short at the end", "ab\xD0", false, false, 0},
      {"a CR inside a letter", "\xD0\r\x91", true, false, 1},
      {"bytes behind 0x1A", "ok\x1A\xFF", true, false, 0},
      {"a letter cut by a refill", std::string(kBuffer - 1, 'a') + "\xD0\x91\n", true, false, 1},
      {"lines before a refill", std::string(kBuffer, '\n') + "\xD0\x91", true, false, kBuffer + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("t"), c.bytes);
    auto s = source();
    ASSERT_EQ(s->open(dir.file("t").c_str(), nullptr, throw_read_failure), 0);
    s->read_to_end();
    EXPECT_EQ(s->get_byte(), kEndOfInput) << "nothing is left to read";
    TextSource::Utf8Look look = s->utf8();
    EXPECT_EQ(look.valid, c.valid);
    EXPECT_EQ(look.mark, c.mark);
    if (c.valid) {
      EXPECT_EQ(look.first_multibyte_line, c.line);
    }
  }
}

// A read the file refuses calls the handler with the source's name and the
// errno, from every kind of read, and leaves the source Bad. The memory of
// the process at offset 0 is never mapped: reading it fails.
TEST(TextSourceErrors, AFailedReadCallsTheHandler) {
  const char* name = "/proc/self/mem";
  struct Call {
    const char* what;
    void (*read)(TextSource&);
  };
  const Call calls[] = {
      {"get_byte", [](TextSource& s) { s.get_byte(); }},
      {"peek_byte", [](TextSource& s) { s.peek_byte(); }},
      {"look_ahead", [](TextSource& s) {
         std::size_t got;
         s.look_ahead(8, &got);
       }},
      {"read_to_end", [](TextSource& s) { s.read_to_end(); }},
  };
  for (const char* charset : {static_cast<const char*>(nullptr), "UTF-8"}) {
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(call.what) + (charset ? " through a charset layer" : ""));
      auto s = source();
      ASSERT_EQ(s->open(name, charset, throw_read_failure), 0);
      try {
        call.read(*s);
        ADD_FAILURE() << "the read did not fail";
      } catch (const ReadFailed& failed) {
        EXPECT_EQ(failed.name, name);
        EXPECT_EQ(failed.error, EIO);
      }
      EXPECT_EQ(s->flags() & kBad, kBad);
    }
  }
}

}  // namespace
