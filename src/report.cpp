#include "report.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "number_text.h"
#include "platform/cp866.h"
#include "program.h"

namespace l7 {
namespace {

constexpr auto kTitle = cp866("                        Спортивные секции                            ");
constexpr auto kTop = cp866("╔══════════╦══════════╦══════════════╦═══════════════╦═════════════╗");
constexpr auto kHead1 = cp866("║ Название ║   ФИО    ║ Длительность ║    Стоимость  ║ Количество  ║");
constexpr auto kHead2 = cp866("║  секции  ║  Тренера ║  Тренировки  ║ одного занятия║ Спортсменов ║");
constexpr auto kSeparator = cp866("╠══════════╬══════════╬══════════════╬═══════════════╬═════════════╣");
constexpr auto kBottom = cp866("╚══════════╩══════════╩══════════════╩═══════════════╩═════════════╝");
constexpr auto kBar = cp866("║");
constexpr auto kBarBlank = cp866("║ ");

template <class Text>
void put(const Text& text) {
  report.write(text.c_str(), text.size);
}
void put(const char* text) { report.write(text, std::strlen(text)); }
void put(const char* text, std::size_t n) { report.write(text, n); }

// The line end that also hands everything held to the file.
void end_line_flushed() {
  report.write("\n", 1);
  report.flush();
}

void put_float(float v) {
  char num[32];
  put(num, float_text(v, num));
}

void put_int(long long v) {
  char num[32];
  put(num, int_text(v, num));
}

char* put_bytes(char* at, const char* text, std::size_t len) {
  std::memcpy(at, text, len);
  return at + len;
}

// A row is a fixed pattern of borders and blanks with the items laid,
// left-justified, over the start of their columns, ended as the report file
// ends its lines. No item is wider than its column: a name has at most 10
// bytes, a number by the float rule at most 14 characters, a 16-bit count at
// most 6.
struct RowPattern {
  char bytes[80];
  std::size_t size = 0;
  std::size_t column[5];
  RowPattern() {
    static constexpr char kStoredLineEnd[] = "\r\n";
    char* at = put_bytes(bytes, kBar.c_str(), kBar.size);
    const std::size_t widths[5] = {10, 10, 14, 14, 12};
    for (std::size_t i = 0; i < 5; ++i) {
      column[i] = static_cast<std::size_t>(at - bytes);
      std::memset(at, ' ', widths[i]);
      at += widths[i];
      if (i < 2) at = put_bytes(at, kBar.c_str(), kBar.size);
      if (i == 2 || i == 3) at = put_bytes(at, kBarBlank.c_str(), kBarBlank.size);
    }
    at = put_bytes(at, kBar.c_str(), kBar.size);
    at = put_bytes(at, kStoredLineEnd, 2);
    size = static_cast<std::size_t>(at - bytes);
  }
};

}  // namespace

void write_table_head() {
  for (const char* line : {kTitle.c_str(), kTop.c_str(), kHead1.c_str(), kHead2.c_str(), kSeparator.c_str()}) {
    put(line);
    put("\n");
  }
}

void write_table_head_flushed() {
  for (const char* line : {kTop.c_str(), kHead1.c_str(), kHead2.c_str(), kSeparator.c_str()}) {
    put(line);
    end_line_flushed();
  }
}

std::size_t format_stored_row(const Record& r, char* out) {
  static const RowPattern pattern;
  std::memcpy(out, pattern.bytes, pattern.size);
  std::size_t section = name_length(r.section), trainer = name_length(r.trainer);
  std::memcpy(out + pattern.column[0], r.section, section);
  std::memcpy(out + pattern.column[1], r.trainer, trainer);
  // The number rules may use more of their buffer than the text they leave.
  char number[32];
  std::memcpy(out + pattern.column[2], number, float_text(r.duration, number));
  std::memcpy(out + pattern.column[3], number, float_text(r.lesson_cost, number));
  std::memcpy(out + pattern.column[4], number, int_text(r.sportsmen, number));
  if (!std::memchr(r.section, '\n', section) && !std::memchr(r.trainer, '\n', trainer)) return pattern.size;
  // A line feed in a name: every one but the row's own end becomes CR LF.
  char plain[sizeof pattern.bytes];
  std::size_t n = pattern.size - 2;
  std::memcpy(plain, out, n);
  char* at = out;
  for (std::size_t i = 0; i < n; ++i) {
    if (plain[i] == '\n') *at++ = '\r';
    *at++ = plain[i];
  }
  *at++ = '\r';
  *at++ = '\n';
  return static_cast<std::size_t>(at - out);
}

void write_stored_rows(const char* bytes, std::size_t n) { report.write_as_stored(bytes, n); }

void write_row(const Record& r) {
  // The row is put together whole and handed to the report in one write.
  char row[kMostStoredRowSize];
  write_stored_rows(row, format_stored_row(r, row));
}

void write_table_end() {
  put(kBottom);
  end_line_flushed();
}

void write_listing_title() {
  static constexpr auto kListingTitle = cp866("\n\t\tЧТЕНИЕ ФАЙЛА\n");
  put(kListingTitle);
}

void write_listing_end(float sportsmen_total, long long records) {
  static constexpr auto kTotal = cp866("\n\nОбщее количество спортсменов: ");
  static constexpr auto kCount = cp866("\nКолличество структур в файле: ");
  put(kBottom);
  put(kTotal);
  put_float(sportsmen_total);
  put(kCount);
  put_int(records);
  end_line_flushed();
}

void write_creation_title() {
  static constexpr auto kCreationTitle = cp866("\n\t\tСоздание файла\n");
  put(kCreationTitle);
}

void write_append_title() {
  static constexpr auto kAppendTitle = cp866("\n\n\t\tДополнение файла новыми записями\n");
  put(kAppendTitle);
}

void write_trainer_search_title() {
  static constexpr auto kSearchTitle = cp866("\n           Поиск по ФИО Тренера\n\n");
  put(kSearchTitle);
}

void write_trainer_query(const char* trainer) {
  static constexpr auto kQuery = cp866("\nИщем тренера - \"");
  put(kQuery);
  put(trainer);
  put("\"\n");
}

void write_no_trainer_query() {
  static constexpr auto kNothing = cp866("[ НЕТ ДАННЫХ ДЛЯ ПОИСКА ]\n");
  put(kNothing);
}

void write_trainer_not_found(const char* trainer) {
  static constexpr auto kNotFound = cp866("[ Запись с тренером ");
  static constexpr auto kNotFoundEnd = cp866(" не найдена \n");
  put(kNotFound);
  put(trainer);
  put(kNotFoundEnd);
}

void write_section_search_title() {
  static constexpr auto kSearchTitle = cp866("\n\nПоиск по названию секции и по стоимости тренировки\n");
  put(kSearchTitle);
}

void write_section_query(const char* section, float lowest_cost) {
  static constexpr auto kQuery = cp866("\nИщем в секции - \"");
  static constexpr auto kCost = cp866("\" тренировки стоимостью >= $");
  put(kQuery);
  put(section);
  put(kCost);
  put_float(lowest_cost);
  put("\n");
}

void write_no_section_query() {
  static constexpr auto kNothing = cp866("[Отсутствуют данные для поиска!]\n");
  put(kNothing);
}

void write_nothing_found() {
  static constexpr auto kNotFound = cp866("[Ничего не найдено!]\n");
  put(kNotFound);
}

void write_correction_title() {
  static constexpr auto kCorrectionTitle = cp866("\n\n\t\tКоррекция файла\n\n");
  put(kCorrectionTitle);
}

void write_no_correction_query() {
  static constexpr auto kNothing = cp866("\nНет данных для поиска корректируемой \t\t\tструкруты\n\n");
  put(kNothing);
}

void write_section_not_found(const char* section) {
  static constexpr auto kNotFound = cp866("[Секция ");
  static constexpr auto kNotFoundEnd = cp866(" не найдена!]");
  put(kNotFound);
  put(section);
  put(kNotFoundEnd);
  end_line_flushed();
}

}  // namespace l7
