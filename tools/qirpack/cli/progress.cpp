/*
 * Draws a single progress line on standard error that overwrites itself in place.
 * progress_on_stderr builds the line with a steady clock and a flushing stderr writer, and enables
 * it only when standard error is a terminal. progress_update redraws the line under two time
 * limits, and progress_end blanks it. Widths are counted in UTF-8 characters, not bytes, and the
 * clock and write hooks can be replaced.
 */
#include "tools/qirpack/cli/progress.h"

#include <chrono>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// The first draw happens after one second, later redraws are at least a tenth of a second apart,
// and the line is at most 79 columns wide.
constexpr double show_after_seconds = 1.0;
constexpr double show_every_seconds = 0.1;
constexpr size_t line_width = 79;

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string megabytes(uint64_t bytes) {
  char text[32];
  // Megabytes here are decimal: 35200000 bytes shows as "35.2".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

// The number of characters of UTF-8 text, as a terminal's columns for the common case.
size_t columns(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xc0) != 0x80) n++;
  return n;
}

// The tail of text that fits in width columns, behind "...".
std::string tail_within(const std::string& text, size_t width) {
  if (columns(text) <= width) return text;
  // A width of three or less has no room even for "...", so nothing is kept.
  if (width <= 3) return "";
  size_t keep = width - 3, at = text.size();
  // Walks backward one whole character at a time and keeps width - 3 characters: "abcdefgh" at
  // width 6 gives "...fgh".
  for (size_t n = 0; at > 0;) {
    size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) start--;
    if (++n > keep) break;
    at = start;
  }
  std::string out("...");
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace

bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

progress_line progress_on_stderr(bool wanted) {
  progress_line p;
  p.enabled = wanted && stderr_is_terminal();
  p.clock = steady_seconds;
  p.write = write_stderr;
  p.started = steady_seconds();
  return p;
}

std::string progress_text(const progress_line& p, size_t width) {
  std::string head = "qirpack: " + std::to_string(p.files_done) + "/" + std::to_string(p.files_total) + " files, " +
                     megabytes(p.bytes_done) + " of " + megabytes(p.bytes_total) + " MB";
  // When the head leaves fewer than three columns, the file name is dropped.
  if (p.current.empty() || columns(head) + 2 >= width) return head;
  return head + ": " + tail_within(p.current, width - columns(head) - 2);
}

void progress_update(progress_line* p) {
  if (!p->enabled) return;
  double now = p->clock();
  if (now - p->started < show_after_seconds) return;
  // A negative shown_at means the line has never been drawn, so the first due update always draws.
  if (p->shown_at >= 0 && now - p->shown_at < show_every_seconds) return;
  p->shown_at = now;
  std::string line = progress_text(*p, line_width);
  size_t width = columns(line);
  // Blanks over what a longer line before left, then back to the line's end.
  std::string text(1, '\r');
  text += line;
  // A shorter line pads with spaces over the old text, then redraws so the cursor ends after the
  // line.
  if (width < p->shown_width) {
    text.append(p->shown_width - width, ' ');
    text += '\r';
    text += line;
  }
  p->shown_width = width;
  p->write(text);
}

void progress_end(progress_line* p) {
  // A line that never showed writes nothing.
  if (!p->enabled || p->shown_width == 0) return;
  std::string text(1, '\r');
  text.append(p->shown_width, ' ');
  text += '\r';
  p->write(text);
  p->shown_width = 0;
}
