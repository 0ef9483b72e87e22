// The information options: "-h", "--help" and "--version", answered on the
// standard output without touching any file.
#pragma once

namespace l7 {

// Answers `arg` when it is one of the information options; true when it was
// and the program is to end without clearing the screen or opening a file.
bool answer_info_option(const char* arg);

}  // namespace l7
