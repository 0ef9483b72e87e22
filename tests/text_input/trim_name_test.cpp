// The trimming of names: the two blank sets, the bytes left behind the new
// terminator, and the debug mode's echo of it on the standard output stream.
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/terminal.h"
#include "platform/terminal_test_hook.h"
#include "support/test_support.h"
#include "name_echo.h"
#include "run_end.h"
#include "run_state.h"
#include "text_input.h"

using namespace l7;

using l7test::cp;
using l7test::read_file;
using l7test::TempDir;

namespace {

struct TrimCase {
  const char* name;
  std::string input;  // code page 866, without its terminator
  std::string result;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class Trim : public ::testing::TestWithParam<TrimCase> {};

// The buffer is 16 bytes of 'Q' before the input is put in: every byte behind
// the new terminator must still hold what it held.
TEST_P(Trim, TrimsInPlaceAndWritesNothingBehindTheNewTerminator) {
  const TrimCase& c = GetParam();
  char buf[16];
  std::memset(buf, 'Q', sizeof buf);
  std::memcpy(buf, c.input.c_str(), c.input.size() + 1);
  const std::string before(buf, sizeof buf);
  trim_name(buf);
  EXPECT_EQ(std::string(buf), c.result);
  std::string expect = before;
  expect.replace(0, c.result.size() + 1, c.result + '\0');
  EXPECT_EQ(std::string(buf, sizeof buf), expect) << "bytes behind the terminator keep what they held";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Trim,
    ::testing::Values(TrimCase{"empty", "", ""}, TrimCase{"three_spaces", "   ", ""},
                      TrimCase{"blanks_of_both_kinds", "\t " + cp("Бокс") + " \t", cp("Бокс")},
                      TrimCase{"nothing_to_trim", cp("Бокс"), cp("Бокс")},
                      TrimCase{"one_letter", cp("А"), cp("А")},
                      TrimCase{"letter_and_two_spaces", cp("А") + "  ", cp("А")},
                      TrimCase{"inner_space", cp("Иванов И"), cp("Иванов И")},
                      TrimCase{"line_feed_only_at_the_back", "\n" + cp("Бокс") + "\n", "\n" + cp("Бокс")},
                      TrimCase{"carriage_return_is_text", cp("Бокс") + "\r", cp("Бокс") + "\r"},
                      TrimCase{"carriage_return_at_the_front", "\r " + cp("Бокс"), "\r " + cp("Бокс")},
                      TrimCase{"no_break_space_is_text", "\xFF" + cp("Бег") + "\xFF", "\xFF" + cp("Бег") + "\xFF"},
                      TrimCase{"only_trailing_blanks_set", " \n\t\n", ""},
                      TrimCase{"all_blank_with_a_front_line_feed", "\n  ", ""},
                      TrimCase{"other_control_bytes_are_text", "\v\f" + cp("Я") + "\x01", "\v\f" + cp("Я") + "\x01"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrimField, AFieldMovedForwardKeepsItsOldTailBytes) {
  char field[10];
  std::memcpy(field, ("  " + cp("Бокс") + "  ").c_str(), 9);  // terminator in byte 8
  field[9] = 'Z';
  trim_name(field);
  EXPECT_EQ(std::string(field, 10), cp("Бокс") + '\0' + cp("с") + "  " + '\0' + 'Z');
}

// Runs trim_name_echoed in a child whose standard output is a file (not
// a terminal), with the report open and the console on a file of its own.
struct EchoRun {
  std::string stdout_before_flush, stdout_after, report, console;
  std::string trimmed;
};

EchoRun echo_run(const std::string& input) {
  TempDir dir;
  const std::string out = dir.file("stdout"), pre = dir.file("pre"), rep = dir.file("l7_out.txt"),
                    con = dir.file("console"), res = dir.file("trimmed");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    console_start();
    int cfd = ::open(con.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    console_attach_for_test(cfd, false, false);
    run.report.open(rep.c_str(), nullptr, false);
    std::string a = input;
    trim_name_echoed(a.data());
    l7test::write_file(pre, read_file(out));  // what reached standard output before any flush
    l7test::write_file(res, std::string(a.c_str()));
    std::exit(finish_run(0));
  }
  EchoRun r;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  r.stdout_before_flush = read_file(pre);
  r.stdout_after = read_file(out);
  r.report = read_file(rep);
  r.console = read_file(con);
  r.trimmed = read_file(res);
  return r;
}

TEST(TrimEcho, OneLineOnTheStandardOutputStreamOnly) {
  EchoRun r = echo_run("  " + cp("Бокс") + "  ");
  EXPECT_EQ(r.trimmed, cp("Бокс"));
  // Converted to the locale's charset (UTF-8) on the way out; the line end is no flush point.
  EXPECT_EQ(r.stdout_before_flush, "");
  EXPECT_EQ(r.stdout_after, "Применение фильтра: \"  Бокс  \" => \"Бокс\"\n");
  EXPECT_EQ(r.report, "");
  EXPECT_EQ(r.console, "");
}

TEST(TrimEcho, AnEmptyFieldShowsTwoEmptyPairsOfQuotes) {
  EchoRun r = echo_run("");
  EXPECT_EQ(r.stdout_after, "Применение фильтра: \"\" => \"\"\n");
}

TEST(TrimEcho, APercentSignAndBlanksOnlyAreShownAsTheyAre) {
  EchoRun r = echo_run(" \t%s%d \t");
  EXPECT_EQ(r.trimmed, "%s%d");
  EXPECT_EQ(r.stdout_after, "Применение фильтра: \" \t%s%d \t\" => \"%s%d\"\n");
}

}  // namespace
