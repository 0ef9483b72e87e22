/*
 * Turns text records into fixed-size binary ones, lists them back as table rows, and fixes the
 * order of the run's stages. Creation and append share one record loop, which writes each complete
 * record to the data file and queues it as a row. The stages share the streams and the one record
 * buffer, so they must run one after another.
 */
#include "stages.h"

#include <cstdint>
#include <cstring>

#include "exit_status.h"
#include "pass_watch.h"
#include "platform/cp866.h"
#include "program.h"
#include "queries.h"
#include "report.h"
#include "row_pool.h"
#include "text_input.h"

namespace l7 {

void store_records(bool debug, const char* file) {
  char remark[80];
  PassWatch watch(input, file);
  RowQueue rows;
  while (next_byte(input) != kEndOfInput) {
    watch.begins();
    read_field(input, record.section, sizeof record.section);
    trim_name(record.section, debug);
    read_field(input, record.trainer, sizeof record.trainer);
    trim_name(record.trainer, debug);
    // The locals start from the buffer's values, so an item that cannot be read leaves its field
    // as it was.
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
    // Takes the rest of the line, so that the next record starts at its section name. On a last
    // line without a newline this read meets the end of input, which is why completeness is
    // settled before it.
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
  // The text file comes first: when it cannot be opened, the run ends before the data file is
  // touched.
  open_or_end(input, kCreateInputName, FileStream::TextRead, kNoText.c_str(), kExitCreateText);
  open_or_end(data_file, kDataFileName, FileStream::BinaryWrite, kNoData.c_str(), kExitCreateData);
  write_table_head();
  store_records(debug, kCreateInputName);
  input.close();
  close_written_data_file();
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
    // With 30-byte records, a 65-byte file gives two rows; the 5 bytes left pass the peek but fail
    // this read.
    input.read_bytes(&record, kRecordSize);
    if (!input.good()) break;  // a trailing piece shorter than a record is no record
    rows.add(record);
    // The sum is rounded to a single at each step, so from 16777216 on, adding 1 can leave it
    // unchanged.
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
  close_written_data_file();
}

// Append and the queries need the data file that the first stage creates.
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

// "list" stands three times in the order; the first is returned, and all three run the same
// function.
const Stage* find_stage(const char* name) {
  for (const Stage& s : kRunOrder)
    if (std::strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

}  // namespace l7
