// The record loop with its passes taken apart on every core, against the
// loop reading every pass itself: on inputs full of what is not plain, with
// windows and parts so small that every pass boundary meets an edge, the
// same data file, report, warnings, flags and line numbers.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loading.h"
#include "platform/terminal_test_hook.h"
#include "record_scan.h"
#include "run_state.h"
#include "record_loop_run.h"
#include "support/test_support.h"

using namespace l7;

using l7test::cp;
using l7test::LoopRun;
using l7test::LoopSetup;
using l7test::read_file;
using l7test::run_record_loop;
using l7test::TempDir;

namespace {

struct Outcome : LoopRun {
  std::string screen;
  // Equality has to name the inherited fields as well. A field added to LoopRun but not here would
  // go uncompared wherever a test uses ==.
  bool operator==(const Outcome& o) const {
    return data == o.data && report == o.report && screen == o.screen && input_flags == o.input_flags &&
           not_read == o.not_read && line == o.line;
  }
};

// The loop reading every pass itself, and the loop with its plain passes
// taken apart in windows and parts of `sizes`.
const LoopSetup kSerial{0, false, {}};
// The 0 for the threads is the same as in kSerial, so the two setups differ only in the scan and
// its sizes.
LoopSetup scanned_in(ScanSizes sizes) { return {0, true, sizes}; }

// Runs the loop over `text` (in `charset` when set), with a record buffer
// full of leftovers, so that what a name leaves behind its NUL shows.
Outcome run_loop(const std::string& text, const LoopSetup& setup, const char* charset = nullptr) {
  TempDir dir;
  int screen = ::open(dir.file("screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The console writes to a file in the scratch directory, which lets the warnings of two runs be
  // compared byte for byte.
  console_attach_for_test(screen, false, false);
  std::memset(&run.record, 'z', sizeof run.record);
  // The flag lives in the shared `run` and is copied into the outcome, so a true left by one run
  // would otherwise show up in the next.
  run.input_not_read = false;
  // Both settings are set on every call, also without a charset, because a run with "UTF-8" would
  // otherwise leave its choice to the runs after it.
  run.settings.charset_assumed = charset == nullptr;
  run.settings.text_charset = charset ? charset : "";
  Outcome out{run_record_loop(dir, text, setup, charset), ""};
  ::close(screen);
  out.screen = read_file(dir.file("screen"));
  return out;
}

// Only the names go through cp(). `numbers` is taken as it stands and may hold line ends or blanks
// between its three values, and it gets the last line end here.
std::string pass(const char* section, const char* trainer, const std::string& numbers) {
  return cp(section) + "\n" + cp(trainer) + "\n" + numbers + "\n";
}

// The second record has its three numbers on one line, the first has one a line. Many cases put
// this text behind an odd record, so that a difference in where or how the two loops go on shows
// in the data.
const std::string kPlain = pass("Бокс", "Петров", "1.5\n2.5\n3") + pass("Бег", "Иванов", "1 2 4");

struct Case {
  const char* what;
  std::string text;
};

std::vector<Case> cases() {
  // No case states an expected result: each only has to come out the same from both loops. The
  // literal with 0x1A is split in two because a hexadecimal escape takes every hex digit that
  // follows, and the 2 behind it would become part of it.
  std::vector<Case> c = {
      {"plain passes", kPlain + kPlain + kPlain},
      {"names of 9 bytes", pass("Абвгдежзи", "Петров", "1\n2\n3") + pass("Бокс", "Абвгдежзи", "1\n2\n3")},
      {"names longer than 9 bytes", pass("Абвгдежзийкл", "Петров Петр", "1\n2\n3")},
      {"a long name, then short ones", pass("Абвгдежз", "Абвгдежз", "1\n2\n3") + pass("Аб", "", "1\n2\n3")},
      {"names trimmed", pass("  Бокс \t", "\tПетров  ", "1\n2\n3")},
      {"a NUL in a name", std::string("Bo\0x\nPe\n1\n2\n3\n", 15)},
      {"box-drawing bytes in a name", pass("╔══╗", "Петров", "1\n2\n3")},
      {"CR LF", "Box\r\nPetrov\r\n1.5\r\n2.5\r\n3\r\n" + kPlain},
      {"0x1A ends the data", kPlain + "Box\nPetrov\n1\n\x1A" "2\n3\n" + kPlain},
      {"no last line end", kPlain + "Box\nPetrov\n1\n2\n3"},
      {"no last line end after a remark", kPlain + "Box\nPetrov\n1\n2\n3 remark"},
      {"exponents", pass("A", "B", "1e3\n1.5E-2\n3") + pass("A", "B", "2E+2\n1e\n3")},
      {"octal and hexadecimal counts", pass("A", "B", "1\n2\n010") + pass("A", "B", "1\n2\n0x1F") +
                                         pass("A", "B", "1\n2\n0") + pass("A", "B", "1\n2\n-0X7fff")},
      {"a comma or point behind a count", pass("A", "B", "1\n2\n3,x") + pass("A", "B", "1\n2\n3.") +
                                           pass("A", "B", "1\n2\n3, 4") + pass("A", "B", "1\n2\n0x1F.") + kPlain},
      {"long counts in every base", pass("A", "B", "1\n2\n0x000000001F") + pass("A", "B", "1\n2\n0000000017") +
                                       pass("A", "B", "1\n2\n0x00007FFF") + pass("A", "B", "1\n2\n0x00008000") +
                                       pass("A", "B", "1\n2\n-000000032768") + kPlain},
      {"exponents a single takes exactly, and beyond", pass("A", "B", "1e10\n1e-10\n3") +
                                                           pass("A", "B", "1e11\n1e-11\n3") +
                                                           pass("A", "B", "1234567e3\n.1234567E-3\n3") + kPlain},
      {"remarks after numbers", pass("A", "B", "1\n2\n3 remark") + pass("A", "B", "1\n2\n3remark") +
                                   pass("A", "B", "1 2 3 " + std::string(100, 'r')) + kPlain},
      {"numbers cut short", pass("A", "B", "12,5\n2\n3") + kPlain},
      {"a second point", pass("A", "B", "1.5.3\n2\n3") + kPlain},
      {"a point in a count", pass("A", "B", "1\n2\n3.5") + kPlain},
      {"a leading 0 and a digit no octal", pass("A", "B", "1\n2\n08") + kPlain},
      {"octal counts at the edges of the range and of the digits",
       pass("A", "B", "1\n2\n077777") + pass("A", "B", "1\n2\n0100000") + pass("A", "B", "1\n2\n-0100000") +
           pass("A", "B", "1\n2\n-0100001") + pass("A", "B", "1\n2\n0777777") + pass("A", "B", "1\n2\n01234567") +
           pass("A", "B", "1\n2\n00") + pass("A", "B", "1\n2\n+007") + pass("A", "B", "1\n2\n017 remark") +
           pass("A", "B", "1\n2\n017.5") + pass("A", "B", "1\n2\n017,5") + pass("A", "B", "1\n2\n019") + kPlain},
      {"numbers out of range", pass("A", "B", "1\n2\n40000") + pass("A", "B", "1e39\n2\n-32768") + kPlain},
      {"many digits", pass("A", "B", "1234.5678\n0.000000001\n3") + pass("A", "B", "00001.5\n.5\n-0") + kPlain},
      {"signs and odd blanks", pass("A", "B", "+1.\v-.5\f+7") + pass("A", "B", "1-1-1") + kPlain},
      {"a count that is no number", kPlain + pass("A", "B", "1\n2\nx") + kPlain},
      {"a cost that is no number", kPlain + pass("A", "B", "1\nx\n3") + kPlain},
      {"blank lines at the end", kPlain + "\n\n  \n"},
      {"blank lines between", kPlain + "\n\n" + kPlain},
      {"empty", ""},
      {"only blanks", "\n \n\t\n"},
      {"bytes no UTF-8", kPlain + "\xff\xfe\n"},
      {"UTF-8 names", "Бокс\nПетров\n1\n2\n3\n" + kPlain},
  };
  std::string all;
  // The case with 0x1A is left out because it ends the data, and the texts joined after it would
  // not be read. The added line end closes the cases that lack one, so that their last line does
  // not run into the next text. `what` is compared as a std::string, since two char pointers would
  // compare by address.
  for (const Case& k : c)
    if (k.what != std::string("0x1A ends the data")) all += k.text + "\n";
  // Added after the loop, which walks `c` itself: a push_back inside it could move the elements
  // being visited.
  c.push_back({"all of them in a row", all});
  return c;
}

TEST(RecordScan, GivesWhatTheLoopGivesWithEveryBoundaryAtAnEdge) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // One serial run serves as the reference for all 53 sizes tried on the case: the default, {1,
    // 1}, 47 small windows and 4 larger ones.
    Outcome serial = run_loop(c.text, kSerial);
    std::vector<ScanSizes> sizes = {ScanSizes{}, {1, 1}};
    // The part cycles through 1 to 7 as the window grows. Windows 2 to 6 get a part one larger
    // than themselves, as with window 6 and part 7, and window 7 starts again with part 1.
    for (std::size_t w = 2; w <= 48; ++w) sizes.push_back({w, w % 7 + 1});
    for (std::size_t w : {64u, 100u, 257u, 4096u}) sizes.push_back({w, 8});
    for (const ScanSizes& s : sizes) {
      SCOPED_TRACE("window " + std::to_string(s.window) + ", part " + std::to_string(s.part));
      Outcome scanned = run_loop(c.text, scanned_in(s));
      // The fields are compared one by one, not with ==, so that a failure names the field that
      // differs. ASSERT leaves the test at the first difference, and the traces tell the case and
      // the sizes.
      ASSERT_EQ(scanned.data, serial.data);
      ASSERT_EQ(scanned.report, serial.report);
      ASSERT_EQ(scanned.screen, serial.screen);
      ASSERT_EQ(scanned.input_flags, serial.input_flags);
      ASSERT_EQ(scanned.not_read, serial.not_read);
      ASSERT_EQ(scanned.line, serial.line);
    }
  }
}

TEST(RecordScan, LeavesTextInAnotherCharsetToTheLoop) {
  // The names stay in UTF-8 here, without cp(). The byte 0xff can occur nowhere in valid UTF-8,
  // and it stands in the second of three records, so there is text to read on both sides of it.
  const std::string text = "Бокс\nПетров\n1\n2\n3\n" "Bo\xff\nPe\n1\n2\n3\nA\nB\n1\n2\n3\n";
  Outcome serial = run_loop(text, kSerial, "UTF-8");
  for (ScanSizes s : {ScanSizes{1, 3}, ScanSizes{5, 3}, ScanSizes{16, 3}, ScanSizes{ScanSizes{}.window, 3}}) {
    Outcome scanned = run_loop(text, scanned_in(s), "UTF-8");
    EXPECT_TRUE(scanned == serial) << "window " << s.window;
  }
  // Equal outcomes alone would also pass if neither loop warned, so the reference run is checked
  // for the warning itself.
  EXPECT_NE(serial.screen.find("UTF-8"), std::string::npos) << "the invalid bytes are warned of";
}

TEST(RecordScan, ReadsLargeInputsInWindowsAsTheLoopDoes) {
  // Passes that a guess can take for one another, and now and then one the
  // loop reads itself, over many windows and parts.
  std::string text;
  for (int i = 0; i < 40000; ++i) {
    std::string n = std::to_string(i);
    // For i = 10 the lines are S10, T10, 10.1, 10 and 10. For i = 93 the trainer is 193, a name
    // that looks like a number, and the count is 02. The count gets a leading 0 at each multiple
    // of 31, and as i % 7 is at most 6, its second digit is always a valid octal one. Multiples of
    // 13 add a remark, so i = 403 ends in "04 remark".
    text += "S" + n.substr(0, 1 + i % 8) + "\n" + (i % 3 ? "T" : "1") + n + "\n" + std::to_string(i % 97) + "." +
            n.substr(0, 1) + "\n" + n + "\n" + (i % 31 == 0 ? "0" + std::to_string(i % 7) : std::to_string(i % 41)) +
            (i % 13 == 0 ? " remark" : "") + "\n";
  }
  Outcome serial = run_loop(text, kSerial);
  // The last two sizes make the part a sixteenth of the window, rounded down: 1000 gives 62 and
  // 65536 gives 4096.
  for (ScanSizes s : {ScanSizes{}, ScanSizes{1000, 1000 / 16}, ScanSizes{65536, 65536 / 16}}) {
    Outcome scanned = run_loop(text, scanned_in(s));
    EXPECT_TRUE(scanned == serial) << "window " << s.window;
  }
  // This makes sure that the reference run stored every record; two loops that both stopped early
  // would still compare equal.
  EXPECT_EQ(serial.data.size(), 40000 * kRecordSize);
}

}  // namespace
