// Opens a file in the user's editor: $VISUAL, then $EDITOR (blank ones count
// as unset), then the first of sensible-editor, editor, nano and vi found on
// $PATH. The editor's command runs through /bin/sh in a process group of its
// own; the file's name reaches it as an argument, never as part of the
// command text. An edit is never lost: what cannot go into the file is kept
// beside it as `<file>.edited`.
#pragma once

#include <string>

#include "platform/file.h"

namespace l7 {

// What went wrong in an edit; the file keeps its content unless said.
enum class EditFailure {
  None,
  NoEditor,          // no editor named or found
  CommandNotFound,   // the shell found no such command (127)
  CommandNotRun,     // the shell could not run it (126)
  NotStarted,        // no process could be made for it (`error`)
  FileGone,          // the file's name leads nowhere now: the editor was not run
  FileReplaced,      // the file's name leads to another file now: the editor was not run
  CopyNotMade,       // the copy for the editor could not be made (`error`, or `not_regular`)
  CopyNotRead,       // the copy could not be read back after the editor (`error`, or `not_regular`)
  NotConvertedBack,  // no conversion from the screen's charset back to the file's: the editor was not run
  Unconvertible,     // the edit holds what the file's charset has no form for (`unconverted`)
  EditorFailed,      // the command ended with a status other than 0 (`exit_status`)
  EditorKilled,      // the command was ended by a signal (`killed_by`)
  NotSaved,          // the edit could not be written into the file (`error`); the file is as it was
  FileChanged,       // the file changed meanwhile
};

// Where an edit went that was not written into the file.
enum class EditKept {
  Nothing,        // there was none: the copy is as it was made
  Beside,         // saved as `<file>.edited`, in the file's charset
  BesideAsTyped,  // saved as `<file>.edited`, in the screen's charset
  Lost,           // `<file>.edited` could not be written (`kept_error`)
};

struct EditEnd {
  EditFailure failure = EditFailure::None;
  int error = 0;             // the errno of what failed, where there is one
  bool not_regular = false;  // the file that failed is of a type that cannot be copied
  std::string command;       // the editor's command, in the user's charset
  int exit_status = 0;       // EditorFailed: the command's status
  int killed_by = 0;         // EditorKilled: the signal
  EditKept kept = EditKept::Nothing;
  int kept_error = 0;          // Lost: why
  std::string unconverted;     // Unconvertible: the first such character, as typed
  bool unconverted_bytes = false;  // ... bytes that are no character of the screen's charset
  long long unconverted_line = 0;  // ... and its line, from 1
  bool file_saved = false;     // without a copy: the editor itself changed the file
  bool returned_at_once = false;  // no failure: the command ended within a second, the copy unchanged
  int signal = 0;  // SIGTERM or SIGHUP passed on to the editor; the caller ends the program by it
};

// What the editor step says while a copy takes longer than a moment.
enum class EditProgress { Copying, WritingBack, Done };

struct EditRequest {
  const char* file = nullptr;        // the file's name
  FileIdentity identity;             // the file that name must still lead to
  const char* file_charset = "";     // the file's charset
  const char* screen_charset = "";   // the terminal's; the editor gets a copy in it when it is another
  bool terminal_io = false;          // the editor's standard input, output and error are the terminal
  void (*progress)(EditProgress) = nullptr;  // told when a copy takes longer than a moment, and when it ends
};

// The suffix of the file that keeps an edit that could not be written back.
inline constexpr char kEditedSuffix[] = ".edited";

// Runs the editor on the file, provided its name still leads to the file
// `identity` names, and waits for every process of the editor's command.
// When the charsets differ, the editor gets a copy converted to the screen's
// charset in a private temporary directory (under $TMPDIR, else /tmp), under
// the file's name. A changed copy is converted back and written into that
// same file (through a symbolic link, keeping hard links), provided its name
// still leads to it and its size, time of modification and time of change
// are as the copy left them; else it is saved as `<file>.edited` beside it.
// An edit that holds characters the file's charset lacks, or that a failed
// command left (a status other than 0, a signal), is not written back but
// saved as `<file>.edited`. The directory is removed once the whole command
// has ended.
//
// Called with the deadly signals held (DeadlySignalsHeld): SIGTERM and SIGHUP
// reach the editor's command meanwhile (`signal`: its outcome is then not
// judged, the edit comes back as it is), the others wait until the edit has
// come back and the copy is gone, for the caller to end by.
EditEnd edit_file(const EditRequest& request);

}  // namespace l7
