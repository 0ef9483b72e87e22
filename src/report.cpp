/*
 * Writes the report's table frame, its rows and the fixed phrases around them into a stream that
 * each operation is handed. The phrases are constants turned into code page 866 by cp866() and go
 * out through put() in the order of the calls; nothing is kept here between calls. Texts that come
 * from the caller are written byte for byte, so they must already be in the report's encoding. The
 * caller keeps the order: a head, the rows, then an end, which draws the bottom border and
 * flushes.
 */
#include "report.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "number_text.h"
#include "platform/cp866.h"
#include "table_row.h"

namespace l7 {
namespace {

constexpr auto kTitle = cp866("                        Спортивные секции                            ");
// The columns are 10, 10, 14, 15 and 13 characters wide, which with six borders makes 68. The
// heads, the separator and the bottom repeat these widths, so a change to one is needed in all of
// them and in the rows' format.
constexpr auto kTop = cp866("╔══════════╦══════════╦══════════════╦═══════════════╦═════════════╗");
constexpr auto kHead1 = cp866("║ Название ║   ФИО    ║ Длительность ║    Стоимость  ║ Количество  ║");
constexpr auto kHead2 = cp866("║  секции  ║  Тренера ║  Тренировки  ║ одного занятия║ Спортсменов ║");
constexpr auto kSeparator = cp866("╠══════════╬══════════╬══════════════╬═══════════════╬═════════════╣");
constexpr auto kBottom = cp866("╚══════════╩══════════╩══════════════╩═══════════════╩═════════════╝");

template <class Text>
void put(TextOutput& report, const Text& text) {
  report.write(text.c_str(), text.size);
}
// A string literal fits this overload and the template equally well, and the plain function then
// wins, so its length comes from strlen. The text must not be null and ends at its first NUL.
void put(TextOutput& report, const char* text) { report.write(text, std::strlen(text)); }
void put(TextOutput& report, const char* text, std::size_t n) { report.write(text, n); }

// The line end that also hands everything held to the file.
void end_line_flushed(TextOutput& report) {
  report.write("\n", 1);
  report.flush();
}

void put_float(TextOutput& report, float v) {
  char num[32];
  // float_text fills num and gives the length before put() is entered, so no closing NUL is
  // needed.
  put(report, num, float_text(v, num));
}

void put_int(TextOutput& report, long long v) {
  char num[32];
  put(report, num, int_text(v, num));
}

}  // namespace

void write_table_head(TextOutput& report) {
  // The braced list needs one type for all its elements; c_str() gives it, whatever the lengths of
  // the texts.
  for (const char* line : {kTitle.c_str(), kTop.c_str(), kHead1.c_str(), kHead2.c_str(), kSeparator.c_str()}) {
    put(report, line);
    put(report, "\n");
  }
}

// Four lines make four flushes, and the first also hands over whatever the stream held from
// before.
void write_head_without_title_flushing_lines(TextOutput& report) {
  for (const char* line : {kTop.c_str(), kHead1.c_str(), kHead2.c_str(), kSeparator.c_str()}) {
    put(report, line);
    end_line_flushed(report);
  }
}

void write_row(TextOutput& report, const Record& r) {
  // The row is put together whole and handed to the report in one write.
  char row[kMostStoredRowSize];
  report.write_as_stored(row, format_stored_row(r, row));
}

void write_table_end(TextOutput& report) {
  put(report, kBottom);
  end_line_flushed(report);
}

void write_listing_title(TextOutput& report) {
  static constexpr auto kListingTitle = cp866("\n\t\tЧТЕНИЕ ФАЙЛА\n");
  put(report, kListingTitle);
}

void write_listing_end(TextOutput& report, float sportsmen_total, long long records) {
  static constexpr auto kTotal = cp866("\n\nОбщее количество спортсменов: ");
  static constexpr auto kCount = cp866("\nКолличество структур в файле: ");
  put(report, kBottom);
  // The bottom border has no line end of its own: the first of kTotal's two ends that line and the
  // second leaves a blank one. kCount likewise begins by ending the total's line.
  put(report, kTotal);
  put_float(report, sportsmen_total);
  put(report, kCount);
  put_int(report, records);
  end_line_flushed(report);
}

void write_creation_title(TextOutput& report) {
  static constexpr auto kCreationTitle = cp866("\n\t\tСоздание файла\n");
  put(report, kCreationTitle);
}

void write_append_title(TextOutput& report) {
  static constexpr auto kAppendTitle = cp866("\n\n\t\tДополнение файла новыми записями\n");
  put(report, kAppendTitle);
}

void write_trainer_search_title(TextOutput& report) {
  static constexpr auto kSearchTitle = cp866("\n           Поиск по ФИО Тренера\n\n");
  put(report, kSearchTitle);
}

void write_trainer_query(TextOutput& report, const char* trainer) {
  static constexpr auto kQuery = cp866("\nИщем тренера - \"");
  put(report, kQuery);
  put(report, trainer);
  put(report, "\"\n");
}

void write_no_trainer_query(TextOutput& report) {
  static constexpr auto kNothing = cp866("[ НЕТ ДАННЫХ ДЛЯ ПОИСКА ]\n");
  put(report, kNothing);
}

void write_trainer_not_found(TextOutput& report, const char* trainer) {
  static constexpr auto kNotFound = cp866("[ Запись с тренером ");
  static constexpr auto kNotFoundEnd = cp866(" не найдена \n");
  put(report, kNotFound);
  put(report, trainer);
  put(report, kNotFoundEnd);
}

void write_section_search_title(TextOutput& report) {
  static constexpr auto kSearchTitle = cp866("\n\nПоиск по названию секции и по стоимости тренировки\n");
  put(report, kSearchTitle);
}

void write_section_query(TextOutput& report, const char* section, float lowest_cost) {
  static constexpr auto kQuery = cp866("\nИщем в секции - \"");
  static constexpr auto kCost = cp866("\" тренировки стоимостью >= $");
  put(report, kQuery);
  put(report, section);
  // kCost begins with the quote that closes the one opened at the end of kQuery.
  put(report, kCost);
  put_float(report, lowest_cost);
  put(report, "\n");
}

void write_no_section_query(TextOutput& report) {
  static constexpr auto kNothing = cp866("[Отсутствуют данные для поиска!]\n");
  put(report, kNothing);
}

void write_nothing_found(TextOutput& report) {
  static constexpr auto kNotFound = cp866("[Ничего не найдено!]\n");
  put(report, kNotFound);
}

void write_correction_title(TextOutput& report) {
  static constexpr auto kCorrectionTitle = cp866("\n\n\t\tКоррекция файла\n\n");
  put(report, kCorrectionTitle);
}

void write_no_correction_query(TextOutput& report) {
  static constexpr auto kNothing = cp866("\nНет данных для поиска корректируемой \t\t\tструкруты\n\n");
  put(report, kNothing);
}

void write_section_not_found(TextOutput& report, const char* section) {
  static constexpr auto kNotFound = cp866("[Секция ");
  static constexpr auto kNotFoundEnd = cp866(" не найдена!]");
  put(report, kNotFound);
  put(report, section);
  put(report, kNotFoundEnd);
  // kNotFoundEnd carries no line end, so this call supplies it.
  end_line_flushed(report);
}

}  // namespace l7
