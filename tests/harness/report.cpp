// Reading the probe's report back, losslessly.
#include "tests/harness/harness.h"
#include "tests/probe/report_format.h"

#include <cctype>
#include <deque>

// Parses the text line by line. The first line must equal probe_report_header, each later line is
// a key, one blank and an escaped value, and a line "end" must close the text with nothing after
// it. Any deviation gives back a default-constructed report, and so does an unreadable file. Only
// a closing "end" sets valid. Example: header, "argv a", "end" gives argv {"a"} and valid true;
// header alone gives valid false.
probe_report read_probe_report(const std::string& path) {
  probe_report report;
  std::string text;
  if (!read_file(path, &text)) return report;

  size_t start = 0;
  bool header = false;
  bool complete = false;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line with no newline means the report was cut off mid-write.
    if (end == std::string::npos) return probe_report{};  // cut short
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!header) {
      if (line != probe_report_header) return probe_report{};
      header = true;
      continue;
    }
    if (complete) return probe_report{};  // nothing may follow "end"
    if (line == "end") {
      complete = true;
      continue;
    }
    // The key ends at the first blank; the rest may itself hold blanks and is unescaped whole.
    size_t blank = line.find(' ');
    if (blank == std::string::npos) return probe_report{};
    std::string key = line.substr(0, blank);
    std::string value;
    if (!unescape_field(line.substr(blank + 1), &value)) return probe_report{};
    if (key == "argv") {
      report.argv.push_back(value);
    } else if (key == "env") {
      report.environ.push_back(value);
    } else if (key == "module") {
      report.module_path = value;
    } else if (key == "cwd") {
      report.cwd = value;
    } else if (key == "wargv") {
      report.wide.argv.push_back(value);
    } else if (key == "wenv") {
      report.wide.environ.push_back(value);
    } else if (key == "wmodule") {
      report.wide.module_path = value;
    } else if (key == "wcwd") {
      report.wide.cwd = value;
    } else {
      return probe_report{};
    }
  }
  report.valid = complete;
  return report;
}

// Matches name case-insensitively in ASCII against the "NAME=value" entries; the first match wins.
// Each hit copies the value into a static deque, which grows by one per successful call. Growing
// at the back keeps earlier elements in place, so pointers handed out before stay valid.
const std::string* report_env(const probe_view& report, const std::string& name) {
  // The values live as long as the test program: callers keep the pointer.
  static std::deque<std::string> values;
  if (name.empty()) return nullptr;
  for (const std::string& entry : report.environ) {
    // Requires '=' right after the name, so "PATHEXT=..." is not taken as a match for "PATH".
    if (entry.size() <= name.size() || entry[name.size()] != '=') continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; i++)
      same = std::tolower(static_cast<unsigned char>(entry[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) {
      values.push_back(entry.substr(name.size() + 1));
      return &values.back();
    }
  }
  return nullptr;
}
