// Conversions between charsets: the '?' for what the target lacks, input
// split between pieces, and the tables for code page 866 to and from UTF-8
// agreeing with iconv; the code page 866 bytes a charset lacks.
#include "platform/charset.h"
#include "platform/cp866.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <iconv.h>

using namespace l7;

namespace {

// Every box-drawing byte of the page has an ASCII stand-in of its shape,
// every other byte none.
TEST(AsciiFrame, CoversTheBoxCharactersByShape) {
  for (unsigned b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    char32_t c = b < 0x80 ? b : kCp866High[b - 0x80];
    char frame = ascii_frame(static_cast<unsigned char>(b));
    bool box = c >= 0x2500 && c <= 0x257F;
    EXPECT_EQ(frame != 0, box);
    if (c == 0x2500 || c == 0x2550) {
      EXPECT_EQ(frame, '-');
    } else if (c == 0x2502 || c == 0x2551) {
      EXPECT_EQ(frame, '|');
    } else if (box) {
      EXPECT_EQ(frame, '+');
    }
  }
}

TEST(Converter, FramesInAsciiWhereTheTargetLacksThem) {
  // ╔═╗ ║ Б ─ and ░ (a shade, no frame): CP1251 has none of them but the letter
  const std::string in = "\xC9\xCD\xBB\xBA\x81\xC4\xB0";
  Converter plain("CP866", "CP1251"), framed("CP866", "CP1251");
  ASSERT_TRUE(framed.ok());
  framed.frames_in_ascii();
  EXPECT_EQ(plain.all(in), "????\xC1??");  // without it every line is a ?
  EXPECT_EQ(framed.all(in), "+-+|\xC1-?");
  Converter koi("CP866", "KOI8-R");  // has the lines: kept
  koi.frames_in_ascii();
  EXPECT_EQ(koi.all("\xC9\xCD"), "\xA5\xA0");
}

struct Case {
  const char* what;
  const char* from;
  const char* to;
  std::string in;
  std::string out;
};

TEST(Converter, WholeTexts) {
  const Case cases[] = {
      {"letters", "UTF-8", "CP866", "\xD0\x91\xD0\xBE\xD0\xBA\xD1\x81", "\x81\xAE\xAA\xE1"},
      {"a sign the target lacks is one ?", "UTF-8", "CP866", "a\xE2\x82\xAC" "b", "a?b"},
      {"broken bytes", "UTF-8", "CP866", "a\xFF\xC3" "b", "a??b"},
      {"cut short at the end", "UTF-8", "CP866", "a\xD0", "a?"},
      {"KOI8-R", "KOI8-R", "CP866", "\xE2\xCF\xCB\xD3", "\x81\xAE\xAA\xE1"},
      {"to KOI8-R, lacking", "CP866", "KOI8-R", "\xF2" "a", "?a"},  // Є
      {"the table", "CP866", "UTF-8", "\x81\xCD\r\n", "\xD0\x91\xE2\x95\x90\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Converter conv(c.from, c.to);
    ASSERT_TRUE(conv.ok());
    EXPECT_EQ(conv.all(c.in), c.out);
  }
}

TEST(Converter, AnIncompleteCharacterWaitsForTheNextPiece) {
  Converter conv("UTF-8", "CP866");
  const std::string text = "a\xD0";
  const char* in = text.data();
  std::size_t left = text.size();
  char out[8];
  EXPECT_EQ(conv.convert(&in, &left, out, sizeof out, false), 1u);
  EXPECT_EQ(left, 1u);  // the first byte of Б stays
  const std::string rest = "\xD0\x91";
  in = rest.data();
  left = rest.size();
  EXPECT_EQ(conv.convert(&in, &left, out, sizeof out, false), 1u);
  EXPECT_EQ(out[0], '\x81');
}

TEST(Converter, TheTableAgreesWithIconvOnEveryByte) {
  iconv_t cd = iconv_open("UTF-8", "CP866");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  Converter conv("CP866", "UTF-8");
  for (unsigned b = 1; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    char* ip = in;
    std::size_t il = 1;
    char want[8];
    char* op = want;
    std::size_t ol = sizeof want;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << b;
    EXPECT_EQ(conv.all(std::string(in, 1)), std::string(want, static_cast<std::size_t>(op - want))) << b;
  }
  iconv_close(cd);
}

TEST(Utf8ToCp866, TheTableBackwardsOnEveryByteAndIconvAgrees) {
  // Every byte's UTF-8 form reads back as that byte, as iconv reads it too.
  Converter by_iconv("UTF-8", "CP866");
  for (unsigned b = 0; b < 256; ++b) {
    char form[4];
    std::string utf8(form, static_cast<std::size_t>(put_utf8(static_cast<unsigned char>(b), form) - form));
    std::string page;
    Utf8Reading met = utf8_to_cp866(utf8.data(), utf8.size(), page);
    EXPECT_EQ(page, std::string(1, static_cast<char>(b))) << b;
    EXPECT_FALSE(met.lacking || met.broken) << b;
    if (b > 0) EXPECT_EQ(by_iconv.all(utf8), page) << b;
  }
}

TEST(Utf8ToCp866, WhatThePageLacksAndWhatIsNoUtf8) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string page;
    bool lacking, broken;
  };
  const Case cases[] = {
      {"letters and a blank", "\xD0\x91\xD0\xBE\xD0\xBA\xD1\x81 A", "\x81\xAE\xAA\xE1 A", false, false},
      {"a character the page lacks", "Zo\xC3\xAB", "Zo?", true, false},
      {"the euro sign, past the page's range", "\xE2\x82\xAC", "?", true, false},
      {"four bytes", "\xF0\x9F\x98\x80", "?", true, false},
      {"a lone continuation byte", "a\x80" "b", "a?b", false, true},
      {"a sequence cut by the end", "a\xD0", "a?", false, true},
      {"a sequence cut by another byte", "\xE2\x82" "x", "??x", false, true},
      {"overlong forms", "\xC0\x80\xE0\x80\x80", "?????", false, true},
      {"a surrogate", "\xED\xA0\x80", "???", false, true},
      {"past U+10FFFF", "\xF4\x90\x80\x80\xF5", "?????", false, true},
  };
  for (const Case& c : cases) {
    std::string page = "left from before";
    Utf8Reading met = utf8_to_cp866(c.utf8.data(), c.utf8.size(), page);
    EXPECT_EQ(page, c.page) << c.what;
    EXPECT_EQ(met.lacking, c.lacking) << c.what;
    EXPECT_EQ(met.broken, c.broken) << c.what;
  }
}

// Where each '?' of a conversion fed in pieces stands: its offset in the
// whole output and what it stands for in the whole input.
struct Fed {
  std::string out;
  std::vector<Converter::Substitute> substitutes;
};

// `text` fed as a reader does: pieces of the sizes `pieces` gives in turn,
// what a piece leaves unread kept for the next, the last marked so.
Fed feed(Converter& conv, const std::string& text, const std::vector<std::size_t>& pieces) {
  Fed fed;
  std::size_t taken = 0, read = 0, k = 0;
  std::string pending;
  while (true) {
    std::size_t piece = std::min(pieces[k++ % pieces.size()], text.size() - read);
    pending.append(text, read, piece);
    read += piece;
    bool last = read == text.size();
    const char* in = pending.data();
    std::size_t left = pending.size();
    char out[64];
    std::vector<Converter::Substitute> subs;
    std::size_t n = conv.convert(&in, &left, out, sizeof out, last, &subs);
    for (Converter::Substitute s : subs) {
      s.at += fed.out.size();
      s.from += taken;
      fed.substitutes.push_back(s);
    }
    fed.out.append(out, n);
    taken += pending.size() - left;
    pending.erase(0, pending.size() - left);
    if (last && pending.empty()) return fed;
    if (last && n == 0) {
      ADD_FAILURE() << "no progress at the end";
      return fed;
    }
  }
}

// The table from UTF-8 to code page 866 gives what iconv gives, '?'s and
// what they stand for included, for texts of letters, box lines, signs the
// page lacks, characters iconv drops, broken and cut-off sequences, fed in
// pieces of every small size. "ISO-10646/UTF8/" names UTF-8 to iconv but
// not to the table.
TEST(Converter, TheTableFromUtf8AgreesWithIconv) {
  const std::vector<std::string> atoms = {
      "a", " ", "\r\n", "\xD0\x91", "\xD1\x8F", "\xD1\x91", "\xE2\x95\x90", "\xE2\x94\x82", "\xE2\x84\x96",
      "\xC2\xA0", "\xE2\x82\xAC", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80", "\xF3\xA0\x80\x81", "\xEF\xBB\xBF",
      "\xFF", "\x80", "\xC0\xAF", "\xC3", "\xE0\x80", "\xE0\xA0", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xF0\x9F", "\xE2\x82", "\x00", "12345678",
  };
  std::mt19937 random(7);
  Converter table("UTF-8", "CP866");
  ASSERT_TRUE(table.by_table());
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int k = static_cast<int>(random() % 40); k > 0; --k) text += atoms[random() % atoms.size()];
    std::vector<std::size_t> pieces = {1 + random() % 9, 1 + random() % 3, 1 + random() % 20};
    Converter by_iconv("ISO-10646/UTF8/", "CP866");
    ASSERT_TRUE(by_iconv.ok());
    ASSERT_FALSE(by_iconv.by_table());
    Fed want = feed(by_iconv, text, pieces), got = feed(table, text, pieces);
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(got.out, want.out);
    ASSERT_EQ(got.substitutes.size(), want.substitutes.size());
    for (std::size_t i = 0; i < got.substitutes.size(); ++i) {
      const Converter::Substitute &g = got.substitutes[i], &w = want.substitutes[i];
      EXPECT_EQ(g.at, w.at);
      EXPECT_EQ(g.lacking, w.lacking);
      EXPECT_EQ(g.from, w.from);
      EXPECT_EQ(g.length, w.length);
    }
  }
}

// Every code point the page has comes back as its byte, by the table as by
// iconv.
TEST(Converter, TheTableFromUtf8TakesEveryByteBack) {
  Converter to_utf8("CP866", "UTF-8"), back("UTF-8", "CP866");
  std::string all;
  for (unsigned b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(back.all(to_utf8.all(all)), all);
}

TEST(Charsets, KnownAndSameNames) {
  EXPECT_TRUE(charset_known("UTF-8"));
  EXPECT_TRUE(charset_known("koi8-r"));
  EXPECT_FALSE(charset_known("NO-SUCH-CHARSET"));
  EXPECT_TRUE(same_charset("utf8", "UTF-8"));
  EXPECT_TRUE(same_charset("IBM866", "cp866"));
  EXPECT_FALSE(same_charset("KOI8-R", "UTF-8"));
}

TEST(LackedBytes, AsTheCharsetHasThem) {
  bool lacked[256];
  ASSERT_TRUE(find_lacked_bytes("CP1251", lacked));
  for (unsigned b = 0; b < 0x80; ++b) EXPECT_FALSE(lacked[b]) << b;
  EXPECT_FALSE(lacked[0x80]);  // А
  EXPECT_FALSE(lacked[0xF0]);  // Ё
  EXPECT_TRUE(lacked[0xB0]);   // ░
  EXPECT_TRUE(lacked[0xCD]);   // ═
  for (const char* whole : {"UTF-8", "UTF-16", "CP866"}) {
    ASSERT_TRUE(find_lacked_bytes(whole, lacked)) << whole;
    for (unsigned b = 0; b < 256; ++b) EXPECT_FALSE(lacked[b]) << whole << " " << b;
  }
  ASSERT_TRUE(find_lacked_bytes("ASCII", lacked));
  for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(lacked[b], b >= 0x80) << b;
  EXPECT_FALSE(find_lacked_bytes("NO-SUCH-CHARSET", lacked));
}

}  // namespace

// The probe that tells a UTF-8 file from one in code page 866: every byte
// fed in pieces of one byte and whole, with the same answer.
TEST(Utf8Probe, ValidMultibyteAndMark) {
  struct ProbeCase {
    const char* what;
    std::string text;
    bool valid, multibyte, mark;
    std::size_t first;  // offset of the first multi-byte sequence, or kNone
  };
  const std::size_t none = Utf8Probe::kNone;
  const ProbeCase cases[] = {
      {"ASCII only", "Smith\n1.5\n", true, false, false, none},
      {"Cyrillic after ASCII", "Sm\xD0\x91\xD0\xBE", true, true, false, 2},
      {"the mark", "\xEF\xBB\xBF" "ab", true, true, true, 0},
      {"code page 866 letters", "\x81\xAE\xAA\xE1", false, false, false, none},
      {"CP1251 letters", "\xC1\xEE\xEA\xF1", false, false, false, none},
      {"an overlong form", "\xC0\xAF", false, false, false, none},
      {"a surrogate", "\xED\xA0\x80", false, true, false, none},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, true, false, none},
      {"cut short at the end", "ab\xD0", false, true, false, none},
  };
  for (const ProbeCase& c : cases) {
    for (std::size_t piece : {std::size_t{1}, c.text.size()}) {
      SCOPED_TRACE(std::string(c.what) + (piece == 1 ? ", byte by byte" : ", whole"));
      Utf8Probe probe;
      std::size_t first = none;
      for (std::size_t at = 0; at < c.text.size(); at += piece) {
        std::size_t n = std::min(piece, c.text.size() - at);
        std::size_t f = probe.feed(reinterpret_cast<const unsigned char*>(c.text.data()) + at, n);
        if (f != none && first == none) first = at + f;
      }
      probe.end();
      EXPECT_EQ(probe.valid(), c.valid);
      EXPECT_EQ(probe.begins_with_mark(), c.mark);
      if (c.valid) {
        EXPECT_EQ(probe.multibyte(), c.multibyte);
        EXPECT_EQ(first, c.first);
      }
    }
  }
}
