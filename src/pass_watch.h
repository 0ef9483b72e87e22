// Watches the passes of a text loop. When the loop ends after a pass that
// failed and the input from that pass's start to its end holds more than
// whitespace, the user is warned that the file was not read from the line on
// which the pass began, and the run remembers it.
#pragma once

#include <cstdint>

#include "platform/filestream.h"

namespace l7 {

class PassWatch {
 public:
  // Watches the loop over `input`, the text file `file`.
  PassWatch(FileStream& input, const char* file) : input_(input), file_(file) {}
  void begins();  // a pass begins at the current position
  void failed();  // the pass in progress failed
  void loop_ended();

 private:
  FileStream& input_;
  const char* file_;
  std::uint64_t line_feeds_ = 0;
  bool failed_ = false;
};

}  // namespace l7
