// Where the launcher's messages go, and the reference host's (host/error_report.h). A
// process with a standard error stream (a console, or a stream redirected to a file, a
// pipe or NUL) gets each message there, unchanged.
// A process without one (a windowed program started from a shortcut or a file manager,
// or any program started detached and without standard handles) would lose it: it shows
// the message in a message box instead, titled with the program's file name, and returns
// once the user has closed the box.
#pragma once

enum message_text {
  message_narrow,  // bytes in the system code page, written as they are
  message_utf8,    // UTF-8: UTF-16 to a console, which shows every character so; UTF-8 bytes to a file or pipe
};

// Reports one message (normally ending in "\n", which the box leaves out).
void report_message(const char* text, message_text kind);
// Reports the narrow message that format and its arguments make, as fprintf would print it.
void report_messagef(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a UTF-8 message (paths and text of the reference host's).
void report_utf8f(const char* format, ...) __attribute__((format(printf, 1, 2)));
