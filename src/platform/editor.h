// Opens a file in the user's editor: $VISUAL, then $EDITOR, then the first of
// sensible-editor, editor, nano and vi found on $PATH.
#pragma once

namespace l7 {

// Runs the editor on `file` through /bin/sh and waits for it; the outcome is
// not examined. The file name reaches the editor as an argument, never as
// part of the command text.
void run_editor(const char* file);

// Runs the editor on a copy of `file` converted from `file_charset` to
// `screen_charset`, in a private temporary directory under the same name.
// When the editor has changed the copy, it is converted back (characters
// `file_charset` lacks become '?') and replaces `file` atomically; else
// `file` is not touched. The directory is always removed. Returns 0, or the
// errno of what failed, in which case `file` keeps its content.
int run_editor_on_copy(const char* file, const char* file_charset, const char* screen_charset);

}  // namespace l7
