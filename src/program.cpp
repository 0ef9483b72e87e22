#include "program.h"

#include <cstdlib>

#include "error_box.h"
#include "platform/console.h"

namespace l7 {

Record record;  // all zero bytes at start

// Created in this order; end_run() closes them in the reverse order.
FileStream input;
FileStream report;
FileStream data_file;
bool input_not_read = false;

[[noreturn]] void end_run(int status) {
  out_flush();
  if (data_file.is_open()) data_file.close();
  if (report.is_open()) report.close();
  if (input.is_open()) input.close();
  fmt_flush();
  console_finish();
  std::exit(status);
}

void open_or_end(FileStream& stream, const char* name, FileStream::Mode mode, const char* box_message,
                 int status) {
  stream.open(name, mode);
  if (!stream.unusable()) return;
  show_error_box(box_message);
  show_reason_line(name, error_text(stream.error()).c_str());
  end_run(status);
}

}  // namespace l7
