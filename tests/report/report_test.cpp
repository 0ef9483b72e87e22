// The report table: its head and bottom lines and the row of a run.record, as
// bytes in the report file.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "run_state.h"
#include "report.h"
#include "table_row.h"

using namespace l7;

using l7test::cp;
using l7test::read_file;
using l7test::TempDir;

namespace {

// The report stream open on a scratch file; `written()` closes it and returns its bytes.
class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("l7_out.txt");
    run.report.open(path_.c_str(), FileStream::TextWrite);
    ASSERT_FALSE(run.report.unusable());
    saved_ = run.record;
  }
  void TearDown() override {
    if (run.report.is_open()) run.report.close();
    run.record = saved_;
  }
  std::string written() {
    run.report.close();
    return read_file(path_);
  }
  void set_text(char* field, const std::string& bytes) {
    ASSERT_LT(bytes.size(), 10u);
    std::memcpy(field, bytes.c_str(), bytes.size() + 1);
  }

  TempDir dir_;
  std::string path_;
  Record saved_;
};

std::string blanks(std::size_t n) { return std::string(n, ' '); }

const std::string kBar = cp("║");

TEST_F(Report, TheExampleRowIsItsSixtyEightBytes) {
  set_text(run.record.section, cp("Бокс"));
  set_text(run.record.trainer, cp("Петров"));
  run.record.duration = 1.5f;
  run.record.lesson_cost = 99.99f;
  run.record.sportsmen = 12;
  write_row(run.report, run.record);
  std::string row = kBar + cp("Бокс") + blanks(6) + kBar + cp("Петров") + blanks(4) + kBar + "1.5" + blanks(11) +
                    kBar + " " + "99.989998" + blanks(5) + kBar + " " + "12" + blanks(10) + kBar;
  ASSERT_EQ(row.size(), 68u);
  EXPECT_EQ(written(), row + "\r\n");
}

TEST_F(Report, EmptyNameAndNegativeNumbersStayInsideTheirColumns) {
  set_text(run.record.section, "");
  set_text(run.record.trainer, cp("Иванов И"));
  run.record.duration = -2.5f;
  run.record.lesson_cost = -262143.984375f;
  run.record.sportsmen = -32768;
  write_row(run.report, run.record);
  std::string row = kBar + blanks(10) + kBar + cp("Иванов И") + blanks(2) + kBar + "-2.5" + blanks(10) + kBar +
                    " -262143.984375" + kBar + " -32768" + blanks(6) + kBar;
  ASSERT_EQ(row.size(), 68u);
  EXPECT_EQ(written(), row + "\r\n");
}

TEST_F(Report, AnAllZeroRecord) {
  std::memset(&run.record, 0, sizeof run.record);
  write_row(run.report, run.record);
  std::string row = kBar + blanks(10) + kBar + blanks(10) + kBar + "0" + blanks(13) + kBar + " 0" + blanks(13) +
                    kBar + " 0" + blanks(11) + kBar;
  ASSERT_EQ(row.size(), 68u);
  EXPECT_EQ(written(), row + "\r\n");
}

// A record from a foreign data file whose text fields have no NUL: each
// field ends at its tenth byte. The numbers have no zero byte either, so a
// read past the field would show in the row (and past run.record, under the
// address sanitizer).
TEST_F(Report, AFieldWithoutTerminatorEndsAtItsTenthByte) {
  std::memcpy(run.record.section, "ABCDEFGHIJ", 10);
  std::memcpy(run.record.trainer, "KLMNOPQRST", 10);
  run.record.duration = 99.99f;       // 0x42C7FAE1
  run.record.lesson_cost = 1234.5678f;    // 0x449A522B
  run.record.sportsmen = 0x4141;      // 16705
  write_row(run.report, run.record);
  std::string row = kBar + "ABCDEFGHIJ" + kBar + "KLMNOPQRST" + kBar + "99.989998" + blanks(5) + kBar + " " +
                    "1234.567749" + blanks(3) + kBar + " 16705" + blanks(7) + kBar;
  ASSERT_EQ(row.size(), 68u);
  EXPECT_EQ(written(), row + "\r\n");
}

// A foreign data file's name may hold line feeds and carriage returns: the
// report stores each line feed as CR LF, as every line feed it writes, and
// the rest of the row keeps its place after them. The longest such row fits
// the room the row pool gives a row.
TEST_F(Report, LineFeedsInANameBecomeCrLf) {
  std::memcpy(run.record.section, "a\nb\r\n\0", 7);
  std::memcpy(run.record.trainer, "\n\n\n\n\n\n\n\n\n\n", 10);
  run.record.duration = 1.0f;
  run.record.lesson_cost = 2.0f;
  run.record.sportsmen = 3;
  write_row(run.report, run.record);
  std::string row = kBar + "a\r\nb\r\r\n" + blanks(5) + kBar + std::string(10 * 2, '\0') + kBar + "1" + blanks(13) +
                    kBar + " 2" + blanks(13) + kBar + " 3" + blanks(11) + kBar + "\r\n";
  for (std::size_t i = 0; i < 10; ++i) row.replace(row.find(std::string(2, '\0')), 2, "\r\n");
  EXPECT_EQ(row.size(), 68u + 12u + 2u);
  EXPECT_LE(row.size(), kMostStoredRowSize);
  EXPECT_EQ(written(), row);
}

TEST_F(Report, TheHeadAndTheBottomInCodePage866) {
  const std::string lines[6] = {
      "                        Спортивные секции                            ",
      "╔══════════╦══════════╦══════════════╦═══════════════╦═════════════╗",
      "║ Название ║   ФИО    ║ Длительность ║    Стоимость  ║ Количество  ║",
      "║  секции  ║  Тренера ║  Тренировки  ║ одного занятия║ Спортсменов ║",
      "╠══════════╬══════════╬══════════════╬═══════════════╬═════════════╣",
      "╚══════════╩══════════╩══════════════╩═══════════════╩═════════════╝"};
  write_table_head(run.report);
  write_head_without_title_flushing_lines(run.report);
  write_table_end(run.report);
  std::string expect;
  for (int i = 0; i < 5; ++i) expect += cp(lines[i]) + "\r\n";
  for (int i = 1; i < 5; ++i) expect += cp(lines[i]) + "\r\n";
  expect += cp(lines[5]) + "\r\n";
  std::string got = written();
  EXPECT_EQ(got, expect);
  // The box characters as bytes, whatever the test's own table says.
  EXPECT_EQ(got.substr(71, 2), "\xC9\xCD");
  EXPECT_EQ(got[141], '\xBA');
  EXPECT_EQ(got.substr(got.size() - 4, 4), "\xCD\xBC\r\n");
}

TEST_F(Report, TheTableEndReachesTheFileAtOnce) {
  run.record = Record{};
  write_row(run.report, run.record);
  write_table_end(run.report);
  std::string on_disk = read_file(path_);  // while the report is still open
  EXPECT_EQ(on_disk.size(), 2 * (68 + 2u));
  EXPECT_EQ(written(), on_disk);
}

}  // namespace
