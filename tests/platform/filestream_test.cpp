// The file streams: open modes, flags, record transfers, the shared position,
// text translation and what survives an early end of the process.
#include "platform/filestream.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"
#include "run_state.h"

using namespace l7;

using l7test::exists;
using l7test::read_file;
using l7test::TempDir;
using l7test::write_file;

namespace {

constexpr unsigned kEnd = FileStream::End, kFailed = FileStream::Failed, kBad = FileStream::Bad;

// The stream's buffer, 4 MiB.
constexpr std::size_t kBuffer = 4 * 1024 * 1024;

// Streams hold a 64 KiB buffer of their own: keep them off the test's stack.
std::unique_ptr<FileStream> stream() { return std::make_unique<FileStream>(); }

// 0, 1, 2, ... as bytes: every position of the file is recognisable.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

// Reads everything the stream still delivers, byte by byte.
std::string drain(FileStream& s) {
  std::string out;
  for (int c; (c = s.get_byte()) != kEndOfInput;) out.push_back(static_cast<char>(c));
  return out;
}

enum class Before { Missing, Present, Directory };
enum class After { NotOpened, Kept, Emptied, Created };

struct OpenCase {
  FileStream::Mode mode;
  Before before;
  After after;
};

std::string describe(const OpenCase& c) {
  static const char* const modes[] = {"TextRead", "TextWrite", "BinaryRead", "BinaryWrite", "BinaryAppend",
                                      "BinaryReadWrite"};
  static const char* const befores[] = {"missing", "present", "directory"};
  return std::string(modes[c.mode]) + " on a " + befores[static_cast<int>(c.before)] + " file";
}

void PrintTo(const OpenCase& c, std::ostream* os) { *os << describe(c); }

class OpenModes : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenModes, WhatOpenDoesToTheFileAndTheFlags) {
  const OpenCase& c = GetParam();
  SCOPED_TRACE(describe(c));
  TempDir dir;
  std::string path = dir.file("binary.bin");
  const std::string old = pattern(45);
  if (c.before == Before::Present) write_file(path, old);
  if (c.before == Before::Directory) {
    ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
  }

  auto s = stream();
  s->set(kEnd | kFailed);  // left over from an earlier use: a good open clears them
  s->open(path.c_str(), c.mode);

  if (c.after == After::NotOpened) {
    EXPECT_FALSE(s->is_open());
    EXPECT_EQ(s->flags(), kBad);  // only bad, the old flags are gone
    EXPECT_TRUE(s->unusable());
    if (c.before == Before::Missing) {
      EXPECT_FALSE(exists(path));
    }
    return;
  }
  EXPECT_TRUE(s->is_open());
  EXPECT_EQ(s->flags(), 0u);
  EXPECT_FALSE(s->unusable());
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  switch (c.after) {
    case After::Kept:
      EXPECT_EQ(read_file(path), old);
      break;
    case After::Emptied:
    case After::Created:
      EXPECT_EQ(sb.st_size, 0);
      break;
    default:
      break;
  }
  if (c.after == After::Created) {
    EXPECT_EQ(sb.st_mode & 0600, 0600u) << "a created file may be read and written";
  }
  s->close();
  EXPECT_EQ(s->flags(), 0u);
}

using M = FileStream;
INSTANTIATE_TEST_SUITE_P(
    SixModes, OpenModes,
    ::testing::Values(OpenCase{M::TextRead, Before::Missing, After::NotOpened},
                      OpenCase{M::TextRead, Before::Present, After::Kept},
                      OpenCase{M::TextRead, Before::Directory, After::NotOpened},
                      OpenCase{M::TextWrite, Before::Missing, After::Created},
                      OpenCase{M::TextWrite, Before::Present, After::Emptied},
                      OpenCase{M::TextWrite, Before::Directory, After::NotOpened},
                      OpenCase{M::BinaryRead, Before::Missing, After::NotOpened},
                      OpenCase{M::BinaryRead, Before::Present, After::Kept},
                      OpenCase{M::BinaryRead, Before::Directory, After::NotOpened},
                      OpenCase{M::BinaryWrite, Before::Missing, After::Created},
                      OpenCase{M::BinaryWrite, Before::Present, After::Emptied},
                      OpenCase{M::BinaryWrite, Before::Directory, After::NotOpened},
                      OpenCase{M::BinaryAppend, Before::Missing, After::Created},
                      OpenCase{M::BinaryAppend, Before::Present, After::Kept},
                      OpenCase{M::BinaryAppend, Before::Directory, After::NotOpened},
                      OpenCase{M::BinaryReadWrite, Before::Missing, After::Created},
                      OpenCase{M::BinaryReadWrite, Before::Present, After::Kept},
                      OpenCase{M::BinaryReadWrite, Before::Directory, After::NotOpened}),
    [](const auto& info) {
      std::string name = describe(info.param);
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

TEST(FileStreamState, OpenOnAnOpenStreamSetsOnlyFailedAndKeepsTheFile) {
  TempDir dir;
  auto s = stream();
  s->open(dir.file("first").c_str(), FileStream::BinaryWrite);
  ASSERT_TRUE(s->is_open());
  s->set(kEnd);
  s->open(dir.file("second").c_str(), FileStream::BinaryWrite);
  EXPECT_EQ(s->flags(), kFailed);
  EXPECT_FALSE(exists(dir.file("second")));
  s->clear_end_and_failed();
  s->write("abc", 3);
  s->close();
  EXPECT_EQ(read_file(dir.file("first")), "abc");
}

TEST(FileStreamState, CloseWhenNotOpenAddsFailed) {
  auto s = stream();
  s->set(kEnd);
  s->close();
  EXPECT_EQ(s->flags(), kEnd | kFailed);
}

TEST(FileStreamState, CloseClearsTheFlagsOfAnExhaustedStream) {
  TempDir dir;
  write_file(dir.file("f"), "abc");
  auto s = stream();
  s->open(dir.file("f").c_str(), FileStream::BinaryRead);
  char buf[30];
  s->read_bytes(buf, 30);
  ASSERT_EQ(s->flags(), kEnd | kFailed);
  s->close();
  EXPECT_EQ(s->flags(), 0u);
  EXPECT_FALSE(s->is_open());
}

TEST(FileStreamRecords, FullShortAndEndReads) {
  TempDir dir;
  const std::string data = pattern(70);  // two records and a 10-byte piece
  write_file(dir.file("binary.bin"), data);
  auto s = stream();
  s->open(dir.file("binary.bin").c_str(), FileStream::BinaryRead);
  char rec[30];

  s->read_bytes(rec, 30);
  EXPECT_EQ(std::string(rec, 30), data.substr(0, 30));
  EXPECT_EQ(s->flags(), 0u);
  s->read_bytes(rec, 30);
  EXPECT_EQ(std::string(rec, 30), data.substr(30, 30));
  EXPECT_EQ(s->flags(), 0u);

  std::memset(rec, 'Q', sizeof rec);
  s->read_bytes(rec, 30);  // the short piece: its bytes land, the rest of the buffer stays
  EXPECT_EQ(std::string(rec, 10), data.substr(60, 10));
  EXPECT_EQ(std::string(rec + 10, 20), std::string(20, 'Q'));
  EXPECT_EQ(s->flags(), kEnd | kFailed);
  EXPECT_TRUE(s->unusable());

  std::memset(rec, 'R', sizeof rec);
  s->read_bytes(rec, 30);  // not good: nothing is read, the buffer is untouched
  EXPECT_EQ(std::string(rec, 30), std::string(30, 'R'));
  EXPECT_EQ(s->flags(), kEnd | kFailed);
}

// Reading to the end of a file of whole records: the last whole record
// leaves the stream good, the read after it (nothing left at all) sets End
// and Failed and leaves the buffer alone. A move keeps those flags; once they
// are cleared, the move to the start reads the first record again.
TEST(FileStreamRecords, ReadingPastTheLastRecordThenBackToTheStart) {
  for (std::size_t records : {2u, 1u}) {
    SCOPED_TRACE(std::to_string(records) + " records");
    TempDir dir;
    const std::string data = pattern(30 * records);
    write_file(dir.file("binary.bin"), data);
    auto s = stream();
    s->open(dir.file("binary.bin").c_str(), FileStream::BinaryRead);
    char rec[30];
    for (std::size_t i = 0; i < records; ++i) {
      EXPECT_EQ(s->read_bytes(rec, 30), 30u);
      EXPECT_EQ(std::string(rec, 30), data.substr(30 * i, 30));
      EXPECT_EQ(s->flags(), 0u) << "after record " << i;
    }
    std::memset(rec, 'Q', sizeof rec);
    EXPECT_EQ(s->read_bytes(rec, 30), 0u);  // nothing left at all
    EXPECT_EQ(s->flags(), kEnd | kFailed);
    EXPECT_EQ(std::string(rec, 30), std::string(30, 'Q'));

    s->seek(0);
    EXPECT_EQ(s->flags(), kEnd | kFailed);
    s->clear_end_and_failed();  // what the search by trainer does before each query
    s->seek(0);
    s->read_bytes(rec, 30);
    EXPECT_EQ(s->flags(), 0u);
    EXPECT_EQ(std::string(rec, 30), data.substr(0, 30));
  }
}

TEST(FileStreamPosition, MovingBackOverARecordRewritesExactlyThoseBytes) {
  TempDir dir;
  const std::string data = pattern(300);  // the first read reads far ahead of the 30 bytes
  write_file(dir.file("binary.bin"), data);
  auto s = stream();
  s->open(dir.file("binary.bin").c_str(), FileStream::BinaryReadWrite);
  char rec[30];
  s->read_bytes(rec, 30);
  s->read_bytes(rec, 30);
  ASSERT_EQ(std::string(rec, 30), data.substr(30, 30));
  s->seek(30);
  const std::string repl(30, 'X');
  s->write(repl.data(), 30);
  s->read_bytes(rec, 30);  // reading goes on behind the rewritten record
  EXPECT_EQ(std::string(rec, 30), data.substr(60, 30));
  EXPECT_EQ(s->flags(), 0u);
  s->close();

  std::string expect = data;
  expect.replace(30, 30, repl);
  EXPECT_EQ(read_file(dir.file("binary.bin")), expect);  // same length, only bytes 30..59 changed
}

TEST(FileStreamPosition, AWriteAfterAReadGoesBehindTheLastByteRead) {
  TempDir dir;
  const std::string data = pattern(90);
  write_file(dir.file("binary.bin"), data);
  auto s = stream();
  s->open(dir.file("binary.bin").c_str(), FileStream::BinaryReadWrite);
  char rec[30];
  s->read_bytes(rec, 30);
  s->write("YYYYY", 5);
  s->close();
  std::string expect = data;
  expect.replace(30, 5, "YYYYY");
  EXPECT_EQ(read_file(dir.file("binary.bin")), expect);
}

// Large transfers skip the buffer: what was read ahead comes first, the rest
// straight from the file, and the position is where the reads ended.
TEST(FileStreamRecords, TransfersOfABufferAndMore) {
  TempDir dir;
  const std::size_t size = 3 * kBuffer;
  const std::string data = pattern(size);
  write_file(dir.file("binary.bin"), data);
  auto s = stream();
  s->open(dir.file("binary.bin").c_str(), FileStream::BinaryRead);
  std::string got(30, '\0');
  s->read_bytes(got.data(), 30);  // fills the buffer far ahead
  std::string big(2 * kBuffer + 100, '\0');  // more than a buffer beyond what was read ahead
  EXPECT_EQ(s->read_bytes(big.data(), big.size()), big.size());
  EXPECT_EQ(s->flags(), 0u);
  std::string rest(kBuffer, '\0');
  const std::size_t left = size - big.size() - 30;
  EXPECT_EQ(s->read_bytes(rest.data(), rest.size()), left) << "the end of the file";
  EXPECT_EQ(s->flags(), kEnd | kFailed);
  rest.resize(left);
  EXPECT_EQ(got + big + rest, data);
}

TEST(FileStreamPosition, AMoveThatIsRefusedSetsFailed) {
  TempDir dir;
  write_file(dir.file("binary.bin"), pattern(60));
  auto s = stream();
  s->open(dir.file("binary.bin").c_str(), FileStream::BinaryReadWrite);
  s->seek(-1);  // before the start of the file
  EXPECT_EQ(s->flags(), kFailed);
  s->write("x", 1);  // a failed stream writes nothing
  s->close();
  EXPECT_EQ(read_file(dir.file("binary.bin")), pattern(60));

  auto bad = stream();  // a stream that did not open moves nowhere
  bad->open(dir.file("missing").c_str(), FileStream::BinaryRead);
  bad->seek(0);
  EXPECT_EQ(bad->flags(), kBad | kFailed);
}

TEST(FileStreamAppend, EveryWriteGoesToTheEnd) {
  TempDir dir;
  const std::string data = pattern(30);
  write_file(dir.file("binary.bin"), data);
  auto s = stream();
  s->open(dir.file("binary.bin").c_str(), FileStream::BinaryAppend);
  s->seek(0);
  s->write("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 30);
  s->flush();
  write_file(dir.file("other"), "");  // unrelated file activity changes nothing
  s->seek(0);
  s->write("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", 30);
  s->close();
  EXPECT_EQ(read_file(dir.file("binary.bin")), data + std::string(30, 'A') + std::string(30, 'B'));
}

TEST(FileStreamText, ReadingDropsEveryCarriageReturnAndStopsAt0x1A) {
  TempDir dir;
  write_file(dir.file("t"), std::string("a\r\nb\rc\r\r\n\rd\x1A" "efg\n", 15));
  auto s = stream();
  s->open(dir.file("t").c_str(), FileStream::TextRead);
  EXPECT_EQ(drain(*s), "a\nbc\nd");
  EXPECT_EQ(s->peek_byte(), kEndOfInput);

  // The same bytes in binary mode pass unchanged.
  auto b = stream();
  b->open(dir.file("t").c_str(), FileStream::BinaryRead);
  EXPECT_EQ(drain(*b), read_file(dir.file("t")));
}

TEST(FileStreamText, CarriageReturnsAcrossBufferRefillsAndEndMarkFarIn) {
  TempDir dir;
  std::string bytes(kBuffer + 4464, '\r');  // more than one buffer of nothing but CR
  bytes += "x\r\ny";
  bytes += std::string(70000, 'z');
  bytes += "\x1A" "tail";
  write_file(dir.file("t"), bytes);
  auto s = stream();
  s->open(dir.file("t").c_str(), FileStream::TextRead);
  char rec[3];
  s->read_bytes(rec, 3);
  EXPECT_EQ(std::string(rec, 3), "x\ny");
  std::string rest = drain(*s);
  EXPECT_EQ(rest, std::string(70000, 'z'));
  s->read_bytes(rec, 3);
  EXPECT_EQ(s->flags(), kEnd | kFailed);
}

TEST(FileStreamText, WritingStoresLineFeedAsCrLfAndLeavesALoneCr) {
  TempDir dir;
  const std::string text("a\nb\rc\r\n\n", 8);
  auto s = stream();
  s->open(dir.file("l7_out.txt").c_str(), FileStream::TextWrite);
  s->write(text.data(), text.size());
  s->close();
  EXPECT_EQ(read_file(dir.file("l7_out.txt")), "a\r\nb\rc\r\r\n\r\n");

  auto b = stream();
  b->open(dir.file("binary.bin").c_str(), FileStream::BinaryWrite);
  b->write(text.data(), text.size());
  b->close();
  EXPECT_EQ(read_file(dir.file("binary.bin")), text);
}

TEST(FileStreamText, ManyLineFeedsBeyondOneBuffer) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "ab\n";
  auto s = stream();
  s->open(dir.file("l7_out.txt").c_str(), FileStream::TextWrite);
  s->write(text.data(), text.size());
  s->close();
  std::string expect;
  for (int i = 0; i < 30000; ++i) expect += "ab\r\n";
  EXPECT_EQ(read_file(dir.file("l7_out.txt")), expect);
}

TEST(FileStreamWrite, AFullDeviceMakesTheStreamBad) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto s = stream();
  s->open("/dev/full", FileStream::BinaryWrite);
  ASSERT_TRUE(s->is_open());
  s->write(pattern(30).data(), 30);
  s->flush();
  EXPECT_TRUE(s->flags() & kBad);
  EXPECT_TRUE(s->write_failed());
  s->close();
  EXPECT_TRUE(s->write_failed());

  auto t = stream();  // the same failure found only at the close
  t->open("/dev/full", FileStream::TextWrite);
  t->write("line\n", 5);
  t->close();
  EXPECT_TRUE(t->write_failed());
}

// A write in place (the correction's): the bytes land at the offset at once,
// what was queued before goes first, and the shared position stays where the
// reads left it; on a full device the stream turns Bad at that write, and a
// Bad stream writes nothing more.
TEST(FileStreamWrite, AWriteInPlace) {
  TempDir dir;
  write_file(dir.file("binary.bin"), pattern(90));
  auto s = stream();
  s->open(dir.file("binary.bin").c_str(), FileStream::BinaryReadWrite);
  std::string got(30, '\0');
  s->read_bytes(got.data(), 30);
  s->write_at(60, "ABC", 3);
  EXPECT_EQ(read_file(dir.file("binary.bin")).substr(60, 3), "ABC") << "in the file before the close";
  s->read_bytes(got.data(), 30);
  EXPECT_EQ(got, pattern(90).substr(30, 30)) << "the position is where the reads ended";
  EXPECT_EQ(s->flags(), 0u);
  s->close();
  std::string want = pattern(90);
  want.replace(60, 3, "ABC");
  EXPECT_EQ(read_file(dir.file("binary.bin")), want);

  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto f = stream();
  f->open("/dev/full", FileStream::BinaryReadWrite);
  ASSERT_TRUE(f->is_open());
  f->write_at(0, "ABC", 3);
  EXPECT_TRUE(f->flags() & kBad);
  EXPECT_TRUE(f->write_failed());
}

// The program's own end of the process, with a failure status, in a child
// that has unflushed output on the report and more than a buffer's worth on
// the data file.
TEST(FileStreamLifecycle, AFailureExitKeepsEveryByteOfReportAndDataFile) {
  TempDir dir;
  const std::string report_path = dir.file("l7_out.txt"), data_path = dir.file("binary.bin");
  const std::string big = pattern(100000);
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    run.report.open(report_path.c_str(), FileStream::TextWrite);
    run.data_file.open(data_path.c_str(), FileStream::BinaryWrite);
    run.input.open(report_path.c_str(), FileStream::TextRead);
    run.report.write("first line\n", 11);
    run.report.flush();
    run.report.write("last line, not flushed\n", 23);
    run.data_file.write(big.data(), big.size());
    run.data_file.write("tail", 4);
    end_run(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(read_file(report_path), "first line\r\nlast line, not flushed\r\n");
  EXPECT_EQ(read_file(data_path), big + "tail");
}

// What a deadly signal finds: the file ends with a whole unit (a line of the
// text stream, a record of a binary stream with a record size) although the
// pieces go through full buffers, and the signal's write-out adds the whole
// units pending and nothing of the last, unfinished one.
TEST(FileStreamUnits, TheFileAndTheSignalWriteOutEndWithAWholeUnit) {
  struct Case {
    const char* what;
    FileStream::Mode mode;
    std::size_t record_size;  // 0: the default stream
    std::string piece;        // written again and again, past a buffer's worth
    std::string stored;       // what the file holds of one piece
    std::string unfinished;   // written last, without its unit's end
  };
  const Case cases[] = {
      {"text lines", FileStream::TextWrite, 0, "a row\n", "a row\r\n", "half"},
      {"records", FileStream::BinaryWrite, 30, pattern(30), pattern(30), pattern(17)},
      {"appended records", FileStream::BinaryAppend, 30, pattern(30), pattern(30), pattern(29)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("f");
    auto s = c.record_size ? std::make_unique<FileStream>(c.record_size) : stream();
    s->open(path.c_str(), c.mode);
    // Past two of the stream's 4 MiB buffers, so that full buffers go out.
    const std::size_t count = 2 * (4u << 20) / c.piece.size() + 5;
    std::string all;
    for (std::size_t i = 0; i < count; ++i) {
      s->write(c.piece.data(), c.piece.size());
      all += c.stored;
      if (i % 1024 != 0 && i + 1 != count) continue;
      struct stat sb;
      ASSERT_EQ(stat(path.c_str(), &sb), 0);
      ASSERT_EQ(static_cast<std::size_t>(sb.st_size) % c.stored.size(), 0u) << "after piece " << i;
    }
    ASSERT_FALSE(read_file(path).empty());  // the buffer did fill up
    s->write(c.unfinished.data(), c.unfinished.size());
    s->write_out_whole_units();
    EXPECT_EQ(read_file(path), all);
  }
}

// A binary stream without a record size keeps no unit: the signal hands the
// file every pending byte.
TEST(FileStreamUnits, WithoutARecordSizeEveryPendingByteGoesOut) {
  TempDir dir;
  const std::string path = dir.file("f");
  auto s = stream();
  s->open(path.c_str(), FileStream::BinaryWrite);
  s->write("abcde", 5);
  s->write_out_whole_units();
  EXPECT_EQ(read_file(path), "abcde");
}

}  // namespace

// Every byte value beside the line feed, and pieces of every length and
// alignment taken between the counts, against a count of its own. Without
// CR and 0x1A the stream hands the bytes over as they are in the file.
TEST(FileStreamConsumed, CountsAsByteByByteForAnyBytesAndPieces) {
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
  auto s = stream();
  s->open(dir.file("t").c_str(), FileStream::TextRead);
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
    FileStream::Consumed c = s->take_consumed();
    ASSERT_EQ(c.line_feeds, lines) << "at byte " << at;
    ASSERT_EQ(c.non_blank, non_blank) << "at byte " << at;
  }
}

TEST(FileStreamConsumed, LineFeedsAndNonBlankBytesOfWhatWasConsumedAcrossRefills) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "ab\r\n";  // more than two buffers
  text += " \t\r\n\n x";
  write_file(dir.file("t"), text);
  auto s = stream();
  s->open(dir.file("t").c_str(), FileStream::TextRead);
  EXPECT_EQ(s->take_consumed().line_feeds, 0u);
  for (int i = 0; i < 3 * 25000; ++i) s->get_byte();  // "ab\n" 25000 times
  FileStream::Consumed c = s->take_consumed();
  EXPECT_EQ(c.line_feeds, 25000u);
  EXPECT_TRUE(c.non_blank);
  s->peek_byte();  // a peek consumes nothing
  c = s->take_consumed();
  EXPECT_EQ(c.line_feeds, 25000u);
  EXPECT_FALSE(c.non_blank) << "nothing consumed since the last call";
  for (int i = 0; i < 3 * 15000; ++i) s->get_byte();
  for (int i = 0; i < 4; ++i) s->get_byte();  // " \t\n\n": whitespace only
  s->take_consumed();
  for (int i = 0; i < 1; ++i) s->get_byte();
  c = s->take_consumed();
  EXPECT_EQ(c.line_feeds, 40002u);
  EXPECT_FALSE(c.non_blank);
  s->get_byte();
  EXPECT_TRUE(s->take_consumed().non_blank);
}

TEST(FileStreamErrors, AFailedOpenOrWriteKeepsItsErrno) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0777), 0);
  struct Case {
    std::string name;
    FileStream::Mode mode;
    int error;
  };
  const Case cases[] = {
      {dir.file("missing"), FileStream::TextRead, ENOENT},
      {dir.file("d"), FileStream::TextRead, EISDIR},
      {dir.file("d"), FileStream::BinaryReadWrite, EISDIR},
      {dir.file("no/such/dir"), FileStream::TextWrite, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = stream();
    s->open(c.name.c_str(), c.mode);
    EXPECT_EQ(s->error(), c.error);
  }
  if (!exists("/dev/full")) return;
  auto full = stream();
  full->open("/dev/full", FileStream::BinaryWrite);
  EXPECT_EQ(full->error(), 0);
  full->write("x", 1);
  full->close();
  EXPECT_EQ(full->error(), ENOSPC);
}

TEST(FileStreamCharset, TextIsReadAsCodePage866AndWrittenBack) {
  TempDir dir;
  // A two-byte letter split by the first refill, a sign code page 866 lacks,
  // CR LF and 0x1A after the conversion.
  std::string text(64 * 1024 - 1, 'a');
  text += "\xD0\x91\xE2\x82\xAC\r\n\x1A" "after";
  write_file(dir.file("t"), text);
  auto s = stream();
  s->open(dir.file("t").c_str(), FileStream::TextRead, "UTF-8");
  EXPECT_EQ(drain(*s), std::string(64 * 1024 - 1, 'a') + "\x81?\n");

  auto w = stream();
  w->open(dir.file("l7_out.txt").c_str(), FileStream::TextWrite, "UTF-8");
  w->write("\x81\xCD\n", 3);  // Б, a double line, a line end
  w->close();
  EXPECT_EQ(read_file(dir.file("l7_out.txt")), "\xD0\x91\xE2\x95\x90\r\n");

  auto k = stream();  // through iconv, over the start of the file
  k->open_keeping_contents(dir.file("l7_out.txt").c_str(), FileStream::TextWrite, "KOI8-R");
  k->write("\x81\n", 2);
  k->close();
  EXPECT_EQ(read_file(dir.file("l7_out.txt")), "\xE2\r\n" "\x95\x90\r\n") << "over the first three bytes";

  auto b = stream();  // binary files are never converted
  b->open(dir.file("binary.bin").c_str(), FileStream::BinaryWrite, "UTF-8");
  b->write("\x81\xCD\n", 3);
  b->close();
  EXPECT_EQ(read_file(dir.file("binary.bin")), "\x81\xCD\n");
}

// No charset, or code page 866 by any of its names: the bytes as they are.
TEST(FileStreamCharset, CodePage866ByAnyNameIsNotConverted) {
  const std::string bytes("\x81\xCD\xFF" "a\n", 5);
  for (const char* charset : {static_cast<const char*>(nullptr), "CP866", "ibm866", "866", "cp_866"}) {
    SCOPED_TRACE(charset ? charset : "no charset");
    TempDir dir;
    write_file(dir.file("t"), bytes);
    auto r = stream();
    r->open(dir.file("t").c_str(), FileStream::TextRead, charset);
    EXPECT_EQ(drain(*r), bytes);
    auto w = stream();
    w->open(dir.file("l7_out.txt").c_str(), FileStream::TextWrite, charset);
    w->write(bytes.data(), bytes.size());
    w->close();
    EXPECT_EQ(read_file(dir.file("l7_out.txt")), bytes.substr(0, 4) + "\r\n");
  }
}

// At a signal a stream hands over its whole lines converted when its charset
// is converted by table, and gives them up when only iconv converts it.
TEST(FileStreamCharset, TheSignalWriteOutConvertsOnlyByTable) {
  struct Case {
    const char* charset;
    std::string file;  // what the file holds after the write-out
  };
  const Case cases[] = {
      {"UTF-8", "\xD0\x91\r\n"},
      {"KOI8-R", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    TempDir dir;
    auto s = stream();
    s->open(dir.file("l7_out.txt").c_str(), FileStream::TextWrite, c.charset);
    s->write("\x81\nhalf", 6);
    s->write_out_whole_units();
    EXPECT_EQ(read_file(dir.file("l7_out.txt")), c.file);
  }
}
