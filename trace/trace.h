// A trace of the decisions a run makes, to find out on a machine one cannot see why a
// start went wrong. QIR_GLOBAL_TRACE=1 writes it to the standard error stream; any other
// value but "" and "0" names a file that each line is appended to, for a program that
// has no such stream (a windowed one). One line per decision:
//
//   [qir 1234 +12.3 ms] temp root TEMP=C:\Users\joe\Temp: taken
//
// that is the process id, the milliseconds since the process was created, and the text.
// The launcher and the interpreter it starts trace to the same place; the process id
// tells their lines apart.
//
// The variable is read at the first call; when it is unset, each later call costs the
// test of a flag. A trace changes nothing else: a file that cannot be opened leaves it
// off, a write that fails is let go, and errno and the system's last error are the same
// after a call as before it.
#pragma once

// Whether the trace is on: for a caller that must measure or compose something that
// only the trace needs.
bool trace_on();

// One line: what format and its arguments make, as printf makes it, without a line end.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Milliseconds since the process was created, as the lines count them; 0 when the trace
// is off.
double trace_ms();
