// The import over an arbitrary CSV, or over the header line and arbitrary
// bytes behind it. What it refuses, it refuses whole: status 15 and nothing
// written. What it writes is what the record format reads back as written:
// the record loop reads it without a warning into one record per five
// lines, and the export of those records, imported again, gives the same
// text byte for byte.
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "model.h"
#include "scratch.h"
#include "data_export.h"
#include "data_import.h"
#include "exit_status.h"
#include "loading.h"
#include "platform/terminal.h"
#include "run_files.h"
#include "run_state.h"

using namespace l7;

namespace {

// A file in memory holding `bytes`, read from its start.
int memory_file(const std::string& bytes) {
  int fd = memfd_create("l7fuzz", 0);
  if (fd < 0) std::abort();
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t w = write(fd, bytes.data() + at, bytes.size() - at);
    if (w <= 0) std::abort();
    at += static_cast<std::size_t>(w);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string contents(int fd) {
  std::string out;
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(r));
  return out;
}

// The import of `csv` in UTF-8 into code page 866 records: its status, the text in `out`.
int import_text(const std::string& csv, std::string& out) {
  int in = memory_file(csv), written = memory_file("");
  int status = import_records({"UTF-8", "CP866"}, in, written);
  out = contents(written);
  close(in);
  close(written);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch::enter();
  // The refusal lines and the loop's warnings would flood the fuzzer's log.
  keep_off_standard_error();
  // As with L7_TEXT_CHARSET=CP866: the loop gives no charset hints, which
  // tell of names that are read as written all the same.
  run.settings.charset_assumed = false;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A first byte 0x01 stands for the header line; else the input is the CSV.
  const char* bytes = reinterpret_cast<const char*>(data);
  std::string csv = size > 0 && data[0] == 0x01 ? kCsvHeader + std::string(bytes + 1, size - 1)
                                                : std::string(bytes, size);
  std::string text;
  int status = import_text(csv, text);
  if (status != kExitOk) {
    L7_CHECK(status == kExitInputNotRead, "the import ended with another status than 0 or 15");
    L7_CHECK(text.empty(), "a refused import wrote something");
    return 0;
  }

  // The record loop over what was written.
  scratch::write_file("crat.dat", text.data(), text.size());
  run.record = Record{};
  run.input_not_read = false;
  bool opened = run.input.open("crat.dat", nullptr, end_by_read_failure) == 0 &&
                run.data_file.open("binary.bin", RecordFile::Create, false, end_by_read_failure) == 0 &&
                run.data_file.truncate() && run.report.open("l7_out.txt", nullptr, false) == 0 &&
                run.report.truncate();
  L7_CHECK(opened, "a file did not open");
  store_records(false, kCreateInputName);
  run.input.close();
  run.data_file.close();
  run.report.close();
  L7_CHECK(!run.input_not_read, "the record loop warned of what the import wrote");
  std::string records = scratch::read_file("binary.bin");
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  L7_CHECK(records.size() % kRecordSize == 0 && records.size() / kRecordSize * 5 == lines,
           "the record loop read another number of records than the import wrote");

  // Those records exported and imported again.
  std::string again = kCsvHeader;
  ExportText utf8;
  utf8.utf8 = true;
  for (std::size_t at = 0; at < records.size(); at += kRecordSize) {
    Record r;
    std::memcpy(&r, records.data() + at, kRecordSize);
    char line[kExportLineSize];
    unsigned lacked = 0;
    again.append(line, csv_line(r, utf8, line, lacked));
  }
  std::string text_again;
  L7_CHECK(import_text(again, text_again) == kExitOk, "the export of the records read was refused");
  L7_CHECK(text_again == text, "the export of the records read imports to another text");
  return 0;
}
