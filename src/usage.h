// The information options: "-h", "--help" and "--version", answered on the
// standard output without touching any file; and what is no option at all,
// or an argument that an option does not take.
#pragma once

namespace l7 {

// Answers `arg` when it is one of the information options; true when it was
// and the program is to end without clearing the screen or opening a file.
bool answer_info_option(const char* arg);

// Whether `arg` looks like an option (a '-' and at least one more
// character) but is none of the program's: a typo, which must not start a
// run in debug mode. Then its line and the way to --help go to standard
// error.
bool refuse_unknown_option(const char* arg);

// Whether the first argument is an option that takes no further argument
// ("--import") and one follows it: then that argument's line and the way
// to --help go to standard error.
bool refuse_further_argument(int argc, char** argv);

}  // namespace l7
