// The record loop over an arbitrary "crat.dat". The model reads the same file
// by the text input rules and builds the records the loop must store: one
// for every pass whose five items were all read, nothing for any other, with
// the leftover bytes behind the names as the record buffer held them. The
// data file must hold exactly those records, and the report one row per
// record, each row the one the record itself gives, then the bottom border.
#include <cstdint>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "model.h"
#include "scratch.h"
#include "stages.h"
#include "store.h"

namespace {

// The report's rows are left-justified from the first row of the run on;
// one row written at the start sets that for every later comparison.
void set_left_justification() {
  fout.open("warmup.txt", FileStream::TextWrite);
  p();
  fout.close();
}

std::string rows_of(const std::string& records) {
  fout.open("rows.txt", FileStream::TextWrite);
  for (std::size_t k = 0; k + z <= records.size(); k += z) {
    std::memcpy(&st, records.data() + k, z);
    p();
  }
  fout.close();
  return scratch::read_file("rows.txt");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch::enter();
  set_left_justification();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  bool debug = fdp.ConsumeBool();
  // What the record buffer holds when the loop starts: zeros, or leftovers.
  stud start{};
  if (fdp.ConsumeBool()) {
    std::string b = fdp.ConsumeBytesAsString(z);
    std::memcpy(&start, b.data(), b.size());
  }
  std::string file = fdp.ConsumeRemainingBytesAsString();
  scratch::write_file("crat.dat", file.data(), file.size());

  // What the loop must store.
  model::Input m(model::text_mode(file));
  stud r = start;
  std::string want;
  while (m.peek() != -1) {
    m.field(r.s_name, sizeof r.s_name);
    model::trim(r.s_name);
    m.field(r.FN_trainer, sizeof r.FN_trainer);
    model::trim(r.FN_trainer);
    m.read_float(r.delay_tr);
    m.read_float(r.cost_ts);
    m.read_int(r.sprtmen_q);
    bool complete = m.good();
    char rest[80];
    m.field(rest, sizeof rest);
    if (complete) want.append(reinterpret_cast<const char*>(&r), z);
  }

  st = start;
  fin.open("crat.dat", FileStream::TextRead);
  io.open("binary.bin", FileStream::BinaryWrite);
  fout.open("l7_out.txt", FileStream::TextWrite);
  L7_CHECK(fin.good() && io.good() && fout.good(), "a file did not open");
  wR_f(debug ? 1 : 0);
  fin.close();
  io.close();
  fout.close();
  L7_CHECK(!io.write_failed() && !fout.write_failed(), "a write failed");

  std::string got = scratch::read_file("binary.bin");
  L7_CHECK(got.size() % z == 0, "the data file holds a piece of a record");
  L7_CHECK(got.size() == want.size(), "the data file holds another number of records than were read whole");
  L7_CHECK(got == want, "the data file differs from the records read");

  std::string report = scratch::read_file("l7_out.txt");
  std::string border = std::string(header[5]) + "\r\n";
  L7_CHECK(report.size() >= border.size() &&
               report.compare(report.size() - border.size(), border.size(), border) == 0,
           "the table does not end with the bottom border");
  std::string rows = report.substr(0, report.size() - border.size());
  L7_CHECK(rows == rows_of(got), "the rows differ from the records written");
  return 0;
}
