// The data file's kind of file: its flags through the opens, reads and
// closes, record reads (full, short, past the end, larger than the buffer),
// the records taken out of the buffer, moves, appends in whole records,
// writes in place, the bytes left as they are, failures with their errno,
// and a failed read handed to the handler.
#include "platform/record_file.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "support/test_support.h"

using namespace l7;

using l7test::exists;
using l7test::read_file;
using l7test::TempDir;
using l7test::write_file;

namespace {

// The read buffer, 4 MiB.
constexpr std::size_t kBuffer = 4 * 1024 * 1024;
constexpr std::size_t kRecord = 30;

// 1, 8, 15, ... as bytes: every position of the file is recognisable.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

// What the handler was called with; it throws, as the program's ends the run.
struct ReadFailed {
  std::string name;
  int error;
};
[[noreturn]] void throw_read_failure(const char* name, int error) { throw ReadFailed{name, error}; }

// The file holds a 64 KiB buffer of its own: keep it off the test's stack.
std::unique_ptr<RecordFile> records() { return std::make_unique<RecordFile>(kRecord); }

std::string read_record(RecordFile& f) {
  std::string rec(kRecord, '\0');
  rec.resize(f.read_bytes(rec.data(), kRecord));
  return rec;
}

// A failed open leaves the file not good, a good open clears that; an open
// file refuses a second open and keeps its own.
TEST(RecordFileState, FlagsThroughOpensAndCloses) {
  TempDir dir;
  const std::string data = pattern(2 * kRecord);
  write_file(dir.file("binary.bin"), data);
  auto f = records();
  EXPECT_EQ(f->open(dir.file("missing").c_str(), RecordFile::Read, false, throw_read_failure), ENOENT);
  EXPECT_FALSE(f->good());
  EXPECT_FALSE(f->is_open());
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0777), 0);
  EXPECT_EQ(f->open(dir.file("d").c_str(), RecordFile::Update, false, throw_read_failure), EISDIR);
  EXPECT_FALSE(f->good());

  ASSERT_EQ(f->open(dir.file("binary.bin").c_str(), RecordFile::Read, false, throw_read_failure), 0);
  EXPECT_TRUE(f->good());
  EXPECT_EQ(f->open(dir.file("second").c_str(), RecordFile::Create, false, throw_read_failure), EBUSY);
  EXPECT_FALSE(exists(dir.file("second")));
  EXPECT_FALSE(f->good());
  f->clear_end_and_failed();
  EXPECT_EQ(read_record(*f), data.substr(0, kRecord)) << "still the first file";

  char rest[100];
  EXPECT_EQ(f->read_bytes(rest, sizeof rest), kRecord);
  EXPECT_FALSE(f->good());
  f->close();
  EXPECT_TRUE(f->good()) << "a close clears the flags of an exhausted file";
  EXPECT_FALSE(f->is_open());
  f->close();
  EXPECT_FALSE(f->good()) << "a close when not open fails";
}

TEST(RecordFileRead, FullShortAndEndReads) {
  TempDir dir;
  const std::string data = pattern(70);  // two records and a 10-byte piece
  write_file(dir.file("binary.bin"), data);
  auto f = records();
  ASSERT_EQ(f->open(dir.file("binary.bin").c_str(), RecordFile::Read, false, throw_read_failure), 0);
  char rec[kRecord];

  EXPECT_EQ(f->read_bytes(rec, kRecord), kRecord);
  EXPECT_EQ(std::string(rec, kRecord), data.substr(0, 30));
  EXPECT_TRUE(f->good());
  EXPECT_EQ(f->read_bytes(rec, kRecord), kRecord);
  EXPECT_EQ(std::string(rec, kRecord), data.substr(30, 30));
  EXPECT_TRUE(f->good());

  std::memset(rec, 'Q', sizeof rec);
  EXPECT_EQ(f->read_bytes(rec, kRecord), 10u);  // the short piece: its bytes land, the rest stays
  EXPECT_EQ(std::string(rec, 10), data.substr(60, 10));
  EXPECT_EQ(std::string(rec + 10, 20), std::string(20, 'Q'));
  EXPECT_FALSE(f->good());

  std::memset(rec, 'R', sizeof rec);
  EXPECT_EQ(f->read_bytes(rec, kRecord), 0u);  // not good: nothing is read, the buffer is untouched
  EXPECT_EQ(std::string(rec, kRecord), std::string(kRecord, 'R'));
}

// Reading to the end of a file of whole records: the last whole record
// leaves the file good, the read after it (nothing left at all) does not
// and leaves the buffer alone. A move keeps that; once the flags are
// cleared, the move to the start reads the first record again.
TEST(RecordFileRead, PastTheLastRecordThenBackToTheStart) {
  for (std::size_t count : {2u, 1u}) {
    SCOPED_TRACE(std::to_string(count) + " records");
    TempDir dir;
    const std::string data = pattern(kRecord * count);
    write_file(dir.file("binary.bin"), data);
    auto f = records();
    ASSERT_EQ(f->open(dir.file("binary.bin").c_str(), RecordFile::Read, false, throw_read_failure), 0);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_TRUE(f->more());
      EXPECT_EQ(read_record(*f), data.substr(kRecord * i, kRecord));
      EXPECT_TRUE(f->good()) << "after record " << i;
    }
    EXPECT_FALSE(f->more());
    EXPECT_TRUE(f->good()) << "asking is no read";
    char rec[kRecord];
    std::memset(rec, 'Q', sizeof rec);
    EXPECT_EQ(f->read_bytes(rec, kRecord), 0u);  // nothing left at all
    EXPECT_FALSE(f->good());
    EXPECT_EQ(std::string(rec, kRecord), std::string(kRecord, 'Q'));

    f->seek(0);
    EXPECT_FALSE(f->good());
    EXPECT_EQ(read_record(*f), "");
    f->clear_end_and_failed();  // what the search by trainer does before each query
    f->seek(0);
    EXPECT_EQ(read_record(*f), data.substr(0, kRecord));
    EXPECT_TRUE(f->good());
  }
}

// Records taken out of the read buffer in place, then read as usual: both
// take the same bytes, in order.
TEST(RecordFileRead, RecordsTakenOutOfTheBuffer) {
  TempDir dir;
  const std::string data = pattern(kRecord * 10);
  write_file(dir.file("binary.bin"), data);
  auto f = records();
  ASSERT_EQ(f->open(dir.file("binary.bin").c_str(), RecordFile::Read, false, throw_read_failure), 0);
  std::size_t n = 0;
  f->buffered(&n);
  EXPECT_EQ(n, 0u) << "nothing read yet";
  ASSERT_TRUE(f->more());
  const unsigned char* at = f->buffered(&n);
  ASSERT_EQ(n, data.size());
  EXPECT_EQ(std::memcmp(at, data.data(), n), 0);
  f->skip_buffered(3 * kRecord);
  EXPECT_EQ(read_record(*f), data.substr(3 * kRecord, kRecord));
  at = f->buffered(&n);
  EXPECT_EQ(n, 6 * kRecord);
  EXPECT_EQ(std::memcmp(at, data.data() + 4 * kRecord, n), 0);
}

// Large transfers skip the buffer: what was read ahead comes first, the rest
// straight from the file, and the position is where the reads ended.
TEST(RecordFileRead, TransfersOfABufferAndMore) {
  TempDir dir;
  const std::size_t size = 3 * kBuffer;
  const std::string data = pattern(size);
  write_file(dir.file("binary.bin"), data);
  auto f = records();
  ASSERT_EQ(f->open(dir.file("binary.bin").c_str(), RecordFile::Read, false, throw_read_failure), 0);
  std::string got = read_record(*f);  // fills the buffer far ahead
  std::string big(2 * kBuffer + 100, '\0');  // more than a buffer beyond what was read ahead
  EXPECT_EQ(f->read_bytes(big.data(), big.size()), big.size());
  EXPECT_TRUE(f->good());
  std::string rest(kBuffer, '\0');
  const std::size_t left = size - big.size() - kRecord;
  EXPECT_EQ(f->read_bytes(rest.data(), rest.size()), left) << "the end of the file";
  EXPECT_FALSE(f->good());
  rest.resize(left);
  EXPECT_TRUE(got + big + rest == data) << "the bytes differ";
}

// CR, LF and 0x1A are bytes like any other, read and written.
TEST(RecordFileBytes, LeftAsTheyAre) {
  TempDir dir;
  const std::string bytes("a\r\nb\rc\x1A" "d\n\r\r\n\x1A" "efghijklmnopqrstuv", kRecord);
  auto w = records();
  ASSERT_EQ(w->open(dir.file("binary.bin").c_str(), RecordFile::Create, false, throw_read_failure), 0);
  w->write(bytes.data(), bytes.size());
  w->close();
  EXPECT_TRUE(w->good());
  EXPECT_EQ(read_file(dir.file("binary.bin")), bytes);
  auto r = records();
  ASSERT_EQ(r->open(dir.file("binary.bin").c_str(), RecordFile::Read, false, throw_read_failure), 0);
  EXPECT_EQ(read_record(*r), bytes);
  EXPECT_EQ(r->file_size(), static_cast<std::int64_t>(kRecord));
}

// Create writes from the start of the file, whose contents stay until it
// is emptied; Append writes from the end found at its open, or from where
// append_at() put it, and says where its records end.
TEST(RecordFileWrite, CreateAndAppend) {
  TempDir dir;
  const std::string path = dir.file("binary.bin");
  const std::string old = pattern(3 * kRecord);
  write_file(path, old);
  auto f = records();
  ASSERT_EQ(f->open(path.c_str(), RecordFile::Create, false, throw_read_failure), 0);
  EXPECT_EQ(read_file(path), old);
  f->write(std::string(kRecord, 'C').data(), kRecord);
  f->close();
  EXPECT_EQ(read_file(path), std::string(kRecord, 'C') + old.substr(kRecord)) << "over the first record";

  ASSERT_EQ(f->open(path.c_str(), RecordFile::Create, false, throw_read_failure), 0);
  EXPECT_TRUE(f->truncate());
  f->write(old.data(), kRecord);
  f->close();
  EXPECT_EQ(read_file(path), old.substr(0, kRecord));

  EXPECT_EQ(f->written_end(), static_cast<std::int64_t>(kRecord));

  ASSERT_EQ(f->open(path.c_str(), RecordFile::Append, false, throw_read_failure), 0);
  EXPECT_EQ(f->written_end(), static_cast<std::int64_t>(kRecord));
  f->write(std::string(kRecord, 'A').data(), kRecord);
  f->write(std::string(kRecord, 'B').data(), kRecord);
  f->close();
  EXPECT_TRUE(f->good());
  EXPECT_FALSE(f->write_failed());
  EXPECT_EQ(read_file(path), old.substr(0, kRecord) + std::string(kRecord, 'A') + std::string(kRecord, 'B'));
  EXPECT_EQ(f->written_end(), static_cast<std::int64_t>(3 * kRecord)) << "kept after the close";

  ASSERT_EQ(f->open(path.c_str(), RecordFile::Append, false, throw_read_failure), 0);
  EXPECT_TRUE(f->append_at(kRecord));
  f->write(std::string(kRecord, 'D').data(), kRecord);
  f->close();
  EXPECT_EQ(read_file(path), old.substr(0, kRecord) + std::string(kRecord, 'D') + std::string(kRecord, 'B'));
  EXPECT_EQ(f->written_end(), static_cast<std::int64_t>(2 * kRecord));

  ASSERT_EQ(f->open(path.c_str(), RecordFile::Read, false, throw_read_failure), 0);
  EXPECT_EQ(f->written_end(), -1);
  EXPECT_FALSE(f->append_at(0)) << "a file that is read";
  f->close();
}

// Another program that adds to the file while the records are pending,
// whether they go out from here or from a writing thread, moves none of
// them: they land at the offset the append was given, over its bytes.
TEST(RecordFileWrite, AnAppendKeepsItsOffsetWhateverTheFileBecomes) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "writing thread" : "calling thread");
    TempDir dir;
    const std::string path = dir.file("binary.bin");
    const std::string old = pattern(2 * kRecord);
    write_file(path, old);
    auto f = records();
    ASSERT_EQ(f->open(path.c_str(), RecordFile::Append, background, throw_read_failure), 0);
    ASSERT_TRUE(f->append_at(2 * kRecord));
    const std::string added = pattern(3 * kRecord);
    f->write(added.data(), kRecord);
    {
      std::ofstream other(path, std::ios::binary | std::ios::app);
      other << "12345";
    }
    f->write(added.data() + kRecord, 2 * kRecord);
    f->close();
    EXPECT_FALSE(f->write_failed());
    EXPECT_EQ(read_file(path), old + added);
  }
}

// A file size limit that each kind of write runs into: the file is cut
// back to the whole records before it, at the close, or at a signal's
// write-out when that is what failed.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);  // the write fails instead, as in the program
    getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before_); }

 private:
  rlimit before_;
};

TEST(RecordFileErrors, AFailedWriteLeavesWholeRecords) {
  enum End { Close, Signal };
  struct Case {
    const char* what;
    RecordFile::Mode mode;
    bool background;
    std::size_t before;  // bytes in the file before the open
    End end;
  };
  const Case cases[] = {
      {"created", RecordFile::Create, false, 0, Close},
      {"created through a writing thread", RecordFile::Create, true, 0, Close},
      {"appended", RecordFile::Append, false, 2 * kRecord, Close},
      {"appended through a writing thread", RecordFile::Append, true, 2 * kRecord, Close},
      {"written in place past the end", RecordFile::Update, false, 2 * kRecord, Close},
      {"written out at a signal", RecordFile::Create, false, 0, Signal},
      {"appended, written out at a signal", RecordFile::Append, false, 2 * kRecord, Signal},
  };
  const std::size_t limit = 4 * kRecord + 17;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("binary.bin");
    const std::string old = pattern(c.before);
    write_file(path, old);
    const std::string added = pattern(6 * kRecord);
    auto f = records();
    FileSizeLimit held(limit);
    ASSERT_EQ(f->open(path.c_str(), c.mode, c.background, throw_read_failure), 0);
    if (c.mode == RecordFile::Update)
      f->write_at(static_cast<std::int64_t>(4 * kRecord), added.data(), kRecord);
    else
      f->write(added.data(), added.size());
    if (c.end == Signal) {
      f->write_out_at_signal();
      std::string got = read_file(path);
      EXPECT_EQ(got, (old + added).substr(0, 4 * kRecord)) << "cut to " << got.size() << " bytes";
      continue;
    }
    f->close();
    EXPECT_TRUE(f->write_failed());
    EXPECT_EQ(f->error(), EFBIG);
    std::string got = read_file(path);
    // In place: the record begun past the end goes, the hole before it stays.
    std::string want = c.mode == RecordFile::Update ? old + std::string(2 * kRecord, '\0')
                                                    : (old + added).substr(0, 4 * kRecord);
    EXPECT_EQ(got, want) << "cut to " << got.size() << " bytes";
  }
}

// A refused move fails the file, and a failed file writes nothing; a file
// that did not open moves nowhere and stays bad once the others are cleared.
TEST(RecordFileWrite, AMoveThatIsRefusedFailsTheFile) {
  TempDir dir;
  const std::string path = dir.file("binary.bin");
  write_file(path, pattern(60));
  auto f = records();
  ASSERT_EQ(f->open(path.c_str(), RecordFile::Append, false, throw_read_failure), 0);
  f->seek(-1);  // before the start of the file
  EXPECT_FALSE(f->good());
  f->write("x", 1);
  f->write_at(0, "y", 1);
  f->close();
  EXPECT_EQ(read_file(path), pattern(60));

  auto bad = records();
  EXPECT_NE(bad->open(dir.file("missing").c_str(), RecordFile::Read, false, throw_read_failure), 0);
  bad->seek(0);
  bad->clear_end_and_failed();
  EXPECT_FALSE(bad->good());
}

// A write in place (the correction's): the bytes land at the offset at once
// and the position stays where the reads left it, while a move drops what
// was read ahead, so that the record is read back as written.
TEST(RecordFileWrite, AWriteInPlace) {
  TempDir dir;
  const std::string path = dir.file("binary.bin");
  const std::string data = pattern(300);  // the first read reads far ahead of the record
  write_file(path, data);
  auto f = records();
  ASSERT_EQ(f->open(path.c_str(), RecordFile::Update, false, throw_read_failure), 0);
  EXPECT_EQ(read_record(*f), data.substr(0, 30));
  EXPECT_EQ(read_record(*f), data.substr(30, 30));
  const std::string repl(kRecord, 'X');
  f->write_at(30, repl.data(), kRecord);
  EXPECT_EQ(read_file(path).substr(30, 30), repl) << "in the file before the close";
  EXPECT_EQ(read_record(*f), data.substr(60, 30)) << "reading goes on behind the rewritten record";
  f->seek(30);
  EXPECT_EQ(read_record(*f), repl);
  char at[kRecord];
  EXPECT_EQ(f->read_at(30, at, kRecord), static_cast<std::int64_t>(kRecord));
  EXPECT_EQ(std::string(at, kRecord), repl);
  EXPECT_TRUE(f->good());
  f->close();
  std::string want = data;
  want.replace(30, 30, repl);
  EXPECT_EQ(read_file(path), want);  // same length, only bytes 30..59 changed
}

// A full device: an append found at the close, a write in place at once;
// either makes the file bad, keeps ENOSPC and writes nothing more.
TEST(RecordFileErrors, AFullDeviceFailsTheFileWithItsErrno) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto f = records();
  ASSERT_EQ(f->open("/dev/full", RecordFile::Create, false, throw_read_failure), 0);
  f->write(pattern(kRecord).data(), kRecord);
  EXPECT_FALSE(f->write_failed());
  EXPECT_EQ(f->error(), 0);
  f->close();
  EXPECT_TRUE(f->write_failed());
  EXPECT_EQ(f->error(), ENOSPC);
  EXPECT_FALSE(f->good());

  ASSERT_EQ(f->open("/dev/full", RecordFile::Update, false, throw_read_failure), 0);
  f->write_at(0, "ABC", 3);
  EXPECT_FALSE(f->good());
  EXPECT_TRUE(f->write_failed());
  EXPECT_EQ(f->error(), ENOSPC);
  f->close();
  EXPECT_TRUE(f->write_failed());
}

// What one open's writes did is no concern of the next: a file read after a
// failed write reads, closes and says nothing failed.
TEST(RecordFileErrors, ANewOpenStartsWithoutTheLastFailure) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  write_file(dir.file("binary.bin"), pattern(kRecord));
  for (RecordFile::Mode mode : {RecordFile::Read, RecordFile::Update, RecordFile::Append}) {
    SCOPED_TRACE(mode);
    auto f = records();
    ASSERT_EQ(f->open("/dev/full", RecordFile::Create, false, throw_read_failure), 0);
    f->write(pattern(kRecord).data(), kRecord);
    f->close();
    ASSERT_TRUE(f->write_failed());
    ASSERT_EQ(f->open(dir.file("binary.bin").c_str(), mode, false, throw_read_failure), 0);
    EXPECT_FALSE(f->write_failed());
    EXPECT_EQ(f->error(), 0);
    f->close();
    EXPECT_TRUE(f->good());
    EXPECT_FALSE(f->write_failed());
  }
}

// At a signal the pending whole records go to the file, nothing of the
// unfinished one.
TEST(RecordFileWrite, TheSignalWriteOutHandsOverWholeRecords) {
  TempDir dir;
  const std::string path = dir.file("binary.bin");
  auto f = records();
  ASSERT_EQ(f->open(path.c_str(), RecordFile::Create, false, throw_read_failure), 0);
  const std::string bytes = pattern(2 * kRecord + 17);
  f->write(bytes.data(), bytes.size());
  f->write_out_at_signal();
  EXPECT_EQ(read_file(path), bytes.substr(0, 2 * kRecord));
}

// A read the file refuses calls the handler with the file's name and the
// errno, and leaves the file bad. The memory of the process at offset 0 is
// never mapped: reading it fails.
TEST(RecordFileErrors, AFailedReadCallsTheHandler) {
  const char* name = "/proc/self/mem";
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "a transfer past the buffer" : "through the buffer");
    auto f = records();
    ASSERT_EQ(f->open(name, RecordFile::Read, false, throw_read_failure), 0);
    std::string rec(large ? 2 * kBuffer : kRecord, '\0');
    try {
      f->read_bytes(rec.data(), rec.size());
      ADD_FAILURE() << "the read did not fail";
    } catch (const ReadFailed& failed) {
      EXPECT_EQ(failed.name, name);
      EXPECT_EQ(failed.error, EIO);
    }
    EXPECT_FALSE(f->good());
    f->clear_end_and_failed();
    EXPECT_FALSE(f->good()) << "bad";
  }
  // Held, the failure ends the data as its end would and is kept for the
  // reader, who tells it where it belongs.
  auto h = records();
  ASSERT_EQ(h->open(name, RecordFile::Read, false, throw_read_failure), 0);
  h->hold_read_failures(true);
  EXPECT_FALSE(h->more());
  EXPECT_EQ(h->held_read_error(), EIO);
  EXPECT_FALSE(h->good());
  h->hold_read_failures(false);
  try {
    h->tell_read_failure(h->held_read_error());
  } catch (const ReadFailed& failed) {
    EXPECT_EQ(failed.name, name);
    EXPECT_EQ(failed.error, EIO);
  }
  auto w = records();  // a file only written is not read either
  TempDir dir;
  const std::string written = dir.file("binary.bin");  // the file keeps the name it was opened by
  ASSERT_EQ(w->open(written.c_str(), RecordFile::Create, false, throw_read_failure), 0);
  EXPECT_THROW(w->more(), ReadFailed);
}

}  // namespace
