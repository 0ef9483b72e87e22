#include "queries.h"

#include <cstdint>

#include "exit_status.h"
#include "input_formats.h"
#include "pass_watch.h"
#include "platform/cp866.h"
#include "report.h"
#include "row_queue.h"
#include "run_end.h"
#include "run_files.h"
#include "run_state.h"
#include "text_input.h"

namespace l7 {

void find_by_trainer(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для поиска 01");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для поиска 01");
  open_input_or_end(kTrainerQueriesName, kNoText.c_str(), kExitTrainerSearchText);
  write_trainer_search_title(run.report);
  open_data_file_or_end(RecordFile::Read, kNoData.c_str(), kExitTrainerSearchData);
  run.search.begin(run.data_file, run.record);
  char trainer[kNameSize];
  PassWatch watch(run.input, kTrainerQueriesName, run.settings);
  while (next_byte(run.input) != kEndOfInput) {
    read_trainer_query(watch, trainer, debug);
    write_trainer_query(run.report, trainer);
    if (trainer[0] == '\0')
      write_no_trainer_query(run.report);
    else if (run.search.first(&Record::trainer, trainer) != RecordSearch::kNone)
      write_row(run.report, run.record);
    else
      write_trainer_not_found(run.report, trainer);
  }
  if (watch.loop_ended() > 0) run.input_not_read = true;
  run.search.end();
  run.input.close();
  run.data_file.close();
}

void find_by_section_and_cost(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для поиск 2");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для чтения в поиске 2");
  open_input_or_end(kSectionQueriesName, kNoText.c_str(), kExitSectionSearchText);
  write_section_search_title(run.report);
  char section[kNameSize];
  float lowest_cost = 0.0f;  // kept from the query before when a cost cannot be read
  RowQueue rows(run.report, run.pool, run.row_chunks);  // each answer's rows, finished before what follows them
  PassWatch watch(run.input, kSectionQueriesName, run.settings);
  run.search.begin(run.data_file, run.record);
  while (next_byte(run.input) != kEndOfInput) {
    read_section_query(watch, section, lowest_cost, debug);  // a query whose cost was not read still runs
    write_section_query(run.report, section, lowest_cost);
    if (section[0] == '\0' && lowest_cost == 0.0f) {
      write_no_section_query(run.report);
      continue;
    }
    // Opened at the first query that searches and held to the end of the
    // stage: nothing but this stage uses the file meanwhile, so every later
    // open would succeed as the first did.
    if (!run.data_file.is_open())
      open_data_file_or_end(RecordFile::Read, kNoData.c_str(), kExitSectionSearchData);
    long long matches = 0;
    run.search.each_at_least(section, lowest_cost, [&](std::uint32_t) {
      rows.add(run.record);
      ++matches;
    });
    rows.finish();
    if (matches == 0) write_nothing_found(run.report);
  }
  run.search.end();
  if (watch.loop_ended() > 0) run.input_not_read = true;
  if (run.data_file.is_open()) run.data_file.close();
  run.input.close();
}

void correct_costs(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для коррекции");
  static constexpr auto kNoData = cp866("Ошибка открытия файла для его коррекции");
  write_correction_title(run.report);
  open_input_or_end(kCorrectionsName, kNoText.c_str(), kExitCorrectionText);
  char section[kNameSize];
  float new_cost = 0.0f;
  PassWatch watch(run.input, kCorrectionsName, run.settings);
  run.search.begin(run.data_file, run.record);
  while (next_byte(run.input) != kEndOfInput) {
    // A cost that was not read is never stored.
    bool cost_read = read_correction(watch, section, new_cost, debug);
    if (section[0] == '\0') {
      write_no_correction_query(run.report);
      continue;
    }
    if (!cost_read) continue;  // the next peek ends the list
    // Opened and held as in the search before. Every correction goes to the
    // file at once, so that a failed write ends the run at its query.
    if (!run.data_file.is_open())
      open_data_file_or_end(RecordFile::Update, kNoData.c_str(), kExitCorrectionData);
    std::uint32_t hit = run.search.first(&Record::section, section);
    if (hit == RecordSearch::kNone) {
      write_section_not_found(run.report, section);
      continue;
    }
    write_row(run.report, run.record);
    run.search.set_cost(hit, new_cost);
    write_row(run.report, run.record);
    end_if_data_write_failed();
  }
  run.search.end();
  run.search.release();  // no later stage searches
  if (watch.loop_ended() > 0) run.input_not_read = true;
  if (run.data_file.is_open()) close_written_data_file();
  share_data_file_lock();
  run.input.close();
}

}  // namespace l7
