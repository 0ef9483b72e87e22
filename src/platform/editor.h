// Opens a file in the user's editor: $VISUAL, then $EDITOR (blank ones count
// as unset), then the first of sensible-editor, editor, nano and vi found on
// $PATH. The editor's command runs through /bin/sh in a process group of its
// own; the file's name reaches it as an argument, never as part of the
// command text.
#pragma once

#include <string>

namespace l7 {

// What went wrong in an edit; the file keeps its content unless said.
enum class EditFailure {
  None,
  NoEditor,          // no editor named or found
  CommandNotFound,   // the shell found no such command (127)
  CommandNotRun,     // the shell could not run it (126)
  NotStarted,        // no process could be made for it (`error`)
  CopyNotMade,       // the copy for the editor could not be made (`error`)
  CopyNotRead,       // the copy could not be read back after the editor (`error`)
  NotConvertedBack,  // the edited copy could not be converted to the file's charset
  NotSaved,          // the edit could not be written into the file (`error`)
  FileChanged,       // the file changed meanwhile: the edit went to `<file>.edited` instead
  FileChangedNotSaved,  // the same, and `<file>.edited` could not be written (`error`)
};

struct EditEnd {
  EditFailure failure = EditFailure::None;
  int error = 0;        // the errno of what failed, where there is one
  std::string command;  // the editor's command, in the user's charset
};

// The suffix of the file that keeps an edit that could not be written back.
inline constexpr char kEditedSuffix[] = ".edited";

// Runs the editor on `file` itself and waits for it.
EditEnd run_editor(const char* file);

// Runs the editor on a copy of `file` converted from `file_charset` to
// `screen_charset`, in a private temporary directory under the same name.
// When the editor has changed the copy, it is converted back (characters
// `file_charset` lacks become '?') and written into `file` itself (through a
// symbolic link, keeping hard links), provided `file` is still the file the
// copy was made from (the same device, inode, size and time of change); else
// the edit is saved as `<file>.edited` beside it. An unchanged copy leaves
// `file` untouched. The directory is removed once the whole command has ended.
EditEnd run_editor_on_copy(const char* file, const char* file_charset, const char* screen_charset);

// Both end the process by a SIGTERM or SIGHUP that came while the editor ran,
// once it is gone and its edit has come back.

}  // namespace l7
