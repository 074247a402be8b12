// An uncaught error of the application, as the host's other messages go (message_sink/,
// report_utf8f): to the standard error stream where the host has one; where it has none
// (a windowed program started from a shortcut or a file manager, with no standard
// handles), in a message box titled with the program's file name, which the user closes.
#pragma once

struct qz_archive;

// An uncaught error of the application: "me: message" and its traceback. Shown in a box
// only when the archive does not carry the entry of qirpack --no-error-box
// (host/error_box_entry.h); with it the error goes to the standard error stream alone.
void report_application_error(const qz_archive* archive, const char* me, const char* message);
