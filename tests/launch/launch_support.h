// What most launch tests share: a scratch directory with a report file and a writable
// temp root, and an environment block that points the launcher there.
#pragma once

#include "tests/harness/harness.h"

#include <string>
#include <vector>

struct launch_case {
  std::string dir;               // fresh scratch directory of the test
  std::string report;            // dir\report.txt, the probe's PROBE_REPORT
  std::string root;              // dir\root, a writable temp root (QIR_TMPDIR)
  std::vector<std::string> env;  // base_env(report), QIR_TMPDIR=root, USER=joe
  run_options options() const;   // env, with the scratch directory as working directory
};

// A fresh case named after the running test.
launch_case make_case();

// The running test's name, usable in a path ("suite.name" with '/' made '_').
std::string test_slug();

// Base directory the launcher makes for a temp root and user tag: root\qir-<tag>.
inline std::string base_dir(const std::string& root, const std::string& tag) { return root + "\\qir-" + tag; }

// True when text begins with prefix.
inline bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The value of name in the report, or "<unset>".
std::string env_value(const probe_report& report, const std::string& name);

// A copy of the probe launcher at path whose cache-root record holds text (empty: left
// unfilled, as built). False when the launcher has no single unfilled record or the
// copy cannot be written.
bool write_rooted_launcher(const std::string& path, const std::string& text);

// Whether the trace (on stderr) holds a line with every one of the fragments, given in
// the tests' code page (the launcher writes UTF-8).
bool trace_has_line(const std::string& err, const std::vector<std::string>& fragments);
