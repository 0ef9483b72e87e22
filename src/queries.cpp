#include "queries.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "exit_status.h"
#include "pass_watch.h"
#include "platform/cp866.h"
#include "query_index.h"
#include "report.h"
#include "row_queue.h"
#include "run_state.h"
#include "text_input.h"

namespace l7 {
namespace {

// The plain scan, for a query stage whose index did not fit in memory: reads
// the data file from its first record, record by record into the record
// buffer, and calls visit(record number) for each whole record until visit
// returns false. A trailing piece shorter than a record fills the front of
// the buffer and is not visited, so the buffer ends as the index path leaves it.
template <class Visit>
void scan_records(Visit visit) {
  run.data_file.clear_end_and_failed();
  run.data_file.seek(0);
  std::uint32_t i = 0;
  while (next_byte(run.data_file) != kEndOfInput) {
    run.data_file.read_bytes(&run.record, kRecordSize);
    if (!run.data_file.good()) return;
    if (!visit(i++)) return;
  }
}

// What the search by section and cost and the correction share: the data
// file's records and the index of their sections, read at the first query
// that searches and kept from the search to the end of the correction, which
// takes them when the file still holds them, changes costs only and keeps
// both in step with the file.
struct SectionIndex {
  LoadedRecords records;
  std::optional<NameIndex> sections;
};
std::optional<SectionIndex> shared_sections;

// The shared records and index; read from the open data file, standing at
// its start, when they are not there yet.
SectionIndex& load_sections() {
  if (!shared_sections) {
    shared_sections.emplace();
    shared_sections->records.load(run.data_file);
    shared_sections->sections.emplace(shared_sections->records, &Record::section);
  }
  return *shared_sections;
}

void forget_sections() { shared_sections.reset(); }

}  // namespace

void find_by_trainer(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для поиска 01");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для поиска 01");
  open_or_end(run.input, kTrainerQueriesName, FileStream::TextRead, kNoText.c_str(), kExitTrainerSearchText);
  write_trainer_search_title(run.report);
  open_or_end(run.data_file, kDataFileName, FileStream::BinaryRead, kNoData.c_str(), kExitTrainerSearchData);
  LoadedRecords records;
  std::optional<NameIndex> trainers;
  bool scanning = false;  // the index did not fit in memory: every query reads the file
  // Read as ten bytes of a line; the field is larger than that.
  char trainer[20];
  while (next_byte(run.input) != kEndOfInput) {
    read_field(run.input, trainer, kNameSize);
    trim_name(trainer, debug);
    write_trainer_query(run.report, trainer);
    if (trainer[0] == '\0') {
      write_no_trainer_query(run.report);
      continue;
    }
    run.data_file.clear_end_and_failed();
    run.data_file.seek(0);
    // The file is read once, at the first query that searches; every query
    // then looks its trainer up and leaves the record buffer as the scan
    // from the first record would: the hit, or after a miss what the end of
    // the file left.
    if (!scanning && !records.loaded()) {
      try {
        records.load(run.data_file);
        trainers.emplace(records, &Record::trainer);
      } catch (const std::bad_alloc&) {
        trainers.reset();
        records = LoadedRecords();
        scanning = true;
      }
    }
    if (scanning) {
      bool found = false;
      scan_records([&](std::uint32_t) {
        found = field_holds(run.record.trainer, trainer);
        return !found;
      });
      if (found)
        write_row(run.report, run.record);
      else
        write_trainer_not_found(run.report, trainer);
      continue;
    }
    std::uint32_t hit = trainers->first(trainer);
    if (hit != NameIndex::kNone) {
      run.record = records[hit];
      write_row(run.report, run.record);
    } else {
      records.scan_to_end(run.record);  // a trailing piece shorter than a record is not compared
      write_trainer_not_found(run.report, trainer);
    }
  }
  run.input.close();
  run.data_file.close();
}

void find_by_section_and_cost(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для поиск 2");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для чтения в поиске 2");
  open_or_end(run.input, kSectionQueriesName, FileStream::TextRead, kNoText.c_str(), kExitSectionSearchText);
  write_section_search_title(run.report);
  char section[kNameSize];
  char remark[80];
  float lowest_cost = 0.0f;  // kept from the query before when a cost cannot be read
  forget_sections();          // read afresh: the file may have changed since
  std::optional<CostTree> by_cost;  // built at the first search by cost alone
  RowQueue rows(run.report);                    // each answer's rows, finished before what follows them
  PassWatch watch(run.input, kSectionQueriesName);
  bool scanning = false;  // the index did not fit in memory: every query reads the file
  while (next_byte(run.input) != kEndOfInput) {
    watch.begins();
    read_field(run.input, section, sizeof section);
    trim_name(section, debug);
    read_float(run.input, lowest_cost);
    if (!run.input.good()) watch.failed();  // the query still runs with the cost kept
    read_field(run.input, remark, sizeof remark);
    write_section_query(run.report, section, lowest_cost);
    if (section[0] == '\0' && lowest_cost == 0.0f) {
      write_no_section_query(run.report);
      continue;
    }
    // Every query that searches needs the data file open. It is opened at
    // the first and held to the end of the stage: nothing but this stage
    // uses it meanwhile (the answers come from what the first query read),
    // so every later open would succeed as the first did.
    if (!run.data_file.is_open())
      open_or_end(run.data_file, kDataFileName, FileStream::BinaryRead, kNoData.c_str(), kExitSectionSearchData);
    // The file is read once, at the first query that searches. A query with
    // a section walks that section's records, skipping the blocks below its
    // lowest cost; a query by cost alone walks the tree of costs to the
    // records of at least that cost. Either way the rows come in file order
    // and the record buffer ends as the scan through the whole file leaves it.
    try {
      if (!scanning) load_sections();
      if (!scanning && section[0] == '\0' && !by_cost) by_cost.emplace(shared_sections->records);
    } catch (const std::bad_alloc&) {
      by_cost.reset();
      forget_sections();
      scanning = true;
    }
    long long matches = 0;
    if (scanning) {
      scan_records([&](std::uint32_t) {
        if ((section[0] == '\0' || field_holds(run.record.section, section)) &&
            (lowest_cost == 0.0f || run.record.lesson_cost >= lowest_cost)) {
          write_row(run.report, run.record);
          ++matches;
        }
        return true;
      });
      if (matches == 0) write_nothing_found(run.report);
      continue;
    }
    SectionIndex& loaded = *shared_sections;
    LoadedRecords& records = loaded.records;
    auto row = [&](std::uint32_t i) {
      run.record = records[i];
      rows.add(run.record);
      ++matches;
    };
    if (section[0] != '\0') {
      if (lowest_cost == 0.0f) {
        loaded.sections->each(section, [&](std::uint32_t i) {
          row(i);
          return true;
        });
      } else {
        loaded.sections->each_at_least(section, lowest_cost, row);
      }
    } else {  // the cost is not zero here; a NaN bound matches nothing
      by_cost->each_at_least(lowest_cost, row);
    }
    rows.finish();
    records.scan_to_end(run.record);
    if (matches == 0) write_nothing_found(run.report);
  }
  watch.loop_ended();
  if (run.data_file.is_open()) run.data_file.close();
  run.input.close();
}

void correct_costs(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для коррекции");
  static constexpr auto kNoData = cp866("Ошибка открытия файла для его коррекции");
  write_correction_title(run.report);
  open_or_end(run.input, kCorrectionsName, FileStream::TextRead, kNoText.c_str(), kExitCorrectionText);
  // Read as ten bytes of a line; the field is larger than that.
  char section[85];
  char remark[80];
  float new_cost = 0.0f;
  PassWatch watch(run.input, kCorrectionsName);
  bool scanning = false;  // the index did not fit in memory: every query reads the file
  while (next_byte(run.input) != kEndOfInput) {
    watch.begins();
    read_field(run.input, section, kNameSize);
    trim_name(section, debug);
    read_float(run.input, new_cost);
    // A cost that was not read is never stored.
    bool cost_read = run.input.good();
    if (!cost_read) watch.failed();
    read_field(run.input, remark, sizeof remark);
    if (section[0] == '\0') {
      write_no_correction_query(run.report);
      continue;
    }
    if (!cost_read) continue;  // the next peek ends the list
    // Opened at the first query that needs it and held to the end of the
    // stage, as in the search before; every correction goes to the file at
    // once, in one system call, so that a failed write ends the run at its
    // query.
    if (!run.data_file.is_open()) {
      open_or_end(run.data_file, kDataFileName, FileStream::BinaryReadWrite, kNoData.c_str(), kExitCorrectionData);
      // The search's records serve only while the file still holds them
      // byte for byte; comparing costs a read, building the index much more.
      if (shared_sections && !shared_sections->records.matches(run.data_file)) {
        forget_sections();
        run.data_file.seek(0);
      }
    }
    // The records and the section index come from the search before when
    // the file still holds what it read, else from the first query that
    // opens the file; the first record of a section never changes, as
    // corrections change costs only. A correction goes to the file in place
    // and to the records read, so later queries see it, and the run.record
    // buffer ends as the scan would leave it.
    if (!scanning) {
      try {
        load_sections();
      } catch (const std::bad_alloc&) {
        forget_sections();
        scanning = true;
      }
    }
    if (scanning) {
      // The hit is rewritten where the scan found it, as the index path does.
      std::uint32_t hit = NameIndex::kNone;
      scan_records([&](std::uint32_t i) {
        if (!field_holds(run.record.section, section)) return true;
        hit = i;
        return false;
      });
      if (hit != NameIndex::kNone) {
        write_row(run.report, run.record);
        run.record.lesson_cost = new_cost;
        write_row(run.report, run.record);
        run.data_file.write_at(static_cast<std::int64_t>(hit) * static_cast<std::int64_t>(kRecordSize), &run.record,
                           kRecordSize);
      } else {
        write_section_not_found(run.report, section);
      }
      end_if_data_write_failed();
      continue;
    }
    SectionIndex& loaded = *shared_sections;
    LoadedRecords& records = loaded.records;
    std::uint32_t hit = loaded.sections->first(section);
    if (hit != NameIndex::kNone) {
      run.record = records[hit];
      write_row(run.report, run.record);
      run.record.lesson_cost = new_cost;
      write_row(run.report, run.record);
      run.data_file.write_at(static_cast<std::int64_t>(hit) * static_cast<std::int64_t>(kRecordSize), &run.record,
                         kRecordSize);
      records[hit] = run.record;
      loaded.sections->cost_changed(hit, new_cost);
      end_if_data_write_failed();
    } else {
      records.scan_to_end(run.record);
      write_section_not_found(run.report, section);
    }
  }
  watch.loop_ended();
  if (run.data_file.is_open()) close_written_data_file();
  share_data_file_lock();
  forget_sections();
  run.input.close();
}

}  // namespace l7
