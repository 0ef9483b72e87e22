#include "listing.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "exit_status.h"
#include "platform/cp866.h"
#include "report.h"
#include "row_queue.h"
#include "run_files.h"
#include "run_state.h"
#include "warnings.h"

namespace l7 {

void list_data_file(const RecordSearch::Wanted* prepare) {
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для чтения");
  static constexpr auto kStage = cp866("Чтение файла");
  static constexpr auto kRecordsCounted = cp866("записей");
  RecordFile& data = run.data_file;
  write_listing_title(run.report);
  open_data_file_or_end(RecordFile::Read, kNoData.c_str(), kExitListData);
  write_table_head(run.report);
  run.progress.stage(kStage.c_str(), kRecordsCounted.c_str());
  if (prepare) run.search.prepare_begin(data, *prepare);
  long long records = 0;
  std::size_t piece = 0;  // the bytes of a trailing piece shorter than a record
  float sportsmen = 0.0f;
  RowQueue rows(run.report, run.pool, run.row_chunks);
  // The rows and the totals of n records at p.
  auto take = [&](const unsigned char* p, std::size_t n) {
    rows.add(reinterpret_cast<const Record*>(p), n);
    for (std::size_t i = 0; i < n; ++i) {
      std::int16_t count;
      std::memcpy(&count, p + i * kRecordSize + offsetof(Record, sportsmen), sizeof count);
      // Every total is a whole number far below 2^53, so the sum is exact
      // in double as in any wider type, and rounds to the same single.
      sportsmen = static_cast<float>(static_cast<double>(sportsmen) + count);
    }
    records += static_cast<long long>(n);
  };
  while (data.more()) {
    // The whole records the data file has read ahead, taken in one piece.
    std::size_t n;
    const unsigned char* p = data.buffered(&n);
    if (n >= kRecordSize) {
      n /= kRecordSize;
      take(p, n);
      std::memcpy(&run.record, p + (n - 1) * kRecordSize, kRecordSize);
      data.skip_buffered(n * kRecordSize);
      run.progress.done(static_cast<std::uint64_t>(records));
      run.progress.tick();
      continue;
    }
    // A record across the end of what was read ahead.
    std::size_t got = data.read_bytes(&run.record, kRecordSize);
    if (!data.good()) {
      piece = got;  // a trailing piece shorter than a record is no record
      break;
    }
    take(reinterpret_cast<const unsigned char*>(&run.record), 1);
    run.progress.done(static_cast<std::uint64_t>(records));
  }
  if (prepare) run.search.prepare_end();
  rows.finish();
  run.progress.end_stage();
  write_listing_end(run.report, sportsmen, records);
  data.close();
  if (piece == 0) return;
  // The user is told what the listing left out, and the run ends with 15.
  static constexpr auto kNotListed = cp866(", она не вошла в список");
  show_warning(trailing_piece_text(kDataFileName, piece) + kNotListed.c_str());
  run.input_not_read = true;
}

}  // namespace l7
