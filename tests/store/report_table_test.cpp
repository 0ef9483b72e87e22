// The report table: the six constant lines, the table head and the row of
// the record buffer, as bytes in the report file.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/test_support.h"
#include "store.h"

using l7test::cp;
using l7test::read_file;
using l7test::TempDir;

namespace {

// The report stream open on a scratch file; `report()` closes it and returns its bytes.
class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("l7_out.txt");
    fout.open(path_.c_str(), FileStream::TextWrite);
    ASSERT_FALSE(fout.unusable());
    saved_ = st;
  }
  void TearDown() override {
    if (fout.is_open()) fout.close();
    st = saved_;
  }
  std::string report() {
    fout.close();
    return read_file(path_);
  }
  void set_text(char* field, const std::string& bytes) {
    ASSERT_LT(bytes.size(), 10u);
    std::memcpy(field, bytes.c_str(), bytes.size() + 1);
  }

  TempDir dir_;
  std::string path_;
  stud saved_;
};

std::string blanks(std::size_t n) { return std::string(n, ' '); }

const std::string kBar = cp("║");

TEST_F(Report, TheExampleRowIsItsSixtyEightBytes) {
  set_text(st.s_name, cp("Бокс"));
  set_text(st.FN_trainer, cp("Петров"));
  st.delay_tr = 1.5f;
  st.cost_ts = 99.99f;
  st.sprtmen_q = 12;
  stud before = st;
  p();
  EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0) << "the row leaves st as it was";
  std::string row = kBar + cp("Бокс") + blanks(6) + kBar + cp("Петров") + blanks(4) + kBar + "1.5" + blanks(11) +
                    kBar + " " + "99.989998" + blanks(5) + kBar + " " + "12" + blanks(10) + kBar;
  ASSERT_EQ(row.size(), 68u);
  EXPECT_EQ(report(), row + "\r\n");
}

TEST_F(Report, EmptyNameAndNegativeNumbersStayInsideTheirColumns) {
  set_text(st.s_name, "");
  set_text(st.FN_trainer, cp("Иванов И"));
  st.delay_tr = -2.5f;
  st.cost_ts = -262143.984375f;
  st.sprtmen_q = -32768;
  p();
  std::string row = kBar + blanks(10) + kBar + cp("Иванов И") + blanks(2) + kBar + "-2.5" + blanks(10) + kBar +
                    " -262143.984375" + kBar + " -32768" + blanks(6) + kBar;
  ASSERT_EQ(row.size(), 68u);
  EXPECT_EQ(report(), row + "\r\n");
}

TEST_F(Report, AnAllZeroRecord) {
  std::memset(&st, 0, sizeof st);
  p();
  std::string row = kBar + blanks(10) + kBar + blanks(10) + kBar + "0" + blanks(13) + kBar + " 0" + blanks(13) +
                    kBar + " 0" + blanks(11) + kBar;
  ASSERT_EQ(row.size(), 68u);
  EXPECT_EQ(report(), row + "\r\n");
}

// A record from a foreign data file whose text fields have no NUL: each
// field ends at its tenth byte. The numbers have no zero byte either, so a
// read past the field would show in the row (and past st, under the
// address sanitizer).
TEST_F(Report, AFieldWithoutTerminatorEndsAtItsTenthByte) {
  std::memcpy(st.s_name, "ABCDEFGHIJ", 10);
  std::memcpy(st.FN_trainer, "KLMNOPQRST", 10);
  st.delay_tr = 99.99f;       // 0x42C7FAE1
  st.cost_ts = 1234.5678f;    // 0x449A522B
  st.sprtmen_q = 0x4141;      // 16705
  p();
  std::string row = kBar + "ABCDEFGHIJ" + kBar + "KLMNOPQRST" + kBar + "99.989998" + blanks(5) + kBar + " " +
                    "1234.567749" + blanks(3) + kBar + " 16705" + blanks(7) + kBar;
  ASSERT_EQ(row.size(), 68u);
  EXPECT_EQ(report(), row + "\r\n");
  EXPECT_EQ(field_len(st.FN_trainer, sizeof st.FN_trainer), 10u);
  EXPECT_TRUE(field_equals(st.FN_trainer, sizeof st.FN_trainer, "KLMNOPQRST"));
  EXPECT_FALSE(field_equals(st.FN_trainer, sizeof st.FN_trainer, "KLMNOPQRS"));
  EXPECT_FALSE(field_equals(st.FN_trainer, sizeof st.FN_trainer, "KLMNOPQRSTU"));
}

TEST_F(Report, TheHeadIsTheFirstFiveLinesInCodePage866) {
  const std::string lines[6] = {
      "                        Спортивные секции                            ",
      "╔══════════╦══════════╦══════════════╦═══════════════╦═════════════╗",
      "║ Название ║   ФИО    ║ Длительность ║    Стоимость  ║ Количество  ║",
      "║  секции  ║  Тренера ║  Тренировки  ║ одного занятия║ Спортсменов ║",
      "╠══════════╬══════════╬══════════════╬═══════════════╬═════════════╣",
      "╚══════════╩══════════╩══════════════╩═══════════════╩═════════════╝"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(std::string(header[i]), cp(lines[i])) << "header[" << i << "]";
    EXPECT_EQ(std::strlen(header[i]), i == 0 ? 69u : 68u) << "header[" << i << "]";
  }
  EXPECT_EQ(std::string(header[1], 2), "\xC9\xCD");
  EXPECT_EQ(header[2][0], '\xBA');
  EXPECT_EQ(std::string(header[5] + 66, 2), "\xCD\xBC");

  p_header();
  std::string expect;
  for (int i = 0; i < 5; ++i) expect += cp(lines[i]) + "\r\n";
  EXPECT_EQ(report(), expect);
}

TEST_F(Report, LineEndWithFlushingReachesTheFileAtOnce) {
  put(fout, "abc");
  endl_flush(fout);
  EXPECT_EQ(read_file(path_), "abc\r\n") << "on disk while the report is still open";
  put(fout, "def\n");
  EXPECT_EQ(report(), "abc\r\ndef\r\n");
}

}  // namespace
