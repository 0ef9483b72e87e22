// The program's entry and the run: main clears the screen, opens the report,
// takes the optional argument, runs the stages in their fixed order, closes
// the report and asks whether to open it in the editor.
#pragma once

// Answers "-h", "--help" and "--version" on the standard output; true when
// `arg` was one of them and the program is to end without touching any file.
bool info_option(const char* arg);
