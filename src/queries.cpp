#include "queries.h"

#include <cstdint>

#include "exit_status.h"
#include "pass_watch.h"
#include "platform/cp866.h"
#include "program.h"
#include "report.h"
#include "row_pool.h"
#include "text_input.h"

namespace l7 {

void find_by_trainer(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для поиска 01");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для поиска 01");
  open_or_end(input, kTrainerQueriesName, FileStream::TextRead, kNoText.c_str(), kExitTrainerSearchText);
  write_trainer_search_title();
  open_or_end(data_file, kDataFileName, FileStream::BinaryRead, kNoData.c_str(), kExitTrainerSearchData);
  search.begin(data_file, record);
  // Read as ten bytes of a line; the field is larger than that.
  char trainer[20];
  while (next_byte(input) != kEndOfInput) {
    read_field(input, trainer, kNameSize);
    trim_name(trainer, debug);
    write_trainer_query(trainer);
    if (trainer[0] == '\0')
      write_no_trainer_query();
    else if (search.first(&Record::trainer, trainer) != RecordSearch::kNone)
      write_row(record);
    else
      write_trainer_not_found(trainer);
  }
  search.end();
  input.close();
  data_file.close();
}

void find_by_section_and_cost(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для поиск 2");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для чтения в поиске 2");
  open_or_end(input, kSectionQueriesName, FileStream::TextRead, kNoText.c_str(), kExitSectionSearchText);
  write_section_search_title();
  char section[kNameSize];
  char remark[80];
  float lowest_cost = 0.0f;  // kept from the query before when a cost cannot be read
  RowQueue rows;             // each answer's rows, finished before what follows them
  PassWatch watch(input, kSectionQueriesName);
  search.begin(data_file, record);
  while (next_byte(input) != kEndOfInput) {
    watch.begins();
    read_field(input, section, sizeof section);
    trim_name(section, debug);
    read_float(input, lowest_cost);
    if (!input.good()) watch.failed();  // the query still runs with the cost kept
    read_field(input, remark, sizeof remark);
    write_section_query(section, lowest_cost);
    if (section[0] == '\0' && lowest_cost == 0.0f) {
      write_no_section_query();
      continue;
    }
    // Opened at the first query that searches and held to the end of the
    // stage: nothing but this stage uses the file meanwhile, so every later
    // open would succeed as the first did.
    if (!data_file.is_open())
      open_or_end(data_file, kDataFileName, FileStream::BinaryRead, kNoData.c_str(), kExitSectionSearchData);
    long long matches = 0;
    search.each_at_least(section, lowest_cost, [&](std::uint32_t) {
      rows.add(record);
      ++matches;
    });
    rows.finish();
    if (matches == 0) write_nothing_found();
  }
  search.end();
  watch.loop_ended();
  if (data_file.is_open()) data_file.close();
  input.close();
}

void correct_costs(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для коррекции");
  static constexpr auto kNoData = cp866("Ошибка открытия файла для его коррекции");
  write_correction_title();
  open_or_end(input, kCorrectionsName, FileStream::TextRead, kNoText.c_str(), kExitCorrectionText);
  // Read as ten bytes of a line; the field is larger than that.
  char section[85];
  char remark[80];
  float new_cost = 0.0f;
  PassWatch watch(input, kCorrectionsName);
  search.begin(data_file, record);
  while (next_byte(input) != kEndOfInput) {
    watch.begins();
    read_field(input, section, kNameSize);
    trim_name(section, debug);
    read_float(input, new_cost);
    bool cost_read = input.good();  // a cost that was not read is never stored
    if (!cost_read) watch.failed();
    read_field(input, remark, sizeof remark);
    if (section[0] == '\0') {
      write_no_correction_query();
      continue;
    }
    if (!cost_read) continue;  // the next peek ends the list
    // Opened and held as in the search before. Every correction goes to the
    // file at once, so that a failed write ends the run at its query.
    if (!data_file.is_open())
      open_or_end(data_file, kDataFileName, FileStream::BinaryReadWrite, kNoData.c_str(), kExitCorrectionData);
    std::uint32_t hit = search.first(&Record::section, section);
    if (hit == RecordSearch::kNone) {
      write_section_not_found(section);
      continue;
    }
    write_row(record);
    search.set_cost(hit, new_cost);
    write_row(record);
    end_if_data_write_failed();
  }
  search.end();
  search.release();  // no later stage searches
  watch.loop_ended();
  if (data_file.is_open()) close_written_data_file();
  input.close();
}

}  // namespace l7
