#include "data_import.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "data_export.h"
#include "exit_status.h"
#include "input_formats.h"
#include "number_text.h"
#include "platform/charset.h"
#include "platform/cp866.h"
#include "platform/syscalls.h"
#include "platform/terminal.h"
#include "platform/text_charset_layer.h"
#include "platform/text_mode.h"
#include "run_end.h"
#include "run_files.h"
#include "text_input.h"
#include "warnings.h"

namespace l7 {
namespace {

// The columns, in the order of the export's header.
enum Column : unsigned { kSection, kTrainer, kDuration, kCost, kSportsmen, kColumns };

// The columns' names, taken from the export's header line.
struct ColumnNames {
  std::string name[kColumns];
  ColumnNames() {
    const char* at = kCsvHeader;
    for (unsigned k = 0; k < kColumns; ++k) {
      std::size_t n = std::strcspn(at, ",\r");
      name[k].assign(at, n);
      at += n + 1;
    }
  }
};
const ColumnNames& column_names() {
  static const ColumnNames names;
  return names;
}
// The header line as a refusal names it: without its line end.
std::string header_line() { return std::string(kCsvHeader, std::strlen(kCsvHeader) - 2); }

constexpr auto kLineWord = cp866("строка ");
constexpr auto kLinesWord = cp866("строки ");
constexpr auto kFieldWord = cp866("поле ");
constexpr auto kNoHeader = cp866("нет заголовка ");
constexpr auto kUnknownColumn = cp866("неизвестный столбец ");
constexpr auto kColumnWord = cp866("столбец ");
constexpr auto kRepeated = cp866(" повторяется");
constexpr auto kNoColumn = cp866("нет столбца ");
constexpr auto kOpenQuote = cp866("кавычка не закрыта до конца ввода");
constexpr auto kQuoteInside = cp866("кавычка внутри поля без кавычек");
constexpr auto kAfterQuote = cp866("текст после закрывающей кавычки");
constexpr auto kBlankLine = cp866("пустая строка среди записей");
constexpr auto kBlankLines = cp866("пустые строки среди записей");
constexpr auto kNoField = cp866("нет поля: в записи меньше полей, чем столбцов в заголовке");
constexpr auto kExtraField = cp866("лишнее поле: в записи больше полей, чем столбцов в заголовке");
constexpr auto kLongerThan = cp866(" длиннее ");
constexpr auto kSigns = cp866(" знаков");
constexpr auto kLineEnd = cp866(": в имени знак конца строки (CR или LF)");
constexpr auto kNul = cp866(": в имени знак NUL, на нём имя оборвётся");
constexpr auto kEndOfTextIn = cp866(": в имени знак 0x1A, на нём кончится текст файла");
constexpr auto kBlanks = cp866(": пробел или табуляция в начале или в конце имени, при чтении они отбрасываются");
constexpr auto kLackCp866 = cp866(": символы, которых нет в кодовой странице 866 (на месте ?)");
constexpr auto kBrokenIn = cp866(": байты не в кодировке ");
constexpr auto kInPlaceOf = cp866(" (на месте ?)");
constexpr auto kLackIn = cp866(": символы, которых нет в ");
constexpr auto kTextCharset = cp866(" (L7_TEXT_CHARSET)");
constexpr auto kNotDecimal = cp866(" не десятичное число");
constexpr auto kNotInteger = cp866(" не целое десятичное число");
constexpr auto kBeyondInt = cp866(" вне -32768..32767");
constexpr auto kBeyondFloat = cp866(" вне пределов одинарной точности");
constexpr auto kReadAsZero = cp866(" прочиталось бы как 0 (меньше наименьшего числа одинарной точности)");
constexpr auto kNothingWritten = cp866("l7: ничего не выведено\n");
constexpr auto kStdin = cp866("стандартный ввод");

// The bytes that mean something in a field without quotes: the comma, the
// line ends and the quote.
struct SpecialBytes {
  bool of[256] = {};
  constexpr SpecialBytes() {
    of[static_cast<unsigned char>(',')] = of[kLineFeed] = of[kCarriageReturn] = of[static_cast<unsigned char>('"')] = true;
  }
};
constexpr SpecialBytes kSpecial;

// The bytes of the UTF-8 byte-order mark.
constexpr unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};

// The CSV's text in code page 866: as it is when it is code page 866, by the
// page's own table from UTF-8 (as the export writes it), else through iconv.
class CsvCharset {
 public:
  explicit CsvCharset(const char* charset) : name_(charset), utf8_(same_charset(charset, "UTF-8")) {
    if (!utf8_ && !same_charset(charset, "CP866")) converter_ = std::make_unique<Converter>(charset, "CP866");
  }

  // What a conversion met: characters code page 866 lacks, bytes that are
  // not text in the charset; each became '?'.
  using Met = Utf8Reading;
  Met to_cp866(const std::string& bytes, std::string& out) {
    if (utf8_) return utf8_to_cp866(bytes.data(), bytes.size(), out);
    Met met;
    if (!converter_) {
      out = bytes;
      return met;
    }
    // A character of any charset is one byte or more: the page's form is no longer.
    out.resize(bytes.size() + 1);
    const char* in = bytes.data();
    std::size_t left = bytes.size();
    substitutes_.clear();
    std::size_t n = converter_->convert(&in, &left, &out[0], out.size(), true, &substitutes_);
    out.resize(n);
    for (const Converter::Substitute& s : substitutes_) (s.lacking ? met.lacking : met.broken) = true;
    return met;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool utf8_;
  std::unique_ptr<Converter> converter_;
  std::vector<Converter::Substitute> substitutes_;
};

// The records' text, in code page 866, held in blocks until the whole input
// is checked.
class HeldText {
 public:
  static constexpr std::size_t kBlock = 1 << 20;

  void add(const char* text, std::size_t n) {
    while (n > 0) {
      if (blocks_.empty() || last_ == kBlock) {
        blocks_.emplace_back(new char[kBlock]);
        last_ = 0;
      }
      std::size_t room = kBlock - last_;
      std::size_t k = n < room ? n : room;
      std::memcpy(blocks_.back().get() + last_, text, k);
      last_ += k;
      text += k;
      n -= k;
    }
  }
  void add(const std::string& text) { add(text.data(), text.size()); }
  void add(char c) { add(&c, 1); }
  void clear() {
    blocks_.clear();
    last_ = 0;
  }

  // Writes everything to `fd`, through `layer` when there is one; 0 or the
  // errno of the failure.
  int write_to(int fd, const TextCharsetLayer* layer) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      std::size_t n = b + 1 == blocks_.size() ? last_ : kBlock;
      const char* at = blocks_[b].get();
      int error = layer ? layer->write(fd, reinterpret_cast<const unsigned char*>(at), n) : write_fully(fd, at, n);
      if (error) return error;
    }
    return 0;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t last_ = 0;  // bytes of the last block in use
};

// One field of the CSV as it was read: its bytes (the quotes taken off),
// the line it begins on, and what broke the CSV's rules in it.
struct Field {
  enum Fault : unsigned char { kNoFault, kStrayQuote, kTextBehindQuote };
  std::string bytes;
  std::uint64_t line = 0;
  bool quoted = false;
  Fault fault = kNoFault;
};

// One import: the CSV parsed as its bytes come, each record checked when it
// ends (the first one as the header), the records held until the end.
class Import {
 public:
  explicit Import(const ImportCharsets& charsets) : csv_(charsets.csv), text_charset_(charsets.text) {
    bool lacked[256] = {};
    if (TextCharsetLayer::needed(charsets.text)) {
      layer_ = std::make_unique<TextCharsetLayer>(charsets.text, false);
      find_lacked_bytes(charsets.text, lacked);
    }
    for (unsigned b = 0; b < 256; ++b) {
      unsigned kinds = b == 0 ? unsigned{kNulByte} : 0u;
      if (b == kCarriageReturn || b == kLineFeed) kinds |= kLineEndByte;
      if (b == kEndOfText) kinds |= kEndOfTextByte;
      if (lacked[b]) kinds |= kLackedByte;
      byte_kinds_[b] = static_cast<unsigned char>(kinds);
    }
    begin_field();
  }

  // The next n bytes of the input.
  void feed(const unsigned char* p, std::size_t n);
  // The input has ended.
  void end();
  // The header was refused: the rest of the input is not looked at.
  bool stopped() const { return stopped_; }
  bool refused() const { return refused_; }
  int write_records(int fd) const { return held_.write_to(fd, layer_.get()); }

 private:
  enum State { kFieldStart, kUnquoted, kQuoted, kClosingQuote };

  void parse(const unsigned char* p, std::size_t n);
  Field& field() { return fields_[count_]; }
  void begin_field();
  void field_ends();
  void record_ends(std::uint64_t last_line);
  void line_ends();  // outside quotes: the field and its record end
  void text_byte(unsigned char c);
  void take_header();
  void take_row(std::uint64_t last_line);
  void blank_lines_end();
  bool blank_record() const {
    return count_ == 1 && !fields_[0].quoted && fields_[0].bytes.empty() && fields_[0].fault == Field::kNoFault;
  }

  // The field's place in a refusal: its column, or its number where it has none.
  std::string where(std::size_t i) const;
  void refuse(std::uint64_t line, const std::string& place, const std::string& why);
  // Tells one refusal's line (its text behind "l7: ").
  void tell(const std::string& text);
  void refuse_fault(std::size_t i);
  // A field's text as a refusal quotes it, in code page 866.
  std::string shown(const std::string& cp866_text) const;
  std::string shown_field(const Field& f);

  bool name_holds(const Field& f, Column column, std::string& name);
  bool float_holds(const Field& f, Column column, float& value);
  bool count_holds(const Field& f, std::int16_t& value);

  CsvCharset csv_;
  std::string text_charset_;
  std::unique_ptr<TextCharsetLayer> layer_;  // the records' charset is not code page 866
  // What each code page 866 byte is to a name written into a text file, as bits.
  enum ByteKind : unsigned { kNulByte = 1, kLineEndByte = 2, kEndOfTextByte = 4, kLackedByte = 8 };
  unsigned char byte_kinds_[256] = {};

  // The byte-order mark: the bytes of the input's start while they may still be one.
  unsigned char start_[sizeof kUtf8Mark] = {};
  std::size_t start_seen_ = 0;
  bool start_decided_ = false;

  State state_ = kFieldStart;
  bool pending_cr_ = false;  // a CR outside quotes, the byte behind it not seen yet
  std::uint64_t line_ = 1;   // the line of the next byte
  std::vector<Field> fields_ = std::vector<Field>(kColumns + 1);
  std::size_t count_ = 0;    // the record's fields that have ended

  bool header_taken_ = false;
  unsigned column_of_[kColumns] = {};  // the column of each field, by position
  std::uint64_t blank_first_ = 0;       // blank lines not yet followed by a record: the first
  std::uint64_t blank_count_ = 0;       // ... and how many

  bool stopped_ = false;
  bool refused_ = false;
  HeldText held_;
  std::string name_[2];  // the record's names in code page 866
  std::string scratch_;
};

void Import::begin_field() {
  if (count_ == fields_.size()) fields_.emplace_back();
  Field& f = field();
  f.bytes.clear();
  f.line = line_;
  f.quoted = false;
  f.fault = Field::kNoFault;
}

void Import::field_ends() {
  ++count_;
  begin_field();
}

void Import::feed(const unsigned char* p, std::size_t n) {
  // The input's first bytes decide whether it begins with the mark.
  while (!start_decided_ && n > 0) {
    start_[start_seen_] = *p;
    if (*p != kUtf8Mark[start_seen_]) {
      start_decided_ = true;
      parse(start_, start_seen_ + 1);
    } else if (++start_seen_ == sizeof kUtf8Mark) {
      start_decided_ = true;
      if (!same_charset(csv_.name().c_str(), "UTF-8")) csv_ = CsvCharset("UTF-8");
    }
    ++p;
    --n;
  }
  if (n > 0) parse(p, n);
}

void Import::line_ends() {
  field_ends();
  record_ends(line_);
  ++line_;
  begin_field();
  state_ = kFieldStart;
}

void Import::text_byte(unsigned char c) {
  Field& f = field();
  if (state_ == kClosingQuote && f.fault == Field::kNoFault) f.fault = Field::kTextBehindQuote;
  f.bytes.push_back(static_cast<char>(c));
  state_ = kUnquoted;
}

void Import::parse(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n && !stopped_; ++i) {
    unsigned char c = p[i];
    if (pending_cr_) {
      pending_cr_ = false;
      if (c == kLineFeed) {
        line_ends();
        continue;
      }
      text_byte(kCarriageReturn);  // a CR alone is text of the field
    }
    if (state_ == kQuoted) {
      // Everything up to the next quote is the field's.
      const void* quote = std::memchr(p + i, '"', n - i);
      std::size_t end = quote ? static_cast<std::size_t>(static_cast<const unsigned char*>(quote) - p) : n;
      field().bytes.append(reinterpret_cast<const char*>(p + i), end - i);
      line_ += static_cast<std::uint64_t>(std::count(p + i, p + end, kLineFeed));
      i = end;
      if (quote) state_ = kClosingQuote;
      continue;
    }
    if (c == ',') {
      field_ends();
      state_ = kFieldStart;
    } else if (c == kLineFeed) {
      line_ends();
    } else if (c == kCarriageReturn) {
      pending_cr_ = true;
    } else if (c == '"' && state_ == kFieldStart) {
      field().quoted = true;
      state_ = kQuoted;
    } else if (c == '"' && state_ == kClosingQuote) {
      field().bytes.push_back('"');  // a quote doubled inside the quotes
      state_ = kQuoted;
    } else {
      if (c == '"' && state_ == kUnquoted && field().fault == Field::kNoFault) field().fault = Field::kStrayQuote;
      text_byte(c);
      // The bytes up to the next one that means something outside quotes.
      std::size_t end = i + 1;
      while (end < n && !kSpecial.of[p[end]]) ++end;
      field().bytes.append(reinterpret_cast<const char*>(p + i + 1), end - i - 1);
      i = end - 1;
    }
  }
}

void Import::end() {
  if (stopped_) return;
  if (!start_decided_) {
    start_decided_ = true;
    parse(start_, start_seen_);
  }
  if (pending_cr_) {
    pending_cr_ = false;
    text_byte(kCarriageReturn);
  }
  if (!header_taken_ && count_ == 0 && state_ == kFieldStart) {
    refuse(line_, "", kNoHeader.c_str() + header_line());
    return;
  }
  if (state_ == kQuoted) {
    blank_lines_end();
    refuse(field().line, where(count_), kOpenQuote.c_str());
    return;
  }
  if (count_ > 0 || state_ != kFieldStart) {
    field_ends();
    record_ends(line_);
  }
}

std::string Import::where(std::size_t i) const {
  if (header_taken_ && i < kColumns) return column_names().name[column_of_[i]];
  return kFieldWord.c_str() + int_string(static_cast<long long>(i + 1));
}

void Import::refuse(std::uint64_t line, const std::string& place, const std::string& why) {
  std::string text = kLineWord.c_str() + int_string(static_cast<long long>(line));
  if (!place.empty()) text += ", " + place;
  tell(text + ": " + why);
}

void Import::tell(const std::string& text) {
  std::string whole = "l7: " + text + "\n";
  stderr_write(whole.data(), whole.size());
  if (!refused_) held_.clear();  // nothing is written now: what was held is not needed
  refused_ = true;
}

void Import::refuse_fault(std::size_t i) {
  const Field& f = fields_[i];
  if (f.fault == Field::kNoFault) return;
  refuse(f.line, where(i), f.fault == Field::kStrayQuote ? kQuoteInside.c_str() : kAfterQuote.c_str());
}

std::string Import::shown(const std::string& text) const {
  bool cut_off = text.size() > kShownText;
  return quoted_text(text.data(), cut_off ? kShownText : text.size(), cut_off);
}

std::string Import::shown_field(const Field& f) {
  csv_.to_cp866(f.bytes, scratch_);
  return shown(scratch_);
}

void Import::record_ends(std::uint64_t last_line) {
  if (!header_taken_) {
    take_header();
  } else if (blank_record()) {
    // Blank lines are left out at the end of the input; a record behind
    // them refuses them.
    if (blank_count_++ == 0) blank_first_ = fields_[0].line;
  } else {
    blank_lines_end();
    take_row(last_line);
  }
  count_ = 0;
}

void Import::blank_lines_end() {
  if (blank_count_ == 0) return;
  if (blank_count_ == 1) {
    refuse(blank_first_, "", kBlankLine.c_str());
  } else {
    std::string lines = int_string(static_cast<long long>(blank_first_)) + "-" +
                        int_string(static_cast<long long>(blank_first_ + blank_count_ - 1));
    tell(kLinesWord.c_str() + lines + ": " + kBlankLines.c_str());
  }
  blank_count_ = 0;
}

void Import::take_header() {
  std::uint64_t first_line = fields_[0].line;
  if (blank_record()) {
    refuse(first_line, "", kNoHeader.c_str() + header_line());
    stopped_ = true;
    return;
  }
  const ColumnNames& names = column_names();
  bool seen[kColumns] = {};
  bool bad = false;
  for (std::size_t i = 0; i < count_; ++i) {
    const Field& f = fields_[i];
    std::string place = where(i);
    if (f.fault != Field::kNoFault) {
      refuse_fault(i);
      bad = true;
      continue;
    }
    unsigned k = 0;
    while (k < kColumns && f.bytes != names.name[k]) ++k;
    if (k == kColumns) {
      refuse(f.line, place, kUnknownColumn.c_str() + shown_field(f));
      bad = true;
    } else if (seen[k]) {
      refuse(f.line, place, kColumnWord.c_str() + names.name[k] + kRepeated.c_str());
      bad = true;
    } else {
      seen[k] = true;
      if (i < kColumns) column_of_[i] = k;
    }
  }
  for (unsigned k = 0; k < kColumns; ++k) {
    if (seen[k]) continue;
    refuse(first_line, "", kNoColumn.c_str() + names.name[k]);
    bad = true;
  }
  header_taken_ = true;
  if (bad) stopped_ = true;
}

void Import::take_row(std::uint64_t last_line) {
  for (std::size_t i = 0; i < count_; ++i) refuse_fault(i);
  if (count_ < kColumns) return refuse(last_line, where(count_), kNoField.c_str());
  if (count_ > kColumns) return refuse(fields_[kColumns].line, where(kColumns), kExtraField.c_str());
  float duration = 0.0f, cost = 0.0f;
  std::int16_t sportsmen = 0;
  bool holds = true;
  for (std::size_t i = 0; i < kColumns; ++i) {
    const Field& f = fields_[i];
    if (f.fault != Field::kNoFault) {
      holds = false;
      continue;
    }
    switch (column_of_[i]) {
      case kSection:
        holds = name_holds(f, kSection, name_[0]) && holds;
        break;
      case kTrainer:
        holds = name_holds(f, kTrainer, name_[1]) && holds;
        break;
      case kDuration:
        holds = float_holds(f, kDuration, duration) && holds;
        break;
      case kCost:
        holds = float_holds(f, kCost, cost) && holds;
        break;
      default:
        holds = count_holds(f, sportsmen) && holds;
    }
  }
  if (!holds || refused_) return;
  // The record as the record format has it: five lines, the numbers as the
  // run reads them back to the same values.
  char number[kExportNumberSize];
  held_.add(name_[0]);
  held_.add('\n');
  held_.add(name_[1]);
  held_.add('\n');
  held_.add(number, shortest_float_text(duration, number));
  held_.add('\n');
  held_.add(number, shortest_float_text(cost, number));
  held_.add('\n');
  held_.add(number, int_text(sportsmen, number));
  held_.add('\n');
}

bool Import::name_holds(const Field& f, Column column, std::string& name) {
  std::string place = column_names().name[column];
  CsvCharset::Met met = csv_.to_cp866(f.bytes, name);
  auto refuse_name = [&](const std::string& why) {
    refuse(f.line, place, shown(name) + why);
    return false;
  };
  if (met.broken) return refuse_name(kBrokenIn.c_str() + csv_.name() + kInPlaceOf.c_str());
  if (met.lacking) return refuse_name(kLackCp866.c_str());
  unsigned char kinds = 0;
  for (char b : name) kinds |= byte_kinds_[static_cast<unsigned char>(b)];
  if (kinds & kNulByte) return refuse_name(kNul.c_str());
  if (kinds & kLineEndByte) return refuse_name(kLineEnd.c_str());
  if (kinds & kEndOfTextByte) return refuse_name(kEndOfTextIn.c_str());
  // What the run's trimming would take off.
  scratch_ = name;
  trim_name(&scratch_[0]);
  if (std::strlen(scratch_.c_str()) != name.size()) return refuse_name(kBlanks.c_str());
  std::size_t longest = column == kSection ? kLongestSection : kLongestTrainer;
  if (name.size() > longest)
    return refuse_name(kLongerThan.c_str() + int_string(static_cast<long long>(longest)) + kSigns.c_str());
  if (kinds & kLackedByte) return refuse_name(kLackIn.c_str() + text_charset_ + kTextCharset.c_str());
  return true;
}

bool Import::float_holds(const Field& f, Column column, float& value) {
  const char* why = nullptr;
  switch (read_whole_float(f.bytes.data(), f.bytes.size(), value)) {
    case WholeFloat::Read:
      return true;
    case WholeFloat::TooLarge:
      why = kBeyondFloat.c_str();
      break;
    case WholeFloat::ReadAsZero:
      why = kReadAsZero.c_str();
      break;
    case WholeFloat::NotNumber:
      why = kNotDecimal.c_str();
      break;
  }
  refuse(f.line, column_names().name[column], shown_field(f) + why);
  return false;
}

bool Import::count_holds(const Field& f, std::int16_t& value) {
  const std::string& s = f.bytes;
  std::size_t at = s.size() > 0 && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  bool negative = at == 1 && s[0] == '-';
  bool digits = at < s.size();
  long long whole = 0;
  for (std::size_t i = at; i < s.size() && digits; ++i) {
    if (s[i] < '0' || s[i] > '9') digits = false;
    // Past the range every value is refused alike.
    else if (whole <= 0x10000) whole = whole * 10 + (s[i] - '0');
  }
  const char* why = nullptr;
  if (!digits) {
    why = kNotInteger.c_str();
  } else {
    if (negative) whole = -whole;
    if (whole >= std::numeric_limits<std::int16_t>::min() && whole <= std::numeric_limits<std::int16_t>::max()) {
      value = static_cast<std::int16_t>(whole);
      return true;
    }
    why = kBeyondInt.c_str();
  }
  refuse(f.line, column_names().name[kSportsmen], shown_field(f) + why);
  return false;
}

// The input is read in pieces of this size.
constexpr std::size_t kReadSize = 1 << 16;

}  // namespace

int import_records(const ImportCharsets& charsets, int in_fd, int out_fd) {
  Import import(charsets);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kReadSize]);
  while (!import.stopped()) {
    ssize_t got = sys::read(in_fd, buf.get(), kReadSize);
    if (got < 0) {
      int error = errno;
      show_read_failure(kStdin.c_str(), error);
      return kExitReadError;
    }
    if (got == 0) break;
    import.feed(buf.get(), static_cast<std::size_t>(got));
  }
  import.end();
  if (import.refused()) {
    stderr_write(kNothingWritten.c_str(), kNothingWritten.size);
    return kExitInputNotRead;
  }
  if (int error = import.write_records(out_fd)) return standard_output_failed(error);
  return kExitOk;
}

void answer_import_option(const char* arg, const ImportCharsets& charsets, bool stdout_closed) {
  if (std::strcmp(arg, "--import") != 0) return;
  // An output that was closed takes nothing: the records would be lost.
  if (stdout_closed) end_run(standard_output_failed(EBADF));
  end_run(import_records(charsets, 0, 1));
}

}  // namespace l7
