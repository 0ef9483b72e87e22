#include "pass_watch.h"

#include <cstring>
#include <string>
#include <vector>

#include "input_formats.h"
#include "name_echo.h"
#include "number_text.h"
#include "platform/cp866.h"
#include "record.h"
#include "text_space.h"

namespace l7 {
namespace {

struct ItemName {
  const char* text;  // code page 866
  bool feminine;     // "прочитана", else "прочитано"
};

ItemName item_name(Item item) {
  static constexpr auto kSection = cp866("название секции");
  static constexpr auto kTrainer = cp866("ФИО тренера");
  static constexpr auto kDuration = cp866("длительность тренировки");
  static constexpr auto kCost = cp866("стоимость занятия");
  static constexpr auto kSportsmen = cp866("число спортсменов");
  static constexpr auto kRemark = cp866("примечание");
  static constexpr auto kLowestCost = cp866("наименьшая стоимость");
  static constexpr auto kNewCost = cp866("новая стоимость");
  switch (item) {
    case Item::Section:
      return {kSection.c_str(), false};
    case Item::Trainer:
      return {kTrainer.c_str(), false};
    case Item::Duration:
      return {kDuration.c_str(), true};
    case Item::Cost:
      return {kCost.c_str(), true};
    case Item::Sportsmen:
      return {kSportsmen.c_str(), false};
    case Item::Remark:
      return {kRemark.c_str(), false};
    case Item::LowestCost:
      return {kLowestCost.c_str(), true};
    case Item::NewCost:
      break;
  }
  return {kNewCost.c_str(), true};
}

// " прочитана" or " не прочитано", as the item's gender asks.
std::string read_word(Item item, bool read) {
  static constexpr auto kRead = cp866(" прочитан");
  static constexpr auto kNotRead = cp866(" не прочитан");
  static constexpr auto kFeminine = cp866("а"), kNeuter = cp866("о");
  return std::string(read ? kRead.c_str() : kNotRead.c_str()) +
         (item_name(item).feminine ? kFeminine.c_str() : kNeuter.c_str());
}

// The texts of the findings, in code page 866.
constexpr auto kAs = cp866(" как ");
constexpr auto kNotInCharset = cp866("байты не в кодировке ");
constexpr auto kReadAsQuestionMark = cp866(" прочитаны как \"?\"");
constexpr auto kLacking = cp866("символы, которых нет в кодовой странице 866, прочитаны как \"?\"");
constexpr auto kInsteadOfNumber = cp866(" вместо числа");
constexpr auto kFileEnded = cp866(": файл кончился");
constexpr auto kBeyondInt = cp866("вне -32768..32767");
constexpr auto kBeyondFloat = cp866("вне пределов одинарной точности");
constexpr auto kOctalDigit = cp866("с ведущим 0 число восьмеричное");
constexpr auto kComma = cp866("дробная часть через запятую");
constexpr auto kSecondPoint = cp866("вторая точка");
constexpr auto kPointInInt = cp866("дробное число вместо целого");
constexpr auto kOctal = cp866("восьмеричное");
constexpr auto kHex = cp866("шестнадцатеричное");
constexpr auto kLongerThan = cp866(" длиннее ");
constexpr auto kSigns = cp866(" знаков");
constexpr auto kStoredAs = cp866("запись сохранена со сдвигом как ");
constexpr auto kTextAfterNumber = cp866(": после числа текст ");
constexpr auto kReadAsQueries = cp866(": прочитано как запросы ");
constexpr auto kReadAsQueriesOf = cp866(": прочитано как запросы по ");
constexpr auto kAnd = cp866(" и ");
constexpr auto kAnsweredWith = cp866("запрос выполнен со стоимостью ");
constexpr auto kAnsweredWithBefore = cp866("запрос выполнен со стоимостью предыдущего запроса ");
constexpr auto kLineWord = cp866("строка ");
constexpr auto kNotReadOn = cp866(" и далее не прочитаны");
constexpr auto kLooksUtf8 = cp866("файл похож на UTF-8: задайте L7_TEXT_CHARSET=UTF-8");
constexpr auto kUtf8Mark = cp866("файл начинается с метки порядка байтов UTF-8: задайте L7_TEXT_CHARSET=UTF-8");
constexpr auto kBoxBytes = cp866(
    "в имени знаки псевдографики: файл, вероятно, не в кодовой странице 866; задайте его кодировку, "
    "например L7_TEXT_CHARSET=CP1251 или KOI8-R");

// A trainer's line too long is looked at this far, to tell its queries,
// which are named when there are at most this many.
constexpr std::size_t kLongestLineLooked = 4096;
constexpr std::size_t kQueriesNamed = 3;
// The end of a query line told of that was not looked at to its end.
constexpr std::uint64_t kEndNotSeen = ~std::uint64_t{0};

// What a '?' the charset layer made says: a character code page 866 lacks,
// or bytes that are not text in the file's charset, `charset`.
std::string substitute_text(const TextSource::Substitute& s, const std::string& charset) {
  if (s.lacking) return kLacking.c_str();
  return kNotInCharset.c_str() + charset + kReadAsQuestionMark.c_str();
}

}  // namespace

PassWatch::PassWatch(TextSource& input, const char* file, const Settings& settings, Telling telling)
    : input_(input),
      settings_(settings),
      telling_(telling),
      warnings_(file, telling == OnScreen ? FileWarnings::kShown + 1 : FileWarnings::kAll),
      hints_(settings.charset_assumed) {}

void PassWatch::begins() {
  shifted_ = false;
  shift_line_ = 0;
  pass_line_ = input_.take_consumed().line_feeds + 1;
}

void PassWatch::add(std::uint64_t line, const std::string& text, bool info) {
  // 0 means that no multibyte character has been seen yet. The line is watched before the warning
  // goes in, because loop_ended() may hang its UTF-8 hint on it.
  if (hints_ && utf8_line_ == 0) {
    utf8_line_ = input_.utf8().first_multibyte_line;
    if (utf8_line_ != 0) warnings_.watch(utf8_line_);
  }
  warnings_.add(line, text, info);
}

void PassWatch::tell_long_line(Item item, const char* read, std::size_t stored, std::size_t limit) {
  // What the read stored, then the rest of the line as far as it is shown.
  std::string text(read, stored);
  std::size_t got;
  const unsigned char* rest = input_.look_ahead(kShownText + 1, &got, true);
  std::size_t length = 0;
  while (length < got && rest[length] != '\n') ++length;
  long_line_end_ = length < got ? input_.position() + length : kEndNotSeen;
  long_line_ = input_.line();
  text.append(reinterpret_cast<const char*>(rest), length);
  add(input_.line(), longer_than(item, text.data(), text.size(), limit));
}

std::string PassWatch::longer_than(Item item, const char* line, std::size_t length, std::size_t limit) {
  bool cut_off = length > kShownText;
  return item_name(item).text + (" " + quoted_text(line, cut_off ? kShownText : length, cut_off)) + kLongerThan.c_str() +
         int_string(static_cast<long long>(limit)) + kSigns.c_str();
}

void PassWatch::line_end_met() {
  // A line told as too long that was not looked at to its end ends where a
  // read meets its line end.
  if (long_line_end_ == kEndNotSeen && input_.line() > long_line_) long_line_end_ = input_.position();
}

void PassWatch::name(char* field, std::size_t size, Item item, bool debug) {
  bool at_line_start = input_.position() >= long_line_end_;
  read_name(field, size, item, debug, [&](const char* read, std::size_t n) {
    // A section that fills the field leaves its line end to the trainer;
    // a trainer's, to a number read, which skips it.
    if (!at_line_start || n + 1 != size) return;
    int next = input_.peek_byte();
    if (item != Item::Section && (next == '\n' || next == kEndOfInput)) return;
    tell_long_line(item, read, n, item == Item::Section ? kLongestSection : kLongestTrainer);
    shifted_ = true;
    if (shift_line_ == 0) shift_line_ = input_.line();
  });
  line_end_met();
}

void PassWatch::remark(char* buf, std::size_t size) {
  // The field takes size - 1 bytes, and one of exactly that many leaves its
  // line end to the next record; this record is read whole.
  bool at_line_start = input_.position() >= long_line_end_;
  std::size_t stored = read_field(input_, buf, size);
  if (input_.next_substitute()) substitutes_read(false);
  if (at_line_start && stored + 1 == size) tell_long_line(Item::Remark, buf, stored, size - 2);
  line_end_met();
}

void PassWatch::stored(const Record& record) {
  if (!shifted_) return;
  char digits[32];
  std::string text = kStoredAs.c_str() + quoted_text(record.section, name_length(record.section), false) + ", " +
                     quoted_text(record.trainer, name_length(record.trainer), false);
  text += ", " + std::string(digits, float_text(record.duration, digits));
  text += ", " + std::string(digits, float_text(record.lesson_cost, digits));
  text += ", " + int_string(record.sportsmen);
  add(input_.last_text_line(), text);
}

void PassWatch::text_after_number(Item item) {
  // Only further numbers may follow on the line: the next item is read there.
  std::size_t got;
  const unsigned char* ahead = input_.look_ahead(kShownText + 1, &got, true);
  std::size_t at = 0;
  while (at < got && ahead[at] != '\n' && is_space(ahead[at])) ++at;  // as a number read skips them
  if (at == got || ahead[at] == '\n') return;
  // A '?' the charset layer made is told as such.
  const TextSource::Substitute* substitute = input_.next_substitute();
  if (substitute && substitute->at == input_.position() + at) return;
  unsigned char c = ahead[at];
  if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') return;
  std::size_t end = at;
  while (end < got && ahead[end] != '\n') ++end;
  // Cut off where it is longer than is shown, or goes on past what was looked at.
  bool cut_off = end - at > kShownText || (end == got && got == kShownText + 1);
  std::size_t shown = end - at > kShownText ? kShownText : end - at;
  add(input_.line(), item_name(item).text + std::string(kTextAfterNumber.c_str()) +
                         quoted_text(reinterpret_cast<const char*>(ahead + at), shown, cut_off));
}

template <class Check>
std::size_t PassWatch::read_name(char* field, std::size_t size, Item item, bool debug, Check check) {
  if (!failed_ && !input_.good()) item_failed(item, "");
  std::size_t stored = read_field(input_, field, size);
  if (!failed_ && (input_.flags() & TextSource::Failed)) item_failed(item, "");
  if (input_.next_substitute()) substitutes_read(true);
  if (hints_ && box_line_ == 0) look_for_box_bytes(field, stored, size);
  check(field, stored);  // the name as read, before it is trimmed
  if (debug)
    trim_name_echoed(field);
  else
    trim_name(field);
  return stored;
}

void PassWatch::query_name(char* field, Item item, bool debug) {
  // A line longer than the field: told at its line. What is looked at stops
  // at the line end, so that a file that is still being written is read no
  // further than the reads themselves go. A read that begins inside a line
  // already told of is one of the queries that line became.
  if (input_.position() >= long_line_end_) {
    std::size_t got;
    const unsigned char* ahead = input_.look_ahead(kNameSize, &got, true);
    if (got == kNameSize && !std::memchr(ahead, '\n', got)) {
      std::size_t looked = item == Item::Trainer ? kLongestLineLooked : kShownText + 1;
      ahead = input_.look_ahead(looked, &got, true);
      std::size_t length = 0;
      while (length < got && ahead[length] != '\n') ++length;
      bool whole = length < got || got < looked;
      long_line_end_ = whole ? input_.position() + length : kEndNotSeen;
      long_line_ = input_.line();
      long_query_line(item, ahead, length, whole, length < got);
    }
  }
  read_name(field, kNameSize, item, debug, [](const char*, std::size_t) {});
  line_end_met();
}

void PassWatch::long_query_line(Item item, const unsigned char* line, std::size_t length, bool whole, bool ends_line) {
  std::string text = longer_than(item, reinterpret_cast<const char*>(line), length, kNameSize - 1);
  if (item == Item::Trainer) {
    // Each query takes as much of the line as the field holds, trimmed; a
    // last piece that fills the field leaves the line end to an empty one.
    std::vector<std::string> queries;
    for (std::size_t at = 0; whole && queries.size() <= kQueriesNamed;) {
      std::size_t n = length - at < kNameSize - 1 ? length - at : kNameSize - 1;
      char piece[kNameSize] = {};
      std::memcpy(piece, line + at, n);
      trim_name(piece);
      queries.push_back(quoted_text(piece, std::strlen(piece), false));
      at += n;
      if (at < length) continue;
      if (n == kNameSize - 1 && ends_line) queries.push_back(quoted_text("", 0, false));
      break;
    }
    if (!whole || queries.size() > kQueriesNamed) {
      text += kReadAsQueriesOf.c_str() + int_string(static_cast<long long>(kNameSize - 1)) + kSigns.c_str();
    } else {
      text += kReadAsQueries.c_str();
      for (std::size_t k = 0; k < queries.size(); ++k)
        text += (k == 0 ? "" : k + 1 == queries.size() ? kAnd.c_str() : ", ") + queries[k];
    }
  }
  add(input_.line(), text);
}

bool PassWatch::number(float& target, Item item) {
  if (!input_.good()) {
    if (!failed_) {
      item_failed(item, "");
      answered_with(item, target);
    }
    return false;
  }
  NumberNote note;
  read_float(input_, target, &note);
  if (!input_.good()) {
    bool first = !failed_;
    item_failed(item, note.text);
    if (first) answered_with(item, target);
  } else if (item == Item::LowestCost) {
    lowest_cost_read_ = true;
  }
  if (input_.good() && (note.beyond || note.next != NumberNote::Other)) {
    char digits[32];
    number_read(item, note, false, std::string(digits, float_text(target, digits)));
  } else if (input_.good() && (item == Item::Duration || item == Item::Cost)) {
    std::size_t n;
    const unsigned char* next = input_.buffered(&n);
    if (n == 0 || next[0] != '\n') text_after_number(item);  // the common case: the number ends its line
  }
  return input_.good();
}

bool PassWatch::number(std::int16_t& target, Item item) {
  if (!input_.good()) {
    if (!failed_) item_failed(item, "");
    return false;
  }
  NumberNote note;
  read_int(input_, target, &note);
  if (!input_.good())
    item_failed(item, note.text);
  else if (note.beyond || note.next != NumberNote::Other || (telling_ == AllOnStandardOutput && note.base != 10))
    number_read(item, note, true, int_string(target));
  return input_.good();
}

void PassWatch::rest_of_line(char* buf, std::size_t size) {
  read_field(input_, buf, size);
  // The remark is not kept, so its replaced characters are dropped untold. Left in the queue, they
  // would be reported with the next name.
  if (input_.next_substitute()) substitutes_read(false);
}

void PassWatch::number_read(Item item, const NumberNote& note, bool integer, const std::string& value) {
  std::string text = item_name(item).text + (" " + quoted_text(note.text, note.cut_off ? NumberNote::kTextSize - 1 : note.length, note.cut_off)) +
                     read_word(item, true) + kAs.c_str() + value;
  std::uint64_t line = input_.line();
  if (note.beyond || note.next != NumberNote::Other) {
    std::string why;
    if (note.beyond) why = integer ? kBeyondInt.c_str() : kBeyondFloat.c_str();
    if (note.next != NumberNote::Other) {
      if (!why.empty()) why += ", ";
      why += note.next == NumberNote::Digit   ? kOctalDigit.c_str()
             : note.next == NumberNote::Comma ? kComma.c_str()
             : integer                        ? kPointInInt.c_str()
                                              : kSecondPoint.c_str();
    }
    add(line, text + " (" + why + ")");
  }
  if (telling_ == AllOnStandardOutput && note.base != 10)
    add(line, text + " (" + (note.base == 8 ? kOctal.c_str() : kHex.c_str()) + ")", true);
}

void PassWatch::item_failed(Item item, const char* consumed) {
  if (failed_) return;
  failed_ = true;
  failed_line_ = input_.line();
  std::string found = consumed;
  std::size_t got;
  const unsigned char* ahead = input_.look_ahead(kShownText + 1, &got);
  std::size_t n = 0;
  while (n < got && ahead[n] != '\n') ++n;
  bool cut_off = n > kShownText;
  found.append(reinterpret_cast<const char*>(ahead), cut_off ? kShownText : n);
  // At the end of the file: the last line that holds text, within the pass.
  if (found.empty() && got == 0) {
    std::uint64_t text_line = input_.last_text_line();
    failed_line_ = text_line > pass_line_ ? text_line : pass_line_;
  }
  if (found.empty())
    failure_ = item_name(item).text + read_word(item, false) + kFileEnded.c_str();
  else
    failure_ = item_name(item).text + read_word(item, false) + ": " + quoted_text(found.data(), found.size(), cut_off) + kInsteadOfNumber.c_str();
  // A '?' the charset layer made, where the number should be.
  const TextSource::Substitute* s = input_.next_substitute();
  if (s && s->at == input_.position()) {
    failure_ = substitute_text(*s, settings_.text_charset) + "; " + failure_;
  }
}

void PassWatch::substitutes_read(bool kept) {
  for (const TextSource::Substitute* s; (s = input_.next_substitute()) && s->at < input_.position();) {
    if (kept) {
      add(s->line, substitute_text(*s, settings_.text_charset));
    }
    input_.take_substitute();
  }
}

void PassWatch::look_for_box_bytes(const char* field, std::size_t stored, std::size_t size) {
  if (!has_box_byte(field, stored)) return;
  // The name's line: the one before the line feed the read took.
  box_line_ = input_.line() - (stored + 1 < size && input_.good() ? 1 : 0);
  TextSource::Utf8Look u = input_.utf8();
  if (u.mark) {
    box_told_ = true;  // the UTF-8 hint is the one given
  } else if (!u.valid) {
    add(box_line_, kBoxBytes.c_str());
    box_told_ = true;
  } else {
    warnings_.watch(box_line_);  // the hint if the file turns out not to be UTF-8
  }
}

void PassWatch::answered_with(Item item, float cost) {
  // A query of the search by section and cost runs without its cost: the
  // user is told with which.
  if (item != Item::LowestCost) return;
  char digits[32];
  std::string value(digits, float_text(cost, digits));
  failure_ += std::string("; ") + (lowest_cost_read_ ? kAnsweredWithBefore.c_str() : kAnsweredWith.c_str()) + value;
  answered_ = true;
}

std::uint64_t PassWatch::loop_ended() {
  if (failed_) {
    bool non_blank = input_.take_consumed().non_blank;  // what the failed pass consumed
    for (int c; !non_blank && (c = input_.get_byte()) != kEndOfInput;) non_blank = !is_space(c);
    // A blank pass read nothing the user wrote, unless a query ran on it.
    // A pass that a line too long shifted fails because of it: what became
    // of it is told with the cause.
    std::uint64_t line = shift_line_ ? shift_line_ : failed_line_;
    if (non_blank || answered_) add(line, failure_);
    if (non_blank)
      warnings_.add_not_read(line, kLineWord.c_str() + int_string(static_cast<long long>(pass_line_)) +
                                               kNotReadOn.c_str());
  }
  if (hints_) {
    TextSource::Utf8Look u = input_.utf8();
    if (!u.mark && u.valid) {
      input_.read_to_end();  // the hint holds only for a file that is UTF-8 throughout
      u = input_.utf8();
    }
    if (u.mark) {
      warnings_.hint(1, kUtf8Mark.c_str());
    } else if (u.valid && u.first_multibyte_line != 0) {
      if (utf8_line_ == 0) warnings_.watch(u.first_multibyte_line);
      warnings_.hint(u.first_multibyte_line, kLooksUtf8.c_str());
    } else if (box_line_ != 0 && !box_told_) {
      warnings_.hint(box_line_, kBoxBytes.c_str());
    }
  }
  if (telling_ == AllOnStandardOutput) {
    warnings_.write_all();
  } else if (warnings_.warning_lines() > 0) {
    warnings_.show_on_screen();
  }
  return warnings_.warning_lines();
}

}  // namespace l7
