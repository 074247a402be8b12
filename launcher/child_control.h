// Keeping the launcher out of the way between the user and the interpreter, around the
// interpreter's run.
#pragma once

// Before the interpreter starts: leaves console events to the interpreter and ties the
// life of the interpreter and what it starts to the launcher's (a kill-on-close job,
// when one can be had).
void tie_interpreter_to_launcher();

// After the interpreter has ended: the processes it left running keep running once the
// launcher exits.
void untie_interpreter_descendants();
