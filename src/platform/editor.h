// Opens a file in the user's editor: $VISUAL, then $EDITOR, then the first of
// sensible-editor, editor, nano and vi found on $PATH.
#pragma once

namespace l7 {

// Runs the editor on `file` through /bin/sh and waits for it; the outcome is
// not examined. The file name reaches the editor as an argument, never as
// part of the command text.
void run_editor(const char* file);

}  // namespace l7
