#include "listing.h"

#include "exit_status.h"
#include "platform/cp866.h"
#include "report.h"
#include "row_queue.h"
#include "run_state.h"
#include "text_input.h"

namespace l7 {

void list_data_file() {
  static constexpr auto kNoData = cp866("Ошибка открытия бинарного файла для чтения");
  FileStream& input = run.input;
  write_listing_title(run.report);
  open_or_end(input, kDataFileName, FileStream::BinaryRead, kNoData.c_str(), kExitListData);
  write_table_head(run.report);
  long long records = 0;
  float sportsmen = 0.0f;
  RowQueue rows(run.report);
  while (next_byte(input) != kEndOfInput) {
    input.read_bytes(&run.record, kRecordSize);
    if (!input.good()) break;  // a trailing piece shorter than a record is no record
    rows.add(run.record);
    sportsmen = static_cast<float>(static_cast<long double>(sportsmen) + run.record.sportsmen);
    ++records;
  }
  rows.finish();
  write_listing_end(run.report, sportsmen, records);
  input.close();
}

}  // namespace l7
