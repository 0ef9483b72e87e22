// The record loop on its own: what it stores, what it shows, and where a
// malformed record ends it.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "run_state.h"
#include "loading.h"
#include "record_loop_run.h"
#include "support/test_support.h"

using namespace l7;

using l7test::cp;
using l7test::LoopRun;
using l7test::run_record_loop;
using l7test::TempDir;

namespace {

// Runs the loop over `text` with fresh streams and a zero record buffer.
LoopRun run_loop(const std::string& text) {
  TempDir dir;
  // `run` outlives a test, so without this a record would start from the bytes the run before it
  // left in the buffer.
  run.record = Record{};
  return run_record_loop(dir, text);
}

// The closing border is 68 characters, one byte each after cp(), and with CR LF it adds 70 bytes
// to the report.
std::string bottom() { return cp("╚══════════╩══════════╩══════════════╩═══════════════╩═════════════╝") + "\r\n"; }

TEST(RecordLoop, StopsAtTheFirstRecordThatCannotBeReadWhole) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t stored;
    unsigned flags;
  };
  // The decimal comma stands in the first of two records and nothing is stored, so the loop ends
  // at a bad record instead of skipping to the next.
  const Case cases[] = {
      {"two whole records", cp("Бокс\nПетров\n1.5\n2.5\n3\nБег\nИванов\n1\n2\n4\n"), 2, 0},
      {"a count that is no number", cp("Бокс\nПетров\n1.5\n2.5\n3\nБег\nИванов\n1\n2\nx\nПлавание\n"), 1,
       TextSource::Failed},
      {"a decimal comma", cp("Бокс\nПетров\n1,5\n2.5\n3\nБег\nИванов\n1\n2\n4\n"), 0, TextSource::Failed},
      {"no input at all", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopRun got = run_loop(c.text);
    EXPECT_EQ(got.data.size(), c.stored * kRecordSize);
    // Two stored records give 2 * 70 + 70 = 210 bytes; with no input the border alone is left.
    EXPECT_EQ(got.report.size(), c.stored * (68 + 2) + bottom().size()) << "one row a stored record";
    EXPECT_EQ(got.report.substr(got.report.size() - bottom().size()), bottom());
    EXPECT_EQ(got.input_flags, c.flags) << "a loop that read to the end leaves the input good";
  }
}

TEST(RecordLoop, StoresTheTrimmedNamesAndTheNumbersAsRead) {
  LoopRun got = run_loop(cp("  Бокс \nПетров\t\n1.5\n99.99\n012 remark\n"));
  // This has to be an ASSERT, since the memcpy below would read past the end of shorter data.
  ASSERT_EQ(got.data.size(), kRecordSize);
  Record r;
  std::memcpy(&r, got.data.data(), kRecordSize);
  EXPECT_EQ(std::string(r.section), cp("Бокс"));
  EXPECT_EQ(std::string(r.trainer), cp("Петров"));
  EXPECT_EQ(r.duration, 1.5f);
  EXPECT_EQ(r.lesson_cost, 99.99f);
  // The digits 012 give 1 * 8 + 2 = 10, and the remark behind them does not spoil the record.
  EXPECT_EQ(r.sportsmen, 10) << "a leading 0 reads octal";
}

}  // namespace
