#include "host/error_report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/archive/qirzip.h"
#include "host/error_box_entry.h"
#include "message_sink/message_sink.h"

void report_host_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  report_message((text + "\n").c_str(), message_utf8);
}

void report_application_error(const qz_archive* archive, const char* me, const char* message) {
  std::string text = std::string(me) + ": " + message + "\n";
  if (qz_contains(archive, no_error_box_entry)) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    return;
  }
  report_message(text.c_str(), message_utf8);
}
