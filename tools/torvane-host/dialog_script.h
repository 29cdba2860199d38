// Drives the filter's modal settings dialog from a script, for tests and for
// screenshots: a thread timer runs inside the dialog's own message loop and
// plays one line of the script per tick against the open dialog.
//
// Script lines (blank lines and lines starting with # are skipped):
//   click ID              BM_CLICK on the control (buttons end the dialog as usual)
//   command ID            posts WM_COMMAND with the id, as a menu or accelerator would
//   settext ID TEXT       WM_SETTEXT on the control (TEXT is the rest of the line)
//   key NAME              posts a key press (escape, enter, tab, space) to the focus,
//                         so the dialog manager's keyboard handling sees it
//   expect-radio ID       of the radio buttons 1005..1008 exactly ID is selected
//   expect-check ID 0|1   the button's check state
//   expect-text ID TEXT   the control's text
//   expect-focus ID       the control that has the keyboard focus (waits up to 4 s
//                         for the dialog to be activated)
//   expect-open           the dialog is still open
//   dump                  prints the dialog and every control (class, id, styles,
//                         pixel rectangle, text) and the dialog's base units
//   hold READY DONE       writes the dialog's screen rectangle to file READY, then
//                         waits until file DONE exists
// The dialog must be closed by the script's last lines; a dialog still open
// when the script ends is closed with code 99 and counted as a failure.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct DialogScriptOutcome {
  int result = 0;                     // what openDialog returned
  std::vector<std::string> failures;  // one line each
};

// Reads the script from the file; throws ToolError when it cannot be read.
std::vector<std::string> readDialogScript(const std::string& path);

// Calls openDialog (which runs the modal dialog) with the script playing.
DialogScriptOutcome runDialogScript(const std::vector<std::string>& script,
                                    const std::function<int()>& openDialog);
