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

// The report open on a scratch file; `written()` closes it and returns its bytes.
class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("l7_out.txt");
    ASSERT_EQ(run.report.open(path_.c_str(), nullptr, false), 0);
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

// A record's row: each field in its column, names padded, numbers after a
// blank where their column has one.
struct RowCase {
  const char* what;
  std::string section, trainer;  // at most 9 bytes, ended by a NUL in the field
  float duration, lesson_cost;
  std::int16_t sportsmen;
  std::string cells[5];  // between the bars
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.what; }

const RowCase kRows[] = {
    {"the example",
     cp("Бокс"),
     cp("Петров"),
     1.5f,
     99.99f,
     12,
     {cp("Бокс") + blanks(6), cp("Петров") + blanks(4), "1.5" + blanks(11), " 99.989998" + blanks(5),
      " 12" + blanks(10)}},
    {"an empty name and negative numbers",
     "",
     cp("Иванов И"),
     -2.5f,
     -262143.984375f,
     -32768,
     {blanks(10), cp("Иванов И") + blanks(2), "-2.5" + blanks(10), " -262143.984375", " -32768" + blanks(6)}},
    {"all zero",
     "",
     "",
     0.0f,
     0.0f,
     0,
     {blanks(10), blanks(10), "0" + blanks(13), " 0" + blanks(13), " 0" + blanks(11)}},
};

class RecordRow : public Report, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RecordRow, IsItsSixtyEightBytes) {
  const RowCase& c = GetParam();
  std::memset(&run.record, 0, sizeof run.record);
  set_text(run.record.section, c.section);
  set_text(run.record.trainer, c.trainer);
  run.record.duration = c.duration;
  run.record.lesson_cost = c.lesson_cost;
  run.record.sportsmen = c.sportsmen;
  write_row(run.report, run.record);
  std::string row = kBar;
  for (const std::string& cell : c.cells) row += cell + kBar;
  ASSERT_EQ(row.size(), 68u);
  EXPECT_EQ(written(), row + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordRow, ::testing::ValuesIn(kRows), [](const auto& info) {
  std::string name = info.param.what;
  for (char& ch : name)
    if (ch == ' ') ch = '_';
  return name;
});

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
