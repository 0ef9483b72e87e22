// The report's kind of file: opened with its contents kept until it is
// emptied, text mode on every write but those already in the file's form,
// the charset of the file (by table or through iconv), whole lines at a
// signal, and failures with their errno.
#include "platform/text_output.h"

#include <cerrno>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

using namespace l7;

using l7test::exists;
using l7test::read_file;
using l7test::TempDir;
using l7test::write_file;

namespace {

// The output holds a 64 KiB buffer of its own: keep it off the test's stack.
std::unique_ptr<TextOutput> output() { return std::make_unique<TextOutput>(); }

TEST(TextOutputOpen, KeepsTheContentsUntilEmptied) {
  TempDir dir;
  const std::string path = dir.file("l7_out.txt");
  write_file(path, "old contents\r\n");
  auto t = output();
  ASSERT_EQ(t->open(path.c_str(), nullptr, false), 0);
  EXPECT_EQ(read_file(path), "old contents\r\n");
  EXPECT_EQ(t->open(dir.file("second").c_str(), nullptr, false), EBUSY);
  EXPECT_FALSE(exists(dir.file("second")));
  EXPECT_TRUE(t->truncate());
  t->write("new\n", 4);
  t->close();
  EXPECT_FALSE(t->is_open());
  EXPECT_FALSE(t->write_failed());
  EXPECT_EQ(read_file(path), "new\r\n");

  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0777), 0);
  EXPECT_EQ(t->open(dir.file("d").c_str(), nullptr, false), EISDIR);
  EXPECT_EQ(t->open(dir.file("no/such/dir").c_str(), nullptr, false), ENOENT);
  EXPECT_FALSE(t->is_open());
}

// Text goes through text mode; bytes in the file's form and shared pieces
// go as they are, all in the order written.
TEST(TextOutputWrite, TextModeOnTextOnly) {
  TempDir dir;
  const std::string path = dir.file("l7_out.txt");
  auto t = output();
  ASSERT_EQ(t->open(path.c_str(), nullptr, false), 0);
  const std::string text("a\nb\rc\r\n\n", 8);
  t->write(text.data(), text.size());
  t->write_as_stored("as\nstored\r\n", 11);
  const std::string shared = "shared\n";
  TextOutput::Ticket ticket = t->write_shared(shared.data(), shared.size());
  EXPECT_TRUE(t->is_written(ticket));
  t->write("end\n", 4);
  t->close();
  EXPECT_EQ(read_file(path), "a\r\nb\rc\r\r\n\r\n" "as\nstored\r\n" "shared\n" "end\r\n");
}

// One write of many lines, past the pieces text mode goes through and past
// the buffer, with line feeds at every place of a piece.
TEST(TextOutputWrite, ManyLineFeedsInOneWrite) {
  TempDir dir;
  const std::string path = dir.file("l7_out.txt");
  std::string text, expect;
  for (int i = 0; i < 1500000; ++i) {
    const std::string line(static_cast<std::size_t>(i % 7), 'a');
    text += line + "\n";
    expect += line + "\r\n";
  }
  auto t = output();
  ASSERT_EQ(t->open(path.c_str(), nullptr, false), 0);
  t->write(text.data(), text.size());
  t->close();
  EXPECT_TRUE(read_file(path) == expect) << "the files differ";
}

// A full device: found at a flush, or only at the close; the errno stays.
TEST(TextOutputErrors, AFullDeviceFailsTheOutput) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (bool flushed : {true, false}) {
    SCOPED_TRACE(flushed ? "flushed" : "found at the close");
    auto t = output();
    ASSERT_EQ(t->open("/dev/full", nullptr, false), 0);
    t->write("line\n", 5);
    EXPECT_FALSE(t->write_failed());
    EXPECT_EQ(t->error(), 0);
    if (flushed) {
      t->flush();
      EXPECT_TRUE(t->write_failed());
    }
    t->close();
    EXPECT_TRUE(t->write_failed());
    EXPECT_EQ(t->error(), ENOSPC);
    ASSERT_EQ(t->open("/dev/null", nullptr, false), 0);
    EXPECT_FALSE(t->write_failed()) << "a new open starts without it";
    EXPECT_EQ(t->error(), 0);
    t->close();
  }
}

// Code page 866 text stored in the file's charset: by table (UTF-8), or
// through iconv (KOI8-R, here over the start of a file whose contents the
// open kept); text mode comes first.
TEST(TextOutputCharset, TextIsStoredInTheFilesCharset) {
  TempDir dir;
  const std::string path = dir.file("l7_out.txt");
  auto w = output();
  ASSERT_EQ(w->open(path.c_str(), "UTF-8", false), 0);
  w->write("\x81\xCD\n", 3);  // Б, a double line, a line end
  w->close();
  EXPECT_EQ(read_file(path), "\xD0\x91\xE2\x95\x90\r\n");

  ASSERT_EQ(w->open(path.c_str(), "KOI8-R", false), 0);
  w->write("\x81\n", 2);
  w->close();
  EXPECT_EQ(read_file(path), "\xE2\r\n" "\x95\x90\r\n") << "over the first three bytes";
}

// No charset, or code page 866 by any of its names: the bytes as they are.
TEST(TextOutputCharset, CodePage866ByAnyNameIsNotConverted) {
  const std::string bytes("\x81\xCD\xFF" "a\n", 5);
  for (const char* charset : {static_cast<const char*>(nullptr), "CP866", "ibm866", "866", "cp_866"}) {
    SCOPED_TRACE(charset ? charset : "no charset");
    TempDir dir;
    auto w = output();
    ASSERT_EQ(w->open(dir.file("l7_out.txt").c_str(), charset, false), 0);
    w->write(bytes.data(), bytes.size());
    w->close();
    EXPECT_EQ(read_file(dir.file("l7_out.txt")), bytes.substr(0, 4) + "\r\n");
  }
}

// At a signal the output hands over its whole lines, converted when its
// charset is converted by table, and gives them up when only iconv converts
// it.
TEST(TextOutputCharset, TheSignalWriteOutConvertsOnlyByTable) {
  struct Case {
    const char* charset;
    std::string file;  // what the file holds after the write-out
  };
  const Case cases[] = {
      {nullptr, "\x81\r\n"},
      {"UTF-8", "\xD0\x91\r\n"},
      {"KOI8-R", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset ? c.charset : "no charset");
    TempDir dir;
    auto t = output();
    ASSERT_EQ(t->open(dir.file("l7_out.txt").c_str(), c.charset, false), 0);
    t->write("\x81\nhalf", 6);
    t->write_out_at_signal();
    EXPECT_EQ(read_file(dir.file("l7_out.txt")), c.file);
  }
}

}  // namespace
