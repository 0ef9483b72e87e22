/*
 * Gathers what the reading of one text file found into one entry per line and tells it in code
 * page 866. Findings go through line_for(), which keeps the first lines whole and only counts
 * those beyond the limit; hint() can still slip a line in before them. The two reports read the
 * same entries: the screen shows a few and sums up the rest, while standard output gets each line
 * kept.
 */
#include "warnings.h"

#include <algorithm>

#include "number_text.h"
#include "platform/caret.h"
#include "platform/cp866.h"
#include "platform/terminal.h"

namespace l7 {
namespace {

constexpr auto kWarning = cp866("Внимание: ");
constexpr auto kInfo = cp866("Сведения: ");
constexpr auto kLine = cp866(", строка ");

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) {
    if (!all.empty()) all += "; ";
    all += t;
  }
  return all;
}

// The first occurrence keeps its place, so the texts are told in the order they were found.
void add_once(std::vector<std::string>& texts, const std::string& text) {
  if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
}

// "строка", "строки" or "строк", as the number before it asks.
const char* lines_word(std::uint64_t n) {
  static constexpr auto kOne = cp866("строка"), kFew = cp866("строки");
  static constexpr auto kMany = cp866("строк");
  if (n % 10 == 1 && n % 100 != 11) return kOne.c_str();
  // 22 and 104 take this form, but 12 and 112 do not: their last two digits lie in 12 to 14.
  if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) return kFew.c_str();
  return kMany.c_str();
}

void show_line(const std::string& text) {
  set_text_color(kYellow);
  console_line_begin();
  console_write(text.data(), text.size());
  console_line_end();
  set_text_color(kLightGrey);
  console_write("\r\n", 2);
}

}  // namespace

// Nothing is shortened here: `cut_off` only adds the dots, so the caller passes the length already
// cut. Each control byte takes two characters.
std::string quoted_text(const char* text, std::size_t length, bool cut_off) {
  std::string q = "\"";
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (is_control_byte(b)) {
      q += kCaretSign;
      q += caret_letter(b);
    } else {
      q += static_cast<char>(b);
    }
  }
  if (cut_off) q += "...";
  return q + "\"";
}

// Expects numbers from 1 in rising order, since only the last one is remembered. The reference
// holds until lines_ or dropped_ next changes.
FileWarnings::Line& FileWarnings::line_for(std::uint64_t number) {
  if (!lines_.empty() && lines_.back().number == number) return lines_.back();
  // More findings on a line that is only counted: their texts are let go, and more_ does not grow
  // twice for one line.
  if (number == last_) return dropped_;
  last_ = number;
  for (int k = 0; k < 2; ++k)
    if (watched_[k] == number) watched_hit_[k] = true;
  if (lines_.size() < kept_) {
    lines_.push_back({number, {}, {}});
    return lines_.back();
  }
  ++more_;
  dropped_ = {number, {}, {}};
  return dropped_;
}

void FileWarnings::add(std::uint64_t line, const std::string& text, bool info) {
  Line& l = line_for(line);
  add_once(info ? l.info : l.warning, text);
}

void FileWarnings::add_not_read(std::uint64_t line, const std::string& text) {
  add(line, text);
  // Kept apart from the entry, whose texts are lost if the line is only counted.
  not_read_line_ = line;
  not_read_ = text;
}

void FileWarnings::watch(std::uint64_t line) {
  // 0 marks a free slot. A third different line overwrites the second slot.
  int k = watched_[0] == 0 || watched_[0] == line ? 0 : 1;
  watched_[k] = line;
  watched_hit_[k] = line == last_;
}

void FileWarnings::hint(std::uint64_t line, const std::string& text) {
  auto at = std::lower_bound(lines_.begin(), lines_.end(), line,
                             [](const Line& l, std::uint64_t n) { return l.number < n; });
  if (at != lines_.end() && at->number == line) {
    at->warning.insert(at->warning.begin(), text);
    return;
  }
  // With six lines kept, 10 to 60 in tens, a hint for 35 makes seven; 60 is then dropped and more_
  // grows by one.
  if (lines_.size() < kept_ || at != lines_.end()) {
    lines_.insert(at, Line{line, {text}, {}});
    if (lines_.size() > kept_) {
      lines_.pop_back();  // now only counted
      ++more_;
    }
    return;
  }
  // Behind every line kept: one of those counted, or a new one.
  bool counted = false;
  for (int k = 0; k < 2; ++k) counted = counted || (watched_[k] == line && watched_hit_[k]);
  // A watched line that was hit is already in more_ when it is not among those kept.
  if (!counted) ++more_;
}

std::uint64_t FileWarnings::warning_lines() const {
  std::uint64_t n = more_;
  for (const Line& l : lines_) n += !l.warning.empty();
  return n;
}

// Reads the name through the pointer given at construction, so that string must outlive the
// reports.
std::string FileWarnings::heading(const char* label, std::uint64_t line) const {
  return label + std::string(file_) + kLine.c_str() + int_string(static_cast<long long>(line)) + ": ";
}

void FileWarnings::show_on_screen() const {
  static constexpr auto kMore = cp866(": ещё ");
  static constexpr auto kWithWarnings = cp866(" с предупреждениями (все их покажет l7 --check)");
  std::size_t shown = 0;
  bool not_read_shown = not_read_line_ == 0;
  for (const Line& l : lines_) {
    if (l.warning.empty()) continue;
    if (shown == kShown) break;
    show_line(heading(kWarning.c_str(), l.number) + joined(l.warning));
    not_read_shown = not_read_shown || l.number == not_read_line_;
    ++shown;
  }
  // Covers kept lines past the limit as well as those only counted: with six kept and two more
  // counted, all warnings, five are shown and three remain.
  std::uint64_t rest = warning_lines() - shown;
  if (rest == 0) return;
  std::string text = kWarning.c_str() + std::string(file_) + kMore.c_str() + int_string(static_cast<long long>(rest)) + " " +
                     lines_word(rest) + kWithWarnings.c_str();
  if (!not_read_shown) text += "; " + not_read_;
  show_line(text);
}

std::string trailing_piece_text(const char* file, std::uint64_t bytes) {
  static constexpr auto kPiece = cp866(": в конце файла неполная запись (байт: ");
  return file + std::string(kPiece.c_str(), kPiece.size) + int_string(static_cast<long long>(bytes)) + ")";
}

void show_warning(const std::string& text) { show_line(kWarning.c_str() + text); }

// Lines only counted have no texts left to write, so a full listing needs a large enough `kept`,
// such as kAll.
void FileWarnings::write_all() const {
  for (const Line& l : lines_) {
    for (int info = 0; info < 2; ++info) {
      const std::vector<std::string>& texts = info ? l.info : l.warning;
      if (texts.empty()) continue;
      std::string text = heading(info ? kInfo.c_str() : kWarning.c_str(), l.number) + joined(texts) + "\n";
      out_write(text.data(), text.size());
    }
  }
}

}  // namespace l7
