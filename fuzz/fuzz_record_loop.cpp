// The record loop over an arbitrary "crat.dat". The model reads the same file
// by the text input rules and builds the records the loop must store: one
// for every pass whose five items were all read, nothing for any other, with
// the leftover bytes behind the names as the record buffer held them. The
// data file must hold exactly those records, and the report one row per
// record, each row the one the record itself gives, then the bottom border.
// Half of the inputs are read with the loop's passes taken apart in windows
// of a few bytes, so that the guesses and their checks meet every boundary.
#include <cstdint>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "model.h"
#include "scratch.h"
#include "loading.h"
#include "platform/cp866.h"
#include "record_scan.h"
#include "run_files.h"
#include "run_state.h"
#include "report.h"

using namespace l7;

namespace {

std::string rows_of(const std::string& records) {
  L7_CHECK(run.report.open("rows.txt", nullptr, false) == 0 && run.report.truncate(), "the rows' file did not open");
  for (std::size_t k = 0; k + kRecordSize <= records.size(); k += kRecordSize) {
    std::memcpy(&run.record, records.data() + k, kRecordSize);
    write_row(run.report, run.record);
  }
  run.report.close();
  return scratch::read_file("rows.txt");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch::enter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  bool debug = fdp.ConsumeBool();
  bool small_windows = fdp.ConsumeBool();
  ScanSizes sizes;
  if (small_windows) {
    sizes.window = fdp.ConsumeIntegralInRange<std::size_t>(1, 96);
    sizes.part = fdp.ConsumeIntegralInRange<std::size_t>(1, sizes.window);
  }
  // What the record buffer holds when the loop starts: zeros, or leftovers.
  Record start{};
  if (fdp.ConsumeBool()) {
    std::string b = fdp.ConsumeBytesAsString(kRecordSize);
    std::memcpy(&start, b.data(), b.size());
  }
  std::string file = fdp.ConsumeRemainingBytesAsString();
  scratch::write_file("crat.dat", file.data(), file.size());

  // What the loop must store.
  model::Input m(model::text_mode(file));
  Record r = start;
  std::string want;
  while (m.next_byte() != -1) {
    m.field(r.section, sizeof r.section);
    model::trim(r.section);
    m.field(r.trainer, sizeof r.trainer);
    model::trim(r.trainer);
    m.read_float(r.duration);
    m.read_float(r.lesson_cost);
    m.read_int(r.sportsmen);
    bool complete = m.good();
    char rest[80];
    m.field(rest, sizeof rest);
    if (complete) want.append(reinterpret_cast<const char*>(&r), kRecordSize);
  }

  run.record = start;
  bool opened = run.input.open("crat.dat", nullptr, end_by_read_failure) == 0 &&
                run.data_file.open("binary.bin", RecordFile::Create, false, end_by_read_failure) == 0 &&
                run.data_file.truncate() && run.report.open("l7_out.txt", nullptr, false) == 0 &&
                run.report.truncate();
  L7_CHECK(opened, "a file did not open");
  if (small_windows)
    store_records(debug, kCreateInputName, {run.pool, run.row_chunks, true, sizes});
  else
    store_records(debug, kCreateInputName);
  run.input.close();
  run.data_file.close();
  run.report.close();
  L7_CHECK(!run.data_file.write_failed() && !run.report.write_failed(), "a write failed");

  std::string got = scratch::read_file("binary.bin");
  L7_CHECK(got.size() % kRecordSize == 0, "the data file holds a piece of a record");
  L7_CHECK(got.size() == want.size(), "the data file holds another number of records than were read whole");
  L7_CHECK(got == want, "the data file differs from the records read");

  std::string report_text = scratch::read_file("l7_out.txt");
  std::string border = std::string(cp866("╚══════════╩══════════╩══════════════╩═══════════════╩═════════════╝").c_str()) + "\r\n";
  L7_CHECK(report_text.size() >= border.size() &&
               report_text.compare(report_text.size() - border.size(), border.size(), border) == 0,
           "the table does not end with the bottom border");
  std::string rows = report_text.substr(0, report_text.size() - border.size());
  L7_CHECK(rows == rows_of(got), "the rows differ from the records written");
  return 0;
}
