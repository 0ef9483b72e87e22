#include "stages.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "error_box.h"
#include "exit_status.h"
#include "platform/console.h"
#include "platform/cp866.h"
#include "program.h"
#include "query_index.h"
#include "report.h"
#include "row_pool.h"
#include "text_input.h"

namespace l7 {
namespace {

// A stage that writes the data file checks, once its bytes went to the file,
// that nothing was lost on the way.
void end_if_write_failed() {
  static constexpr auto kWriteError = cp866("Ошибка записи в бинарный файл");
  if (data_file.write_failed()) {
    show_error_box(kWriteError.c_str());
    show_reason_line(kDataFileName, error_text(data_file.error()).c_str());
    end_run(kExitDataWrite);
  }
}

// Watches the passes of a text loop. When the loop ends after a pass that
// failed and the input from that pass's start to its end holds more than
// whitespace, the warning names the line on which the pass began.
class PassWatch {
 public:
  explicit PassWatch(const char* file) : file_(file) {}
  void begins() { line_feeds_ = input.take_account().line_feeds; }
  void failed() { failed_ = true; }
  void loop_ended() {
    if (!failed_) return;
    bool ink = input.take_account().ink;  // what the failed pass consumed
    for (int c; !ink && (c = input.get_byte()) != FileStream::kNoByte;)
      ink = !is_space(c);
    if (!ink) return;
    show_not_read_warning(file_, line_feeds_ + 1);
    input_not_read = true;
  }

 private:
  const char* file_;
  std::uint64_t line_feeds_ = 0;
  bool failed_ = false;
};

// The plain scan, for a query stage whose index did not fit in memory: reads
// the data file from its first record, record by record into the record
// buffer, and calls visit(record number) for each whole record until visit
// returns false. A trailing piece shorter than a record fills the front of
// the buffer and is not visited, so the buffer ends as the index path leaves it.
template <class Visit>
void scan_records(Visit visit) {
  data_file.clear_end_and_failed();
  data_file.seek(0, FileStream::FromStart);
  std::uint32_t i = 0;
  while (next_byte(data_file) != kEndOfInput) {
    data_file.read_record(&record, kRecordSize);
    if (!data_file.good()) return;
    if (!visit(i++)) return;
  }
}

void close_data_file() {
  data_file.close();
  end_if_write_failed();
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
    shared_sections->records.load(data_file);
    shared_sections->sections.emplace(shared_sections->records, &Record::section);
  }
  return *shared_sections;
}

void forget_sections() { shared_sections.reset(); }

}  // namespace

void store_records(bool debug, const char* file) {
  char remark[80];
  PassWatch watch(file);
  RowQueue rows;
  while (next_byte(input) != kEndOfInput) {
    watch.begins();
    read_field(input, record.section, sizeof record.section);
    trim_name(record.section, debug);
    read_field(input, record.trainer, sizeof record.trainer);
    trim_name(record.trainer, debug);
    float duration = record.duration, cost = record.lesson_cost;
    std::int16_t sportsmen = record.sportsmen;
    read_float(input, duration);
    read_float(input, cost);
    read_int(input, sportsmen);
    record.duration = duration;
    record.lesson_cost = cost;
    record.sportsmen = sportsmen;
    // A record is stored only when all five items were read; a record made
    // up from the leftovers of an earlier one would corrupt the data file.
    bool complete = input.good();
    read_field(input, remark, sizeof remark);
    if (!complete) {
      watch.failed();
      continue;  // the next peek ends the loop
    }
    data_file.write(&record, kRecordSize);
    rows.add(record);
  }
  rows.finish();
  watch.loop_ended();
  write_table_end();
}

void create_data_file(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка при открытии файла данных");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла дял его создания");
  write_creation_title();
  open_or_end(input, kCreateInputName, FileStream::TextRead, kNoText.c_str(), kExitCreateText);
  open_or_end(data_file, kDataFileName, FileStream::BinaryWrite, kNoData.c_str(), kExitCreateData);
  lock_data_file();
  write_table_head();
  store_records(debug, kCreateInputName);
  input.close();
  close_data_file();
}

void list_data_file() {
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для чтения");
  write_listing_title();
  open_or_end(input, kDataFileName, FileStream::BinaryRead, kNoData.c_str(), kExitListData);
  write_table_head();
  long long records = 0;
  float sportsmen = 0.0f;
  RowQueue rows;
  while (next_byte(input) != kEndOfInput) {
    input.read_record(&record, kRecordSize);
    if (!input.good()) break;  // a trailing piece shorter than a record is no record
    rows.add(record);
    sportsmen = static_cast<float>(static_cast<long double>(sportsmen) + record.sportsmen);
    ++records;
  }
  rows.finish();
  write_listing_end(sportsmen, records);
  input.close();
}

void append_records() {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для дополнения");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для дополнения");
  write_append_title();
  open_or_end(input, kAppendInputName, FileStream::TextRead, kNoText.c_str(), kExitAppendText);
  open_or_end(data_file, kDataFileName, FileStream::BinaryAppend, kNoData.c_str(), kExitAppendData);
  write_table_head_flushed();
  store_records(false, kAppendInputName);  // the append never echoes its names
  input.close();
  close_data_file();
}

void find_by_trainer(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для поиска 01");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для поиска 01");
  open_or_end(input, kTrainerQueriesName, FileStream::TextRead, kNoText.c_str(), kExitTrainerSearchText);
  write_trainer_search_title();
  open_or_end(data_file, kDataFileName, FileStream::BinaryRead, kNoData.c_str(), kExitTrainerSearchData);
  LoadedRecords records;
  std::optional<NameIndex> trainers;
  bool scanning = false;  // the index did not fit in memory: every query reads the file
  // Read as ten bytes of a line; the field is larger than that.
  char trainer[20];
  while (next_byte(input) != kEndOfInput) {
    read_field(input, trainer, kNameSize);
    trim_name(trainer, debug);
    write_trainer_query(trainer);
    if (trainer[0] == '\0') {
      write_no_trainer_query();
      continue;
    }
    data_file.clear_end_and_failed();
    data_file.seek(0, FileStream::FromStart);
    // The file is read once, at the first query that searches; every query
    // then looks its trainer up and leaves the record buffer as the scan
    // from the first record would: the hit, or after a miss what the end of
    // the file left.
    if (!scanning && !records.loaded()) {
      try {
        records.load(data_file);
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
        found = field_holds(record.trainer, trainer);
        return !found;
      });
      if (found)
        write_row(record);
      else
        write_trainer_not_found(trainer);
      continue;
    }
    std::uint32_t hit = trainers->first(trainer);
    if (hit != NameIndex::kNone) {
      record = records[hit];
      write_row(record);
    } else {
      records.scan_to_end(record);  // a trailing piece shorter than a record is not compared
      write_trainer_not_found(trainer);
    }
  }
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
  forget_sections();          // read afresh: the file may have changed since
  std::optional<CostTree> by_cost;  // built at the first search by cost alone
  RowQueue rows;                    // each answer's rows, finished before what follows them
  PassWatch watch(kSectionQueriesName);
  bool scanning = false;  // the index did not fit in memory: every query reads the file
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
    // Every query that searches needs the data file open. It is opened at
    // the first and held to the end of the stage: nothing but this stage
    // uses it meanwhile (the answers come from what the first query read),
    // so every later open would succeed as the first did.
    if (!data_file.is_open())
      open_or_end(data_file, kDataFileName, FileStream::BinaryRead, kNoData.c_str(), kExitSectionSearchData);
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
        if ((section[0] == '\0' || field_holds(record.section, section)) &&
            (lowest_cost == 0.0f || record.lesson_cost >= lowest_cost)) {
          write_row(record);
          ++matches;
        }
        return true;
      });
      if (matches == 0) write_nothing_found();
      continue;
    }
    SectionIndex& loaded = *shared_sections;
    LoadedRecords& records = loaded.records;
    auto row = [&](std::uint32_t i) {
      record = records[i];
      rows.add(record);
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
    records.scan_to_end(record);
    if (matches == 0) write_nothing_found();
  }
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
  PassWatch watch(kCorrectionsName);
  bool scanning = false;  // the index did not fit in memory: every query reads the file
  while (next_byte(input) != kEndOfInput) {
    watch.begins();
    read_field(input, section, kNameSize);
    trim_name(section, debug);
    read_float(input, new_cost);
    // A cost that was not read is never stored.
    bool cost_read = input.good();
    if (!cost_read) watch.failed();
    read_field(input, remark, sizeof remark);
    if (section[0] == '\0') {
      write_no_correction_query();
      continue;
    }
    if (!cost_read) continue;  // the next peek ends the list
    // Opened at the first query that needs it and held to the end of the
    // stage, as in the search before; every correction goes to the file at
    // once, in one system call, so that a failed write ends the run at its
    // query.
    if (!data_file.is_open()) {
      open_or_end(data_file, kDataFileName, FileStream::BinaryReadWrite, kNoData.c_str(), kExitCorrectionData);
      // The search's records serve only while the file still holds them
      // byte for byte; comparing costs a read, building the index much more.
      if (shared_sections && !shared_sections->records.matches(data_file)) {
        forget_sections();
        data_file.seek(0, FileStream::FromStart);
      }
    }
    // The records and the section index come from the search before when
    // the file still holds what it read, else from the first query that
    // opens the file; the first record of a section never changes, as
    // corrections change costs only. A correction goes to the file in place
    // and to the records read, so later queries see it, and the record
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
        if (!field_holds(record.section, section)) return true;
        hit = i;
        return false;
      });
      if (hit != NameIndex::kNone) {
        write_row(record);
        record.lesson_cost = new_cost;
        write_row(record);
        data_file.write_at(static_cast<std::int64_t>(hit) * static_cast<std::int64_t>(kRecordSize), &record,
                           kRecordSize);
      } else {
        write_section_not_found(section);
      }
      end_if_write_failed();
      continue;
    }
    SectionIndex& loaded = *shared_sections;
    LoadedRecords& records = loaded.records;
    std::uint32_t hit = loaded.sections->first(section);
    if (hit != NameIndex::kNone) {
      record = records[hit];
      write_row(record);
      record.lesson_cost = new_cost;
      write_row(record);
      data_file.write_at(static_cast<std::int64_t>(hit) * static_cast<std::int64_t>(kRecordSize), &record,
                         kRecordSize);
      records[hit] = record;
      loaded.sections->cost_changed(hit, new_cost);
      end_if_write_failed();
    } else {
      records.scan_to_end(record);
      write_section_not_found(section);
    }
  }
  watch.loop_ended();
  if (data_file.is_open()) close_data_file();
  share_data_file_lock();
  forget_sections();
  input.close();
}

const Stage kRunOrder[] = {
    {"create", create_data_file},
    {"list", [](bool) { list_data_file(); }},
    {"append", [](bool) { append_records(); }},
    {"list", [](bool) { list_data_file(); }},
    {"find_by_trainer", find_by_trainer},
    {"find_by_section_and_cost", find_by_section_and_cost},
    {"correct_costs", correct_costs},
    {"list", [](bool) { list_data_file(); }},
};
const std::size_t kRunLength = sizeof kRunOrder / sizeof kRunOrder[0];

const Stage* find_stage(const char* name) {
  for (const Stage& s : kRunOrder)
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

}  // namespace l7
