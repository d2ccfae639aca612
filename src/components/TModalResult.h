// A modal window's answer (TModalResult).
#pragma once

// A modal window's answer. The numbers are fixed: the power-off countdown, a QDialog, carries
// them through done() and finished() as plain ints.
//   None: no answer yet (a modal window is still open);  Cancel: also every close without a
//   button that answers.
enum class TModalResult { None = 0, Ok = 1, Cancel = 2, Retry = 4, Yes = 6, No = 7 };
