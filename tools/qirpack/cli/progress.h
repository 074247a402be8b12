// The progress line of a long pack: once the pack has taken a second, one line on the
// terminal, rewritten in place at most ten times a second, with the files and bytes
// written and the file being written; cleared when the pack ends. Never on a pipe or a
// file, nor with -q.
#pragma once

#include <cstdint>
#include <string>

struct progress_line {
  bool enabled = false;
  double started = 0;      // seconds, by clock
  double shown_at = -1;    // when the line was last written
  size_t shown_width = 0;  // the width of the line on the terminal now
  size_t files_total = 0;
  size_t files_done = 0;
  uint64_t bytes_total = 0;
  uint64_t bytes_done = 0;  // of the files done, and of the current one so far
  std::string current;
  double (*clock)() = nullptr;                       // seconds since some fixed moment
  void (*write)(const std::string& text) = nullptr;  // where the line goes
};

// A line for standard error when it is a terminal and enabled is asked for, with the
// process's clock; a line that never shows otherwise.
progress_line progress_on_stderr(bool wanted);

// True when standard error is a terminal.
bool stderr_is_terminal();

// The line's text: "qirpack: 12/400 files, 35.2 of 100.0 MB: data/big.bin", at most
// width columns (a long name loses its front: ".../big.bin").
std::string progress_text(const progress_line& p, size_t width);

// The pack has moved on: shows the line when it is due.
void progress_update(progress_line* p);

// The pack is over: the line, if shown, is cleared.
void progress_end(progress_line* p);
