// The warnings about one text file: what its reading found, gathered line by
// line into one warning per line (code page 866 text), and how they are
// told: on the screen in a run, at most five lines per file and then a
// count of the rest; all of them on standard output in a check. And the one
// about a file of records: a piece at its end shorter than a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace l7 {

// The text a finding quotes (a failed read, a line too long, a refused
// field) is shown at most this long.
inline constexpr std::size_t kShownText = 24;

// A text as the user wrote it, in quotes, with "..." behind it when
// `cut_off`; control bytes are shown as ^X, so that the line that tells of
// it stays one line.
std::string quoted_text(const char* text, std::size_t length, bool cut_off);

class FileWarnings {
 public:
  // For `file`; `kept`: the lines kept whole (the rest are only counted),
  // at least kShown + 1, or kAll.
  static constexpr std::size_t kShown = 5;  // the lines a run shows of one file
  static constexpr std::size_t kAll = ~static_cast<std::size_t>(0);
  FileWarnings(const char* file, std::size_t kept) : file_(file), kept_(kept) {}

  // Adds a finding's text to the warning of `line`, or with `info` to its
  // information (a check tells it; it is no warning). Lines come in order,
  // except for hint(); the same text twice on one line is told once.
  void add(std::uint64_t line, const std::string& text, bool info = false);
  // That a warning of `line` says where the file stopped being read: shown
  // with the count of the rest when that line is not among those shown.
  void add_not_read(std::uint64_t line, const std::string& text);
  // A line that hint() may name later: added lines that land on it are
  // remembered even when they are only counted.
  void watch(std::uint64_t line);
  // Adds `text` at the front of the warning of `line`, which may lie before
  // lines already added; `line` was watched when it lies behind them.
  void hint(std::uint64_t line, const std::string& text);

  // The lines with a warning.
  std::uint64_t warning_lines() const;
  // On the screen, in yellow: the first kShown lines, then one line with
  // the count of the rest; each broken at spaces on a terminal narrower
  // than it.
  void show_on_screen() const;
  // On standard output: every line kept, a warning and then information.
  void write_all() const;

 private:
  struct Line {
    std::uint64_t number;
    std::vector<std::string> warning;  // the findings' texts, joined by "; " when told
    std::vector<std::string> info;
  };
  Line& line_for(std::uint64_t number);
  std::string heading(const char* label, std::uint64_t line) const;

  const char* file_;
  std::size_t kept_;
  std::vector<Line> lines_;       // in the order of their numbers
  Line dropped_{0, {}, {}};       // where the findings of lines only counted go
  std::uint64_t more_ = 0;        // lines with a warning behind those kept
  std::uint64_t last_ = 0;        // the number of the line added last
  std::uint64_t watched_[2] = {0, 0};
  bool watched_hit_[2] = {false, false};
  std::uint64_t not_read_line_ = 0;  // the line that says where reading stopped, 0: none
  std::string not_read_;
};

// That the file of records `file` ends in a piece of `bytes` bytes, shorter
// than a record (code page 866): the export's line and the listing's
// warning say it so.
std::string trailing_piece_text(const char* file, std::uint64_t bytes);
// One warning on the screen, in yellow, as a text file's are shown.
void show_warning(const std::string& text);

}  // namespace l7
