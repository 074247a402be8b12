/*
 * Prints the error to stderr alone when the archive carries the no-error-box entry; otherwise
 * report_message handles it with message_utf8.
 */
#include "host/error_report.h"

#include <cstdio>
#include <string>

#include "host/archive/qirzip.h"
#include "host/error_box_entry.h"
#include "message_sink/message_sink.h"

void report_application_error(const qz_archive* archive, const char* me, const char* message) {
  std::string text = std::string(me) + ": " + message + "\n";
  if (qz_contains(archive, no_error_box_entry)) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    return;
  }
  report_message(text.c_str(), message_utf8);
}
