#include "loading.h"

#include "exit_status.h"
#include "input_formats.h"
#include "pass_watch.h"
#include "platform/cp866.h"
#include "record_scan.h"
#include "report.h"
#include "row_queue.h"
#include "run_end.h"
#include "run_files.h"
#include "run_state.h"
#include "text_input.h"

namespace l7 {
namespace {

// What the creation and the append do differently.
struct Loading {
  void (*title)(TextOutput& report);
  const char* stage;  // as the progress line names it
  const char* input_name;
  const char* input_box;
  int input_status;
  RecordFile::Mode data_mode;
  const char* data_box;
  int data_status;
  void (*head)(TextOutput& report);
  bool echo;  // the names trimmed are echoed in debug mode
};

void load(const Loading& l, bool debug) {
  l.title(run.report);
  open_input_or_end(l.input_name, l.input_box, l.input_status);
  open_data_file_or_end(l.data_mode, l.data_box, l.data_status);
  l.head(run.report);
  static constexpr auto kRecordsCounted = cp866("записей");
  run.progress.stage(l.stage, kRecordsCounted.c_str());
  store_records(l.echo && debug, l.input_name);
  run.progress.end_stage();
  run.input.close();
  close_written_data_file();
}

}  // namespace

void store_records(bool debug, const char* file) {
  store_records(debug, file, {run.pool, run.row_chunks, run.pool.threads() > 1, ScanSizes{}});
}

void store_records(bool debug, const char* file, const LoopWork& work) {
  Record& record = run.record;
  PassWatch watch(run.input, file, run.settings);
  RowQueue rows(run.report, work.pool, work.chunks);
  // Plain passes are taken apart on every core; the loop below reads the
  // rest, and everything without work.scan or in debug mode, which echoes
  // the names as the loop trims them.
  RecordScan scan(run.input, record, work.pool, work.sizes, work.scan && !debug);
  auto store = [](const Record* records, std::size_t n, void* context) {
    run.data_file.write(records, n * kRecordSize);
    static_cast<RowQueue*>(context)->add(records, n);
  };
  std::uint64_t stored = 0;
  while (next_byte(run.input) != kEndOfInput) {
    if (std::size_t n = scan.take(store, &rows)) {
      stored += n;
      run.progress.done(stored);
      run.progress.tick();
      continue;
    }
    // A record is stored only when all five items were read; a record made
    // up from the leftovers of an earlier one would corrupt the data file.
    if (!read_record(watch, record, debug)) continue;  // the next peek ends the loop
    run.data_file.write(&record, kRecordSize);
    rows.add(record);
    run.progress.done(++stored);
  }
  rows.finish();
  if (watch.loop_ended() > 0) run.input_not_read = true;
  write_table_end(run.report);
}

void create_data_file(bool debug) {
  static constexpr auto kNoText = cp866("Ошибка при открытии файла данных");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла дял его создания");
  static constexpr auto kStage = cp866("Создание файла");
  load({write_creation_title, kStage.c_str(), kCreateInputName, kNoText.c_str(), kExitCreateText, RecordFile::Create,
        kNoData.c_str(), kExitCreateData, write_table_head, true},
       debug);
}

void append_records() {
  static constexpr auto kNoText = cp866("Ошибка открытия файла данных для дополнения");
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для дополнения");
  static constexpr auto kStage = cp866("Дополнение файла");
  load({write_append_title, kStage.c_str(), kAppendInputName, kNoText.c_str(), kExitAppendText, RecordFile::Append,
        kNoData.c_str(), kExitAppendData, write_head_without_title_flushing_lines, false},
       false);
  // No later stage writes the data file through its buffers: their memory
  // serves the searches.
  run.data_file.give_back_write_buffers();
}

}  // namespace l7
